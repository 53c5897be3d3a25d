// Named events between processes of one user, as the server and the frontend
// use them to ask each other to stop.
//
// An event is a listening Unix socket named from the event name in a folder
// of this user's that nobody else may enter (mode 0700): "zq-events" in
// $XDG_RUNTIME_DIR when that is set and ours, else in the user's cache
// folder. Names without permissions (abstract sockets) would let another
// user take a name first. The owner keeps the state and holds a lock beside
// the socket for its whole life; "set" from another process connects and
// sends one byte. Both sides check that the peer runs under the same user
// id. The event vanishes with its owner, also when the owner is killed.
#pragma once

#include <QString>

namespace zq::platform {

class NamedEvent
{
public:
    explicit NamedEvent(const QString &name);
    // An owner's event ends with it.
    ~NamedEvent();
    NamedEvent(const NamedEvent &) = delete;
    NamedEvent &operator=(const NamedEvent &) = delete;

    // Creates and owns the event. False when the name is already owned by a
    // live owner or the socket cannot be made; errorString() says why.
    bool create(bool manualReset = true, bool initiallySet = false);
    // Opens the existing event; false when no live owner of this user holds it.
    bool open();

    QString name() const { return m_name; }
    bool isOwner() const { return m_listenFd >= 0; }
    QString errorString() const { return m_error; }

    // Signals the event. From an opened handle: false when the owner is gone.
    bool set();
    // Owner only: clears the state.
    void reset();

    // Owner only: true when the event is (or becomes) set within ms
    // milliseconds (-1 waits without limit, 0 only looks). An auto-reset
    // event is cleared by a wait that sees it set.
    bool wait(int ms);

    // Owner only: the listening socket, readable when a peer knocks; for an
    // event loop's notifier, which then calls wait(0).
    int notifierHandle() const { return m_listenFd; }

private:
    void close();
    bool fail(const QString &why);
    void acceptPending(int ms);

    QString m_name;
    QString m_error;
    bool m_opened = false;
    QByteArray m_socketPath; // owner only
    int m_listenFd = -1;
    int m_lockFd = -1;
    bool m_manualReset = true;
    bool m_state = false;
};

} // namespace zq::platform
