/*
 * Turns the text form of a table into a list of key and value byte strings. Lines are cut at line
 * feeds and split at their first TAB before any escape is decoded, so an escaped TAB or line feed
 * inside a field never acts as a separator. Each half is then decoded on its own, and the first
 * bad line ends the parse with its number put before the reason.
 */
#include "lng_text.h"

#include <QList>

namespace zq::test {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Unescapes one field; false with a reason on a bad escape.
bool unescape(const QByteArray &in, QByteArray *out, QString *reason)
{
    out->clear();
    for (int i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '\\') {
            out->append(c);
            continue;
        }
        if (++i >= in.size()) {
            *reason = QStringLiteral("backslash at the end of a field");
            return false;
        }
        switch (in.at(i)) {
        case '\\':
            out->append('\\');
            break;
        case 't':
            out->append('\t');
            break;
        case 'n':
            out->append('\n');
            break;
        case 'r':
            out->append('\r');
            break;
        case '0':
            out->append('\0');
            break;
        case 'x': {
            // The bounds are checked before each digit is read, so a field ending in \x4 gives lo
            // = -1 and is refused. For \xfF the result is 15 * 16 + 15 = 255.
            const int hi = i + 1 < in.size() ? hexDigit(in.at(i + 1)) : -1;
            const int lo = i + 2 < in.size() ? hexDigit(in.at(i + 2)) : -1;
            if (hi < 0 || lo < 0) {
                *reason = QStringLiteral("\\x needs two hex digits");
                return false;
            }
            out->append(char(hi * 16 + lo));
            // Leaves i on the second digit; the loop's own step then moves past it.
            i += 2;
            break;
        }
        default:
            *reason = QStringLiteral("unknown escape \\%1").arg(QLatin1Char(in.at(i)));
            return false;
        }
    }
    return true;
}

} // namespace

bool parseLngText(const QByteArray &text, QVector<LngEntry> *entries, QString *error)
{
    entries->clear();
    const QList<QByteArray> lines = text.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        QByteArray line = lines.at(n);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        auto fail = [&](const QString &reason) {
            *error = QStringLiteral("line %1: %2").arg(n + 1).arg(reason);
            return false;
        };
        const int tab = line.indexOf('\t');
        if (tab < 0)
            return fail(QStringLiteral("no TAB between key and value"));
        LngEntry e;
        QString reason;
        if (!unescape(line.left(tab), &e.key, &reason) || !unescape(line.mid(tab + 1), &e.value, &reason))
            return fail(reason);
        // Sizes are taken after decoding, so \x41 counts as one byte, not four.
        if (e.key.size() > 0xFFFF || e.value.size() > 0xFFFF)
            return fail(QStringLiteral("field longer than 65535 bytes"));
        entries->append(e);
        // Checked after the append: entry 65535 passes, the next one fails.
        if (entries->size() > 0xFFFF)
            return fail(QStringLiteral("more than 65535 entries"));
    }
    return true;
}

} // namespace zq::test
