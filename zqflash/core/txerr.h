// TXErr: the flasher's error object, thrown inside the core and caught by
// the job, which shows it and ends. It never crosses a Qt slot.
#pragma once

#include "zqflash/core/error_codes.h"
#include "zqflash/core/job_interfaces.h"

#include <QString>

namespace zq::flash {

class TXErr
{
public:
    // The title is the text numbered code in the table (at most 255
    // characters), or "Error %i" with the code when it has none.
    TXErr(int code, const QString &detail, const TextTable *table);

    int code() const { return m_code; }
    const QString &title() const { return m_title; }
    const QString &detail() const { return m_detail; }

    // "title\n\ndetail" (at most 399 characters), as the box shows it.
    QString messageText() const;
    // Shows the error: plain text, exclamation icon, caption from the
    // owner's title (at most 99 characters) or "Message" without owner.
    void Show(UserPrompt &prompt) const;

private:
    QString m_detail;
    QString m_title;
    int m_code;
};

// "SendFrame: " + the table's text number (empty when it has none): the
// detail texts the transfer layer builds.
QString operationDetail(const char *operation, int textNumber, const TextTable *table);

} // namespace zq::flash
