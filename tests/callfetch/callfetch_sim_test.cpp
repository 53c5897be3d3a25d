// The built callfetch against the zqsock server simulator: one table of
// scenarios, each with its standard output, standard-error lines, exit code
// and the requests the simulator received.
#include "sim_process.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the real callfetch binary as a child process and compares its two output streams, exit code
// and requests with expected values. For each scenario a simulator is started from a knob string,
// callfetch gets its line port through -P, and receivedRequests reads the simulator's record once
// the program has ended. The expected requests come from dialogue, which lists a complete run;
// upTo cuts that list where a failure must stop it. Two tests spawn the program through a shell or
// posix_spawn instead, because they need standard streams that QProcess does not set up.
extern char **environ;

namespace {

using zq::test::makeTempDir;
using zq::test::program;
using zq::test::readFile;
using zq::test::writeFile;

// Expected at the start of standard error for refused arguments and for -h as well, so the tables
// hold only the text that follows it.
const QString Banner = QStringLiteral("callfetch 1.0.7 - fetches call data, traces and the error log of an exchange\n"
                                      "This program is based in parts on software developed by iMatix corporation.\n"
                                      "This program uses technology developed by Morvane.\n"
                                      "\n");

using zqsim::test::SimProcess;

// Starts the simulator; a loaded machine starts it slowly, so the ready file
// gets a second wait.
void startSim(SimProcess &sim, const QString &knobs)
{
    // Neither result is passed on. Callers check linePort > 0 instead, which also stops them from
    // running callfetch with a useless port.
    if (!sim.start(knobs))
        sim.waitReady();
}

// The lines the simulator received, without "<connection> ", once it has
// seen the connection end (a request sent just before the program exits may
// still be on its way).
QStringList receivedRequests(const SimProcess &sim)
{
    // At most 20 s; the caller's checks of the lines say what was missing.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            // The first connection end is enough. With a simulator that serves several runs this
            // wait proves nothing about the later ones, so such a test must call this right after
            // its first run.
            for (const QByteArray &l : sim.transcriptLines())
                if (l.startsWith("-- ") && (l.endsWith(" closed") || l.endsWith(" closing") || l.endsWith(" dropping")))
                    return true;
            return false;
        },
        20000));
    QStringList out;
    // Cuts up to and including the first space: "1 logout" becomes "logout". Later spaces belong
    // to the request and stay, such as the two after "create". A line without a space is kept
    // whole, since indexOf gives -1 and the cut starts at 0.
    for (const QByteArray &l : sim.received())
        out << QString::fromUtf8(l.mid(l.indexOf(' ') + 1));
    return out;
}

struct Result
{
    QByteArray out;
    QByteArray err;
    // -1 means not filled in and -2 means the program died from a signal; neither equals an exit
    // code that a table expects.
    int exitCode = -1;
};

// Runs callfetch to its end and collects what it wrote. With stdoutFile set, standard output goes
// to that file and Result::out stays empty.
Result runCallfetch(
    const QStringList &args, const QMap<QString, QString> &env = {}, const QString &stdoutFile = QString())
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // A password in the developer's own environment would change the login requests. It is removed
    // before env is applied, so a row can still set the variable itself.
    e.remove(QStringLiteral("CALLFETCH_PASSWORD"));
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    // QProcess takes the redirection only before start().
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(program(QStringLiteral("callfetch")), args);
    // Gives the program an end of file on standard input, so a read there could not wait for the
    // test.
    p.closeWriteChannel();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a Result. After a timeout the destructor of QProcess kills the program.
    EXPECT_TRUE(p.waitForFinished(60000));
    Result r;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // exitCode() has a meaning only after a normal exit, so a crash gets a value of its own.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    return r;
}

// Start of a login request; dialogue appends the password. Without -p and without the environment
// variable nothing follows the colon.
const QString Ses = QStringLiteral("sesadmin:");
const QString Profile = QStringLiteral("get_profile key=\"device:interface\"");
const QString Logout = QStringLiteral("logout");
const QString Job = QStringLiteral("jobadmin:");
const QString Bil = QStringLiteral("biladmin:");
const QString Progress = QStringLiteral("progress nr=\"17\"");
const QString Next = QStringLiteral("next pool=\"local\"");

