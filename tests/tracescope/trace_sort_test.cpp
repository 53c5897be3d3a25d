// Sort keys made on several threads, and sorts whose keys are made off the
// GUI thread while the window goes on: superseded, stopped, closed. Also run
// under ThreadSanitizer by scripts/tsan.
#include "shared/lng_table.h"
#include "test_env.h"
#include "trace_test_data.h"
#include "tracescope/monitor_event_filter_model.h"
#include "tracescope/monitor_event_model.h"
#include "tracescope/sort_keys.h"
#include "tracescope/trace_parser.h"
#include "tracescope/trace_view_child.h"

#include <QApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>

using zq::test::bytesOf;
using zq::test::cell;
using zq::test::generatedTrace;
using zq::test::record;
using zq::test::shownRows;
using zq::test::waitFor;
using zq::test::writeTlog;

TEST(SortKeys, LongSharedPrefixesSortAsTheWholeTexts)
{
    // Texts that agree far beyond the 16 bytes of a key, end inside it or
    // right at it, differ only in their last byte, or are equal: the order
    // must be that of the whole texts, file order among equals.
    const QByteArray shared(100, 'p');
    TraceParser::instance()->loadData(zq::lngEncode({
        { "a_", shared }, { "a_01", "0123456789abcdef" }, // exactly one key long
        { "f_0001", "%a0%d" }, // the shared text, then a number
        { "f_0002", "%a0" }, // the shared text alone: all equal
        { "f_0003", "%a0%s" }, // the shared text, then the data's bytes
        { "f_0004", "%a1%b" }, // one key long, then a number
        { "f_0005", "%a1" }, { "f_0006", "%b" }, // short texts
        { "f_0007", "%a0%a0%a0%B" }, // 300 shared bytes, then hex
        { "f_0008", "%s" }, // the data's bytes: empty texts, bytes above 0x7f
        { "f_0009", "%a0\xe9%s" }, // the shared text, a Latin-1 letter, bytes
    }));
    QVector<MonitorEvent> records;
    quint32 seed = 7;
    for (int k = 0; k < 3000; ++k) {
        seed = seed * 1103515245u + 12345u;
        const quint16 type = static_cast<quint16>(1 + (seed >> 8) % 9);
        QByteArray data(8, '\0');
        for (int b = 0; b < 8; ++b)
            data[b] = static_cast<char>((seed >> (b * 3)) % 3 == 0 ? 'a' + (seed >> (b + 11)) % 3 : 1 + b);
        if (type >= 8) {
            // Zero bytes end "%s" early (also at once), high bytes sort above ASCII.
            static const char kBytes[] = { 0, 0x7f, char(0x80), char(0xe9), char(0xff), 'a' };
            for (int b = 0; b < 8; ++b)
                data[b] = kBytes[(seed >> (b * 3 + 5)) % 6];
        }
        if (type == 4 || type == 5)
            data[0] = 1; // "%a1" takes this byte: key a_01
        records.append(record(type, 0, static_cast<quint32>(k), data));
    }
    QVector<QByteArray> texts;
    for (const MonitorEvent &e : qAsConst(records))
        texts.append(TraceParser::instance()->eventTextLatin1(e.type(), e.data(), 8));
    ASSERT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QByteArray &t) { return t.isEmpty(); }));
    ASSERT_TRUE(std::any_of(texts.begin(), texts.end(),
        [](const QByteArray &t) { return std::any_of(t.begin(), t.end(), [](char c) { return uchar(c) > 0x7f; }); }));
    QVector<int> want(records.size());
    std::iota(want.begin(), want.end(), 0);
    std::stable_sort(want.begin(), want.end(), [&](int a, int b) { return texts[a] < texts[b]; });

    // The keys alone, on one thread and on several.
    const std::atomic<bool> never(false);
    for (int threads : { 1, 4 }) {
        const QVector<quint32> position
            = sortkeys::positions(records, 2, TraceParser::instance()->texts(), never, threads);
        ASSERT_EQ(position.size(), records.size());
        QVector<int> got(records.size());
        for (int row = 0; row < records.size(); ++row)
            got[static_cast<int>(position[row])] = row;
        EXPECT_EQ(got, want) << threads << " threads";
    }

    // Through the view's model, both ways: descending is the exact reverse.
    MonitorEventModel model;
    model.loadFile(writeTlog(bytesOf(records)));
    MonitorEventFilterModel filter;
    filter.setSourceModel(&model);
    QVector<int> reversed = want;
    std::reverse(reversed.begin(), reversed.end());
    for (Qt::SortOrder order : { Qt::AscendingOrder, Qt::DescendingOrder }) {
        filter.sort(2, order);
        QVector<int> got;
        for (int row = 0; row < filter.rowCount(); ++row)
            got.append(filter.mapToSource(filter.index(row, 0)).row());
        EXPECT_EQ(got, order == Qt::AscendingOrder ? want : reversed) << order;
    }
}

