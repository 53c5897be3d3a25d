// The backup program's small readers of outside text, one per selector
// byte: 0 the data port of a passive-mode reply (PASV and EPSV), 1 an
// archive folder name (read back into its record, and written for a host).
#include "zqsuite_backup/archive_entry.h"
#include "zqsuite_backup/archive_files.h"
#include "zqsuite_backup/ftp_client.h"

#include <QDateTime>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void passiveReply(const QByteArray &text, bool extended)
{
    const int port = passiveReplyPort(extended ? 229 : 227, text);
    check(port == -1 || (port >= 1 && port <= 65535));
    // Other codes never name a port.
    check(passiveReplyPort(200, text) == -1);
    if (port > 0) {
        // The port reads the same from the form a server writes.
        const QByteArray pasv = "Entering Passive Mode (127,0,0,1," + QByteArray::number(port / 256) + ','
            + QByteArray::number(port % 256) + ").";
        check(passiveReplyPort(227, pasv) == port);
        const QByteArray epsv = "Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)";
        check(passiveReplyPort(229, epsv) == port);
    }
}

void folderName(const QByteArray &bytes)
{
    const QString name = QString::fromUtf8(bytes);
    const ArchiveEntry e = ArchiveEntry::fromFolderName(name);
    check(e.isValid() && e.folder() == name);
    const int at = name.indexOf(QLatin1Char('@'));
    if (at >= 0)
        check(e.host() == name.mid(at + 1));
    zq::backup::isArchiveFolderName(name);

    // A name written for any host is an archive name that gives the host back.
    const QDateTime when(QDate(2014, 3, 7), QTime(9, 5));
    const QString written = zq::backup::archiveFolderName(when, name, QStringLiteral("/nonexistent-fuzz-base"));
    check(zq::backup::isArchiveFolderName(written));
    const ArchiveEntry back = ArchiveEntry::fromFolderName(written);
    check(back.host() == name);
    check(back.dateText() == QLatin1String("2014-03-07 09:05"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), int(size - 1));
    switch (data[0] % 3) {
    case 0:
        passiveReply(rest, false);
        break;
    case 1:
        passiveReply(rest, true);
        break;
    default:
        folderName(rest);
        break;
    }
    return 0;
}
