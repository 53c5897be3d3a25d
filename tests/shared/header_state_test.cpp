/*
 * Checks that the order, widths, hidden flags and sort indicator of a QHeaderView survive being
 * streamed to bytes and back. saved() and restore() wrap the two stream operators, and Header
 * supplies a header with a given number of sections. One test pins the exact bytes; others restore
 * a record into a second header and compare its state, or save it again and compare the records.
 * Damaged records must give the right stream status and leave the header as it was, which is shown
 * by saving before and after.
 */
#include "shared/qmrv_header_state.h"

#include <QBuffer>
#include <QHeaderView>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

// A horizontal header over a model of n columns.
struct Header
{
    // A QHeaderView has no sections until its model has columns, so the model's column count sets
    // the number of sections.
    explicit Header(int n)
        : model(1, n)
    {
        header.setModel(&model);
    }
    // Declared before the header so that it is destroyed after it, and the header doesn't outlive
    // its model.
    QStandardItemModel model;
    QHeaderView header { Qt::Horizontal };
};

// QDataStream writes big-endian by default, which the hex records in this file rely on.
QByteArray saved(const QHeaderView &header)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << header;
    return bytes;
}

// The stream is new for each call and starts at Ok, so the returned status comes from this read
// alone.
QDataStream::Status restore(QHeaderView &header, const QByteArray &bytes)
{
    QDataStream in(bytes);
    in >> header;
    return in.status();
}

} // namespace

TEST(HeaderState, WritesTheRecordByteForByte)
{
    Header h(3);
    // The widths are given in hex so that they can be found in the record. 0x50 is missing there:
    // section 0 gets hidden, and a hidden section is written with width 0.
    h.header.resizeSection(0, 0x50);
    h.header.resizeSection(1, 0x123);
    h.header.resizeSection(2, 0x40);
    h.header.moveSection(2, 0); // visual order 2, 0, 1
    h.header.setSortIndicator(1, Qt::DescendingOrder);
    h.header.hideSection(0);
    // The head reads version 1, sort section 1, sort order 1 (descending), 3 sections. Then each
    // section follows in logical order with its visual index, width and hidden flag: section 0 at
    // place 1, width 0, hidden; section 1 at place 2, width 0x123; section 2 at place 0, width
    // 0x40.
    const QByteArray expected = QByteArray::fromHex("0001"
                                                    "0001"
                                                    "0001"
                                                    "0003"
                                                    "0001"
                                                    "0000"
                                                    "01"
                                                    "0002"
                                                    "0123"
                                                    "00"
                                                    "0000"
                                                    "0040"
                                                    "00");
    EXPECT_EQ(saved(h.header).toHex(), expected.toHex());
}

