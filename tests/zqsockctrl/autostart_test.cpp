// The autostart entry as the Linux backend writes it: for a table of
// program paths, desktop-file-validate accepts the entry and "gio launch"
// starts a recording program at exactly that path with exactly "-w95srv";
// paths that cannot be written safely are refused and nothing is written.
#include "zqsockctrl/linux_platform.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest/QTest>

namespace {

using zq::test::makeTempDir;
using zq::test::readFile;

// The result of one setAutostart call together with the two strings it filled in.
struct Written
{
    bool ok = false;
    std::string file;
    std::string why;
};

// Writes or removes the entry below a config folder of its own.
Written setAutostart(const QString &config, bool on, const QString &programPath)
{
    // Set before the platform is made, so that its constructor and the call see the same folder.
    // The variable stays set in the test process until the next call replaces it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    zqctl::LinuxPlatform platform;
    Written w;
    w.ok = platform.setAutostart(on, programPath.toStdString(), &w.file, &w.why);
    return w;
}

// Runs a tool to its end, waiting up to a minute, and hands back its output and exit code through
// the pointers, which must not be null.
QProcess::ExitStatus runTool(const QString &program, const QStringList &args, QByteArray *output, int *code,
    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Messages on either channel land in the one output, which the validator check below expects
    // to be empty.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    *output = p.readAll();
    *code = p.exitCode();
    return p.exitStatus();
}

// Each path is taken through the whole chain: write the entry, check its text, validate it, launch
// it and compare what the started program saw of its own command line.
TEST(Autostart, entriesValidateAndLaunchTheirPath)
{
    // Ten folder names of 199 letters, each with its slash, give 10 * 200 = 2000 characters. A
    // single name stays below the usual limit of 255 bytes, so the length of the whole path is
    // what is tried.
    QString deep;
    for (int i = 0; i < 10; ++i)
        deep += QLatin1Char('/') + QString(199, QLatin1Char('a' + i));
    const QString cases[] = {
        QStringLiteral("/with blank/zqsockctrl"),
        QStringLiteral("/with \"quote\"/zqsockctrl"),
        QStringLiteral("/it's/zqsockctrl"),
        QStringLiteral("/$HOME and ${x}/zqsockctrl"),
        QStringLiteral("/back`tick`/zqsockctrl"),
        QStringLiteral("/back\\slash\\\\/zqsockctrl"),
        QStringLiteral("/gr\u00fc\u00dfe \u2713/zqsockctrl"),
        QStringLiteral("/; rm -rf x & | > <~#*?()/zqsockctrl"),
        deep + QStringLiteral("/zqsockctrl"),
    };
    for (const QString &tail : cases) {
        const QString dir = makeTempDir(QStringLiteral("auto"));
        const QString program = dir + tail;
        // Cut to 200 characters, or the deep path would flood the failure message.
        SCOPED_TRACE(program.left(200).toStdString());
        if (tail.startsWith(deep))
            ASSERT_GE(program.size(), 2000);
        const QString record = dir + QStringLiteral("/record");
        // The script writes its path, the number of arguments and then the arguments, one per
        // line. It fills a temporary file and renames it, so a record that exists is complete and
        // the wait below cannot catch half of it.
        ASSERT_TRUE(zq::test::writeFile(program,
            "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$#\"; for a; do printf '%s\\n' \"$a\"; done; } > \"$ZQ_RECORD.tmp\"\n"
            "mv \"$ZQ_RECORD.tmp\" \"$ZQ_RECORD\"\n"));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const Written w = setAutostart(dir + QStringLiteral("/config"), true, program);
        ASSERT_TRUE(w.ok) << w.why;
        const QString entry = dir + QStringLiteral("/config/autostart/zqsockctrl.desktop");
        EXPECT_EQ(QString::fromStdString(w.file), entry);
        const QByteArray text = readFile(entry);
        // The quote after Exec= opens the quoted path; the next check finds the closing one,
        // followed by the argument outside the quotes.
        EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\nName=ZQ-Suite Server Control\nExec=\""))
            << text.constData();
        EXPECT_TRUE(text.contains("\" -w95srv\nNoDisplay=true\n")) << text.constData();

