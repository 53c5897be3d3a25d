// Everything zqsockctrl asks of the system, behind one interface: the
// service manager, the autostart entry, named events, starting programs,
// the message box and loop, output, sleep, and the own folder.
// main.cpp wires the Linux backends; the tests use a recording fake.
#pragma once

#include <string>
#include <vector>

namespace zqctl {

// The answer of the service manager to one request.
struct ServiceReply
{
    enum Outcome {
        Done, // the request went through (a state query: state holds it)
        Unreachable, // no service manager to talk to
        NotFound, // the manager does not know the unit
        Denied, // the manager refused the caller
        Failed, // any other failure; code holds the manager's status
    };
    Outcome outcome = Failed;
    std::string state; // of a query: "active", "inactive", "activating", ...
    std::string message; // the manager's own error text, maybe with its line feed
    unsigned code = 0; // the manager's error number (exit status)
};

// How signalling a named event went.
enum class SignalResult {
    Set,
    Absent, // nobody owns it: not a failure
    Failed,
};

// A program run to its end.
struct RunResult
{
    bool launched = false; // false: it could not be started
    bool timedOut = false; // killed after the time given
    int exitCode = -1;
    std::string why; // when not launched or timed out
};

// Messages that reach the resident's loop besides the quit.
class LoopHandler
{
public:
    virtual ~LoopHandler() = default;
    // The desktop session ends (SIGTERM, SIGHUP).
    virtual void endSession() = 0;
};

class ControlPlatform
{
public:
    virtual ~ControlPlatform() = default;

    // 1 (no service manager), 2 (a service manager), 3 (an old system).
    virtual int systemKind() = 0;

    // The service manager: the state of a unit, and the start and stop
    // requests, which return without waiting for the unit.
    virtual ServiceReply serviceState(const std::string &name) = 0;
    virtual ServiceReply serviceStart(const std::string &name) = 0;
    virtual ServiceReply serviceStop(const std::string &name) = 0;

    // Writes (on) or removes (off) the entry that starts programPath with
    // the background option at log-on. False with *file and *why set.
    virtual bool setAutostart(bool on, const std::string &programPath, std::string *file, std::string *why) = 0;

    // Named events of this user.
    virtual SignalResult signalEvent(const std::string &name) = 0;
    // Creates and owns the resident's stop event (manual reset, not set).
    virtual bool createStopEvent(const std::string &name, std::string *why) = 0;
    // Waits without limit for the stop event; called on the watcher thread.
    virtual void waitStopEvent() = 0;

    // Starts a program that is not waited for. program is an absolute path,
    // or with searchPath a name looked for along PATH. hidden: no terminal,
    // the standard streams on the null device.
    virtual bool startProgram(const std::string &program, const std::vector<std::string> &args, bool hidden,
        bool searchPath, std::string *why)
        = 0;
    // Runs an absolute program to its end, killing it after timeoutMs.
    virtual RunResult runProgram(const std::string &program, const std::vector<std::string> &args, int timeoutMs) = 0;

    // A warning box with the title; its text also goes to standard error.
    virtual void messageBox(const std::string &title, const std::string &text) = 0;

    // The resident's loop: the target of the quit first, then the loop,
    // which runs until postQuit (from any thread, also before the loop).
    virtual void createQuitTarget() = 0;
    virtual void postQuit() = 0;
    virtual void runLoop(LoopHandler *handler) = 0;

    // Printed text, flushed at once.
    virtual void printOut(const std::string &text) = 0;
    virtual void printErr(const std::string &text) = 0;

    virtual void sleepMs(int ms) = 0;

    // This program's absolute path; the start-up changes into its folder.
    virtual std::string programPath() = 0;
    virtual bool changeDirectory(const std::string &folder) = 0;
};

} // namespace zqctl
