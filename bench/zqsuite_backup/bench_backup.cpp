// Backup throughput from pyftpdlib on loopback, beside curl for the big
// database and lftp's mirror for the whole tree, all from the same server in
// the same run; and the whole program in "-backup" mode (with the zqsock
// simulator as its control port) beside "lftp mirror" on the same tree and
// on a tree of ZQ_BENCH_MANY_FILES (default 10,000) small files. The jobs
// use the fixed ports 5021 and 5081, so the benchmark runs itself in a
// private network namespace.
//
// Tree: one database of ZQ_BENCH_BIG_MB (default 256) MB and
// ZQ_BENCH_SMALL_FILES (default 2000) small files.
#include "server_tree.h"
#include "zqsuite_backup/archive_files.h"
#include "zqsuite_backup/backup_job.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

const QString user = QStringLiteral("zqsuite");
const QString password = QStringLiteral("bench");

struct Context
{
    QString work;
    QString bigRoot; // a server whose list names only the big database
    QString treeRoot; // the whole tree
    QString manyRoot; // many small files, no big database
    qint64 bigBytes = 0;
    QString peerScript;
};
Context ctx;
std::map<std::string, double> rates; // bytes per second

qint64 bytesBelow(const QString &dir)
{
    qint64 n = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        n += it.fileInfo().size();
    }
    return n;
}

// A peer process for the lifetime of the object; ok once it wrote its
// ready file.
class PeerProcess
{
public:
    PeerProcess(const QString &program, const QStringList &args, const QString &ready,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QFile::remove(ready);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program, args);
        for (int i = 0; i < 500 && !QFile::exists(ready); ++i)
            QThread::msleep(20);
        ok = QFile::exists(ready);
    }
    ~PeerProcess()
    {
        p.terminate();
        if (!p.waitForFinished(5000))
            p.kill();
        p.waitForFinished(5000);
    }
    bool ok = false;

private:
    QProcess p;
};

// pyftpdlib serving root on 5021.
std::unique_ptr<PeerProcess> startServer(const QString &root)
{
    const QString ready = ctx.work + QStringLiteral("/ftp.ready");
    return std::make_unique<PeerProcess>(QStringLiteral("/usr/bin/python3"),
        QStringList { ctx.peerScript, QStringLiteral("--root"), root, QStringLiteral("--user"), user,
            QStringLiteral("--password"), password, QStringLiteral("--port"), QStringLiteral("5021"),
            QStringLiteral("--ready"), ready },
        ready);
}

