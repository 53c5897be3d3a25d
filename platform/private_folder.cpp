/*
 * Makes or finds a folder that only this user can enter, picks a file name that fits a socket
 * address there, and locks a name so that it has one live owner. The order matters: the folder
 * comes first, its encoded length gives the room for a name, and the room decides between the
 * plain and the hashed form. Failures come back as an empty string or -1 with the reason in *why,
 * and no state is kept between calls.
 */
#include "platform/private_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zq::platform {

namespace {

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// A folder that only we can enter: ours, a real folder (no link) and mode 0700
// or narrower. Made 0700 when missing.
bool isPrivateFolder(const QString &path, bool create, QString *why)
{
    const QByteArray native = QFile::encodeName(path);
    // A folder that already exists is no failure here; the checks below decide whether it may be
    // used.
    if (create && ::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot make the folder %1: %2").arg(path, systemError(errno));
        return false;
    }
    struct stat st;
    // lstat does not follow links, so a link to a folder fails S_ISDIR.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("%1 is no folder").arg(path);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *why = QStringLiteral("the folder %1 belongs to another user").arg(path);
        return false;
    }
    // Rejects any group or other bit: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        *why = QStringLiteral("the folder %1 is open to others (mode %2)")
                   .arg(path, QString::number(st.st_mode & 0777, 8));
        return false;
    }
    return true;
}

} // namespace

QString privateSocketFolder(const QString &leaf, QString *why)
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    QString ignored;
    // An unusable runtime folder only leads on to the cache folder, so its reason is dropped. Once
    // it passes, a failure of the leaf below it is final.
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime, false, &ignored)) {
        const QString folder = runtime + QLatin1Char('/') + leaf;
        return isPrivateFolder(folder, true, why) ? folder : QString();
    }
    QString cache = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    if (!QDir().mkpath(cache)) {
        *why = QStringLiteral("cannot make the cache folder %1").arg(cache);
        return {};
    }
    const QString folder = cache + QLatin1Char('/') + leaf;
    return isPrivateFolder(folder, true, why) ? folder : QString();
}

QString socketFileName(const QString &name, int room)
{
    // size() counts UTF-16 units and room counts bytes; they agree for plain names, as the loop
    // lets only ASCII through.
    bool plain = name.size() <= room;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') && c != QLatin1Char('-'))
            plain = false;
    }
    if (plain)
        return name;
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex())
        + QStringLiteral(".h");
}

int socketNameRoom(const QString &folder)
{
    // Takes off the slash and the ending zero byte: with a sun_path of 108 bytes, a folder of 30
    // bytes leaves 76.
    return int(sizeof(sockaddr_un::sun_path)) - 1 - int(QFile::encodeName(folder).size()) - 1;
}

// The returned descriptor is the lock, so the caller must keep it open as long as it owns the
// name.
int lockSocketName(const QByteArray &lockPath, QString *why)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *why = systemError(errno);
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, as close() may change errno.
            const int err = errno;
            ::close(fd);
            *why = err == EWOULDBLOCK ? QStringLiteral("the name is already owned") : systemError(err);
            return -1;
        }
        // The owner before us removes the lock file as it ends: ours must
        // still be the file of that name, else the next owner would lock
        // another one.
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    *why = QStringLiteral("the name's lock keeps changing");
    return -1;
}

bool peerIsSameUser(int fd)
{
    // The kernel fills these in for the connection; the peer does not send them itself.
    ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}

} // namespace zq::platform
