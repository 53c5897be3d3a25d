// The backup window driving real jobs, in a private network namespace:
// pyftpdlib on 5021 (tests/peers/ftp) and the zqsock simulator on 5081.
// Busy while a job runs, the host remembered once, an abort, a restore.
#include "zqsuite_backup/backup_window.h"

#include "zqsuite_backup/archive_model.h"
#include "zqsuite_backup/zqsock_ctrl.h"

#include "archive_fixture.h"
#include "ftp_peer.h"
#include "modal_answerer.h"
#include "peer_process.h"
#include "sim_peer.h"
#include "test_env.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString password = QStringLiteral("pw");

using zq::test::waitFor;

class WindowWithServer : public ::testing::Test
{
protected:
    // rate: bytes per second of each FTP transfer, 0 for full speed.
    void startServers(int rate)
    {
        startFtp(rate);
        sim = std::make_unique<SimPeer>(QStringLiteral("password=") + password);
        ASSERT_TRUE(sim->start());
    }

    void startFtp(int rate)
    {
        ftp.reset();
        FtpPeer::Options o;
        o.root = serverRoot;
        o.password = password;
        o.port = 5021;
        o.rate = rate;
        ftp = std::make_unique<FtpPeer>(o);
        ASSERT_TRUE(ftp->start());
    }

    void SetUp() override
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
        QCoreApplication::setApplicationName(QStringLiteral("zqsuite_backup_4"));
        QSettings().clear();
        BackupWindow::setAutoQuit(false);
        base = QDir::homePath() + QStringLiteral("/zqsuite_backups");
        QDir(base).removeRecursively();
        QDir().mkpath(base);
        serverRoot = zq::test::makeTempDir(QStringLiteral("server"));
        zq::test::writeFile(serverRoot + QStringLiteral("/backup.xml"),
            "<backup>\n <file name=\"users.xml\"/>\n <directory name=\"dbf4\"/>\n</backup>\n");
        zq::test::writeFile(serverRoot + QStringLiteral("/users.xml"), "<users/>\n");
        QDir().mkpath(serverRoot + QStringLiteral("/dbf4"));
        ASSERT_TRUE(zq::fixture::writeGoodDatabase(serverRoot + QStringLiteral("/dbf4/contact.db")));
        ASSERT_TRUE(zq::fixture::writeGoodDatabase(serverRoot + QStringLiteral("/dbf4/call_history.db")));
        window = std::make_unique<BackupWindow>();
        window->show();
    }

    void TearDown() override
    {
        window.reset();
        ftp.reset();
        sim.reset();
    }

    QStringList archives() const { return QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); }

    QString base, serverRoot;
    std::unique_ptr<FtpPeer> ftp;
    std::unique_ptr<SimPeer> sim;
    std::unique_ptr<BackupWindow> window;
};

TEST_F(WindowWithServer, TwoBackupsRememberTheHostOnceAndRefuseCloseWhileBusy)
{
    startServers(0);
    for (int run = 0; run < 2; ++run) {
        window->startBackup(QStringLiteral("127.0.0.1"), password);
        EXPECT_TRUE(window->isBusy());
        EXPECT_FALSE(window->close()) << "a running job keeps the window open";
        ASSERT_TRUE(waitFor([&] { return !window->isBusy(); }, 60000));
    }
    EXPECT_EQ(
        QSettings().value(QStringLiteral("misc/servers")).toStringList(), QStringList { QStringLiteral("127.0.0.1") });
    ASSERT_EQ(archives().size(), 2);
    // The window rescanned: both archives listed and checked.
    ArchiveModel *model = window->archiveModel();
    ASSERT_EQ(model->rowCount(), 2);
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(model->index(r, 3).data().toString(), QStringLiteral("archive_ok")) << r;
    EXPECT_TRUE(window->close());
}

