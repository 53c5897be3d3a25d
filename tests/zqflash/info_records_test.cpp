// The information records and area lines without a line: copies cut to
// their widths, the log lines by layout, the layout check, and the items the
// area lines give (or the error of a line that names no file).
#include "zqflash/comm/info_records.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zq::flash;

namespace {

// An item of length bytes after its length byte, with texts and bytes placed
// at record positions (the length byte is position 0).
std::vector<uint8_t> item(int length, std::initializer_list<std::pair<int, QByteArray>> parts)
{
    // One byte more than length, because the length byte does not count itself: item(60, ...)
    // gives 61 bytes, and a position up to 60 is valid. Bytes that no part covers stay zero.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length) + 1, 0);
    bytes[0] = static_cast<uint8_t>(length);
    for (const auto &part : parts) {
        // The checked at() throws when a part runs past the item, so a wrong position in a test
        // row fails loudly instead of writing beyond the vector. Parts are placed in order, and a
        // later one overwrites an earlier one where they overlap.
        for (int k = 0; k < part.second.size(); ++k)
            bytes.at(static_cast<std::size_t>(part.first + k)) = static_cast<uint8_t>(part.second[k]);
    }
    return bytes;
}

// The record is exactly N bytes, and the item may be longer or shorter than that. A short item
// ends in memory after its own last byte, so copyRecord has to go by the item's length byte when
// it reads and by N when it writes.
template <int N> std::vector<uint8_t> copied(const std::vector<uint8_t> &from)
{
    std::vector<uint8_t> record(N);
    copyRecord(from.data(), record.data(), N);
    return record;
}

} // namespace

TEST(InfoRecords, CopyKeepsTheWidthAndZeroesBeyondTheItem)
{
    // 255 is the largest value the length byte can hold, which makes the source 256 bytes. The
    // length byte is expected to arrive unchanged even though the record holds fewer bytes than it
    // announces, so code reading a record cannot take byte 0 as the number of bytes present.
    std::vector<uint8_t> big(256, 0xAA);
    big[0] = 255;
    const auto cut = copied<kSecondRecordSize>(big);
    EXPECT_EQ(cut[0], 255);
    EXPECT_EQ(cut[75], 0xAA);

    // A short item over a buffer that held an older, longer record.
    std::vector<uint8_t> record(kFirstRecordSize, 0x55);
    // Positions 1 to 3 receive 2, 7 and 9, so record[3] is the last byte that comes from the item.
    // From position 4 on, the old 0x55 must have become zero, or parts of an earlier record would
    // show up in the log lines.
    const auto small = item(3, { { 1, "\x02\x07\x09" } });
    copyRecord(small.data(), record.data(), kFirstRecordSize);
    EXPECT_EQ(record[3], 9);
    for (int k = 4; k < kFirstRecordSize; ++k)
        ASSERT_EQ(record[k], 0) << k;
}

TEST(InfoRecords, FirstRecordLines)
{
    // Only these two texts exist. The row with 3 at position 31 shows "ok", which is text 7003,
    // while the rows with 0 there expect the line with nothing after its tab.
    MapTextTable texts;
    texts.insert(6003, QStringLiteral("First record:"));
    texts.insert(7003, QStringLiteral("ok"));
    struct Row
    {
        const char *name;
        std::vector<uint8_t> item;
        QStringList lines;
    };
    // The expected lines fix the field widths. The module version fills positions 11 to 18 and the
    // main version 19 to 27, eight and nine characters without a terminator. The date takes 11
    // characters from position 50, so "01.02.2026 12" loses its "12". The first row carries a date
    // too, which layout 1 must leave out. The count 0x0c at position 28 is printed in decimal as
    // 12.
    const Row rows[] = {
        { "layout 1 has no update time",
            item(60,
                { { 1, "\x01" }, { 10, "\x01" }, { 11, "U1.0" }, { 19, "M2.0" }, { 28, "\x0c" }, { 31, "\x03" },
                    { 50, "01.02.2026" } }),
            { "First record:", " Last update result:\tok", " Mainprogram:\tactive", " Vers. updatemodule:\tU1.0",
                " Vers. mainprogram:\tM2.0", " Number of updates:\t12" } },
        // Texts that fill their width stop there, not in the next field.
        { "layout 2, texts at their widths",
            item(70,
                { { 1, "\x02" }, { 11, "ABCDEFGH" }, { 19, "123456789" }, { 28, "\x00X" }, { 50, "01.02.2026 12" } }),
            { "First record:", " Last update result:\t", " Mainprogram:\tinactive", " Vers. updatemodule:\tABCDEFGH",
                " Vers. mainprogram:\t123456789", " Number of updates:\t0", " Last update:\t01.02.2026 " } },
        { "a short item reads zeros", item(2, { { 1, "\x02\x01" } }),
            { "First record:", " Last update result:\t", " Mainprogram:\tinactive", " Vers. updatemodule:\t",
                " Vers. mainprogram:\t", " Number of updates:\t0", " Last update:\t" } },
    };
    // Each item goes through copyRecord first, as the line functions read fixed positions. The
    // last item has only three bytes, and it is the zero filling that makes its missing fields
    // read as empty texts and a count of 0.
    for (const Row &row : rows) {
        const auto r = copied<kFirstRecordSize>(row.item);
        EXPECT_EQ(firstRecordLines(r.data(), &texts), row.lines) << row.name;
    }
    // Without a text table the numbered lines are empty, nothing fails.
    EXPECT_EQ(firstRecordLines(copied<kFirstRecordSize>(rows[0].item).data(), nullptr).size(), 6);
}