// The zqsock simulator on the control port 5081.
std::unique_ptr<PeerProcess> startControlPort()
{
    const QString ready = ctx.work + QStringLiteral("/sim.ready");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZQSIM_KNOBS"), QStringLiteral("password=") + password);
    env.insert(QStringLiteral("ZQSIM_HTTP_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("ZQSIM_READY_FILE"), ready);
    env.insert(QStringLiteral("ZQSIM_TRANSCRIPT"), ctx.work + QStringLiteral("/sim.transcript"));
    return std::make_unique<PeerProcess>(QStringLiteral(ZQ_SIM_PROGRAM), QStringList(), ready, env);
}

qint64 runBackupJob(double *seconds = nullptr);
bool runTool(const QString &program, const QStringList &args);

// One whole unattended run of the program; its wall time in seconds, or -1.
// transfer: the time from the control port's "close_files" to its
// "restart", while the server's files are closed (read off the simulator's
// transcript as it grows).
double runProgram(double *transfer)
{
    QFile transcript(ctx.work + QStringLiteral("/sim.transcript"));
    if (!transcript.open(QIODevice::ReadOnly))
        return -1;
    transcript.seek(transcript.size());
    QByteArray seen;
    double closedAt = -1;
    double restartedAt = -1;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(ZQ_BACKUP_PROGRAM),
        { QStringLiteral("-backup"), QStringLiteral("-host"), QStringLiteral("127.0.0.1"), QStringLiteral("-password"),
            password });
    for (bool running = true; running;) {
        running = !p.waitForFinished(1) && p.state() != QProcess::NotRunning;
        seen += transcript.readAll();
        const double now = t.nsecsElapsed() / 1e9;
        if (closedAt < 0 && seen.contains(" close_files\n"))
            closedAt = now;
        if (restartedAt < 0 && seen.contains(" restart\n"))
            restartedAt = now;
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || closedAt < 0 || restartedAt < 0) {
        std::fprintf(stderr, "zqsuite_backup -backup: exit %d\n", p.exitCode());
        return -1;
    }
    *transfer = restartedAt - closedAt;
    for (const QString &a :
        QDir(ctx.work + QStringLiteral("/home/zqsuite_backups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(ctx.work + QStringLiteral("/home/zqsuite_backups/") + a).removeRecursively();
    return seconds;
}

// One lftp mirror (one transfer at a time) of the whole server; seconds, or
// -1. bytes: what it mirrored.
double runLftp(qint64 *bytes = nullptr)
{
    const QString out = ctx.work + QStringLiteral("/mirror");
    QDir(out).removeRecursively();
    QElapsedTimer t;
    t.start();
    if (!runTool(QStringLiteral("lftp"),
            { QStringLiteral("-u"), user + QLatin1Char(',') + password, QStringLiteral("-e"),
                QStringLiteral("set ftp:passive-mode on; mirror --parallel=1 / '%1'; quit").arg(out),
                QStringLiteral("ftp://127.0.0.1:5021") }))
        return -1;
    const double seconds = t.nsecsElapsed() / 1e9;
    if (bytes)
        *bytes = bytesBelow(out);
    QDir(out).removeRecursively();
    return seconds;
}

std::map<std::string, double> bestSeconds;

void keepBest(const char *name, double seconds)
{
    auto it = bestSeconds.find(name);
    if (it == bestSeconds.end() || seconds < it->second)
        bestSeconds[name] = seconds;
}

// The program and lftp take turns on one server.
void compareWithLftp(benchmark::State &state, const QString &root, const char *tag)
{
    const auto server = startServer(root);
    const auto control = startControlPort();
    if (!server->ok || !control->ok)
        return state.SkipWithError("no FTP server or control port");
    const std::string program = std::string(tag) + "_program";
    const std::string transfer = std::string(tag) + "_transfer";
    const std::string lftp = std::string(tag) + "_lftp";
    for (auto _ : state) {
        // Each run starts with nothing left to write back from the one before.
        ::sync();
        const double l = runLftp();
        ::sync();
        double j = 0;
        const double p = runProgram(&j);
        if (l < 0 || p < 0)
            return state.SkipWithError("a run failed");
        keepBest(lftp.c_str(), l);
        keepBest(transfer.c_str(), j);
        keepBest(program.c_str(), p);
        state.SetIterationTime(p);
    }
}

void BM_ProgramVsLftpTree(benchmark::State &state) { compareWithLftp(state, ctx.treeRoot, "tree"); }
void BM_ProgramVsLftpManyFiles(benchmark::State &state) { compareWithLftp(state, ctx.manyRoot, "many"); }

// One backup job to its end; the archive's size, or -1. The job's own time
// (without the counting and removal of the archive afterwards) in seconds.
qint64 runBackupJob(double *seconds)
{
    QElapsedTimer t;
    t.start();
    Backup job;
    bool finished = false;
    bool failed = false;
    QObject::connect(&job, qOverload<>(&NetCore::progressFinished), [&] { finished = true; });
    QObject::connect(&job, &NetCore::error, [&](const QString &m, const QString &d, bool fatal) {
        if (fatal) {
            std::fprintf(stderr, "backup: %s %s\n", qPrintable(m), qPrintable(d));
            failed = true;
        }
    });
    job.setControlWait(5000);
    job.start(QStringLiteral("127.0.0.1"), password);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished || (failed && job.state() == FtpClient::Unconnected))
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    if (seconds)
        *seconds = t.nsecsElapsed() / 1e9;
    const QString archive = job.archivePath();
    const qint64 n = failed ? -1 : bytesBelow(archive);
    QDir(archive).removeRecursively();
    return n;
}

bool runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void report(benchmark::State &state, const char *name, qint64 bytes, double seconds)
{
    state.SetIterationTime(seconds);
    state.SetBytesProcessed(state.bytes_processed() + bytes);
    const double rate = bytes / seconds;
    rates[name] = std::max(rates[name], rate);
}

void BM_BackupBigDatabase(benchmark::State &state)
{
    const auto server = startServer(ctx.bigRoot);
    // The job needs the server version of its login.
    const auto control = startControlPort();
    if (!server->ok)
        return state.SkipWithError("no FTP server");
    for (auto _ : state) {
        double seconds = 0;
        const qint64 n = runBackupJob(&seconds);
        if (n < ctx.bigBytes)
            return state.SkipWithError("backup failed");
        report(state, "backup_big", ctx.bigBytes, seconds);
    }
}

void BM_CurlBigDatabase(benchmark::State &state)
{
    const auto server = startServer(ctx.bigRoot);
    if (!server->ok)
        return state.SkipWithError("no FTP server");
    const QString out = ctx.work + QStringLiteral("/curl.out");
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!runTool(QStringLiteral("curl"),
                { QStringLiteral("-s"), QStringLiteral("-o"), out, QStringLiteral("-u"),
                    user + QLatin1Char(':') + password, QStringLiteral("ftp://127.0.0.1:5021/dbf4/calldata.db") }))
            return state.SkipWithError("curl failed");
        report(state, "curl_big", ctx.bigBytes, t.nsecsElapsed() / 1e9);
        QFile::remove(out);
    }
}

void BM_BackupTree(benchmark::State &state)
{
    const auto server = startServer(ctx.treeRoot);
    // The job needs the server version of its login.
    const auto control = startControlPort();
    if (!server->ok)
        return state.SkipWithError("no FTP server");
    for (auto _ : state) {
        double seconds = 0;
        const qint64 n = runBackupJob(&seconds);
        if (n < 0)
            return state.SkipWithError("backup failed");
        report(state, "backup_tree", n, seconds);
    }
}

void BM_LftpMirrorTree(benchmark::State &state)
{
    const auto server = startServer(ctx.treeRoot);
    if (!server->ok)
        return state.SkipWithError("no FTP server");
    for (auto _ : state) {
        qint64 bytes = 0;
        const double seconds = runLftp(&bytes);
        if (seconds < 0)
            return state.SkipWithError("lftp failed");
        report(state, "lftp_tree", bytes, seconds);
    }
}

BENCHMARK(BM_BackupBigDatabase)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlBigDatabase)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupTree)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LftpMirrorTree)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramVsLftpTree)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramVsLftpManyFiles)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int envInt(const char *name, int fallback)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : v.toInt();
}

} // namespace

