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

#include <memory>

class QSocketNotifier;

namespace zq::flash {

class zqflashApp : public QObject
{
    Q_OBJECT
public:
    // The exit code of a session end or SIGTERM.
    static constexpr int kSessionEndCode = 1;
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
    void endSession();
    bool sessionEnding() const { return m_ending; }

private:
    void readTermPipe();

    std::unique_ptr<SDIDecFrame> m_frame;
    std::unique_ptr<zqsetDDEServer> m_dde;
    QSocketNotifier *m_termNotifier = nullptr;
    QTimer m_jobEndPoll;
    bool m_ending = false;
};

} // namespace zq::flash