// A database's check and compaction may start while the backup still runs,
// but only once its journal has arrived too: the archive holds the database
// as the journal's rollback leaves it.
TEST_F(WindowWithServer, ADatabasesJournalArrivingAfterItIsHonoured)
{
    // A name that the server lists before its journal (listing order is the
    // folder's own).
    QString name;
    for (int i = 0; i < 50 && name.isEmpty(); ++i) {
        const QString candidate = QStringLiteral("names%1.db").arg(i);
        const QString path = serverRoot + QStringLiteral("/dbf4/") + candidate;
        ASSERT_TRUE(zq::fixture::writeDatabaseWithHotJournal(path));
        const QStringList order = QDir(serverRoot + QStringLiteral("/dbf4")).entryList(QDir::Files, QDir::Unsorted);
        if (order.indexOf(candidate) < order.indexOf(candidate + QStringLiteral("-journal")))
            name = candidate;
        else
            ASSERT_TRUE(QFile::remove(path) && QFile::remove(path + QStringLiteral("-journal")));
    }
    ASSERT_FALSE(name.isEmpty());
    // Slow transfers: the journal is still on its way when the database is in.
    startServers(64 * 1024);
    window->startBackup(QStringLiteral("127.0.0.1"), password);
    ASSERT_TRUE(waitFor([&] { return !window->isBusy(); }, 60000));
    ASSERT_EQ(archives().size(), 1);
    const QString archived = base + QLatin1Char('/') + archives().at(0) + QStringLiteral("/dbf4_") + name;
    // Rolled back by the check, before the shell could do it.
    EXPECT_FALSE(QFileInfo::exists(archived + QStringLiteral("-journal")));
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
        { archived,
            QStringLiteral("select count(*), sum(name like '%-changed%') from names; pragma integrity_check") });
    ASSERT_TRUE(shell.waitForFinished(20000));
    EXPECT_EQ(shell.readAllStandardOutput(), QByteArray("40|0\nok\n"));
    EXPECT_EQ(window->archiveModel()->index(0, 3).data().toString(), QStringLiteral("archive_ok"));
}

TEST_F(WindowWithServer, AbortEndsTheJobWithoutRememberingTheHost)
{
    // Large enough that the throttled transfer is still running when aborted.
    QByteArray big(256 * 1024, 'u');
    zq::test::writeFile(serverRoot + QStringLiteral("/users.xml"), big);
    startServers(32 * 1024);
    ModalAnswerer boxes { ModalAnswerer::Handler() };
    window->startBackup(QStringLiteral("127.0.0.1"), password);
    auto *log = window->findChild<QTextEdit *>(QStringLiteral("progressLog"));
    ASSERT_TRUE(waitFor([&] { return log->toPlainText().contains(QLatin1String("copy")); }, 30000))
        << log->toPlainText().toStdString();
    window->stopAction();
    ASSERT_TRUE(waitFor([&] { return !window->isBusy(); }, 30000));
    EXPECT_TRUE(boxes.texts.contains(QStringLiteral("aborted<br>")))
        << boxes.texts.join(QLatin1Char('|')).toStdString();
    QTest::qWait(300);
    EXPECT_TRUE(QSettings().value(QStringLiteral("misc/servers")).toStringList().isEmpty());
    for (const QString &a : archives())
        EXPECT_FALSE(QFileInfo::exists(base + QLatin1Char('/') + a + QStringLiteral("/version.ini")));
    EXPECT_TRUE(window->close());
}

