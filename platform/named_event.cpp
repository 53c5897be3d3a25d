/*
 * Lets processes of one user share an event by name, with a listening Unix socket standing for its
 * owner. The owner holds a lock and keeps the state in its own memory; others connect once to open
 * the event and connect again for each set, sending one byte. Those connections queue at the
 * listener until the owner calls wait, which takes them and updates the state. create and open
 * both start with close, so an object drops its earlier role even when the new call fails.
 */
#include "platform/named_event.h"
#include "platform/private_folder.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zq::platform {

namespace {

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

struct EventPaths
{
    QByteArray socket;
    QByteArray lock;
};

bool eventPaths(const QString &name, EventPaths *paths, QString *why)
{
    const QString folder = privateSocketFolder(QStringLiteral("zq-events"), why);
    if (folder.isEmpty())
        return false;
    const int room = socketNameRoom(folder);
    const QString file = socketFileName(name, room);
    paths->socket = QFile::encodeName(folder + QLatin1Char('/') + file);
    paths->lock = paths->socket + ".lock";
    // The path must leave room for its terminating zero: with Linux's 108-byte sun_path, 107 bytes
    // is the longest accepted.
    if (paths->socket.size() >= int(sizeof(sockaddr_un::sun_path))) {
        *why = QStringLiteral("the event folder's path %1 is too long for a socket").arg(folder);
        return false;
    }
    return true;
}

// The path must already have passed the length check in eventPaths, as the copy has no bound of
// its own. The zero fill supplies the terminator that the returned length counts.
socklen_t makeAddress(const QByteArray &path, sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()) + 1);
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
    // A listener run by another user counts as no owner, so neither open nor set accepts it.
    if (rc != 0 || !peerIsSameUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

NamedEvent::NamedEvent(const QString &name)
    : m_name(name)
{
}

NamedEvent::~NamedEvent() { close(); }

void NamedEvent::close()
{
    // Just the owner removes the names; an object that merely opened the event must leave them in
    // place. The socket's name goes first, while the lock is still held, so that a successor's new
    // socket is not the one deleted.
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
    // The lock has to come before the unlink below, which would otherwise take the name away from
    // a living owner and leave its listener unreachable.
    const int lockFd = lockSocketName(paths.lock, &why);
    if (lockFd < 0)
        return fail(why);
    // Whatever lies at the socket's name is a leftover of an owner that ended.
    ::unlink(paths.socket.constData());
    sockaddr_un addr;
    const socklen_t len = makeAddress(paths.socket, &addr);
    // Non-blocking because acceptPending accepts until the queue is empty; a blocking listener
    // would hang there.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd, 16) != 0) {
        // Saved first, since the close calls may overwrite errno.
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        ::close(lockFd);
        return fail(QStringLiteral("cannot listen at %1: %2").arg(QFile::decodeName(paths.socket), systemError(err)));
    }
    // Members change only once everything has succeeded, so a failed create leaves the object
    // closed.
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
    // No connection is kept, so this records that an owner existed at this moment; set looks for
    // it afresh.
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
        // MSG_NOSIGNAL turns a vanished owner into an error return instead of a SIGPIPE that would
        // end the process.
        n = ::send(fd, &byte, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // True means the byte was handed to the socket, not that the owner has already read it.
    return n == 1;
}

void NamedEvent::reset() { m_state = false; }

// Takes every knock that is waiting (or arrives within ms): a peer of this
// user that sends a byte sets the event; a bare knock or a stranger is dropped.
void NamedEvent::acceptPending(int ms)
{
    pollfd lp { m_listenFd, POLLIN, 0 };
    // An interrupted poll also returns here; wait then works out the time left and calls again.
    if (::poll(&lp, 1, ms) <= 0)
        return;
    for (;;) {
        const int c = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        if (peerIsSameUser(c)) {
            // The peer writes right after connecting; a knock closes at once.
            pollfd cp { c, POLLIN, 0 };
            // Limits how long a silent peer can hold up the queue. A hang-up wakes poll too, and
            // recv then gives 0, which leaves the state alone.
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
        // Looked at before the queue, so an event already set returns at once and waiting knocks
        // stay for a later call. Several knocks taken in one round merge into a single set.
        if (m_state) {
            if (!m_manualReset)
                m_state = false;
            return true;
        }
        int left = -1;
        if (ms >= 0) {
            // A round can end without setting the event, so the time is recomputed: with ms 200
            // and 150 gone, 50 remain. A negative ms keeps -1, which poll takes as no limit.
            left = ms - int(clock.elapsed());
            if (left < 0)
                left = 0;
        }
        acceptPending(left);
        // The state is tested along with the clock, so a knock taken right at the deadline still
        // counts, and ms 0 works as a single look at the queue.
        if (!m_state && ms >= 0 && clock.elapsed() >= ms)
            return false;
    }
}

} // namespace zq::platform