// num must equal the number of jobs in the text; it is passed by hand and not counted here. The
// two spaces after "create" are part of the expected request.
QString create(const QString &jobs, int num)
{
    return QStringLiteral("create  ") + jobs + QStringLiteral(" num=\"%1\"").arg(num);
}
// The four jobs of a local exchange with the default MSN and service code.
QString createLocal(const char *service, const char *work)
{
    // Both texts are filled in by one arg() call, so a percent sign in the first could not be
    // taken for a placeholder. With "log_r" and "job_bill 0 local 0 log", job2 becomes "job_rvd 0
    // log_r sc=-" and job3 the job_bill text.
    return create(QStringLiteral("job1=\"job_connect 0 c 9997:99\" job2=\"job_rvd 0 %1 sc=-\" job3=\"%2\" "
                                 "job4=\"job_connect 1 d\"")
                      .arg(QLatin1String(service), QLatin1String(work)),
        4);
}
const QString CreateTrace = createLocal("traces_r", "job_bill 0 local 0 trace");
const QString CreateLog = createLocal("log_r", "job_bill 0 local 0 log");
// The blank at the end is expected: call data puts no word after the id, where the other two have
// "trace" or "log".
const QString CreateBill = createLocal("bill_r", "job_bill 0 local 0 ");
const QString CreateErase = createLocal("traces_r", "job_gen 0 57 6");
// The framer is switched to capi_b before the dial in job3 and put back after the hang-up in job6.
// Job8 must name the profile that the server reported, here "isdn,p,1", so the row using this sets
// the same profile in its knobs.
const QString CreateFramer = create(
    QStringLiteral("job1=\"job_framer_ctrl 1 quit local\" job2=\"job_framer_ctrl 1 create local capi_b,p,9997\" "
                   "job3=\"job_connect 0 c 0301234:99\" job4=\"job_rvd 0 traces_r sc=-\" "
                   "job5=\"job_bill 0 local 0 trace\" job6=\"job_connect 1 d\" "
                   "job7=\"job_framer_ctrl 1 quit local\" job8=\"job_framer_ctrl 1 create local isdn,p,1\""),
    8);

// The whole dialogue: polls progress requests, nexts next requests.
QStringList dialogue(const QString &createLine, int polls, int nexts, const QString &password = QString())
{
    // The upTo counts in the scenario table rest on this order. With one poll, request 4 is the
    // job login, 5 create, 6 progress, 7 the job logout, 8 the record login, and the next requests
    // start at 9. Another poll moves everything after it by one.
    QStringList l { Ses + password, Profile, Logout, Job + password, createLine };
    for (int i = 0; i < polls; ++i)
        l << Progress;
    l << Logout << Bil + password;
    // nexts counts the request that meets the end of the records too, so four data replies need
    // five.
    for (int i = 0; i < nexts; ++i)
        l << Next;
    return l;
}

// A count beyond the end gives the whole list.
QStringList upTo(const QStringList &l, int n) { return l.mid(0, n); }

// Event records holding every byte that needs an escape.
QByteArray eventRecords(int count = 12)
{
    QByteArray out;
    // Records are 20 bytes long. The step of 7 has no common factor with 10, so ten bytes in a row
    // take ten different values and each record holds each value twice. i / 20 moves the start by
    // one per record: record 0 begins at index 0, and record 1 at (140 + 1) % 10 = 1. Records
    // swapped or lost therefore show up in a comparison.
    for (int i = 0; i < count * 20; ++i)
        out += char("\x00\x03\n\r\x41\xff\x7f|\"\\"[(i * 7 + i / 20) % 10]);
    return out;
}

} // namespace

