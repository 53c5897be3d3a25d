// End to end, in a private network namespace: the backup and restore jobs
// against pyftpdlib on port 5021 and the zqsock simulator on port 5081.
#include "ftp_peer.h"
#include "peer_process.h"
#include "server_tree.h"
#include "shared/port_plan.h"
#include "sim_peer.h"
#include "tests/support/test_env.h"
#include "zqsuite_backup/archive_files.h"
#include "zqsuite_backup/backup_job.h"
#include "zqsuite_backup/restore_job.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "zqsuite_backup/zqsock_ctrl.h"

#include <QCryptographicHash>
#include <QMap>

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zq::backup;

namespace {

using zq::test::waitFor;

// The blank and the non-ASCII letter make the login depend on correct encoding. startPeers puts
// this text in front of a ';' that separates settings, so it must not contain one.
const QString password = QStringLiteral("pw \u00e4 secret");

// Everything a job reports, as the window would see it.
struct Reports
{
    QStringList progress;
    QList<int> bar; // every moveBar other than -1
    QStringList fatal; // "key|detail"
    QStringList nonFatal;
    QStringList finishedTexts;
    bool finished = false;
    // The -1 means that setSteps never came, which differs from the 0 that a backup of an empty
    // list announces.
    int steps = -1;
    QStringList archived; // path, version, updateini
    // Runs inside the job's own signal, after the message was recorded, so a test can look at the
    // peers or disturb them at an exact point of the run.
    std::function<void(const QString &)> onProgress;

