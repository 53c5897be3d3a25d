// The archive's and the server's "backup.xml": both readers on any bytes,
// and the archive list written back must read the same.
#include "zqsuite_backup/archive_files.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Characters the list writer can carry through XML unchanged.
bool plain(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0xD7FF)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QVector<zq::backup::ServerListEntry> entries;
    QString error;
    if (!zq::backup::parseServerList(bytes, &entries, &error) && error.isEmpty())
        std::abort(); // a refusal always says why
    QStringList names;
    if (!zq::backup::parseArchiveList(bytes, &names))
        return 0;
    bool allPlain = true;
    for (const QString &n : names)
        allPlain = allPlain && plain(n);
    if (!allPlain)
        return 0;
    QStringList back;
    if (!zq::backup::parseArchiveList(zq::backup::archiveListBytes(names), &back) || back != names)
        std::abort();
    return 0;
}
