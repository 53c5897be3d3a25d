// The dialogue without a server: the job list, the version rule, and the
// table fed with reply chunks and kernel events directly.
#include "callfetch/getbill.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

using namespace callfetch;

// Checks the text createRequest builds from settings, framer flag and profile, down to the line
// end. Nothing is sent, and the settings are filled in by hand without the command line parser.
TEST(Getbill, CreateRequestTable)
{
    struct Row
    {
        const char *what;
        RunSettings s;
        // Given directly; whether a run needs the switch is decided elsewhere and tested in
        // FramerSwitchNeedsARemoteExchangeAndNoCapiB.
        bool framer;
        std::string profile;
        std::string line;
    };
    RunSettings def;
    RunSettings remote = def;
    // pbxNumber and localPbx go together: setting the number alone does not clear the flag here,
    // as no parser is involved.
    remote.pbxNumber = "0301234";
    remote.localPbx = false;
    remote.msn = "55";
    RunSettings trace = def;
    trace.mode = TraceMode;
    trace.serviceCode = "1234";
    RunSettings log = def;
    log.mode = ErrorLogMode;
    // The id must appear in job3 as "job_bill 0 local 99 log"; the other rows keep 0.
    log.lastId = 99;
    RunSettings erase = def;
    erase.mode = EraseMode;
    // Without an MSN the dial job loses its whole number part, 9997 included.
    erase.msn = "";
    // Local rows have four jobs. The framer switch puts two before and two after them, so the dial
    // moves from job1 to job3 and num becomes 8. The profile is used only in job8.
    const std::vector<Row> rows = {
        { "call data, local", def, false, "",
            "create  job1=\"job_connect 0 c 9997:99\" job2=\"job_rvd 0 bill_r sc=-\" job3=\"job_bill 0 local 0 \" "
            "job4=\"job_connect 1 d\" num=\"4\"\n" },
        { "trace with service code", trace, false, "",
            "create  job1=\"job_connect 0 c 9997:99\" job2=\"job_rvd 0 traces_r sc=1234\" "
            "job3=\"job_bill 0 local 0 trace\" job4=\"job_connect 1 d\" num=\"4\"\n" },
        { "error log from an id", log, false, "",
            "create  job1=\"job_connect 0 c 9997:99\" job2=\"job_rvd 0 log_r sc=-\" job3=\"job_bill 0 local 99 log\" "
            "job4=\"job_connect 1 d\" num=\"4\"\n" },
        { "erase without MSN", erase, false, "",
            "create  job1=\"job_connect 0 c\" job2=\"job_rvd 0 traces_r sc=-\" job3=\"job_gen 0 57 6\" "
            "job4=\"job_connect 1 d\" num=\"4\"\n" },
        { "remote exchange with the framer switch", remote, true, "isdn,p,1",
            "create  job1=\"job_framer_ctrl 1 quit local\" job2=\"job_framer_ctrl 1 create local capi_b,p,9997\" "
            "job3=\"job_connect 0 c 0301234:55\" job4=\"job_rvd 0 bill_r sc=-\" job5=\"job_bill 0 local 0 \" "
            "job6=\"job_connect 1 d\" job7=\"job_framer_ctrl 1 quit local\" "
            "job8=\"job_framer_ctrl 1 create local isdn,p,1\" num=\"8\"\n" },
    };
    for (const Row &r : rows)
        EXPECT_EQ(createRequest(r.s, r.framer, r.profile), r.line) << r.what;
}

TEST(Getbill, VersionNumbers)
{
    // Three decimal digits for each part after the first: 2.0.18 gives 2 * 1000000 + 0 * 1000 + 18
    // = 2000018. Missing or non-numeric parts count as 0, text after a number and a fourth part
    // are ignored. An empty or absent version gives 0 and so lies below any minimum.
    const std::vector<std::pair<const char *, long>> rows = {
        { "2.0.18", 2000018 },
        { "3.1", 3001000 },
        { "3.1.11", 3001011 },
        { "4.4.42-sim", 4004042 },
        { "", 0 },
        { nullptr, 0 },
        { "..7", 7 },
        { "1.2.3.4", 1002003 },
        { "x.1.1", 1001 },
    };
    for (const auto &r : rows)
        EXPECT_EQ(versionNumber(r.first), r.second) << (r.first ? r.first : "(none)");
}

