// LIST output from an FTP server: every line through the Unix/DOS parser.
#include "zqsuite_backup/ftp_client.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    for (const QByteArray &line : bytes.split('\n')) {
        FtpListEntry e;
        if (!parseFtpListLine(line, &e))
            continue;
        // An entry always names something, on one line, of a real size.
        if (e.name.isEmpty() || e.name.contains('\n') || e.size < 0 || (e.isDir && e.isFile))
            std::abort();
    }
    return 0;
}
