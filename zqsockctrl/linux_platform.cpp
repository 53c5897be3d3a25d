/*
 * Carries out the control program's system requests with Qt, POSIX calls and the platform layer.
 * Service calls run systemctl as a child process, and its exit code and text are turned into a
 * ServiceReply. The resident's shutdown has two ways into the event loop: a quit queued to a
 * target object, and a session signal that passes through a pipe. createStopEvent must come before
 * waitStopEvent, and createQuitTarget before postQuit and runLoop, since without their objects the
 * waiting and the quit do nothing and the signals keep their former handling.
 */
#include "zqsockctrl/linux_platform.h"
#include "zqsockctrl/autostart_entry.h"
#include "zqsockctrl/service_text.h"

#include "platform/named_event.h"
#include "platform/process.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace zqctl {

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

QStringList qList(const std::vector<std::string> &v)
{
    QStringList out;
    for (const std::string &s : v)
        out << q(s);
    return out;
}

std::string unitOf(const std::string &name) { return name + ".service"; }

// The end of the session arrives as a signal; its handler only writes a byte
// that the loop reads.
int g_sessionPipe[2] = { -1, -1 };

// A signal can interrupt the program in the middle of an allocation or a Qt call, so the handler
// keeps to write, which is async-signal-safe, and leaves the real work to the notifier in runLoop.
void onSessionSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_sessionPipe[1], &byte, 1);
}

} // namespace

LinuxPlatform::LinuxPlatform(int systemctlTimeoutMs)
    : m_timeoutMs(systemctlTimeoutMs)
{
}

LinuxPlatform::~LinuxPlatform()
{
    // A watcher still waiting keeps the event; it goes with the process.
    if (m_waiting)
        static_cast<void>(m_stopEvent.release());
}

