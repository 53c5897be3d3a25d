// "version.ini" of an archive: any bytes, read by the archive scan's rules.
#include "zqsuite_backup/archive_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

// Stores the input as version.ini in a temporary folder kept for the whole process, lets
// applyArchiveVersion read it into an entry with a fixed folder name, and aborts when the
// resulting status or convertibility breaks its rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    {
        // The inner scope destroys the QFile, which flushes and closes it, before the folder is
        // read.
        QFile f(dir.path() + QStringLiteral("/version.ini"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    ArchiveEntry e = ArchiveEntry::fromFolderName(QStringLiteral("2014-03-07--09-05@pbx"));
    zq::backup::applyArchiveVersion(e, dir.path());
    if (e.checkStatus() < 0 || e.checkStatus() > 2)
        std::abort();
    // Convertible must mean exactly a "3." prefix: "3.1" qualifies, "13.0" and "3" do not.
    if (e.isConvertible() != e.version().startsWith(QLatin1String("3.")))
        std::abort();
    return 0;
}
