// Control-connection bytes from an FTP server: reply framing must not
// depend on how the bytes arrive.
#include "zqsuite_backup/ftp_client.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    FtpReplyReader whole;
    QList<FtpReplyReader::Reply> a;
    const bool saneWhole = whole.feed(bytes, &a);
    // The same bytes in pieces whose sizes the first byte decides.
    FtpReplyReader pieces;
    QList<FtpReplyReader::Reply> b;
    const int step = size ? 1 + data[0] % 7 : 1;
    bool sanePieces = true;
    for (int i = 0; i < bytes.size(); i += step)
        sanePieces = pieces.feed(bytes.mid(i, step), &b) && sanePieces;
    if (saneWhole && sanePieces) {
        if (a.size() != b.size())
            std::abort();
        for (int i = 0; i < a.size(); ++i)
            if (a[i].code != b[i].code || a[i].text != b[i].text || a[i].code < 0 || a[i].code > 999)
                std::abort();
    }
    return 0;
}