namespace {

// Feeds a scripted series of chunks and events; records what comes out.
struct Harness
{
    AgentKernel kernel;
    // Owned by the kernel, which got it as a unique_ptr. The tests still read it after the kernel
    // has shut down.
    GetbillAgent *agent = nullptr;
    // The agent gets pair[0] as its server connection. pair[1] stays open and unread for the life
    // of the harness, so the agent's requests have somewhere to go.
    int pair[2] = { -1, -1 };
    std::string out, err;
    // Makes the output callback report failure; the bytes are recorded all the same.
    bool outputFails = false;

    explicit Harness(RunSettings s)
    {
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        GetbillOptions o;
        // Replaces the real connect, so server and port of the settings are not used for a
        // connection.
        o.connect = [this](const std::string &, const std::string &) { return pair[0]; };
        o.output = [this](const char *b, std::size_t n) {
            out.append(b, n);
            return !outputFails;
        };
        o.error = [this](const std::string &line) { err += line; };
        agent = static_cast<GetbillAgent *>(kernel.addAgent(std::make_unique<GetbillAgent>(kernel, s, o)));
        kernel.step(0); // the start event: connect, read request, session login
    }
    // Closes only the test's own end.
    ~Harness() { ::close(pair[1]); }

    // "@alarm", "@closed", "@error" are kernel events; anything else a chunk.
    void feed(const std::vector<std::string> &script)
    {
        for (const std::string &step : script) {
            // Stops at the agent's end, so that nothing is delivered to an agent that has
            // finished.
            if (agent->hasEnded())
                break;
            // Events go straight to the agent, so the poll wait takes no real time and the script
            // alone sets the order.
            if (step == "@alarm")
                agent->deliver(TimeAlarmEvent);
            else if (step == "@closed")
                agent->deliver(SockClosedEvent);
            else if (step == "@error")
                agent->deliver(SockErrorEvent);
            else
                agent->deliver(SockReadOkEvent, step);
        }
        // Only when a shutdown was asked for: lets the kernel finish it before the test looks at
        // the agent.
        if (kernel.isShuttingDown())
            kernel.run();
    }
};

// Answers each of the three logins. 3.1.11 is the lowest version that the error log accepts, so it
// suits all modes.
const std::string Login = "ok id=\"zqsock\" version=\"3.1.11\"\n";
// Contains capi_b, so no framer switch gets in the way.
const std::string Profile = "ok value=\"capi_b,p,9997\"\n";
// The job is finished at the first poll and has no progress text to print.
const std::string Done = "ok state=\"5\" text_list=\"\"\n";

} // namespace

