// The Linux backends of zqsockctrl: systemd's user manager through
// systemctl, the XDG autostart entry, our named events, programs started
// through the platform layer, the Qt event loop as the message loop with
// SIGTERM and SIGHUP as the end of the session.
#pragma once

#include "zqsockctrl/control_platform.h"
#include "zqsockctrl/service_control.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace zq::platform {
class NamedEvent;
}

namespace zqctl {

class LinuxPlatform : public ControlPlatform
{
public:
    // systemctlTimeoutMs bounds every systemctl call; it is killed after.
    explicit LinuxPlatform(int systemctlTimeoutMs = kSystemctlTimeoutMs);
    ~LinuxPlatform() override;

    int systemKind() override;
    ServiceReply serviceState(const std::string &name) override;
    ServiceReply serviceStart(const std::string &name) override;
    ServiceReply serviceStop(const std::string &name) override;
    bool setAutostart(bool on, const std::string &programPath, std::string *file, std::string *why) override;
    SignalResult signalEvent(const std::string &name) override;
    bool createStopEvent(const std::string &name, std::string *why) override;
    void waitStopEvent() override;
    bool startProgram(const std::string &program, const std::vector<std::string> &args, bool hidden, bool searchPath,
        std::string *why) override;
    RunResult runProgram(const std::string &program, const std::vector<std::string> &args, int timeoutMs) override;
    void messageBox(const std::string &title, const std::string &text) override;
    void createQuitTarget() override;
    void postQuit() override;
    void runLoop(LoopHandler *handler) override;
    void printOut(const std::string &text) override;
    void printErr(const std::string &text) override;
    void sleepMs(int ms) override;
    std::string programPath() override;
    bool changeDirectory(const std::string &folder) override;

    // The autostart entry's file: $XDG_CONFIG_HOME (else ~/.config)/autostart.
    static QString autostartFile();

    // Called before the resident's loop: a desktop application is put aside
    // for one without a display, whose end (an X server gone before the
    // session's end reaches us) would end the resident without a word to
    // the server.
    void setLeaveDesktop(std::function<void()> leave) { m_leaveDesktop = std::move(leave); }

private:
    struct Systemctl
    {
        bool answered = false; // started and ended within the time
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Systemctl systemctl(const QStringList &args);
    ServiceReply request(const char *verb, const std::string &name);

    int m_timeoutMs;
    std::unique_ptr<zq::platform::NamedEvent> m_stopEvent;
    std::atomic<bool> m_waiting { false };
    std::unique_ptr<QObject> m_quitTarget;
    std::atomic<QObject *> m_quitTargetForThreads { nullptr };
    std::function<void()> m_leaveDesktop;
};

} // namespace zqctl