// Every order of four sections, with a hidden section and a sort indicator
// that change with the order. Moving sections in logical order would
// scramble some of them (0->2, 1->3, 2->1, 3->0 among others).
TEST(HeaderState, RestoresEveryOrderOfFourSections)
{
    // Has to start sorted: next_permutation goes upwards from here and returns false after the
    // last of the 24 orders.
    std::array<int, 4> order { 0, 1, 2, 3 }; // order[v] = logical section shown at v
    int round = 0;
    do {
        SCOPED_TRACE(
            QStringLiteral("order %1%2%3%4").arg(order[0]).arg(order[1]).arg(order[2]).arg(order[3]).toStdString());
        Header from(4);
        // Fills the places from left to right. The section wanted at v sits at v or further right,
        // so moving it leaves the earlier places alone. For 2, 0, 3, 1: section 2 moves to the
        // front (2 0 1 3), 0 is already in place, then 3 moves to place 2 (2 0 3 1).
        for (int v = 0; v < 4; ++v)
            from.header.moveSection(from.header.visualIndex(order[v]), v);
        // The widths within a round differ by 7 (60, 67, 74, 81 in round 0), so sections that got
        // swapped would show.
        for (int i = 0; i < 4; ++i)
            from.header.resizeSection(i, 60 + 7 * i + round);
        const int hidden = round % 4;
        from.header.hideSection(hidden);
        // One section further than the hidden one: round 3 hides section 3 and sorts by section 0,
        // descending because the round is odd.
        from.header.setSortIndicator((round + 1) % 4, round % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        const QByteArray bytes = saved(from.header);

        Header to(4);
        ASSERT_EQ(restore(to.header, bytes), QDataStream::Ok);
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(to.header.logicalIndex(v), order[v]) << "visual " << v;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(to.header.isSectionHidden(i), i == hidden) << "section " << i;
            // A hidden section reports width 0, so its width can't be compared here.
            if (i != hidden)
                EXPECT_EQ(to.header.sectionSize(i), 60 + 7 * i + round) << "section " << i;
        }
        EXPECT_EQ(to.header.sortIndicatorSection(), (round + 1) % 4);
        EXPECT_EQ(to.header.sortIndicatorOrder(), round % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        EXPECT_EQ(saved(to.header), bytes);
        ++round;
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(HeaderState, RestoresOverAHeaderAlreadyRearranged)
{
    Header from(4);
    from.header.moveSection(0, 3);
    const QByteArray bytes = saved(from.header);
    Header to(4);
    // The target starts as 3, 1, 0, 2 with section 2 hidden, while the record says 1, 2, 3, 0 with
    // none hidden. The restore has to undo the old moves and show section 2 again.
    to.header.moveSection(3, 0);
    to.header.moveSection(2, 1);
    to.header.hideSection(2);
    ASSERT_EQ(restore(to.header, bytes), QDataStream::Ok);
    EXPECT_EQ(saved(to.header), bytes);
}

TEST(HeaderState, BadRecordsLeaveTheHeaderUntouched)
{
    // version, sortSection, sortOrder, count, then visual index, size and
    // hidden flag of each section: the header has three sections.
    const struct
    {
        const char *name;
        const char *hex;
        // A complete field with an impossible value gives ReadCorruptData; a record that stops too
        // early gives ReadPastEnd. A full record for three sections has 8 bytes of head and 5 for
        // each section, 23 in all.
        QDataStream::Status status;
    } rows[] = {
        { "version 2", "0002000000000003 0000004000 0001004000 0002004000", QDataStream::ReadCorruptData },
        { "version 0", "0000000000000003 0000004000 0001004000 0002004000", QDataStream::ReadCorruptData },
        { "count 2", "0001000000000002 0000004000 0001004000", QDataStream::ReadCorruptData },
        { "count 4", "0001000000000004 0000004000 0001004000 0002004000 0003004000", QDataStream::ReadCorruptData },
        { "count -1", "000100000000ffff", QDataStream::ReadCorruptData },
        { "repeated visual index", "0001000000000003 0000004000 0002004000 0002004000", QDataStream::ReadCorruptData },
        { "visual index 3", "0001000000000003 0000004000 0001004000 0003004000", QDataStream::ReadCorruptData },
        { "visual index -1", "0001000000000003 ffff004000 0001004000 0002004000", QDataStream::ReadCorruptData },
        { "sort order 2", "0001000000020003 0000004000 0001004000 0002004000", QDataStream::ReadCorruptData },
        { "sort order -1", "00010000ffff0003 0000004000 0001004000 0002004000", QDataStream::ReadCorruptData },
        { "sort section 3", "0001000300000003 0000004000 0001004000 0002004000", QDataStream::ReadCorruptData },
        { "sort section -2", "0001fffe00000003 0000004000 0001004000 0002004000", QDataStream::ReadCorruptData },
        { "empty", "", QDataStream::ReadPastEnd },
        { "one byte", "00", QDataStream::ReadPastEnd },
        { "no count", "000100000000", QDataStream::ReadPastEnd },
        { "cut in the last section", "0001000000000003 0000004000 0001004000 00020040", QDataStream::ReadPastEnd },
        { "last section missing", "0001000000000003 0002004000 0001004000", QDataStream::ReadPastEnd },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Order, width, hidden flag and sort indicator are all set away from a new header's state,
        // so a record applied in part before its error was found would change the second save.
        Header h(3);
        h.header.moveSection(0, 2);
        h.header.resizeSection(1, 77);
        h.header.hideSection(2);
        h.header.setSortIndicator(1, Qt::DescendingOrder);
        const QByteArray before = saved(h.header);
        EXPECT_EQ(restore(h.header, QByteArray::fromHex(QByteArray(row.hex).replace(' ', ""))), row.status);
        EXPECT_EQ(saved(h.header).toHex(), before.toHex());
    }
}

TEST(HeaderState, AHeaderWithoutSortIndicatorRoundTrips)
{
    Header from(2);
    // -1 is how Qt says that there is no sort indicator. It is valid in a record, whereas -2 is
    // refused in the table above.
    from.header.setSortIndicator(-1, Qt::AscendingOrder);
    const QByteArray bytes = saved(from.header);
    Header to(2);
    ASSERT_EQ(restore(to.header, bytes), QDataStream::Ok);
    EXPECT_EQ(to.header.sortIndicatorSection(), -1);
}

TEST(HeaderState, AHiddenSectionShownAfterARestoreKeepsAWidth)
{
    Header from(3);
    // The 90 doesn't come back, since hiding the section makes its recorded width 0; the final
    // checks expect the target's own default width.
    from.header.resizeSection(1, 90);
    from.header.hideSection(1);
    const QByteArray bytes = saved(from.header);
    Header to(3);
    ASSERT_EQ(restore(to.header, bytes), QDataStream::Ok);
    EXPECT_TRUE(to.header.isSectionHidden(1));
    // The record holds 0 for a hidden section: shown again, it has the width
    // it had before the restore, not none.
    to.header.showSection(1);
    EXPECT_EQ(to.header.sectionSize(1), to.header.defaultSectionSize());
    EXPECT_GT(to.header.sectionSize(1), 0);
}