TEST(Getbill, ScenarioTable)
{
    struct Row
    {
        const char *what;
        int mode;
        std::vector<std::string> script;
        std::string out;
        std::string err;
        bool ended;
    };
    // Four bytes of data, sent as eight: 0x03 starts an escape, and the byte after it selects
    // zero, line feed, carriage return or 0x03 itself. The 4 in the header counts the bytes after
    // unescaping.
    const std::string rec = "ok data|4|\x03\x04\x03\x01\x03\x02\x03\x03|\n";
    // A script without failure follows one order: login, profile, logout, login, the job's nr, an
    // alarm for each poll, logout, login, data, end. Early data is kept: the state fed before
    // "@alarm" answers the progress request sent after it. The longest reply has 20 + 1003
    // characters and a line feed, 1024 in all; it reaches the parser and fails only there, whereas
    // 1025 bytes fail as too long. Expected data is given with its length because it contains zero
    // bytes.
    const std::vector<Row> rows = {
        { "a whole trace run", TraceMode,
            { Login, Profile, "ok\n", Login, "ok nr=\"3\"\n", "@alarm", "ok state=\"1\" text_list=\"Xdial\"\n",
                "@alarm", "ok state=\"5\" text_list=\"Xdial\tYread\"\n", "ok\n", Login, rec, rec, "end\n" },
            std::string("\0\n\r\x03\0\n\r\x03", 8), "dial\nread\n", true },
        { "chunks split anywhere; two replies in one chunk", TraceMode,
            { "ok version", "=\"3.1.11\"", "\n", Profile + "ok\n", Login + "ok nr=\"3\"\n", "@alarm", Done + "ok\n",
                Login, rec + "end\n" },
            std::string("\0\n\r\x03", 4), "", true },
        { "a reply that arrives during the poll wait answers the progress request", CallDataMode,
            { Login, Profile, "ok\n", Login, "ok nr=\"3\"\n", Done, "@alarm", "ok\n", Login,
                "ok id=\"1\" date=\"d\" time=\"t\" number=\"n\" line=\"l\" user=\"u\" s0=\"s\" duration=\"du\" "
                "in=\"i\" "
                "project=\"p\"\n",
                "end\n" },
            "1\td t\tn\tl\tu\ts\tdu\t\ti\tp\n", "", true },
        { "job state 4", TraceMode, { Login, Profile, "ok\n", Login, "ok nr=\"3\"\n", "@alarm", "ok state=\"4\"\n" },
            "", ">>> Job-Error\n", true },
        { "state missing", TraceMode, { Login, Profile, "ok\n", Login, "ok nr=\"3\"\n", "@alarm", "ok\n" }, "",
            ">>> Job-Error\n", true },
        { "profile refused", TraceMode, { Login, "error reason=\"x\"\n" }, "", ">>> Error\n", true },
        { "profile without value", TraceMode, { Login, "ok\n" }, "", ">>> Error\n", true },
        { "profile that would be cut", TraceMode, { Login, "ok value=\"" + std::string(100, 'p') + "\"\n" }, "",
            ">>> Error\n", true },
        { "malformed reply", TraceMode, { Login, "ok value=\"open\n" }, "", ">>> Parse-Error\n", true },
        { "reply longer than the buffer", TraceMode, { std::string(1025, 'x') }, "", ">>> Error\n", true },
        { "reply of exactly the buffer", TraceMode, { "ok version=\"3.1.11\" " + std::string(1024 - 21, 'y') + "\n" },
            "", ">>> Parse-Error\n", true },
        { "login refused", TraceMode, { "error reason=\"login failed\"\n" }, "", ">>> Login-Error for user admin\n",
            true },
        { "old server", TraceMode, { "ok version=\"2.0.17\"\n" }, "",
            ">>> ZQ-Suite Server Version must be >= 2.0.18!\n", true },
        { "old server for the error log", ErrorLogMode, { "ok version=\"3.1.10\"\n" }, "",
            ">>> ZQ-Suite Server Version must be >= 3.1.11 for error log!\n", true },
        { "close while waiting", TraceMode, { Login, "@closed" }, "", ">>> Socket closed\n", true },
        { "socket error", TraceMode, { Login, "@error" }, "", ">>> Could not connect to 127.0.0.1:5081\n", true },
        { "erase run writes nothing", EraseMode,
            { Login, Profile, "ok\n", Login, "ok nr=\"3\"\n", "@alarm", Done, "ok\n", Login, "error\n" }, "", "",
            true },
    };
    for (const Row &r : rows) {
        RunSettings s;
        s.mode = r.mode;
        Harness h(s);
        h.feed(r.script);
        EXPECT_EQ(h.out, r.out) << r.what;
        EXPECT_EQ(h.err, r.err) << r.what;
        EXPECT_EQ(h.agent->hasEnded(), r.ended) << r.what;
        // errorPrinted must follow the ">>> " lines alone; progress texts go through the same
        // error callback and must not set it.
        EXPECT_EQ(h.agent->errorPrinted(), r.err.find(">>> ") != std::string::npos) << r.what;
    }
}

