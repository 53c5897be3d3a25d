// The logger: threshold and backend order, the line format of both backends
// (levels, unknown level, control characters), the file backend's start line
// and unopenable files, the standard-error backend's bytes on a terminal, and
// queued calls from a worker thread.
#include "shared/qmrv_clock.h"
#include "shared/qmrv_logger.h"

#include "message_capture.h"
#include "qstring_print.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

// POSIX leaves this declaration to the program; stderrThroughPty walks the list to build the
// child's environment.
extern char **environ;

namespace {

// Local time without a zone, so a printed stamp reads 2014-03-12T10:00:05 wherever the test runs.
const QDateTime kNow(QDate(2014, 3, 12), QTime(10, 0, 5));

// Appends each message to a list that several backends may share, which makes the order between
// backends visible. The list is not owned and must outlive the backend.
class RecordingBackend : public QmrvLoggerBackend
{
public:
    explicit RecordingBackend(QStringList *out, QString name)
        : m_out(out)
        , m_name(std::move(name))
    {
    }
    // Gives lines such as "first 1 m t". The level is written as a number so that values outside
    // the enum stay recognisable.
    void write(QmrvLogger::Level level, const QString &module, const QString &text) override
    {
        *m_out << QStringLiteral("%1 %2 %3 %4").arg(m_name, QString::number(level), module, text);
        // The thread that runs write(), which for a queued print differs from the one that asked
        // for it.
        lastThread = QThread::currentThread();
    }
    QThread *lastThread = nullptr;

private:
    QStringList *m_out;
    QString m_name;
};

// The logger is one instance for the whole process, so the fixture puts clock and threshold back
// after each test. Backends are not covered: a test removes its own or lets them be destroyed.
class Logger : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zq::setClock([] { return kNow; });
    }
    void TearDown() override
    {
        zq::setClock({});
        QmrvLogger::instance()->setThreshold(QmrvLogger::Info);
    }
};

