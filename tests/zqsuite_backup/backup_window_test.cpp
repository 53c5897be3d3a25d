// The backup window offscreen on generated archives: enabled actions, the
// busy state, remembered hosts, plain-text log lines and error boxes, the
// delete question; and a screenshot of the archive list.
#include "modal_answerer.h"
#include "zqsuite_backup/backup_window.h"

#include "zqsuite_backup/archive_model.h"
#include "zqsuite_backup/connect_window.h"

#include "groupware/xpassword.h"
#include "platform/protected_secret.h"

#include "archive_fixture.h"
#include "test_env.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every test starts from the same archives on disk and an empty settings store, and drives the
// window by direct calls or its actions. No server is started here, so what a test sees comes from
// the window, its model and the folder alone.
class BackupWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These names choose the store a default QSettings opens, so they must be set before the
        // clear() below, or another program's settings would be emptied. The job tests use the
        // same names and the same backup folder, so two runs sharing a home would disturb each
        // other.
        QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
        QCoreApplication::setApplicationName(QStringLiteral("zqsuite_backup_4"));
        QSettings().clear();
        base = QDir::homePath() + QStringLiteral("/zqsuite_backups");
        QDir(base).removeRecursively();
        // The archives must be on disk before the window is built, because the tests use its list
        // without loading it. A test that writes more of them later has to call loadList() itself.
        for (const auto &layout : zq::fixture::demoArchives())
            ASSERT_TRUE(zq::fixture::writeArchive(base, layout));
        BackupWindow::setAutoQuit(false);
        window = std::make_unique<BackupWindow>();
        view = window->findChild<QTreeView *>(QStringLiteral("archiveView"));
        ASSERT_NE(view, nullptr);
    }

    // Null for an unknown name, and the callers use the result at once: a renamed action ends the
    // run with a crash instead of a failed expectation.
    QAction *action(const char *name) const { return window->findChild<QAction *>(QString::fromLatin1(name)); }

    // The enabled states of restore, delete, convert, check, backup.
    QString enabledStates() const
    {
        // One digit per action in the order of the loop: "11011" means that only convert is off,
        // "01001" that only delete and backup are on.
        QString s;
        for (const char *name : { "restoreAction", "deleteAction", "convertAction", "checkAction", "backupAction" })
            s += action(name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }

    // Goes through the view as a user's click would, so the window learns of the choice by its own
    // selection handling. If no row matches, the failure is recorded but the old selection stays
    // and the test runs on with it.
    void selectFolder(const QString &folder)
    {
        auto *proxy = static_cast<QSortFilterProxyModel *>(view->model());
        for (int r = 0; r < proxy->rowCount(); ++r) {
            const QModelIndex index = proxy->index(r, 0);
            // A row of the view is a row of the sorted proxy; the model knows the entry under
            // another number, so the index has to be mapped first.
            if (window->archiveModel()->entryAt(proxy->mapToSource(index).row()).folder() == folder) {
                view->setCurrentIndex(index);
                return;
            }
        }
        ADD_FAILURE() << "no row for " << folder.toStdString();
    }

    QString base;
    std::unique_ptr<BackupWindow> window;
    // Owned by the window, so it must not be used once the window is gone.
    QTreeView *view = nullptr;
};

// While alive, answers every message box that opens with answer.
ModalAnswerer::Handler answerBoxes(std::function<void(QMessageBox *)> answer)
{
    // The answer is copied into the handler, but whatever it captured by reference must outlive
    // the ModalAnswerer. The result tells whether the widget was a message box; other modal
    // widgets are left alone.
    return [answer](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box)
            answer(box);
        return box != nullptr;
    };
}