// Sets answered only when systemctl has started, ended in time and exited normally. The other
// paths leave it false with a text in err, which failure() reports as Unreachable. Starting and
// finishing have m_timeoutMs apiece, so a call can block for longer than one timeout.
LinuxPlatform::Systemctl LinuxPlatform::systemctl(const QStringList &args)
{
    Systemctl r;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (program.isEmpty()) {
        r.err = "systemctl not found";
        return r;
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // failure() sorts errors by their wording, so the messages must not follow the user's
    // language.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, QStringList { QStringLiteral("--user"), QStringLiteral("--no-ask-password") } + args);
    if (!p.waitForStarted(m_timeoutMs)) {
        r.err = "systemctl could not be started: " + p.errorString().toLocal8Bit();
        return r;
    }
    if (!p.waitForFinished(m_timeoutMs)) {
        p.kill();
        // Collects the killed child before p is destroyed; QProcess would otherwise be torn down
        // with its process still running.
        p.waitForFinished(-1);
        // Dividing by 1000.0 keeps the fraction: 2500 ms is printed as 2.5 s.
        r.err = "systemctl did not answer within " + QByteArray::number(m_timeoutMs / 1000.0) + " s";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    if (p.exitStatus() != QProcess::NormalExit) {
        r.err = "systemctl crashed";
        return r;
    }
    r.answered = true;
    r.exitCode = p.exitCode();
    return r;
}

int LinuxPlatform::systemKind()
{
    // is-system-running also exits with a nonzero status for a manager that runs but is degraded,
    // so the printed state decides here and the exit code is not consulted.
    const Systemctl r = systemctl({ QStringLiteral("is-system-running") });
    return r.answered ? kindFromSystemState(r.out.toStdString()) : 1;
}

// A failed call by its error text; one that never answered means no manager.
static ServiceReply failure(bool answered, int exitCode, const QByteArray &err)
{
    ServiceReply r;
    r.message = err.toStdString();
    // Without an answer exitCode is still -1, which would turn into a huge unsigned number; 0
    // stands in for it.
    r.code = answered ? unsigned(exitCode) : 0;
    if (!answered || isUnreachableText(r.message))
        r.outcome = ServiceReply::Unreachable;
    else if (isDeniedText(r.message))
        r.outcome = ServiceReply::Denied;
    else
        r.outcome = ServiceReply::Failed;
    return r;
}

ServiceReply LinuxPlatform::serviceState(const std::string &name)
{
    // systemctl show succeeds even for a unit it does not know and reports that in LoadState, so
    // both properties are requested and LoadState is checked first.
    const Systemctl c = systemctl({ QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("LoadState"),
        QStringLiteral("-p"), QStringLiteral("ActiveState"), q(unitOf(name)) });
    if (!c.answered || c.exitCode != 0)
        return failure(c.answered, c.exitCode, c.err);
    const UnitProperties props = parseUnitProperties(c.out.toStdString());
    ServiceReply r;
    if (props.loadState == "not-found") {
        r.outcome = ServiceReply::NotFound;
        r.message = "Unit " + unitOf(name) + " not found.";
        return r;
    }
    if (props.activeState.empty()) {
        r.outcome = ServiceReply::Failed;
        r.message = "systemctl show printed no ActiveState";
        return r;
    }
    r.outcome = ServiceReply::Done;
    r.state = props.activeState;
    return r;
}

ServiceReply LinuxPlatform::request(const char *verb, const std::string &name)
{
    // With --no-block systemctl returns once the job is queued. Done therefore means that the
    // request was accepted, not that the unit has started or stopped; serviceState tells that.
    const Systemctl c = systemctl({ QStringLiteral("--no-block"), QLatin1String(verb), q(unitOf(name)) });
    if (!c.answered || c.exitCode != 0)
        return failure(c.answered, c.exitCode, c.err);
    ServiceReply r;
    r.outcome = ServiceReply::Done;
    return r;
}

ServiceReply LinuxPlatform::serviceStart(const std::string &name) { return request("start", name); }

ServiceReply LinuxPlatform::serviceStop(const std::string &name) { return request("stop", name); }

QString LinuxPlatform::autostartFile()
{
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // A relative XDG_CONFIG_HOME is ignored like an empty one, so the result does not depend on
    // the current folder.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + QLatin1String(kAutostartFileName);
}

bool LinuxPlatform::setAutostart(bool on, const std::string &programPath, std::string *file, std::string *why)
{
    // Set before the first step that can fail, so the caller can name the file along with *why.
    const QString path = autostartFile();
    *file = path.toStdString();
    if (!on) {
        // exists() follows links and reports a dangling one as absent; the isSymLink test lets
        // that link be removed too. An entry that is already gone counts as success.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return true;
        QFile f(path);
        if (!f.remove()) {
            *why = f.errorString().toStdString();
            return false;
        }
        return true;
    }
    std::string entry;
    if (!autostartEntry(programPath, &entry, why))
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *why = "cannot create the folder " + QFileInfo(path).absolutePath().toStdString();
        return false;
    }
    // Written whole or not at all: a launcher may read it at any time.
    QSaveFile f(path);
    // The order matters: commit() puts the new file in place of the old one, and is reached only
    // after the full length was written.
    if (!f.open(QIODevice::WriteOnly) || f.write(entry.data(), qint64(entry.size())) != qint64(entry.size())
        || !f.commit()) {
        *why = f.errorString().toStdString();
        return false;
    }
    return true;
}

// An event that cannot be opened is reported as Absent; Failed is left for one that opened but
// could not be set.
SignalResult LinuxPlatform::signalEvent(const std::string &name)
{
    zq::platform::NamedEvent event(q(name));
    if (!event.open())
        return SignalResult::Absent;
    return event.set() ? SignalResult::Set : SignalResult::Failed;
}

bool LinuxPlatform::createStopEvent(const std::string &name, std::string *why)
{
    m_stopEvent = std::make_unique<zq::platform::NamedEvent>(q(name));
    if (!m_stopEvent->create(true, false)) {
        *why = m_stopEvent->errorString().toStdString();
        // Dropping the event lets a later waitStopEvent return at once instead of waiting on one
        // that was not created.
        m_stopEvent.reset();
        return false;
    }
    return true;
}

void LinuxPlatform::waitStopEvent()
{
    if (!m_stopEvent)
        return;
    // Tells the destructor that another thread is inside wait(), so that it gives up the event
    // instead of destroying it under the watcher.
    m_waiting = true;
    m_stopEvent->wait(-1);
    m_waiting = false;
}

bool LinuxPlatform::startProgram(
    const std::string &program, const std::vector<std::string> &args, bool hidden, bool searchPath, std::string *why)
{
    QString path = q(program);
    // A name containing a slash is taken as a path even with searchPath. A failed search gives an
    // empty path, which the next check turns away.
    if (searchPath && !path.contains(QLatin1Char('/')))
        path = QStandardPaths::findExecutable(path);
    const QFileInfo fi(path);
    if (path.isEmpty() || !fi.isFile() || !fi.isExecutable()) {
        *why = "no program " + program;
        return false;
    }
    zq::platform::Launcher launcher;
    const QString absolute = fi.absoluteFilePath();
    const bool ok
        = hidden ? launcher.startHidden(absolute, qList(args)) : launcher.startDetached(absolute, qList(args));
    if (!ok)
        *why = launcher.errorString().toStdString();
    return ok;
}

RunResult LinuxPlatform::runProgram(const std::string &program, const std::vector<std::string> &args, int timeoutMs)
{
    RunResult r;
    const QFileInfo fi(q(program));
    if (!fi.isAbsolute() || !fi.isFile() || !fi.isExecutable()) {
        r.why = "no program " + program;
        return r;
    }
    zq::platform::Launcher launcher;
    const bool ended = launcher.run(fi.absoluteFilePath(), qList(args), QString(), timeoutMs);
    // A program that timed out or crashed did start, though run() reports no normal end. The crash
    // is recognised by the launcher's error text, so its "crashed" prefix has to stay in step with
    // this test.
    r.launched = ended || launcher.timedOut() || launcher.errorString().startsWith(QLatin1String("crashed"));
    r.timedOut = launcher.timedOut();
    r.exitCode = launcher.exitCode();
    if (!ended)
        r.why = launcher.errorString().toStdString();
    return r;
}

void LinuxPlatform::messageBox(const std::string &title, const std::string &text)
{
    printErr(title + ": " + text + "\n");
    // Only on a desktop: elsewhere nobody could close the box.
    const QString platform = QGuiApplication::platformName();
    if (qobject_cast<QApplication *>(QCoreApplication::instance())
        && (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))))
        QMessageBox::warning(nullptr, q(title), q(text));
}

