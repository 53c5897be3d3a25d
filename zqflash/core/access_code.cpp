// Reading the access code through the protected form.
#include "zqflash/core/access_code.h"

#include "platform/protected_secret.h"

namespace zq::flash {

// Has the platform open the stored form and accepts only a number from 0 to 65535; anything else
// gives kNoAccessCode.
int ReadAccessCode(const Profile *settings)
{
    if (!settings)
        return kNoAccessCode;
    const QByteArray stored = settings->GetString("Remote", "Code");
    if (stored.isEmpty())
        return kNoAccessCode;
    const QByteArray clear = platform::unprotectSecret(QString::fromLatin1(stored)).trimmed();
    bool ok = false;
    const int code = clear.toInt(&ok);
    // 65535 equals kNoAccessCode, so that stored number reads as none.
    return ok && code >= 0 && code <= 0xFFFF ? code : kNoAccessCode;
}

} // namespace zq::flash