    void attach(NetCore *job)
    {
        QObject::connect(job, &NetCore::progressChanged, [this](const QString &m, int moveBar) {
            progress << m;
            if (moveBar != -1)
                bar << moveBar;
            if (onProgress)
                onProgress(m);
        });
        QObject::connect(job, &NetCore::error,
            [this](const QString &m, const QString &d, bool f) { (f ? fatal : nonFatal) << m + QLatin1Char('|') + d; });
        // Two signals share this name. The one with text carries the closing line, "prot_ok" or
        // "prot_failed"; the one without marks the end of the run, and the tests wait for that.
        QObject::connect(
            job, qOverload<QString>(&NetCore::progressFinished), [this](const QString &m) { finishedTexts << m; });
        QObject::connect(job, qOverload<>(&NetCore::progressFinished), [this] { finished = true; });
        QObject::connect(job, &NetCore::setSteps, [this](int n) { steps = n; });
        // Only a Backup has this signal. For a Restore the cast gives null and archived stays
        // empty.
        if (auto *b = qobject_cast<Backup *>(job))
            QObject::connect(b, &Backup::archived, [this](const QString &p, const QString &v, bool u) {
                archived = QStringList { p, v, u ? "true" : "false" };
            });
    }
};

// Relative paths of every file below dir.
QStringList filesBelow(const QString &dir)
{
    QStringList out;
    // Hidden files must be included: "./users.xml" is archived as "._users.xml", whose leading dot
    // hides it.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    // Directory order is arbitrary; sorting lets callers compare the whole list with one
    // EXPECT_EQ.
    out.sort();
    return out;
}

int modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Returns bare names, not paths. The callers delete what they get, so the name filter keeps other
// folders below base out of their reach.
QStringList archiveFolders(const QString &base)
{
    QStringList out;
    for (const QString &name : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (isArchiveFolderName(name))
            out << name;
    return out;
}

// Common ground of the backup and restore tests. SetUp makes a server tree, startPeers serves it
// over FTP and starts the control simulator, and runBackup drives one job against both. The
// members are public because the tables hold functions that take a Jobs & and stop or pause a
// peer.
class Jobs : public ::testing::Test
{
protected:
    // GoogleTest calls this before the test body, and loops over rows call it again for a fresh
    // tree. It therefore has to work repeatedly, clearing old archives and taking a new server
    // folder each time.
    void SetUp() override
    {
        // Each test starts without archives.
        base = archiveBaseFolder() + QDir::separator();
        for (const QString &folder : archiveFolders(base))
            QDir(base + folder).removeRecursively();
        serverRoot = zq::test::makeTempDir(QStringLiteral("server"));
        // treeOptions is read here, so a test that wants a big database sets the option and then
        // calls SetUp() once more.
        ASSERT_TRUE(zq::fixture::writeServerTree(serverRoot, treeOptions, &tree));
    }

    void startPeers(const QString &knobs = QString(), int rate = 0, const QStringList &faults = {})
    {
        FtpPeer::Options o;
        o.root = serverRoot;
        o.password = password;
        o.port = zq::ports::BackupFtpPort;
        o.rate = rate;
        o.faults = faults;
        ftp = std::make_unique<FtpPeer>(o);
        ASSERT_TRUE(ftp->start()) << "pyftpdlib on port 5021 (is this a private network namespace?)";
        // The settings form one text separated by ';', with the password first and the caller's
        // knobs behind it.
        sim = std::make_unique<SimPeer>(QStringLiteral("password=") + password + QLatin1Char(';') + knobs);
        ASSERT_TRUE(sim->start());
    }

    // Runs a backup to its final report; returns the archive folder.
    QString runBackup(Reports &r, const QString &pw = password)
    {
        auto *job = new Backup;
        // Shortens the time the job waits for the answer to "close_files", so rows with a late or
        // absent answer end quickly.
        job->setControlWait(300);
        r.attach(job);
        // Taken from the job, so that archiveFolders(base) afterwards looks where this job really
        // wrote.
        base = job->baseDir();
        job->start(QStringLiteral("127.0.0.1"), pw);
        // A run has two possible ends. With a session it closes with progressFinished; if the
        // connection never came about, there is a fatal error and no such signal, so the
        // unconnected state has to end the wait.
        EXPECT_TRUE(
            waitFor([&] { return r.finished || (!r.fatal.isEmpty() && job->state() == FtpClient::Unconnected); }));
        // Read before the delete, as the path comes from the job.
        const QString path = job->archivePath();
        delete job;
        return path;
    }

    // A complete backup of the server tree to restore from; the peers are
    // gone afterwards.
    QString archiveForRestore()
    {
        startPeers();
        Reports b;
        const QString archive = runBackup(b);
        EXPECT_TRUE(b.fatal.isEmpty()) << b.fatal.join('\n').toStdString();
        // "restart" may arrive after the job's final report. Waiting for it keeps the simulator
        // alive to receive it, and the peers started later then record nothing but the restore's
        // own commands.
        EXPECT_TRUE(waitFor([&] { return sim->received().contains("restart"); }));
        ftp.reset();
        sim.reset();
        return archive;
    }

public:
    zq::fixture::ServerTreeOptions treeOptions;
    zq::fixture::ServerTree tree;
    QString serverRoot;
    QString base;
    std::unique_ptr<FtpPeer> ftp;
    std::unique_ptr<SimPeer> sim;
};

using BackupJob = Jobs;
using RestoreJob = Jobs;

} // namespace

TEST_F(BackupJob, ArchiveHoldsTheServerFilesBetweenCloseFilesAndRestart)
{
    struct Row
    {
        const char *closeFiles;
        const char *extraProgress;
    };
    // With the wait set to 300, an answer after 100 arrives in time, one after 700 comes too late
    // and "never" lets the wait run out. All these rows must end in the same complete archive;
    // only the dropped connection adds a progress message.
    const Row rows[] = {
        { "close_files=ok", nullptr },
        { "close_files=delay;close_files_delay=100", nullptr },
        { "close_files=never", nullptr }, // goes on after the (shortened) wait
        // The answer comes after the wait: the list is still fetched once.
        { "close_files=delay;close_files_delay=700", nullptr },
        { "close_files=drop", "error_close_files" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.closeFiles);
        startPeers(QString::fromLatin1(row.closeFiles));
        Reports r;
        QStringList controlAtFirstCopy;
        r.onProgress = [&](const QString &m) {
            // The marker keeps the list from staying empty even if the simulator had received
            // nothing, so only the first "copy" message takes the snapshot.
            if (m.startsWith(QLatin1String("copy")) && controlAtFirstCopy.isEmpty())
                controlAtFirstCopy = sim->received() << QStringLiteral("(first copy)");
        };
        const QString archive = runBackup(r);
        ASSERT_TRUE(r.fatal.isEmpty()) << r.fatal.join('\n').toStdString();
        EXPECT_EQ(r.finishedTexts, QStringList({ "prot_ok" }));
        EXPECT_EQ(r.steps, tree.archived.size());
        // The bar counts started transfers; the server's own list is none.
        QList<int> counted;
        // With n files the bar must report 1, 2 up to n, without gaps or repeats. The -1 messages,
        // which do not move it, were left out in attach.
        for (int i = 1; i <= tree.archived.size(); ++i)
            counted << i;
        EXPECT_EQ(r.bar, counted);
        EXPECT_TRUE(controlAtFirstCopy.contains("close_files"));
        EXPECT_FALSE(controlAtFirstCopy.contains("restart"));
        if (row.extraProgress) {
            EXPECT_TRUE(r.progress.contains(QString::fromLatin1(row.extraProgress)));
        }

        // Byte for byte what the server holds, under the flattened names.
        QStringList listed;
        ASSERT_TRUE(readArchiveListFile(archive + "/backup.xml", &listed));
        // The job may list the files in another order than the tree does, so only the sets are
        // compared.
        QStringList sorted = listed;
        sorted.sort();
        EXPECT_EQ(sorted, tree.archived);
        // These two files are written by the job itself and are not on its list, so the archive
        // holds two files more than the list names.
        QStringList expectedFiles = { "backup.xml", "version.ini" };
        for (const QString &name : listed) {
            EXPECT_EQ(
                zq::test::readFile(archive + "/" + flattenedName(name)), zq::test::readFile(serverRoot + "/" + name))
                << name.toStdString();
            expectedFiles << flattenedName(name);
        }
        expectedFiles.sort();
        EXPECT_EQ(filesBelow(archive), expectedFiles);
        // The archive holds the users file with its passwords: the owner's alone.
        EXPECT_EQ(modeOf(archive), 0700);
        for (const QString &name : qAsConst(expectedFiles))
            EXPECT_EQ(modeOf(archive + "/" + name), 0600) << name.toStdString();
        EXPECT_EQ(readVersionIni(archive).serverVersion, "4.4.42-sim");
        EXPECT_EQ(r.archived, QStringList({ archive, "4.4.42-sim", "true" }));
        EXPECT_TRUE(isRestorableArchive(archive));

        // "restart" only once all transfers are done.
        ASSERT_TRUE(waitFor([&] { return sim->received().contains("restart"); }));
        QTest::qWait(500); // a late answer has arrived by now
        // Keeps the two commands and drops the rest of the control traffic. The exact comparison
        // that follows also catches a second "restart" set off by a late answer.
        const QStringList control = sim->received().filter(QRegularExpression("^(close_files|restart)"));
        EXPECT_EQ(control, QStringList({ "close_files", "restart" }));
        const QStringList ftpLog = ftp->commands();
        // One RETR for each archived file and one for the server's "backup.xml", which has to be
        // fetched first because it names the rest.
        EXPECT_EQ(ftpLog.filter("RETR").size(), tree.archived.size() + 1);
        EXPECT_EQ(ftpLog.filter("RETR").first(), "RETR backup.xml");
        for (const QString &ignored : tree.ignored)
            EXPECT_FALSE(ftpLog.join('\n').contains(ignored)) << ignored.toStdString();
        ftp.reset();
        sim.reset();
        // Archive names are only exact to the minute, so the next row starts without this one in
        // its way.
        QDir(archive).removeRecursively();
    }
}

TEST_F(BackupJob, EmptyServerListGivesAnEmptyCompleteArchive)
{
    ASSERT_TRUE(zq::test::writeFile(serverRoot + "/backup.xml", "<backup/>"));
    startPeers();
    Reports r;
    const QString archive = runBackup(r);
    ASSERT_TRUE(r.fatal.isEmpty()) << r.fatal.join('\n').toStdString();
    EXPECT_EQ(r.steps, 0);
    // The server's file has no line break at its end. Finding one here shows that the job writes
    // its own list instead of storing the server's bytes.
    EXPECT_EQ(zq::test::readFile(archive + "/backup.xml"), QByteArray("<backup/>\n"));
    // An empty list is still a finished backup, so "version.ini" is written although nothing was
    // copied.
    EXPECT_EQ(filesBelow(archive), QStringList({ "backup.xml", "version.ini" }));
    EXPECT_EQ(r.archived.value(0), archive);
    EXPECT_TRUE(waitFor([&] { return sim->received().contains("restart"); }));
    // With no file or folder named there is nothing to look up, so no listing is asked for.
    EXPECT_TRUE(ftp->commands().filter("LIST").isEmpty());
}

TEST_F(BackupJob, FileEntriesOfTheStartFolderMatchWithOrWithoutItsName)
{
    // Both spellings mean the same server file and end up as "./users.xml" in the list and
    // "._users.xml" on disk, so an archive does not depend on how the server wrote the entry.
    for (const char *entry : { "users.xml", "./users.xml" }) {
        SCOPED_TRACE(entry);
        ASSERT_TRUE(zq::test::writeFile(serverRoot + "/backup.xml", "<b><file name='" + QByteArray(entry) + "'/></b>"));
        startPeers();
        Reports r;
        const QString archive = runBackup(r);
        ASSERT_TRUE(r.fatal.isEmpty()) << r.fatal.join('\n').toStdString();
        QStringList listed;
        ASSERT_TRUE(readArchiveListFile(archive + "/backup.xml", &listed));
        EXPECT_EQ(listed, QStringList { "./users.xml" });
        EXPECT_EQ(zq::test::readFile(archive + "/._users.xml"), zq::test::readFile(serverRoot + "/users.xml"));
        ftp.reset();
        sim.reset();
        QDir(archive).removeRecursively();
    }
}

TEST_F(BackupJob, HostWithoutFtpServiceNeverReportsCompletion)
{
    Backup job;
    Reports r;
    r.attach(&job);
    // No peer was started, so nothing listens on the FTP port and the connection fails.
    job.start(QStringLiteral("127.0.0.1"), password);
    ASSERT_TRUE(waitFor([&] { return !r.fatal.isEmpty(); }));
    // Leaves time for a second error or a late end signal, which the checks below would then find.
    QTest::qWait(200);
    EXPECT_EQ(r.fatal.size(), 1);
    EXPECT_TRUE(r.fatal[0].startsWith("net_err_server"));
    // This is the run without an end signal, the reason why runBackup and runToEnd also accept a
    // fatal error in the unconnected state.
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(job.state(), FtpClient::Unconnected);
}

TEST_F(BackupJob, SecondBackupInTheSameMinuteGetsASuffix)
{
    startPeers();
    Reports first, second;
    const QString a = runBackup(first);
    const QString b = runBackup(second);
    ASSERT_TRUE(first.fatal.isEmpty() && second.fatal.isEmpty());
    const QString stemA = QFileInfo(a).fileName().section('@', 0, 0);
    const QString nameB = QFileInfo(b).fileName();
    // Unless the minute turned between the two.
    if (nameB.section('@', 0, 0).left(17) == stemA) {
        EXPECT_EQ(nameB, stemA + "-1@127.0.0.1");
    }
}

TEST_F(BackupJob, FailedBackupNeverLooksComplete)
{
    struct Row
    {
        const char *what;
        std::function<void(const QString &root)> spoil;
        const char *pw; // null: the right one
        const char *key;
        bool closeFilesSent;
    };
    // In the second row "a/b_c" and "a_b/c" both flatten to "a_b_c". The job must stop at the
    // second instead of overwriting the first, and its error names "a_b/c".
    const Row rows[] = {
        { "listed folder is missing",
            [](const QString &root) {
                zq::test::writeFile(root + "/backup.xml", "<b><file name='users.xml'/><directory name='gone'/></b>");
            },
            nullptr, "ftp_err_ls", true },
        { "two paths flatten to one name",
            [](const QString &root) {
                zq::test::writeFile(root + "/a/b_c", "one");
                zq::test::writeFile(root + "/a_b/c", "two");
                zq::test::writeFile(root + "/backup.xml", "<b><directory name='a'/><directory name='a_b'/></b>");
            },
            nullptr, "Fehler beim Kopieren von a_b/c", true },
        { "server list is no XML",
            [](const QString &root) { zq::test::writeFile(root + "/backup.xml", "<b><file name='x'></b"); }, nullptr,
            "XML-Fehler", true },
        { "wrong FTP password", [](const QString &) {}, "wrong", "ftp_err_password", false },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row spoils the server's files, so it needs a new tree, and the spoiling has to be
        // done before the peers start and the job reads the list.
        SetUp();
        row.spoil(serverRoot);
        startPeers();
        Reports r;
        const QString archive = runBackup(r, row.pw ? QString::fromLatin1(row.pw) : password);
        ASSERT_EQ(r.fatal.size(), 1) << r.fatal.join('\n').toStdString();
        EXPECT_TRUE(r.fatal[0].startsWith(QString::fromLatin1(row.key))) << r.fatal[0].toStdString();
        EXPECT_EQ(r.finishedTexts, QStringList({ "prot_failed" }));
        EXPECT_TRUE(r.archived.isEmpty());
        // A failed run may leave its folder behind. What must be absent is "version.ini", the mark
        // of a finished backup that isRestorableArchive relies on.
        for (const QString &folder : archiveFolders(base)) {
            EXPECT_FALSE(QFile::exists(base + folder + "/version.ini"));
            EXPECT_FALSE(isRestorableArchive(base + folder));
            QDir(base + folder).removeRecursively();
        }
        if (row.closeFilesSent) {
            // The server gets its files back all the same.
            EXPECT_TRUE(waitFor([&] { return sim->received().contains("restart"); }));
        } else {
            // Absence can only be shown after some time. With a wrong password the job stops
            // before it asks the server to close its files, so there is nothing to reopen either.
            QTest::qWait(200);
            EXPECT_FALSE(sim->received().contains("close_files"));
        }
        ftp.reset();
        sim.reset();
    }
}

TEST_F(BackupJob, AbortInMidTransferLeavesNoRestorableArchive)
{
    struct Row
    {
        const char *what;
        bool serverGoesAway; // else the user aborts, as the window's abort button does
        const char *fatal;
    };
    const Row rows[] = {
        { "user aborts", false, "aborted|" },
        { "FTP server goes away", true, "ftp_err_get|" },
    };
    // The big file and the limited rate together keep one transfer open long enough to be
    // interrupted. The value takes effect through the SetUp() call in the loop.
    treeOptions.bigDatabaseBytes = 6 * 1024 * 1024;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        startPeers(QString(), 2 * 1024 * 1024);
        // The QPointer turns null if the job goes away earlier, and deleting null does nothing.
        QPointer<Backup> job = new Backup;
        job->setControlWait(300);
        Reports r;
        r.attach(job);
        job->start(QStringLiteral("127.0.0.1"), password);
        // Once this command is in the server's log the big transfer has been asked for, so the
        // interruption hits it and not an earlier file.
        ASSERT_TRUE(waitFor([&] { return ftp->commands().contains(QStringLiteral("RETR dbf4/calldata.db")); }));
        const QString archive = job->archivePath();
        // The big file is on its way under a temporary name.
        EXPECT_TRUE(waitFor([&] { return !filesBelow(archive).filter(QRegularExpression("^incoming-")).isEmpty(); }));
        if (row.serverGoesAway) {
            ftp->stop();
            ASSERT_TRUE(waitFor([&] { return !r.fatal.isEmpty(); }));
        } else {
            // No waiting follows, unlike in the other branch: the single "aborted" report must be
            // there without the event loop running again.
            job->stopAction();
        }
        delete job.data();
        ASSERT_EQ(r.fatal.size(), 1);
        EXPECT_TRUE(r.fatal[0].startsWith(QString::fromLatin1(row.fatal))) << r.fatal[0].toStdString();
        // The folder itself stays, but the partial file is removed and the final name was never
        // used, so nothing in it passes for a whole database.
        EXPECT_TRUE(QFileInfo(archive).isDir());
        EXPECT_FALSE(QFile::exists(archive + "/version.ini"));
        EXPECT_FALSE(QFile::exists(archive + "/dbf4_calldata.db"));
        EXPECT_TRUE(filesBelow(archive).filter(QRegularExpression("^incoming-")).isEmpty())
            << filesBelow(archive).join(' ').toStdString();
        EXPECT_FALSE(isRestorableArchive(archive));
        // The server gets its files back.
        EXPECT_TRUE(waitFor([&] { return sim->received().contains("restart"); }));
        ftp.reset();
        sim.reset();
        QDir(archive).removeRecursively();
    }
}

