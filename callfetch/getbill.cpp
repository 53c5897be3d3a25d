// The dialogue table and its actions.
#include "callfetch/getbill.h"

#include "callfetch/param_message.h"
#include "csupport/safe_string.h"
#include "csupport/tokenizer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace callfetch {

namespace {

// The minimums use the scale of versionNumber, so they compare directly with its result.
constexpr long MinVersion = 2000018; // 2.0.18
constexpr long MinErrorLogVersion = 3001011; // 3.1.11
// This applies even when the profile is only read. If it has to be written back, MaxJobLength is
// tighter: the job text before it takes 31 characters, which leaves 96.
constexpr std::size_t MaxProfileLength = 99;
// A three-letter prefix, the colon and the line feed add 5 to the 26 characters of
// MaxCredentialsLength.
constexpr std::size_t MaxLoginLine = 31;

// The job that puts an interface profile back on the exchange.
std::string framerCreateJob(const std::string &profile) { return "job_framer_ctrl 1 create local " + profile; }

} // namespace

// The table is built once, on the first call, and shared by all agents. A request is followed by a
// Reply state that gathers and parses the answer; where the answer has to be judged, a Check state
// follows and branches on the event the checking action has set.
const DialogueTable &getbillTable()
{
    // Reading states share three rows: chunks are gathered, a complete line
    // is parsed, anything less waits for more.
    static const DialogueTable table = [] {
        DialogueTable t;
        auto row = [&t](int state, int event, std::vector<int> actions, int next) {
            t.rows.push_back(DialogueRow { state, event, std::move(actions), next });
        };
        // The given actions and next state apply only to OkEvent, which ParseReplyLine sets after
        // a good parse. The other three rows stay in the state until then.
        auto reading = [&](int state, std::vector<int> onOk, int next) {
            row(state, SockReadOkEvent, { CollectReplyBytes }, SameState);
            row(state, LineCompleteEvent, { ParseReplyLine }, SameState);
            row(state, NeedMoreEvent, {}, SameState);
            row(state, OkEvent, std::move(onOk), next);
        };
        // The order matters: the read request and the login both use the socket that
        // ConnectToServer stores.
        row(StartState, OkEvent, { ConnectToServer, RequestRead, SendSesLogin }, SessionLoginReply);
        row(StartState, ErrorEvent, { PrintConnectError, TerminateApplication }, StartState);
        // The verdict needs a state of its own. CheckLoginReply sets OkEvent again on success, and
        // in the Reply state that event would run the check a second time.
        reading(SessionLoginReply, { CheckLoginReply }, SessionLoginCheck);
        row(SessionLoginCheck, OkEvent, { SendGetProfile }, ProfileReply);
        row(SessionLoginCheck, ErrorEvent, { PrintLoginError, TerminateApplication }, SameState);
        // CheckInterfaceProfile sets no event when it succeeds, so the logout follows in the same
        // row. The profile it stores is needed later by SendCreateRequest.
        reading(ProfileReply, { CheckInterfaceProfile, SendLogout }, SessionLogoutReply);
        reading(SessionLogoutReply, { SendJobLogin }, JobLoginReply);
        reading(JobLoginReply, { CheckLoginReply }, JobLoginCheck);
        row(JobLoginCheck, OkEvent, { SendCreateRequest }, CreateReply);
        row(JobLoginCheck, ErrorEvent, { PrintLoginError, TerminateApplication }, SameState);
        // From here the dialogue circles through PollWait, ProgressReply and ProgressCheck until
        // the job state is no longer a running one.
        reading(CreateReply, { TakeJobNumber, SetPollAlarm }, PollWait);
        row(PollWait, TimeAlarmEvent, { SendProgressRequest }, ProgressReply);
        reading(ProgressReply, { CheckJobState }, ProgressCheck);
        row(ProgressCheck, JobRunningEvent, { SetPollAlarm }, PollWait);
        row(ProgressCheck, JobFinishedEvent, { SendLogout }, JobLogoutReply);
        row(ProgressCheck, JobFailedEvent, { PrintJobError, TerminateApplication }, SameState);
        reading(JobLogoutReply, { SendBilLogin }, RecordLoginReply);
        reading(RecordLoginReply, { CheckLoginReply }, RecordLoginCheck);
        row(RecordLoginCheck, OkEvent, { SendNextRequest }, NextReply);
        row(RecordLoginCheck, ErrorEvent, { PrintLoginError, TerminateApplication }, SameState);
        reading(NextReply, { CheckNextReply }, NextCheck);
        // OutputRecord reads m_reply, which the next parsed line replaces, so the record is
        // written before the next one is requested.
        row(NextCheck, RecordEvent, { OutputRecord, SendNextRequest }, NextReply);
        // This is the normal end: no error line is printed, so the exit code stays 0.
        row(NextCheck, NoMoreRecordsEvent, { TerminateApplication }, SameState);

        // These rows serve events for which the current state has no row of its own. StartState
        // and the login checks have their own ErrorEvent rows to print a more specific message
        // than "Error".
        auto fallback = [&t](int event, std::vector<int> actions) {
            t.defaults.push_back(DialogueRow { 0, event, std::move(actions), SameState });
        };
        fallback(ErrorEvent, { PrintError, TerminateApplication });
        fallback(ParseErrorEvent, { PrintParseError, TerminateApplication });
        fallback(VersionTooOldEvent, { PrintVersionError, TerminateApplication });
        fallback(SockClosedEvent, { PrintSocketClosed, TerminateApplication });
        fallback(SockErrorEvent, { PrintConnectError, TerminateApplication });
        fallback(ShutdownEvent, { FreeThreadContext, CloseServerSocket });
        fallback(SockWriteOkEvent, {});
        // A reply that arrives while no reply is awaited (during the poll
        // wait) is kept; it answers the next request.
        fallback(SockReadOkEvent, { CollectReplyBytes });
        // Outside the reading states a complete line is left in the framer, where send() finds it
        // after the next request.
        fallback(LineCompleteEvent, {});
        fallback(NeedMoreEvent, {});
        return t;
    }();
    return table;
}

