/*
 * Picks a file name out of a header value in stages. The value is split into parameters, the
 * quoted or percent-encoded text is decoded, and baseName() reduces the result to a bare name. The
 * reduction has to come last, because decoding can itself produce separators: "a%2Fb.txt" becomes
 * "a/b.txt" and then "b.txt".
 */
#include "zqsuite_fe/content_disposition.h"

#include <QList>

namespace {

// Splits a header value at ';' outside quoted strings.
QList<QByteArray> splitParameters(const QByteArray &value)
{
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (int i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        // An escaped pair is copied whole, so \" does not end the quoted string. Quotes and
        // backslashes stay in for unquote() to resolve: filename="a;b.txt" remains one part.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            parts << current;
            current.clear();
            continue;
        }
        current += c;
    }
    parts << current;
    return parts;
}

// Text after the closing quote is dropped; without a closing quote the rest of the value is taken.
QByteArray unquote(const QByteArray &raw)
{
    const QByteArray v = raw.trimmed();
    if (!v.startsWith('"'))
        return v;
    QByteArray out;
    for (int i = 1; i < v.size(); ++i) {
        const char c = v.at(i);
        if (c == '\\' && i + 1 < v.size()) {
            out += v.at(++i);
            continue;
        }
        if (c == '"')
            break;
        out += c;
    }
    return out;
}

// filename*=charset'language'percent-encoded; null when the form or the
// charset is not understood.
QString extendedValue(const QByteArray &raw)
{
    const QByteArray v = unquote(raw);
    const int first = v.indexOf('\'');
    // The language between the two quotes is ignored and may be empty: in UTF-8''a%20b.txt they
    // stand at 5 and 6, and the name starts at 7.
    const int second = first < 0 ? -1 : v.indexOf('\'', first + 1);
    if (second < 0)
        return QString();
    const QByteArray charset = v.left(first).toLower();
    const QByteArray bytes = QByteArray::fromPercentEncoding(v.mid(second + 1));
    if (charset == "utf-8")
        return QString::fromUtf8(bytes);
    if (charset == "iso-8859-1")
        return QString::fromLatin1(bytes);
    return QString();
}

// No folder part from the server may reach the save dialog or the
// temporary folder: keep the last path element, without control characters.
QString baseName(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    n = n.mid(n.lastIndexOf(QLatin1Char('/')) + 1);
    QString clean;
    for (const QChar c : qAsConst(n)) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean += c;
    }
    // Trimmed and compared only after the control characters are gone, otherwise ".." with one of
    // them inside would pass. A name ending in a separator comes out empty.
    clean = clean.trimmed();
    if (clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QString();
    return clean;
}

} // namespace

QString contentDispositionFileName(const QByteArray &value)
{
    QString plain;
    QString extended;
    const QList<QByteArray> parts = splitParameters(value);
    for (int i = 0; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const int eq = part.indexOf('=');
        if (eq < 0)
            continue; // the disposition type
        const QByteArray name = part.left(eq).trimmed().toLower();
        const QByteArray raw = part.mid(eq + 1);
        // The first usable value of each kind wins; one that decodes to nothing leaves room for a
        // later one.
        if (name == "filename*" && extended.isEmpty())
            extended = baseName(extendedValue(raw));
        else if (name == "filename" && plain.isEmpty())
            plain = baseName(QString::fromUtf8(unquote(raw)));
    }
    // Decided after the loop, so the order of the two parameters in the header does not matter.
    return extended.isEmpty() ? plain : extended;
}