TEST_F(BackupJob, ServerFilesNamedLikeTransfersInProgressAreKept)
{
    // "p/x_q.db.partial" arrives first; the later download of "p_x/q.db"
    // must not pass through the name the first one was stored under.
    const QStringList names = { "p/x_q.db.partial", "p/x_q.db.part", "p_x/q.db" };
    for (const QString &n : names)
        ASSERT_TRUE(zq::test::writeFile(serverRoot + "/" + n, "bytes of " + n.toUtf8()));
    ASSERT_TRUE(zq::test::writeFile(serverRoot + "/backup.xml", "<b><directory name='p'/><directory name='p_x'/></b>"));
    startPeers();
    Reports r;
    const QString archive = runBackup(r);
    ASSERT_TRUE(r.fatal.isEmpty()) << r.fatal.join('\n').toStdString();
    QStringList expected = { "backup.xml", "version.ini" };
    for (const QString &n : names) {
        EXPECT_EQ(zq::test::readFile(archive + "/" + flattenedName(n)), "bytes of " + n.toUtf8()) << n.toStdString();
        expected << flattenedName(n);
    }
    expected.sort();
    EXPECT_EQ(filesBelow(archive), expected);
}

TEST_F(BackupJob, HostWithSlashOrNulIsRefused)
{
    // The peers run so that their logs can show that not one command was sent for these hosts.
    startPeers();
    // The host becomes part of the archive folder's name. A slash in it would point to another
    // folder, and a NUL cannot occur in a file name.
    for (const QString &h :
        { QStringLiteral("../etc"), QStringLiteral("127.0.0.1/x"), QStringLiteral("127.0.0.1") + QChar(0) }) {
        Backup job;
        Reports r;
        r.attach(&job);
        job.start(h, password);
        ASSERT_TRUE(waitFor([&] { return !r.fatal.isEmpty(); }));
        ASSERT_EQ(r.fatal.size(), 1);
        EXPECT_TRUE(r.fatal[0].startsWith("net_err_server"));
        EXPECT_EQ(job.state(), FtpClient::Unconnected);
        EXPECT_FALSE(r.finished);
    }
    EXPECT_TRUE(ftp->commands().isEmpty());
    EXPECT_TRUE(archiveFolders(base).isEmpty());
}