// "2.0.18" becomes 2000018 and "3.1" becomes 3001000. A null or empty version gives 0, which is
// below both minimums.
long versionNumber(const char *version)
{
    long parts[3] = { 0, 0, 0 };
    if (version && *version) {
        // The tokenizer gets a private copy, terminator included, so the caller's text stays
        // untouched.
        std::vector<char> copy(version, version + std::strlen(version) + 1);
        tokenizer *t = tokenizer_new(copy.data(), ".");
        for (int i = 0; t && i < 3; ++i) {
            const char *token = tokenizer_next(t);
            if (!token)
                break;
            long n = 0;
            // Reading stops at the first character that is not a digit, so "18b" counts as 18. The
            // bound on n ends it after seven significant digits at the latest, which keeps a long
            // digit string from overflowing.
            for (const char *p = token; *p >= '0' && *p <= '9' && n < 1000000; ++p)
                n = n * 10 + (*p - '0');
            parts[i] = n;
        }
        tokenizer_free(t);
    }
    return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
}

// The jobs are numbered in the order they are pushed. The default settings give four: job_connect
// 0 c 9997:99, job_rvd 0 bill_r sc=-, job_bill 0 local 0 and job_connect 1 d. A framer switch puts
// two before and two after them, making eight.
std::string createRequest(const RunSettings &s, bool framerSwitch, const std::string &profile)
{
    std::vector<std::string> jobs;
    // The interface is recreated with a capi_b profile ahead of the dial job; the matching block
    // at the end puts the original profile back once the connection job is done.
    if (framerSwitch) {
        jobs.push_back("job_framer_ctrl 1 quit local");
        jobs.push_back(framerCreateJob("capi_b,p,9997"));
    }
    jobs.push_back(dialJob(s));
    // Trace and erase modes share traces_r.
    const char *service = s.mode == CallDataMode ? "bill_r" : s.mode == ErrorLogMode ? "log_r" : "traces_r";
    jobs.push_back(std::string("job_rvd 0 ") + service + " sc=" + s.serviceCode);
    if (s.mode == EraseMode) {
        jobs.push_back("job_gen 0 57 6");
    } else {
        const char *what = s.mode == CallDataMode ? "" : s.mode == TraceMode ? "trace" : "log";
        jobs.push_back("job_bill 0 local " + std::to_string(s.lastId) + " " + what);
    }
    jobs.push_back("job_connect 1 d");
    if (framerSwitch) {
        jobs.push_back("job_framer_ctrl 1 quit local");
        jobs.push_back(framerCreateJob(profile));
    }
    // Each job is wrapped in double quotes without escaping. That is why the values and the
    // profile must pass isPlainValue before they get here.
    std::string line = "create ";
    for (std::size_t k = 0; k < jobs.size(); ++k)
        line += " job" + std::to_string(k + 1) + "=\"" + jobs[k] + "\"";
    line += " num=\"" + std::to_string(jobs.size()) + "\"\n";
    return line;
}

