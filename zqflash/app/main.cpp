// zqflash: start-up, then the application; the exit code is the message
// loop's result, 1 when the language module cannot be loaded, -1 when the
// legal text is refused or a runtime error reaches the top.
#include "zqflash/app/startup.h"

#if __has_include("zqflash/app/app.h")
#include "zqflash/app/app.h"
#define ZQFLASH_HAVE_APP 1
#endif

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
#ifdef ZQFLASH_HAVE_APP
        zq::flash::zqflashApp flasher(startup.context(), startup.alternateIcon());
        return flasher.exec();
#else
        zq::flash::zqflashWindow window(startup.context(), nullptr);
        window.show();
        if (!window.setUp())
            return zq::flash::FlashStartup::kRefusedExit;
        return app.exec();
#endif
    } catch (const std::exception &e) {
        QMessageBox box(
            QMessageBox::NoIcon, QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()), QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return zq::flash::FlashStartup::kRefusedExit;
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
