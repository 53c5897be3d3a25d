#include "platform/named_event.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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
    if (create && ::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot make the event folder %1: %2").arg(path, systemError(errno));
        return false;
    }
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("%1 is no folder").arg(path);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *why = QStringLiteral("the event folder %1 belongs to another user").arg(path);
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        *why = QStringLiteral("the event folder %1 is open to others (mode %2)")
                   .arg(path, QString::number(st.st_mode & 0777, 8));
        return false;
    }
    return true;
}

// The per-user folder of the events: in $XDG_RUNTIME_DIR when that is set
// and ours, else in the user's cache folder.
QString eventFolder(QString *why)
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    QString ignored;
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime, false, &ignored)) {
        const QString folder = runtime + QStringLiteral("/zq-events");
        return isPrivateFolder(folder, true, why) ? folder : QString();
    }
    QString cache = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    if (!QDir().mkpath(cache)) {
        *why = QStringLiteral("cannot make the cache folder %1").arg(cache);
        return {};
    }
    const QString folder = cache + QStringLiteral("/zq-events");
    return isPrivateFolder(folder, true, why) ? folder : QString();
}

// The socket's file name: a plain name as it is, any other (or one too long
// for a socket address) hashed; only hashed names hold a dot, so the two
// kinds never meet.
QString socketFileName(const QString &name, int room)
{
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

struct EventPaths
{
    QByteArray socket;
    QByteArray lock;
};

bool eventPaths(const QString &name, EventPaths *paths, QString *why)
{
    const QString folder = eventFolder(why);
    if (folder.isEmpty())
        return false;
    const int room = int(sizeof(sockaddr_un::sun_path)) - 1 - int(QFile::encodeName(folder).size()) - 1;
    const QString file = socketFileName(name, room);
    paths->socket = QFile::encodeName(folder + QLatin1Char('/') + file);
    paths->lock = paths->socket + ".lock";
    if (paths->socket.size() >= int(sizeof(sockaddr_un::sun_path))) {
        *why = QStringLiteral("the event folder's path %1 is too long for a socket").arg(folder);
        return false;
    }
    return true;
}

socklen_t makeAddress(const QByteArray &path, sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()) + 1);
}

bool sameUser(int fd)
{
    ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}

// Connects to the owner of the name; -1 when nobody of this user owns it.
int connectOwner(const QString &name)
{
    EventPaths paths;
    QString why;
    if (!eventPaths(name, &paths, &why))
        return -1;
    sockaddr_un addr;
    const socklen_t len = makeAddress(paths.socket, &addr);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || !sameUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes the name's lock, held for the owner's life: the kernel drops it when
// the owner ends, however it ends, so a socket file left behind by a killed
// owner can be told from a live one. -1 when a live owner holds it.
int lockName(const QByteArray &lockPath, QString *why)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *why = systemError(errno);
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            *why = err == EWOULDBLOCK ? QStringLiteral("event already exists") : systemError(err);
            return -1;
        }
        // The owner before us removes the lock file as it ends: ours must
        // still be the file of that name, else the next creator would lock
        // another one.
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    *why = QStringLiteral("the event's lock keeps changing");
    return -1;
}

} // namespace

NamedEvent::NamedEvent(const QString &name)
    : m_name(name)
{
}

NamedEvent::~NamedEvent() { close(); }

void NamedEvent::close()
{
    if (m_listenFd >= 0) {
        ::unlink(m_socketPath.constData());
        ::unlink((m_socketPath + ".lock").constData());
        ::close(m_listenFd);
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_listenFd = -1;
    m_lockFd = -1;
    m_opened = false;
}

bool NamedEvent::fail(const QString &why)
{
    m_error = why;
    return false;
}

bool NamedEvent::create(bool manualReset, bool initiallySet)
{
    close();
    if (m_name.isEmpty())
        return fail(QStringLiteral("empty event name"));
    EventPaths paths;
    QString why;
    if (!eventPaths(m_name, &paths, &why))
        return fail(why);
    const int lockFd = lockName(paths.lock, &why);
    if (lockFd < 0)
        return fail(why);
    // Whatever lies at the socket's name is a leftover of an owner that ended.
    ::unlink(paths.socket.constData());
    sockaddr_un addr;
    const socklen_t len = makeAddress(paths.socket, &addr);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd, 16) != 0) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        ::close(lockFd);
        return fail(QStringLiteral("cannot listen at %1: %2").arg(QFile::decodeName(paths.socket), systemError(err)));
    }
    m_socketPath = paths.socket;
    m_listenFd = fd;
    m_lockFd = lockFd;
    m_manualReset = manualReset;
    m_state = initiallySet;
    return true;
}

bool NamedEvent::open()
{
    close();
    if (m_name.isEmpty())
        return fail(QStringLiteral("empty event name"));
    // The knock without a byte only proves a live owner; it reads as nothing.
    const int fd = connectOwner(m_name);
    if (fd < 0)
        return fail(QStringLiteral("no owner of the event %1").arg(m_name));
    ::close(fd);
    m_opened = true;
    return true;
}

bool NamedEvent::set()
{
    if (isOwner()) {
        m_state = true;
        return true;
    }
    if (!m_opened)
        return fail(QStringLiteral("the event is neither created nor opened"));
    const int fd = connectOwner(m_name);
    if (fd < 0)
        return fail(QStringLiteral("the owner of the event %1 is gone").arg(m_name));
    const char byte = 1;
    ssize_t n;
    do {
        n = ::send(fd, &byte, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == 1;
}

void NamedEvent::reset() { m_state = false; }

// Takes every knock that is waiting (or arrives within ms): a peer of this
// user that sends a byte sets the event; a bare knock or a stranger is dropped.
void NamedEvent::acceptPending(int ms)
{
    pollfd lp { m_listenFd, POLLIN, 0 };
    if (::poll(&lp, 1, ms) <= 0)
        return;
    for (;;) {
        const int c = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        if (sameUser(c)) {
            // The peer writes right after connecting; a knock closes at once.
            pollfd cp { c, POLLIN, 0 };
            if (::poll(&cp, 1, 500) > 0) {
                char byte = 0;
                if (::recv(c, &byte, 1, 0) == 1)
                    m_state = true;
            }
        }
        ::close(c);
    }
}

bool NamedEvent::wait(int ms)
{
    if (!isOwner())
        return false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (m_state) {
            if (!m_manualReset)
                m_state = false;
            return true;
        }
        int left = -1;
        if (ms >= 0) {
            left = ms - int(clock.elapsed());
            if (left < 0)
                left = 0;
        }
        acceptPending(left);
        if (!m_state && ms >= 0 && clock.elapsed() >= ms)
            return false;
    }
}

} // namespace zq::platform