namespace {

// One non-blocking connection attempt that waits at most waitMs: a host that
// never answers must not hold the run for minutes per attempt.
int connectWithin(const addrinfo &a, int waitMs)
{
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0)
        return fd;
    // A non-blocking connect normally reports EINPROGRESS; any other error is final for this
    // address and falls through to the close.
    if (errno == EINPROGRESS) {
        pollfd p { fd, POLLOUT, 0 };
        int n;
        do {
            n = ::poll(&p, 1, waitMs);
        } while (n < 0 && errno == EINTR);
        // A socket also becomes ready when the connection has failed, so readiness alone proves
        // nothing: SO_ERROR holds the real result. A timeout leaves n at 0 and counts as failure.
        int error = 0;
        socklen_t len = sizeof error;
        if (n > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            return fd;
    }
    ::close(fd);
    return -1;
}

} // namespace

int connectWithRetries(const std::string &host, const std::string &port, int attempts, int delayMs)
{
    using Clock = std::chrono::steady_clock;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The due time is taken before the name lookup, so lookup and connection time count
        // towards the interval. With a delay of 1000 ms, an attempt that fails after 300 ms is
        // followed by a sleep of 700 ms, and a longer one by none.
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        int fd = -1;
        // The name is looked up afresh in each attempt, so a failed lookup is retried like a
        // failed connection.
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0) {
            // The addresses are tried in order until one connects. Each may wait the full delay,
            // so a host with several addresses can make one attempt longer than the interval.
            for (addrinfo *a = found; a && fd < 0; a = a->ai_next)
                fd = connectWithin(*a, delayMs);
            ::freeaddrinfo(found);
        }
        if (fd >= 0) {
            // The dialogue consists of short request lines that each wait for an answer; without
            // this option the system might hold small packets back.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        // Attempts start one interval apart.
        if (attempt + 1 < attempts)
            std::this_thread::sleep_until(due);
    }
    return -1;
}

// The agent begins in StartState with OkEvent, which selects the row that connects and sends the
// first login.
GetbillAgent::GetbillAgent(AgentKernel &kernel, RunSettings settings, GetbillOptions options)
    : DialogueAgent(getbillTable(), StartState, OkEvent)
    , m_kernel(kernel)
    , m_settings(std::move(settings))
    , m_options(std::move(options))
{
    if (!m_options.connect) {
        // The numbers are copied into the lambda, so it does not depend on the agent or its
        // options.
        const int attempts = m_options.connectAttempts, delay = m_options.connectDelayMs;
        m_options.connect = [attempts, delay](const std::string &h, const std::string &p) {
            return connectWithRetries(h, p, attempts, delay);
        };
    }
    // This one message object is reused for every reply. Anything needed beyond the next reply,
    // such as the profile or the job number, has to be copied out of it.
    m_reply = param_message_new();
    m_progressTexts = safe_string_new(64, 64);
}

// This also covers an agent destroyed without the shutdown actions. After them the pointers are
// null and the socket is -1, so nothing is released twice.
GetbillAgent::~GetbillAgent()
{
    param_message_free(m_reply);
    safe_string_free(m_progressTexts);
    if (m_socket >= 0)
        ::close(m_socket);
}

// A line completed during the poll wait has already used up its LineCompleteEvent. Without the
// check here it would stay unread until more bytes came in.
void GetbillAgent::send(const std::string &line)
{
    m_kernel.write(this, m_socket, line);
    // A reply that came early is already waiting.
    if (m_framer.hasLine())
        setNextEvent(LineCompleteEvent);
}

void GetbillAgent::printLine(const std::string &line)
{
    if (m_options.error)
        m_options.error(line + "\n");
}

// Every error line is marked ">>> " and makes the exit code 1.
void GetbillAgent::printError(const std::string &text)
{
    // The flag is set even when no error callback is installed, so the exit code does not depend
    // on the message being shown.
    m_errorPrinted = true;
    printLine(">>> " + text);
}

