#include "platform/named_event.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zq::platform {

namespace {

// The abstract name: "zq-event-<uid>-<name>"; long names are hashed so that
// they fit the socket address.
socklen_t makeAddress(const QString &name, sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    QByteArray id = name.toUtf8();
    const size_t room = sizeof(addr->sun_path) - 1 - 32;
    if (size_t(id.size()) > room)
        id = QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex();
    const QByteArray full = "zq-event-" + QByteArray::number(uint(getuid())) + '-' + id;
    std::memcpy(addr->sun_path + 1, full.constData(), size_t(full.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(full.size()));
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
    sockaddr_un addr;
    const socklen_t len = makeAddress(name, &addr);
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

} // namespace

NamedEvent::~NamedEvent()
{
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

std::unique_ptr<NamedEvent> NamedEvent::create(const QString &name, bool manualReset, bool initiallySet, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::unique_ptr<NamedEvent>();
    };
    if (name.isEmpty())
        return fail(QStringLiteral("empty event name"));
    sockaddr_un addr;
    const socklen_t len = makeAddress(name, &addr);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd, 16) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(
            err == EADDRINUSE ? QStringLiteral("event already exists") : QString::fromLocal8Bit(std::strerror(err)));
    }
    std::unique_ptr<NamedEvent> ev(new NamedEvent);
    ev->m_name = name;
    ev->m_listenFd = fd;
    ev->m_manualReset = manualReset;
    ev->m_state = initiallySet;
    return ev;
}

std::unique_ptr<NamedEvent> NamedEvent::open(const QString &name)
{
    if (name.isEmpty())
        return {};
    // The knock without a byte only proves a live owner; it reads as nothing.
    const int fd = connectOwner(name);
    if (fd < 0)
        return {};
    ::close(fd);
    std::unique_ptr<NamedEvent> ev(new NamedEvent);
    ev->m_name = name;
    return ev;
}

bool NamedEvent::set()
{
    if (isOwner()) {
        m_state = true;
        return true;
    }
    const int fd = connectOwner(m_name);
    if (fd < 0)
        return false;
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
