// The main window: its title, opening children, the Windows menu following
// the children, and the parser-info file name by language.
#include "modal_answerer.h"
#include "test_env.h"

#include "shared/qmrv_settings.h"
#include "tracescope/call_fetch_parameter.h"
#include "tracescope/monitor_event.h"
#include "tracescope/remote_mode.h"
#include "tracescope/trace_view_child.h"
#include "tracescope/trace_view_main_window.h"
#include "tracescope/window_list_menu.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using zq::test::makeTempDir;
using zq::test::writeFile;

TEST(MainWindow, TitleByMode)
{
    QDir::setCurrent(makeTempDir(QStringLiteral("title")));
    for (const int base : { -1, 30000 }) {
        tracescope::setRemotePortBase(base);
        TraceViewMainWindow window;
        EXPECT_EQ(window.windowTitle(), base < 0 ? "Tarnwick TraceScope" : "Tarnwick TraceScope (Remote)");
    }
    tracescope::setRemotePortBase(-1);
}

TEST(MainWindow, WindowMenuFollowsTheChildren)
{
    const QString dir = makeTempDir(QStringLiteral("children"));
    QDir::setCurrent(dir);
    TraceViewMainWindow window;
    window.show();
    EXPECT_FALSE(window.openChild(dir + "/gone.tlog"));
    QStringList files;
    for (const char *name : { "a.tlog", "b & c.tlog", "d.tlog" }) {
        files << dir + "/" + name;
        ASSERT_TRUE(writeFile(files.last(), QByteArray(40, '\1')));
        ASSERT_TRUE(window.openChild(files.last()));
    }
    QTest::qWait(20); // children are shown on the next turn
    auto *menu = window.findChild<WindowListMenu *>();
    ASSERT_TRUE(menu);
    auto entries = [&] {
        emit menu->aboutToShow();
        QStringList texts;
        for (QAction *a : menu->windowActions())
            texts << a->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        return texts;
    };
    EXPECT_EQ(entries(), files);

    const QList<QMdiSubWindow *> subs = window.workspace()->subWindowList();
    for (int pick : { 0, 2, 1 }) {
        entries();
        menu->windowActions().at(pick)->trigger();
        EXPECT_EQ(window.workspace()->currentSubWindow(), subs.at(pick));
        entries();
        EXPECT_TRUE(menu->windowActions().at(pick)->isChecked());
    }

    subs.at(1)->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.workspace()->subWindowList().size() == 2; }, 5000));
    EXPECT_EQ(entries(), QStringList({ files.at(0), files.at(2) }));
    window.workspace()->closeAllSubWindows();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.workspace()->subWindowList().isEmpty(); }, 5000));
    EXPECT_TRUE(entries().isEmpty());
}

TEST(MainWindow, ParserInfoFileByLanguage)
{
    setSettingsIdentity(QStringLiteral("Tarnwick"), QStringLiteral("tools"));
    struct Row
    {
        const char *stored; // null: no setting
        const char *file;
    };
    for (const Row &r : std::vector<Row> { { nullptr, "parserinfo_de.lng" }, { "de", "parserinfo_de.lng" },
             { "en", "parserinfo_en.lng" }, { "fr", "parserinfo_en.lng" } }) {
        QSettings machine(
            QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Tarnwick"), QStringLiteral("tools"));
        if (r.stored)
            machine.setValue(QStringLiteral("lng"), QString::fromLatin1(r.stored));
        else
            machine.remove(QStringLiteral("lng"));
        machine.sync();
        EXPECT_EQ(parserInfoFileName(), r.file) << (r.stored ? r.stored : "none");
    }
}

TEST(MainWindow, CancelledFolderIsStoredEmptyAndAskedAgain)
{
    QDir::setCurrent(makeTempDir(QStringLiteral("folder")));
    std::unique_ptr<QSettings> s(newViewerSettings());
    s->setValue(QStringLiteral("path"), makeTempDir(QStringLiteral("old")));
    s->sync();
    TraceViewMainWindow window;
    int folderDialogs = 0;
    ModalAnswerer driver([&](QWidget *w) {
        if (auto *files = qobject_cast<QFileDialog *>(w)) {
            ++folderDialogs;
            files->reject();
            return true;
        }
        if (auto *parameters = qobject_cast<CallFetchParameter *>(w)) {
            parameters->accept();
            return true;
        }
        return false;
    });
    window.setDefaultPath();
    EXPECT_EQ(folderDialogs, 1);
    s->sync();
    EXPECT_EQ(s->value(QStringLiteral("path")).toString(), QString());

    // The next read asks again; cancelled once more, nothing starts.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(zq::test::binDir()) + ":" + path);
    window.readTrace();
    qputenv("PATH", path);
    EXPECT_EQ(folderDialogs, 2);
    EXPECT_FALSE(window.findChild<QProcess *>());
    EXPECT_TRUE(driver.boxes.isEmpty()) << driver.boxes.join('\n').toStdString();
}

namespace {

// Opens a FIFO for writing, and closes it at once, unless it is dropped
// within 10 s: a reader stuck in its open then goes on and reads nothing,
// so that a test fails where it would otherwise hang.
class FifoWriter
{
public:
    explicit FifoWriter(const QString &fifo)
    {
        if (fifo.isEmpty())
            return;
        m_thread = std::thread([this, path = QFile::encodeName(fifo)] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_dropped; }))
                return;
            const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~FifoWriter()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dropped = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_dropped = false;
    std::thread m_thread;
};

} // namespace

