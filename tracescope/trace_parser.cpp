#include "tracescope/trace_parser.h"

#include "shared/lng_table.h"
#include "tracescope/monitor_event.h"
#include "tracescope/trace_parser_p.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtEndian>

#include <cstdio>

namespace {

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
    char bytes[16];
    int length = 0;

    HexKey(const char *prefix, quint32 value, int digits)
    {
        while (*prefix && length < 4)
            bytes[length++] = *prefix++;
        for (int shift = (digits - 1) * 4; shift >= 0 && length < 16; shift -= 4)
            bytes[length++] = kHex[(value >> shift) & 15];
    }
    // Valid while this object lives.
    QByteArray view() const { return QByteArray::fromRawData(bytes, length); }
};

} // namespace

QByteArray TraceParserPrivate::valueOf(const char *prefix, quint32 value, int digits) const
{
    return table.value(HexKey(prefix, value, digits).view());
}

QByteArray TraceParserPrivate::nameOrDigits(const char *prefix, quint32 value, int digits) const
{
    const QByteArray name = valueOf(prefix, value, digits);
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
    out.reserve(length * 3);
    for (int k = 0; k < length; ++k) {
        if (k)
            out.append(' ');
        appendHexByte(&out, data[k]);
    }
    return out;
}

QByteArray TraceParserPrivate::conversionSpec(bool zeroFlag, int width, char letter)
{
    QByteArray spec("%");
    if (zeroFlag)
        spec.append('0');
    if (width != 0)
        spec.append(QByteArray::number(width));
    spec.append(letter);
    return spec;
}

QByteArray TraceParserPrivate::bracketText(const QByteArray &text, int from)
{
    const int open = text.indexOf('[', qMax(0, from));
    if (open < 0)
        return QByteArray("");
    const int close = text.indexOf(']', open + 1);
    if (close < 0)
        return QByteArray("");
    return text.mid(open + 1, close - open - 1);
}

bool TraceParserPrivate::format(const QByteArray &formatText, const uchar *data, int length, QByteArray *out) const
{
    const int n = qMax(0, length);
    // A private copy with one zero byte added, so that "s" always ends.
    QByteArray copy(reinterpret_cast<const char *>(data), n);
    copy.append('\0');
    const uchar *bytes = reinterpret_cast<const uchar *>(copy.constData());

    QByteArray w = formatText;
    QByteArray o;
    bool haveText = false;
    int p = 0;
    int i = 0;
    int splices = 0;

    auto available = [&](int size) { return p + size <= n; };
    // Replaces w[s, end) by `text` and rescans from s.
    auto splice = [&](int s, int end, const QByteArray &text) {
        end = qMin(end, w.size());
        if (++splices > MaxSplices || w.size() - (end - s) + text.size() > MaxWorkBytes)
            return false;
        w = w.left(s) + text + w.mid(end);
        i = s;
        return true;
    };
    auto appendNumber = [&](bool zero, int width, char letter, int value) {
        char buf[MaxWidth + 24];
        const QByteArray spec = conversionSpec(zero, width, letter);
        const int len = letter == 'x' ? std::snprintf(buf, sizeof buf, spec.constData(), static_cast<unsigned>(value))
                                      : std::snprintf(buf, sizeof buf, spec.constData(), value);
        o.append(buf, qBound(0, len, static_cast<int>(sizeof buf) - 1));
        haveText = true;
    };

    while (i < w.size()) {
        if (o.size() > MaxOutputBytes)
            return false;
        const char ch = w.at(i);
        if (ch != '%') {
            o.append(ch);
            haveText = true;
            ++i;
            continue;
        }
        const int s = i++;
        bool zero = false;
        int width = 0;
        if (i < w.size() && w.at(i) == '0') {
            zero = true;
            ++i;
        }
        while (i < w.size() && isDigit(w.at(i))) {
            width = width * 10 + (w.at(i) - '0');
            if (width > MaxWidth)
                return false;
            ++i;
        }
        if (i >= w.size())
            return false; // a lone "%" (or flags) at the end
        const char letter = w.at(i++);
        int count = 1;
        if (letter == 'a' || letter == 'c' || letter == 'o') {
            if (i < w.size() && isDigit(w.at(i)))
                count = w.at(i) - '0';
            ++i; // the count character is taken whatever it is
        }
        switch (letter) {
        case 'x':
        case 'd':
        case 'i': {
            if (!available(2))
                return false;
            const quint16 v = qFromLittleEndian<quint16>(bytes + p);
            p += 2;
            appendNumber(zero, width, letter == 'i' ? 'd' : letter, letter == 'i' ? static_cast<qint16>(v) : v);
            break;
        }
        case 'b':
        case 'B': {
            if (!available(1))
                return false;
            appendNumber(zero, width, letter == 'b' ? 'd' : 'x', bytes[p]);
            p += 1;
            break;
        }
        case 's': {
            if (p > n)
                return false;
            int e = p;
            while (bytes[e] != 0) // the added zero byte ends every scan
                ++e;
            o.append(reinterpret_cast<const char *>(bytes + p), e - p);
            haveText = true;
            p = e + 1;
            break;
        }
        case 'z':
            p = qMin(p + 1, n + 1);
            break;
        case 't':
        case 'T':
        case 'D': {
            if (!available(4))
                return false;
            const quint32 v = qFromLittleEndian<quint32>(bytes + p);
            p += 4;
            o.append(eventtime::text(v,
                letter == 't'       ? eventtime::HourMinute
                    : letter == 'T' ? eventtime::HourMinuteSecond
                                    : eventtime::DateHourMinute));
            haveText = true;
            break;
        }
        case 'k':
        case 'K': {
            const int size = letter == 'k' ? 2 : 4;
            if (!available(size))
                return false;
            const quint32 v = size == 2 ? qFromLittleEndian<quint16>(bytes + p) : qFromLittleEndian<quint32>(bytes + p);
            p += size;
            if (!splice(s, i, nameOrDigits(letter == 'k' ? "k_" : "K_", v, 2 * size)))
                return false;
            break;
        }
        case 'a':
        case 'o': {
            const int take = qBound(0, count, qMax(0, n - p));
            QByteArray hex;
            for (int k = 0; k < take; ++k)
                appendHexByte(&hex, bytes[p + k]);
            p += take;
            int end = i;
            QByteArray key;
            if (letter == 'a') {
                key = "a_" + hex;
            } else {
                const QByteArray name = bracketText(w, s + 2);
                key = "o_" + name + '_' + hex;
                end += name.size() + 2;
            }
            if (!splice(s, end, value(key)))
                return false;
            break;
        }
        case 'c': {
            const int take = qBound(0, count, qMax(0, n - p));
            const QByteArray name = bracketText(w, s + 2);
            QByteArray joined;
            bool first = true;
            for (int k = 0; k < take; ++k) {
                const uchar byte = bytes[p + k];
                for (int b = 0; b < 8; ++b) {
                    const QByteArray key
                        = "c_" + name + '_' + QByteArray::number(8 * k + b) + '_' + (((byte >> b) & 1) ? '1' : '0');
                    const auto it = table.constFind(key);
                    if (it == table.constEnd())
                        continue;
                    if (!first)
                        joined.append(", ");
                    joined.append(*it);
                    first = false;
                }
            }
            p += take;
            if (!splice(s, i + name.size() + 2, joined))
                return false;
            break;
        }
        default:
            return false; // not a conversion of ours: "%%", "%y", ...
        }
    }
    if (!haveText || o.size() > MaxOutputBytes)
        return false;
    *out = o;
    return true;
}

