// The flasher's start-up in-process: program folder and working directory,
// language and help file, the module (missing or incomplete ends it), the
// CAPI probes against the fake library, and the options by two characters.
#include "fake_capi_control.h"
#include "flash_language.h"
#include "test_env.h"
#include "zqflash/app/startup.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace zq::flash;
using zq::test::FakeCapi;

namespace {

// Runs FlashStartup::run on program folders built for the purpose and checks what it leaves
// behind. Each table row is turned into a zqsoft.ini, at most one language module and a set of
// knobs for the fake CAPI library. Then run is called and its language, error text, context and
// options are compared. run also moves the working directory of the whole process, so both tests
// note it first and put it back at the end.
struct Row
{
    const char *name;
    QStringList options; // after the program word
    QByteArray lngValue; // [i8n] lng_zqflsh; empty: no zqsoft.ini key
    QString moduleCode; // the module written ("": none), from the d texts unless "e"
    QStringList mkln3Args; // to make it incomplete
    QString usbLibrary, standardLibrary; // "fake", "noprofile", "missing", "noexport"
    const char *fakeKnobs;
    bool ok;
    // Expected after a failed start too, because the error text must name the module of this
    // language.
    QString language;
    // Compared only in rows with ok set; a failing row leaves the loop body before these are
    // looked at.
    bool alternateIcon, legal, usb, standard;
};

// Turns a row's word into the path for the settings. Words not tested for, "missing" among them,
// fall through to a path that is meant to lead nowhere, so a misspelled word behaves like
// "missing".
QString libraryFile(const QString &kind)
{
    if (kind == QLatin1String("fake"))
        return FakeCapi::libraryPath();
    if (kind == QLatin1String("noprofile"))
        return FakeCapi::noProfilePath();
    if (kind == QLatin1String("noexport"))
        return QStringLiteral("libm.so.6"); // opens, but is no CAPI
    return zq::test::tempRoot() + QStringLiteral("/no-such-capi.so");
}

} // namespace

