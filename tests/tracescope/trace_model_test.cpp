// Event records and .tlog files, the event model, its filter and the views,
// offscreen.
#include "shared/lng_table.h"
#include "test_env.h"
#include "trace_test_data.h"
#include "tracescope/monitor_event_filter_model.h"
#include "tracescope/monitor_event_model.h"
#include "tracescope/trace_parser.h"
#include "tracescope/trace_view_child.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDrag>
#include <QFileInfo>
#include <QFont>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

using zq::test::bytesOf;
using zq::test::cell;
using zq::test::generatedTrace;
using zq::test::record;
using zq::test::waitFor;
using zq::test::writeTlog;

// Two records of 20 bytes and 5 stray bytes make the 45 of this file, so the load must give two
// rows and drop the tail. Later loads of an empty file and of a path that does not exist must
// leave no rows, and the signal count must reach 3: a view learns of a load that brought nothing
// too.
TEST(TlogFile, ReadsWholeRecordsAndIgnoresAShortTail)
{
    const QString path = generatedTrace(2, 5);
    ASSERT_EQ(QFileInfo(path).size(), 45);
    MonitorEventModel model;
    QSignalSpy types(&model, &MonitorEventModel::typesChanged);
    model.loadFile(path);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(types.count(), 1);
    const QByteArray bytes = zq::test::readFile(path);
    for (int row = 0; row < 2; ++row) {
        // The record is fetched through column 1 although it belongs to the whole row. Comparing
        // all 20 bytes with the file shows that loading changes no byte, not only that the fields
        // come out right.
        const MonitorEvent e = model.index(row, 1).data(MonitorEventModel::RecordRole).value<MonitorEvent>();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(e.bytes), 20), bytes.mid(row * 20, 20));
    }

    model.loadFile(writeTlog(QByteArray()));
    EXPECT_EQ(model.rowCount(), 0);
    // The model is already empty here, so this shows only that a failed load adds no rows and
    // still emits typesChanged.
    model.loadFile(QStringLiteral("/nonexistent/trace.tlog"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(types.count(), 3);
}

// A device without a size, read as a pipe would be.
class Stream : public QIODevice
{
public:
    // The device opens itself, because readTlog is given one that is ready for reading.
    explicit Stream(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        open(QIODevice::ReadOnly);
    }
    // QIODevice::size() on a sequential device tells only what is available now, so a reader
    // cannot work out the number of records beforehand and has to notice the limit while reading.
    bool isSequential() const override { return true; }

protected:
    // Hands out what is left, at most max bytes, and moves m_at on by that amount. m_at stays
    // between 0 and the size of m_bytes, so n cannot fall below 0 for a max of 0 or more; at the
    // end it is 0 and nothing is copied.
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = qMin<qint64>(max, m_bytes.size() - m_at);
        std::memcpy(data, m_bytes.constData() + m_at, static_cast<size_t>(n));
        m_at += static_cast<int>(n);
        return n;
    }
    // QIODevice declares this pure virtual, so it has to exist; the device is opened for reading
    // only, and -1 reports an error.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    int m_at = 0;
};

TEST(TlogFile, RefusesMoreRecordsThanATableHolds)
{
    // A sparse file of 2 GiB: its size alone is refused, nothing is read.
    const QString huge = zq::test::makeTempDir() + QStringLiteral("/huge.tlog");
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Growing the file by resize writes no data. 2147483648 bytes hold 107374182 whole records of
    // 20 bytes.
    ASSERT_TRUE(file.resize(qint64(1) << 31));
    // The precondition of the test: if the limit were not below this number of records, the load
    // further down would be a legitimate one and would try to read 2 GiB.
    ASSERT_LT(tlogRecordLimit(), file.size() / MonitorEvent::Size);
    file.close();
    MonitorEventModel model;
    // Two rows are loaded first, so that the 0 expected after the refused file proves that a
    // refusal also clears what was shown before.
    model.loadFile(generatedTrace(2));
    model.loadFile(huge);
    EXPECT_EQ(model.rowCount(), 0);

    // The same limit on a stream and on a file, here lowered to two records.
    const QByteArray three = bytesOf({ record(1, 0, 0), record(2, 0, 0), record(3, 0, 0) });
    // With a limit of two, 60 bytes are three whole records: refused, and no record is handed out,
    // not even the first two. 59 bytes are two records and 19 stray bytes, which do not count
    // towards the limit, so they fit.
    const struct
    {
        int bytes;
        bool fits;
        int records;
    } cases[] = { { 60, false, 0 }, { 59, true, 2 }, { 40, true, 2 }, { 20, true, 1 } };
    for (const auto &c : cases) {
        QVector<MonitorEvent> records;
        QBuffer stream;
        stream.setData(three.left(c.bytes));
        ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
        EXPECT_EQ(readTlog(&stream, &records, 2), c.fits) << c.bytes;
        EXPECT_EQ(records.size(), c.records) << c.bytes;
        Stream pipe(three.left(c.bytes));
        // The vector still holds the records of the buffer read just before. readTlog must
        // therefore replace its content: for 40 bytes the size has to be 2 again, not 4.
        EXPECT_EQ(readTlog(&pipe, &records, 2), c.fits) << "stream of " << c.bytes;
        EXPECT_EQ(records.size(), c.records) << "stream of " << c.bytes;
    }
}