void GetbillAgent::runAction(int action)
{
    const RunSettings &s = m_settings;
    switch (action) {
    case ConnectToServer:
        // From here on the agent owns the socket and closes it in CloseServerSocket or the
        // destructor.
        m_socket = m_options.connect(s.server, s.port);
        if (m_socket < 0)
            raiseException(ErrorEvent);
        break;
    case RequestRead:
        // This is requested once, in the first row, and serves the entire dialogue; later requests
        // only write.
        m_kernel.readRepeatedly(this, m_socket, ReplyFramer::MaxLine);
        break;
    case CollectReplyBytes:
        switch (m_framer.add(eventBody().data(), eventBody().size())) {
        case ReplyFramer::TooLong:
            raiseException(ErrorEvent);
            break;
        case ReplyFramer::LineReady:
            setNextEvent(LineCompleteEvent);
            break;
        case ReplyFramer::NeedMore:
            setNextEvent(NeedMoreEvent);
            break;
        }
        break;
    case ParseReplyLine: {
        const std::string line = m_framer.takeLine();
        // After FreeThreadContext the message is null, and a late line then ends as a parse error
        // instead of touching freed memory.
        if (!m_reply || !param_message_parse(m_reply, line.data(), uint32_t(line.size())))
            raiseException(ParseErrorEvent);
        else
            setNextEvent(OkEvent);
        break;
    }
    case SendSesLogin:
    case SendJobLogin:
    case SendBilLogin: {
        // The three logins differ only in this prefix and use the same user and password.
        const char *prefix = action == SendSesLogin ? "ses" : action == SendJobLogin ? "job" : "bil";
        const std::string line = prefix + s.user + ":" + s.password + "\n";
        if (line.size() > MaxLoginLine) // the command line already refuses this
            raiseException(ErrorEvent);
        else
            send(line);
        break;
    }
    case CheckLoginReply:
        checkLoginReply();
        break;
    case SendGetProfile:
        send("get_profile key=\"device:interface\"\n");
        break;
    case SendLogout:
        send("logout\n");
        break;
    case SendCreateRequest:
        send(createRequest(s, m_framerSwitch, m_profile));
        break;
    case SendProgressRequest:
        send("progress nr=\"" + std::to_string(m_jobNumber) + "\"\n");
        break;
    case SendNextRequest:
        send("next pool=\"local\"\n");
        break;
    case CheckInterfaceProfile:
        checkInterfaceProfile();
        break;
    case TakeJobNumber:
        m_jobNumber = param_message_int(m_reply, "nr");
        break;
    case SetPollAlarm:
        // The unit is hundredths of a second: the default of 100 polls once a second.
        m_kernel.alarm(this, m_options.pollCentiseconds);
        break;
    case CheckJobState:
        checkJobState();
        break;
    case CheckNextReply:
        // Any answer other than "ok" is taken as the end of the records, not as an error.
        setNextEvent(std::strcmp(param_message_command(m_reply), "ok") == 0 ? RecordEvent : NoMoreRecordsEvent);
        break;
    case OutputRecord:
        outputRecord();
        break;
    case PrintError:
        printError("Error");
        break;
    case PrintJobError:
        printError("Job-Error");
        break;
    case PrintLoginError:
        printError("Login-Error for user " + s.user);
        break;
    case PrintParseError:
        printError("Parse-Error");
        break;
    case PrintSocketClosed:
        printError("Socket closed");
        break;
    case PrintConnectError:
        printError("Could not connect to " + s.server + ":" + s.port);
        break;
    case PrintVersionError:
        printError(s.mode == ErrorLogMode ? "ZQ-Suite Server Version must be >= 3.1.11 for error log!"
                                          : "ZQ-Suite Server Version must be >= 2.0.18!");
        break;
    case TerminateApplication:
        // The clean-up is not done here but by the table's ShutdownEvent row.
        m_kernel.shutdown();
        break;
    case FreeThreadContext:
        param_message_free(m_reply);
        m_reply = nullptr;
        safe_string_free(m_progressTexts);
        m_progressTexts = nullptr;
        break;
    case CloseServerSocket:
        if (m_socket >= 0) {
            // The kernel has to drop the descriptor before it is closed, because the system may
            // give the same number to a newly opened file.
            m_kernel.forgetSocket(m_socket);
            ::shutdown(m_socket, SHUT_RDWR);
            ::close(m_socket);
            m_socket = -1;
        }
        break;
    }
}

// All three logins end here, so the version is checked after each of them.
void GetbillAgent::checkLoginReply()
{
    if (std::strcmp(param_message_command(m_reply), "ok") != 0) {
        setNextEvent(ErrorEvent);
        return;
    }
    // A reply without a version text counts as version 0 and is reported as too old, not as a
    // login error.
    const long v = versionNumber(param_message_text(m_reply, "version"));
    // The error log needs more than the general minimum: 3.0.5 gives 3000005, enough for call data
    // but below 3001011.
    if (v < MinVersion || (m_settings.mode == ErrorLogMode && v < MinErrorLogVersion))
        setNextEvent(VersionTooOldEvent);
    else
        setNextEvent(OkEvent);
}

