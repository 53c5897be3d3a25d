/*
 * Answers the control program's platform calls from a script parsed once in the constructor, and
 * keeps calls, output and boxes for the test. The stop sequence runs between two threads: a
 * watcher sleeps in waitStopEvent until signalEvent, runLoop or event=early sets the event, then
 * calls postQuit, which counts if createQuitTarget has already run and is noted as lost otherwise.
 * runLoop waits for that quit and records how it ended. m_lock guards what both threads touch; the
 * script map is not changed after construction and is read without it.
 */
#include "fake_platform.h"

#include <chrono>
#include <sstream>

namespace zqctl::test {

namespace {

// Nothing is quoted, so the arguments "a b" and "a", "b" look the same in the record.
std::string joined(const std::string &program, const std::vector<std::string> &args)
{
    std::string s = program;
    for (const std::string &a : args)
        s += ' ' + a;
    return s;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string fileName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

} // namespace

FakePlatform::FakePlatform(int kind, const std::string &script, const std::string &programPath)
    : m_kind(kind)
    , m_programPath(programPath)
{
    std::istringstream in(script);
    std::string token;
    // Tokens end at white space, so a value cannot contain a blank.
    while (in >> token) {
        // Split at the first '=', so later ones belong to the value. A token without '=' becomes a
        // key with an empty value.
        const size_t eq = token.find('=');
        const std::string key = token.substr(0, eq);
        const std::string val = eq == std::string::npos ? std::string() : token.substr(eq + 1);
        if (key == "state") {
            // "state=active,inactive" adds two answers; a second state token adds its own after
            // them.
            std::istringstream list(val);
            std::string s;
            while (std::getline(list, s, ','))
                m_states.push_back(s);
        } else if (key == "absent" || key == "sigfail") {
            // The event becomes part of the key, as in "absent:NAME", so that several events can
            // be listed. For the other keys the last token wins.
            m_script[key + ':' + val] = "1";
        } else {
            m_script[key] = val;
        }
    }
    if (value("event") == "early")
        m_eventSet = true;
}

// A missing key and one with an empty value both give an empty string, which callers take as the
// default.
std::string FakePlatform::value(const std::string &key) const
{
    const auto it = m_script.find(key);
    return it == m_script.end() ? std::string() : it->second;
}

// Takes m_lock, which is not recursive: call it before locking. Methods that already hold the lock
// append to m_calls directly.
void FakePlatform::record(const std::string &call)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(call);
}

std::vector<std::string> FakePlatform::calls() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
}

std::string FakePlatform::out() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_out;
}

std::string FakePlatform::err() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_err;
}

std::vector<std::string> FakePlatform::boxes() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_boxes;
}

long long FakePlatform::clockMs() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_clock;
}

int FakePlatform::systemKind()
{
    record("kind");
    return m_kind;
}

ServiceReply FakePlatform::serviceState(const std::string &name)
{
    record("state " + name);
    ServiceReply r;
    // The index grows with each query but is capped at the last entry: with two states the answers
    // are 0, 1, 1 and so on. Without a script the service is inactive. The index has no lock, so
    // queries have to come from one thread.
    const std::string s = m_states.empty() ? "inactive" : m_states[std::min(m_stateAt++, m_states.size() - 1)];
    if (s == "unreachable") {
        r.outcome = ServiceReply::Unreachable;
        // The message texts end differently, with a line feed, with both line-end characters or
        // with none, so callers meet each form.
        r.message = "Failed to connect to bus: No medium found\n";
        r.code = 1;
    } else if (s == "notfound") {
        r.outcome = ServiceReply::NotFound;
        r.message = "Unit zqsock.service not found.";
    } else if (s == "failed-query") {
        r.outcome = ServiceReply::Failed;
        r.message = "Failed to get properties: Connection timed out\r\n";
        r.code = 1;
    } else {
        r.outcome = ServiceReply::Done;
        r.state = s;
    }
    return r;
}

// Shared by start and stop: verb goes into the record, key selects the scripted result. A value
// that fits no branch leaves the reply as constructed.
ServiceReply FakePlatform::request(const char *verb, const std::string &key, const std::string &name)
{
    record(std::string(verb) + ' ' + name);
    ServiceReply r;
    const std::string v = value(key);
    if (v.empty() || v == "ok") {
        r.outcome = ServiceReply::Done;
    } else if (v == "denied" || v == "auth") {
        r.outcome = ServiceReply::Denied;
        r.message = v == "denied" ? "Access denied\n" : "Interactive authentication required.\n";
        r.code = 4;
    } else if (v == "unreachable") {
        r.outcome = ServiceReply::Unreachable;
        r.message = "Failed to connect to bus: No medium found\n";
        // A code goes with the outcomes that failed in the tool; Done leaves it at its default.
        r.code = 1;
    } else if (v.rfind("error", 0) == 0) {
        r.outcome = ServiceReply::Failed;
        r.message = "Job failed.\n";
        // "error12" gives code 12, the digits after the five letters. A bare "error" makes stoul
        // throw.
        r.code = unsigned(std::stoul(v.substr(5)));
    }
    return r;
}

ServiceReply FakePlatform::serviceStart(const std::string &name) { return request("start", "start", name); }

ServiceReply FakePlatform::serviceStop(const std::string &name) { return request("stop", "stop", name); }

