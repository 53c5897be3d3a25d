// The suite frontend: start-up, then the main window.
#include "shared/qmrv_translator.h"
#include "zqsuite_fe/main_window.h"
#include "zqsuite_fe/startup.h"

#include <QApplication>
#include <QDebug>
#include <QTranslator>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Both translators live on main's stack so that they outlast the event loop inside
    // runFrontend; declared after app, they are destroyed before it.
    QTranslator qtTranslator;
    QmrvTranslator translator;
    // mid(1) drops the program's own name from the arguments.
    const StartupState &state = runStartup(app.arguments().mid(1), &qtTranslator, &translator, startupState());
    const Edition edition = editionFor(state.miniMode, state.toolsMode);
    qDebug().noquote() << QStringLiteral("zqsuite_fe: edition %1, window title \"%2\", page %3")
                              .arg(QCoreApplication::applicationName(), edition.windowTitle(), edition.webPage);
    return runFrontend(state);
}
