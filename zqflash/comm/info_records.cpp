// The information records and area lines of the update procedure, kept
// apart from the line so that tables and the fuzzer reach them directly.
#include "zqflash/comm/info_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zq::flash {

namespace {

constexpr int kFirstRecordHeading = 6003;
// The result byte of the first record is added to this base: result 2 shows text 7002.
constexpr int kResultTexts = 7000;

// A zero-ended text of at most width bytes; the copy's zero tail ends any
// text that would run past it.
QString recordText(const uint8_t *record, int size, int pos, int width)
{
    // Both the field's width and the record's end limit the scan, so a field without a zero byte
    // doesn't run into its neighbour.
    const int end = std::min(size, pos + width);
    int n = 0;
    while (pos + n < end && record[pos + n])
        ++n;
    return QString::fromLatin1(reinterpret_cast<const char *>(record + pos), n);
}

// Prints four bytes as eight hex digits, so 01 02 0a ff gives "01020aff". There is no range check:
// pos + 3 must lie inside the record. The highest position used is 43, in a record of 49 bytes.
QString module(const char *label, const uint8_t *r, int pos)
{
    return QString::asprintf("%s:\t%.2x%.2x%.2x%.2x", label, r[pos], r[pos + 1], r[pos + 2], r[pos + 3]);
}

QString text(const TextTable *texts, int number) { return texts ? texts->text(number) : QString(); }

} // namespace

// The length byte is copied too, so positions in a record count from it and byte 1 is the first of
// the payload. A longer item is cut to size and a shorter one leaves zeros. An item of length 30
// fills bytes 0 to 30, and byte 31, the last result, then reads as 0.
void copyRecord(const uint8_t *item, uint8_t *record, int size)
{
    std::memset(record, 0, static_cast<std::size_t>(size));
    std::memcpy(record, item, static_cast<std::size_t>(std::min(int(item[0]) + 1, size)));
}

// Low byte first, so 0x34 0x12 gives 0x1234. The caller keeps pos + 1 inside the record.
int recordWord(const uint8_t *record, int pos) { return record[pos] | record[pos + 1] << 8; }

QStringList firstRecordLines(const uint8_t record[kFirstRecordSize], const TextTable *texts)
{
    const uint8_t *r = record;
    const int size = kFirstRecordSize;
    QStringList lines;
    lines << text(texts, kFirstRecordHeading);
    lines << QStringLiteral(" Last update result:\t") + text(texts, kResultTexts + r[31]);
    lines << QStringLiteral(" Mainprogram:\t") + (r[10] ? QStringLiteral("active") : QStringLiteral("inactive"));
    lines << QStringLiteral(" Vers. updatemodule:\t") + recordText(r, size, 11, 8);
    lines << QStringLiteral(" Vers. mainprogram:\t") + recordText(r, size, 19, 9);
    lines << QString::asprintf(" Number of updates:\t%i", r[28]);
    // Byte 1 is the record's layout number. The field at 50 is shown from layout 2 on, and its 11
    // bytes end exactly with the record.
    if (r[1] >= 2)
        lines << QStringLiteral(" Last update:\t") + recordText(r, size, 50, 11);
    return lines;
}

QStringList secondRecordLines(const uint8_t record[kSecondRecordSize])
{
    const uint8_t *r = record;
    const int size = kSecondRecordSize;
    QStringList lines;
    // Layout 0 yields an empty list, and layouts 1 to 3 yield the first two sums only.
    if (r[1] >= 1) {
        lines << QString::asprintf(" CRC Mainprogram:\t%.4x", recordWord(r, 52));
        lines << QString::asprintf(" CRC updatemodule:\t%.4x", recordWord(r, 54));
    }
    // The slave's sums at 56 and 58 lie before its texts at 60 and 68, although they are listed
    // after them.
    if (r[1] >= 4) {
        lines << QStringLiteral(" Vers. updatemodule slave:\t") + recordText(r, size, 60, 8);
        lines << QStringLiteral(" Vers. mainprogram slave:\t") + recordText(r, size, 68, size - 68);
        lines << QString::asprintf(" CRC Mainprogram slave:\t%.4x", recordWord(r, 56));
        lines << QString::asprintf(" CRC updatemodule slave:\t%.4x", recordWord(r, 58));
    }
    return lines;
}