namespace {

// A finished backup of the server tree, as the restore starts from it.
ArchiveEntry entryFor(const QString &archive)
{
    ArchiveEntry e = ArchiveEntry::fromFolderName(QFileInfo(archive).fileName());
    // fromFolderName works on the name alone, so the presence of the list is set by hand here, and
    // the version and check result are then read from the folder.
    e.setHasBackupXml(true);
    applyArchiveVersion(e, archive);
    return e;
}

} // namespace

TEST_F(RestoreJob, RemovesListedFoldersThenUploadsThenReboots)
{
    startPeers();
    Reports b;
    const QString archive = runBackup(b);
    ASSERT_TRUE(b.fatal.isEmpty());
    ASSERT_TRUE(waitFor([&] { return sim->received().contains("restart"); }));
    const QString images = zq::fixture::imagesFolderName();
    const QByteArray users = zq::test::readFile(serverRoot + "/users.xml");
    // The server moved on since the backup.
    ASSERT_TRUE(QFile::remove(serverRoot + "/" + images + "/k\u00f6nig.png"));
    // This file is not in the archive but lies in a folder the list names, so the restore has to
    // delete it. "dbf4/scratch.db", read below, must survive although it lies next to listed
    // files.
    ASSERT_TRUE(zq::test::writeFile(serverRoot + "/" + images + "/stray.txt", "new"));
    ASSERT_TRUE(zq::test::writeFile(serverRoot + "/users.xml", "changed"));
    ASSERT_TRUE(QFile::remove(serverRoot + "/dbf4/contact.db-journal"));
    const QByteArray scratch = zq::test::readFile(serverRoot + "/dbf4/scratch.db");
    // A folder named twice has its files removed once.
    QByteArray serverList = zq::test::readFile(serverRoot + "/backup.xml");
    // The restore fetches the server's present list, so the folder has to be repeated there and
    // not in the archive. Deleting the same file twice would make the second DELE fail.
    serverList.replace("</backup>", " <directory name=\"" + images.toUtf8() + "\"/>\n</backup>");
    ASSERT_TRUE(zq::test::writeFile(serverRoot + "/backup.xml", serverList));

    Reports r;
    auto *job = new Restore;
    job->setControlWait(300);
    r.attach(job);
    job->restore(QStringLiteral("127.0.0.1"), password, entryFor(archive));
    ASSERT_TRUE(waitFor([&] { return r.finished; }));
    delete job;
    ASSERT_TRUE(r.fatal.isEmpty()) << r.fatal.join('\n').toStdString();
    EXPECT_EQ(r.steps, tree.archived.size() - 1); // the journal stays behind

    EXPECT_EQ(zq::test::readFile(serverRoot + "/users.xml"), users);
    EXPECT_FALSE(QFile::exists(serverRoot + "/" + images + "/stray.txt"));
    EXPECT_FALSE(QFile::exists(serverRoot + "/dbf4/contact.db-journal"));
    EXPECT_EQ(zq::test::readFile(serverRoot + "/dbf4/scratch.db"), scratch);
    for (const QString &name : tree.archived) {
        if (!name.endsWith("-journal")) {
            EXPECT_EQ(
                zq::test::readFile(serverRoot + "/" + name), zq::test::readFile(archive + "/" + flattenedName(name)))
                << name.toStdString();
        }
    }
    // Every file arrives under its temporary name before any old file goes.
    const QStringList log = ftp->commands().filter(QRegularExpression("^(DELE|STOR|RNFR|RNTO) "));
    ASSERT_FALSE(log.isEmpty());
    // indexOf and lastIndexOf want the expression to match a whole entry, so it needs the ".*",
    // whereas filter is content with a match inside the line.
    const int lastStor = log.lastIndexOf(QRegularExpression("^STOR .*"));
    const int firstDele = log.indexOf(QRegularExpression("^DELE .*"));
    EXPECT_LT(lastStor, firstDele);
    for (const QString &line : log.filter(QRegularExpression("^STOR ")))
        EXPECT_TRUE(line.endsWith(".zqrestore")) << line.toStdString();
    EXPECT_TRUE(log.contains("DELE " + images + "/stray.txt"));
    // Each uploaded file was renamed to its real name, so no temporary one is left.
    EXPECT_TRUE(filesBelow(serverRoot).filter(".zqrestore").isEmpty());
    ASSERT_TRUE(waitFor([&] { return sim->received().contains("reboot"); }));
    // One simulator served both jobs: the first pair belongs to the backup, the second to the
    // restore. Files were replaced, so the restore ends with "reboot" instead of "restart".
    EXPECT_EQ(sim->received().filter(QRegularExpression("^(close_files|restart|reboot)")),
        QStringList({ "close_files", "restart", "close_files", "reboot" }));
}