// The 32 bits are taken as signed: 0xFFFFFFFF is -1, one second before 1996, and 0x80000000 is the
// earliest time, in 1927. The last two rows cross leap years: 126230400 is 1461 days, the four
// years from 1996 with one leap day, and 131328000 is 59 days more, which lands on 29 February
// 2000.
TEST(MonitorEvent, TimesCountFrom1996AsSignedSeconds)
{
    const struct
    {
        quint32 time;
        const char *shown;
    } cases[] = {
        { 0, "1996-01-01 00:00:00" },
        { 86399, "1996-01-01 23:59:59" },
        { 3600, "1996-01-01 01:00:00" },
        { 0x7FFFFFFF, "2064-01-19 03:14:07" },
        { 0x80000000, "1927-12-13 20:45:52" },
        { 0xFFFFFFFF, "1995-12-31 23:59:59" },
        { 259200, "1996-01-04 00:00:00" },
        { 126230400, "2000-01-01 00:00:00" },
        { 131328000, "2000-02-29 00:00:00" },
    };
    // Records are appended in the order of the cases, so one row number serves the model, the
    // vector and the table below.
    QVector<MonitorEvent> records;
    for (const auto &c : cases)
        records.append(record(1, 0, c.time));
    MonitorEventModel model;
    model.loadFile(writeTlog(bytesOf(records)));
    for (int row = 0; row < records.size(); ++row) {
        // The text of the time column and the record's own dateTime() are checked against the same
        // string, so that neither can drift from the other, for instance by a time zone.
        EXPECT_EQ(cell(model, row, 0), QLatin1String(cases[row].shown)) << cases[row].time;
        EXPECT_EQ(
            records[row].dateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), QLatin1String(cases[row].shown));
    }
}

