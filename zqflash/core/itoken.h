// iToken: splits a private copy of a text at a separator, field by field.
#pragma once

#include <QByteArray>

#include <optional>

namespace zq::flash {

class iToken
{
public:
    explicit iToken(const QByteArray &text);

    // The text up to the next occurrence of the whole separator, which is
    // cut out. An empty field between two separators is an empty text; the
    // last field comes once, then nothing.
    std::optional<QByteArray> Next(const QByteArray &separator);
    // The same, cutting at the next character out of a set.
    std::optional<QByteArray> NextOfSet(const QByteArray &characters);

private:
    QByteArray m_text;
    int m_cursor = 0; // -1 once the text is used up
};

} // namespace zq::flash
