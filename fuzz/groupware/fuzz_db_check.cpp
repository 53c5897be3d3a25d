// The SQLite 3 integrity check on damaged files: an intact database with the
// input's (offset, byte) patches applied, or the raw input as the file (an
// odd first byte, or a whole database file as the generators write it). The
// check must answer 0 or 1, never crash, and never change the file.
#include "groupware/db_check.h"

#include "archive_fixture.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Setup
{
    QTemporaryDir dir;
    QString path;
    QByteArray intact;
    Setup()
    {
        if (!dir.isValid())
            std::abort();
        path = dir.path() + QStringLiteral("/x.db");
        QFile f(path);
        if (!zq::fixture::writeGoodDatabase(path) || !f.open(QIODevice::ReadOnly))
            std::abort();
        intact = f.readAll();
        // The report lines are not what is tested here.
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    QByteArray bytes;
    static const char header[] = "SQLite format 3";
    if (size >= sizeof header && std::memcmp(data, header, sizeof header) == 0) {
        bytes = QByteArray(reinterpret_cast<const char *>(data), int(size));
    } else if (size > 0 && (data[0] & 1)) {
        bytes = QByteArray(reinterpret_cast<const char *>(data + 1), int(size - 1));
    } else {
        bytes = setup.intact;
        for (size_t i = 1; i + 2 < size; i += 3) {
            const int offset = ((data[i] << 8) | data[i + 1]) % bytes.size();
            bytes[offset] = char(data[i + 2]);
        }
    }
    {
        QFile f(setup.path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            std::abort();
    }
    const QByteArray path = QFile::encodeName(setup.path);
    const int result = db_check_sqlite3(path.constData());
    if (result != 0 && result != 1)
        std::abort();
    QFile f(setup.path);
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != bytes)
        std::abort();
    return 0;
}
