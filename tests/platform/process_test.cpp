/*
 * Checks how programs are found and started through resolveProgram and Launcher, using small shell
 * scripts written into temporary folders. Detached starts return before the script has done its
 * work, so those tests wait for a file it leaves behind; run waits itself and hands back exit code
 * and output. PATH and the current directory belong to the whole process, so the test that changes
 * them puts them back.
 */
#include "platform/process.h"
#include "test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace zq::platform;

namespace {

// The permissions are set after writing and replace the old ones: 0700, or 0600 for a file that
// must not count as a program.
QString writeScript(const QString &path, const QByteArray &body, bool executable = true)
{
    zq::test::writeFile(path, body);
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        p |= QFile::ExeOwner;
    QFile::setPermissions(path, p);
    return path;
}

// An empty file counts as not there yet. qWaitFor keeps the event loop running between its checks.
bool waitForFile(const QString &path, int ms = 10000)
{
    return QTest::qWaitFor([&path] { return QFileInfo(path).size() > 0; }, ms);
}

// Restores PATH when the scope ends, also when a failed check leaves the test early.
struct PathGuard
{
    QByteArray saved = qgetenv("PATH");
    ~PathGuard() { qputenv("PATH", saved); }
};

} // namespace

TEST(Process, ResolveProgram)
{
    const QString root = zq::test::makeTempDir(QStringLiteral("resolve"));
    const QString progDir = root + QStringLiteral("/prog");
    const QString pathDir = root + QStringLiteral("/path");
    writeScript(progDir + QStringLiteral("/both"), "#!/bin/sh\n");
    writeScript(pathDir + QStringLiteral("/both"), "#!/bin/sh\n");
    writeScript(pathDir + QStringLiteral("/onpath"), "#!/bin/sh\n");
    writeScript(progDir + QStringLiteral("/plain"), "#!/bin/sh\n", false);
    writeScript(root + QStringLiteral("/sub/rel"), "#!/bin/sh\n");
    PathGuard guard;
    qputenv("PATH", QFile::encodeName(pathDir) + ":/nonexistent");
    const QString cwd = QDir::currentPath();
    // Makes the relative rows predictable: from root/prog, "../sub/rel" is root/sub/rel, and the
    // result is expected without the "..".
    QDir::setCurrent(root + QStringLiteral("/prog"));

    struct Row
    {
        const char *program;
        QString expected;
    };
    const Row rows[] = {
        { "both", progDir + QStringLiteral("/both") }, // program folder first
        { "onpath", pathDir + QStringLiteral("/onpath") }, // then PATH
        { "plain", QString() }, // not executable
        { "missing", QString() },
        { "", QString() },
        { "../sub/rel", root + QStringLiteral("/sub/rel") }, // folder part: from the current directory
        { "../sub/missing", QString() },
    };
    for (const Row &r : rows)
        EXPECT_EQ(resolveProgram(QString::fromUtf8(r.program), progDir), r.expected) << r.program;
    QDir::setCurrent(cwd);
}

TEST(Process, DetachedStartPassesArgumentsLiterallyInItsFolder)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("detached"));
    // The output is collected in out.tmp and renamed at the end, so waitForFile cannot see a
    // half-written out.txt. The paths are relative, so the file turns up in dir only if the start
    // set the working folder.
    const QString script = writeScript(dir + QStringLiteral("/echoargs"),
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > out.tmp\n"
        "pwd >> out.tmp\nmv out.tmp out.txt\n");
    // A shell would run the first argument and create pwned, split the second at the semicolon and
    // expand the third to file names.
    const QStringList args = { QStringLiteral("$(touch pwned)"), QStringLiteral("a b;c"), QStringLiteral("*") };
    for (bool hidden : { false, true }) {
        // Without this the second pass would find the first one's file and pass without waiting.
        QFile::remove(dir + QStringLiteral("/out.txt"));
        Launcher r;
        const bool ok = hidden ? r.startHidden(script, args, dir) : r.startDetached(script, args, dir);
        ASSERT_TRUE(ok) << qPrintable(r.errorString());
        EXPECT_GT(r.processId(), 0);
        ASSERT_TRUE(waitForFile(dir + QStringLiteral("/out.txt")));
        EXPECT_EQ(zq::test::readFile(dir + QStringLiteral("/out.txt")),
            QByteArray("$(touch pwned)\na b;c\n*\n") + QFile::encodeName(QDir(dir).canonicalPath()) + '\n');
        EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/pwned")));
    }
}

TEST(Process, StartFailuresAreReported)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("fail"));
    // Executable bit but no valid program: the exec itself fails.
    const QString bogus = writeScript(dir + QStringLiteral("/bogus"),
        QByteArray("\x7f"
                   "ELF garbage",
            11));
    for (const QString &program : { bogus, dir + QStringLiteral("/missing") }) {
        Launcher d;
        EXPECT_FALSE(d.startDetached(program, {})) << qPrintable(program);
        EXPECT_FALSE(d.errorString().isEmpty());
        Launcher w;
        EXPECT_FALSE(w.run(program, {})) << qPrintable(program);
        EXPECT_FALSE(w.errorString().isEmpty());
    }
}

TEST(Process, RunAndWaitGivesExitCodeAndOutputAndKillsOnTimeout)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("run"));
    const QString script = writeScript(dir + QStringLiteral("/code"), "#!/bin/sh\necho out; echo err >&2; exit $1\n");
    Launcher r;
    ASSERT_TRUE(r.run(script, { QStringLiteral("7") })) << qPrintable(r.errorString());
    // A nonzero exit code is a result, not a failure to run: run still returned true.
    EXPECT_EQ(r.exitCode(), 7);
    EXPECT_TRUE(r.output().contains("out") && r.output().contains("err"));

    // exec replaces the shell by sleep, so the process killed at the timeout is the sleeper itself
    // and no child of it stays behind.
    const QString sleeper = writeScript(dir + QStringLiteral("/sleeper"), "#!/bin/sh\nexec sleep 30\n");
    QElapsedTimer t;
    t.start();
    Launcher s;
    EXPECT_FALSE(s.run(sleeper, {}, QString(), 300));
    // The limit is 300 ms; the wide bound allows for a slow machine yet lies well below the 30
    // seconds of an unkilled sleep.
    EXPECT_LT(t.elapsed(), 10000);
}
