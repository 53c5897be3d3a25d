/*
 * Copies the text character by character, inserting values where a numbered place holder has one.
 */
#include "shared/placeholders.h"

QString fillPlaceholders(const QString &text, const QStringList &values)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 1 < text.size() && text.at(i + 1).isDigit()) {
            const int n = text.at(i + 1).digitValue();
            // Only one digit counts: "%12" gives the first value followed by "2".
            if (n >= 1 && n <= values.size()) {
                out += values.at(n - 1);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}
