// A recording fake of zqsockctrl's platform: it answers from a script and
// records every call in order; its clock moves only by the sleeps asked of
// it.
//
// Script: tokens separated by blanks.
//   state=S,S,...   successive answers of the state query (the last one
//                   repeats); S is a unit state or unreachable, notfound,
//                   failed-query
//   start=R stop=R  ok (default), denied, auth, unreachable, error<N>
//   absent=EVENT sigfail=EVENT   an event nobody owns, one whose signal fails
//   run=N|nolaunch|timeout       what a run to the end gives (default 0)
//   launchfail=NAME a start of the program with this file name fails
//   autostart=fail  the autostart entry cannot be written or removed
//   event=taken     the resident's stop event is owned by another
//   event=early     the stop event is set before the watcher first waits
//   loop=session    the loop gets the end of the session
// Without event=early the stop event is set once the loop runs.
#pragma once

#include "zqsockctrl/control_platform.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zqctl::test {

class FakePlatform : public ControlPlatform
{
public:
    FakePlatform(int kind, const std::string &script, const std::string &programPath);

    // What the run left behind.
    std::vector<std::string> calls() const;
    std::string out() const;
    std::string err() const;
    std::vector<std::string> boxes() const;
    long long clockMs() const;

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

private:
    void record(const std::string &call);
    std::string value(const std::string &key) const;
    ServiceReply request(const char *verb, const std::string &key, const std::string &name);

    const int m_kind;
    const std::string m_programPath;
    std::map<std::string, std::string> m_script;
    std::vector<std::string> m_states;
    size_t m_stateAt = 0;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::string m_out;
    std::string m_err;
    std::vector<std::string> m_boxes;
    long long m_clock = 0;
    bool m_eventSet = false;
    bool m_targetExists = false;
    bool m_quitPosted = false;
    bool m_quitLost = false;
    std::string m_created; // the stop event, once created
};

} // namespace zqctl::test
