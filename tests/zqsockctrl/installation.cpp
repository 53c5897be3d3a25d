/*
 * Builds an installation in a temporary folder, with the real control program, a simulated server
 * and a fake systemctl, and runs programs inside it. The environment is put together anew for each
 * start, so knobs and variables have to be set before run or start to take effect. Results are
 * read back from what the programs leave behind: the ready file for the server, transcripts and
 * call lists for what happened, and a socket for the resident. The destructor ends what still
 * runs.
 */
#include "installation.h"

#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zqctl::test {

using zq::test::readFile;

Installation::Installation()
    : root(zq::test::makeTempDir(QStringLiteral("ctl")))
{
    // Blanks, quotes and a dollar sign in the folder's name make a start that quotes its path
    // wrongly fail.
    folder = root + QStringLiteral("/inst dir 'q' $x");
    binFolder = root + QStringLiteral("/bin");
    runtime = root + QStringLiteral("/run");
    config = root + QStringLiteral("/config");
    for (const QString &d : { folder, binFolder, runtime, config, root + QStringLiteral("/systemctl") })
        QDir().mkpath(d);
    // The runtime folder is open to its owner alone, as the XDG rules ask.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString copy = folder + QStringLiteral("/zqsockctrl");
    // Copied, while the server is linked: a program that looks up its own executable would be led
    // through a link to the build folder instead of this one.
    QFile::copy(zq::test::program(QStringLiteral("zqsockctrl")), copy);
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::link(zq::test::program(QStringLiteral("zqsock_sim")), folder + QStringLiteral("/zqsock"));
    QFile::link(zq::test::sourceDir() + QStringLiteral("/tests/peers/fake_systemctl/systemctl"),
        binFolder + QStringLiteral("/systemctl"));
}

// The test for pid > 0 matters, as kill with 0 would hit the test's own process group. The command
// line is checked because a number left in the ready file may by now belong to some other process.
Installation::~Installation()
{
    // Only our own programs: a ready file may outlive its server.
    for (const qint64 pid : { residentPid(), serverPid() })
        if (pid > 0 && processAlive(pid) && readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("zqsock"))
            ::kill(pid_t(pid), SIGKILL);
    for (auto &p : m_started) {
        p->kill();
        p->waitForFinished(5000);
    }
}

QProcessEnvironment Installation::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Our folder comes first, so that "systemctl" finds the fake before the system's own.
    env.insert(QStringLiteral("PATH"), binFolder + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("FAKE_SYSTEMCTL_DIR"), root + QStringLiteral("/systemctl"));
    env.insert(QStringLiteral("ZQSIM_READY_FILE"), readyFile());
    env.insert(QStringLiteral("ZQSIM_TRANSCRIPT"), root + QStringLiteral("/sim-transcript"));
    env.insert(QStringLiteral("ZQSIM_ARGS_FILE"), root + QStringLiteral("/sim-args"));
    env.insert(QStringLiteral("ZQSIM_LINE_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("ZQSIM_HTTP_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("ZQSIM_KNOBS"), m_simKnobs);
    // Without either variable the programs find no display, even when the tests run on a desktop.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Applied last, so a test's own variables win over those above. An empty value removes the
    // variable instead of setting it empty.
    for (const QString &name : m_variables.keys()) {
        if (m_variables.value(name).isEmpty())
            env.remove(name);
        else
            env.insert(name, m_variables.value(name));
    }
    return env;
}

void Installation::setSystemctlKnobs(const QString &knobs)
{
    zq::test::writeFile(root + QStringLiteral("/systemctl/knobs"), knobs.toUtf8());
}

ProgramRun Installation::runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, args);
    ProgramRun r;
    // The program sees the end of its input at once and cannot hang waiting for some.
    p.closeWriteChannel();
    r.ended = p.waitForFinished(60000);
    if (!r.ended)
        p.kill();
    // After a kill this waits for the process to be gone, so that its output and exit status are
    // final.
    p.waitForFinished(5000);
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // A crash or our kill gives -1, which keeps it apart from an exit code of the program.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

ProgramRun Installation::run(const QStringList &args) { return runTool(folder + QStringLiteral("/zqsockctrl"), args); }

// Returns while the program still runs. The Installation keeps ownership, and the pointer stays
// valid when more are started, as the list holds pointers and not the processes themselves.
QProcess *Installation::start(const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(environment());
    p->start(folder + QStringLiteral("/zqsockctrl"), args);
    p->waitForStarted();
    m_started.push_back(std::move(p));
    return m_started.back().get();
}

bool Installation::waitServerReady()
{
    return QTest::qWaitFor([this] { return serverPid() > 0; }, 20000);
}

// "pid=1234" gives 1234; 0 means that no such line was found. The number alone does not show that
// the server still runs, for which serverAlive asks.
qint64 Installation::serverPid() const
{
    for (const QByteArray &line : readFile(readyFile()).split('\n'))
        if (line.startsWith("pid="))
            return line.mid(4).toLongLong();
    return 0;
}

bool processAlive(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter follows the program name in brackets, and that name may itself hold
    // brackets or blanks. In "42 (a) b) S 1" the last ')' is the right one, and the letter stands
    // two places on.
    const int close = stat.lastIndexOf(')');
    // A zombie has ended and merely waits to be collected, so it counts as dead.
    return close > 0 && stat.mid(close + 2, 1) != "Z";
}

bool Installation::serverAlive() const
{
    const qint64 pid = serverPid();
    return pid > 0 && processAlive(pid);
}

bool Installation::serverAnswers() const
{
    int port = 0;
    for (const QByteArray &line : readFile(readyFile()).split('\n'))
        if (line.startsWith("line="))
            port = line.mid(5).toInt();
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (port <= 0 || !s.waitForConnected(5000))
        return false;
    s.write("vital_check\n");
    QByteArray in;
    // The answer may come in pieces, so reading goes on until a line is complete or five seconds
    // bring nothing new.
    while (!in.contains('\n') && s.waitForReadyRead(5000))
        in += s.readAll();
    return in.startsWith("vital_ok");
}

QByteArray Installation::transcript() const { return readFile(root + QStringLiteral("/sim-transcript")); }

static QList<QByteArray> lines(const QByteArray &text)
{
    QList<QByteArray> out = text.split('\n');
    // A closing line break would otherwise add an empty entry: "a\nb\n" gives two lines, not
    // three.
    out.removeAll(QByteArray());
    return out;
}

QList<QByteArray> Installation::serverStarts() const { return lines(readFile(root + QStringLiteral("/sim-args"))); }

QList<QByteArray> Installation::systemctlCalls() const
{
    return lines(readFile(root + QStringLiteral("/systemctl/calls.jsonl")));
}

// Asks the kernel who listens on the stop event's socket, so no file has to name the process.
// Gives 0 when nobody listens or a step fails.
qint64 Installation::residentPid() const
{
    const QByteArray path = QFile::encodeName(runtime + QStringLiteral("/zq-events/zqsockctrlstopevent"));
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // A path as long as the field is refused too, as the closing zero, already there from the
    // cleared structure, needs its place.
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return 0;
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    qint64 pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        ucred cred = {};
        socklen_t len = sizeof cred;
        // For a connected stream socket this names the process that called listen, which here is
        // the resident.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
            pid = cred.pid;
    }
    ::close(fd);
    return pid;
}

} // namespace zqctl::test