TEST_F(BackupWindowTest, ActionsFollowTheSelectedArchive)
{
    // Nothing is selected yet: only backup needs no archive.
    EXPECT_EQ(enabledStates(), QStringLiteral("00001"));
    const struct
    {
        const char *folder;
        const char *states;
    } cases[] = {
        { "2026-12-18--09-05@pbx.example", "11011" }, // current archive
        // Without "version.ini" a backup never completed: only deleted.
        { "2013-05-02--12-45@oldpbx", "01001" }, { "2026-12-21--07-15@pbx.example", "01001" }, // no "backup.xml" either
    };
    for (const auto &c : cases) {
        selectFolder(QString::fromLatin1(c.folder));
        EXPECT_EQ(window->currentArchive().folder(), QString::fromLatin1(c.folder));
        EXPECT_EQ(enabledStates(), QString::fromLatin1(c.states)) << c.folder;
    }
    // While busy no new selection may offer a second job, a delete or a check
    // (which compacts databases a restore may be reading).
    window->setBusy(true);
    // Even backup is off now, though it depends on no selection.
    EXPECT_EQ(enabledStates(), QStringLiteral("00000"));
    selectFolder(QStringLiteral("2026-12-18--09-05@pbx.example"));
    EXPECT_EQ(enabledStates(), QStringLiteral("00000"));
    window->setBusy(false);
    // The last selection before the busy time gave "01001". Getting "11011" here shows that the
    // choice made while busy was taken in and only its effect on the actions held back.
    EXPECT_EQ(enabledStates(), QStringLiteral("11011"));
}

TEST_F(BackupWindowTest, SelectionFollowsTheSortedRow)
{
    // Sorting by host moves rows away from their places in the model, so taking the view's row for
    // the model's would pick a wrong archive. Several archives share a host, which is why the date
    // is compared as well.
    view->sortByColumn(1, Qt::AscendingOrder);
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        view->setCurrentIndex(view->model()->index(r, 0));
        EXPECT_EQ(window->currentArchive().host(), view->model()->index(r, 1).data().toString());
        EXPECT_EQ(window->currentArchive().dateText(), view->model()->index(r, 0).data().toString());
    }
}

TEST_F(BackupWindowTest, BusyWindowRefusesToClose)
{
    // Shown first, so that isVisible() can tell a refused close from an accepted one.
    window->show();
    window->setBusy(true);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    window->setBusy(false);
    EXPECT_TRUE(window->close());
}

TEST_F(BackupWindowTest, QuitWaitsForTheRunningJob)
{
    QAction *quit = nullptr;
    // Found by its shortcut, Ctrl+Q; if several actions had it, the last one would be used.
    for (QAction *a : window->findChildren<QAction *>())
        if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q))
            quit = a;
    ASSERT_NE(quit, nullptr);
    window->show();
    // The loop ends with 7 unless the quit ends it first.
    auto runQuit = [&] {
        QEventLoop loop;
        // Triggered from inside the loop, since a quit sent before exec() would find no loop to
        // end. The second timer is bound to the loop, so it cannot fire on one that is already
        // destroyed.
        QTimer::singleShot(0, quit, &QAction::trigger);
        QTimer::singleShot(300, &loop, [&loop] { loop.exit(7); });
        return loop.exec();
    };
    window->setBusy(true);
    EXPECT_EQ(runQuit(), 7);
    EXPECT_TRUE(window->isVisible());
    window->setBusy(false);
    EXPECT_TRUE(window->close());
}

TEST_F(BackupWindowTest, RemembersEachHostOnceInFirstOrder)
{
    // A report before any job (the end of a delete) has no host to remember.
    window->progressFinished(QStringLiteral("prot_ok"));
    EXPECT_TRUE(QSettings().value(QStringLiteral("misc/servers")).toStringList().isEmpty());
    // The second "pbx" is dropped and does not move the first. "PBX" stays as an entry of its own
    // because the comparison respects case, so four calls leave three hosts.
    for (const char *host : { "pbx", "10.0.0.7", "pbx", "PBX" })
        window->rememberServer(QString::fromLatin1(host));
    const QStringList want { "pbx", "10.0.0.7", "PBX" };
    EXPECT_EQ(QSettings().value(QStringLiteral("misc/servers")).toStringList(), want);
    // The dialog is not handed the window's list, so it has to offer the stored one, in the same
    // order.
    ConnectWindow dialog;
    auto *combo = dialog.findChild<QComboBox *>();
    ASSERT_NE(combo, nullptr);
    QStringList offered;
    for (int i = 0; i < combo->count(); ++i)
        offered << combo->itemText(i);
    EXPECT_EQ(offered, want);
    // A host outside the list must be accepted too, or a new one could never be entered.
    dialog.setCurrentServer(QStringLiteral("typed"));
    EXPECT_EQ(dialog.host(), QStringLiteral("typed"));
    // A new window starts from the stored list.
    BackupWindow again;
    EXPECT_EQ(again.rememberedServers(), want);
}

