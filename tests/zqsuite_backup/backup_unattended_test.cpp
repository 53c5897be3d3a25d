// End to end: "zqsuite_backup -backup" against pyftpdlib on port 5021 and the
// zqsock simulator on 5081, in a private network namespace. The run must
// make an archive, check it, record the verdict and exit with it, without
// ever waiting on a message box.
#include "archive_fixture.h"
#include "ftp_peer.h"
#include "sim_peer.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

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
};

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
        ftp = std::make_unique<FtpPeer>(o);
        ASSERT_TRUE(ftp->start());
    }
    SimPeer sim(QStringLiteral("password=") + QString::fromUtf8(password));
    ASSERT_TRUE(sim.start());

    const QString work = zq::test::makeTempDir(QStringLiteral("run"));
    // A home of its own: the archives and the remembered hosts.
    const QString home = work + QStringLiteral("/home");
    const QString base = home + QStringLiteral("/zqsuite_backups");
    QDir().mkpath(base);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZQSUITE_BACKUP_PASSWORD"), QString::fromUtf8(password));
    QStringList args { QStringLiteral("-backup"), QStringLiteral("-host"), QStringLiteral("127.0.0.1") };
    if (c.option)
        args << QStringLiteral("-password") << QString::fromLatin1(c.option);
    QProcess backup;
    backup.setProcessEnvironment(env);
    backup.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    backup.start(zq::test::program(QStringLiteral("zqsuite_backup")), args);
    ASSERT_TRUE(backup.waitForStarted(10000));
    const bool finished = backup.waitForFinished(90000);
    if (!finished)
        backup.kill();
    ftp.reset();
    sim.stop();
    ASSERT_TRUE(finished) << "the unattended run must end by itself";
    EXPECT_EQ(backup.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(backup.exitCode(), c.exitCode);

    const QStringList archives = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QSettings remembered(home + QStringLiteral("/.config/Tarnwick/zqsuite_backup_4.conf"), QSettings::NativeFormat);
    if (!c.check) {
        // A backup that ended in an error is no reason to offer its host again.
        EXPECT_TRUE(remembered.value(QStringLiteral("misc/servers")).toStringList().isEmpty());
        for (const QString &a : archives)
            EXPECT_FALSE(QFileInfo::exists(base + QLatin1Char('/') + a + QStringLiteral("/version.ini")))
                << a.toStdString();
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
        RunCase { "damaged_database", true, true, nullptr, 1, "broken" },
        RunCase { "wrong_password_option_wins", true, false, "wrong", 1, nullptr },
        RunCase { "no_ftp_server", false, false, nullptr, 1, nullptr }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