TEST(CallfetchSim, ScenarioTable)
{
    const QString dir = makeTempDir(QStringLiteral("records"));
    const QString events = dir + QStringLiteral("/events.bin");
    // Both the simulator's input and the expected output: what was escaped on the way must come
    // out unchanged.
    const QByteArray eventBytes = eventRecords();
    ASSERT_TRUE(writeFile(events, eventBytes));
    const QString calls = dir + QStringLiteral("/calls.txt");
    // One call per line with tabs between the fields. A "~" must come out as an empty field, and
    // date and time come out joined by a blank, as billOut shows.
    ASSERT_TRUE(writeFile(calls,
        "7\t01.02.2026\t10:11:12\t030123\t1\t21\t0\t00:01:02\t0,12\t0\tP1\n"
        "8\t01.02.2026\t11:00:00\t0171999\t2\t22\t1\t00:00:30\t~\t1\t~\n"));
    // Ends in a semicolon so that a row can append its own knobs.
    const QString ev = QStringLiteral("records_file=") + events + QStringLiteral(";per_reply=3;");
    const int evReplies = 4; // 12 records, 3 per reply
    // Four replies of three records, and one more request that gets the end.
    const QStringList trace = dialogue(CreateTrace, 1, evReplies + 1);
    // Two calls, one to a reply, and the request that gets the end.
    const QStringList bill = dialogue(CreateBill, 1, 3);
    const QByteArray billOut = "7\t01.02.2026 10:11:12\t030123\t1\t21\t0\t00:01:02\t0,12\t0\tP1\n"
                               "8\t01.02.2026 11:00:00\t0171999\t2\t22\t1\t00:00:30\t\t1\t\n";

    // One run. knobs shapes the simulator, args and env shape the program, and the other fields
    // are compared in full. The port is not part of args, since it is known only after the
    // simulator has started.
    struct Row
    {
        const char *what;
        QStringList args;
        QString knobs;
        QByteArray out;
        QString err; // after the banner
        int exitCode;
        QStringList requests;
        QMap<QString, QString> env = {};
        bool requestsMayStopEarly = false; // a drop races with the first request
    };
    const QString closed = QStringLiteral(">>> Socket closed\n");
    // A failure row expects the dialogue up to and including the request that failed. For
    // "bil:next:3" these are the 8 requests through the record login plus 3 next requests, while
    // two replies of 3 * 20 bytes have already been written: 120 bytes. In the growing progress
    // texts only new entries are printed, without their first letter: the third poll repeats
    // "Adial,Bread" and prints nothing, the fourth adds "hang up".
    const std::vector<Row> rows = {
        { "trace records byte for byte", { "-t" }, ev, eventBytes, "", 0, trace },
        { "error log at 3.1.11", { "-o" }, ev + "version=3.1.11", eventBytes, "", 0,
            dialogue(CreateLog, 1, evReplies + 1) },
        { "error log below 3.1.11", { "-o" }, ev + "version=3.1.10", "",
            ">>> ZQ-Suite Server Version must be >= 3.1.11 for error log!\n", 1, { Ses } },
        { "version 3.1 is 3.1.0", { "-o" }, ev + "version=3.1", "",
            ">>> ZQ-Suite Server Version must be >= 3.1.11 for error log!\n", 1, { Ses } },
        { "call data at 2.0.18", {}, "records_file=" + calls + ";version=2.0.18", billOut, "", 0, bill },
        { "server below 2.0.18", { "-t" }, ev + "version=2.0.17", "",
            ">>> ZQ-Suite Server Version must be >= 2.0.18!\n", 1, { Ses } },
        { "job login below 2.0.18", { "-t" }, ev + "version_job=2.0.17", "",
            ">>> ZQ-Suite Server Version must be >= 2.0.18!\n", 1, upTo(trace, 4) },
        { "record login below 3.1.11 in the error log", { "-o" }, ev + "version_bil=3.1.10", "",
            ">>> ZQ-Suite Server Version must be >= 3.1.11 for error log!\n", 1, upTo(dialogue(CreateLog, 1, 0), 8) },
        { "session login refused", { "-t" }, ev + "refuse_greeting", "", ">>> Login-Error for user admin\n", 1,
            { Ses } },
        { "job login refused", { "-t", "-u", "admin" }, ev + "refuse_login=job", "", ">>> Login-Error for user admin\n",
            1, upTo(trace, 4) },
        { "record login refused", { "-t" }, ev + "refuse_login=bil", "", ">>> Login-Error for user admin\n", 1,
            upTo(trace, 8) },
        { "wrong password", { "-t", "-p", "nope" }, ev + "password=secret", "", ">>> Login-Error for user admin\n", 1,
            { Ses + "nope" } },
        { "password from the environment", { "-t" }, ev + "password=secret", eventBytes, "", 0,
            dialogue(CreateTrace, 1, evReplies + 1, "secret"), { { "CALLFETCH_PASSWORD", "secret" } } },
        { "-p wins over the environment", { "-t", "-p", "secret" }, ev + "password=secret", eventBytes, "", 0,
            dialogue(CreateTrace, 1, evReplies + 1, "secret"), { { "CALLFETCH_PASSWORD", "other" } } },
        { "profile refused", { "-t" }, ev + "profile_reply=error", "", ">>> Error\n", 1, upTo(trace, 2) },
        { "profile without value", { "-t" }, ev + "profile_no_value", "", ">>> Error\n", 1, upTo(trace, 2) },
        { "framer switch for a remote exchange", { "-t", "-n", "0301234" }, ev + "profile=isdn,p,1", eventBytes, "", 0,
            dialogue(CreateFramer, 1, evReplies + 1) },
        { "state sequence with growing progress texts", { "-t" },
            ev + "states=1,2,3,5;text_lists=Adial/Adial,Bread/Adial,Bread/Adial,Bread,Chang up", eventBytes,
            "dial\nread\nhang up\n", 0, dialogue(CreateTrace, 4, evReplies + 1) },
        { "job state 4", { "-t" }, ev + "states=1,4;text_lists=Adial/Adial,Xfailed", "",
            "dial\nfailed\n>>> Job-Error\n", 1, upTo(trace, 5) << Progress << Progress },
        { "progress without state", { "-t" }, ev + "no_state", "", ">>> Job-Error\n", 1, upTo(trace, 6) },
        { "byte by byte", { "-t" }, ev + "bytewise", eventBytes, "", 0, trace },
        { "two replies in one write", { "-t" }, ev + "merge;ahead", eventBytes, "", 0, trace },
        { "CRLF line ends", { "-t" }, ev + "crlf", eventBytes, "", 0, trace },
        { "CRLF line ends, byte by byte, for call data", {}, "records_file=" + calls + ";crlf;bytewise", billOut, "", 0,
            bill },
        { "over-long reply", { "-t" }, ev + "overlong=1100", "", ">>> Error\n", 1, upTo(trace, 2) },
        { "over-long record", { "-t" }, ev + "long_record", "", ">>> Error\n", 1, upTo(trace, 9) },
        { "close before the session login is answered", { "-t" }, ev + "drop_after=0", "", closed, 1, upTo(trace, 2),
            {}, true },
        { "close at the profile", { "-t" }, ev + "close_at=ses:get_profile", "", closed, 1, upTo(trace, 2) },
        { "close at the session logout", { "-t" }, ev + "close_at=ses:logout", "", closed, 1, upTo(trace, 3) },
        { "close at the job login", { "-t" }, ev + "close_at=job:login", "", closed, 1, upTo(trace, 4) },
        { "close at create", { "-t" }, ev + "close_at=job:create", "", closed, 1, upTo(trace, 5) },
        { "close at progress", { "-t" }, ev + "close_at=job:progress", "", closed, 1, upTo(trace, 6) },
        { "close at the job logout", { "-t" }, ev + "close_at=job:logout", "", closed, 1, upTo(trace, 7) },
        { "close at the record login", { "-t" }, ev + "close_at=bil:login", "", closed, 1, upTo(trace, 8) },
        { "close among the records", { "-t" }, ev + "close_at=bil:next:3", eventBytes.left(2 * 60), closed, 1,
            upTo(trace, 11) },
        { "erase", { "-e" }, ev, "", "", 0, dialogue(CreateErase, 1, 1) },
    };
    for (const Row &r : rows) {
        // A simulator for each row, so that its record holds this run's requests alone.
        SimProcess sim;
        startSim(sim, r.knobs);
        ASSERT_GT(sim.linePort, 0) << r.what;
        QStringList args = r.args;
        // Appended last, so a row's args must not end in an option that still waits for a value. A
        // row without args thereby becomes "-P <port>", which runs in call data mode.
        args << QStringLiteral("-P") << QString::number(sim.linePort);
        const Result res = runCallfetch(args, r.env);
        // Compared as std::string, which keeps its length: the records contain zero bytes, where a
        // C string would end.
        EXPECT_EQ(res.out.toStdString(), r.out.toStdString()) << r.what;
        EXPECT_EQ(res.err.toStdString(), (Banner + r.err).toStdString()) << r.what;
        EXPECT_EQ(res.exitCode, r.exitCode) << r.what;
        QStringList requests = receivedRequests(sim);
        // A shorter list is accepted only if it is the beginning of the expected one, the empty
        // list included; it is then replaced by the full list so that the comparison below passes.
        // A wrong request stays in place and fails there.
        if (r.requestsMayStopEarly && requests.size() < r.requests.size())
            requests = r.requests.mid(0, requests.size()) == requests ? r.requests : requests;
        EXPECT_EQ(requests.join(QLatin1Char('\n')).toStdString(), r.requests.join(QLatin1Char('\n')).toStdString())
            << r.what;
    }
}

