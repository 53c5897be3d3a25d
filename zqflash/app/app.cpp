// The flasher's application.
#include "zqflash/app/app.h"

#include "zqflash/zqisdn/isdn_link.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

static void initIconResources() { Q_INIT_RESOURCE(zqflash_icons); }

namespace zq::flash {

namespace {

// SIGTERM reaches the event loop through a pipe: the handler only writes.
int g_termPipe[2] = { -1, -1 };
struct sigaction g_previousTerm;

void onTerm(int)
{
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_termPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SessionEnd::SessionEnd(Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
{
    m_jobEndPoll.setInterval(kJobEndPollMs);
    connect(&m_jobEndPoll, &QTimer::timeout, this, &SessionEnd::request);
}

void SessionEnd::request()
{
    if (m_hooks.jobRunning()) {
        // Counts as Cancel; acted on when the job has ended.
        m_hooks.requestCancel();
        if (!m_jobEndPoll.isActive())
            m_jobEndPoll.start();
        return;
    }
    m_jobEndPoll.stop();
    if (m_ending || !m_hooks.canClose())
        return;
    m_ending = true;
    m_hooks.quit(kExitCode);
}

zqflashApp::zqflashApp(const zqflashWindow::Context &context, bool alternateIcon, SDIDecFrame::Options options)
{
    initIconResources();
    m_frame = std::make_unique<SDIDecFrame>(context, alternateIcon, std::move(options));
    m_dde = std::make_unique<zqsetDDEServer>(m_frame.get());
    // A second flasher of this user finds the service taken: it runs on
    // without one, as before.
    m_dde->start();

    zqflashWindow *window = m_frame->clientWindow();
    m_sessionEnd
        = new SessionEnd({ [window] { return window->jobRunning(); }, [window] { window->requestCancel(); },
                             [window] { return window->canClose(); }, [](int code) { QCoreApplication::exit(code); } },
            this);

    if (auto *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [] { ISDNLinkBase::GetAndDispAll(); });

    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { endSession(); });
    }
    if (g_termPipe[0] < 0 && ::pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action = {};
        action.sa_handler = onTerm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &g_previousTerm);
        m_termNotifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, this);
        connect(m_termNotifier, &QSocketNotifier::activated, this, &zqflashApp::readTermPipe);
    }
}

zqflashApp::~zqflashApp()
{
    if (m_termNotifier) {
        ::sigaction(SIGTERM, &g_previousTerm, nullptr);
        delete m_termNotifier;
        ::close(g_termPipe[0]);
        ::close(g_termPipe[1]);
        g_termPipe[0] = g_termPipe[1] = -1;
    }
    // The service goes before the window it serves.
    m_dde.reset();
    m_frame.reset();
}

void zqflashApp::readTermPipe()
{
    char buffer[16];
    while (::read(g_termPipe[0], buffer, sizeof buffer) > 0) { }
    endSession();
}

int zqflashApp::exec()
{
    m_frame->show();
    if (!m_frame->clientWindow()->setUp()) {
        // A session end ends the legal text's dialog too: it is no refusal.
        return sessionEnding() ? kSessionEndCode : kRefusedCode;
    }
    m_frame->updateCommandStates();
    // A session end that came during the set-up's boxes.
    if (sessionEnding())
        return kSessionEndCode;
    // Closed during the set-up's boxes: the loop would wait for nothing.
    if (!m_frame->isVisible())
        return 0;
    return QApplication::exec();
}

} // namespace zq::flash
