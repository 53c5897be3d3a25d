/*
 * Checks the frontend's start-up from the command line to the loaded text table: scanning
 * arguments into a StartupState, choosing an edition, and runStartup(), which takes the language
 * from the arguments or the stored settings and loads the matching table from the working folder.
 * One test runs the built program itself. The application identity, the working folder, the stored
 * settings and the installed translators belong to the whole process or outlive it, so tests set
 * what they rely on, and the ones that change the folder or the translators put them back.
 */
#include "shared/lng_table.h"
#include "shared/qmrv_settings.h"
#include "shared/qmrv_translator.h"
#include "zqsuite_fe/startup.h"

#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Skipping empty parts makes "" an empty argument list instead of one empty argument.
QStringList words(const char *line) { return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Writes to the system-wide settings, so the tests need write access there. The QSettings object
// goes away on return and so flushes the value to disk, where a separate process can read it.
void storeLanguage(const QString &application, const QString &value)
{
    QSettings s(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Tarnwick"), application);
    s.setValue(QStringLiteral("lng"), value);
}

} // namespace

TEST(FrontendStartup, ArgumentScan)
{
    // Only whole words in this exact case count; mini and tools may have one dash in front. -l
    // takes the next word whatever it is, so "-l mini" gives the language mini and leaves mini
    // mode off. The last -l wins, and a -l at the end gives no language.
    const struct
    {
        const char *line;
        bool mini;
        bool tools;
        QString language; // null: not given
    } rows[] = {
        { "", false, false, QString() },
        { "mini", true, false, QString() },
        { "-mini", true, false, QString() },
        { "-Mini", false, false, QString() },
        { "MINI tool minis", false, false, QString() },
        { "tools", false, true, QString() },
        { "x -tools y", false, true, QString() },
        { "tools mini", true, true, QString() },
        { "-l en", false, false, QStringLiteral("en") },
        { "mini -l en", true, false, QStringLiteral("en") },
        { "-l", false, false, QString() },
        { "tools -l", false, true, QString() },
        { "-l fr -l it", false, false, QStringLiteral("it") },
        { "-l mini", false, false, QStringLiteral("mini") },
        { "-L en", false, false, QString() },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        const StartupState s = scanArguments(words(row.line));
        EXPECT_EQ(s.miniMode, row.mini);
        EXPECT_EQ(s.toolsMode, row.tools);
        EXPECT_EQ(s.language, row.language);
        // QString compares null and empty as equal, so null is checked by itself.
        EXPECT_EQ(s.language.isNull(), row.language.isNull());
    }
}

TEST(FrontendStartup, EditionMatrix)
{
    // The identity follows tools alone, the page and the buttons follow mini alone. The settings
    // application depends on both, but tools wins. With both set the title starts as ZQ-Suite Set
    // and turns to ZQ-Suite Mini once a page title is given; only the plain edition shows the page
    // title itself.
    const struct
    {
        bool mini;
        bool tools;
        const char *application;
        const char *identity;
        const char *firstTitle;
        const char *pageTitle; // with the page title "Home"
        const char *page;
        bool buttons;
    } rows[] = {
        { false, false, "zqsuite_remote", "remote", "ZQ-Suite Remote", "Home - ZQ-Suite Remote", "zqset", true },
        { true, false, "zqsuite_mini", "remote", "ZQ-Suite Mini", "ZQ-Suite Mini", "miniset", false },
        { false, true, "zqsuite_tools", "tools", "ZQ-Suite Set", "ZQ-Suite Set", "zqset", true },
        { true, true, "zqsuite_tools", "tools", "ZQ-Suite Set", "ZQ-Suite Mini", "miniset", false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.mini ? "mini " : "") + (row.tools ? "tools" : ""));
        const Edition e = editionFor(row.mini, row.tools);
        EXPECT_EQ(e.settingsApplication, QLatin1String(row.application));
        EXPECT_EQ(e.identityApplication, QLatin1String(row.identity));
        EXPECT_EQ(e.windowTitle(), QLatin1String(row.firstTitle));
        EXPECT_EQ(e.windowTitle(QStringLiteral("Home")), QLatin1String(row.pageTitle));
        EXPECT_EQ(e.webPage, QLatin1String(row.page));
        EXPECT_EQ(e.launchButtons, row.buttons);
    }
}