TEST(TraceViewChild, SortsOffTheGuiThreadAndTheLastRequestWins)
{
    const QString path = generatedTrace(20000);
    TraceViewChild child;
    child.resize(800, 600);
    child.show();
    ASSERT_TRUE(child.openFile(path));
    auto *view = child.findChild<TraceTreeView *>();
    ASSERT_TRUE(view);
    auto *filter = qobject_cast<MonitorEventFilterModel *>(view->model());
    ASSERT_TRUE(filter);
    MonitorEventModel model;
    model.loadFile(path);
    const auto expected = [&](int column, Qt::SortOrder order) {
        QVector<int> rows(model.rowCount());
        std::iota(rows.begin(), rows.end(), 0);
        QVector<QString> keys;
        for (int row = 0; row < model.rowCount(); ++row)
            keys.append(cell(model, row, column));
        if (column > 0)
            std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return keys[a] < keys[b]; });
        if (order == Qt::DescendingOrder)
            std::reverse(rows.begin(), rows.end());
        return rows;
    };
    const auto shown = [&] {
        QVector<int> rows;
        for (int row = 0; row < filter->rowCount(); ++row)
            rows.append(filter->mapToSource(filter->index(row, 0)).row());
        return rows;
    };

    // Requests that follow each other before the first is done: only the
    // last one's order is ever shown, and the rows stay as they were (with
    // a busy cursor) until it is there.
    const struct
    {
        QVector<QPair<int, Qt::SortOrder>> requests;
    } cases[] = {
        { { { 2, Qt::AscendingOrder }, { 1, Qt::AscendingOrder } } },
        { { { 2, Qt::AscendingOrder }, { 2, Qt::DescendingOrder } } },
        { { { 1, Qt::DescendingOrder }, { 2, Qt::AscendingOrder }, { 0, Qt::DescendingOrder } } },
        { { { 2, Qt::DescendingOrder }, { 0, Qt::AscendingOrder }, { 2, Qt::AscendingOrder } } },
    };
    for (const auto &c : cases) {
        view->sortByColumn(0, Qt::AscendingOrder);
        generatedTrace(1); // the table anew, so that no keys are left over
        ASSERT_TRUE(waitFor([&] { return !filter->isSorting(); }));
        const QVector<int> before = shown();
        for (const auto &request : c.requests)
            view->sortByColumn(request.first, request.second);
        const auto last = c.requests.last();
        if (last.first > 0) {
            EXPECT_TRUE(filter->isSorting());
            EXPECT_EQ(view->viewport()->cursor().shape(), Qt::BusyCursor);
            EXPECT_EQ(shown(), before);
        }
        ASSERT_TRUE(waitFor([&] { return !filter->isSorting(); }));
        EXPECT_NE(view->viewport()->cursor().shape(), Qt::BusyCursor);
        EXPECT_EQ(shown(), expected(last.first, last.second)) << last.first << " " << last.second;
        // Nothing stale arrives later.
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(), expected(last.first, last.second)) << last.first << " " << last.second;
    }
}

TEST(TraceViewChild, ClosingWhileASortRunsLeavesNothingBehind)
{
    const QString path = generatedTrace(50000);
    for (int column : { 1, 2 }) {
        auto child = std::make_unique<TraceViewChild>();
        child->show();
        ASSERT_TRUE(child->openFile(path));
        auto *view = child->findChild<TraceTreeView *>();
        ASSERT_TRUE(view);
        view->sortByColumn(column, Qt::AscendingOrder);
        child.reset();
        // A result posted just before the end must not reach the dead model.
        QCoreApplication::processEvents();
    }
}