// The upper byte of the category picks the colour and has to match as a whole: 0x1000 and 0x10FF
// are both green, while 0x1100 has 0x11 there and gets none. Type 1 is in the table loaded first
// and type 7 is not, which makes the same data show once decoded and once as raw bytes.
TEST(MonitorEventModel, ColumnsAndRoles)
{
    TraceParser::instance()->loadData(zq::lngEncode({ { "t_0001", "known" }, { "f_0001", "Port %d" } }));
    const QColor grey(0xEE, 0xEE, 0xEE);
    const struct
    {
        quint16 type;
        quint16 category;
        QColor colour; // invalid: none
    } cases[] = {
        { 1, 0x1000, QColor(0x2D, 0xEF, 0x2C) },
        { 1, 0x10FF, QColor(0x2D, 0xEF, 0x2C) },
        { 1, 0x1100, QColor() },
        { 1, 0x2042, QColor(0x4F, 0xD1, 0xFF) },
        { 1, 0x40FF, QColor(0xFF, 0xFF, 0x00) },
        { 7, 0x8000, QColor(0xFF, 0x00, 0x00) },
        { 7, 0x0000, QColor() },
        { 7, 0x80FF, QColor(0xFF, 0x00, 0x00) },
    };
    QVector<MonitorEvent> records;
    // Each record has the time 60, one minute past the start of 1996. Of the data 05 00 ff, "%d"
    // shows 5, so the third byte is not part of the number; the raw form shows all eight data
    // bytes, the unset ones as 00.
    for (const auto &c : cases)
        records.append(record(c.type, c.category, 60, QByteArray::fromHex("0500ff")));
    MonitorEventModel model;
    model.loadFile(writeTlog(bytesOf(records)));
    ASSERT_EQ(model.columnCount(), 3);

    for (int row = 0; row < records.size(); ++row) {
        const bool known = cases[row].type == 1;
        const QColor colour = cases[row].colour;
        EXPECT_EQ(cell(model, row, 0), QStringLiteral("1996-01-01 00:01:00"));
        EXPECT_EQ(cell(model, row, 1), known ? QStringLiteral("known") : QStringLiteral("0007"));
        EXPECT_EQ(cell(model, row, 2), known ? QStringLiteral("Port 5") : QStringLiteral("05 00 ff 00 00 00 00 00"));
        for (int column = 0; column < 3; ++column) {
            // A category colour fills all three columns. Without one, only the time column is
            // painted, in grey, and the other two return an invalid variant, which leaves the
            // background to the view.
            const QVariant background = model.index(row, column).data(Qt::BackgroundRole);
            if (colour.isValid())
                EXPECT_EQ(background.value<QBrush>().color(), colour) << row << column;
            else if (column == 0)
                EXPECT_EQ(background.value<QBrush>().color(), grey) << row;
            else
                EXPECT_FALSE(background.isValid()) << row << column;
            const QVariant font = model.index(row, column).data(Qt::FontRole);
            // Only the raw bytes of an unknown type ask for a font of their own, at the
            // application's size; everywhere else the role stays invalid and the view's font
            // applies.
            if (column == 2 && !known) {
                EXPECT_EQ(font.value<QFont>().family(), QStringLiteral("Courier"));
                EXPECT_EQ(font.value<QFont>().pointSize(), QApplication::font().pointSize());
            } else {
                EXPECT_FALSE(font.isValid()) << row << column;
            }
            const MonitorEvent e = model.index(row, column).data(MonitorEventModel::RecordRole).value<MonitorEvent>();
            EXPECT_EQ(std::memcmp(e.bytes, records[row].bytes, 20), 0);
            EXPECT_FALSE(model.index(row, column).data(Qt::ToolTipRole).isValid());
            EXPECT_FALSE(model.index(row, column).data(Qt::DecorationRole).isValid());
            // Only cells of the time column can start a drag. The drag test further down has to
            // press there for this reason.
            EXPECT_EQ(model.flags(model.index(row, column)).testFlag(Qt::ItemIsDragEnabled), column == 0);
        }
        // The key of the time column is the row number, not the time: all these records share one
        // time, yet their keys differ. Sorting by that column thus means file order, even where
        // the clock of the records stands still or jumps back.
        EXPECT_EQ(model.index(row, 0).data(MonitorEventModel::SortKeyRole), QVariant(row));
        EXPECT_EQ(model.index(row, 1).data(MonitorEventModel::SortKeyRole).toString(), cell(model, row, 1));
        EXPECT_EQ(model.index(row, 2).data(MonitorEventModel::SortKeyRole).toString(), cell(model, row, 2));
    }

    const char *headers[] = { "isdn_time", "type", "value" };
    for (int section = 0; section < 3; ++section) {
        EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString(), QLatin1String(headers[section]));
        EXPECT_EQ(model.headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));
        EXPECT_FALSE(model.headerData(section, Qt::Horizontal, Qt::ToolTipRole).isValid());
        EXPECT_FALSE(model.headerData(section, Qt::Vertical).isValid());
    }
}

// The two records differ only in the last argument of record(), 0 against 0xDEADBEEF. Text, font
// and background must be the same in each column, so this part of a record stays out of sight.
TEST(MonitorEventModel, TheWordChangesNothingShown)
{
    TraceParser::instance()->loadData(zq::lngEncode({ { "t_0001", "known" }, { "f_0001", "%d" } }));
    MonitorEventModel model;
    model.loadFile(writeTlog(bytesOf({ record(1, 0x1000, 5, "\x01", 0), record(1, 0x1000, 5, "\x01", 0xDEADBEEF) })));
    for (int column = 0; column < 3; ++column)
        for (int role : { int(Qt::DisplayRole), int(Qt::FontRole), int(Qt::BackgroundRole) })
            EXPECT_EQ(model.index(0, column).data(role), model.index(1, column).data(role));
}

