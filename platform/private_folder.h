// Per-user folders for sockets that stand in for named kernel objects
// (named events, DDE services): a folder only this user may enter, the file
// name a name gets there, the lock that tells a live owner from a leftover,
// and the peer check on a connected socket.
#pragma once

#include <QByteArray>
#include <QString>

namespace zq::platform {

// The folder `leaf` (e.g. "zq-events") made 0700 in $XDG_RUNTIME_DIR when that
// is set and ours, else in the user's cache folder. Empty with *why set when
// the folder cannot be made or is open to others.
QString privateSocketFolder(const QString &leaf, QString *why);

// A socket's file name for name: a plain name as it is, any other (or one
// longer than room) hashed; only hashed names hold a dot.
QString socketFileName(const QString &name, int room);

// Room left for a socket's file name in folder (0 or less: none).
int socketNameRoom(const QString &folder);

// Takes the exclusive lock at lockPath for the caller's life (the kernel drops
// it when the process ends). -1 with *why set when a live owner holds it.
int lockSocketName(const QByteArray &lockPath, QString *why);

// True when the peer of the connected Unix socket fd runs under our user id.
bool peerIsSameUser(int fd);

} // namespace zq::platform
