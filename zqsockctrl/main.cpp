// zqsockctrl: has the zqsock server install or remove itself as a systemd
// user unit and starts or stops it, or runs it as a background process with
// the resident waiting for its stop event. Wires the Linux backends only.
#include "zqsockctrl/linux_platform.h"
#include "zqsockctrl/options.h"
#include "zqsockctrl/service_control.h"

#include <QApplication>
#include <QCoreApplication>

#include <csignal>
#include <memory>

int main(int argc, char **argv)
{
    // Before Qt takes the options it knows out of argv.
    const std::string commandLine = zqctl::joinArguments(argc, argv);
    // The resident outlives whoever read its output (a launcher, a pipe):
    // a closed standard stream must not end it.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<QCoreApplication> app;
    // Message boxes only where a desktop can show them. A display that is
    // named but cannot be reached (a stale DISPLAY, a session gone) must not
    // stop the work: Qt falls back to a platform without boxes, and the
    // servers started later do not inherit the list.
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        const bool ownList = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
        if (ownList)
            qputenv("QT_QPA_PLATFORM", "xcb;wayland;minimal");
        app = std::make_unique<QApplication>(argc, argv);
        if (ownList)
            qunsetenv("QT_QPA_PLATFORM");
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    zqctl::LinuxPlatform platform;
    platform.setLeaveDesktop([&] {
        if (!qobject_cast<QApplication *>(app.get()))
            return;
        app.reset();
        app = std::make_unique<QCoreApplication>(argc, argv);
    });
    return zqctl::runServiceControl(platform, commandLine);
}