namespace {

// The source rows a filter over `model` should show: those whose type name
// is the filter's text (all when it is empty), in the order of the column's
// text with file order breaking ties, descending the exact reverse.
QVector<int> expectedRows(
    const MonitorEventModel &model, const MonitorEventFilterModel &filter, int column, Qt::SortOrder order)
{
    QVector<int> rows;
    QVector<QString> keys;
    for (int row = 0; row < model.rowCount(); ++row) {
        keys.append(cell(model, row, column));
        if (filter.typeFilter().isEmpty() || cell(model, row, 1) == filter.typeFilter())
            rows.append(row);
    }
    if (column > 0)
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    if (order == Qt::DescendingOrder)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

} // namespace

TEST(BackgroundSort, KeysNeededAtOnceWhileTheyAreMadeStillEndTheSort)
{
    // A parser table loaded anew makes the keys of the column sorted by
    // stale, and new ones are made off the GUI thread. A record appended
    // into the sorted rows needs them at once and makes them itself,
    // stopping that build; a filter change keeps the order of the keys
    // there were. Either way the sort asked for last must still end, in its
    // own order.
    const QString path = generatedTrace(20000);
    const QString table = QFileInfo(path).absolutePath() + QStringLiteral("/parserinfo_en.lng");
    MonitorEventModel model;
    ASSERT_TRUE(model.loadFile(path));
    MonitorEventFilterModel filter;
    filter.setSourceModel(&model);
    filter.setSortInBackground(true);
    QStringList names = model.typeNames();
    names.sort();
    ASSERT_GE(names.size(), 2);
    const struct
    {
        QVector<QPair<int, Qt::SortOrder>> asked; // after the new table
    } cases[] = {
        { {} },
        { { { 2, Qt::DescendingOrder } } },
        { { { 1, Qt::AscendingOrder } } },
        { { { 1, Qt::DescendingOrder }, { 2, Qt::AscendingOrder } } },
    };
    for (bool append : { true, false }) {
        for (const auto &c : cases) {
            filter.setTypeFilter(QString());
            filter.sort(2, Qt::AscendingOrder);
            ASSERT_TRUE(waitFor([&] { return !filter.isSorting(); }));
            ASSERT_TRUE(TraceParser::instance()->load(table));
            ASSERT_TRUE(filter.isSorting());
            QPair<int, Qt::SortOrder> last(2, Qt::AscendingOrder);
            for (const auto &sort : c.asked) {
                filter.sort(sort.first, sort.second);
                last = sort;
            }
            if (append)
                model.appendEvent(model.event(7));
            else
                filter.setTypeFilter(names.at(1));
            ASSERT_TRUE(waitFor([&] { return !filter.isSorting(); }, 10000)) << append << " " << c.asked.size();
            EXPECT_EQ(shownRows(filter), expectedRows(model, filter, last.first, last.second))
                << append << " " << c.asked.size();
        }
    }
}

TEST(BackgroundSort, AFilterChangeWhileNewKeysAreMadeMakesNoneItself)
{
    // The rows keep the order of the keys there were until the new ones
    // come from their build: the window is not held while they are made.
    const QString path = generatedTrace(20000);
    const QString table = QFileInfo(path).absolutePath() + QStringLiteral("/parserinfo_en.lng");
    MonitorEventModel model;
    ASSERT_TRUE(model.loadFile(path));
    MonitorEventFilterModel filter;
    filter.setSourceModel(&model);
    filter.setSortInBackground(true);
    QStringList names = model.typeNames();
    names.sort();
    for (int column : { 1, 2 }) {
        filter.setTypeFilter(QString());
        filter.sort(column, Qt::DescendingOrder);
        ASSERT_TRUE(waitFor([&] { return !filter.isSorting(); }));
        const QVector<int> before = shownRows(filter);
        ASSERT_TRUE(TraceParser::instance()->load(table));
        ASSERT_TRUE(filter.isSorting());
        filter.setTypeFilter(names.at(0));
        EXPECT_FALSE(model.hasSortKeys(column)) << column;
        QVector<int> kept;
        for (int row : before) {
            if (cell(model, row, 1) == names.at(0))
                kept.append(row);
        }
        EXPECT_EQ(shownRows(filter), kept) << column;
        ASSERT_TRUE(waitFor([&] { return !filter.isSorting(); }));
        EXPECT_EQ(shownRows(filter), expectedRows(model, filter, column, Qt::DescendingOrder)) << column;
    }
}

TEST(BackgroundSort, RowsChangedWhileTheKeysAreMadeAreSortedByTheirOwnKeys)
{
    // One record goes and another comes while the keys are made: as many
    // rows as before, but not the same ones.
    MonitorEventModel model;
    ASSERT_TRUE(model.loadFile(generatedTrace(5000)));
    MonitorEventFilterModel filter;
    filter.setSourceModel(&model);
    filter.setSortInBackground(true);
    for (int column : { 1, 2 }) {
        filter.sort(0, Qt::AscendingOrder);
        filter.sort(column, Qt::AscendingOrder);
        ASSERT_TRUE(filter.isSorting());
        ASSERT_TRUE(model.removeRows(0, 1));
        model.appendEvent(model.event(model.rowCount() / 2));
        ASSERT_TRUE(waitFor([&] { return !filter.isSorting(); }));
        EXPECT_EQ(shownRows(filter), expectedRows(model, filter, column, Qt::AscendingOrder)) << column;
    }
}

TEST(BackgroundSort, ATableLoadedWhileTheKeysAreMadeGivesTheNewTextsOrder)
{
    // The build goes on with the table it started with (the formatter reads
    // only that copy), then its keys are found stale and made again.
    const QString path = generatedTrace(20000);
    const QString dir = QFileInfo(path).absolutePath();
    MonitorEventModel model;
    ASSERT_TRUE(model.loadFile(path));
    MonitorEventFilterModel filter;
    filter.setSourceModel(&model);
    filter.setSortInBackground(true);
    const auto table
        = [&](const char *language) { return dir + QStringLiteral("/parserinfo_%1.lng").arg(QLatin1String(language)); };
    for (const auto &languages : { std::make_pair("en", "de"), std::make_pair("de", "en") }) {
        ASSERT_TRUE(TraceParser::instance()->load(table(languages.first)));
        filter.sort(0, Qt::AscendingOrder);
        filter.sort(2, Qt::DescendingOrder);
        ASSERT_TRUE(filter.isSorting());
        const char *language = languages.second;
        ASSERT_TRUE(TraceParser::instance()->load(table(language)));
        ASSERT_TRUE(waitFor([&] { return !filter.isSorting(); }));
        EXPECT_EQ(shownRows(filter), expectedRows(model, filter, 2, Qt::DescendingOrder)) << language;
    }
}