void LinuxPlatform::createQuitTarget()
{
    // Runs before the target is made, because the hook changes the application setup that the loop
    // will use.
    if (m_leaveDesktop)
        m_leaveDesktop();
    // The target belongs to the thread that creates it, and queued quits are delivered there, so
    // this must be called on the thread that later calls runLoop.
    m_quitTarget = std::make_unique<QObject>();
    m_quitTargetForThreads = m_quitTarget.get();
    // From here on the end of the session waits for the loop.
    if (g_sessionPipe[0] < 0 && ::pipe2(g_sessionPipe, O_CLOEXEC) == 0) {
        struct sigaction sa = {};
        sa.sa_handler = onSessionSignal;
        sigemptyset(&sa.sa_mask);
        // System calls that can be restarted carry on after the signal instead of failing with
        // EINTR.
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    }
}

void LinuxPlatform::postQuit()
{
    // Queued to the target: delivered once the loop runs, even when posted
    // before it starts.
    if (QObject *target = m_quitTargetForThreads.load())
        QMetaObject::invokeMethod(
            target, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void LinuxPlatform::runLoop(LoopHandler *handler)
{
    std::unique_ptr<QSocketNotifier> session;
    if (g_sessionPipe[0] >= 0) {
        session = std::make_unique<QSocketNotifier>(g_sessionPipe[0], QSocketNotifier::Read);
        // Capturing session by reference is sound because exec() returns before the variable goes
        // out of scope. A signal that came before the loop is not lost: its byte waits in the pipe
        // and activates the notifier.
        QObject::connect(session.get(), &QSocketNotifier::activated, session.get(), [&session, handler] {
            char byte;
            static_cast<void>(::read(g_sessionPipe[0], &byte, 1));
            // Further signals must not call endSession a second time while the loop is ending.
            session->setEnabled(false);
            handler->endSession();
            QCoreApplication::exit(0);
        });
    }
    QCoreApplication::exec();
}

void LinuxPlatform::printOut(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output to a pipe or file is buffered in blocks, so without the flush a reader would see the
    // text late.
    std::fflush(stdout);
}

void LinuxPlatform::printErr(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// ms must not be negative: the unsigned cast would make it an extremely long sleep.
void LinuxPlatform::sleepMs(int ms) { QThread::msleep(ulong(ms)); }

// Needs a live application object, from which Qt works out the path.
std::string LinuxPlatform::programPath() { return QCoreApplication::applicationFilePath().toStdString(); }

bool LinuxPlatform::changeDirectory(const std::string &folder) { return QDir::setCurrent(q(folder)); }

} // namespace zqctl
