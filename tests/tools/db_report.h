// What a database check prints, and what the sqlite3 shell says of the
// same file: the two sides of the integrity-check tests.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace zq::fixture {

// Standard output of fn, line by line (the checks print their report there).
QStringList captureStdout(const std::function<void()> &fn);

// The same output as its bytes.
QByteArray captureStdoutBytes(const std::function<void()> &fn);

// What `sqlite3 -readonly file "PRAGMA integrity_check"` prints, line by line.
QStringList shellIntegrityCheck(const QString &path);

} // namespace zq::fixture