TEST(FlashStartup, Table)
{
    const QString e = QStringLiteral("e");
    const QString d = QStringLiteral("d");
    const QString fake = QStringLiteral("fake"), noprofile = QStringLiteral("noprofile"),
                  missing = QStringLiteral("missing"), noexport = QStringLiteral("noexport");
    const QStringList sm { QStringLiteral("-s"), QStringLiteral("-m") };
    // The first two characters decide an option: "-sx" counts as -s and "-mfoo" as -m, while "-U"
    // has the wrong case and "/s" no dash. With -u the probes no longer matter: USB is offered
    // even with a missing library, and the standard CAPI is off even when its library is there.
    const Row rows[] = {
        { "-s and -m, no zqsoft.ini", sm, "", d, {}, missing, missing, "", true, d, true, true, false, false },
        { "language e", {}, "e", e, {}, missing, missing, "", true, e, false, false, false, false },
        { "ten characters cut to nine", {}, "abcdefghij", QStringLiteral("abcdefghi"), {}, missing, missing, "", true,
            QStringLiteral("abcdefghi"), false, false, false, false },
        { "no module", sm, "", QString(), {}, fake, fake, "", false, d, false, false, false, false },
        { "module of another language only", {}, "e", d, {}, fake, fake, "", false, e, false, false, false, false },
        { "module without a text", {}, "", d, { QStringLiteral("--without"), QStringLiteral("6011") }, fake, fake, "",
            false, d, false, false, false, false },
        { "module cut short", {}, "", d, { QStringLiteral("--cut"), QStringLiteral("4000") }, fake, fake, "", false, d,
            false, false, false, false },
        { "-sx is -s, -U and /s are nothing", { QStringLiteral("-sx"), QStringLiteral("-U"), QStringLiteral("/s") }, "",
            d, {}, missing, missing, "", true, d, true, false, false, false },
        { "-m alone", { QStringLiteral("x"), QStringLiteral("-mfoo") }, "", d, {}, missing, missing, "", true, d, false,
            true, false, false },
        { "both libraries installed", {}, "", d, {}, fake, noprofile, "", true, d, false, false, true, true },
        { "-u with both installed: USB only", { QStringLiteral("-u") }, "", d, {}, fake, noprofile, "", true, d, false,
            false, true, false },
        { "-u with none installed still offers USB", { QStringLiteral("-u") }, "", d, {}, missing, missing, "", true, d,
            false, false, true, false },
        { "none installed: serial only", {}, "", d, {}, missing, noexport, "", true, d, false, false, false, false },
        { "a library that reports no CAPI", {}, "", d, {}, fake, noprofile, "installed=0", true, d, false, false, false,
            true },
    };
    const QString before = QDir::currentPath();
    FakeCapi capi; // holds the library open, so that its knobs stay set
    ASSERT_TRUE(capi.isLoaded());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = zq::test::makeTempDir(QStringLiteral("tools"));
        // Both library keys are written in each row, a missing library's too, so the row names the
        // files that run has to probe.
        QByteArray ini = "[interface]\nCapiUsbLibrary=" + libraryFile(row.usbLibrary).toUtf8()
            + "\nCapiLibrary=" + libraryFile(row.standardLibrary).toUtf8() + "\n";
        // Without this section the rows expect language d.
        if (!row.lngValue.isEmpty())
            ini += "[i8n]\nlng_zqflsh=" + row.lngValue + "\n";
        ASSERT_TRUE(zq::test::writeFile(folder + QStringLiteral("/zqsoft.ini"), ini));
        if (!row.moduleCode.isEmpty()) {
            const QString texts = row.moduleCode == QLatin1String("e") ? e : d;
            ASSERT_FALSE(zq::test::writeLanguageModule(folder, row.moduleCode, row.mkln3Args, texts).isEmpty());
        }
        // Must come before run, which does the probing. In the last row "installed=0" turns off
        // the USB library only; the noprofile library still counts as installed.
        capi.configure(row.fakeKnobs);

        FlashStartup startup;
        // The program word carries a folder here, so "/elsewhere" must not turn up as the program
        // folder.
        const bool ok = startup.run(
            QStringList { folder + QStringLiteral("/zqflash") } + row.options, QStringLiteral("/elsewhere"));
        ASSERT_EQ(ok, row.ok) << startup.errorString().toStdString();
        EXPECT_EQ(startup.context().paths.programFolder, folder);
        // The working directory is reported with symbolic links resolved, so the expected folder
        // has to be resolved as well.
        EXPECT_EQ(QDir::currentPath(), QDir(folder).canonicalPath());
        EXPECT_EQ(startup.language(), row.language);
        if (!ok) {
            // The file is named both when it is absent and when it is present but incomplete, for
            // example zqflsh_d.ln3 in the row cut short.
            EXPECT_TRUE(startup.errorString().contains(QStringLiteral("zqflsh_%1.ln3").arg(row.language)))
                << startup.errorString().toStdString();
            EXPECT_EQ(startup.context().texts, nullptr);
            continue;
        }
        // Only the path is checked, not that a help file exists there.
        EXPECT_EQ(startup.helpFile(), folder + QStringLiteral("/zqflsh_%1.hlp").arg(row.language));
        // Compares addresses: the context points at the startup's module and holds no copy of its
        // own.
        ASSERT_EQ(startup.context().texts, &startup.module());
        EXPECT_FALSE(startup.module().text(8001).isEmpty());
        EXPECT_EQ(startup.alternateIcon(), row.alternateIcon);
        EXPECT_EQ(startup.context().legalRequired, row.legal);
        EXPECT_EQ(startup.context().usbCapi, row.usb);
        EXPECT_EQ(startup.context().standardCapi, row.standard);
    }
    // The last row left "installed=0" set; clear it while the library is still held open, so that
    // later tests do not meet it.
    capi.configure("");
    QDir::setCurrent(before);

    // The English module speaks English, the German one German.
    const QString folder = zq::test::makeTempDir();
    // Section and key are in capitals here and in small letters in the table: the settings are
    // read without regard to case.
    ASSERT_TRUE(zq::test::writeFile(folder + QStringLiteral("/zqsoft.ini"), "[I8N]\nLNG_ZQFLSH=e\n"));
    ASSERT_FALSE(zq::test::writeLanguageModule(folder, e).isEmpty());
    FlashStartup english;
    ASSERT_TRUE(english.run({ folder + QStringLiteral("/zqflash") }, QString()));
    EXPECT_EQ(english.module().text(8003), QStringLiteral("Log"));
    QDir::setCurrent(before);
}

// The word "zqflash" holds no folder, so the second argument of run becomes the program folder,
// and the module and settings file are looked for there.
TEST(FlashStartup, FirstWordWithoutFolderTakesTheRunningProgramsFolder)
{
    const QString before = QDir::currentPath();
    const QString folder = zq::test::makeTempDir();
    ASSERT_FALSE(zq::test::writeLanguageModule(folder).isEmpty());
    FlashStartup startup;
    ASSERT_TRUE(startup.run({ QStringLiteral("zqflash"), QStringLiteral("-s") }, folder, [](const QString &) {
        return false;
    })) << startup.errorString().toStdString();
    EXPECT_EQ(startup.context().paths.programFolder, folder);
    EXPECT_EQ(startup.context().paths.flasherSettingsFile(), folder + QStringLiteral("/zqflash.ini"));
    EXPECT_EQ(QDir::currentPath(), QDir(folder).canonicalPath());
    EXPECT_TRUE(startup.alternateIcon());
    QDir::setCurrent(before);
}