int main(int argc, char **argv)
{
    // The fixed port 5021 needs a network of its own.
    if (qEnvironmentVariableIsEmpty("ZQ_BENCH_IN_NETNS")) {
        setenv("ZQ_BENCH_IN_NETNS", "1", 1);
        const QByteArray runner = QByteArray(ZQ_SOURCE_DIR) + "/tests/support/netns-run";
        std::vector<char *> args;
        args.push_back(const_cast<char *>(runner.constData()));
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(runner.constData(), args.data());
        std::perror("netns-run");
        return 1;
    }
    // Thousands of short data connections per run leave their ports in
    // TIME_WAIT, and each new passive port then takes longer to find: the
    // runs would time the port table more than the tools. The private
    // network drops such sockets at once.
    {
        QFile tw(QStringLiteral("/proc/sys/net/ipv4/tcp_max_tw_buckets"));
        if (!tw.open(QIODevice::WriteOnly) || tw.write("0\n") != 2)
            std::fprintf(stderr, "note: TIME_WAIT sockets are kept; the many-file runs slow down as they pile up\n");
    }
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/zqbackup-bench-XXXXXX"));
    ctx.work = work.path();
    qputenv("HOME", (ctx.work + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (ctx.work + QStringLiteral("/home/.config")).toUtf8());
    QDir().mkpath(ctx.work + QStringLiteral("/home/zqsuite_backups"));
    QCoreApplication app(argc, argv);
    ctx.peerScript = QStringLiteral(ZQ_SOURCE_DIR) + QStringLiteral("/tests/peers/ftp/ftp_server.py");

    zq::fixture::ServerTreeOptions options;
    options.bigDatabaseBytes = qint64(envInt("ZQ_BENCH_BIG_MB", 256)) * 1024 * 1024;
    options.smallFiles = envInt("ZQ_BENCH_SMALL_FILES", 2000);
    ctx.treeRoot = ctx.work + QStringLiteral("/tree");
    std::fprintf(stderr, "writing the server tree...\n");
    if (!zq::fixture::writeServerTree(ctx.treeRoot, options, nullptr))
        return 1;
    zq::fixture::ServerTreeOptions many;
    many.smallFiles = envInt("ZQ_BENCH_MANY_FILES", 10000);
    ctx.manyRoot = ctx.work + QStringLiteral("/many");
    if (!zq::fixture::writeServerTree(ctx.manyRoot, many, nullptr))
        return 1;
    // The big-file server shares the database through a hard link.
    ctx.bigRoot = ctx.work + QStringLiteral("/big");
    QDir().mkpath(ctx.bigRoot + QStringLiteral("/dbf4"));
    if (::link(QFile::encodeName(ctx.treeRoot + QStringLiteral("/dbf4/calldata.db")).constData(),
            QFile::encodeName(ctx.bigRoot + QStringLiteral("/dbf4/calldata.db")).constData())
        != 0)
        return 1;
    QFile list(ctx.bigRoot + QStringLiteral("/backup.xml"));
    if (!list.open(QIODevice::WriteOnly) || list.write("<backup><file name=\"dbf4/calldata.db\"/></backup>\n") <= 0)
        return 1;
    list.close();
    ctx.bigBytes = QFileInfo(ctx.bigRoot + QStringLiteral("/dbf4/calldata.db")).size();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto mb = [](const char *k) { return rates.count(k) ? rates[k] / 1e6 : 0.0; };
    std::printf(
        "\nthroughput (MB/s, best run): backup big %.1f | curl big %.1f | backup tree %.1f | lftp mirror %.1f\n",
        mb("backup_big"), mb("curl_big"), mb("backup_tree"), mb("lftp_tree"));
    const double fasterReference = std::max(mb("curl_big"), mb("lftp_tree"));
    if (mb("curl_big") > 0)
        std::printf("ratio backup/curl (big database): %.2f\n", mb("backup_big") / mb("curl_big"));
    if (mb("lftp_tree") > 0)
        std::printf("ratio backup/lftp mirror (whole tree): %.2f\n", mb("backup_tree") / mb("lftp_tree"));
    // The program waits a fixed second before it exits; lftp does not.
    for (const char *tag : { "tree", "many" }) {
        const std::string t(tag);
        if (!bestSeconds.count(t + "_lftp") || !bestSeconds.count(t + "_program"))
            continue;
        const double l = bestSeconds[t + "_lftp"];
        const double p = bestSeconds[t + "_program"];
        const double j = bestSeconds[t + "_transfer"];
        std::printf("%s: lftp mirror %.2f s | program -backup %.2f s | transfer phase (close_files to restart) "
                    "%.2f s\n",
            tag, l, p, j);
        std::printf("%s: ratio lftp / (whole run - 1 s) %.2f (target 1.00 or more) | lftp / transfer phase %.2f "
                    "(target 1.20 or more)\n",
            tag, l / std::max(0.001, p - 1.0), l / std::max(0.001, j));
    }
    if (fasterReference > 0)
        std::printf(
            "ratio backup tree / faster reference: %.2f (aim: 0.90 or more)\n", mb("backup_tree") / fasterReference);
    return 0;
}