TEST(InfoRecords, SecondRecordLines)
{
    struct Row
    {
        const char *name;
        std::vector<uint8_t> item;
        QStringList lines;
    };
    // The explicit length is needed because the sixth byte is zero, where a plain literal would
    // end. The sums are stored low byte first: 34 12 is printed as 1234, and 01 00 as 0001 with
    // its leading zeros.
    const QByteArray sums("\x34\x12\xcd\xab\x01\x00\xff\xff", 8);
    // The first two rows hold data that must not be printed: sums in layout 0 and a slave version
    // in layout 3. In the layout 4 row the X at position 68 is overwritten by the S of the next
    // part, so the first slave version has eight characters, 60 to 67. The second starts at 68 and
    // is cut after position 75, where the record ends, although the item goes on to 90.
    const Row rows[] = {
        { "layout 0 has no checksums", item(75, { { 52, sums } }), {} },
        { "layout 3: checksums only", item(75, { { 1, "\x03" }, { 52, sums }, { 60, "S1" } }),
            { " CRC Mainprogram:\t1234", " CRC updatemodule:\tabcd" } },
        { "layout 4: the slave too, its main version to the record's end",
            item(90, { { 1, "\x04" }, { 52, sums }, { 60, "SU-12345X" }, { 68, "SM-1234567" } }),
            { " CRC Mainprogram:\t1234", " CRC updatemodule:\tabcd", " Vers. updatemodule slave:\tSU-12345",
                " Vers. mainprogram slave:\tSM-12345", " CRC Mainprogram slave:\t0001",
                " CRC updatemodule slave:\tffff" } },
    };
    for (const Row &row : rows)
        EXPECT_EQ(secondRecordLines(copied<kSecondRecordSize>(row.item).data()), row.lines) << row.name;
}

