// The built zqflash as a whole, started as the frontend starts it: its
// start-up without a usable module, an update from the window with a driver
// preloaded into it that plays the user (tests/zqflash/program_driver.cpp),
// a number handed over by DDE, and the refused legal text.
#include "exchange_process.h"
#include "fake_capi_control.h"
#include "flash_language.h"
#include "peer_process.h"
#include "platform/dde.h"
#include "test_env.h"
#include "zqflash/core/language_module.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <functional>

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

namespace {

// Sanitizer builds need their runtime first in the preload list.
QString preloadList()
{
    QString list = QStringLiteral(ZQ_PROGRAM_DRIVER);
    for (const QByteArray &line : zq::test::readFile(QStringLiteral("/proc/self/maps")).split('\n')) {
        const int at = line.indexOf('/');
        if (at >= 0 && line.contains("/libasan.so"))
            return QString::fromLocal8Bit(line.mid(at)) + QLatin1Char(':') + list;
    }
    return list;
}

int runTool(const QString &name, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(zq::test::program(name), args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A program folder as the frontend's installation has it: the program (a
// link, so that its first word names this folder), the module, zqsoft.ini
// without CAPI, the descriptor and its images in updates/, and zqflash.ini
// with COM1 on the simulator's pty and the exchange's code.
struct ProgramFolder
{
    QString dir = makeTempDir(QStringLiteral("tools"));

    // usbCapi, standardCapi: the CAPI library files of zqsoft.ini (none
    // installed unless given).
    bool layOut(const QString &slave, const QString &usbCapi = QString(), const QString &standardCapi = QString())
    {
        const QString updates = dir + QStringLiteral("/updates/");
        const QStringList descriptor { QStringLiteral("descriptor"), updates + QStringLiteral("fw01.fwd"),
            QStringLiteral("type=M640"), QStringLiteral("version=2.10"), QStringLiteral("class=1"),
            QStringLiteral("classtext=Hauptprogramm"), QStringLiteral("valid=M640"), QStringLiteral("binfiles=2"),
            QStringLiteral("--area"), QStringLiteral("0 0 0 a.bin"), QStringLiteral("--area"),
            QStringLiteral("1 0 0 b.bin") };
        const QString none = dir + QStringLiteral("/no-capi.so");
        const QByteArray usb = (usbCapi.isEmpty() ? none : usbCapi).toUtf8();
        const QByteArray standard = (standardCapi.isEmpty() ? none : standardCapi).toUtf8();
        return QDir().mkpath(updates) && runTool(QStringLiteral("mkfwd"), descriptor) == 0
            && runTool(QStringLiteral("mkfwd"),
                   { QStringLiteral("image"), updates + QStringLiteral("a.bin"), QStringLiteral("20000"),
                       QStringLiteral("--rng"), QStringLiteral("1") })
            == 0
            && runTool(QStringLiteral("mkfwd"),
                   { QStringLiteral("image"), updates + QStringLiteral("b.bin"), QStringLiteral("7000"),
                       QStringLiteral("--kind"), QStringLiteral("dense"), QStringLiteral("--rng"),
                       QStringLiteral("2") })
            == 0
            && !zq::test::writeLanguageModule(dir).isEmpty()
            && zq::test::writeFile(dir + QStringLiteral("/zqsoft.ini"),
                "[interface]\nCapiLibrary=" + standard + "\nCapiUsbLibrary=" + usb + "\n")
            && zq::test::writeFile(dir + QStringLiteral("/zqflash.ini"),
                "[Devices]\nCOM1=" + slave.toLocal8Bit() + "\n[Remote]\nCode=4711\n[Mode]\nmode=0\n")
            && QFile::link(QFileInfo(flasherProgram()).canonicalFilePath(), dir + QStringLiteral("/zqflash"));
    }
    QString updates() const { return dir + QStringLiteral("/updates/"); }
};

// The frame lines, one a line, with the login's date and time blanked: the
// login item (command 68, one byte, the code) ends with the PC's clock in
// seven bytes (year to second, weekday).
std::string withoutDates(const QList<QByteArray> &frames)
{
    static const QRegularExpression login(QStringLiteral("^(<< \\d+ 20 68[0-9A-F]{6})[0-9A-F]{14}$"));
    QStringList lines;
    for (const QByteArray &frame : frames)
        lines << QString::fromLatin1(frame).replace(login, QStringLiteral("\\1<date>"));
    return lines.join(QLatin1Char('\n')).toStdString();
}

struct ProgramRun
{
    bool ended = false;
    int exitCode = -1;
    QStringList report;
};

// Starts the program with the driver; whileRunning is polled until the
// program ends (the test's DDE client acts there).
ProgramRun runProgram(const QString &folder, const QStringList &args, const QMap<QString, QString> &driverEnv,
    const std::function<void(const QStringList &report)> &whileRunning = {}, bool relative = false)
{
    const QString report = folder + QStringLiteral("/driver-report.txt");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), preloadList());
    env.insert(QStringLiteral("ZQ_DRIVER_REPORT"), report);
    for (auto it = driverEnv.begin(); it != driverEnv.end(); ++it)
        env.insert(it.key(), it.value());
    program.setProcessEnvironment(env);
    // Start-up moves to the program folder. relative: started as the
    // frontend starts it, by a name relative to where it is started.
    const QString from = zq::test::tempRoot();
    program.setWorkingDirectory(from);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(relative ? QDir(from).relativeFilePath(folder + QStringLiteral("/zqflash"))
                           : folder + QStringLiteral("/zqflash"),
        args);
    ProgramRun run;
    auto lines = [&] { return QString::fromUtf8(zq::test::readFile(report)).split('\n', Qt::SkipEmptyParts); };
    run.ended = zq::test::waitFor(
        [&] {
            if (whileRunning)
                whileRunning(lines());
            return program.state() == QProcess::NotRunning;
        },
        180000);
    if (!run.ended) {
        program.kill();
        program.waitForFinished();
    }
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.report = lines();
    return run;
}

} // namespace

