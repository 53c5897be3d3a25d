// The backup job: copies the files that the server's "backup.xml" names
// into a new archive folder, between "close_files" and "restart".
#pragma once

#include "zqsuite_backup/net_core.h"

#include <QMap>

class Backup : public NetCore
{
    Q_OBJECT
public:
    explicit Backup(QObject *parent = nullptr);

signals:
    void archived(QString path, QString version, bool updateini);
    // A current-generation database of the archive and the files beside it
    // that its check reads (its journal) are all stored: its check may start.
    void databaseStored(QString path);

public slots:
    void start(QString server, QString pw) override;
    void stopAction() override;

protected:
    void prepareTransfer() override;
    void listingDone() override;
    void backupXmlReceived(int id) override;
    void serverChosen(const QString &host) override;
    void fileListed(const QByteArray &name, qint64 size) override;
    bool requiresServerVersion() const override { return true; }
    void transferFinished() override;
    void fileStored(const QString &path) override;
    void transferAborted() override;
    void abandoned() override;

private:
    bool writeArchiveXml();
    void getArchiveFiles();
    void restartOnce();

    QMap<QString, bool> filesToGet;
    QMap<QString, bool> foldersToCheck;
    // The archive list as it grows: server paths in listing order, and the
    // bytes each was listed under.
    QStringList archiveNames;
    QHash<QString, QByteArray> listedBytes;
    QHash<QString, qint64> listedSizes;
    // Folders named as "directory", and how many files each listed.
    QHash<QString, int> directoryFiles;
    bool restartSent = false;
    // Per database of the archive (archive file name): how many of it and
    // its companions are not stored yet; and each companion's database.
    QHash<QString, int> databaseFilesDue;
    QHash<QString, QString> companionOf;
};
