// Private part of TraceParser: the table and the event formatter. A loaded
// table is never changed, only replaced, so that copies handed to other
// threads stay valid; every method is const and reads the table only.
#pragma once

#include <QByteArray>
#include <QHash>

class TraceParser;

class TraceParserPrivate
{
public:
    // The formatter works on data downloaded from outside, so every
    // quantity it grows is bounded; going beyond a bound fails the format
    // and the record shows its hex dump.
    static constexpr int MaxWidth = 64; // field width of a number
    static constexpr int MaxSplices = 64; // splices per record
    static constexpr int MaxWorkBytes = 4096; // working text after splicing
    static constexpr int MaxOutputBytes = 4096;

    explicit TraceParserPrivate(TraceParser *owner);

    QByteArray typeName(quint16 type) const;
    // The record's text: the formatted data, or the hex dump.
    QByteArray eventText(quint16 type, const uchar *data, int length) const;

    // The event formatter: false when the format fails or yields no text.
    bool format(const QByteArray &formatText, const uchar *data, int length, QByteArray *out) const;
    static QByteArray hexDump(const uchar *data, int length);
    // The printf form of one number conversion; built only from the flag, a
    // bounded width and a letter of ours, never from table text.
    static QByteArray printfFormat(bool zeroFlag, int width, char letter);
    static QByteArray bracketText(const QByteArray &text, int from);

    // The value of a key, or a null array when it is absent.
    QByteArray value(const QByteArray &key) const { return table.value(key); }
    // The value of the key made of prefix and `value` in `digits` lower-case
    // hex digits, or a null array; builds the key without allocating, as
    // every cell drawn and every record sorted looks up some.
    QByteArray valueOf(const char *prefix, quint32 value, int digits) const;
    bool hasKey(const char *prefix, quint32 value, int digits) const;
    // The table's own value of a key, or null / an empty array: no copy, so
    // that threads formatting at once do not all count references to it.
    const QByteArray *find(const char *prefix, quint32 value, int digits) const;
    const QByteArray &valueRef(const QByteArray &key) const;
    // The value of that key, else the value's hex digits (names of types
    // and codes).
    QByteArray nameOrDigits(const char *prefix, quint32 value, int digits) const;

    QHash<QByteArray, QByteArray> table; // Latin-1 keys and values
    TraceParser *owner;
};