TEST_F(RestoreJob, LostConnectionInTheUploadLeavesTheServerFilesAndRestarts)
{
    treeOptions.bigDatabaseBytes = 6 * 1024 * 1024;
    // The first SetUp ran before the option was set; this one builds the tree with the big
    // database.
    SetUp();
    const QString archive = archiveForRestore();
    // Differs from the archived database, so the check at the end can tell an untouched file from
    // one that was replaced.
    ASSERT_TRUE(zq::test::writeFile(serverRoot + "/dbf4/calldata.db", "the server's own"));
    startPeers(QString(), 2 * 1024 * 1024);

    Reports r;
    QPointer<Restore> job = new Restore;
    job->setControlWait(300);
    r.attach(job);
    job->restore(QStringLiteral("127.0.0.1"), password, entryFor(archive));
    ASSERT_TRUE(waitFor([&] { return ftp->commands().contains(QStringLiteral("STOR dbf4/calldata.db.zqrestore")); }));
    // Gives the upload time to send some data before the server goes away.
    QTest::qWait(300);
    ftp->stop();
    EXPECT_TRUE(waitFor([&] { return !r.fatal.isEmpty(); }));
    EXPECT_TRUE(r.fatal.value(0).startsWith("fp_err_put|")) << r.fatal.value(0).toStdString();
    // The server closed its files for the restore; unchanged, they only reopen.
    EXPECT_TRUE(waitFor([&] { return sim->received().contains("restart"); }));
    QTest::qWait(300);
    // A reboot belongs to replaced files. The upload went to a temporary name only, so the server
    // has nothing new to load.
    EXPECT_FALSE(sim->received().contains("reboot"));
    EXPECT_EQ(zq::test::readFile(serverRoot + "/dbf4/calldata.db"), QByteArray("the server's own"));
    delete job.data();
}

TEST_F(RestoreJob, RefusedRestoreRemovesNothing)
{
    struct Row
    {
        const char *what;
        const char *archiveVersion; // null: the archive's own
        bool controlLoginFails;
        std::function<void(const QString &archive)> spoil;
        const char *key;
        // Despite its name, true means that the test expects "restart" and no "reboot".
        bool reboot;
    };
    // The simulator reports 4.4.42-sim, so an archive of 5.0.0 does not match. The other two rows
    // damage the archive after it was read into an entry, and the restore has to notice that
    // before it touches the server.
    const Row rows[] = {
        { "version mismatch", "5.0.0", false, [](const QString &) {}, "version_mismatch", true },
        { "archived file missing", nullptr, false, [](const QString &a) { QFile::remove(a + "/._users.xml"); },
            "Kann Datei nicht \u00f6ffnen: ", true },
        { "archive list broken", nullptr, false,
            [](const QString &a) { zq::test::writeFile(a + "/backup.xml", "<backup><file name='x'>"); }, "XML-Fehler",
            true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        // Makes a good archive with its own peers and ends them. The archive is spoiled and the
        // server changed only after that, so neither affects the backup.
        const QString archive = archiveForRestore();
        ArchiveEntry entry = entryFor(archive);
        if (row.archiveVersion)
            entry.setVersion(QString::fromLatin1(row.archiveVersion));
        row.spoil(archive);
        ASSERT_TRUE(zq::test::writeFile(serverRoot + "/" + zq::fixture::imagesFolderName() + "/stray.txt", "new"));
        const QStringList before = filesBelow(serverRoot);
        startPeers(row.controlLoginFails ? QStringLiteral("refuse_greeting=1") : QString());

        Reports r;
        auto *job = new Restore;
        job->setControlWait(300);
        r.attach(job);
        job->restore(QStringLiteral("127.0.0.1"), password, entry);
        // The session existed when the job gave up, so the end signal comes here too, with
        // "prot_failed" as its text.
        ASSERT_TRUE(waitFor([&] { return r.finished; }));
        delete job;
        ASSERT_EQ(r.fatal.size(), 1) << r.fatal.join('\n').toStdString();
        EXPECT_TRUE(r.fatal[0].startsWith(QString(row.key))) << r.fatal[0].toStdString();
        EXPECT_EQ(r.finishedTexts, QStringList({ "prot_failed" }));
        EXPECT_TRUE(ftp->commands().filter(QRegularExpression("^(DELE|STOR) ")).isEmpty());
        EXPECT_EQ(filesBelow(serverRoot), before);
        if (row.reboot) {
            // Nothing changed: the files only need reopening.
            EXPECT_TRUE(waitFor([&] { return sim->received().contains("restart"); }));
            EXPECT_FALSE(sim->received().contains("reboot"));
        } else {
            EXPECT_TRUE(r.progress.contains("error_reboot"));
        }
        ftp.reset();
        sim.reset();
        QDir(archive).removeRecursively();
    }
}

namespace {

// A server file whose name is not UTF-8 (Latin-1 "café.png").
void writeLatin1Name(const QString &folder)
{
    // The byte E9 followed by '.' is not valid UTF-8. The path is put together as raw bytes and
    // opened with fopen, because a QString would be encoded again on the way to the disk.
    const QByteArray path = QFile::encodeName(folder) + "/caf\xe9.png";
    if (FILE *f = std::fopen(path.constData(), "wb")) {
        std::fputs("png", f);
        std::fclose(f);
    }
}

// Path -> MD5 of every file below dir.
QMap<QString, QByteArray> checksums(const QString &dir)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : filesBelow(dir))
        out.insert(
            name, QCryptographicHash::hash(zq::test::readFile(dir + "/" + name), QCryptographicHash::Md5).toHex());
    return out;
}