// Started as the frontend starts it (-s), the driver selects the descriptor
// and presses Update, a DDE client hands the window a number, the window is
// closed: the exchange holds the images, the log shows the records and the
// confirmed areas, and the exchange saw the frames the console runner sends
// for the same update.
TEST(FlashProgram, UpdatesTheExchangeFromTheWindowAndTakesANumberByDde)
{
    zqexsim::test::ExchangeProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral("pace=0;code=4711")));
    ProgramFolder folder;
    ASSERT_TRUE(folder.layOut(sim.slavePath));
    zq::flash::LanguageModule module;
    ASSERT_TRUE(module.load(folder.dir + QStringLiteral("/zqflsh_d.ln3")));

    bool numberSent = false;
    QString ddeError;
    const ProgramRun run = runProgram(folder.dir, { QStringLiteral("-s") },
        { { QStringLiteral("ZQ_DRIVER_SELECT"), QStringLiteral("updates/fw01.fwd") },
            { QStringLiteral("ZQ_DRIVER_NUMBER"), QStringLiteral("0815") },
            { QStringLiteral("ZQ_DRIVER_SCREENSHOT"), qEnvironmentVariable("ZQ_FLASH_SCREENSHOT") } },
        [&](const QStringList &report) {
            if (numberSent || !report.contains(QStringLiteral("job done")))
                return;
            numberSent = true;
            zq::platform::dde_conversation dde;
            if (!dde.connect(QStringLiteral("zqflash"), QStringLiteral("System")))
                ddeError = QStringLiteral("no conversation");
            else if (!dde.execute("[setnumber \"0815\"]"))
                ddeError = dde.errorString() + QLatin1Char(' ') + dde.detail();
        });
    sim.stop();
    const std::string context = (run.report.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(run.ended) << context;
    EXPECT_EQ(run.exitCode, 0) << context;
    EXPECT_TRUE(ddeError.isEmpty()) << ddeError.toStdString();

    EXPECT_EQ(run.report.value(0), QStringLiteral("window: ZQ-Flash")) << context;
    EXPECT_TRUE(run.report.contains(QStringLiteral("software: M640\t [2.10]\tupdates/fw01.fwd"))) << context;
    EXPECT_TRUE(run.report.contains(QStringLiteral("update: enabled"))) << context;
    const QString confirmed = QStringLiteral("log: ") + module.text(6011);
    EXPECT_EQ(run.report.count(confirmed), 2) << context;
    EXPECT_TRUE(run.report.contains(QStringLiteral("log: ") + module.text(6003))) << context;
    EXPECT_TRUE(run.report.contains(QStringLiteral("number: 0815"))) << context;
    EXPECT_EQ(run.report.value(run.report.size() - 1), QStringLiteral("close")) << context;
    for (const QString &line : run.report)
        EXPECT_FALSE(line.startsWith(QLatin1String("box: "))) << line.toStdString();

    EXPECT_EQ(sim.area(1), zq::test::readFile(folder.updates() + QStringLiteral("a.bin")));
    EXPECT_EQ(sim.area(2), zq::test::readFile(folder.updates() + QStringLiteral("b.bin")));

    // The same update from the command line: the same frames, dates aside.
    zqexsim::test::ExchangeProcess again;
    ASSERT_TRUE(again.start(QStringLiteral("pace=0;code=4711")));
    ProgramFolder console;
    ASSERT_TRUE(console.layOut(again.slavePath));
    QByteArray output;
    EXPECT_EQ(runTool(QStringLiteral("flashjob"),
                  { QStringLiteral("--folder"), console.dir, QStringLiteral("--descriptor"),
                      QStringLiteral("updates/fw01.fwd"), QStringLiteral("--job"), QStringLiteral("1") },
                  &output),
        0)
        << output.constData();
    again.stop();
    EXPECT_EQ(withoutDates(sim.frames()), withoutDates(again.frames()));
}