TEST_F(BackupWindowTest, ServerTextsReachTheLogAndTheBoxAsPlainText)
{
    auto *log = window->findChild<QTextEdit *>(QStringLiteral("progressLog"));
    window->appendProgress(QStringLiteral("copy <img src=x> a&b.db"), 40);
    // An empty text adds no line, and -1 leaves the bar where it was: the checks below still find
    // one line and the value 40.
    window->appendProgress(QString(), -1);
    // Read as HTML, the line would lose its image tag here.
    EXPECT_EQ(log->toPlainText(), QStringLiteral("copy <img src=x> a&b.db"));
    EXPECT_EQ(window->findChild<QProgressBar *>()->value(), 40);

    // Set by hand, so that the fatal error below has a busy state to end.
    window->setBusy(true);
    QStringList buttons;
    {
        ModalAnswerer answer(answerBoxes([&](QMessageBox *box) {
            for (QAbstractButton *b : box->buttons())
                buttons << b->text();
            // Without a click the box would stay open and showError() would not return.
            box->buttons().at(0)->click();
        }));
        window->showError(QStringLiteral("ftp_err_get"), QStringLiteral("<b>no such file</b>"), true);
        // The line break is the window's own markup and stays; the detail text has its angle
        // brackets escaped, so its tags are shown and not applied.
        EXPECT_EQ(answer.texts, QStringList { QStringLiteral("ftp_err_get<br>&lt;b&gt;no such file&lt;/b&gt;") });
    }
    EXPECT_EQ(buttons, QStringList { QStringLiteral("Ok") });
    EXPECT_FALSE(window->isBusy());
    // A non-fatal error shows nothing and changes nothing.
    window->setBusy(true);
    // No answerer is alive at this point, so a box opened by mistake would hang the test instead
    // of passing unseen.
    window->showError(QStringLiteral("XML-Fehler"), QString(), false);
    EXPECT_TRUE(window->isBusy());
}

TEST_F(BackupWindowTest, RestoreRefusesAnArchiveThatFailsItsChecks)
{
    auto *log = window->findChild<QTextEdit *>(QStringLiteral("progressLog"));
    for (const char *folder : { "2013-05-02--12-45@oldpbx", // a listed file is missing
             "2026-12-19--17-30@pbx.example", // a damaged database
             "2026-12-21--07-15@pbx.example" }) { // no "backup.xml"
        selectFolder(QString::fromLatin1(folder));
        ModalAnswerer answer(answerBoxes([](QMessageBox *box) { box->buttons().at(0)->click(); }));
        // The refusal has to come from the archive's checks: the box names the archive, not a
        // connection, and the job is over when the call returns.
        window->startRestore(QStringLiteral("127.0.0.1"), QStringLiteral("pw"));
        // The box says why.
        const QString prefix = QStringLiteral("archive_broken<br>");
        EXPECT_TRUE(answer.texts.last().startsWith(prefix)) << folder;
        // The prefix has 18 characters, so the text must exceed 28: a bare "archive_broken"
        // without a reason does not pass.
        EXPECT_GT(answer.texts.last().size(), prefix.size() + 10) << folder;
        EXPECT_TRUE(log->toPlainText().endsWith(QLatin1String("prot_failed"))) << folder;
        EXPECT_FALSE(window->isBusy()) << folder;
    }
}

TEST_F(BackupWindowTest, ConnectDialogNamesTheActionAndOffersTheSelectedHost)
{
    // The host is the part of the folder name after the "@"; the "-1" before it belongs to the
    // date.
    selectFolder(QStringLiteral("2026-12-20--08-00-1@10.0.0.7"));
    for (const char *name : { "backupAction", "restoreAction" }) {
        SCOPED_TRACE(name);
        QStringList seen;
        QTimer answer;
        answer.setInterval(5);
        // trigger() returns only when the dialog has closed, so the timer has to look for it from
        // within the dialog's own event loop and reject it there.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto *dialog = qobject_cast<ConnectWindow *>(QApplication::activeModalWidget())) {
                QStringList buttons;
                for (QPushButton *b : dialog->findChildren<QPushButton *>())
                    if (b->isDefault())
                        buttons << b->text();
                seen << dialog->windowTitle() << buttons << dialog->host();
                dialog->reject();
            }
        });
        answer.start();
        action(name)->trigger();
        const QString key = QString::fromLatin1(name) == QLatin1String("backupAction")
            ? QStringLiteral("action_backup")
            : QStringLiteral("action_restore");
        // Title, default button and host, in that order. Exactly three entries also mean that the
        // dialog opened once and has a single default button.
        EXPECT_EQ(seen, (QStringList { key, key, QStringLiteral("10.0.0.7") }));
        // Cancelled: no job.
        EXPECT_FALSE(window->isBusy());
    }
}