TEST(MainWindow, RefusesFilesItCannotShowWithABoxAndNoWindow)
{
    const QString dir = makeTempDir(QStringLiteral("refused"));
    QDir::setCurrent(dir);

    // The limit is what the view holds: its rows' pixel offsets are ints,
    // so the rows times their height must fit in one; and never more than
    // a table of records holds.
    TraceTreeView view;
    const qint64 limit = view.rowLimit();
    EXPECT_LE(limit, tlogRecordLimit());
    EXPECT_LE((limit + 1) * view.verticalHeader()->defaultSectionSize(), qint64(std::numeric_limits<int>::max()));
    EXPECT_GT(limit, 10000000);

    // Just over the limit, as a sparse file: refused by its size, unread.
    const QString over = dir + QStringLiteral("/over.tlog");
    {
        QFile file(over);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize((limit + 1) * MonitorEvent::Size));
    }
    // A folder where a file should be cannot be read.
    const QString folder = dir + QStringLiteral("/folder.tlog");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Row
    {
        QString path;
        QString reason; // a part of the box's text
    };
    // A FIFO: an open that waited for a writer would hang the window.
    const QString fifo = dir + QStringLiteral("/fifo.tlog");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::vector<Row> rows = { { over, QStringLiteral("too_many_records") }, { folder, QString() },
        { fifo, QStringLiteral("not_a_regular_file") } };
    if (geteuid() != 0) {
        // Root reads every file whatever its mode.
        const QString closed = dir + QStringLiteral("/closed.tlog");
        ASSERT_TRUE(writeFile(closed, QByteArray(40, '\1')));
        ASSERT_TRUE(QFile::setPermissions(closed, QFileDevice::Permissions()));
        rows.push_back({ closed, QStringLiteral("ermission") });
    }

    TraceViewMainWindow window;
    window.show();
    ModalAnswerer driver([](QWidget *) { return false; }); // records and closes every box
    for (const Row &r : rows) {
        driver.boxes.clear();
        const FifoWriter unblock(r.path == fifo ? fifo : QString());
        EXPECT_EQ(window.openChild(r.path), nullptr) << r.path.toStdString();
        ASSERT_EQ(driver.boxes.size(), 1) << r.path.toStdString();
        const QString box = driver.boxes.first();
        EXPECT_TRUE(box.startsWith(QStringLiteral("TraceScope: can_not_open_file\n") + r.path + QLatin1Char('\n')))
            << box.toStdString();
        EXPECT_GT(box.size(), (QStringLiteral("TraceScope: can_not_open_file\n") + r.path + QLatin1Char('\n')).size())
            << "a reason follows the name";
        EXPECT_TRUE(box.contains(r.reason)) << box.toStdString();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.workspace()->subWindowList().isEmpty());
        EXPECT_TRUE(window.findChildren<TraceViewChild *>().isEmpty());
    }
}
