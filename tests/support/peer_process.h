// Child processes that serve as peers of a test (pyftpdlib; the zqsock
// simulator has its own launcher in sim_process.h), and the wait that the
// tests share.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace zq::test {

// Starts program and waits until readyFile has content; false when the
// child does not start, exits first, or takes longer than 15 s.
bool startPeer(QProcess &process, const QString &program, const QStringList &args, const QString &readyFile);
// Ends the child: terminate, then kill.
void stopPeer(QProcess &process);
// Runs the event loop until condition holds; false after ms.
bool waitFor(const std::function<bool()> &condition, int ms = 20000);

} // namespace zq::test