TraceParser::TraceParser(QObject *parent)
    : QObject(parent)
    , d(new TraceParserPrivate(this))
{
}

TraceParser::~TraceParser() = default;

TraceParser *TraceParser::instance()
{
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
        table->insert(key, QString::fromLatin1(value).simplified().toLatin1());
    };
}

} // namespace

bool TraceParser::load(const QString &fileName)
{
    d->table.clear();
    ++m_generation;
    const zq::LngReadResult result = zq::lngReadFile(fileName, tableSink(&d->table));
    if (result.status == zq::LngStatus::OpenFailed)
        return false;
    emit updated();
    return true;
}

void TraceParser::loadData(const QByteArray &table)
{
    d->table.clear();
    ++m_generation;
    zq::lngParse(table.constData(), static_cast<std::size_t>(table.size()), tableSink(&d->table));
    emit updated();
}

bool TraceParser::isKnownType(quint16 type) const { return d->hasKey("t_", type, 4); }

QByteArray TraceParser::typeNameLatin1(quint16 type) const { return d->nameOrDigits("t_", type, 4); }

QString TraceParser::typeName(quint16 type) const { return QString::fromLatin1(typeNameLatin1(type)); }

QString TraceParser::formatOf(quint16 type) const
{
    const QByteArray f = d->valueOf("f_", type, 4);
    return f.isNull() ? QString() : QString::fromLatin1(f.constData(), f.size());
}

QString TraceParser::codeName(quint16 value) const { return QString::fromLatin1(d->nameOrDigits("k_", value, 4)); }

QString TraceParser::longCodeName(quint32 value) const { return QString::fromLatin1(d->nameOrDigits("K_", value, 8)); }

QString TraceParser::pairText(const QString &text, const QString &prefix) const
{
    const QByteArray v = d->value(prefix.toLatin1() + '_' + text.toLatin1());
    return v.isNull() ? QString(QLatin1String("")) : QString::fromLatin1(v);
}

QByteArray TraceParser::eventTextLatin1(quint16 type, const uchar *data, int length) const
{
    const QByteArray f = d->valueOf("f_", type, 4);
    QByteArray text;
    if (!f.isNull() && d->format(f, data, length, &text))
        return text;
    return TraceParserPrivate::hexDump(data, qMax(0, length));
}

QString TraceParser::eventText(quint16 type, const uchar *data, int length) const
{
    return QString::fromLatin1(eventTextLatin1(type, data, length));
}