TEST_F(BackupWindowTest, DeleteAsksFirstAndNoKeepsTheArchive)
{
    const QString folder = QStringLiteral("2026-12-18--09-05@pbx.example");
    // "No" comes first, because the second round needs the archive still there.
    for (const bool yes : { false, true }) {
        selectFolder(folder);
        ModalAnswerer answer(
            answerBoxes([yes](QMessageBox *box) { box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click(); }));
        // Counted before the action runs: "Yes" must take away exactly one row, "No" none.
        const int rows = window->archiveModel()->rowCount();
        action("deleteAction")->trigger();
        EXPECT_EQ(QFileInfo::exists(base + QLatin1Char('/') + folder), !yes);
        EXPECT_EQ(window->archiveModel()->rowCount(), yes ? rows - 1 : rows);
    }
}

TEST_F(BackupWindowTest, AboutShowsTheSuiteTitleAndTheCopyright)
{
    QString title, text;
    QTimer timer;
    timer.setInterval(5);
    // about() blocks until its dialog closes, so the timer reads the title and the labels while it
    // is open and then rejects it. Nothing after the call would run otherwise.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle();
            for (QLabel *label : dialog->findChildren<QLabel *>())
                text += label->text();
            dialog->reject();
        }
    });
    timer.start();
    window->about();
    EXPECT_EQ(title, QStringLiteral("ZQ-Suite Frontend"));
    EXPECT_TRUE(text.contains(QLatin1String("copyright"))) << text.toStdString();
}

TEST_F(BackupWindowTest, ScreenshotListsDatesHostsAndCheckStates)
{
    window->resize(980, 560);
    window->show();
    QCoreApplication::processEvents();
    const QAbstractItemModel *m = view->model();
    QStringList rows;
    for (int r = 0; r < m->rowCount(); ++r)
        rows << QStringList { m->index(r, 0).data().toString(), m->index(r, 1).data().toString(),
            m->index(r, 3).data().toString() }
                    .join(QLatin1Char('|'));
    EXPECT_EQ(rows,
        (QStringList { "2026-12-21 07:15|pbx.example|archive_broken", "2026-12-20 08:00 (1)|10.0.0.7|?",
            "2026-12-19 17:30|pbx.example|archive_broken", "2026-12-18 09:05|pbx.example|archive_ok",
            "2013-05-02 12:45|oldpbx|archive_broken" }));
    const QString shot = QDir::currentPath() + QStringLiteral("/backup_window.png");
    // The picture is for people to look at; the test only asks that it was saved and is not empty.
    EXPECT_TRUE(window->grab().save(shot));
    EXPECT_GT(QFileInfo(shot).size(), 0);
}

} // namespace