        QByteArray out;
        int code = -1;
        runTool(QStringLiteral("desktop-file-validate"), { entry }, &out, &code);
        EXPECT_EQ(code, 0) << out.constData();
        // Empty output is asked for as well, so that a mere warning with exit code 0 still fails
        // the test.
        EXPECT_EQ(out, QByteArray()) << text.constData();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The record's place travels in the environment, which leaves the command line exactly as
        // the entry gives it.
        env.insert(QStringLiteral("ZQ_RECORD"), record);
        runTool(QStringLiteral("gio"), { QStringLiteral("launch"), entry }, &out, &code, env);
        EXPECT_EQ(code, 0) << out.constData();
        // The launcher may return before the program has run, so its exit code does not show that
        // the record is there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(record); }, 20000)) << text.constData();
        // One argument is expected, hence the path, then 1, then -w95srv. A path split at a blank
        // or changed by the shell would alter the first line or the count.
        EXPECT_EQ(QString::fromUtf8(readFile(record)), program + QStringLiteral("\n1\n-w95srv\n"));
    }
}

TEST(Autostart, unsafePathsAreRefused)
{
    // A percent sign starts a field code in an Exec line, and a line break would end the entry's
    // line early. In the last path the slash also ends the \x7f escape, which would otherwise take
    // in hex digits that follow.
    for (const QString &tail : { QStringLiteral("/per%cent/zqsockctrl"), QStringLiteral("/%f/zqsockctrl"),
             QStringLiteral("/new\nline/zqsockctrl"), QStringLiteral("/tab\t/zqsockctrl"),
             QStringLiteral("/del\x7f/zqsockctrl") }) {
        const QString dir = makeTempDir(QStringLiteral("refuse"));
        SCOPED_TRACE(tail.toStdString());
        const Written w = setAutostart(dir + QStringLiteral("/config"), true, dir + tail);
        EXPECT_FALSE(w.ok);
        // The reason has to fit the path: "/per%cent" must be refused for its '%', "/tab\t" for a
        // control character.
        EXPECT_NE(w.why.find(tail.contains(QLatin1Char('%')) ? "'%'" : "control character"), std::string::npos)
            << w.why;
        // The file name is reported even though nothing was written, so that a caller can name it
        // in its message.
        EXPECT_EQ(QString::fromStdString(w.file), dir + QStringLiteral("/config/autostart/zqsockctrl.desktop"));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(w.file)));
    }
}

TEST(Autostart, offRemovesAndAMissingEntryIsNoFailure)
{
    const QString dir = makeTempDir(QStringLiteral("off"));
    const QString config = dir + QStringLiteral("/config");
    // No program exists at this path: writing the entry is expected to work without one.
    ASSERT_TRUE(setAutostart(config, true, dir + QStringLiteral("/zqsockctrl")).ok);
    const QString entry = config + QStringLiteral("/autostart/zqsockctrl.desktop");
    ASSERT_TRUE(QFile::exists(entry));
    // Removing needs no program path, so an empty one is passed.
    EXPECT_TRUE(setAutostart(config, false, QString()).ok);
    EXPECT_FALSE(QFile::exists(entry));
    // The second removal finds no entry and must still succeed.
    EXPECT_TRUE(setAutostart(config, false, QString()).ok);

    // A folder that cannot be made (a file holds its name): the failure
    // names the file and why.
    ASSERT_TRUE(QDir().rmdir(config + QStringLiteral("/autostart")));
    // The rmdir before this works on an empty folder alone, so it also shows that the removal left
    // nothing else behind.
    ASSERT_TRUE(zq::test::writeFile(config + QStringLiteral("/autostart"), "not a folder"));
    const Written w = setAutostart(config, true, dir + QStringLiteral("/zqsockctrl"));
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(QString::fromStdString(w.file), entry);
    EXPECT_NE(w.why.find("cannot create the folder"), std::string::npos) << w.why;
}

} // namespace
