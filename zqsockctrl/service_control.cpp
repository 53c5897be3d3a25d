/*
 * Carries out the options of one command line in a fixed order, whatever order they were typed in,
 * and does all outside work through the ControlPlatform. A step that fails sets one shared flag
 * and the later options still run; the flag becomes the exit code. Service requests first read the
 * unit's state, then send the request, then poll until the state settles. Background mode comes
 * last because it blocks in the platform's loop until the stop event or the end of the session.
 */
#include "zqsockctrl/service_control.h"
#include "zqsockctrl/last_error.h"
#include "zqsockctrl/options.h"
#include "zqsockctrl/program_facts.h"
#include "zqsockctrl/service_text.h"

#include "csupport/cs_thread.h"
#include "csupport/util_text.h"
#include "platform/program_file.h"

#include <functional>
#include <vector>

namespace zqctl {

namespace {

std::string programFile(const char *windowsName)
{
    return zq::platform::programFileName(QString::fromLatin1(windowsName)).toStdString();
}

// "/opt/zq/zqsockctrl" gives "/opt/zq", "/zqsockctrl" gives "/" and a bare name gives ".", so the
// result is never empty when ownProgram() puts a slash after it.
std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastError(const ServiceReply &r)
{
    char buffer[1024];
    format_last_error(r.message.c_str(), r.code, buffer, sizeof buffer);
    return buffer;
}

// The watcher thread: the stop event ends the resident's loop.
void watchStopEvent(void *argument)
{
    // The argument is the platform, not the ServiceControl, so this thread touches none of the
    // fields below. The platform has to outlive it, which is why backgroundMode() joins the thread
    // before returning whenever it can be woken.
    auto *platform = static_cast<ControlPlatform *>(argument);
    platform->waitStopEvent();
    platform->postQuit();
}

class ServiceControl : public LoopHandler
{
public:
    ServiceControl(ControlPlatform &platform, const std::string &commandLine)
        : p(platform)
        , options(scanOptions(commandLine))
    {
    }

    int run();
    void endSession() override;

private:
    // 1 means that autostart entries and plain processes are used, 2 that the service manager is.
    int kind();
    std::string ownProgram(const char *windowsName) const { return folder + '/' + programFile(windowsName); }
    void fail() { failed = true; }
    void signal(const char *name);
    void runServer(const char *option);
    void runCommand();
    void setAutostart(bool on);
    void startService();
    void stopService();
    bool serviceFound(const ServiceReply &state);
    void waitWhilePending(const std::function<bool(const std::string &)> &reached);
    void backgroundMode();

