// The restore job: puts an archive back onto a server. Every file goes up
// under a temporary name beside its target first; only when all have
// arrived whole are the old files replaced (the files of the folders that
// the server's "backup.xml" names as "directory" removed, the new ones
// renamed into place), and the server is asked to reboot. A failure before
// the replacement leaves the server's files as they were.
#pragma once

#include "zqsuite_backup/archive_entry.h"
#include "zqsuite_backup/net_core.h"

#include <QSet>

class Restore : public NetCore
{
    Q_OBJECT
public:
    explicit Restore(QObject *parent = nullptr);

    void restore(const QString &host, const QString &password, const ArchiveEntry &entry);
    ArchiveEntry archive() const { return entry; }

    // The name an archived file is uploaded under before it replaces target.
    static QByteArray temporaryName(const QByteArray &target);

public slots:
    void serverReboot();
    void stopAction() override;

protected:
    void prepareTransfer() override;
    void listingDone() override;
    void backupXmlReceived(int id) override;
    void fileListed(const QByteArray &name, qint64 size) override;
    void transferAborted() override;
    void abandoned() override;
    bool commandFailed(int id) override;
    void rawReply(int id, int code, const QString &detail) override;

private:
    struct Upload
    {
        QString name; // as in the archive's list
        QByteArray target;
        QByteArray temp;
        qint64 size = 0;
        bool stored = false; // its temporary file exists on the server
        bool replaced = false;
    };
    enum class Role { Store, SizeCheck, DeleteOld, RenameFrom, RenameTo, Removal, Cleanup };
    struct Step
    {
        Role role;
        int upload; // index into uploads, -1 for removals
    };

    void uploadArchive();
    // Ends the job after a failure; before the replacement the temporary
    // files are removed first.
    void failRestore(const QString &key, const QString &detail, int failedUpload = -1);
    void removeNextTemporary();
    QString replacementReport() const;

    ArchiveEntry entry;
    QStringList directoryFolders;
    // Plain files listed in the "directory" folders, and every listed path.
    QList<QByteArray> removals;
    QSet<QByteArray> listed;
    QList<QByteArray> unkeepableNames;
    QVector<Upload> uploads;
    QHash<int, Step> steps;
    QHash<int, QByteArray> removedFiles; // the server file of each removal
    int firstReplaceId = 0;
    bool replaceStarted = false;
    bool cleaning = false;
    QList<int> cleanupQueue;
    QList<QByteArray> temporariesLeft;
    // One control command per connection, whether it ended or was abandoned.
    bool rebootSent = false;
};
