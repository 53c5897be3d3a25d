/*
 * Checks that LineFramer turns bytes arriving in pieces of any size into whole lines, each with
 * its line feed. Bytes go in through append and come out through takeLine; what follows the last
 * feed waits and counts towards the limit given to the constructor. The last test keeps a large
 * backlog to show that no line is lost or reordered.
 */
#include "shared/line_framer.h"

#include <QByteArrayList>

#include <gtest/gtest.h>

namespace {

// Drains the framer: takeLine returns false once no complete line is left, and a partial one stays
// inside.
QByteArrayList takeAll(LineFramer &f)
{
    QByteArrayList lines;
    QByteArray line;
    while (f.takeLine(&line))
        lines << line;
    return lines;
}

} // namespace

TEST(LineFramer, LinesEndAtTheLineFeedOnly)
{
    const struct
    {
        QByteArrayList pieces;
        QByteArrayList lines;
        int pending;
    } rows[] = {
        { { "ok\n" }, { "ok\n" }, 0 },
        { { "o", "k", "\n" }, { "ok\n" }, 0 },
        { { "a\nb\n", "c" }, { "a\n", "b\n" }, 1 },
        { { "a\r\n" }, { "a\r\n" }, 0 }, // the carriage return stays
        { { "a\rb\n\r", "\n" }, { "a\rb\n", "\r\n" }, 0 },
        { { "\n\n" }, { "\n", "\n" }, 0 },
        { { "no end" }, {}, 6 },
        { { "", "x\n" }, { "x\n" }, 0 },
    };
    for (const auto &row : rows) {
        LineFramer f(100);
        QByteArrayList got;
        for (const QByteArray &piece : row.pieces) {
            f.append(piece);
            got += takeAll(f);
        }
        EXPECT_EQ(got, row.lines) << row.pieces.join('|').toStdString();
        EXPECT_EQ(f.pendingSize(), row.pending) << row.pieces.join('|').toStdString();
        EXPECT_FALSE(f.overflowed());
    }
}

TEST(LineFramer, OnlyAPartialLinePastTheLimitOverflows)
{
    LineFramer f(8);
    // A complete long line is a line; only what waits for its feed counts.
    f.append(QByteArray(20, 'x') + "\nshort");
    EXPECT_FALSE(f.overflowed());
    EXPECT_EQ(takeAll(f), QByteArrayList({ QByteArray(20, 'x') + '\n' }));
    // "short" and "ish" make 8 waiting bytes, exactly the limit, which is still allowed; the ninth
    // goes over it.
    f.append("ish");
    EXPECT_FALSE(f.overflowed()); // 8 bytes wait
    f.append("!");
    EXPECT_TRUE(f.overflowed());
    f.clear();
    EXPECT_FALSE(f.overflowed());
    EXPECT_EQ(f.pendingSize(), 0);
}

TEST(LineFramer, ManyLinesKeepTheirOrderAcrossCompaction)
{
    LineFramer f(1 << 20);
    QByteArray all;
    for (int i = 0; i < 20000; ++i)
        all += QByteArray::number(i) + "\n";
    all += "tail";
    QByteArrayList got;
    // About 27 pieces of 4093 bytes, with cuts falling inside lines. Taking at most 300 lines per
    // piece removes no more than 8100 of the 20000, so the rest waits for the final takeAll.
    for (int at = 0; at < all.size(); at += 4093) {
        f.append(all.mid(at, 4093));
        // Take only some, so that a backlog builds up and is compacted.
        QByteArray line;
        for (int n = 0; n < 300 && f.takeLine(&line); ++n)
            got << line;
    }
    got += takeAll(f);
    ASSERT_EQ(got.size(), 20000);
    for (int i = 0; i < got.size(); ++i)
        ASSERT_EQ(got.at(i), QByteArray::number(i) + "\n");
    EXPECT_EQ(f.pendingSize(), 4);
}
