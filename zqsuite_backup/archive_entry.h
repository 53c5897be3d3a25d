// One archive folder of the backup program as the archive list shows it:
// what its folder name says (date, host) and what the scan found in it.
#pragma once

#include <QMetaType>
#include <QString>

class ArchiveEntry
{
public:
    // The empty record: no archive selected.
    ArchiveEntry() = default;

    // A valid record from a folder name "yyyy-MM-dd--hh-mm[-N]@host"; the
    // version is empty and the flags and numbers start at 0.
    static ArchiveEntry fromFolderName(const QString &name);

    bool isValid() const { return valid; }
    bool hasBackupXml() const { return backupXml; }
    bool isConvertible() const { return convertible; }
    QString folder() const { return folderName; }
    QString dateText() const { return date; }
    QString host() const { return hostName; }
    QString version() const { return versionText; }
    // 0 no check result, 1 ok, 2 broken.
    int checkStatus() const { return check; }
    int versionNumber() const { return number; }

    void setHasBackupXml(bool on) { backupXml = on; }
    void setConvertible(bool on) { convertible = on; }
    void setCheckStatus(int status) { check = status; }
    // Stores the version; "a.b.c" also sets the number a*10000 + b*100 + c,
    // any other form keeps the number it had.
    void setVersion(const QString &version);

    // The first two characters of both versions are equal (a shorter text
    // compares as a whole).
    bool isVersionCompatible(const QString &serverVersion) const;

private:
    bool valid = false;
    bool backupXml = false;
    bool convertible = false;
    QString folderName;
    QString date;
    QString hostName;
    QString versionText;
    int check = 0;
    int number = 0;
};

Q_DECLARE_METATYPE(ArchiveEntry)