// "-m" with the legal text left by Cancel ends the program with -1 (255).
TEST(FlashProgram, RefusedLegalTextEndsWith255)
{
    ProgramFolder folder;
    ASSERT_TRUE(folder.layOut(QStringLiteral("/dev/null")));
    ASSERT_TRUE(zq::test::writeFile(folder.dir + QStringLiteral("/legal_de.txt"), "Nutzungsbedingungen\r\nZeile 2\n"));
    const ProgramRun run = runProgram(folder.dir, { QStringLiteral("-s"), QStringLiteral("-m") },
        { { QStringLiteral("ZQ_DRIVER_LEGAL"), QStringLiteral("cancel") } });
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 255) << run.report.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(run.report.contains(QStringLiteral("legal: cancel")));
}

// The frame takes icon group 1002 with "-s" (-sx too), and the tool bar
// offers the devices that start-up found: "-u" shows the USB button in
// place of the standard one, no library only the serial one.
TEST(FlashProgram, ToolBarOffersTheDevicesStartUpFound)
{
    const QString usb = zq::test::FakeCapi::libraryPath();
    const QString standard = zq::test::FakeCapi::noProfilePath();
    const struct
    {
        const char *name;
        QStringList args;
        bool installed;
        const char *buttons;
        const char *icon;
        bool relative = false; // started by a relative name
    } rows[] = {
        { "both installed", { QStringLiteral("-s") }, true, "103 101 106 109 111 107 166 108 110", "1002" },
        { "-u with both installed", { QStringLiteral("-s"), QStringLiteral("-u") }, true,
            "103 101 106 109 111 107 166 110", "1002" },
        { "none installed", { QStringLiteral("-sx"), QStringLiteral("-U"), QStringLiteral("/u") }, false,
            "103 101 106 109 111 107 110", "1002" },
        { "started without -s, by a relative name", {}, false, "103 101 106 109 111 107 110", "1001", true },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ProgramFolder folder;
        ASSERT_TRUE(folder.layOut(
            QStringLiteral("/dev/null"), row.installed ? usb : QString(), row.installed ? standard : QString()));
        const ProgramRun run = runProgram(folder.dir, row.args, {}, {}, row.relative);
        const std::string context = run.report.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(run.ended) << context;
        EXPECT_EQ(run.exitCode, 0) << context;
        EXPECT_EQ(run.report.value(0), QStringLiteral("window: ZQ-Flash")) << context;
        EXPECT_EQ(run.report.value(1), QStringLiteral("icon: ") + QLatin1String(row.icon)) << context;
        EXPECT_EQ(run.report.value(2), QStringLiteral("buttons: ") + QLatin1String(row.buttons)) << context;
    }
}

// A runtime error that leaves the event loop: a box "Exception" with its
// text and no owner, then -1 (255).
TEST(FlashProgram, RuntimeErrorAtTheTopShowsExceptionAndEndsWith255)
{
    ProgramFolder folder;
    ASSERT_TRUE(folder.layOut(QStringLiteral("/dev/null")));
    const ProgramRun run = runProgram(folder.dir, { QStringLiteral("-s") },
        { { QStringLiteral("ZQ_DRIVER_THROW"), QStringLiteral("no more <b>handles</b>") } });
    const std::string context = run.report.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(run.ended) << context;
    EXPECT_EQ(run.exitCode, 255) << context;
    EXPECT_TRUE(run.report.contains(QStringLiteral("box: Exception: no more <b>handles</b>"))) << context;
}
