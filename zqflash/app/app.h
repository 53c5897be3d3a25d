// zqflashApp: the flasher's application. It makes the frame around the main
// window, serves the DDE service "zqflash" for it, lets the ISDN link handle
// its waiting CAPI messages whenever the event loop is about to block, and
// ends the program with code 1 when the session ends or SIGTERM arrives,
// after saving the settings (during a job: once the job has been cancelled
// and has ended).
#pragma once

#include "zqflash/app/frame.h"
#include "zqflash/core/zqset_dde_server.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace zq::flash {

// What a session end or SIGTERM does: save the settings and quit with
// code 1; during a job it counts as Cancel and acts once the job has ended.
class SessionEnd : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<bool()> jobRunning;
        std::function<void()> requestCancel;
        std::function<bool()> canClose; // saves the settings; true: may close
        std::function<void(int code)> quit;
    };
    static constexpr int kExitCode = 1;
    static constexpr int kJobEndPollMs = 50;

    explicit SessionEnd(Hooks hooks, QObject *parent = nullptr);

    void request();
    bool ending() const { return m_ending; }
    bool waitingForJob() const { return m_jobEndPoll.isActive(); }

private:
    Hooks m_hooks;
    QTimer m_jobEndPoll;
    bool m_ending = false;
};

class zqflashApp : public QObject
{
    Q_OBJECT
public:
    // The exit code of a session end or SIGTERM.
    static constexpr int kSessionEndCode = SessionEnd::kExitCode;
    // The exit code when the legal text was refused.
    static constexpr int kRefusedCode = -1;

    zqflashApp(const zqflashWindow::Context &context, bool alternateIcon, SDIDecFrame::Options options = {});
    ~zqflashApp() override;

    // Shows the frame, sets up the main window and runs the event loop:
    // 0 when the window was closed, 1 at a session end, -1 when the legal
    // text was refused.
    int exec();

    SDIDecFrame *frame() const { return m_frame.get(); }
    zqsetDDEServer &ddeServer() { return *m_dde; }

    // The session ends (or SIGTERM came): saves the settings and quits with
    // code 1; during a job that job is cancelled first.
    void endSession() { m_sessionEnd->request(); }
    bool sessionEnding() const { return m_sessionEnd->ending(); }

private:
    void readTermPipe();

    std::unique_ptr<SDIDecFrame> m_frame;
    std::unique_ptr<zqsetDDEServer> m_dde;
    SessionEnd *m_sessionEnd = nullptr;
    QSocketNotifier *m_termNotifier = nullptr;
};

} // namespace zq::flash
