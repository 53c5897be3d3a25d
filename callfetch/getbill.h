// The server dialogue agent "getbill": session login and interface profile,
// job login with the job list and progress polling, record login and the
// records, all on one connection, as a table of states, events and action
// lists run by the agent kernel.
#pragma once

#include "callfetch/agent_kernel.h"
#include "callfetch/command_line.h"
#include "callfetch/reply_framer.h"

#include <functional>
#include <string>

struct param_message;
struct safe_string;

namespace callfetch {

enum GetbillState {
    StartState,
    SessionLoginReply,
    SessionLoginCheck,
    ProfileReply,
    SessionLogoutReply,
    JobLoginReply,
    JobLoginCheck,
    CreateReply,
    PollWait,
    ProgressReply,
    ProgressCheck,
    JobLogoutReply,
    RecordLoginReply,
    RecordLoginCheck,
    NextReply,
    NextCheck,
};

enum GetbillEvent {
    OkEvent,
    ErrorEvent,
    LineCompleteEvent,
    NeedMoreEvent,
    ParseErrorEvent,
    VersionTooOldEvent,
    JobRunningEvent,
    JobFinishedEvent,
    JobFailedEvent,
    RecordEvent,
    NoMoreRecordsEvent,
};

enum GetbillAction {
    ConnectToServer,
    RequestRead,
    CollectReplyBytes,
    ParseReplyLine,
    SendSesLogin,
    SendJobLogin,
    SendBilLogin,
    CheckLoginReply,
    SendGetProfile,
    SendLogout,
    SendCreateRequest,
    SendProgressRequest,
    SendNextRequest,
    CheckInterfaceProfile,
    TakeJobNumber,
    SetPollAlarm,
    CheckJobState,
    CheckNextReply,
    OutputRecord,
    PrintError,
    PrintJobError,
    PrintLoginError,
    PrintParseError,
    PrintSocketClosed,
    PrintConnectError,
    PrintVersionError,
    TerminateApplication,
    FreeThreadContext,
    CloseServerSocket,
};

const DialogueTable &getbillTable();

// Where the dialogue meets the world; tests replace any of it.
struct GetbillOptions
{
    int connectAttempts = 10;
    int connectDelayMs = 1000;
    int pollCentiseconds = 100;
    // Connected, non-blocking socket or -1.
    std::function<int(const std::string &host, const std::string &port)> connect;
    // Standard output (records); false when the write failed.
    std::function<bool(const char *bytes, std::size_t count)> output;
    // Standard error, one line with its line feed.
    std::function<void(const std::string &line)> error;
};

// Versions as a * 1000000 + b * 1000 + c from "a.b.c" (missing parts 0).
long versionNumber(const char *version);
// The create request with its line feed.
std::string createRequest(const RunSettings &s, bool framerSwitch, const std::string &profile);

class GetbillAgent : public DialogueAgent
{
public:
    GetbillAgent(AgentKernel &kernel, RunSettings settings, GetbillOptions options);
    ~GetbillAgent() override;

    bool errorPrinted() const { return m_errorPrinted; }
    bool framerSwitch() const { return m_framerSwitch; }

protected:
    void runAction(int action) override;

private:
    void send(const std::string &line);
    void printLine(const std::string &line);
    void printError(const std::string &text);
    void checkLoginReply();
    void checkInterfaceProfile();
    void checkJobState();
    void printProgressTexts();
    void outputRecord();

    AgentKernel &m_kernel;
    RunSettings m_settings;
    GetbillOptions m_options;
    int m_socket = -1;
    long m_jobNumber = 0;
    ReplyFramer m_framer;
    param_message *m_reply = nullptr;
    std::string m_profile;
    bool m_framerSwitch = false;
    safe_string *m_progressTexts = nullptr;
    int m_textsPrinted = 0;
    bool m_errorPrinted = false;
};

// TCP connection with retries one delay apart, each attempt waiting at most
// that delay; TCP_NODELAY, non-blocking; -1 on failure.
int connectWithRetries(const std::string &host, const std::string &port, int attempts, int delayMs);

// Runs one dialogue to its end; the exit code (1 after any ">>> " line).
int runGetbill(const RunSettings &settings, GetbillOptions options = GetbillOptions());

} // namespace callfetch