// Types 1 and 2 share the name "twin", and type 9 has no name and is listed by its number as
// "0009", so four records of three types give two names.
TEST(MonitorEventModel, TypesSeenAreNamedOnce)
{
    TraceParser::instance()->loadData(
        zq::lngEncode({ { "t_0001", "twin" }, { "t_0002", "twin" }, { "t_0003", "other" } }));
    MonitorEventModel model;
    model.loadFile(writeTlog(bytesOf({ record(1, 0, 0), record(1, 0, 0), record(2, 0, 0), record(9, 0, 0) })));
    QStringList names = model.typeNames();
    // The order of typeNames() is not part of what is promised here, so the list is sorted before
    // the comparison.
    names.sort();
    EXPECT_EQ(names, QStringList({ QStringLiteral("0009"), QStringLiteral("twin") }));

    // Both spies are made after the load, so they count the append alone: one insertion, and one
    // change of types because type 3 was not seen before.
    QSignalSpy types(&model, &MonitorEventModel::typesChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.appendEvent(record(3, 0, 0));
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(types.count(), 1);
    EXPECT_TRUE(model.typeNames().contains(QStringLiteral("other")));

    // Removing rows leaves the set of types as it was.
    EXPECT_TRUE(model.removeRows(0, 4));
    // One row is left, so row 1 lies past the end: the call must return false and remove nothing.
    EXPECT_FALSE(model.removeRows(1, 1));
    EXPECT_EQ(model.rowCount(), 1);
    // The names are still "0009", "twin" and "other", although only the record of type 3 remains.
    EXPECT_EQ(model.typeNames().size(), 3);
}

TEST(MonitorEventModel, CopiesCellsAsTabSeparatedTextInFileOrder)
{
    TraceParser::instance()->loadData(zq::lngEncode({ { "t_0001", "one" }, { "f_0001", "n=%b" } }));
    QVector<MonitorEvent> records;
    // Record k has k both as its time and as its data byte, so the copied text tells which row it
    // came from.
    for (int k = 0; k < 8; ++k)
        records.append(record(1, 0, static_cast<quint32>(k), QByteArray(1, static_cast<char>(k))));
    MonitorEventModel model;
    model.loadFile(writeTlog(bytesOf(records)));
    // mimeData() returns a new object that the caller owns, hence the unique_ptr.
    const auto copy = [&model](const QVector<QPair<int, int>> &cells) {
        QModelIndexList indexes;
        for (const auto &c : cells)
            indexes.append(model.index(c.first, c.second));
        std::unique_ptr<QMimeData> mime(model.mimeData(indexes));
        return mime->text();
    };
    const QString row5 = QStringLiteral("1996-01-01 00:00:05\tone\tn=5");
    const QString row6 = QStringLiteral("1996-01-01 00:00:06\tone\tn=6");
    EXPECT_EQ(copy({ { 5, 0 }, { 5, 1 }, { 5, 2 }, { 6, 0 }, { 6, 1 }, { 6, 2 } }), row5 + QLatin1Char('\n') + row6);
    // The same six cells in reverse give the same text: the order of the index list does not
    // count, rows come in file order and cells in column order.
    EXPECT_EQ(copy({ { 6, 2 }, { 6, 1 }, { 6, 0 }, { 5, 2 }, { 5, 1 }, { 5, 0 } }), row5 + QLatin1Char('\n') + row6);
    // The time cell was not asked for, but its place is kept as an empty field. The text starts
    // with a tab, so the columns stay aligned when pasted into a table.
    EXPECT_EQ(copy({ { 3, 2 }, { 3, 1 } }), QStringLiteral("\tone\tn=3"));
}

// Two types named "dial" must pass together, while "dial tone", which contains that name, and
// "Dial", which differs in case, must not. A type without a name is found by its number as text,
// "0077", and an empty filter lets every row through.
TEST(MonitorEventFilterModel, FiltersByTheExactTypeName)
{
    TraceParser::instance()->loadData(
        zq::lngEncode({ { "t_0001", "dial" }, { "t_0002", "dial" }, { "t_0003", "dial tone" }, { "t_0004", "Dial" } }));
    MonitorEventModel model;
    model.loadFile(
        writeTlog(bytesOf({ record(1, 0, 0), record(3, 0, 1), record(2, 0, 2), record(4, 0, 3), record(0x77, 0, 4) })));
    MonitorEventFilterModel filter;
    filter.setSourceModel(&model);
    const struct
    {
        const char *filter;
        QVector<int> times;
    } cases[] = {
        { "dial", { 0, 2 } },
        { "Dial", { 3 } },
        { "dial tone", { 1 } },
        { "0077", { 4 } },
        { "dia", {} },
        { "", { 0, 1, 2, 3, 4 } },
    };
    for (const auto &c : cases) {
        filter.setTypeFilter(QLatin1String(c.filter));
        // The times 0 to 4 were given out in file order, so they name the records: "dial" has to
        // leave 0 and 2, the records of types 1 and 2.
        QVector<int> times;
        for (int row = 0; row < filter.rowCount(); ++row)
            times.append(filter.index(row, 0).data(MonitorEventModel::RecordRole).value<MonitorEvent>().time());
        EXPECT_EQ(times, c.times) << c.filter;
    }
}

TEST(MonitorEventFilterModel, SortsByEachColumnKeepingFileOrderAmongEquals)
{
    const QString path = generatedTrace(3000);
    MonitorEventModel model;
    model.loadFile(path);
    MonitorEventFilterModel filter;
    filter.setSourceModel(&model);
    for (int column = 0; column < 3; ++column) {
        // The order that comparing the role 48 values gives, file order
        // breaking ties (so descending is ascending reversed).
        QVector<int> expected(model.rowCount());
        std::iota(expected.begin(), expected.end(), 0);
        QVector<QVariant> keys;
        for (int row = 0; row < model.rowCount(); ++row)
            keys.append(model.index(row, column).data(MonitorEventModel::SortKeyRole));
        // Falling back to the row number means that two different rows never compare as equal, so
        // there is exactly one right order for each column and direction. Column 0 compares the
        // rows themselves, because as texts "10" would come before "9".
        const auto less = [&](int a, int b) {
            if (column == 0)
                return a < b;
            const int c = keys[a].toString().compare(keys[b].toString());
            return c != 0 ? c < 0 : a < b;
        };
        for (Qt::SortOrder order : { Qt::AscendingOrder, Qt::DescendingOrder }) {
            QVector<int> want = expected;
            if (order == Qt::AscendingOrder)
                std::stable_sort(want.begin(), want.end(), less);
            else
                std::stable_sort(want.begin(), want.end(), [&](int a, int b) { return less(b, a); });
            // The model is left alone by sorting; mapping each shown row back to its source row
            // gives the order to compare.
            filter.sort(column, order);
            QVector<int> got;
            for (int row = 0; row < filter.rowCount(); ++row)
                got.append(filter.mapToSource(filter.index(row, 0)).row());
            EXPECT_EQ(got, want) << "column " << column << " order " << order;
        }
    }
    // Rows appended after the keys were made sort among the others.
    filter.sort(2, Qt::AscendingOrder);
    // The filter is sorted while these two arrive, so it has to place them itself; no sort() is
    // called before the check that follows.
    model.appendEvent(record(0x0101, 0, 0, QByteArray::fromHex("0000")));
    model.appendEvent(record(0x0f00, 0, 0, QByteArray::fromHex("ffffffffffffffff")));
    for (int row = 1; row < filter.rowCount(); ++row)
        ASSERT_LE(cell(filter, row - 1, 2), cell(filter, row, 2)) << row;
    // Sorting again makes keys for them too, so that no comparison formats.
    EXPECT_FALSE(model.hasSortKeys(2));
    filter.sort(2, Qt::DescendingOrder);
    // The appends left column 2 without keys for all rows, and sort() has to ask the model for a
    // full set again.
    EXPECT_TRUE(model.hasSortKeys(2));
    for (int row = 1; row < filter.rowCount(); ++row)
        ASSERT_GE(cell(filter, row - 1, 2), cell(filter, row, 2)) << row;
}

// Changing the filter must not need a new sort() to get the order right, and a selection must
// follow its record rather than its row number. Both are checked against an order worked out from
// the model alone, in several columns and directions.
TEST(MonitorEventFilterModel, FilterChangesKeepTheSortedOrderAndTheCurrentRecord)
{
    MonitorEventModel model;
    model.loadFile(generatedTrace(2000));
    MonitorEventFilterModel filter;
    filter.setSourceModel(&model);
    // The selection model works on the filter's rows, as a view's would, so its current index
    // shows whether the filter keeps indexes held from outside pointing at the right record.
    QItemSelectionModel selection(&filter);
    QStringList names = model.typeNames();
    names.sort();
    // The cases below use the first two names.
    ASSERT_GE(names.size(), 2);
    // What the view should show: the records the filter lets through, in
    // the order of the column's key, file order breaking ties, descending
    // the exact reverse.
    const auto expected = [&](int column, Qt::SortOrder order) {
        QVector<int> rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (filter.typeFilter().isEmpty() || cell(model, row, 1) == filter.typeFilter())
                rows.append(row);
        }
        // For column 0 the comparison is always false, so the stable sort leaves the rows in file
        // order.
        std::stable_sort(rows.begin(), rows.end(),
            [&](int a, int b) { return column > 0 && cell(model, a, column) < cell(model, b, column); });
        // Reversing the whole list also reverses rows with equal keys, so in descending order the
        // later record of two equals comes first.
        if (order == Qt::DescendingOrder)
            std::reverse(rows.begin(), rows.end());
        return rows;
    };
    const auto shown = [&] {
        QVector<int> rows;
        for (int row = 0; row < filter.rowCount(); ++row)
            rows.append(filter.mapToSource(filter.index(row, 0)).row());
        return rows;
    };
    const struct
    {
        int column;
        Qt::SortOrder order;
        // The filters are applied one after the other without sorting in between, so each starts
        // from the rows the one before left: narrowing, widening and going from one name to
        // another are all met.
        const QStringList filters;
    } cases[] = {
        { 2, Qt::AscendingOrder, { names.at(0), QString(), names.at(1) } },
        { 2, Qt::DescendingOrder, { QString(), names.at(1), QString() } },
        { 1, Qt::DescendingOrder, { names.at(1), QString() } },
        { 0, Qt::DescendingOrder, { names.at(0), QString() } },
    };
    for (const auto &c : cases) {
        // Each case starts with all records, so the sort takes in rows that the last filter of the
        // case before had hidden.
        filter.setTypeFilter(QString());
        filter.sort(c.column, c.order);
        ASSERT_EQ(shown(), expected(c.column, c.order)) << c.column;
        for (const QString &name : c.filters) {
            // The current record, kept when the filter lets it through.
            const int current = filter.mapToSource(filter.index(filter.rowCount() / 2, 0)).row();
            // The middle row is made current, not the first, so that its row number is likely to
            // change when rows around it come or go.
            selection.setCurrentIndex(filter.index(filter.rowCount() / 2, 0), QItemSelectionModel::ClearAndSelect);
            const bool stays = name.isEmpty() || cell(model, current, 1) == name;
            filter.setTypeFilter(name);
            EXPECT_EQ(shown(), expected(c.column, c.order)) << c.column << " " << name.toStdString();
            // A record that is filtered out must leave no current index at all, not pass it to a
            // neighbour; mapToSource() of an invalid index has row -1.
            EXPECT_EQ(filter.mapToSource(selection.currentIndex()).row(), stays ? current : -1) << name.toStdString();
            EXPECT_EQ(filter.mapFromSource(model.index(current, 2)).isValid(), stays);
        }
    }

    // Records removed from the model leave the view in its order.
    filter.setTypeFilter(QString());
    filter.sort(2, Qt::AscendingOrder);
    // Fifty rows in a run in the model may lie scattered in the sorted view, so they can leave in
    // several signals; at least one is required, which shows that they are reported as removals.
    QSignalSpy removed(&filter, &QAbstractItemModel::rowsRemoved);
    ASSERT_TRUE(model.removeRows(100, 50));
    EXPECT_GE(removed.count(), 1);
    EXPECT_EQ(filter.rowCount(), model.rowCount());
    EXPECT_EQ(shown(), expected(2, Qt::AscendingOrder));

    // Appended records go where the order puts them, in either direction.
    for (Qt::SortOrder order : { Qt::DescendingOrder, Qt::AscendingOrder }) {
        filter.sort(1, order);
        // Copies of rows already present are appended, so each new record has an equal and its
        // place depends on the tie rule: after its equals in ascending order, before them in
        // descending order.
        model.appendEvent(model.event(7));
        model.appendEvent(model.event(model.rowCount() / 2));
        EXPECT_EQ(shown(), expected(1, order)) << order;
    }
}