// The profile is written back to the exchange by the last job, so a value
// that would not fit that job, or would change the request, is refused.
void GetbillAgent::checkInterfaceProfile()
{
    const char *value = param_message_text(m_reply, "value");
    // The null test has to come before strlen.
    if (std::strcmp(param_message_command(m_reply), "ok") != 0 || !value || std::strlen(value) > MaxProfileLength) {
        raiseException(ErrorEvent);
        return;
    }
    m_profile = value;
    // The switch is needed only for a remote exchange whose profile lacks capi_b. A local one is
    // never reconfigured.
    m_framerSwitch = m_profile.find("capi_b") == std::string::npos && !m_settings.localPbx;
    // The stricter tests apply only when the profile will be sent back. One of 97 characters makes
    // a job of 128 and is refused, while 96 just fits.
    if (m_framerSwitch && (!isPlainValue(m_profile) || framerCreateJob(m_profile).size() > MaxJobLength))
        raiseException(ErrorEvent);
}

void GetbillAgent::checkJobState()
{
    const long state = param_message_int(m_reply, "state");
    // States 1 to 3 keep the polling going and 5 is success; everything else, 4 and 0 included,
    // counts as failure.
    if (state >= 1 && state <= 3)
        setNextEvent(JobRunningEvent);
    else if (state == 5)
        setNextEvent(JobFinishedEvent);
    else
        setNextEvent(JobFailedEvent);
    // The texts are printed whatever the state, so the last messages of a failed job appear before
    // the ">>> Job-Error" line, which is printed only in ProgressCheck.
    printProgressTexts();
}

// Entries beyond those printed already, each without its first character.
void GetbillAgent::printProgressTexts()
{
    const char *list = param_message_text(m_reply, "text_list");
    if (!m_progressTexts || !safe_string_assign_text(m_progressTexts, list ? list : ""))
        return;
    tokenizer *t = tokenizer_new_ss(m_progressTexts, "\t");
    // Each list is counted from its beginning, since the server's list is expected to repeat the
    // earlier entries.
    int entries = 0;
    while (t) {
        const char *entry = tokenizer_next(t);
        if (!entry)
            break;
        // With two entries printed so far, the third of a new list has count 3 and is printed. An
        // empty entry gives an empty line, because skipping its first character would step past
        // the terminator.
        if (++entries > m_textsPrinted)
            printLine(*entry ? entry + 1 : "");
    }
    tokenizer_free(t);
    // The count is replaced, not added to, as it already includes the entries skipped above.
    m_textsPrinted = entries;
}

void GetbillAgent::outputRecord()
{
    std::string out;
    if (m_settings.mode == CallDataMode) {
        // The order of these names is the column order promised by usageText, where "user" is
        // called extension and "in" incoming.
        static const char *const fields[]
            = { "id", "date", "time", "number", "line", "user", "s0", "duration", "costs", "in", "project" };
        for (int i = 0; i < 11; ++i) {
            const char *v = param_message_text(m_reply, fields[i]);
            // A missing field is left empty but keeps its separator, so the later columns do not
            // shift.
            out += v ? v : "";
            // The date at index 1 is followed by a space and so shares a column with the time: 11
            // fields make 10 tab-separated columns.
            out += i == 10 ? "\n" : i == 1 ? " " : "\t";
        }
    } else if (m_settings.mode == TraceMode || m_settings.mode == ErrorLogMode) {
        // The length is passed explicitly, so zero bytes in the data survive, and no line feed is
        // added.
        if (const safe_string *data = param_message_binary(m_reply, "data"))
            out.assign(safe_string_data(data), data->length);
    }
    // Erase mode builds no text and therefore writes nothing. With data at hand, a missing output
    // callback is treated like a failed write.
    if (!out.empty() && !(m_options.output && m_options.output(out.data(), out.size())))
        raiseException(ErrorEvent);
}

int runGetbill(const RunSettings &settings, GetbillOptions options)
{
    AgentKernel kernel;
    // The kernel takes ownership of the agent; the plain pointer is kept only to ask for the
    // result, and the kernel is still alive when the exit code is worked out.
    auto *agent = static_cast<GetbillAgent *>(
        kernel.addAgent(std::make_unique<GetbillAgent>(kernel, settings, std::move(options))));
    kernel.run();
    return agent->errorPrinted() ? 1 : 0;
}

} // namespace callfetch
