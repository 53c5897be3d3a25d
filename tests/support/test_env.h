// Test environment shared by every test program: a private temporary root
// with HOME and the XDG folders pointing into it, and paths of the build.
#pragma once

#include <QString>

namespace zq::test {

// Called once by the test main, before the application object exists.
void setUpEnvironment();

// The private root of this test program (removed at exit).
QString tempRoot();

// A fresh empty folder below tempRoot().
QString makeTempDir(const QString &hint = QString());

// Folder of the built programs (bin/), of the sources, and of the test programs.
QString binDir();
QString sourceDir();
QString testsDir();

// Full path of a built program in binDir() (or of a test tool in testsDir()).
QString program(const QString &name);

// Write bytes to a file, creating folders; returns false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Bytes of a fixed pseudo-random sequence: the same seed gives the same bytes.
QByteArray randomBytes(int size, unsigned seed);

} // namespace zq::test