    // Held by reference: the caller's platform must live longer than this object.
    ControlPlatform &p;
    const Options options;
    std::string self;
    std::string folder;
    int systemKind = 0;
    bool background = false;
    bool sessionEnded = false;
    // Set by fail() and not cleared again, so a later success cannot hide an earlier failure.
    bool failed = false;
};

// Asks the platform once and keeps the answer; 0 stands for "not asked yet". Callers test their
// option before calling this, so a command line that needs no distinction does not query the
// system at all.
int ServiceControl::kind()
{
    if (systemKind == 0)
        systemKind = p.systemKind();
    return systemKind;
}

// Any result other than Failed passes without a message and leaves the exit code alone, so a stop
// request is no error merely because the event was not set.
void ServiceControl::signal(const char *name)
{
    if (p.signalEvent(name) == SignalResult::Failed) {
        p.printErr(std::string("zqsockctrl: could not signal the event '") + name + "'\n");
        fail();
    }
}

// "zqsock -i" or "-u", from the own folder only, waited for within bounds.
void ServiceControl::runServer(const char *option)
{
    // The three checks below depend on their order: the exit code is looked at only for a program
    // that was launched and ended by itself.
    const RunResult r = p.runProgram(ownProgram("zqsock.exe"), { option }, kInstallTimeoutMs);
    if (!r.launched) {
        p.messageBox(kBoxTitle, "Could not launch zqsock.exe");
        fail();
    } else if (r.timedOut) {
        p.printErr(std::string("zqsockctrl: zqsock.exe ") + option + " did not end within "
            + std::to_string(kInstallTimeoutMs / 1000) + " s and was killed\n");
        fail();
    } else if (r.exitCode != 0) {
        p.printErr(std::string("zqsockctrl: zqsock.exe ") + option + " ended with exit code "
            + std::to_string(r.exitCode) + "\n");
        fail();
    }
}

// The bracketed command, split as a command line and run along PATH.
void ServiceControl::runCommand()
{
    // The splitter takes a writable, null-terminated text, so it works on a copy and
    // options.command stays intact for the message below.
    std::vector<char> text(options.command.begin(), options.command.end());
    text.push_back('\0');
    // A slot for every argument the text can hold (one per blank at most):
    // none is dropped.
    std::vector<char *> argv(text.size());
    const int n = util_split_args(text.data(), argv.data(), int(argv.size()));
    // An empty or blank pair of brackets starts nothing and does not count as a failure.
    if (n <= 0)
        return;
    // Program and arguments are copied into strings before util_free_args() releases what argv
    // points to. With "prog a b", n is 3, program is "prog" and args holds "a" and "b".
    const std::string program = argv[0];
    std::vector<std::string> args(argv.begin() + 1, argv.begin() + n);
    util_free_args(argv.data(), n);
    p.printErr("Running " + options.command + " as win95 service\n");
    std::string why;
    if (!p.startProgram(program, args, true, true, &why)) {
        p.messageBox(kBoxTitle, "Could not launch " + program);
        fail();
    }
}

void ServiceControl::setAutostart(bool on)
{
    std::string file;
    std::string why;
    // The platform fills in the entry's path and the reason, which the message needs on failure.
    if (!p.setAutostart(on, self, &file, &why)) {
        p.printErr(std::string("zqsockctrl: could not ") + (on ? "write" : "remove") + " the autostart entry " + file
            + ": " + why + "\n");
        fail();
    }
}

// Whether the manager knows the service; prints why not.
bool ServiceControl::serviceFound(const ServiceReply &state)
{
    switch (state.outcome) {
    case ServiceReply::Done:
        return true;
    case ServiceReply::Unreachable:
        p.printOut("zqsockctrl: OpenSCManager failed: " + lastError(state) + "\n");
        break;
    // Takes every outcome besides Done and Unreachable, a refused query included, and reports it
    // against the service's name.
    default:
        p.printOut(std::string("zqsockctrl: OpenService '") + kServiceName + "' failed: " + lastError(state) + "\n");
        break;
    }
    fail();
    return false;
}

// Prints a dot a second while the unit is pending, then " Ok" when it
// reached its aim, else " Failed"; gives up after kPendingPolls.
void ServiceControl::waitWhilePending(const std::function<bool(const std::string &)> &reached)
{
    // The state is read before the first sleep, so a unit that has already settled is reported at
    // once. The replies "activating", "activating", "active" print ".. Ok" when a start is
    // awaited.
    for (int poll = 1;; ++poll) {
        const ServiceReply s = p.serviceState(kServiceName);
        // A failed query ends the wait just as a settled state does. Settling in the wrong state,
        // such as "failed" after a start, is a failure too.
        if (s.outcome != ServiceReply::Done || !isPendingState(s.state)) {
            const bool ok = s.outcome == ServiceReply::Done && reached(s.state);
            p.printOut(ok ? " Ok\n" : " Failed\n");
            if (!ok)
                fail();
            return;
        }
        p.printOut(".");
        // The last poll gives up without sleeping again: 120 polls hold 119 pauses of one second,
        // plus the time the queries take.
        if (poll == kPendingPolls) {
            p.printOut(" Failed\n");
            fail();
            return;
        }
        p.sleepMs(1000);
    }
}

void ServiceControl::startService()
{
    const std::string name = kServiceName;
    const ServiceReply state = p.serviceState(name);
    if (!serviceFound(state))
        return;
    // A unit that already runs is the aim reached, so the exit code stays 0. A unit still
    // "activating" is not caught here and gets a start request, followed by the wait.
    if (isRunningState(state.state)) {
        p.printOut("zqsock: service '" + name + "' already running");
        return;
    }
    const ServiceReply r = p.serviceStart(name);
    if (r.outcome == ServiceReply::Denied) {
        p.printOut("zqsock: you are not allowed to run service '" + name + "'");
        fail();
    } else if (r.outcome != ServiceReply::Done) {
        p.printOut("zqsock: error " + std::to_string(r.code) + " running service '" + name + "'");
        fail();
    } else {
        p.printOut("zqsock: starting service '" + name + "'...");
        waitWhilePending(isRunningState);
    }
}

void ServiceControl::stopService()
{
    const std::string name = kServiceName;
    const ServiceReply state = p.serviceState(name);
    if (!serviceFound(state))
        return;
    // "failed" counts as stopped as well: no stop request is sent for such a unit, and a stop that
    // ends in it prints " Ok".
    if (isStoppedState(state.state)) {
        p.printOut("zqsock: service '" + name + "' is not running");
        return;
    }
    const ServiceReply r = p.serviceStop(name);
    if (r.outcome == ServiceReply::Denied) {
        p.printOut("zqsock: you are not allowed to stop service '" + name + "'");
        fail();
    } else if (r.outcome != ServiceReply::Done) {
        p.printOut("zqsock: error " + std::to_string(r.code) + " stopping service '" + name + "'");
        fail();
    } else {
        p.printOut("zqsock: stopping service '" + name + "'...");
        waitWhilePending(isStoppedState);
    }
}

// The resident: its stop event first (a second resident starts nothing),
// then the server, then the quit target before the watcher that posts to
// it, then the loop.
void ServiceControl::backgroundMode()
{
    std::string why;
    // This event is also what "-quitall" from another zqsockctrl signals to end this resident.
    if (!p.createStopEvent(kControlStopEvent, &why)) {
        p.messageBox(kBoxTitle, "could not create stop event");
        fail();
        return;
    }
    if (!p.startProgram(ownProgram("zqsock.exe"), { "-s" }, true, false, &why)) {
        p.printOut("Error running server process!\n");
        fail();
        return;
    }
    p.createQuitTarget();
    cs_thread *watcher = nullptr;
    if (!thread_start(&watcher, watchStopEvent, &p)) {
        p.messageBox(kBoxTitle, "could not start the stop event's watcher");
        fail();
        return;
    }
    // Passing this object lets the loop call endSession(). Without a session end, the loop was
    // left through the watcher's postQuit(), so the watcher is finishing and the join below
    // returns.
    p.runLoop(this);
    // Ended by the session, the watcher still waits: our own event lets it
    // go, so that it is gone before the platform is.
    if (!sessionEnded || p.signalEvent(kControlStopEvent) == SignalResult::Set)
        thread_join(watcher);
    // The handle is released on both paths. When the session ended and the event could not be set,
    // the join is skipped, since it would wait for a thread that nothing wakes.
    thread_close(watcher);
}

void ServiceControl::endSession()
{
    // Set before the early return: backgroundMode() reads it to decide whether the watcher has to
    // be woken.
    sessionEnded = true;
    if (!background)
        return;
    signal(kServerStopEvent);
    // Cleared so that a second call does not signal the server again.
    background = false;
}

int ServiceControl::run()
{
    // Path and folder come first: ownProgram() and setAutostart() build on them.
    self = p.programPath();
    folder = folderOf(self);
    p.changeDirectory(folder);

    if (options.background) {
        // Only noted here; the server starts at the very end. With "-w95stop -w95start" the stop
        // signal therefore goes out before the new server is launched.
        background = true;
        p.printOut("Starting zqsock as background service...\n");
        p.sleepMs(1000);
    }
    if (options.backgroundStop) {
        p.printOut("Stopping zqsock background service...\n");
        signal(kServerStopEvent);
    }
    if (options.basicStop) {
        p.printOut("Stopping zqsock basic process...\n");
        signal(kBasicStopEvent);
    }
    // The bracketed command, like the silent start below, is ignored where a service manager runs;
    // "-srvstart" and "-srvstop" are ignored where none does.
    if (options.runCommand && kind() == 1)
        runCommand();
    if (options.install) {
        if (kind() == 1)
            setAutostart(true);
        else
            runServer("-i");
    }
    if (options.uninstall) {
        if (kind() == 1) {
            // Removing the autostart entry does not end a running server, so the server is told to
            // stop as well.
            signal(kServerStopEvent);
            setAutostart(false);
        } else {
            runServer("-u");
        }
    }
    if (options.serviceStart && kind() == 2)
        startService();
    if (options.serviceStop && kind() == 2)
        stopService();
    if (options.quitAll) {
        signal(kControlStopEvent);
        // The pause lies between the signal and any new start below, leaving a running resident
        // time to end and give up its stop event.
        p.sleepMs(4000);
    }
    if (options.silentStart && kind() == 1) {
        std::string why;
        if (!p.startProgram(ownProgram("zqsockctrl.exe"), { "-w95start" }, false, false, &why)) {
            p.messageBox(kBoxTitle, "Could not launch zqsockctrl.exe");
            fail();
        }
        // The new process becomes the resident. Returning here keeps this one from entering
        // background mode too, even if "-w95start" was also given.
        return failed ? 1 : 0;
    }
    if (background)
        backgroundMode();
    return failed ? 1 : 0;
}

} // namespace

int runServiceControl(ControlPlatform &platform, const std::string &commandLine)
{
    ServiceControl control(platform, commandLine);
    return control.run();
}

} // namespace zqctl
