/*
 * Reads date and host from an archive's folder name and turns its version text into a number that
 * can be compared.
 */
#include "zqsuite_backup/archive_entry.h"

#include <QStringList>

ArchiveEntry ArchiveEntry::fromFolderName(const QString &name)
{
    // Any name gives a valid record; without five date parts the date just stays empty.
    ArchiveEntry e;
    e.folderName = name;
    e.valid = true;
    const int at = name.indexOf(QLatin1Char('@'));
    const QString stem = at < 0 ? name : name.left(at);
    if (at >= 0)
        e.hostName = name.mid(at + 1);
    const QStringList p = stem.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    // Skipping empty parts absorbs the double hyphen: "yyyy-MM-dd--hh-mm-2@pc" has six parts and
    // shows as "yyyy-MM-dd hh:mm (2)".
    if (p.size() >= 5) {
        e.date = p[0] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[2] + QLatin1Char(' ') + p[3] + QLatin1Char(':')
            + p[4];
        if (p.size() == 6)
            e.date += QStringLiteral(" (") + p[5] + QLatin1Char(')');
    }
    return e;
}

void ArchiveEntry::setVersion(const QString &version)
{
    versionText = version;
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return;
    // Unsigned arithmetic: absurd part values wrap instead of overflowing.
    quint32 n = 0;
    const quint32 weights[3] = { 10000, 100, 1 };
    for (int i = 0; i < 3; ++i)
        n += parts[i].toUInt() * weights[i];
    // "4.4.12" gives 40000 + 400 + 12 = 40412.
    number = int(n);
}

bool ArchiveEntry::isVersionCompatible(const QString &serverVersion) const
{
    // "4.4.12" and "4.0.0" share "4." and match.
    return versionText.left(2) == serverVersion.left(2);
}