namespace {

TEST_F(BackupWindowTest, ConvertsThePreviousGenerationsArchiveTwiceInOneSession)
{
    // The damaged variant first: it stops with its reason; then the good one
    // converts in the same session, and again (a second archive, suffix -1).
    zq::fixture::ConvertibleOptions damaged;
    damaged.folder = QStringLiteral("2004-05-01--10-00@pbx");
    damaged.contactFixture = QStringLiteral("damaged_truncated.db");
    damaged.users = false;
    const QString fixtures = zq::fixture::sqlite2FixtureDir();
    ASSERT_TRUE(zq::fixture::writeArchive(base, zq::fixture::convertibleArchive(fixtures, damaged)));
    ASSERT_TRUE(zq::fixture::writeArchive(base, zq::fixture::convertibleArchive(fixtures)));
    // Both archives were written after the window had made its list, so selectFolder() would not
    // find them without this.
    window->archiveModel()->loadList();
    // Taken after the sources are written, so that subtracting it later leaves only what the
    // conversions made.
    const QStringList before = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

    selectFolder(damaged.folder);
    ASSERT_TRUE(action("convertAction")->isEnabled());
    action("convertAction")->trigger();
    // The log lies in the source archive's folder, not in the new one, and is complete as soon as
    // trigger() returns.
    const QString damagedLog = QString::fromUtf8(
        zq::test::readFile(base + QLatin1Char('/') + damaged.folder + QStringLiteral("/convert_4.log")));
    EXPECT_TRUE(damagedLog.endsWith(QStringLiteral("SQLITE2: database disk image is malformed\n")));

    selectFolder(QStringLiteral("2004-06-01--10-00@pbx"));
    action("convertAction")->trigger();
    // Selected afresh, because the first conversion has added an archive and the old selection is
    // not relied on.
    selectFolder(QStringLiteral("2004-06-01--10-00@pbx"));
    action("convertAction")->trigger();
    QStringList made = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : before)
        made.removeAll(folder);
    // The damaged conversion leaves its partly written folder for the user to see.
    ASSERT_EQ(made.size(), 3) << made.join(' ').toStdString();
    int converted = 0;
    for (const QString &folder : made) {
        const QString dir = base + QLatin1Char('/') + folder;
        // Of the three new folders, the one from the damaged source has no "backup.xml" and is
        // passed over; the two good conversions remain to be counted.
        if (!QFile::exists(dir + QStringLiteral("/backup.xml")))
            continue;
        ++converted;
        EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/dbf4_bill.db")));
        EXPECT_EQ(QDir(dir).entryList({ QStringLiteral("images_con_*.img") }).size(), 4);
    }
    EXPECT_EQ(converted, 2);
    EXPECT_TRUE(zq::test::readFile(base + QStringLiteral("/2004-06-01--10-00@pbx/convert_4.log")).endsWith("*** ok\n"));
}

} // namespace

namespace {

TEST_F(BackupWindowTest, DefaultAdministratorPasswordComesFromItsProtectedSetting)
{
    {
        QSettings settings;
        ASSERT_TRUE(zq::platform::writeSecretSetting(
            settings, QStringLiteral("convert/admin_password"), QStringLiteral("s\u00e9sam")));
        // Written out before the check and before the window has to read the setting.
        settings.sync();
        // Looks for the ASCII tail of the password, which would show up however the accented
        // letter were encoded.
        EXPECT_FALSE(
            settings.value(QStringLiteral("convert/admin_password")).toString().contains(QStringLiteral("sam")));
    }
    zq::fixture::ConvertibleOptions noUsers;
    // Without users in the source the conversion has to create the administrator itself, and so
    // needs the default password.
    noUsers.users = false;
    ASSERT_TRUE(
        zq::fixture::writeArchive(base, zq::fixture::convertibleArchive(zq::fixture::sqlite2FixtureDir(), noUsers)));
    const QStringList before = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    window->archiveModel()->loadList();
    selectFolder(noUsers.folder);
    action("convertAction")->trigger();
    QStringList made = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : before)
        made.removeAll(folder);
    ASSERT_EQ(made.size(), 1);
    const QByteArray users
        = zq::test::readFile(base + QLatin1Char('/') + made.first() + QStringLiteral("/._users.xml"));
    // The tag "<xpassword>" is 11 characters long: found at 100, its content starts at 111. The
    // first such element in the file is taken.
    const int from = users.indexOf("<xpassword>") + 11;
    // Not const, because the unscrambling works in place on this copy's own buffer.
    QByteArray scrambled = users.mid(from, users.indexOf("</xpassword>") - from);
    xpassword_unscramble(scrambled.data());
    EXPECT_EQ(QString::fromUtf8(scrambled.constData()), QStringLiteral("s\u00e9sam"));
    const QByteArray log
        = zq::test::readFile(base + QLatin1Char('/') + noUsers.folder + QStringLiteral("/convert_4.log"));
    // The source archive's log must not give away the password in clear.
    EXPECT_FALSE(log.contains(QStringLiteral("s\u00e9sam").toUtf8()));
}

} // namespace