TEST(InfoRecords, ThirdRecordLinesByLayout)
{
    // Module k (from 0) holds the bytes k0 k1 k2 k3; the configuration
    // bytes are c1 c2 (master) and d1 d2 (slave).
    auto record = [](int layout, int count) {
        // Every module byte is distinct, so a line built from a wrong position shows where it was
        // read: 52 is byte 2 of module 5.
        std::vector<uint8_t> r(kThirdRecordSize, 0);
        r[0] = 48;
        r[1] = static_cast<uint8_t>(layout);
        r[2] = 0x42;
        // The jump from 19 to 27 leaves room for positions 23 to 26, which hold the two master
        // configuration bytes, the module count and the slave's hardware byte. The slave's modules
        // follow, with its configuration bytes last at 47 and 48.
        const int positions[] = { 3, 7, 11, 15, 19, 27, 31, 35, 39, 43 };
        for (int k = 0; k < 10; ++k) {
            for (int b = 0; b < 4; ++b)
                r[static_cast<std::size_t>(positions[k] + b)] = static_cast<uint8_t>(k << 4 | b);
        }
        r[23] = 0xc1;
        r[24] = 0xc2;
        r[25] = static_cast<uint8_t>(count);
        r[26] = 0x99;
        r[47] = 0xd1;
        r[48] = 0xd2;
        return r;
    };
    const QStringList head = { " Hardware:\t42", "Moduleversions:" };
    const QStringList five = { " On board:\t00010203", " Slot 1:\t10111213", " Slot 2:\t20212223", " Slot 3:\t30313233",
        " Slot 4:\t40414243" };
    struct Row
    {
        const char *name;
        int layout;
        int count;
        QStringList lines;
    };
    // The layout decides whether the count matters. Layouts 1 and 3 list five modules even for a
    // count of 0 or 1, and layout 4 stops at the count. Layout 5 prints the five and then count
    // minus five slave modules, so a count of 7 adds two and 10 adds all five. Layouts 6, 7 and 9
    // number the slots from 01 up to the count. Configuration lines depend on the layout alone: 5
    // and 9 have none, although the bytes are filled in.
    const Row rows[] = {
        { "layout 1: five modules whatever the count", 1, 0, head + five },
        { "layout 3: the configuration", 3, 1,
            head + five + QStringList { " Mainboard Conf.:\tc1", " Basic module:\tc2" } },
        { "layout 4, count 2", 4, 2,
            head
                + QStringList { five[0], five[1], " Mainboard Conf.:\tc1", " Basic module:\tc2",
                    " Mainboard Conf. slave:\td1", " Basic module slave:\td2" } },
        { "layout 5, count 10: every slave line, no configuration", 5, 10,
            head + five
                + QStringList { " Hardware slave:\t99", " Slot 5 slave:\t50515253", " Slot 6 slave:\t60616263",
                    " Slot 7 slave:\t70717273", " Slot 8 slave:\t80818283", " on board slave:\t90919293" } },
        { "layout 5, count 7", 5, 7,
            head + five
                + QStringList { " Hardware slave:\t99", " Slot 5 slave:\t50515253", " Slot 6 slave:\t60616263" } },
        { "layout 6, count 6", 6, 6,
            head
                + QStringList { " Slot 01:\t00010203", " Slot 02:\t10111213", " Slot 03:\t20212223",
                    " Slot 04:\t30313233", " Slot 05:\t40414243", " Slot 06:\t50515253", " Mainboard Conf.:\tc1",
                    " DSP Conf.:\tc2" } },
        { "layout 7, count 10", 7, 10,
            head
                + QStringList { " Slot 01:\t00010203", " Slot 02:\t10111213", " Slot 03:\t20212223",
                    " Slot 04:\t30313233", " Slot 05:\t40414243", " Slot 06:\t50515253", " Slot 07:\t60616263",
                    " Slot 08:\t70717273", " Slot 09:\t80818283", " Slot 10:\t90919293", " Mainboard Conf.:\tc1",
                    " DSP Conf.:\tc2", " Mainboard Conf. slave:\td1", " DSP Conf. slave:\td2" } },
        { "layout 9: slots, no configuration", 9, 1, head + QStringList { " Slot 01:\t00010203" } },
    };
    for (const Row &row : rows)
        EXPECT_EQ(thirdRecordLines(record(row.layout, row.count).data()), row.lines) << row.name;
}

TEST(InfoRecords, LayoutCheck)
{
    std::vector<uint8_t> r(kThirdRecordSize, 0);
    struct Row
    {
        int byte6;
        int check;
        int job;
        bool refused;
    };
    // Refusal needs three things together: byte 6 equal to 1, a check value other than 0, and job
    // 1. Each row after the first two changes one of them and expects acceptance, and the row with
    // check 5 shows that the value need not be 1.
    const Row rows[] = { { 1, 1, 1, true }, { 1, 5, 1, true }, { 1, 0, 1, false }, { 2, 1, 1, false },
        { 0, 1, 1, false }, { 1, 1, 2, false }, { 1, 1, 3, false } };
    for (const Row &row : rows) {
        // Only byte 6 changes from row to row; the rest of the record stays zero, so no other byte
        // can be the cause of a refusal here.
        r[6] = static_cast<uint8_t>(row.byte6);
        EXPECT_EQ(layoutRefuses(r.data(), row.check, row.job), row.refused)
            << row.byte6 << " " << row.check << " " << row.job;
    }
}

