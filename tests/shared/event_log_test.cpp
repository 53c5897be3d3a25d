// The event log: collection from worker threads (order, completeness, the
// queued call), popups (their kind, plain text, shown before the row, not
// stacked while entries keep arriving), the model's texts, pictures, copy
// text and row removal, code texts, and the dialog's buttons.
#include "shared/event_log.h"
#include "shared/qmrv_clock.h"
#include "shared/qmrv_translator.h"

#include "lng_fixture.h"
#include "modal_answerer.h"
#include "qstring_print.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Gives the entries a known stamp, which the expected texts show as "today 14:05" or, a day later,
// "yesterday 14:05".
const QDateTime kNow(QDate(2014, 3, 12), QTime(14, 5));

// The manager and its model live for the whole process, so each test starts and ends by emptying
// the model and dropping its hook. Tests add entries through the manager, run the event loop with
// collected() and then read the rows back from the model.
class EventLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fetched anew for each test, since one of them destroys the manager and a new one takes
        // its place.
        manager = EventLogManager::instance();
        model = manager->model();
        model->clear();
        // Without a hook a popup runs as a real box. With one the hook receives the box and
        // decides itself whether to run it.
        manager->setPopupHook({});
        manager->setPopupTitle(QString());
    }
    void TearDown() override
    {
        // The hooks capture locals of the test body, which no longer exist by now; a late popup
        // must not call into them.
        manager->setPopupHook({});
        zq::setClock({});
        model->clear();
    }
    // Runs events until the model has rows rows (at most 60 s).
    bool collected(int rows)
    {
        // Entries reach the model only through queued calls, so this thread has to keep processing
        // events. Each pass is limited to 50 ms, which keeps the row count and the time limit
        // checked.
        QElapsedTimer clock;
        clock.start();
        while (model->rowCount() < rows && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Equality also catches surplus rows: asking for 2 and ending with 3 fails just as a
        // timeout does.
        return model->rowCount() == rows;
    }
    // Column 1 holds the description, column 0 the time; row 0 is the newest entry.
    QString text(int row, int column = 1) const { return model->index(row, column).data().toString(); }

    EventLogManager *manager = nullptr;
    EventLogModel *model = nullptr;
};

// Writer threads adding "w<thread> <n>" entries, n counting up from 0.
void writeEntries(EventLogManager *manager, int threads, int perThread, int popupEvery = 0)
{
    // Returns when all entries have been handed to the manager, which says nothing about how many
    // rows the model has yet.
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([=] {
            for (int n = 0; n < perThread; ++n) {
                // Both numbers go into one arg() call, so the first one inserted is not searched
                // for place holders.
                const QString text = QStringLiteral("w%1 %2").arg(QString::number(t), QString::number(n));
                // The test for zero comes first, as n % 0 is undefined. With 50 and 300 entries
                // per thread, n = 0, 50, 100, 150, 200 and 250 ask for a popup, six per thread.
                const bool popup = popupEvery > 0 && n % popupEvery == 0;
                // Cycles through the three kinds, so the order is checked across information,
                // warnings and errors.
                switch (n % 3) {
                case 0:
                    manager->addInfo(30000 + n, text, popup);
                    break;
                case 1:
                    manager->addWarning(20000 + n, text, popup);
                    break;
                default:
                    manager->addError(n, text, popup);
                }
            }
        });
    for (std::thread &w : writers)
        w.join();
}