TEST_F(Logger, ThresholdAndBackendOrder)
{
    QmrvLogger *logger = QmrvLogger::instance();
    // Holds in any test order only because TearDown sets Info again.
    EXPECT_EQ(logger->threshold(), QmrvLogger::Info);
    // A message passes when its level number is at least the threshold's: with Warning (1), level
    // 0 is dropped and 1 passes. Numbers outside the enum follow the same comparison, so 7 passes
    // even Fatal and -1 does not.
    const struct
    {
        QmrvLogger::Level threshold;
        int level;
        bool reaches;
    } rows[] = {
        { QmrvLogger::Info, 0, true },
        { QmrvLogger::Info, 1, true },
        { QmrvLogger::Info, 2, true },
        { QmrvLogger::Info, 3, true },
        { QmrvLogger::Info, 7, true },
        { QmrvLogger::Warning, 0, false },
        { QmrvLogger::Warning, 1, true },
        { QmrvLogger::Error, 1, false },
        { QmrvLogger::Error, 2, true },
        { QmrvLogger::Fatal, 2, false },
        { QmrvLogger::Fatal, 3, true },
        { QmrvLogger::Fatal, 7, true },
        { QmrvLogger::Fatal, -1, false },
    };
    QStringList seen;
    RecordingBackend first(&seen, QStringLiteral("first"));
    RecordingBackend second(&seen, QStringLiteral("second"));
    logger->addBackend(&first);
    logger->addBackend(&second);
    logger->addBackend(&first); // once is enough
    for (const auto &row : rows) {
        seen.clear();
        logger->setThreshold(row.threshold);
        logger->print(QmrvLogger::Level(row.level), QStringLiteral("m"), QStringLiteral("t"));
        const QString level = QString::number(row.level);
        // One entry per backend in the order they were added; a second registration of first would
        // show up as a third entry.
        const QStringList expected = row.reaches
            ? QStringList { QStringLiteral("first ") + level + QStringLiteral(" m t"),
                  QStringLiteral("second ") + level + QStringLiteral(" m t") }
            : QStringList();
        EXPECT_EQ(seen, expected) << "threshold " << row.threshold << " level " << row.level;
    }
    // The last row leaves the threshold at Fatal, which would drop the Info messages below and let
    // the final isEmpty() check pass for the wrong reason.
    logger->setThreshold(QmrvLogger::Info);
    logger->removeBackend(&first);
    seen.clear();
    logger->print(QmrvLogger::Info, QStringLiteral("m"), QStringLiteral("t"));
    EXPECT_EQ(seen, QStringList(QStringLiteral("second 0 m t")));
    logger->removeBackend(&second);
    // A backend deleted while listed drops out.
    {
        // Goes out of scope without removeBackend(), so the next print() must not call into the
        // destroyed object.
        RecordingBackend gone(&seen, QStringLiteral("gone"));
        logger->addBackend(&gone);
    }
    seen.clear();
    logger->print(QmrvLogger::Info, QStringLiteral("m"), QStringLiteral("t"));
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(Logger, FileBackendLines)
{
    const QString path = zq::test::makeTempDir(QStringLiteral("log")) + QStringLiteral("/app.log");
    // Existing content shows that the backend appends instead of truncating.
    ASSERT_TRUE(zq::test::writeFile(path, "earlier\n"));
    QmrvLogger *logger = QmrvLogger::instance();
    auto backend = std::make_unique<QmrvFileLoggerBackend>(path);
    logger->addBackend(backend.get());
    // Levels without a letter of their own get "?". A line feed inside a text comes out as the two
    // characters \n, other control characters as \x and two hex digits, and a backslash stays
    // single.
    const struct
    {
        int level;
        const char *module;
        // One row splits its text into several literals because a \x escape takes every hex digit
        // that follows: "\x07del" would be read as \x07de and an l.
        const char *text;
        const char *line; // after the time stamp and a blank
    } rows[] = {
        { 0, "net", "up", "[i] net: up" },
        { 1, "net", "slow", "[w] net: slow" },
        { 2, "db", "locked", "[e] db: locked" },
        { 3, "db", "gone", "[f] db: gone" },
        { 7, "x", "odd", "[?] x: odd" },
        { 12, "x", "odd", "[?] x: odd" },
        // Control characters cannot break the line or forge another one.
        { 1, "a\r\nb", "one\ntwo", "[w] a\\r\\nb: one\\ntwo" },
        { 1, "m", "2014-03-12T10:00:05 [f] forged\r", "[w] m: 2014-03-12T10:00:05 [f] forged\\r" },
        { 1, "m",
            "tab\tbell\x07"
            "del\x7f"
            "esc\x1b",
            "[w] m: tab\\x09bell\\x07del\\x7fesc\\x1b" },
        { 1, "m", "back\\slash \xc3\xbc", "[w] m: back\\slash \xc3\xbc" },
    };
    // The start line is expected once, after the old content; from then on each print adds exactly
    // one line.
    QByteArray expected = "earlier\nLoggin startet at 2014-03-12T10:00:05\n";
    for (const auto &row : rows) {
        logger->print(QmrvLogger::Level(row.level), QString::fromUtf8(row.module), QString::fromUtf8(row.text));
        expected += QByteArray("2014-03-12T10:00:05 ") + QString::fromUtf8(row.line).toLocal8Bit() + '\n';
        // Flushed with each line.
        EXPECT_EQ(zq::test::readFile(path).toStdString(), expected.toStdString());
    }
    // Built from a QChar because a NUL in the char pointers of the table would end the text early.
    logger->print(QmrvLogger::Level(3), QStringLiteral("m"), QString(QChar(0)) + QStringLiteral("after"));
    EXPECT_TRUE(zq::test::readFile(path).endsWith("[f] m: \\x00after\n"));
    logger->removeBackend(backend.get());
}

TEST_F(Logger, FileThatCannotBeOpenedWritesNothing)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("nolog"));
    // Two ways to fail: a parent directory that does not exist, and a path that is itself a
    // directory.
    const QString paths[] = { dir + QStringLiteral("/missing/app.log"), dir };
    for (const QString &path : paths) {
        // Created before the backend so that a message from its constructor is caught too.
        zq::test::MessageCapture capture;
        QmrvFileLoggerBackend backend(path);
        QmrvLogger::instance()->addBackend(&backend);
        QmrvLogger::instance()->print(QmrvLogger::Error, QStringLiteral("m"), QStringLiteral("t"));
        QmrvLogger::instance()->removeBackend(&backend);
        // The backend must not create the missing parent directory.
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/missing")));
        EXPECT_TRUE(capture.contains(QStringLiteral("QmrvFileLoggerBackend: open ") + path)) << path.toStdString();
        // Qt warns "device not open" when something writes to a closed file, so this shows that
        // print() did not try.
        EXPECT_FALSE(capture.contains(QStringLiteral("not open"))) << path.toStdString();
    }
}