// The start-up steps against real settings and a table in the working folder.
TEST(FrontendStartup, SettingsIdentityLanguageAndTable)
{
    // Three different languages, so the one that comes out tells whose settings were read. fr
    // belongs to the identity set before each row and has no table.
    storeLanguage(QStringLiteral("telwatch"), QStringLiteral("fr"));
    storeLanguage(QStringLiteral("remote"), QStringLiteral("it"));
    storeLanguage(QStringLiteral("tools"), QStringLiteral("nl"));
    const QString dir = zq::test::makeTempDir(QStringLiteral("fe"));
    for (const char *lang : { "en", "it", "nl" }) {
        ASSERT_TRUE(zq::test::writeFile(dir + QStringLiteral("/zqsuitefe_%1.lng").arg(QLatin1String(lang)),
            zq::lngEncode({ { "MainWindow:hello", QByteArray("hello-") + lang } })));
    }
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));

    const struct
    {
        const char *line;
        const char *application;
        const char *language;
        // With a language from -l the identity is left as it was, so "tools -l en" still shows fr
        // from telwatch. "tools -l" has no value, so it goes to the settings of tools and finds
        // nl.
        const char *identityLanguage; // currentLanguage() afterwards: which identity is set
        const char *hello;
    } rows[] = {
        { "", "zqsuite_remote", "it", "it", "hello-it" },
        { "mini", "zqsuite_mini", "it", "it", "hello-it" },
        { "tools", "zqsuite_tools", "nl", "nl", "hello-nl" },
        { "tools mini", "zqsuite_tools", "nl", "nl", "hello-nl" },
        { "tools -l en", "zqsuite_tools", "en", "fr", "hello-en" },
        { "-l de", "zqsuite_remote", "de", "fr", "hello" }, // no table: the key shows
        { "tools -l", "zqsuite_tools", "nl", "nl", "hello-nl" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        // runStartup() may change the identity for the whole process; without this a row would
        // inherit the one before.
        setSettingsIdentity(QStringLiteral("Tarnwick"), QStringLiteral("telwatch"));
        QTranslator qt;
        QmrvTranslator tr;
        StartupState state;
        runStartup(words(row.line), &qt, &tr, state);
        EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Tarnwick"));
        EXPECT_EQ(QCoreApplication::applicationName(), QLatin1String(row.application));
        EXPECT_EQ(state.language, QLatin1String(row.language));
        EXPECT_EQ(currentLanguage(), QLatin1String(row.identityLanguage));
        EXPECT_EQ(QCoreApplication::translate("MainWindow", "hello"), QLatin1String(row.hello));
        // Taken out row by row: a table that stayed would answer in later rows, and "-l de" would
        // no longer show the bare key.
        QCoreApplication::removeTranslator(&tr);
        QCoreApplication::removeTranslator(&qt);
    }
    QDir::setCurrent(old);
    setSettingsIdentity(QStringLiteral("Tarnwick"), QStringLiteral("telwatch"));
}

// The built program: reads its language and loads its table before its
// window comes up (here without a server, so the window stays: it is ended
// once the start-up lines are out).
TEST(FrontendStartup, ProgramReportsLanguageAndTable)
{
    storeLanguage(QStringLiteral("remote"), QStringLiteral("en"));
    const QString dir = zq::test::makeTempDir(QStringLiteral("prog"));
    ASSERT_TRUE(zq::test::writeFile(
        dir + QStringLiteral("/zqsuitefe_en.lng"), zq::lngEncode({ { "a", "1" }, { "b", "2" }, { "c", "3" } })));
    // The second row has no table for xx: the program reports that and still comes up.
    const struct
    {
        QStringList args;
        QStringList lines;
    } rows[] = {
        { {}, { "language en from the settings of Tarnwick/remote", "zqsuitefe_en.lng: 3 entries", "zqsuite_remote" } },
        { { "-l", "xx" }, { "language xx from the command line", "zqsuitefe_xx.lng: cannot open" } },
    };
    for (const auto &row : rows) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(zq::test::program(QStringLiteral("zqsuite_fe")), row.args);
        ASSERT_TRUE(p.waitForStarted(10000));
        QString out;
        // Output arrives in pieces that can split a line, so it is gathered in out and searched as
        // a whole on each call.
        const auto allThere = [&] {
            out += QString::fromLocal8Bit(p.readAll());
            return std::all_of(row.lines.cbegin(), row.lines.cend(), [&](const QString &l) { return out.contains(l); });
        };
        EXPECT_TRUE(QTest::qWaitFor(allThere, 60000)) << qPrintable(out);
        EXPECT_EQ(p.state(), QProcess::Running) << qPrintable(out);
        p.kill();
        p.waitForFinished(10000);
        for (const QString &line : row.lines)
            EXPECT_TRUE(out.contains(line)) << qPrintable(line) << "\n" << qPrintable(out);
    }
}

// A table that others could have written counts as missing: its texts do not
// reach the windows.
TEST(FrontendStartup, TableOthersCouldWriteIsRefused)
{
    // The private row is the counterpart: it shows that this table loads, so the bare key in the
    // other rows comes from the permissions alone.
    const struct
    {
        const char *what;
        QFile::Permissions tableMode;
        QFile::Permissions folderMode;
        const char *hello;
    } rows[] = {
        { "private", QFile::ReadOwner | QFile::WriteOwner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner,
            "hello-en" },
        { "table writable by group", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner, "hello" },
        { "folder writable by others", QFile::ReadOwner | QFile::WriteOwner,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteOther | QFile::ExeOther, "hello" },
    };
    const QString old = QDir::currentPath();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString dir = zq::test::makeTempDir(QStringLiteral("fe"));
        const QString table = dir + QStringLiteral("/zqsuitefe_en.lng");
        ASSERT_TRUE(zq::test::writeFile(table, zq::lngEncode({ { "MainWindow:hello", "hello-en" } })));
        // Set explicitly after writing, so the result does not depend on the umask.
        ASSERT_TRUE(QFile::setPermissions(table, row.tableMode));
        ASSERT_TRUE(QFile::setPermissions(dir, row.folderMode));
        ASSERT_TRUE(QDir::setCurrent(dir));
        QTranslator qt;
        QmrvTranslator tr;
        StartupState state;
        runStartup(words("-l en"), &qt, &tr, state);
        EXPECT_EQ(QCoreApplication::translate("MainWindow", "hello"), QLatin1String(row.hello));
        QCoreApplication::removeTranslator(&tr);
        QCoreApplication::removeTranslator(&qt);
        QDir::setCurrent(old);
    }
}