// A full disk must not give a short file with exit code 0.
TEST(CallfetchSim, FailedStandardOutputIsAnError)
{
    ::unsetenv("CALLFETCH_PASSWORD"); // the shell below passes our environment on
    SimProcess sim;
    startSim(sim, QString());
    ASSERT_GT(sim.linePort, 0);
    // /dev/full can be opened, but each write to it fails with ENOSPC.
    const Result res = runCallfetch({ "-t", "-P", QString::number(sim.linePort) }, {}, QStringLiteral("/dev/full"));
    EXPECT_EQ(res.err.toStdString(), (Banner + ">>> Error\n").toStdString());
    EXPECT_EQ(res.exitCode, 1);

    // A reader that is gone: the write fails (no death by SIGPIPE).
    QProcess sh;
    // $0 is callfetch and $1 the port. The pipeline's own status is that of true, so the left side
    // reports callfetch's status on standard error. A death by SIGPIPE would show there as rc=141
    // (128 + 13).
    sh.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("{ \"$0\" -t -P \"$1\"; echo \"rc=$?\" >&2; } | exec true"),
            program(QStringLiteral("callfetch")), QString::number(sim.linePort) });
    ASSERT_TRUE(sh.waitForFinished(60000));
    EXPECT_EQ(sh.readAllStandardError().toStdString(), (Banner + ">>> Error\nrc=1\n").toStdString());
}