TEST_F(Logger, QueuedPrintFromAWorkerThread)
{
    QStringList seen;
    RecordingBackend backend(&seen, QStringLiteral("b"));
    QmrvLogger::instance()->addBackend(&backend);
    std::unique_ptr<QThread> worker(QThread::create([] {
        // Queued, so the worker only posts an event to the logger's thread. The arguments are
        // copied into it, which needs Level to be known to Qt's meta-type system.
        QMetaObject::invokeMethod(QmrvLogger::instance(), "print", Qt::QueuedConnection,
            Q_ARG(QmrvLogger::Level, QmrvLogger::Warning), Q_ARG(QString, QStringLiteral("worker")),
            Q_ARG(QString, QStringLiteral("hello")));
    }));
    worker->start();
    worker->wait();
    // The worker has ended, but the message is delivered only when this thread's event loop runs;
    // the macro keeps it running until the entry appears or five seconds pass.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 5000);
    EXPECT_EQ(seen.value(0), QStringLiteral("b 1 worker hello"));
    EXPECT_EQ(backend.lastThread, QCoreApplication::instance()->thread());
    QmrvLogger::instance()->removeBackend(&backend);
}

// Runs the helper with its standard error on a raw pty under C.UTF-8 and
// returns every byte it wrote there.
QByteArray stderrThroughPty(const QStringList &args)
{
    // Failures in here are returned as text, so the caller's byte comparison fails and shows the
    // reason.
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return "openpty failed";
    // Without raw mode the terminal would turn each "\n" into "\r\n" and the bytes would no longer
    // match.
    termios raw {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);

    // argv only points into these byte arrays, so they are filled first and must live until
    // posix_spawn returns. The same holds for envBytes and envp.
    std::vector<QByteArray> argBytes { QFile::encodeName(zq::test::program(QStringLiteral("logger_stderr_helper"))) };
    for (const QString &a : args)
        argBytes.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envBytes;
    // Inherited locale settings are left out so that the LC_ALL added below is the only one the
    // child sees.
    for (char **e = environ; *e; ++e)
        if (qstrncmp(*e, "LC_", 3) != 0 && qstrncmp(*e, "LANG", 4) != 0)
            envBytes.emplace_back(*e);
    envBytes.emplace_back("LC_ALL=C.UTF-8");
    std::vector<char *> envp;
    for (QByteArray &e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The actions run in the order they are added: the slave must be copied to descriptor 2 before
    // it is closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, slave);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent's own slave is closed next. While it stayed open the master would not report the
    // end of the output, and the loop below would sit out its timeout.
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    // posix_spawn returns the error number itself instead of setting errno.
    if (spawned != 0) {
        ::close(master);
        return "spawn failed";
    }
    QByteArray out;
    for (;;) {
        pollfd p { master, POLLIN, 0 };
        // The ten seconds apply to each wait, not to the whole run.
        if (::poll(&p, 1, 10000) <= 0)
            break;
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO: the helper closed its end
        out.append(buffer, int(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Marks a failed run even if the output looked right, for instance exit code 2 for a wrong
    // number of arguments.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "<helper failed>";
    return out;
}

// Needs no fixture, since the helper sets the clock in its own process.
TEST(StdErrLogger, WritesTheLocaleEncodingOnATerminal)
{
    const struct
    {
        // The first row expects plain UTF-8 bytes, u umlaut as c3 bc. In the second the text's own
        // line break and carriage return are escaped, and only the final newline is real.
        QString module, text;
        QByteArray expected;
    } rows[] = {
        { QStringLiteral("M\u00fcller \u260e"), QStringLiteral("ok"),
            "2014-03-12T10:00:05 [w] M\xc3\xbcller \xe2\x98\x8e: ok\n" },
        { QStringLiteral("m"), QStringLiteral("line\nbreak\r"), "2014-03-12T10:00:05 [w] m: line\\nbreak\\r\n" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(stderrThroughPty({ row.module, row.text }).toStdString(), row.expected.toStdString());
}

} // namespace
