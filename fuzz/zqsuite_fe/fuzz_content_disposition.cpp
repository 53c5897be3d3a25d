// Content-Disposition values as a server may send them: whatever comes in,
// the name that comes out holds no folder part and no control character.
#include "zqsuite_fe/content_disposition.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = contentDispositionFileName(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            std::abort();
    }
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        std::abort();
    return 0;
}