// The layout in byte 1 decides which bytes mean something and how they are labelled. Fields a
// short item didn't fill print as zeros, because copyRecord cleared them.
QStringList thirdRecordLines(const uint8_t record[kThirdRecordSize])
{
    const uint8_t *r = record;
    const int layout = r[1];
    QStringList lines;
    lines << QString::asprintf(" Hardware:\t%.2x", r[2]);
    lines << QStringLiteral("Moduleversions:");
    if (layout < 6) {
        // Layouts below 4 don't use byte 25 as a count; the fixed 5 lists the board and all four
        // slots. In layout 4 a count of 7 adds the slave's hardware byte and slots 5 and 6.
        const int n = layout < 4 ? 5 : r[25];
        lines << module(" On board", r, 3);
        lines << module(" Slot 1", r, 7);
        if (n >= 3) {
            lines << module(" Slot 2", r, 11);
            lines << module(" Slot 3", r, 15);
            lines << module(" Slot 4", r, 19);
        }
        if (layout == 4 || layout == 5) {
            if (n >= 6) {
                lines << QString::asprintf(" Hardware slave:\t%.2x", r[26]);
                lines << module(" Slot 5 slave", r, 27);
            }
            if (n >= 7)
                lines << module(" Slot 6 slave", r, 31);
            if (n >= 8)
                lines << module(" Slot 7 slave", r, 35);
            if (n >= 9)
                lines << module(" Slot 8 slave", r, 39);
            if (n >= 10)
                lines << module(" on board slave", r, 43);
        }
    } else {
        // The gap between 19 and 27 skips bytes 23 to 26, which hold the configuration bytes, the
        // module count and the slave's hardware byte. The table has ten entries, so a count above
        // 10 still lists ten slots.
        static const int positions[] = { 3, 7, 11, 15, 19, 27, 31, 35, 39, 43 };
        for (int k = 1; k <= 10; ++k) {
            // The temporary label lives until the end of the statement, and module has formatted
            // it by then.
            if (r[25] >= k)
                lines << module(QString::asprintf(" Slot %02i", k).toLatin1().constData(), r, positions[k - 1]);
        }
    }
    // Byte 24 has a different label in layouts 6 and 7 than in 2 to 4. Layouts 0, 1, 5 and those
    // above 7 get no configuration lines.
    if (layout >= 2 && layout <= 4) {
        lines << QString::asprintf(" Mainboard Conf.:\t%.2x", r[23]);
        lines << QString::asprintf(" Basic module:\t%.2x", r[24]);
        if (layout == 4) {
            lines << QString::asprintf(" Mainboard Conf. slave:\t%.2x", r[47]);
            lines << QString::asprintf(" Basic module slave:\t%.2x", r[48]);
        }
    } else if (layout == 6 || layout == 7) {
        lines << QString::asprintf(" Mainboard Conf.:\t%.2x", r[23]);
        lines << QString::asprintf(" DSP Conf.:\t%.2x", r[24]);
        if (layout == 7) {
            lines << QString::asprintf(" Mainboard Conf. slave:\t%.2x", r[47]);
            lines << QString::asprintf(" DSP Conf. slave:\t%.2x", r[48]);
        }
    }
    return lines;
}

// All three conditions must hold, so job types 2 and 3 are never refused here. Byte 6 is the last
// byte of the first module entry.
bool layoutRefuses(const uint8_t third[kThirdRecordSize], int checkLayout02, int jobType)
{
    return checkLayout02 != 0 && third[6] == 1 && jobType == 1;
}

// The page count's place depends on the item's type, so readAreaLine must have run first. Only the
// low eight bits are kept.
void AreaBegin::setPages(int pages)
{
    item[type == link::ToExchange::kAreaBegin ? 1 : 2] = static_cast<uint8_t>(pages);
}

// A line under "area" wins even in form 2 and above; "xarea" is tried only when that line is
// empty. The result is false when no file name was read, though out is filled by then.
bool readAreaLine(const Profile &descriptor, int index, int form, const QDate &today, AreaBegin *out)
{
    *out = AreaBegin();
    const QByteArray number = QByteArray::number(index);
    out->key = "area" + number;
    out->line = descriptor.GetString("INFO", out->key);
    char file[256] = {};
    uint8_t *item = out->item;
    // sscanf leaves the fields it doesn't reach untouched, so these zeros are what a short or
    // missing line puts into the item.
    unsigned a = 0, d = 0, e = 0, area = 0, flashType = 0;
    unsigned long b = 0, c = 0;
    int datePos = 0;
    if (out->line.isEmpty() && form >= 2) {
        out->key = "xarea" + number;
        out->line = descriptor.GetString("INFO", out->key);
        std::sscanf(out->line.constData(), "%x %lx %lx %x %x %255s", &a, &b, &c, &d, &e, file);
        out->type = link::ToExchange::kAreaBeginExtended;
        item[0] = 25;
        item[1] = 1;
        // The two long values are stored low byte first: 0x10000 becomes 00 00 01 00 in bytes 3 to
        // 6.
        for (int k = 0; k < 4; ++k) {
            item[3 + k] = static_cast<uint8_t>(b >> (8 * k));
            item[7 + k] = static_cast<uint8_t>(c >> (8 * k));
        }
        datePos = 11;
        item[23] = static_cast<uint8_t>(a);
        item[24] = static_cast<uint8_t>(d);
        item[25] = static_cast<uint8_t>(d >> 8);
    } else {
        // Lines of form 0 carry no flash type, so it comes from a key of its own. Here 0xF0 serves
        // as the mark for "not found" and leads to the second spelling. From form 1 on the type is
        // the line's first field.
        if (form <= 0) {
            std::sscanf(out->line.constData(), "%x %lx %x %255s", &area, &b, &d, file);
            flashType = static_cast<unsigned>(descriptor.GetInt("INFO", "FlashType", 0xF0));
            if (flashType == 0xF0)
                flashType = static_cast<unsigned>(descriptor.GetInt("INFO", "flashtype", 0));
        } else {
            std::sscanf(out->line.constData(), "%x %x %lx %x %255s", &flashType, &area, &b, &d, file);
        }
        out->type = link::ToExchange::kAreaBegin;
        item[0] = 18;
        item[4] = static_cast<uint8_t>(area);
        item[5] = static_cast<uint8_t>(area >> 8);
        datePos = 6;
        item[18] = static_cast<uint8_t>(flashType);
    }
    // Ten characters and the zero byte the item already holds.
    const QByteArray date = QString::asprintf("%02i.%02i.%i", today.day(), today.month(), today.year()).toLatin1();
    std::memcpy(item + datePos, date.constData(), static_cast<std::size_t>(std::min<int>(date.size(), 10)));
    out->file = QByteArray(file);
    return !out->file.isEmpty();
}

} // namespace zq::flash
