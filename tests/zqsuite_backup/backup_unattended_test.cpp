// End to end: "zqsuite_backup -backup" against pyftpdlib on port 5021 and the
// zqsock simulator on 5081, in a private network namespace. The run must
// make an archive, check it, record the verdict and exit with it, without
// ever waiting on a message box.
#include "archive_fixture.h"
#include "ftp_peer.h"
#include "peer_process.h"
#include "sim_peer.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// A server data tree as the zqsock server offers it for backups.
QString makeServerTree(bool damaged)
{
    const QString root = zq::test::makeTempDir(QStringLiteral("server"));
    zq::test::writeFile(root + QStringLiteral("/backup.xml"),
        "<backup>\n <file name=\"users.xml\"/>\n <directory name=\"dbf4\"/>\n</backup>\n");
    zq::test::writeFile(root + QStringLiteral("/users.xml"), "<users><user id=\"1\" name=\"admin\"/></users>\n");
    QDir().mkpath(root + QStringLiteral("/dbf4"));
    EXPECT_TRUE(zq::fixture::writeGoodDatabase(root + QStringLiteral("/dbf4/call_history.db")));
    const QString contact = root + QStringLiteral("/dbf4/contact.db");
    EXPECT_TRUE(damaged ? zq::fixture::writeDamagedDatabase(contact) : zq::fixture::writeGoodDatabase(contact));
    return root;
}

struct RunCase
{
    const char *name;
    bool ftpServer; // pyftpdlib listening on 5021
    bool damaged; // the server's contact database is damaged
    const char *option; // "-password" value, or null to use only the environment
    int exitCode;
    const char *check; // "status/check" of the new archive; null: no archive
    const char *knobs = ""; // of the control peer
    const char *stderrHas = nullptr; // what standard error must say
    const char *fault = nullptr; // of the FTP peer
};

// A home of its own for a run: the archives, the settings (short time-outs,
// so that no row waits the real ones) and the remembered hosts.
QProcessEnvironment runEnvironment(const QString &home, const QByteArray &password)
{
    QDir().mkpath(home + QStringLiteral("/zqsuite_backups"));
    QDir().mkpath(home + QStringLiteral("/.config/Tarnwick"));
    zq::test::writeFile(
        home + QStringLiteral("/.config/Tarnwick/zqsuite_backup_4.conf"), "[timeouts]\nconnect=2\nidle=2\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZQSUITE_BACKUP_PASSWORD"), QString::fromUtf8(password));
    return env;
}

class UnattendedBackup : public ::testing::TestWithParam<RunCase>
{
};

TEST_P(UnattendedBackup, RecordsTheCheckAndExitsWithTheResult)
{
    const RunCase &c = GetParam();
    const QString serverRoot = makeServerTree(c.damaged);
    const QByteArray password = "s3cret pw";

    std::unique_ptr<FtpPeer> ftp;
    if (c.ftpServer) {
        FtpPeer::Options o;
        o.root = serverRoot;
        o.password = QString::fromUtf8(password);
        o.port = 5021;
        if (c.fault)
            o.faults << QString::fromLatin1(c.fault);
        ftp = std::make_unique<FtpPeer>(o);
        ASSERT_TRUE(ftp->start());
    }
    SimPeer sim(QStringLiteral("password=") + QString::fromUtf8(password) + QLatin1Char(';') + QLatin1String(c.knobs));
    ASSERT_TRUE(sim.start());

    const QString work = zq::test::makeTempDir(QStringLiteral("run"));
    const QString home = work + QStringLiteral("/home");
    const QString base = home + QStringLiteral("/zqsuite_backups");
    const QProcessEnvironment env = runEnvironment(home, password);
    QStringList args { QStringLiteral("-backup"), QStringLiteral("-host"), QStringLiteral("127.0.0.1") };
    if (c.option)
        args << QStringLiteral("-password") << QString::fromLatin1(c.option);
    QProcess backup;
    backup.setProcessEnvironment(env);
    backup.start(zq::test::program(QStringLiteral("zqsuite_backup")), args);
    ASSERT_TRUE(backup.waitForStarted(10000));
    const bool finished = backup.waitForFinished(90000);
    if (!finished)
        backup.kill();
    ftp.reset();
    sim.stop();
    const QByteArray errors = backup.readAllStandardError();
    ASSERT_TRUE(finished) << "the unattended run must end by itself";
    EXPECT_EQ(backup.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(backup.exitCode(), c.exitCode) << errors.constData();
    if (c.stderrHas) {
        EXPECT_TRUE(errors.contains(c.stderrHas)) << errors.constData();
    }

    const QStringList archives = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QSettings remembered(home + QStringLiteral("/.config/Tarnwick/zqsuite_backup_4.conf"), QSettings::NativeFormat);
    if (!c.check) {
        // A backup that ended in an error is no reason to offer its host again.
        EXPECT_TRUE(remembered.value(QStringLiteral("misc/servers")).toStringList().isEmpty());
        for (const QString &a : archives) {
            const QString dir = base + QLatin1Char('/') + a;
            EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/version.ini"))) << a.toStdString();
            // Neither a download's nor a compaction's temporary file.
            EXPECT_TRUE(QDir(dir).entryList({ QStringLiteral("incoming-*") }, QDir::Files).isEmpty())
                << a.toStdString();
        }
        return;
    }
    ASSERT_EQ(archives.size(), 1);
    EXPECT_TRUE(archives.at(0).endsWith(QLatin1String("@127.0.0.1")));
    const QString dir = base + QLatin1Char('/') + archives.at(0);
    EXPECT_EQ(zq::test::readFile(dir + QStringLiteral("/._users.xml")),
        zq::test::readFile(serverRoot + QStringLiteral("/users.xml")));
    for (const char *db : { "dbf4_contact.db", "dbf4_call_history.db" })
        EXPECT_TRUE(QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(db))) << db;
    EXPECT_EQ(QSettings(dir + QStringLiteral("/version.ini"), QSettings::IniFormat)
                  .value(QStringLiteral("status/check"))
                  .toString(),
        QString::fromLatin1(c.check));
    // The control login carried the password from the environment; the server
    // closed its files for the copy and restarted after it.
    const QByteArray transcript = sim.transcript().toUtf8();
    EXPECT_TRUE(transcript.contains("ctladmin:" + password)) << transcript.constData();
    EXPECT_LT(transcript.indexOf("close_files"), transcript.indexOf("restart")) << transcript.constData();
    EXPECT_GE(transcript.indexOf("close_files"), 0);
    // The host is remembered for the connect dialog.
    EXPECT_EQ(
        remembered.value(QStringLiteral("misc/servers")).toStringList(), QStringList { QStringLiteral("127.0.0.1") });
}