// Every thread's entries arrived, in order per thread, newest first: read
// from the bottom, each thread counts up from 0 to perThread - 1.
void expectNewestFirstPerThread(EventLogModel *model, int threads, int perThread)
{
    // Holds the number each thread's next entry must have. A lost, doubled or swapped entry breaks
    // the count at its row. Threads may interleave in any way, as nothing is expected between
    // them.
    std::vector<int> next(threads, 0);
    for (int row = model->rowCount() - 1; row >= 0; --row) {
        // "w3 17" loses its "w" and splits into "3" and "17".
        const QStringList parts = model->index(row, 1).data().toString().mid(1).split(QLatin1Char(' '));
        const int t = parts.value(0).toInt();
        // Guards the index into next, since t comes from the row's text.
        ASSERT_TRUE(t >= 0 && t < threads) << row;
        ASSERT_EQ(parts.value(1).toInt(), next[t]) << "thread " << t << " at row " << row;
        ++next[t];
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(next[t], perThread) << "thread " << t;
}

TEST_F(EventLog, EntriesFromAWorkerAppearWithTheFirstQueuedCall)
{
    // Connected before anything is added, so that no insertion is missed.
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    std::thread worker([this] {
        manager->addInfo(30001, QStringLiteral("one"));
        manager->addWarning(20001, QStringLiteral("two"));
        manager->addError(1, QStringLiteral("three"));
    });
    // Joining first means that all three entries are waiting before the event loop runs for the
    // first time.
    worker.join();
    // Nothing before the event loop runs the call; then all three at once.
    EXPECT_EQ(model->rowCount(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(text(0), QStringLiteral("three"));
    EXPECT_EQ(text(1), QStringLiteral("two"));
    EXPECT_EQ(text(2), QStringLiteral("one"));
    EXPECT_EQ(model->entry(0)->type(), 2);
    EXPECT_EQ(model->entry(1)->type(), 1);
    EXPECT_EQ(model->entry(2)->type(), 0);
    EXPECT_EQ(model->entry(0)->code(), 1);
    // Each entry is inserted on its own at row 0, which is what puts the newest on top; there is
    // no single signal for the batch.
    ASSERT_EQ(inserted.count(), 3);
    for (const QList<QVariant> &args : inserted) {
        EXPECT_FALSE(args.at(0).toModelIndex().isValid());
        EXPECT_EQ(args.at(1).toInt(), 0);
        EXPECT_EQ(args.at(2).toInt(), 0);
    }
    // Queued calls that are still pending find nothing left to collect and must not add rows
    // twice.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->rowCount(), 3);
}

TEST_F(EventLog, EightWritersTenThousandEachWhileTheGuiCollects)
{
    const int threads = 8;
    const int perThread = 10000;
    std::atomic<bool> done { false };
    // A thread of its own starts and joins the writers, which leaves the GUI thread free to
    // collect from the start.
    std::thread writers([&] {
        writeEntries(manager, threads, perThread);
        done = true;
    });
    // Collecting while they write.
    ASSERT_TRUE(collected(threads * perThread));
    writers.join();
    EXPECT_TRUE(done);
    expectNewestFirstPerThread(model, threads, perThread);
}

TEST_F(EventLog, PopupShowsTheEntryBeforeItsRow)
{
    const struct
    {
        int type;
        QMessageBox::Icon icon;
        const char *title;
    } rows[] = {
        { 2, QMessageBox::Critical, "" },
        { 1, QMessageBox::Warning, "Backup" },
        { 0, QMessageBox::Information, "Backup" },
    };
    // The title set on the manager goes to the box unchanged, also when it is empty.
    for (const auto &row : rows) {
        manager->setPopupTitle(QString::fromUtf8(row.title));
        int boxes = 0;
        manager->setPopupHook([&](QMessageBox *box) {
            ++boxes;
            EXPECT_EQ(box->icon(), row.icon);
            EXPECT_EQ(box->windowTitle(), QString::fromUtf8(row.title));
            EXPECT_EQ(box->text(), QStringLiteral("disk <b>full</b>"));
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
            EXPECT_EQ(box->defaultButton(), nullptr);
            // Reads the model from within the hook, at the moment the box would open. This is why
            // the model has to be empty at the start of each round.
            EXPECT_EQ(model->rowCount(), 0) << "the row came before its box";
        });
        if (row.type == 2)
            manager->addError(7, QStringLiteral("disk <b>full</b>"), true);
        else if (row.type == 1)
            manager->addWarning(20007, QStringLiteral("disk <b>full</b>"), true);
        else
            manager->addInfo(30007, QStringLiteral("disk <b>full</b>"), true);
        // An entry without a popup follows, so two rows arrive but only one box.
        manager->addError(8, QStringLiteral("quiet"), false);
        ASSERT_TRUE(collected(2));
        EXPECT_EQ(boxes, 1) << row.type;
        // Row 1 is the older of the two, the entry that had the box.
        EXPECT_EQ(text(1), QStringLiteral("disk <b>full</b>"));
        model->clear();
    }
}

TEST_F(EventLog, BoxOnTheActiveWindowSurvivesTheWindowClosing)
{
    // Not deleted here: the attribute makes the window delete itself once it is closed.
    auto *window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // Makes the window the application's active one, which the manager is expected to use as the
    // box's parent.
    QApplication::setActiveWindow(window);
    bool onWindow = false;
    QPointer<QMessageBox> boxSeen;
    manager->setPopupHook([&](QMessageBox *box) {
        // Compared while the window still exists; only the result is kept for the check after it
        // has gone.
        onWindow = box->parentWidget() == window;
        boxSeen = box;
        // The window goes while its box is open, taking the box with it.
        window->close();
        // Closing merely posts the deletion. Sending the deferred event here destroys the window
        // and its child box before the hook returns, so the manager has to cope with a box that
        // vanished under it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    manager->addWarning(20000, QStringLiteral("closing"), true);
    ASSERT_TRUE(collected(1));
    EXPECT_TRUE(onWindow);
    EXPECT_TRUE(boxSeen.isNull());
    // The entry still gets its row although its box was destroyed.
    EXPECT_EQ(text(0), QStringLiteral("closing"));
}

TEST_F(EventLog, ManagerGoneWhileItsBoxIsOpenShowsNoFurtherBox)
{
    // Turns null when the manager dies, unlike the fixture's plain pointer, which must not be used
    // until it is set again.
    QPointer<EventLogManager> alive(manager);
    int boxes = 0;
    manager->setPopupHook([&](QMessageBox *) {
        ++boxes;
        // The application's end takes the manager while the box is open.
        alive->deleteLater();
        // Carries out the deletion at once, while the manager is still waiting for the hook to
        // return.
        QCoreApplication::sendPostedEvents(alive, QEvent::DeferredDelete);
    });
    manager->addError(1, QStringLiteral("first"), true);
    // Both entries are queued before any event is processed, so the second is waiting when the
    // first box opens.
    manager->addError(2, QStringLiteral("second"), true);
    // Under AddressSanitizer a second box made from the freed manager fails.
    QCoreApplication::processEvents();
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(boxes, 1);
    // A fresh manager for the fixture's tear-down.
    manager = EventLogManager::instance();
    // The old model went with the old manager, and the tear-down uses both pointers.
    model = manager->model();
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(EventLog, RealBoxShowsMarkupLiterally)
{
    QString shown;
    // Starts with a value the box must not have, so finding PlainText proves that the label was
    // really read.
    Qt::TextFormat format = Qt::RichText;
    ModalAnswerer answerer([&](QWidget *w) {
        // This is the object name Qt gives to the text label inside a QMessageBox.
        if (auto *label = w->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            shown = label->text();
            format = label->textFormat();
        }
        return false; // closed with Ok
    });
    manager->addError(3, QStringLiteral("<b>bold</b> & <i>x</i>"), true);
    ASSERT_TRUE(collected(1));
    EXPECT_EQ(answerer.texts, QStringList(QStringLiteral("<b>bold</b> & <i>x</i>")));
    EXPECT_EQ(shown, QStringLiteral("<b>bold</b> & <i>x</i>"));
    EXPECT_EQ(format, Qt::PlainText);
}

TEST_F(EventLog, PopupsAnsweredWhileEntriesKeepArriving)
{
    const int threads = 3;
    const int perThread = 300;
    int openBoxes = 0;
    int maxOpen = 0;
    QStringList boxTexts;
    bool rowsWhileOpen = false;
    // Rows must wait until the open box is answered. The lambda captures locals by reference and
    // is therefore disconnected below, before they go.
    auto check = QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] {
        if (openBoxes > 0)
            rowsWhileOpen = true;
    });
    // Real boxes, answered by a person-like timer while writers go on.
    ModalAnswerer answerer([&](QWidget *w) {
        if (!qobject_cast<QMessageBox *>(w))
            return false;
        // The box stays open for about 5 ms, time for the writers to add more. With the box as
        // context the timer is dropped if the box goes first.
        QTimer::singleShot(5, w, [w] { static_cast<QMessageBox *>(w)->done(QMessageBox::Ok); });
        // Tells the answerer that the box is being dealt with here, in contrast to the false
        // returned for other widgets.
        return true;
    });
    manager->setPopupHook([&](QMessageBox *box) {
        ++openBoxes;
        maxOpen = std::max(maxOpen, openBoxes);
        boxTexts << box->text();
        // Runs a nested event loop that also handles the manager's queued calls. If one of them
        // opened a box now, openBoxes would reach 2.
        box->exec();
        --openBoxes;
    });
    std::thread writers([&] { writeEntries(manager, threads, perThread, 50); });
    ASSERT_TRUE(collected(threads * perThread));
    writers.join();
    QObject::disconnect(check);
    EXPECT_EQ(maxOpen, 1);
    EXPECT_FALSE(rowsWhileOpen);
    // 3 * 300 / 50 = 18 boxes, so no popup is lost while another is open.
    EXPECT_EQ(boxTexts.size(), threads * perThread / 50);
    expectNewestFirstPerThread(model, threads, perThread);
}

TEST_F(EventLog, PopupsAddingEntriesKeepNewestFirst)
{
    // A box whose event loop sees more adds, with and without boxes of
    // their own: the outer call collects them after its own entries.
    int depth = 0;
    // Stays at 1 as long as no hook call starts inside another one.
    int maxDepth = 0;
    manager->setPopupHook([&](QMessageBox *box) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        // Only the first box adds entries; the box of "w1 0" passes through here without adding
        // more.
        if (box->text() == QStringLiteral("w0 0")) {
            // Joined at once, so both entries are in place before the events below are processed.
            std::thread([this] {
                manager->addInfo(30000, QStringLiteral("w1 0"), true);
                manager->addInfo(30000, QStringLiteral("w1 1"));
            }).join();
            // Gives the queued calls several chances to run inside the box. They must leave their
            // entries to the outer call.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
        }
        --depth;
    });
    manager->addInfo(30000, QStringLiteral("w0 0"), true);
    manager->addInfo(30000, QStringLiteral("w0 1"));
    ASSERT_TRUE(collected(4));
    EXPECT_EQ(maxDepth, 1);
    const QStringList expected { QStringLiteral("w1 1"), QStringLiteral("w1 0"), QStringLiteral("w0 1"),
        QStringLiteral("w0 0") };
    QStringList texts;
    for (int row = 0; row < 4; ++row)
        texts << text(row);
    // "w1 0" is added while the box of "w0 0" is open, yet "w0 1" was queued before it and so
    // stays below it.
    EXPECT_EQ(texts, expected);
}

TEST_F(EventLog, ModelTextsAndPictures)
{
    zq::setClock([] { return kNow; });
    manager->addInfo(30000, QStringLiteral("info"));
    manager->addWarning(20000, QStringLiteral("warning"));
    manager->addError(1, QStringLiteral("error"));
    ASSERT_TRUE(collected(3));
    // The day moves on after the entries were stamped. The stamp stays, but the text is made when
    // it is read and now says yesterday.
    zq::setClock([] { return kNow.addDays(1); });
    EXPECT_EQ(model->columnCount(), 2);
    // No translator is installed here, so the headers show their keys.
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("time"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("description"));
    EXPECT_FALSE(model->headerData(2, Qt::Horizontal).isValid());
    EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_EQ(text(0, 0), QStringLiteral("yesterday 14:05"));
    EXPECT_EQ(text(0, 1), QStringLiteral("error"));
    EXPECT_EQ(model->entry(0)->timestamp(), kNow);
    EXPECT_FALSE(model->index(0, 1).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(model->index(0, 0).data(Qt::ToolTipRole).isValid());
    // Row 3 is past the three entries, so the index is invalid and yields no data.
    EXPECT_FALSE(model->index(3, 0).data().isValid());
    EXPECT_FALSE(model->index(0, 2).isValid());
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(model->flags(model->index(0, 1)) & Qt::ItemIsSelectable);

    // The pictures are told apart by their colour: red, amber, blue.
    const struct
    {
        int row;
        const char *kind;
        // Judges the average colour of a picture. For the warning both red and green must be more
        // than twice the blue, which gives amber.
        std::function<bool(const QColor &)> looks;
    } pictures[] = {
        { 0, "error", [](const QColor &c) { return c.red() > 2 * c.blue() && c.red() > c.green() + 40; } },
        { 1, "warning", [](const QColor &c) { return c.red() > 2 * c.blue() && c.green() > 2 * c.blue(); } },
        { 2, "information", [](const QColor &c) { return c.blue() > c.red() + 60; } },
    };
    for (const auto &p : pictures) {
        const QPixmap pixmap = model->index(p.row, 0).data(Qt::DecorationRole).value<QPixmap>();
        ASSERT_FALSE(pixmap.isNull()) << p.kind;
        EXPECT_EQ(pixmap.width(), 16) << p.kind;
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        qint64 r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                // Mostly transparent pixels are left out, as the colour behind them would distort
                // the average.
                if (qAlpha(px) < 128)
                    continue;
                r += qRed(px), g += qGreen(px), b += qBlue(px), ++n;
            }
        // Also keeps the divisions below from dividing by zero.
        ASSERT_GT(n, 0) << p.kind;
        EXPECT_TRUE(p.looks(QColor(int(r / n), int(g / n), int(b / n)))) << p.kind;
    }
}

TEST_F(EventLog, MimeDataAndRemovingRows)
{
    zq::setClock([] { return kNow; });
    for (int i = 0; i < 5; ++i)
        manager->addInfo(30000, QStringLiteral("e%1").arg(i));
    ASSERT_TRUE(collected(5)); // rows: e4 e3 e2 e1 e0
    // The caller owns the returned object. The indexes name rows 1 and 3 in both columns, row 3
    // with its columns swapped, and each row must still give one line with the time first.
    std::unique_ptr<QMimeData> mime(
        model->mimeData({ model->index(1, 0), model->index(1, 1), model->index(3, 1), model->index(3, 0) }));
    EXPECT_EQ(mime->text(), QStringLiteral("today 14:05\te3\ntoday 14:05\te1\n"));

    // The rows work on the same model one after another, so each starts from what the last one
    // left. Rejected ranges change nothing: 4 + 2 reaches past the five rows, and a count of 0 is
    // refused too. { 1, 2 } takes out e3 and e2.
    const struct
    {
        int row, count;
        bool ok;
        const char *left;
    } rows[] = {
        { -1, 1, false, "e4 e3 e2 e1 e0" },
        { 4, 2, false, "e4 e3 e2 e1 e0" },
        { 0, 0, false, "e4 e3 e2 e1 e0" },
        { 5, 1, false, "e4 e3 e2 e1 e0" },
        { 1, 2, true, "e4 e1 e0" },
        { 2, 1, true, "e4 e1" },
        { 0, 2, true, "" },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(model->removeRows(row.row, row.count), row.ok) << row.row << "," << row.count;
        QStringList left;
        for (int r = 0; r < model->rowCount(); ++r)
            left << text(r);
        EXPECT_EQ(left.join(QLatin1Char(' ')), QLatin1String(row.left)) << row.row << "," << row.count;
    }
}

TEST_F(EventLog, CodeTexts)
{
    // The table holds one key with its context and one bare key; both forms have to be found.
    auto *translator = new QmrvTranslator(qApp);
    ASSERT_TRUE(translator->load(zq::test::makeLngTable("EventLogManager:err_5\tDisk full\n"
                                                        "wrn_20000\tLow battery\n")));
    QCoreApplication::installTranslator(translator);
    // The code picks the prefix: below 20000 it is "err", negative codes included, from 20000 to
    // 29999 "wrn", and from 30000 "inf". The smallest int checks that the sign is printed without
    // negating the number.
    const struct
    {
        int code;
        const char *text;
    } rows[] = {
        { 5, "Disk full" },
        { 19999, "err_19999" },
        { 20000, "Low battery" },
        { 29999, "wrn_29999" },
        { 30000, "inf_30000" },
        { 0, "err_0" },
        { -5, "err_-5" },
        { std::numeric_limits<int>::min(), "err_-2147483648" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(EventLogManager::codeText(row.code), QLatin1String(row.text)) << row.code;
    // Later tests expect bare keys, and the translator must be off the application's list before
    // it is deleted.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

TEST_F(EventLog, DialogCopiesSelectedRowsClearsAndCloses)
{
    zq::setClock([] { return kNow; });
    for (const char *t : { "a", "b", "c" })
        manager->addWarning(20000, QLatin1String(t));
    ASSERT_TRUE(collected(3)); // c b a
    EventLogDialog dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("title"));
    auto *view = dialog.findChild<QTreeView *>();
    ASSERT_NE(view, nullptr);
    // The dialog shows the manager's own model, not a copy, so its clear button empties the log
    // itself.
    EXPECT_EQ(view->model(), model);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The buttons are told apart by their untranslated texts, which only works while no translator
    // is installed.
    QPushButton *copy = nullptr, *clear = nullptr, *close = nullptr;
    for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
        if (b->text() == QLatin1String("copy"))
            copy = b;
        else if (b->text() == QLatin1String("clear"))
            clear = b;
        else if (b->text() == QLatin1String("Close"))
            close = b;
    }
    ASSERT_TRUE(copy && clear && close);
    EXPECT_FALSE(clear->icon().isNull());

    // Picked bottom row first; copied top to bottom.
    view->selectionModel()->select(model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Select without Clear adds to the selection, so rows 2 and 0 are both picked and row 1 is
    // not.
    view->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("today 14:05\tc\ntoday 14:05\ta\n"));

    clear->click();
    EXPECT_EQ(model->rowCount(), 0);
    close->click();
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
