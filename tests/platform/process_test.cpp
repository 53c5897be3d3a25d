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

QString writeScript(const QString &path, const QByteArray &body, bool executable = true)
{
    zq::test::writeFile(path, body);
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        p |= QFile::ExeOwner;
    QFile::setPermissions(path, p);
    return path;
}

bool waitForFile(const QString &path, int ms = 10000)
{
    return QTest::qWaitFor([&path] { return QFileInfo(path).size() > 0; }, ms);
}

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
    const QString script = writeScript(dir + QStringLiteral("/echoargs"),
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > out.tmp\n"
        "pwd >> out.tmp\nmv out.tmp out.txt\n");
    const QStringList args = { QStringLiteral("$(touch pwned)"), QStringLiteral("a b;c"), QStringLiteral("*") };
    for (bool hidden : { false, true }) {
        QFile::remove(dir + QStringLiteral("/out.txt"));
        const StartResult r = hidden ? startHidden(script, args, dir) : startDetached(script, args, dir);
        ASSERT_TRUE(r.ok) << qPrintable(r.error);
        EXPECT_GT(r.pid, 0);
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
        const StartResult d = startDetached(program, {});
        EXPECT_FALSE(d.ok) << qPrintable(program);
        EXPECT_FALSE(d.error.isEmpty());
        const RunResult w = runAndWait(program, {});
        EXPECT_FALSE(w.ok) << qPrintable(program);
        EXPECT_FALSE(w.error.isEmpty());
    }
}

TEST(Process, RunAndWaitGivesExitCodeAndOutputAndKillsOnTimeout)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("run"));
    const QString script = writeScript(dir + QStringLiteral("/code"), "#!/bin/sh\necho out; echo err >&2; exit $1\n");
    const RunResult r = runAndWait(script, { QStringLiteral("7") });
    ASSERT_TRUE(r.ok) << qPrintable(r.error);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_TRUE(r.output.contains("out") && r.output.contains("err"));

    const QString sleeper = writeScript(dir + QStringLiteral("/sleeper"), "#!/bin/sh\nexec sleep 30\n");
    QElapsedTimer t;
    t.start();
    const RunResult s = runAndWait(sleeper, {}, QString(), 300);
    EXPECT_FALSE(s.ok);
    EXPECT_LT(t.elapsed(), 10000);
}
