/*
 * Points file descriptor 1 at a temporary file while a function runs, and runs the sqlite3 shell
 * as a child process to get its answer on the same database.
 */
#include "db_report.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace zq::fixture {

QByteArray captureStdoutBytes(const std::function<void()> &fn)
{
    QTemporaryFile capture;
    if (!capture.open())
        return {};
    // Text buffered before the call would otherwise be flushed into the capture file.
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(capture.handle(), 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    capture.seek(0);
    return capture.readAll();
}

QStringList captureStdout(const std::function<void()> &fn)
{
    QString text = QString::fromUtf8(captureStdoutBytes(fn));
    // Drops a single final newline: "a\n" gives one line, while no output at all still gives one
    // empty string.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

QStringList shellIntegrityCheck(const QString &path)
{
    QProcess p;
    p.start(
        QStringLiteral("sqlite3"), { QStringLiteral("-readonly"), path, QStringLiteral("PRAGMA integrity_check;") });
    if (!p.waitForFinished(30000))
        return { QStringLiteral("(sqlite3 did not finish)") };
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

} // namespace zq::fixture
