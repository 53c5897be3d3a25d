#include "tracescope/monitor_event.h"

#include "tracescope/trace_parser.h"

#include <QIODevice>

#include <cstring>
#include <limits>

namespace eventtime {

namespace {

// Days from 1970-01-01 to 1996-01-01.
constexpr qint64 kEpochDays = 9496;

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's
// civil_from_days).
void civilFromDays(qint64 z, qint64 *y, int *m, int *d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

char *put2(char *out, int v)
{
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out + 2;
}

} // namespace

QByteArray text(qint64 seconds, Style style)
{
    qint64 days = seconds / 86400;
    qint64 rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const int hour = static_cast<int>(rest / 3600);
    const int minute = static_cast<int>(rest / 60 % 60);
    const int second = static_cast<int>(rest % 60);

    char buf[32];
    char *out = buf;
    if (style == DateHourMinute || style == DateTime) {
        qint64 year = 0;
        int month = 0;
        int day = 0;
        civilFromDays(days + kEpochDays, &year, &month, &day);
        // Every value this can be given (a 32-bit count of seconds) lies
        // within four-digit years.
        const int y = static_cast<int>(year);
        out = put2(out, y / 100);
        out = put2(out, y % 100);
        *out++ = '-';
        out = put2(out, month);
        *out++ = '-';
        out = put2(out, day);
        *out++ = ' ';
    }
    out = put2(out, hour);
    *out++ = ':';
    out = put2(out, minute);
    if (style == HourMinuteSecond || style == DateTime) {
        *out++ = ':';
        out = put2(out, second);
    }
    return QByteArray(buf, static_cast<int>(out - buf));
}

QDateTime dateTime(qint64 seconds) { return QDateTime(QDate(1996, 1, 1), QTime(0, 0), Qt::UTC).addSecs(seconds); }

} // namespace eventtime

QDateTime MonitorEvent::dateTime() const { return eventtime::dateTime(time()); }

QString MonitorEvent::typeName() const { return TraceParser::instance()->typeName(type()); }

bool MonitorEvent::isKnownType() const { return TraceParser::instance()->isKnownType(type()); }

QString MonitorEvent::text() const { return TraceParser::instance()->eventText(type(), data(), DataSize); }

QColor MonitorEvent::background() const
{
    switch (category() & 0xFF00) {
    case 0x1000:
        return QColor(0x2D, 0xEF, 0x2C);
    case 0x2000:
        return QColor(0x4F, 0xD1, 0xFF);
    case 0x4000:
        return QColor(0xFF, 0xFF, 0x00);
    case 0x8000:
        return QColor(0xFF, 0x00, 0x00);
    default:
        return QColor();
    }
}

namespace {

// Reads up to `count` records into place at `at`; returns the whole records read.
qint64 readRecords(QIODevice *device, void *at, qint64 count)
{
    char *out = static_cast<char *>(at);
    const qint64 bytes = count * MonitorEvent::Size;
    qint64 got = 0;
    while (got < bytes) {
        const qint64 n = device->read(out + got, bytes - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got / MonitorEvent::Size;
}

} // namespace

qint64 tlogRecordLimit()
{
    // A vector's block, header included, must stay within what Qt allocates.
    return (std::numeric_limits<int>::max() - static_cast<qint64>(sizeof(QArrayData)) - 16) / MonitorEvent::Size;
}

bool readTlog(QIODevice *device, QVector<MonitorEvent> *records, qint64 maxRecords)
{
    *records = QVector<MonitorEvent>();
    if (!device || !device->isReadable())
        return true;
    maxRecords = qBound<qint64>(0, maxRecords, tlogRecordLimit());
    if (!device->isSequential()) {
        // A file announces its size: the records are read in one go straight
        // into their place, and a short tail is simply not asked for.
        const qint64 count = (device->size() - device->pos()) / MonitorEvent::Size;
        if (count > maxRecords)
            return false;
        if (count <= 0)
            return true;
        // Exactly the room needed: a large file is the bulk of the memory.
        QVector<MonitorEvent> read;
        read.reserve(static_cast<int>(count));
        read.resize(static_cast<int>(count));
        read.resize(static_cast<int>(readRecords(device, read.data(), count)));
        *records = read;
        return true;
    }
    // A stream says nothing of its length: the records are read in small
    // pieces and the table grows as they arrive (a vector grows by a
    // share of its size), so a short stream costs little.
    const int piece = 1024;
    char buffer[piece * MonitorEvent::Size]; // raw: nothing zero-filled per call
    qint64 have = 0;
    for (;;) {
        const qint64 want = qMin<qint64>(piece, maxRecords - have);
        if (want == 0) {
            // At the limit: one more whole record makes the stream too long.
            MonitorEvent probe;
            if (readRecords(device, &probe, 1) == 1) {
                *records = QVector<MonitorEvent>();
                return false;
            }
            break;
        }
        const qint64 got = readRecords(device, buffer, want);
        if (got > 0) {
            records->resize(static_cast<int>(have + got));
            std::memcpy(records->data() + have, buffer, static_cast<size_t>(got) * MonitorEvent::Size);
            have += got;
        }
        if (got < want)
            break;
    }
    records->squeeze();
    return true;
}