TEST(AreaLines, ItemsOfTheThreeForms)
{
    const QDate day(2026, 3, 7);
    // Ten characters and a terminating zero make 11 bytes. The day is passed in rather than taken
    // from the system clock, which keeps the expected items the same on any date.
    const QByteArray date = QByteArray("07.03.2026").toHex() + "00";
    struct Row
    {
        const char *name;
        QByteArray info;
        int form;
        int index;
        QByteArray key;
        uint8_t type;
        QByteArray file;
        QByteArray item; // hex, the page count 2 put in
    };
    // Values in the area line are hexadecimal and stored low byte first: 1A2 becomes a2 01.
    // FlashType is decimal, 240 being 0xF0, and differs from the fallback key only in case. The
    // item's first byte counts what follows, 0x12 for 18 bytes and 0x19 for 25. Wide values lose
    // their upper digits: 123456789 keeps 23456789 and is stored as 89 67 45 23, and 1FF keeps ff.
    const Row rows[] = {
        { "form 0: the flash type from FlashType", "FlashType=9\nflashtype=7\narea0=0 0 0 img.bin\n", 0, 0, "area0",
            0x60, "img.bin",
            "12020000"
            "0000"
                + date + "0009" },
        { "form 0: FlashType 0xF0 falls back to flashtype", "FlashType=240\nflashtype=7\narea1=1A2 5 6 b\\c.bin\n", 0,
            1, "area1", 0x60, "b\\c.bin",
            "12020000"
            "a201"
                + date + "0007" },
        { "form 0 without either key: flash type 0", "area0=3 0 0 a.bin\n", 0, 0, "area0", 0x60, "a.bin",
            "12020000"
            "0300"
                + date + "0000" },
        { "form 1: the flash type leads the line", "FlashType=9\narea0=3 2 0 0 a.bin\n", 1, 0, "area0", 0x60, "a.bin",
            "12020000"
            "0200"
                + date + "0003" },
        { "form 2: xarea when area is empty", "xarea0=5 1000 2000 302 0 a.bin\n", 2, 0, "xarea0", 0x6D, "a.bin",
            "19"
            "0102"
            "00100000"
            "00200000"
                + date
                + "00"
                  "05"
                  "0203" },
        { "form 2: wide values keep their low bytes", "xarea0=1FF 123456789 FFFFFFFF 12345 0 a.bin\n", 2, 0, "xarea0",
            0x6D, "a.bin",
            "19"
            "0102"
            "89674523"
            "ffffffff"
                + date
                + "00"
                  "ff"
                  "4523" },
        { "form 2 with an area line takes it", "area0=3 2 0 0 a.bin\nxarea0=5 1000 2000 302 0 x.bin\n", 2, 0, "area0",
            0x60, "a.bin",
            "12020000"
            "0200"
                + date + "0003" },
    };
    for (const Row &row : rows) {
        // The braces matter: with QString() in their place the line would declare a function
        // instead of an object.
        Profile descriptor(QString {});
        ASSERT_TRUE(descriptor.Parse("[INFO]\n" + row.info)) << row.name;
        AreaBegin area;
        ASSERT_TRUE(readAreaLine(descriptor, row.index, row.form, day, &area)) << row.name;
        // The page count is set after the line is read, and the expected items already contain it,
        // so this has to come before the comparison.
        area.setPages(2);
        EXPECT_EQ(area.key, row.key) << row.name;
        EXPECT_EQ(area.type, row.type) << row.name;
        EXPECT_EQ(area.file, row.file) << row.name;
        // The two item kinds differ in size, 19 and 26 bytes, so the length to compare comes from
        // the item's own length byte plus one for that byte itself.
        const int length = area.item[0] + 1;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(area.item), length).toHex(), row.item) << row.name;
    }
}

TEST(AreaLines, ALineWithoutAFileIsAnError)
{
    struct Row
    {
        const char *name;
        QByteArray info;
        int form;
        QByteArray key;
    };
    // A file name counts only in its own place. Form 1 needs four values before it, so in "0 0 0
    // img.bin" the name lands where the fourth value belongs and no file is left. Form 2 moves on
    // to xarea0 when area0 is missing or blank, and the key then names that second line.
    const Row rows[] = {
        { "no line at all", "binfiles=1\n", 0, "area0" },
        { "numbers only", "area0=0 0 0\n", 0, "area0" },
        { "form 1 one value short", "area0=0 0 0 img.bin\n", 1, "area0" },
        { "not a number", "area0=zz 0 0 a.bin\n", 0, "area0" },
        { "form 1 reads no xarea", "xarea0=5 1000 2000 302 0 a.bin\n", 1, "area0" },
        { "form 2 xarea short", "xarea0=5 1000 2000 302\n", 2, "xarea0" },
        { "blanks only", "area0=   \n", 2, "xarea0" },
    };
    for (const Row &row : rows) {
        Profile descriptor(QString {});
        ASSERT_TRUE(descriptor.Parse("[INFO]\n" + row.info)) << row.name;
        AreaBegin area;
        EXPECT_FALSE(readAreaLine(descriptor, 0, row.form, QDate(2026, 1, 1), &area)) << row.name;
        EXPECT_TRUE(area.file.isEmpty()) << row.name;
        // The key is filled in even when reading fails, so that a caller can say which line was
        // wrong.
        EXPECT_EQ(area.key, row.key) << row.name;
    }
}