// The two strings are filled in on failure alone; on success they keep what the caller had in
// them.
bool FakePlatform::setAutostart(bool on, const std::string &programPath, std::string *file, std::string *why)
{
    record(std::string("autostart ") + (on ? "on " : "off ") + programPath);
    if (value("autostart") == "fail") {
        *file = "/config/autostart/zqsockctrl.desktop";
        *why = "Permission denied";
        return false;
    }
    return true;
}

SignalResult FakePlatform::signalEvent(const std::string &name)
{
    record("signal " + name);
    // Checked first, so a failing signal does not wake the watcher even if it names the created
    // event.
    if (m_script.count("sigfail:" + name))
        return SignalResult::Failed;
    std::lock_guard<std::mutex> hold(m_lock);
    // The event created here is the one that wakes waitStopEvent; signals to other names are just
    // recorded and answered.
    if (name == m_created) {
        m_eventSet = true;
        m_changed.notify_all();
    }
    return m_script.count("absent:" + name) ? SignalResult::Absent : SignalResult::Set;
}

bool FakePlatform::createStopEvent(const std::string &name, std::string *why)
{
    record("create " + name);
    if (value("event") == "taken") {
        *why = "owned by another";
        return false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    // Kept on success alone, so an event owned by another is not mistaken for ours.
    m_created = name;
    return true;
}

void FakePlatform::waitStopEvent()
{
    std::unique_lock<std::mutex> hold(m_lock);
    // The event is not reset afterwards, so a wait that starts after the signal returns at once.
    m_changed.wait(hold, [this] { return m_eventSet; });
}

bool FakePlatform::startProgram(
    const std::string &program, const std::vector<std::string> &args, bool hidden, bool searchPath, std::string *why)
{
    record(std::string("start ") + (hidden ? "hidden " : "detached ") + (searchPath ? "PATH " : "")
        + joined(program, args));
    // Compares the last part of the path: launchfail=zqsock also fails "/some/folder/zqsock".
    if (value("launchfail") == fileName(program)) {
        *why = "not found";
        return false;
    }
    return true;
}

RunResult FakePlatform::runProgram(const std::string &program, const std::vector<std::string> &args, int timeoutMs)
{
    record("run " + joined(program, args) + " within " + std::to_string(timeoutMs));
    RunResult r;
    const std::string v = value("run");
    if (v == "nolaunch")
        return r;
    r.launched = true;
    if (v == "timeout") {
        r.timedOut = true;
        std::lock_guard<std::mutex> hold(m_lock);
        // No real time passes: the fake clock jumps by the full limit, as if the run had used it
        // up. Runs that end by themselves leave the clock alone.
        m_clock += timeoutMs;
        return r;
    }
    // "run=3" gives exit code 3; without a script the run ends with 0.
    r.exitCode = v.empty() ? 0 : std::stoi(v);
    return r;
}

void FakePlatform::messageBox(const std::string &title, const std::string &text)
{
    // One lock covers both lists, so another thread's call cannot come between the two entries.
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back("box " + title + ": " + text);
    m_boxes.push_back(title + ": " + text);
}

// The early wait releases the lock, which lets postQuit in, and ends after half a second at the
// latest if no quit comes.
void FakePlatform::createQuitTarget()
{
    std::unique_lock<std::mutex> hold(m_lock);
    // With the event set early, a watcher already running gets the time to
    // post its quit first, so that a quit target made too late shows.
    if (value("event") == "early")
        m_changed.wait_for(hold, std::chrono::milliseconds(500), [this] { return m_quitLost; });
    m_calls.push_back("quit target");
    m_targetExists = true;
}

void FakePlatform::postQuit()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A quit without its target is lost, as a message to a window that does
    // not exist yet.
    if (m_targetExists)
        m_quitPosted = true;
    else
        m_quitLost = true;
    // Wakes runLoop, and createQuitTarget as well if it is giving the watcher its time.
    m_changed.notify_all();
}

void FakePlatform::runLoop(LoopHandler *handler)
{
    record("loop");
    if (value("loop") == "session") {
        record("loop: end of session");
        // The lock is free here, so the handler can call back into the fake.
        handler->endSession();
        return;
    }
    std::unique_lock<std::mutex> hold(m_lock);
    // Releases a watcher in waitStopEvent, whose postQuit then ends the wait below. That wait
    // gives up the lock, without which postQuit would block.
    m_eventSet = true;
    m_changed.notify_all();
    // A lost quit would leave the loop running for ever: give up after a
    // while and say so.
    if (!m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_quitPosted; }))
        m_calls.push_back(m_quitLost ? "loop: the quit was lost" : "loop: no quit");
    else
        m_calls.push_back("loop: quit");
}

void FakePlatform::printOut(const std::string &text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_out += text;
}

void FakePlatform::printErr(const std::string &text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_err += text;
}

void FakePlatform::sleepMs(int ms)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back("sleep " + std::to_string(ms));
    // Sleeping 500 and then timing out a run of 2000 leaves the clock at 2500.
    m_clock += ms;
}

std::string FakePlatform::programPath() { return m_programPath; }

// The request is recorded and granted; the test process stays in its own folder.
bool FakePlatform::changeDirectory(const std::string &folder)
{
    record("chdir " + folder);
    return true;
}

} // namespace zqctl::test
