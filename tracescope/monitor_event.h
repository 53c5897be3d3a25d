// The exchange's 20-byte event record as the server produces it and as .tlog
// files store it, and the time base its texts are written in.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <QtEndian>

class QIODevice;

// A plain value: the record's bytes as read, integers little-endian.
struct MonitorEvent
{
    enum { Size = 20, DataSize = 8 };

    uchar bytes[Size] = {};

    quint16 type() const { return qFromLittleEndian<quint16>(bytes); }
    quint16 category() const { return qFromLittleEndian<quint16>(bytes + 2); }
    quint32 word() const { return qFromLittleEndian<quint32>(bytes + 4); }
    // Seconds since 1996-01-01 00:00:00; values from 2^31 up lie before 1996.
    qint32 time() const { return qFromLittleEndian<qint32>(bytes + 8); }
    const uchar *data() const { return bytes + 12; }

    QDateTime dateTime() const;
    QString typeName() const;
    bool isKnownType() const;
    QString text() const;
    // The category's row colour; an invalid colour when it has none.
    QColor background() const;
};
static_assert(sizeof(MonitorEvent) == MonitorEvent::Size, "records are stored as their bytes");
Q_DECLARE_METATYPE(MonitorEvent)

// The most records one table can hold (a file of about 2 GiB).
qint64 tlogRecordLimit();

// Reads records until fewer than 20 bytes are left; a short tail is ignored.
// Replaces the contents of `records`. A device with more than `maxRecords`
// records (at most tlogRecordLimit()) is refused: false, and no records.
bool readTlog(QIODevice *device, QVector<MonitorEvent> *records, qint64 maxRecords = tlogRecordLimit());

namespace eventtime {

enum Style {
    HourMinute, // hh:mm
    HourMinuteSecond, // hh:mm:ss
    DateHourMinute, // yyyy-MM-dd hh:mm
    DateTime, // yyyy-MM-dd hh:mm:ss
};

// 1996-01-01 00:00:00 plus `seconds`, written without any time-zone or
// daylight-saving conversion. Written by hand because sorting a large file by
// its texts formats every record, and QDateTime::toString is slow for that.
QByteArray text(qint64 seconds, Style style);

// The same moment as a QDateTime in UTC (so nothing converts it).
QDateTime dateTime(qint64 seconds);

} // namespace eventtime