QStringList controlCommands(const SimPeer *sim)
{
    // Matches whole commands only. Without a simulator the result is an empty list, which suits
    // the rows that run without a control peer.
    return sim ? sim->received().filter(QRegularExpression("^(close_files|restart|reboot)$")) : QStringList();
}

// The exit code an unattended run would give for what the job reported.
int exitCodeOf(const Reports &r, int unconfirmedBefore)
{
    // unconfirmed() still holds what earlier runs left, so only growth since the count taken
    // before this run stands for an unconfirmed command.
    return NetCore::exitCode(
        !r.fatal.isEmpty(), !r.nonFatal.isEmpty(), zqsock_ctrl::unconfirmed().size() > unconfirmedBefore);
}

// Runs job to its end (final report, or a fatal error without a connection)
// and until its control clients have ended.
void runToEnd(NetCore *job, Reports &r, const std::function<void()> &start, int controlWait = 300)
{
    job->setControlWait(controlWait);
    // Shortens the silence limits, so that a peer that stops answering leads to an error well
    // within the wait below.
    job->setSilenceLimits(1500, 1500);
    // Has to precede start(), which can already report a fatal error.
    r.attach(job);
    start();
    EXPECT_TRUE(
        waitFor([&] { return r.finished || (!r.fatal.isEmpty() && job->state() == FtpClient::Unconnected); }, 20000));
    // Control exchanges can go on after the final report. They must be over before exitCodeOf
    // reads unconfirmed() and before the test compares the commands received.
    EXPECT_TRUE(zqsock_ctrl::finishRunning(10000));
}

} // namespace

// Every row ends in bounded time, with the exit code of an unattended run,
// an archive that is complete exactly when it says so, and "restart" only
// after "close_files".
TEST_F(BackupJob, Scenarios)
{
    struct Row
    {
        const char *what;
        const char *knobs; // the control peer's; null: no control peer
        // Each is written as command, argument and fault, as in "RETR:dbf4/contact.db:cut". A '*'
        // stands for any argument, and "@6" picks the sixth such command.
        QStringList faults; // the FTP peer's
        std::function<void(const QString &root)> spoil;
        int exitCode;
        bool complete; // "version.ini" written, offered for restore
        QStringList control;
        const char *reported; // part of a fatal or warning report
        std::function<void(Jobs &)> duringCloseFiles;
        // Rows that act while "close_files" is awaited raise this to 3000. With 300 the wait could
        // be over before their hook has done its work.
        int controlWait = 300;
    };
    const QStringList both = { "close_files", "restart" };
    const auto none = [](const QString &) {};
    const QString images = zq::fixture::imagesFolderName();
    // The exit code is 0 for a clean run, 1 after a reported error and 2 when only a control
    // command stayed unconfirmed. It is separate from completeness: the folder without files gives
    // 1 and yet a complete archive. Where the control port cannot be used from the start, the
    // backup does not go ahead and no command is expected.
    const Row rows[] = {
        { "intact", "", {}, none, 0, true, both, nullptr, {} },
        { "close_files never answered", "close_files=never", {}, none, 2, true, both, nullptr, {} },
        { "short file with a success reply", "", { "RETR:./users.xml:short" }, none, 1, false, both, "received", {} },
        { "longer file than listed", "", { "RETR:dbf4/contact.db:long" }, none, 1, false, both, "received", {} },
        { "file cut in mid-transfer", "", { "RETR:dbf4/contact.db:cut" }, none, 1, false, both, "ftp_err_get", {} },
        { "download stalls", "", { "RETR:dbf4/contact.db:stalldata" }, none, 1, false, both, "ftp_err_get", {} },
        { "named file not listed", "", {},
            [](const QString &root) {
                QByteArray list = zq::test::readFile(root + "/backup.xml");
                // The added entry names a file the server does not have. The backup must fail over
                // it, not leave it out.
                list.replace("</backup>", " <file name=\"dbf4/gone.db\"/>\n</backup>");
                zq::test::writeFile(root + "/backup.xml", list);
            },
            1, false, both, "dbf4/gone.db", {} },
        { "required folder lists empty", "", {},
            [images](const QString &root) {
                // Removed and made anew, so the folder exists and can be listed but holds no file.
                QDir(root + "/" + images).removeRecursively();
                QDir().mkpath(root + "/" + images);
            },
            1, true, both, "lists no file", {} },
        { "name that is not UTF-8", "", {}, [images](const QString &root) { writeLatin1Name(root + "/" + images); }, 1,
            false, both, "caf%E9.png", {} },
        { "control port down", nullptr, {}, none, 1, false, {}, "error_close_files", {} },
        { "greeting refused", "refuse_greeting=1", {}, none, 1, false, {}, "error_close_files", {} },
        { "greeting never answered", "silent", {}, none, 1, false, {}, "error_close_files", {} },
        { "FTP session lost while close_files is awaited", "close_files=delay;close_files_delay=1500", {}, none, 1,
            false, both, "net_err_server",
            [](Jobs &j) {
                QTest::qWait(300); // the session set-up is over: the client waits
                j.ftp->stop();
            },
            3000 },
        { "close_files dropped unanswered", "close_files=drop", {}, none, 2, true, both, nullptr, {} },
        { "control port killed while close_files is awaited", "close_files=delay;close_files_delay=1500", {}, none, 2,
            true, { "close_files" }, nullptr,
            [](Jobs &j) {
                QTest::qWait(100);
                // With the simulator gone, "restart" cannot arrive any more, so this row expects
                // "close_files" alone, although the backup itself completes.
                j.sim->stop();
            },
            3000 },
        { "FTP server silent at the login", "", { "USER:*:stall" }, none, 1, false, {}, nullptr, {} },
        { "server list refused", "", { "RETR:backup.xml:refuse" }, none, 1, false, both, "ftp_err_get", {} },
        { "listing refused", "", { "LIST:dbf4:refuse" }, none, 1, false, both, "ftp_err_ls", {} },
        { "server silent after a download is asked for", "", { "RETR:dbf4/contact.db:stall" }, none, 1, false, both,
            "ftp_err_get", {} },
        { "session dropped at a download", "", { "RETR:dbf4/contact.db:drop" }, none, 1, false, both, nullptr, {} },
        // The sixth passive command is the second download's, sent while
        // the first one is stored.
        { "early passive refused", "", { "PASV:*:refuse@6" }, none, 1, false, both, "ftp_err_get|550 Refused", {} },
        { "session dropped at the early passive", "", { "PASV:*:drop@6" }, none, 1, false, both, nullptr, {} },
        { "server silent at the early passive", "", { "PASV:*:stall@6" }, none, 1, false, both, "ftp_err_get|No answer",
            {} },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        row.spoil(serverRoot);
        // Taken after spoiling, so that it shows the server as the job finds it.
        const QMap<QString, QByteArray> before = checksums(serverRoot);
        startPeers(QString::fromLatin1(row.knobs ? row.knobs : ""), 0, row.faults);
        if (!row.knobs)
            sim.reset();
        const int unconfirmedBefore = zqsock_ctrl::unconfirmed().size();
        Reports r;
        bool hooked = false;
        r.onProgress = [&](const QString &) {};
        auto *job = new Backup;
        QTimer poll;
        if (row.duringCloseFiles) {
            // The timer fires while runToEnd waits, because waiting runs the event loop. That lets
            // the hook act in the middle of the job.
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!hooked && sim && sim->received().contains("close_files")) {
                    // Set before the hook is called: the hook waits in the event loop, where the
                    // timer fires again and would otherwise start it a second time.
                    hooked = true;
                    row.duringCloseFiles(*this);
                }
            });
            poll.start(20);
        }
        runToEnd(
            job, r, [&] { job->start(QStringLiteral("127.0.0.1"), password); }, row.controlWait);
        poll.stop();
        const QString archive = job->archivePath();
        delete job;
        const QString reports = (r.fatal + r.nonFatal).join('\n');
        EXPECT_EQ(exitCodeOf(r, unconfirmedBefore), row.exitCode) << reports.toStdString();
        if (row.reported) {
            EXPECT_TRUE(reports.contains(QString::fromLatin1(row.reported))) << reports.toStdString();
        }
        if (row.complete) {
            EXPECT_TRUE(QFile::exists(archive + "/version.ini"));
            EXPECT_TRUE(isRestorableArchive(archive));
            QStringList listed;
            ASSERT_TRUE(readArchiveListFile(archive + "/backup.xml", &listed));
            // The list writes files of the start folder as "./users.xml", while the checksums use
            // relative paths, so the "./" is cut off for the lookup.
            for (const QString &name : listed)
                EXPECT_EQ(checksums(archive).value(flattenedName(name)),
                    before.value(name.startsWith("./") ? name.mid(2) : name))
                    << name.toStdString();
        } else {
            // Goes through all archive folders instead of using the job's path, since a run that
            // failed early may have made none.
            for (const QString &folder : archiveFolders(base)) {
                EXPECT_FALSE(QFile::exists(base + folder + "/version.ini")) << folder.toStdString();
                EXPECT_FALSE(isRestorableArchive(base + folder));
                EXPECT_TRUE(filesBelow(base + folder).filter(QRegularExpression("^incoming-")).isEmpty());
            }
        }
        // A backup never changes the server's files.
        EXPECT_EQ(checksums(serverRoot), before);
        if (sim) {
            // Waits until enough commands have come in; the exact comparison after it then also
            // finds one too many. With an empty expected list there is nothing to wait for.
            EXPECT_TRUE(waitFor([&] { return controlCommands(sim.get()).size() >= row.control.size(); }, 5000));
        }
        EXPECT_EQ(controlCommands(sim.get()), row.control);
        ftp.reset();
        sim.reset();
        for (const QString &folder : archiveFolders(base))
            QDir(base + folder).removeRecursively();
    }
}

