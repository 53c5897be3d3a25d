// Delayed removal of a temporary file and its folder.
#include "shared/qmrv_delayed_delete.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

class QmrvDelayedDeletePrivate
{
public:
    QString folder;
    QString file;
};

namespace {

// The folder below home that a relative path names, or empty when the path
// is absolute, names home itself or leads out of it.
QString folderInsideHome(const QString &folder)
{
    if (folder.isEmpty() || !QDir::isRelativePath(folder))
        return QString();
    const QString clean = QDir::cleanPath(folder);
    if (clean == QLatin1String(".") || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        return QString();
    return clean;
}

} // namespace

QmrvDelayedDelete::QmrvDelayedDelete(const QString &folder, const QString &file, int delay)
    : d(std::make_unique<QmrvDelayedDeletePrivate>())
{
    d->folder = folder;
    d->file = file;
    QTimer::singleShot(delay, this, &QmrvDelayedDelete::doDelete);
}

QmrvDelayedDelete::~QmrvDelayedDelete() = default;

void QmrvDelayedDelete::doDelete()
{
    QFile::remove(d->file);
    QString folder = folderInsideHome(d->folder);
    if (!folder.isEmpty()) {
        // A linked folder on the way may still lead out of home.
        const QString home = QDir::home().canonicalPath() + QLatin1Char('/');
        const QString real = QFileInfo(QDir::home().filePath(folder)).canonicalFilePath();
        if (!real.startsWith(home))
            folder.clear();
    }
    if (folder.isEmpty()) {
        qDebug().noquote()
            << QStringLiteral("QmrvDelayedDelete: doDelete %1: not a folder inside home, left alone").arg(d->folder);
    } else {
        // rmdir only: a folder that still holds files stays.
        QDir::home().rmdir(folder);
    }
    deleteLater();
}
