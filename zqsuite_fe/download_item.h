// One download of a response the web view cannot show: asks whether to
// save or open it, writes it to a file and deletes itself when done.
#pragma once

#include "zqsuite_fe/content_disposition.h"

#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

class QWidget;

class DownloadItem : public QObject
{
    Q_OBJECT
public:
    // Takes ownership of reply.
    DownloadItem(QWidget *window, QNetworkReply *reply, const QString &targetFileName);
    ~DownloadItem() override;

    QString targetFileName() const { return m_target; }

    // The first free name for the file in folder: the name itself, then
    // base_1.suffix, base_2.suffix, ...; the file is created exclusively and
    // left open in file, mode 0600.
    static bool createUniqueFile(const QString &folder, const QString &fileName, QFile *file);

    // The private folder (mode 0700, below the temporary folder) that files
    // chosen with "Open" go to; empty when it cannot be made.
    static QString openFolder();

public Q_SLOTS:
    void cancel();

private Q_SLOTS:
    void downloadReadyRead();
    void error(QNetworkReply::NetworkError code);
    void finished();
    void replyDestroyed();

private:
    bool ask();
    bool finishAsking(bool ok);
    void done();
    void removePartialFile();
    // Shows a critical box; false when the item was released meanwhile.
    bool critical(const QString &text);
    // Deletes the item later, but never while one of its boxes is open.
    void release();
    bool endModal();

    QPointer<QWidget> m_window;
    QPointer<QNetworkReply> m_reply;
    QString m_target;
    QFile m_file;
    bool m_cancelled = false;
    bool m_asking = false;
    bool m_openAfter = false;
    bool m_finished = false;
    bool m_failed = false;
    bool m_released = false;
    int m_modal = 0; // boxes of this item that are open
};