// Standard streams as some callers leave them: a closed standard error must
// not become the server connection (the progress texts would be sent as
// requests); a non-blocking standard output that fills up is waited for.
TEST(CallfetchSim, UnusualStandardStreams)
{
    ::unsetenv("CALLFETCH_PASSWORD"); // the runs below get our environment
    const QString dir = makeTempDir(QStringLiteral("streams"));
    const QString events = dir + QStringLiteral("/events.bin");
    // 4000 * 20 = 80000 bytes, against the usual Linux pipe size of 65536.
    const QByteArray many = eventRecords(4000); // more than a pipe holds
    ASSERT_TRUE(writeFile(events, many));
    SimProcess sim;
    // Twenty records per reply make 200 data replies, hence the 201 next requests expected below.
    // Both progress texts arrive with a single poll.
    startSim(sim, QStringLiteral("records_file=%1;per_reply=20;text_lists=Adial,Bread").arg(events));
    ASSERT_GT(sim.linePort, 0);
    const QString port = QString::number(sim.linePort);
    const std::string callfetch = program(QStringLiteral("callfetch")).toStdString();

    QProcess sh;
    // exec replaces the shell, so the exit code is callfetch's own. With descriptor 2 closed, the
    // next descriptor opened would get number 2, the lowest free one.
    sh.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("exec \"$0\" -t -P \"$1\" 2>&-"), QString::fromStdString(callfetch),
            port });
    ASSERT_TRUE(sh.waitForFinished(60000));
    EXPECT_EQ(sh.exitCode(), 0);
    // EXPECT_TRUE on the comparison keeps 80000 bytes of binary data out of a failure message.
    EXPECT_TRUE(sh.readAllStandardOutput() == many);
    // Has to stand before the later runs: they use the same simulator, and their requests would be
    // added to the list.
    EXPECT_EQ(receivedRequests(sim).join(QLatin1Char('\n')).toStdString(),
        dialogue(CreateTrace, 1, 201).join(QLatin1Char('\n')).toStdString());

    // A closed standard output is refused at once, also when standard input
    // is closed as well.
    for (const QString &redirect : { QStringLiteral(">&-"), QStringLiteral("<&- >&-") }) {
        // With "<&- >&-" descriptors 0 and 1 are both free, so the second descriptor opened would
        // become standard output unless the check comes first.
        QProcess closed;
        closed.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("exec \"$0\" -t -P \"$1\" ") + redirect,
                QString::fromStdString(callfetch), port });
        ASSERT_TRUE(closed.waitForFinished(60000));
        EXPECT_EQ(closed.exitCode(), 1) << redirect.toStdString();
        EXPECT_EQ(closed.readAllStandardError().toStdString(),
            (Banner + "Couldn't set stdout to binary mode.\n").toStdString())
            << redirect.toStdString();
    }

    int fds[2];
    // O_CLOEXEC keeps the original pipe ends out of the child. A copy of the write end left open
    // anywhere would keep the read loop below from seeing the end of the file.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 loses the close-on-exec flag but keeps O_NONBLOCK, which belongs to
    // the open pipe and not to the descriptor number.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // A file for standard error, because nobody reads a second pipe while the first is left to
    // fill.
    const std::string errFile = (dir + QStringLiteral("/err.txt")).toStdString();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn takes char * arguments, so they need writable strings that live until the call.
    std::string a0 = callfetch, a1 = "-t", a2 = "-P", a3 = port.toStdString();
    char *argv[] = { &a0[0], &a1[0], &a2[0], &a3[0], nullptr };
    pid_t pid = -1;
    // Passes this process's environment on, which is why the password variable was unset at the
    // start of the test.
    ASSERT_EQ(posix_spawn(&pid, a0.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Read nothing until the pipe has filled and stays full for a while (or
    // the program has given up).
    const int half = ::fcntl(fds[0], F_GETPIPE_SZ) / 2;
    int status = 0, queued = 0, still = 0;
    bool exited = false;
    QElapsedTimer t;
    t.start();
    // Ends after 60 quiet samples of 5 ms, so at least 300 ms with a full pipe, or when the
    // program has exited. The 60 s limit covers a program that never fills the pipe.
    while (!exited && still < 60 && t.elapsed() < 60000) {
        QThread::msleep(5);
        const int before = queued;
        ::ioctl(fds[0], FIONREAD, &queued);
        // Half the capacity counts as filled, since a pipe may refuse more data before its last
        // byte is used. A change in the fill level starts the count again.
        still = queued >= half && queued == before ? still + 1 : 0;
        // WNOHANG gives 0 while the program runs. Once it gives the pid the child is reaped and
        // must not be waited for again, hence the test of exited further down.
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    QByteArray out;
    char buf[4096];
    // Runs until read gives 0, which needs the write end in this process to be closed already.
    // What the pipe still holds can be read even after the program has exited.
    for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, int(got));
    ::close(fds[0]);
    if (!exited) {
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The size is checked on its own because it tells how much was lost, which the comparison of
    // the contents cannot.
    EXPECT_EQ(out.size(), many.size());
    EXPECT_TRUE(out == many);
    EXPECT_EQ(readFile(QString::fromStdString(errFile)).toStdString(), (Banner + "dial\nread\n").toStdString());
}

// Runs without a simulator: each of these command lines must be answered before a connection is
// needed.
TEST(CallfetchSim, CommandLineWithoutServer)
{
    struct Row
    {
        QStringList args;
        QByteArray out;
        QString errTail;
        int exitCode;
    };
    // The hint names the program by the path it was started with.
    const QString hint
        = QStringLiteral("Missings arguments! See %1 -h for details.\n").arg(program(QStringLiteral("callfetch")));
    // Help wins over the unknown -x before it. The -n value has a quote that would close its job
    // and add another. In the last row valid options come before the unknown -q, and still no
    // connect error may appear.
    const std::vector<Row> rows = {
        { {}, "", hint, 1 },
        { { "-x", "-h" }, "Usage:\n", QString(), 0 },
        { { "-u", "-p" }, "", hint, 1 },
        { { "-n", "1\" job9=\"job_gen 0 57 6" }, "", hint, 1 },
        { { "-t", "-P", "1", "-s", "256.256.256.256", "-q" }, "", hint, 1 },
    };
    for (const Row &r : rows) {
        const Result res = runCallfetch(r.args);
        // Only the start is compared, so the help text can change without touching this table.
        EXPECT_TRUE(res.out.startsWith(r.out)) << r.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(res.err.toStdString(), (Banner + r.errTail).toStdString())
            << r.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(res.exitCode, r.exitCode) << r.args.join(QLatin1Char(' ')).toStdString();
    }
}
