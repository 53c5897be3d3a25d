// The restore job: puts an archive back onto a server. The files of the
// folders that the server's "backup.xml" names as "directory" are removed,
// the archive's files uploaded, and the server is asked to reboot.
#pragma once

#include "zqsuite_backup/archive_entry.h"
#include "zqsuite_backup/net_core.h"

class Restore : public NetCore
{
    Q_OBJECT
public:
    explicit Restore(QObject *parent = nullptr);

    void restore(const QString &host, const QString &password, const ArchiveEntry &entry);
    ArchiveEntry archive() const { return entry; }

public slots:
    void serverReboot();

protected:
    void prepareTransfer() override;
    void listingDone() override;
    void backupXmlReceived(int id) override;
    void fileListed(const QByteArray &name) override;
    void transferAborted() override;
    void abandoned() override;

private:
    void uploadArchive();

    ArchiveEntry entry;
    // Server files to remove; queued only once the upload is known to be
    // possible.
    QList<QByteArray> removals;
    // One reboot per connection, whether it ended or was abandoned.
    bool rebootSent = false;
};