// The kind of the key decides the comparison. As texts, 10, 9 and 100 would sort as 10, 100, 9,
// but as integers the rows come as 1, 0, 2. Texts go by code unit, so "B" stands before "a". The
// two fives keep their source order, 0 before 1.
TEST(MonitorEventFilterModel, ComparesOtherModelsBySortKeyKind)
{
    // Keys of another model: integers as integers, date-times as date-times,
    // all else as texts in code unit order; rows without a record are
    // filtered out.
    const QDateTime t0(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    const struct
    {
        QVector<QVariant> keys;
        QVector<int> sorted; // source rows
    } cases[] = {
        { { 10, 9, 100 }, { 1, 0, 2 } },
        { { QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a") }, { 1, 2, 0 } },
        { { t0.addSecs(60), t0, t0.addDays(-1) }, { 2, 1, 0 } },
        { { 5, 5, 4 }, { 2, 0, 1 } },
    };
    for (const auto &c : cases) {
        QStandardItemModel source;
        for (const QVariant &key : c.keys) {
            auto *item = new QStandardItem;
            // Only the sort key is set. These rows carry no record, yet they are shown, because no
            // type filter is set in this loop.
            item->setData(key, MonitorEventModel::SortKeyRole);
            source.appendRow(item);
        }
        MonitorEventFilterModel filter;
        filter.setSourceModel(&source);
        filter.sort(0);
        QVector<int> got;
        for (int row = 0; row < filter.rowCount(); ++row)
            got.append(filter.mapToSource(filter.index(row, 0)).row());
        EXPECT_EQ(got, c.sorted) << c.keys.first().toString().toStdString();
    }

    TraceParser::instance()->loadData(zq::lngEncode({ { "t_0001", "dial" } }));
    QStandardItemModel source;
    // Row 0 has the type named "dial", row 1 a type without a name, and row 2 no record at all, so
    // with the filter set only row 0 may remain.
    for (int k = 0; k < 3; ++k) {
        auto *item = new QStandardItem;
        if (k < 2)
            item->setData(QVariant::fromValue(record(k == 0 ? 1 : 2, 0, 0)), MonitorEventModel::RecordRole);
        source.appendRow(item);
    }
    MonitorEventFilterModel filter;
    filter.setSourceModel(&source);
    filter.setTypeFilter(QStringLiteral("dial"));
    ASSERT_EQ(filter.rowCount(), 1);
    EXPECT_EQ(filter.mapToSource(filter.index(0, 0)).row(), 0);
}

TEST(TraceViewChild, OpensAGeneratedFileDecodedWithTheLastRowSelected)
{
    const QString path = generatedTrace(500);
    TraceViewChild child;
    child.resize(800, 600);
    // The widget has to be shown, since the scroll bar is checked below and needs a layout to get
    // its range.
    child.show();
    child.openFile(path);
    EXPECT_EQ(child.windowTitle(), path);
    auto *view = child.findChild<TraceTreeView *>();
    auto *combo = child.findChild<QComboBox *>();
    ASSERT_TRUE(view && combo);
    QAbstractItemModel *shown = view->model();
    ASSERT_EQ(shown->rowCount(), 500);

    // Decoded rows: the parser's texts, known types by name.
    TraceParser *parser = TraceParser::instance();
    // Counts the rows whose value differs from the plain hex form. Comparing with the parser alone
    // would also pass if it knew no type and returned raw bytes for every record.
    int decoded = 0;
    for (int row = 0; row < shown->rowCount(); ++row) {
        const MonitorEvent e = shown->index(row, 0).data(MonitorEventModel::RecordRole).value<MonitorEvent>();
        EXPECT_EQ(cell(*shown, row, 1), parser->typeName(e.type()));
        EXPECT_EQ(cell(*shown, row, 2), parser->eventText(e.type(), e.data(), 8));
        const QByteArray data(reinterpret_cast<const char *>(e.data()), 8);
        if (cell(*shown, row, 2) != QString::fromLatin1(data.toHex(' ')))
            ++decoded;
    }
    EXPECT_GT(decoded, 300);

    // The last row alone is current and selected, and shows at the bottom
    // a moment later.
    EXPECT_EQ(view->currentIndex().row(), 499);
    const QModelIndexList selected = view->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 499);
    QScrollBar *bar = view->verticalScrollBar();
    // The maximum must be above 0 first: before the layout is done both values can be 0, and the
    // comparison alone would then hold without any scrolling.
    EXPECT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    EXPECT_FALSE(child.windowIcon().isNull());

    // The type list fills once the queued change arrives.
    ASSERT_TRUE(waitFor([&] { return combo->count() > 1; }));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("any"));
    // Entry 0 is the one for no filter, so the names start at 1. They must be sorted and free of
    // duplicates, as several types may share a name.
    QStringList names;
    for (int k = 1; k < combo->count(); ++k)
        names.append(combo->itemText(k));
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());

    // Filter by one name.
    const QString name = QStringLiteral("port_state");
    const int position = combo->findText(name);
    ASSERT_GT(position, 0);
    combo->setCurrentIndex(position);
    // The position of the list and the filter are set by separate calls, so the check does not
    // depend on which signal of the combo box reaches selectType().
    child.selectType(position);
    ASSERT_GT(shown->rowCount(), 0);
    for (int row = 0; row < shown->rowCount(); ++row)
        EXPECT_EQ(cell(*shown, row, 1), name);
    const int filteredRows = shown->rowCount();

    // A reload that renames the types keeps the position and the old filter
    // text, which no longer names anything.
    EXPECT_GT(filteredRows, 0);
    // Called for its side effect of loading the German table; the path it returns is dropped, and
    // the child keeps showing the first file.
    generatedTrace(1, 0, QStringLiteral("de"));
    ASSERT_TRUE(waitFor([&] { return combo->findText(QStringLiteral("Portzustand")) > 0; }));
    EXPECT_EQ(combo->findText(name), -1);
    // The list now has other names at its positions, but the choice stays where it was. The filter
    // still holds "port_state", which matches no renamed type exactly, so no row is left until a
    // type is selected again.
    EXPECT_EQ(combo->currentIndex(), position);
    EXPECT_EQ(shown->rowCount(), 0);
    EXPECT_EQ(cell(*shown, 0, 1), QString());

    // Position 0 lifts the filter, and all 500 records are back without a new load.
    child.selectType(0);
    ASSERT_EQ(shown->rowCount(), 500);

    // Copy the selected cells to the clipboard.
    view->selectionModel()->select(shown->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(child.actions().size(), 1);
    EXPECT_EQ(child.actions().first()->text(), QStringLiteral("copy"));
    EXPECT_EQ(child.actions().first()->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_EQ(child.contextMenuPolicy(), Qt::ActionsContextMenu);
    // Triggering the action stands in for the shortcut and the context menu. The whole of row 0 is
    // selected, so the clipboard must hold its three cells joined by tabs.
    child.actions().first()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
        cell(*shown, 0, 0) + QLatin1Char('\t') + cell(*shown, 0, 1) + QLatin1Char('\t') + cell(*shown, 0, 2));
}

TEST(TraceViewChild, DragsEverySelectedCellWithThePicture)
{
    TraceParser::instance()->loadData(zq::lngEncode({ { "t_0001", "one" }, { "f_0001", "n=%b" } }));
    QVector<MonitorEvent> records;
    for (int k = 0; k < 4; ++k)
        records.append(record(1, 0, static_cast<quint32>(k), QByteArray(1, static_cast<char>(k))));
    TraceViewChild child;
    child.resize(600, 400);
    child.show();
    child.openFile(writeTlog(bytesOf(records)));
    auto *view = child.findChild<TraceTreeView *>();
    ASSERT_TRUE(view);
    // Descending order shows the records as 3, 2, 1, 0, so the shown rows 1 and 2 selected below
    // are records 2 and 1. The text dragged must still come in file order, record 1 first.
    view->sortByColumn(0, Qt::DescendingOrder);
    QAbstractItemModel *shown = view->model();
    view->selectionModel()->select(
        QItemSelection(shown->index(1, 0), shown->index(2, 2)), QItemSelectionModel::ClearAndSelect);

    // Press on a selected cell of the time column and move the mouse away.
    QWidget *viewport = view->viewport();
    const QPoint from = view->visualRect(shown->index(1, 0)).center();
    const QPoint to = from + QPoint(0, 4 * QApplication::startDragDistance());
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    // Two moves are needed: the view takes the first as the possible beginning of a drag, and
    // starts it on a later one that is farther from the press than the start distance. The second
    // goes four times that far.
    for (const QPoint &at : { from + QPoint(1, 1), to }) {
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    // The view is the parent of the drag it starts, so the drag is found among its children; none
    // there means that the moves did not start one.
    auto *drag = view->findChild<QDrag *>();
    ASSERT_TRUE(drag);
    EXPECT_FALSE(drag->pixmap().isNull());
    ASSERT_TRUE(drag->mimeData());
    EXPECT_EQ(drag->mimeData()->text().toStdString(), "1996-01-01 00:00:01\tone\tn=1\n1996-01-01 00:00:02\tone\tn=2");
}

// Without rows there is no last one to select, so openFile() must leave both the selection and the
// current index empty.
TEST(TraceViewChild, AnEmptyFileShowsNoRowsAndNothingSelected)
{
    TraceViewChild child;
    child.openFile(writeTlog(QByteArray()));
    auto *view = child.findChild<TraceTreeView *>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->model()->rowCount(), 0);
    EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_FALSE(view->currentIndex().isValid());
}

TEST(MonitorEventFilterModel, SortsAgainByTheSameColumnAfterRowsWereRemoved)
{
    MonitorEventModel model;
    model.loadFile(generatedTrace(500));
    MonitorEventFilterModel filter;
    filter.setSourceModel(&model);
    // This first sort makes the model hold keys for column 2, which the removals below then have
    // to deal with.
    filter.sort(2, Qt::AscendingOrder);
    // The keys kept must still be positions of the rows that are left.
    ASSERT_TRUE(model.removeRows(10, 20));
    // The first removal takes rows from the middle, the second shifts every remaining row by one;
    // 479 of 500 are left. Keys kept at their old positions would now belong to other records.
    ASSERT_TRUE(model.removeRows(0, 1));
    filter.sort(2, Qt::DescendingOrder);
    QVector<int> want(model.rowCount());
    std::iota(want.begin(), want.end(), 0);
    // The expected order is worked out from the cell texts as they are now, so it does not use the
    // keys under test. Reversing it afterwards gives descending order, ties included.
    std::stable_sort(want.begin(), want.end(), [&](int a, int b) { return cell(model, a, 2) < cell(model, b, 2); });
    std::reverse(want.begin(), want.end());
    QVector<int> got;
    for (int row = 0; row < filter.rowCount(); ++row)
        got.append(filter.mapToSource(filter.index(row, 0)).row());
    EXPECT_EQ(got, want);
}

TEST(MonitorEventModel, AppendingOneOfItsOwnRows)
{
    // The row handed in lives in the model's own storage, which an append
    // may move: it must be read before.
    MonitorEventModel model;
    model.appendEvent(record(0x0f00, 0, 0));
    // Sixty-four appends make the storage grow several times over, so some of them hand in a row
    // that is about to move.
    for (int i = 0; i < 64; ++i)
        model.appendEvent(model.event(0));
    ASSERT_EQ(model.rowCount(), 65);
    // The last row is a copy of the first, so its type tells whether the bytes arrived whole, and
    // its name must be among the types seen.
    EXPECT_EQ(model.event(64).type(), 0x0f00);
    EXPECT_TRUE(model.typeNames().contains(model.event(64).typeName()));
}
