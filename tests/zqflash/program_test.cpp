// The built zqflash as a whole, started as the frontend starts it.
#include "flash_language.h"
#include "test_env.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using zq::test::makeTempDir;

namespace {

QString flasherProgram() { return zq::test::testsDir() + QStringLiteral("/../zqflash/zqflash"); }

} // namespace

// Without a usable module the program ends with 1 before any window: it
// needs no display (none is given) and writes no settings.
TEST(FlashProgram, WithoutAUsableModuleEndsWithOneBeforeAnyWindow)
{
    const struct
    {
        const char *name;
        QStringList mkln3Args; // empty with write false: no module
        bool write;
    } rows[] = {
        { "no module", {}, false },
        { "a text missing", { QStringLiteral("--without"), QStringLiteral("8003") }, true },
        { "cut short", { QStringLiteral("--cut"), QStringLiteral("2000") }, true },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = makeTempDir(QStringLiteral("tools"));
        if (row.write) {
            ASSERT_FALSE(zq::test::writeLanguageModule(folder, QStringLiteral("d"), row.mkln3Args).isEmpty());
        }
        ASSERT_TRUE(QFile::link(QFileInfo(flasherProgram()).canonicalFilePath(), folder + QStringLiteral("/zqflash")));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // a window would fail to open
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(zq::test::tempRoot());
        program.start(folder + QStringLiteral("/zqflash"), { QStringLiteral("-s") });
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1) << program.readAllStandardError().constData();
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/zqflash.ini")));
    }
}
