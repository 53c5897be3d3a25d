#include "zqsuite_fe/download_item.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

DownloadItem::DownloadItem(QWidget *window, QNetworkReply *reply, const QString &targetFileName)
    : m_window(window)
    , m_reply(reply)
    , m_target(targetFileName)
{
    connect(reply, &QIODevice::readyRead, this, &DownloadItem::downloadReadyRead);
    connect(reply, &QNetworkReply::errorOccurred, this, &DownloadItem::error);
    connect(reply, &QNetworkReply::finished, this, &DownloadItem::finished);
    // The reply belongs to its page's network manager and may go with it.
    connect(reply, &QObject::destroyed, this, &DownloadItem::replyDestroyed);
    // The web engine may hand over a reply that already has data or is done.
    if (reply->isFinished()) {
        QTimer::singleShot(0, this, [this] {
            if (m_reply && m_reply->error() != QNetworkReply::NoError)
                error(m_reply->error());
            if (!m_released)
                finished();
        });
    } else if (reply->bytesAvailable() > 0) {
        QTimer::singleShot(0, this, &DownloadItem::downloadReadyRead);
    }
}

DownloadItem::~DownloadItem()
{
    if (m_file.isOpen())
        m_file.close();
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        delete m_reply.data();
    }
}

bool DownloadItem::createUniqueFile(const QString &folder, const QString &fileName, QFile *file)
{
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    const QFileInfo info(fileName);
    const QString suffix = info.completeSuffix();
    const QString base = fileName.left(fileName.size() - suffix.size() - (suffix.isEmpty() ? 0 : 1));
    for (int i = 0; i < 100000; ++i) {
        QString candidate = fileName;
        if (i > 0) {
            candidate = base + QLatin1Char('_') + QString::number(i);
            if (!suffix.isEmpty())
                candidate += QLatin1Char('.') + suffix;
        }
        file->setFileName(dir + candidate);
        // Created exclusively: a name taken meanwhile by anyone is skipped.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            // Narrowed on the open file before a byte is written: the
            // document is the user's alone.
            if (file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                return true;
            file->close();
            file->remove();
            return false;
        }
        if (file->exists() || QFileInfo(dir + candidate).isSymLink())
            continue;
        return false;
    }
    return false;
}

QString DownloadItem::openFolder()
{
    // Made on first use (mode 0700) and removed when the program ends: the
    // viewer the desktop started must still find its file meanwhile.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zqsuite_fe-open-XXXXXX"));
    return folder.isValid() ? folder.path() : QString();
}

void DownloadItem::cancel()
{
    m_cancelled = true;
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
    removePartialFile();
    release();
}

void DownloadItem::release()
{
    m_released = true;
    if (m_modal == 0)
        deleteLater();
}

bool DownloadItem::endModal()
{
    --m_modal;
    if (m_released && m_modal == 0)
        deleteLater();
    return !m_released;
}

void DownloadItem::removePartialFile()
{
    if (!m_openAfter)
        return;
    if (m_file.isOpen())
        m_file.close();
    QFile::remove(m_target);
}

bool DownloadItem::critical(const QString &text)
{
    ++m_modal;
    // On the heap: the window may close, and take the box with it, meanwhile.
    auto *box
        = new QMessageBox(QMessageBox::Critical, QStringLiteral("Download"), text, QMessageBox::Ok, m_window.data());
    box->setTextFormat(Qt::PlainText);
    QPointer<QMessageBox> guard(box);
    box->exec();
    delete guard.data();
    return endModal();
}

bool DownloadItem::ask()
{
    m_asking = true;
    ++m_modal;
    const QFileInfo info(m_target);
    const QString suffix = info.completeSuffix();
    bool save = true;
    if (!suffix.isEmpty() && suffix != QLatin1String("zqf") && suffix != QLatin1String("qdx")) {
        // Without a parent: the window that started the download may close
        // while the question is open.
        QMessageBox box;
        box.setWindowTitle(tr("Download"));
        box.setTextFormat(Qt::PlainText);
        QString text = tr("download_file");
        if (text.contains(QLatin1String("%1")))
            text = text.arg(info.fileName());
        box.setText(text);
        box.setInformativeText(tr("save_or_open"));
        box.setStandardButtons(QMessageBox::Save | QMessageBox::Open | QMessageBox::Cancel);
        box.setDefaultButton(suffix == QLatin1String("pdf") ? QMessageBox::Open : QMessageBox::Save);
        const int answer = box.exec();
        if (m_released)
            return finishAsking(false);
        if (answer == QMessageBox::Open) {
            const QString folder = openFolder();
            if (folder.isEmpty() || !createUniqueFile(folder, info.fileName(), &m_file)) {
                critical(QStringLiteral("Cannot write file"));
                cancel();
                return finishAsking(false);
            }
            m_target = m_file.fileName();
            m_openAfter = true;
            save = false;
        } else if (answer != QMessageBox::Save) {
            cancel();
            return finishAsking(false);
        }
    }
    if (save) {
        QString chosen
            = QFileDialog::getSaveFileName(nullptr, tr("Download"), m_target, QStringLiteral("*.%1").arg(suffix));
        if (m_released)
            return finishAsking(false);
        if (chosen.isEmpty()) {
            cancel();
            return finishAsking(false);
        }
        if (QFileInfo(chosen).suffix().isEmpty() && !suffix.isEmpty())
            chosen += QLatin1Char('.') + suffix;
        QSettings().setValue(
            QStringLiteral("browser/download_path"), QFileInfo(chosen).absolutePath() + QLatin1Char('/'));
        m_target = chosen;
        m_file.setFileName(chosen);
        // Unbuffered: a full disk shows at the write, not silently at the close.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            critical(QStringLiteral("Cannot write file"));
            cancel();
            return finishAsking(false);
        }
    }
    return finishAsking(true);
}

bool DownloadItem::finishAsking(bool ok)
{
    m_asking = false;
    return endModal() && ok;
}

void DownloadItem::downloadReadyRead()
{
    if (m_cancelled || m_asking || m_released)
        return;
    if (!m_file.isOpen()) {
        // A download that failed before anything was asked is dropped.
        if (m_failed) {
            release();
            return;
        }
        if (!ask())
            return;
    }
    if (m_reply) {
        const QByteArray data = m_reply->readAll();
        if (!data.isEmpty() && m_file.write(data) != data.size()) {
            m_failed = true;
            if (critical(QStringLiteral("Download failed")))
                cancel();
            return;
        }
    }
    if (m_finished)
        done();
}

void DownloadItem::done()
{
    m_file.close();
    if (m_openAfter) {
        // A cut or failed download is no document to hand to the desktop.
        if (m_failed)
            QFile::remove(m_target);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(m_target));
    }
    release();
}

void DownloadItem::error(QNetworkReply::NetworkError code)
{
    if (code == QNetworkReply::OperationCanceledError)
        return;
    m_failed = true;
    const QString text = m_reply ? m_reply->errorString() : QStringLiteral("Download failed");
    if (critical(text) && m_finished && !m_asking && !m_cancelled && m_modal == 0)
        downloadReadyRead();
}

void DownloadItem::finished()
{
    qDebug() << "finished";
    m_finished = true;
    if (!m_cancelled && !m_asking && m_modal == 0)
        downloadReadyRead();
}

void DownloadItem::replyDestroyed()
{
    if (m_finished && !m_file.isOpen())
        return;
    // Gone before all of it arrived: a cut download.
    m_failed = true;
    m_finished = true;
    if (m_modal > 0)
        return; // judged when the box closes
    removePartialFile();
    if (m_file.isOpen())
        m_file.close();
    release();
}