TEST(Getbill, FailedOutputWriteIsAnError)
{
    RunSettings s;
    s.mode = TraceMode;
    Harness h(s);
    // Can be set after construction, since no record has been written by then.
    h.outputFails = true;
    // One record of one byte. The state has no text, so the failed write must account for all that
    // appears in err.
    h.feed(
        { Login, Profile, "ok\n", Login, "ok nr=\"3\"\n", "@alarm", Done, "ok\n", Login, "ok data|1|A|\n", "end\n" });
    EXPECT_EQ(h.err, ">>> Error\n");
    EXPECT_TRUE(h.agent->errorPrinted());
    EXPECT_TRUE(h.agent->hasEnded());
}

TEST(Getbill, FramerSwitchNeedsARemoteExchangeAndNoCapiB)
{
    struct Row
    {
        bool remote;
        std::string profile;
        bool framer;
        std::string err;
    };
    // The limit comes from job8: "job_framer_ctrl 1 create local " has 31 characters, so 31 + 96 =
    // 127 fits and 97 is one too many. A local exchange never puts the profile into the request
    // and accepts 99. The backslash is refused because the profile would stand inside a quoted
    // value.
    const std::vector<Row> rows = {
        { true, "isdn,p,1", true, "" },
        { true, "capi_b,x", false, "" },
        { false, "isdn,p,1", false, "" },
        { true, std::string(96, 'i'), true, "" },
        { true, std::string(97, 'i'), false, ">>> Error\n" },
        { false, std::string(99, 'i'), false, "" },
        { true, "isdn\\p", false, ">>> Error\n" },
    };
    for (const Row &r : rows) {
        RunSettings s;
        if (r.remote) {
            s.pbxNumber = "1";
            s.localPbx = false;
        }
        Harness h(s);
        // The script ends after the profile reply, at which point the decision about the switch
        // has been made.
        h.feed({ Login, "ok value=\"" + r.profile + "\"\n" });
        EXPECT_EQ(h.err, r.err) << r.profile;
        if (r.err.empty()) {
            EXPECT_EQ(h.agent->framerSwitch(), r.framer) << r.profile;
        }
    }
}

// A port on which nothing can be reached: the connect error line after the
// attempts, and each attempt bounded by the delay, also against a host that
// never answers (a listener whose queue is full drops the handshake).
TEST(Getbill, NoServer)
{
    struct Row
    {
        const char *what;
        bool listening;
    };
    for (const Row r : { Row { "refused", false }, Row { "never answered", true } }) {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so bind picks a free one, and getsockname below reads it back into the
        // same structure.
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len), 0);
        // Bound while the test runs, so no other test can take the port.
        const std::string port = std::to_string(ntohs(a.sin_port));
        // Three connections against a backlog of 0 fill the queue, so callfetch's own handshake
        // gets no answer. They are non-blocking because the surplus ones would otherwise hang this
        // test.
        std::vector<int> queued;
        if (r.listening) {
            ASSERT_EQ(::listen(probe, 0), 0);
            for (int i = 0; i < 3; ++i) {
                queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
                ::connect(queued.back(), reinterpret_cast<sockaddr *>(&a), sizeof a);
            }
        }

        RunSettings s;
        s.port = port;
        GetbillOptions o;
        // Three attempts have two gaps of 100 ms between them, hence the lower bound of 200 ms
        // below.
        o.connectAttempts = 3;
        o.connectDelayMs = 100;
        std::string err;
        o.error = [&err](const std::string &line) { err += line; };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runGetbill(s, o), 1) << r.what;
        const auto took = std::chrono::steady_clock::now() - start;
        // One line for the whole series, not one per attempt.
        EXPECT_EQ(err, ">>> Could not connect to 127.0.0.1:" + port + "\n") << r.what;
        EXPECT_GE(took, std::chrono::milliseconds(200)) << r.what << ": attempts one delay apart";
        // Far below the minutes that the system's own connect timeout can take, so an attempt
        // without a time limit of its own would fail here.
        EXPECT_LT(took, std::chrono::seconds(20)) << r.what;
        // Closed only after the run, since the queue has to stay full during it.
        for (int fd : queued)
            ::close(fd);
        ::close(probe);
    }
}
