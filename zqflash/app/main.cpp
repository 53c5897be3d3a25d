// zqflash: start-up, then the application; the exit code is the message
// loop's result, 1 when the language module cannot be loaded, -1 when the
// legal text is refused or a runtime error reaches the top.
#include "zqflash/app/app.h"
#include "zqflash/app/startup.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>

namespace {

QString runningProgramFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

int runApplication(int argc, char **argv, const zq::flash::FlashStartup &startup)
{
    QApplication app(argc, argv);
    try {
        zq::flash::zqflashApp flasher(startup.context(), startup.alternateIcon());
        return flasher.exec();
    } catch (const std::exception &e) {
        QMessageBox box(
            QMessageBox::NoIcon, QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()), QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return zq::flash::FlashStartup::kRuntimeErrorExit;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Start-up runs before the application object, so that a missing module
    // ends the program without a window and without a display.
    QStringList words;
    for (int i = 0; i < argc; ++i)
        words.append(QString::fromLocal8Bit(argv[i]));
    zq::flash::FlashStartup startup;
    if (!startup.run(words, runningProgramFolder()))
        return zq::flash::FlashStartup::kNoModuleExit;
    return runApplication(argc, argv, startup);
}