TEST_F(WindowWithServer, RefusedLoginShowsTheErrorAndEndsTheJob)
{
    startServers(0);
    ModalAnswerer boxes { ModalAnswerer::Handler() };
    window->startBackup(QStringLiteral("127.0.0.1"), QStringLiteral("wrong"));
    ASSERT_TRUE(waitFor([&] { return !window->isBusy(); }, 30000));
    auto *log = window->findChild<QTextEdit *>(QStringLiteral("progressLog"));
    // The job's end runs its course: its last word reaches the log.
    EXPECT_TRUE(waitFor([&] { return log->toPlainText().endsWith(QLatin1String("prot_failed")); }))
        << log->toPlainText().toStdString();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(QLatin1String("ftp_err_password<br>"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(QSettings().value(QStringLiteral("misc/servers")).toStringList().isEmpty());
    EXPECT_TRUE(window->close());
}

TEST_F(WindowWithServer, RestorePutsTheCheckedArchiveBack)
{
    startServers(0);
    window->startBackup(QStringLiteral("127.0.0.1"), password);
    ASSERT_TRUE(waitFor([&] { return !window->isBusy(); }, 60000));
    const QByteArray users = "<users><user id=\"7\"/></users>\n";
    // The server's data changes after the backup; the restore brings it back.
    zq::test::writeFile(serverRoot + QStringLiteral("/users.xml"), users);
    QFile::remove(serverRoot + QStringLiteral("/dbf4/contact.db"));

    ArchiveModel *model = window->archiveModel();
    ASSERT_EQ(model->rowCount(), 1);
    auto *view = window->findChild<QAbstractItemView *>(QStringLiteral("archiveView"));
    view->setCurrentIndex(view->model()->index(0, 0));
    ASSERT_TRUE(window->currentArchive().isValid());
    ModalAnswerer boxes { ModalAnswerer::Handler() };
    window->startRestore(QStringLiteral("127.0.0.1"), password);
    ASSERT_TRUE(waitFor([&] { return !window->isBusy(); }, 60000));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(zq::test::readFile(serverRoot + QStringLiteral("/users.xml")), QByteArray("<users/>\n"));
    EXPECT_TRUE(QFileInfo::exists(serverRoot + QStringLiteral("/dbf4/contact.db")));
}

// The program ends (its window is destroyed) while a job transfers: the
// server still gets its files back, and the command reaches it in the wait
// the program makes before it exits.
TEST_F(WindowWithServer, AJobCutOffByTheEndOfTheProgramStillSendsItsClosingCommand)
{
    const QByteArray big(256 * 1024, 'u');
    struct Case
    {
        bool restore;
        QStringList control;
    };
    for (const Case &c : { Case { false, { "close_files", "restart" } },
             // Cut off in the upload, before any server file was replaced:
             // the files only need reopening.
             Case { true, { "close_files", "restart", "close_files", "restart" } } }) {
        SCOPED_TRACE(c.restore ? "restore" : "backup");
        QDir(base).removeRecursively();
        QDir().mkpath(base);
        if (!window)
            window = std::make_unique<BackupWindow>();
        auto *log = window->findChild<QTextEdit *>(QStringLiteral("progressLog"));
        const auto copies = [&] { return log->toPlainText().count(QLatin1String("copy")); };
        int copiesBefore = 0;
        if (c.restore) {
            // A complete archive first, then its upload slowed down.
            startServers(0);
            window->startBackup(QStringLiteral("127.0.0.1"), password);
            ASSERT_TRUE(waitFor([&] { return !window->isBusy(); }, 60000));
            ASSERT_EQ(archives().size(), 1);
            zq::test::writeFile(base + QLatin1Char('/') + archives().at(0) + QStringLiteral("/users.xml"), big);
            startFtp(32 * 1024);
            auto *view = window->findChild<QAbstractItemView *>(QStringLiteral("archiveView"));
            view->setCurrentIndex(view->model()->index(0, 0));
            copiesBefore = copies();
            window->startRestore(QStringLiteral("127.0.0.1"), password);
        } else {
            zq::test::writeFile(serverRoot + QStringLiteral("/users.xml"), big);
            startServers(32 * 1024);
            window->startBackup(QStringLiteral("127.0.0.1"), password);
        }
        ASSERT_TRUE(waitFor([&] { return copies() > copiesBefore; }, 30000)) << log->toPlainText().toStdString();
        ASSERT_TRUE(window->isBusy());
        window.reset();
        ASSERT_TRUE(zqsock_ctrl::finishRunning(2 * zqsock_ctrl::DefaultOkWait));
        // No client is left to finish the job while the test waits for the file.
        ASSERT_EQ(zqsock_ctrl::running(), 0);
        const QRegularExpression control(QStringLiteral("^(close_files|restart|reboot)"));
        EXPECT_TRUE(waitFor([&] { return sim->received().filter(control).size() >= c.control.size(); }, 5000));
        EXPECT_EQ(sim->received().filter(control), c.control);
    }
}

} // namespace