TEST_F(BackupJob, SecondRunOnTheSameArchiveFolderIsRefused)
{
    startPeers();
    // Takes the lock as another run would. The path is cleaned so that both sides name the folder
    // in the same way.
    ArchiveBaseLock other(QDir::cleanPath(archiveBaseFolder()));
    ASSERT_TRUE(other.isHeld());
    Backup job;
    Reports r;
    r.attach(&job);
    job.start(QStringLiteral("127.0.0.1"), password);
    // Checked without waiting: the refusal has to come from within start(), before a connection is
    // opened. The empty logs below confirm that nothing reached the peers.
    ASSERT_EQ(r.fatal.size(), 1);
    EXPECT_TRUE(r.fatal[0].contains("another backup or restore is running")) << r.fatal[0].toStdString();
    QTest::qWait(300);
    EXPECT_TRUE(ftp->commands().isEmpty());
    EXPECT_TRUE(sim->received().isEmpty());
    EXPECT_EQ(NetCore::exitCode(true, false, false), 1);
}

// Every row ends in bounded time with the exit code of the run; no failure
// before the replacement changes a server file, and such a failure sends
// "restart" (the files are closed and unchanged) instead of "reboot".
TEST_F(RestoreJob, Scenarios)
{
    struct Row
    {
        const char *what;
        const char *knobs;
        QStringList faults;
        std::function<void(const QString &archive)> spoilArchive;
        int exitCode;
        bool restored; // the server's files are the archive's afterwards; else unchanged
        QStringList control;
        const char *reported;
        // Called once, at the first "copy" message.
        std::function<void(Jobs &)> duringUpload;
        bool latin1Name = false; // the server gains a file with such a name
    };
    const auto none = [](const QString &) {};
    const QString images = zq::fixture::imagesFolderName();
    // The control column shows how far a run got. Until the replacement begins a failure ends in
    // "restart" and the server's files are as before. From the first DELE or rename on, some files
    // may be new, so it ends in "reboot" and the report names what was not replaced.
    const Row rows[] = {
        { "intact", "", {}, none, 0, true, { "close_files", "reboot" }, nullptr, {} },
        // No version known: restored without the check, and no reboot.
        { "server version unknown", "refuse_greeting=1", {}, none, 2, true, {}, nullptr, {} },
        { "store refused", "", { "STOR:dbf4/contact.db.zqrestore:refuse" }, none, 1, false,
            { "close_files", "restart" }, "unchanged", {} },
        { "stored file comes out short", "", { "STOR:dbf4/contact.db.zqrestore:shortstore" }, none, 1, false,
            { "close_files", "restart" }, "bytes", {} },
        { "session dropped at an upload", "", { "STOR:dbf4/contact.db.zqrestore:drop" }, none, 1, false,
            { "close_files", "restart" }, "fp_err_put", {} },
        { "server stops in mid-upload", "", {}, none, 1, false, { "close_files", "restart" }, "fp_err_put",
            [](Jobs &j) { j.ftp->pause(); } },
        { "archive holds nothing of a server folder", "", {},
            [images](const QString &a) {
                QStringList names;
                readArchiveListFile(a + "/backup.xml", &names);
                // The negative lookahead keeps the names that do not start with the images folder.
                // The folder name is escaped so that its characters are not read as part of the
                // expression.
                writeArchiveListFile(a + "/backup.xml",
                    names.filter(QRegularExpression("^(?!" + QRegularExpression::escape(images) + "/)")));
            },
            1, false, { "close_files", "restart" }, "incomplete", {} },
        { "server folder holds a name that is not UTF-8", "", {}, none, 1, false, { "close_files", "restart" },
            "caf%E9.png", [](Jobs &) {}, true },
        { "delete refused in the replacement", "", { "DELE:dbf4/contact.db:refuse" }, none, 1, false,
            { "close_files", "reboot" }, "not replaced", {} },
        { "rename refused in the replacement", "", { "RNFR:dbf4/contact.db.zqrestore:refuse" }, none, 1, false,
            { "close_files", "reboot" }, "not replaced: dbf4/contact.db", {} },
        { "rename's second half refused", "", { "RNTO:dbf4/contact.db:refuse" }, none, 1, false,
            { "close_files", "reboot" }, "not replaced: dbf4/contact.db", {} },
        { "session lost in mid-rename", "", { "RNTO:dbf4/contact.db:drop" }, none, 1, false,
            { "close_files", "reboot" }, "not replaced: dbf4/contact.db", {} },
        { "removal of a file the archive lacks refused", "", { "DELE:" + images + "/stray.txt:refuse" }, none, 1, false,
            { "close_files", "reboot" }, "stray.txt", {} },
        { "listing refused before the upload", "", { "LIST:dbf4:refuse" }, none, 1, false, { "close_files", "restart" },
            "ftp_err_ls", {} },
        { "server list refused", "", { "RETR:backup.xml:refuse" }, none, 1, false, { "close_files", "restart" },
            "ftp_err_get", {} },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        // The backup is made from the intact tree. Spoiling the archive and changing the server
        // come afterwards, and the two snapshots last, so they show exactly what the restore
        // starts from.
        const QString archive = archiveForRestore();
        row.spoilArchive(archive);
        // The server moved on since the backup.
        ASSERT_TRUE(zq::test::writeFile(serverRoot + "/" + images + "/stray.txt", "new"));
        ASSERT_TRUE(zq::test::writeFile(serverRoot + "/users.xml", "changed"));
        if (row.latin1Name)
            writeLatin1Name(serverRoot + "/" + images);
        const QMap<QString, QByteArray> before = checksums(serverRoot);
        const QMap<QString, QByteArray> archived = checksums(archive);
        // Only the row that pauses the server in mid-upload is slowed down. The Latin-1 row has an
        // empty function just to reach the last field, so it is left out here and in the hook
        // below.
        startPeers(QString::fromLatin1(row.knobs), row.duringUpload && !row.latin1Name ? 256 * 1024 : 0, row.faults);
        const int unconfirmedBefore = zqsock_ctrl::unconfirmed().size();
        Reports r;
        bool hooked = false;
        auto *job = new Restore;
        r.onProgress = [&](const QString &m) {
            if (!hooked && row.duringUpload && !row.latin1Name && m.startsWith("copy")) {
                // Later files report "copy" as well; the flag keeps the hook to the first one.
                hooked = true;
                row.duringUpload(*this);
            }
        };
        runToEnd(job, r, [&] { job->restore(QStringLiteral("127.0.0.1"), password, entryFor(archive)); });
        delete job;
        // One row pauses the FTP server. It is resumed before the checks and before ftp.reset()
        // ends it.
        if (ftp)
            ftp->resume();
        const QString reports = (r.fatal + r.nonFatal).join('\n');
        EXPECT_EQ(exitCodeOf(r, unconfirmedBefore), row.exitCode) << reports.toStdString();
        if (row.reported) {
            EXPECT_TRUE(reports.contains(QString::fromLatin1(row.reported))) << reports.toStdString();
        }
        // A failure is logged once, and its control command after it.
        if (!r.fatal.isEmpty()) {
            const QStringList log = r.progress + r.finishedTexts;
            EXPECT_EQ(log.count("prot_failed"), 1) << log.join('|').toStdString();
        }
        QMap<QString, QByteArray> after = checksums(serverRoot);
        // Temporary files of a session that was lost may stay; they are named.
        for (const QString &name : after.keys()) {
            if (name.endsWith(".zqrestore")) {
                EXPECT_TRUE(r.progress.join('\n').contains(name)) << name.toStdString();
                after.remove(name);
            }
        }
        // After a failure with "reboot" the server may hold a mix of old and new files, so the
        // contents are compared only for a full restore and for runs that ended in "restart".
        if (row.restored) {
            EXPECT_FALSE(after.contains(images + "/stray.txt"));
            QStringList listed;
            ASSERT_TRUE(readArchiveListFile(archive + "/backup.xml", &listed));
            for (const QString &name : listed) {
                // Journals are in the archive but are not uploaded, so they have no counterpart on
                // the server to compare.
                if (name.endsWith("-journal"))
                    continue;
                const QString serverName = name.startsWith("./") ? name.mid(2) : name;
                EXPECT_EQ(after.value(serverName), archived.value(flattenedName(name))) << serverName.toStdString();
            }
        } else if (row.control.contains("restart")) {
            EXPECT_EQ(after, before);
        }
        // The archive is left as it was.
        EXPECT_EQ(checksums(archive), archived);
        EXPECT_TRUE(waitFor([&] { return controlCommands(sim.get()).size() >= row.control.size(); }, 5000));
        const QStringList control = controlCommands(sim.get());
        EXPECT_EQ(control, row.control);
        ftp.reset();
        sim.reset();
        QDir(archive).removeRecursively();
    }
}

