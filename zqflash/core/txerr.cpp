// Error objects and their message box.
#include "zqflash/core/txerr.h"

namespace zq::flash {

TXErr::TXErr(int code, const QString &detail, const TextTable *table)
    : m_detail(detail)
    , m_code(code)
{
    const QString text = table ? table->text(code) : QString();
    // Tests for null, not empty: a number the table holds with an empty text gives an empty title,
    // not "Error %1". No table counts as no text.
    m_title = text.isNull() ? QStringLiteral("Error %1").arg(code) : text.left(255);
}

// The limit covers the joined text: a title of 255 characters and the two newlines leave 142 for
// the detail.
QString TXErr::messageText() const { return (m_title + QStringLiteral("\n\n") + m_detail).left(399); }

void TXErr::Show(UserPrompt &prompt) const
{
    const QString owner = prompt.ownerTitle();
    const QString caption = owner.isNull() ? QStringLiteral("Message") : owner.left(99);
    prompt.message(caption, messageText(), UserPrompt::Icon::Exclamation, UserPrompt::Buttons::Ok);
}

// No separator is added, so operation must bring its own, as in "SendFrame: ".
QString operationDetail(const char *operation, int textNumber, const TextTable *table)
{
    const QString text = table ? table->text(textNumber) : QString();
    return QString::fromLatin1(operation) + text;
}

} // namespace zq::flash
