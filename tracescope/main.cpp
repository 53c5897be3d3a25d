// tracescope: the trace viewer. Reads "-remoteclient <port base>", loads its
// translation table, shows the beta note and then the main window.
#include "shared/qmrv_settings.h"
#include "shared/qmrv_translator.h"
#include "shared/suite_setup.h"
#include "tracescope/remote_mode.h"
#include "tracescope/trace_view_main_window.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

// exec() blocks until the note is closed, so main builds its window only after that. Adding the
// browser and the buttons to the layout makes them children of the dialog on the stack, which
// deletes them when it goes out of scope.
static void showBetaNote()
{
    QDialog note;
    note.setObjectName(QStringLiteral("BetaNote"));
    note.resize(400, 300);
    note.setWindowTitle(QCoreApplication::translate("BetaNote", "beta_note"));
    auto *layout = new QVBoxLayout(&note);
    auto *browser = new QTextBrowser;
    // There is one page per language, looked up in the working directory and not beside the
    // program.
    const QString page = QStringLiteral("tscope_betanote_%1.html").arg(currentLanguage());
    browser->setSource(QUrl::fromLocalFile(QDir::current().absoluteFilePath(page)));
    layout->addWidget(browser);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &note, &QDialog::accept);
    layout->addWidget(buttons);
    note.exec();
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // mid(1) drops the program's own name, so that only real arguments are parsed.
    tracescope::setRemotePortBase(tracescope::parseRemoteClient(app.arguments().mid(1)));

    setSuiteApplication(QStringLiteral("tracescope"));
    setSuiteSettingsIdentity(QStringLiteral("tools"));

    installTranslatorTable(new QmrvTranslator(&app),
        translationFilePath(QStringLiteral("tracescope"), QStringLiteral("lng"), QStringLiteral("en")));

    // Comes after the table is installed, because the note's title is looked up through
    // translate().
    showBetaNote();

    TraceViewMainWindow window;
    window.show();
    return app.exec();
}
