// The list of archive folders below the archive base folder, and every
// operation on an archive that needs no server: completeness and integrity
// checks, compaction, deletion and conversion of old archives.
#pragma once

#include "zqsuite_backup/archive_entry.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>

#include <future>
#include <map>

class ArchiveModel : public QAbstractListModel
{
    Q_OBJECT
public:
    ArchiveModel(QObject *parent, const QString &baseFolder);
    ~ArchiveModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    ArchiveEntry entryAt(int row) const;
    bool hasEntries() const;
    // Converts an archive of the previous generation into a new archive;
    // true when the conversion failed.
    bool convert(ArchiveEntry entry);
    // The same into the new archive folder of that name below the base
    // folder; true when the conversion or the new archive's list failed.
    bool convertInto(ArchiveEntry entry, const QString &newFolderName);
    // The password of the administrator that a conversion adds to an old
    // users file without users (empty by default).
    void setDefaultAdminPassword(const QByteArray &password);
    // Compacts one SQLite 3 database; true when that succeeded.
    bool vacuumDatabase(const QString &file);
    // Starts the check and compaction of one SQLite 3 database of an
    // archive that is still being written, in a thread of its own; the
    // archive's checkDatabases reports the result as if it had run then.
    void prepareDatabaseCheck(const QString &file);
    // Waits for the checks that were started and forgets them.
    void dropPreparedChecks();

    // Sort role of every column.
    static constexpr int SortRole = Qt::UserRole + 1;

Q_SIGNALS:
    void error(QString errorMsg, QString errorDetail, bool fatal);
    void progressChanged(QString msg, int moveBar);
    void progressFinished(QString msg);

public Q_SLOTS:
    void loadList();
    void deleteBackup(ArchiveEntry &archive);
    bool checkArchive(ArchiveEntry &archive);
    bool checkDatabases(ArchiveEntry &archive, bool updateini);
    bool checkDatabases(ArchiveEntry &archive);
    bool checkDatabases(QString path, QString version, bool updateini);

private:
    QString folderPath(const ArchiveEntry &archive) const;

    QString baseFolder;
    QList<ArchiveEntry> entries;
    QByteArray defaultAdminPassword;
    struct DatabaseCheck
    {
        int check = 0; // 1: passed
        bool compacted = false;
    };
    static DatabaseCheck checkDatabase(const QString &file, bool compact);
    std::map<QString, std::future<DatabaseCheck>> prepared;
};
