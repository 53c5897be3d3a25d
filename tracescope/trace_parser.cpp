/*
 * Turns a record's type code and raw data bytes into display text, driven by a hash of texts whose
 * keys join a prefix and hex digits. An event text starts from the "f_" entry of its type, which
 * an EventFormatter walks while it reads the data from front to back; where no such entry exists
 * or formatting fails, the bytes are shown as a hex dump. Some conversions splice table text into
 * the format and scan it again, so table entries can hold conversions themselves. Loading puts a
 * new private object in place before filling it, so EventTexts handed out earlier go on using
 * their old table.
 */
#include "tracescope/trace_parser.h"

#include "shared/lng_table.h"
#include "tracescope/monitor_event.h"
#include "tracescope/trace_parser_p.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtEndian>

#include <cstdio>
#include <cstring>

namespace {

// Lower case matters: these digits also build the lookup keys, and the hash compares keys byte for
// byte.
const char kHex[] = "0123456789abcdef";

void appendHexByte(QByteArray *out, uchar b)
{
    out->append(kHex[b >> 4]);
    out->append(kHex[b & 15]);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

TraceParserPrivate::TraceParserPrivate(TraceParser *owner)
    : owner(owner)
{
}

namespace {

// A key of a prefix and hex digits, built on the stack.
struct HexKey
{
    // No terminating zero is stored, so the bytes are usable only together with length.
    char bytes[16];
    int length = 0;

    HexKey(const char *prefix, quint32 value, int digits)
    {
        while (*prefix && length < 4)
            bytes[length++] = *prefix++;
        // Highest digit first, with leading zeros: prefix "t_", value 0x1f and 4 digits give
        // shifts 12, 8, 4, 0 and so "t_001f". Value bits above the requested digits are dropped.
        for (int shift = (digits - 1) * 4; shift >= 0 && length < 16; shift -= 4)
            bytes[length++] = kHex[(value >> shift) & 15];
    }
    // Valid while this object lives.
    QByteArray view() const { return QByteArray::fromRawData(bytes, length); }
};

} // namespace

QByteArray TraceParserPrivate::valueOf(const char *prefix, quint32 value, int digits) const
{
    // The temporary HexKey lives until the end of this full expression, so the raw view stays
    // valid during the lookup. A missing key gives a null array.
    return table.value(HexKey(prefix, value, digits).view());
}

// Gives a pointer into the hash instead of a QByteArray copy, which leaves the shared reference
// count alone when several threads format at once. The pointer holds only while the table is
// neither changed nor destroyed.
const QByteArray *TraceParserPrivate::find(const char *prefix, quint32 value, int digits) const
{
    const auto it = table.constFind(HexKey(prefix, value, digits).view());
    return it == table.constEnd() ? nullptr : &*it;
}

const QByteArray &TraceParserPrivate::valueRef(const QByteArray &key) const
{
    // A missing key yields this empty text, so an unknown pair in a format inserts nothing and
    // does not make the format fail.
    static const QByteArray none;
    const auto it = table.constFind(key);
    return it == table.constEnd() ? none : *it;
}

QByteArray TraceParserPrivate::nameOrDigits(const char *prefix, quint32 value, int digits) const
{
    const QByteArray name = valueOf(prefix, value, digits);
    // The test is for null, which a missing key gives; a value that is merely empty is returned as
    // it is. Without an entry, value 0x1f with 4 digits becomes "001f".
    if (!name.isNull())
        return name;
    const HexKey digitsOnly("", value, digits);
    return QByteArray(digitsOnly.bytes, digitsOnly.length);
}

bool TraceParserPrivate::hasKey(const char *prefix, quint32 value, int digits) const
{
    return table.contains(HexKey(prefix, value, digits).view());
}

QByteArray TraceParserPrivate::hexDump(const uchar *data, int length)
{
    QByteArray out;
    // Two digits and a blank per byte, one more than needed since no blank leads: bytes 0a ff give
    // "0a ff".
    out.reserve(length * 3);
    for (int k = 0; k < length; ++k) {
        if (k)
            out.append(' ');
        appendHexByte(&out, data[k]);
    }
    return out;
}

// Builds the format for one snprintf call: zero flag, width 4 and letter 'x' give "%04x", and
// width 0 is left out. The caller must pass a letter that suits its argument.
QByteArray TraceParserPrivate::printfFormat(bool zeroFlag, int width, char letter)
{
    QByteArray printf("%");
    if (zeroFlag)
        printf.append('0');
    if (width != 0)
        printf.append(QByteArray::number(width));
    printf.append(letter);
    return printf;
}

QByteArray TraceParserPrivate::bracketText(const QByteArray &text, int from)
{
    // The search takes the first "[" at or after from, not only one right at from. A missing
    // bracket gives an empty name.
    const int open = text.indexOf('[', qMax(0, from));
    if (open < 0)
        return QByteArray("");
    const int close = text.indexOf(']', open + 1);
    if (close < 0)
        return QByteArray("");
    return text.mid(open + 1, close - open - 1);
}

namespace {

// The event formatter over one record: the working text with its scan
// position, the data with its read offset and the output, one method per
// family of conversions. Reads the table only.
class EventFormatter
{
public:
    EventFormatter(const TraceParserPrivate &parser, const QByteArray &formatText, const uchar *data, int length)
        : m_parser(parser)
        , m_length(qMax(0, length))
        , m_work(&formatText)
    {
        // One zero byte added, so that "s" always ends. A record's data
        // fits in place; nothing here touches what other threads share.
        if (m_length < static_cast<int>(sizeof m_inline)) {
            std::memcpy(m_inline, data, static_cast<size_t>(m_length));
            m_inline[m_length] = 0;
            m_bytes = m_inline;
        } else {
            m_data = QByteArray(reinterpret_cast<const char *>(data), m_length);
            m_data.append('\0');
            m_bytes = reinterpret_cast<const uchar *>(m_data.constData());
        }
    }

    // False when the format fails or yields no text.
    bool run(QByteArray *out);

private:
    // The conversion at m_start, its flags, width, letter and count read.
    bool readConversion();
    bool convert();
    bool appendNumber();
    bool appendString();
    bool appendTime();
    bool spliceCodeName();
    bool splicePairText();
    bool spliceBitTexts();
    // Replaces m_work[m_start, end) by `text` and rescans from m_start.
    bool splice(int end, const QByteArray &text);
    // After a string or a "z" the read offset can stand one past m_length; this then fails for
    // every size.
    bool available(int size) const { return m_read + size <= m_length; }
    // The count of bytes an a, o or c conversion takes.
    int taken() const { return qBound(0, m_count, qMax(0, m_length - m_read)); }

    const TraceParserPrivate &m_parser;
    const int m_length;
    uchar m_inline[24]; // the data and the added zero byte, when they fit
    QByteArray m_data; // else here
    const uchar *m_bytes = nullptr;
    int m_read = 0; // read offset into the data

    // The format text (the table's own) until a splice is made, then
    // m_spliced, the text with the splices made so far.
    const QByteArray *m_work;
    QByteArray m_spliced;
    int m_scan = 0; // scan position in *m_work
    // Counts splices over the whole run, not per conversion.
    int m_splices = 0;
    QByteArray m_out;
    // Set even when a conversion appends an empty string. A format of "%z" alone leaves it false
    // and so fails, while "%s" on an empty string succeeds with empty text.
    bool m_haveText = false;

    // The conversion being performed.
    int m_start = 0; // position of its "%"
    bool m_zero = false;
    int m_width = 0;
    char m_letter = 0;
    int m_count = 1;
};

bool EventFormatter::run(QByteArray *out)
{
    // The size is read anew on each round since a splice changes the working text under this loop.
    while (m_scan < m_work->size()) {
        if (m_out.size() > TraceParserPrivate::MaxOutputBytes)
            return false;
        const char ch = m_work->at(m_scan);
        if (ch != '%') {
            m_out.append(ch);
            m_haveText = true;
            ++m_scan;
            continue;
        }
        if (!readConversion() || !convert())
            return false;
    }
    // The limit is tested again because the last step may have appended a long string after the
    // check at the top of the loop.
    if (!m_haveText || m_out.size() > TraceParserPrivate::MaxOutputBytes)
        return false;
    *out = m_out;
    return true;
}

bool EventFormatter::readConversion()
{
    // m_start stays on the "%" so that a splice can replace the whole conversion, flags included.
    m_start = m_scan++;
    m_zero = false;
    m_width = 0;
    // Only a leading zero is the flag: "%04x" gives zero flag and width 4, "%10d" gives width 10
    // without it.
    if (m_scan < m_work->size() && m_work->at(m_scan) == '0') {
        m_zero = true;
        ++m_scan;
    }
    while (m_scan < m_work->size() && isDigit(m_work->at(m_scan))) {
        m_width = m_width * 10 + (m_work->at(m_scan) - '0');
        // Checked after each digit, so a long row of digits cannot overflow the int, and the
        // number buffer in appendNumber, sized from MaxWidth, is large enough.
        if (m_width > TraceParserPrivate::MaxWidth)
            return false;
        ++m_scan;
    }
    if (m_scan >= m_work->size())
        return false; // a lone "%" (or flags) at the end
    m_letter = m_work->at(m_scan++);
    m_count = 1;
    if (m_letter == 'a' || m_letter == 'c' || m_letter == 'o') {
        if (m_scan < m_work->size() && isDigit(m_work->at(m_scan)))
            m_count = m_work->at(m_scan) - '0';
        // At the end of the text this moves m_scan one past the size; splice() clamps the end for
        // that reason. In "%ax" the "x" is consumed and the count stays 1.
        ++m_scan; // the count character is taken whatever it is
    }
    return true;
}

bool EventFormatter::convert()
{
    switch (m_letter) {
    case 'x':
    case 'd':
    case 'i':
    case 'b':
    case 'B':
        return appendNumber();
    case 's':
        return appendString();
    case 'z':
        // Skips one data byte. The cap at m_length + 1 keeps repeated skips from running on, and
        // marks the data as used up for appendString too.
        m_read = qMin(m_read + 1, m_length + 1);
        return true;
    case 't':
    case 'T':
    case 'D':
        return appendTime();
    case 'k':
    case 'K':
        return spliceCodeName();
    case 'a':
    case 'o':
        return splicePairText();
    case 'c':
        return spliceBitTexts();
    default:
        return false; // not a conversion of ours: "%%", "%y", ...
    }
}

bool EventFormatter::appendNumber()
{
    const bool oneByte = m_letter == 'b' || m_letter == 'B';
    if (!available(oneByte ? 1 : 2))
        return false;
    int value = 0;
    char letter = m_letter;
    if (oneByte) {
        value = m_bytes[m_read];
        letter = m_letter == 'b' ? 'd' : 'x';
    } else {
        // Two bytes, low byte first: ff ff prints as 65535 with "d", as -1 with "i" and as ffff
        // with "x". The one-byte forms print 1f as 31 with "b" and as 1f with "B".
        const quint16 v = qFromLittleEndian<quint16>(m_bytes + m_read);
        value = m_letter == 'i' ? static_cast<qint16>(v) : v;
        letter = m_letter == 'i' ? 'd' : m_letter;
    }
    m_read += oneByte ? 1 : 2;
    char buf[TraceParserPrivate::MaxWidth + 24];
    const QByteArray printf = TraceParserPrivate::printfFormat(m_zero, m_width, letter);
    const int len = letter == 'x' ? std::snprintf(buf, sizeof buf, printf.constData(), static_cast<unsigned>(value))
                                  : std::snprintf(buf, sizeof buf, printf.constData(), value);
    // snprintf returns a negative number on error and the untruncated length otherwise, so the
    // count is bounded to what the buffer holds.
    m_out.append(buf, qBound(0, len, static_cast<int>(sizeof buf) - 1));
    m_haveText = true;
    return true;
}

bool EventFormatter::appendString()
{
    // An offset equal to m_length is still allowed: it meets the added zero and gives an empty
    // string. One further would read outside the buffer.
    if (m_read > m_length)
        return false;
    int end = m_read;
    while (m_bytes[end] != 0) // the added zero byte ends every scan
        ++end;
    m_out.append(reinterpret_cast<const char *>(m_bytes + m_read), end - m_read);
    m_haveText = true;
    // Steps over the ending zero. When that was the added one, the offset becomes m_length + 1 and
    // a further "s" fails.
    m_read = end + 1;
    return true;
}

bool EventFormatter::appendTime()
{
    if (!available(4))
        return false;
    const quint32 v = qFromLittleEndian<quint32>(m_bytes + m_read);
    m_read += 4;
    m_out.append(eventtime::text(v,
        m_letter == 't'       ? eventtime::HourMinute
            : m_letter == 'T' ? eventtime::HourMinuteSecond
                              : eventtime::DateHourMinute));
    m_haveText = true;
    return true;
}

bool EventFormatter::spliceCodeName()
{
    const int size = m_letter == 'k' ? 2 : 4;
    if (!available(size))
        return false;
    // The value is read low byte first, so for "k" the bytes 34 12 look up "k_1234"; "K" takes
    // four bytes and eight digits.
    const quint32 v
        = size == 2 ? qFromLittleEndian<quint16>(m_bytes + m_read) : qFromLittleEndian<quint32>(m_bytes + m_read);
    m_read += size;
    const char *prefix = m_letter == 'k' ? "k_" : "K_";
    if (const QByteArray *name = m_parser.find(prefix, v, 2 * size))
        return splice(m_scan, *name);
    // Digits take the same way as a name. They hold no "%", so the rescan copies them out as plain
    // text.
    return splice(m_scan, m_parser.nameOrDigits(prefix, v, 2 * size));
}

bool EventFormatter::splicePairText()
{
    const int take = taken();
    QByteArray hex;
    // The key takes the bytes in data order, unlike the numbers: 34 12 with "%a2" looks up
    // "a_3412". When fewer bytes are left than the count asks for, the key is just shorter.
    for (int k = 0; k < take; ++k)
        appendHexByte(&hex, m_bytes[m_read + k]);
    m_read += take;
    if (m_letter == 'a')
        return splice(m_scan, m_parser.valueRef("a_" + hex));
    const QByteArray name = TraceParserPrivate::bracketText(*m_work, m_start + 2);
    // The 2 stands for the brackets. "%o1[ab]" with byte 05 looks up "o_ab_05", and the end
    // becomes 3 + 2 + 2 = 7, just past the "]".
    return splice(m_scan + name.size() + 2, m_parser.valueRef("o_" + name + '_' + hex));
}

bool EventFormatter::spliceBitTexts()
{
    const int take = taken();
    const QByteArray name = TraceParserPrivate::bracketText(*m_work, m_start + 2);
    QByteArray joined;
    bool first = true;
    for (int k = 0; k < take; ++k) {
        const uchar byte = m_bytes[m_read + k];
        for (int b = 0; b < 8; ++b) {
            // Bits are numbered from the lowest bit of the first byte, so bit 0 of the second byte
            // is number 8. The last part of the key is the bit's state: a clear bit can have a
            // text as well, and a state without an entry adds nothing. With name "ab" and byte 05,
            // bit 0 looks up "c_ab_0_1" and bit 1 "c_ab_1_0".
            const QByteArray key
                = "c_" + name + '_' + QByteArray::number(8 * k + b) + '_' + (((byte >> b) & 1) ? '1' : '0');
            const auto it = m_parser.table.constFind(key);
            if (it == m_parser.table.constEnd())
                continue;
            if (!first)
                joined.append(", ");
            joined.append(*it);
            first = false;
        }
    }
    m_read += take;
    return splice(m_scan + name.size() + 2, joined);
}

bool EventFormatter::splice(int end, const QByteArray &text)
{
    end = qMin(end, m_work->size());
    // Table text can bring itself back without using up data, as "%a0" in the entry "a_" would, so
    // the number of splices needs a limit. The resulting size is worked out before the new text is
    // built.
    if (++m_splices > TraceParserPrivate::MaxSplices
        || m_work->size() - (end - m_start) + text.size() > TraceParserPrivate::MaxWorkBytes)
        return false;
    // The right side is complete before the assignment, which matters from the second splice on,
    // when m_work already points at m_spliced.
    m_spliced = m_work->left(m_start) + text + m_work->mid(end);
    m_work = &m_spliced;
    // Going back to the start lets inserted conversions run: "Type %k." with the name "%d up"
    // becomes "Type %d up.", and "%d" then reads the two bytes after the code.
    m_scan = m_start;
    return true;
}

} // namespace

bool TraceParserPrivate::format(const QByteArray &formatText, const uchar *data, int length, QByteArray *out) const
{
    // A new formatter for each call keeps all changing state local, so one table can serve several
    // threads.
    return EventFormatter(*this, formatText, data, length).run(out);
}

TraceParser::TraceParser(QObject *parent)
    : QObject(parent)
    , d(new TraceParserPrivate(this))
{
}

TraceParser::~TraceParser() = default;

TraceParser *TraceParser::instance()
{
    // The application owns the parser and deletes it as its child. QPointer then turns null, and a
    // later call makes a new parser instead of returning a dangling pointer.
    static QPointer<TraceParser> parser;
    if (!parser)
        parser = new TraceParser(QCoreApplication::instance());
    return parser;
}

namespace {

// Keys as read; values with their white space simplified (runs of blanks
// and line breaks in a format text must not reach the display).
zq::LngSink tableSink(QHash<QByteArray, QByteArray> *table)
{
    return [table](const QByteArray &key, const QByteArray &value) {
        // A key that occurs twice keeps its last value. The sink holds a plain pointer, so the
        // table must outlive the reading.
        table->insert(key, QString::fromLatin1(value).simplified().toLatin1());
    };
}

} // namespace

bool TraceParser::load(const QString &fileName)
{
    // Replaced, not cleared, since EventTexts may share the old object with a running sort. When
    // the file cannot be opened, the parser is left with an empty table and a new generation
    // number, and updated() is not emitted.
    d = std::make_shared<TraceParserPrivate>(this);
    ++m_generation;
    const zq::LngReadResult result = zq::lngReadFile(fileName, tableSink(&d->table));
    if (result.status == zq::LngStatus::OpenFailed)
        return false;
    emit updated();
    return true;
}

void TraceParser::loadData(const QByteArray &table)
{
    d = std::make_shared<TraceParserPrivate>(this);
    ++m_generation;
    zq::lngParse(table.constData(), static_cast<std::size_t>(table.size()), tableSink(&d->table));
    emit updated();
}

bool TraceParser::isKnownType(quint16 type) const { return d->hasKey("t_", type, 4); }

QByteArray TraceParser::typeNameLatin1(quint16 type) const { return d->typeName(type); }

QString TraceParser::typeName(quint16 type) const { return QString::fromLatin1(typeNameLatin1(type)); }

QString TraceParser::formatOf(quint16 type) const
{
    const QByteArray f = d->valueOf("f_", type, 4);
    // A null string tells the caller that the type has no format.
    return f.isNull() ? QString() : QString::fromLatin1(f.constData(), f.size());
}

// The table text comes back as stored; conversions inside it are carried out only when an event
// format splices it.
QString TraceParser::codeName(quint16 value) const { return QString::fromLatin1(d->nameOrDigits("k_", value, 4)); }

QString TraceParser::longCodeName(quint32 value) const { return QString::fromLatin1(d->nameOrDigits("K_", value, 8)); }

QString TraceParser::pairText(const QString &text, const QString &prefix) const
{
    // The caller's prefix includes the kind: text "05" with prefix "o_ab" looks up "o_ab_05". An
    // unknown pair gives an empty string that is not null.
    const QByteArray v = d->value(prefix.toLatin1() + '_' + text.toLatin1());
    return v.isNull() ? QString(QLatin1String("")) : QString::fromLatin1(v);
}

QByteArray TraceParser::eventTextLatin1(quint16 type, const uchar *data, int length) const
{
    return d->eventText(type, data, length);
}

EventTexts TraceParser::texts() const
{
    EventTexts texts;
    // Shares ownership of the current table, so the result stays usable after a later load and
    // does not see the new entries.
    texts.d = d;
    return texts;
}

QByteArray EventTexts::typeName(quint16 type) const { return d->typeName(type); }

QByteArray EventTexts::eventText(quint16 type, const uchar *data, int length) const
{
    return d->eventText(type, data, length);
}

QByteArray TraceParserPrivate::typeName(quint16 type) const { return nameOrDigits("t_", type, 4); }

QByteArray TraceParserPrivate::eventText(quint16 type, const uchar *data, int length) const
{
    const QByteArray *f = find("f_", type, 4);
    QByteArray text;
    // format() writes its result only on success, so a failure midway leaves no partial text and
    // the whole record is dumped.
    if (f && !f->isNull() && format(*f, data, length, &text))
        return text;
    return hexDump(data, qMax(0, length));
}

QString TraceParser::eventText(quint16 type, const uchar *data, int length) const
{
    return QString::fromLatin1(eventTextLatin1(type, data, length));
}