// An abort while "close_files" is still unanswered: "restart" goes out only
// once that exchange has ended (here: its late "ok"), never before it.
TEST_F(BackupJob, RestartWaitsForTheCloseFilesExchange)
{
    // The answer takes 800 and the job would wait up to 3000, so the abort falls into the time
    // when "close_files" is sent but unanswered.
    startPeers(QStringLiteral("close_files=delay;close_files_delay=800"));
    auto *job = new Backup;
    job->setControlWait(3000);
    Reports r;
    r.attach(job);
    job->start(QStringLiteral("127.0.0.1"), password);
    ASSERT_TRUE(waitFor([&] { return sim->received().contains("close_files"); }));
    job->stopAction();
    // The job is gone while the exchange is still open, yet "restart" must follow, so the control
    // exchange cannot depend on the job's lifetime.
    delete job;
    ASSERT_TRUE(waitFor([&] { return sim->received().contains("restart"); }, 10000));
    const QStringList lines = sim->transcript().split('\n');
    // In the transcript ">>" marks the simulator's answers and "<<" what it received, each with a
    // number before the text.
    const int ok = lines.indexOf(QRegularExpression("^>> \\d+ ok.*"));
    const int restart = lines.indexOf(QRegularExpression("^<< \\d+ restart$"));
    // A missing answer would give -1, which is below any position and would let the next
    // comparison pass. Once ok is at least 0, that comparison also proves that "restart" was
    // found.
    ASSERT_GE(ok, 0) << sim->transcript().toStdString();
    EXPECT_LT(ok, restart) << sim->transcript().toStdString();
}