INSTANTIATE_TEST_SUITE_P(Runs, UnattendedBackup,
    ::testing::Values(RunCase { "intact", true, false, nullptr, 0, "ok" },
        RunCase { "damaged_database", true, true, nullptr, 1, "broken", "", "dbf4_contact.db" },
        RunCase { "wrong_password_option_wins", true, false, "wrong", 1, nullptr, "", "ftp_err_password" },
        RunCase { "no_ftp_server", false, false, nullptr, 1, nullptr, "", "net_err_server" },
        // The archive is complete, but the exchange never confirmed close_files.
        RunCase { "close_files_unconfirmed", true, false, nullptr, 2, "ok", "close_files=never", "close_files" },
        RunCase { "control_login_refused", true, false, nullptr, 1, nullptr, "refuse_greeting=1", "error_close_files" },
        RunCase { "greeting_never_answered", true, false, nullptr, 1, nullptr, "silent", "error_close_files" },
        // The fourth download is the second database: the first one's check
        // runs meanwhile.
        RunCase { "short_copy_while_a_check_runs", true, false, nullptr, 1, nullptr, "", "received", "RETR:*:short@4" },
        RunCase {
            "session_lost_while_a_check_runs", true, false, nullptr, 1, nullptr, "", "ftp_err_get", "RETR:*:drop@4" }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

struct Peers
{
    QString serverRoot;
    std::unique_ptr<FtpPeer> ftp;
    std::unique_ptr<SimPeer> sim;
};

// The server tree with a big call-data database, behind a slow FTP peer.
void startSlowPeers(Peers &p, const QByteArray &password)
{
    p.serverRoot = makeServerTree(false);
    ASSERT_TRUE(zq::test::writeFile(p.serverRoot + QStringLiteral("/dbf4/calldata.db"), QByteArray(4 << 20, 'c')));
    FtpPeer::Options o;
    o.root = p.serverRoot;
    o.password = QString::fromUtf8(password);
    o.port = 5021;
    o.rate = 512 * 1024;
    p.ftp = std::make_unique<FtpPeer>(o);
    ASSERT_TRUE(p.ftp->start());
    p.sim = std::make_unique<SimPeer>(QStringLiteral("password=") + QString::fromUtf8(password));
    ASSERT_TRUE(p.sim->start());
}

} // namespace

// SIGTERM, SIGINT and SIGHUP end the run as the abort button does: the
// partial download goes, the server gets "restart", the exit code says so.
TEST(UnattendedBackupSignals, EndTheRunLikeTheAbortButton)
{
    for (int sig : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(sig);
        const QByteArray password = "pw";
        Peers peers;
        startSlowPeers(peers, password);
        const QString home = zq::test::makeTempDir(QStringLiteral("run")) + QStringLiteral("/home");
        QProcess backup;
        backup.setProcessEnvironment(runEnvironment(home, password));
        backup.start(zq::test::program(QStringLiteral("zqsuite_backup")),
            { QStringLiteral("-backup"), QStringLiteral("-host"), QStringLiteral("127.0.0.1") });
        ASSERT_TRUE(backup.waitForStarted(10000));
        ASSERT_TRUE(zq::test::waitFor(
            [&] { return peers.ftp->commands().contains(QStringLiteral("RETR dbf4/calldata.db")); }, 30000));
        ::kill(pid_t(backup.processId()), sig);
        const bool finished = backup.waitForFinished(30000);
        if (!finished)
            backup.kill();
        ASSERT_TRUE(finished);
        EXPECT_EQ(backup.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(backup.exitCode(), 1) << backup.readAllStandardError().constData();
        const QString base = home + QStringLiteral("/zqsuite_backups");
        for (const QString &a : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QStringList left = QDir(base + QLatin1Char('/') + a).entryList(QDir::Files);
            EXPECT_FALSE(left.contains(QStringLiteral("version.ini")));
            EXPECT_FALSE(left.contains(QStringLiteral("dbf4_calldata.db")));
            EXPECT_TRUE(left.filter(QStringLiteral("incoming-")).isEmpty()) << left.join(' ').toStdString();
        }
        EXPECT_EQ(peers.sim->received().filter(QRegularExpression(QStringLiteral("^(close_files|restart)$"))),
            QStringList({ QStringLiteral("close_files"), QStringLiteral("restart") }));
    }
}

// Every archived file, and its name, is on the disk before "version.ini"
// marks the archive complete.
TEST(UnattendedBackupDisk, FilesReachTheDiskBeforeTheArchiveCountsComplete)
{
    const QByteArray password = "pw";
    const QString serverRoot = makeServerTree(false);
    FtpPeer::Options o;
    o.root = serverRoot;
    o.password = QString::fromUtf8(password);
    o.port = 5021;
    FtpPeer ftp(o);
    ASSERT_TRUE(ftp.start());
    SimPeer sim(QStringLiteral("password=") + QString::fromUtf8(password));
    ASSERT_TRUE(sim.start());
    const QString work = zq::test::makeTempDir(QStringLiteral("run"));
    const QString home = work + QStringLiteral("/home");
    const QString trace = work + QStringLiteral("/trace");
    QProcess backup;
    QProcessEnvironment env = runEnvironment(home, password);
    // The leak checker cannot run under a tracer.
    env.insert(
        QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    backup.setProcessEnvironment(env);
    backup.start(QStringLiteral("strace"),
        { QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-qq"), QStringLiteral("-o"), trace,
            QStringLiteral("-e"), QStringLiteral("trace=syncfs,fsync,rename,renameat,renameat2"),
            zq::test::program(QStringLiteral("zqsuite_backup")), QStringLiteral("-backup"), QStringLiteral("-host"),
            QStringLiteral("127.0.0.1") });
    ASSERT_TRUE(backup.waitForStarted(10000));
    ASSERT_TRUE(backup.waitForFinished(120000));
    ASSERT_EQ(backup.exitCode(), 0) << backup.readAllStandardError().constData();
    const QStringList lines = QString::fromUtf8(zq::test::readFile(trace)).split(QLatin1Char('\n'));
    int lastRename = -1;
    int renames = 0;
    int flushed = -1;
    int versionIni = -1;
    // Downloads arrive as "incoming-N.part"; a database's compaction, which
    // may run beside the end of the transfer, writes "incoming-0N.part".
    static const QRegularExpression rename(QStringLiteral("rename(at2?)?\\(.*/incoming-[1-9]\\d*\\.part\""));
    static const QRegularExpression compacted(QStringLiteral("rename(at2?)?\\(.*(/incoming-0\\d*\\.part)\""));
    static const QRegularExpression syncfs(QStringLiteral("syncfs\\(\\d+<[^>]*@127\\.0\\.0\\.1>\\) = 0"));
    QStringList synced;
    int compactions = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QLatin1String("fsync(")))
            synced << lines[i];
        // A compacted copy is on the disk before it replaces the database.
        const QRegularExpressionMatch copy = compacted.match(lines[i]);
        if (copy.hasMatch()) {
            ++compactions;
            EXPECT_FALSE(synced.filter(copy.captured(2) + QLatin1Char('>')).isEmpty()) << lines[i].toStdString();
        }
        if (versionIni >= 0)
            continue;
        if (rename.match(lines[i]).hasMatch()) {
            ++renames;
            lastRename = i;
        }
        if (syncfs.match(lines[i]).hasMatch())
            flushed = i;
        if (lines[i].contains(QLatin1String("version.ini")))
            versionIni = i;
    }
    EXPECT_EQ(renames, 3); // users.xml and the two databases
    EXPECT_EQ(compactions, 2);
    ASSERT_GE(versionIni, 0);
    EXPECT_GT(flushed, lastRename);
    EXPECT_LT(flushed, versionIni);
}
