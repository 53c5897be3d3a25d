// flashjob, the console runner of one flash job, on a program folder laid
// out as the flasher's: "zqflash.ini" with the port mapping and the
// protected access code, a two-area descriptor and its images made by
// mkfwd, exchange_sim on the pty. The stored areas must equal the images;
// every failure exits 1 with its code. The runner carries no widgets.
#include "exchange_process.h"
#include "flash_language.h"
#include "platform/protected_secret.h"
#include "test_env.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// exitCode stays -1 unless the program ended by itself, so a failed start, a timeout and a crash
// differ from the 0, 1 and 2 the tests expect.
struct Outcome
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program has ended, for two minutes at most, and collects both streams
// afterwards. A failed start or a timeout returns the untouched Outcome: code -1 and no output.
Outcome run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    Outcome r;
    if (!p.waitForStarted() || !p.waitForFinished(120000)) {
        // Waiting after the kill lets the child end before p is destroyed.
        p.kill();
        p.waitForFinished();
        return r;
    }
    // QProcess gives no meaningful exit code after a crash, so the exit status is asked first.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Reduces the call to success or failure; what mkfwd printed is dropped.
bool mkfwd(const QStringList &args)
{
    const Outcome r = run(zq::test::program(QStringLiteral("mkfwd")), args);
    return r.exitCode == 0;
}

} // namespace

// Each row gets a new program folder and a new exchange, so neither settings nor stored areas
// carry over from the row before.
TEST(FlashJobRunner, UpdatesTheExchangeOrExitsWithTheCode)
{
    struct Row
    {
        const char *name;
        // Handed to the simulated exchange as it stands. The value behind "code=" has to equal the
        // code written to the settings below; the row with 4321 makes the two differ.
        QString knobs;
        QStringList descriptor; // mkfwd arguments after OUT
        QStringList options; // of flashjob
        int exitCode;
        QByteArray lastLine; // of stdout
        // Counted over all rounds: two rounds of two areas give 4. Only areas 1 up to this number
        // are compared; 0 compares none.
        int areas = 0; // stored areas equal to the images
        QByteArray english; // with the English language module: in stdout
        bool gone = false; // the exchange has gone before the job
    };
    const QByteArray kSeparator(37, '-'); // the last line of a finished run
    // The common tail of the descriptor arguments, which most rows put behind their own "valid"
    // entry. The image names are those of the files made in the updates folder.
    const QStringList twoAreas = { QStringLiteral("--area"), QStringLiteral("0 0 0 a.bin"), QStringLiteral("--area"),
        QStringLiteral("1 0 0 b.bin"), QStringLiteral("binfiles=2") };
    // With "verdict.1=0" area 1 must still equal its image: the bytes have arrived and only the
    // confirmation fails, so the job ends with 1004 although one area matches.
    const QList<Row> rows = {
        { "two areas stored byte for byte", QStringLiteral("pace=0;code=4711"),
            QStringList { QStringLiteral("valid=M640") } + twoAreas, {}, 0, kSeparator, 2 },
        { "the texts of a language module", QStringLiteral("pace=0;code=4711;verdict.1=0"),
            QStringList { QStringLiteral("valid=M640") } + twoAreas, {}, 1, "error 1004", 1, "*** Area not confirmed" },
        { "a loop of two jobs", QStringLiteral("pace=0;code=4711"),
            QStringList { QStringLiteral("valid=M640") } + twoAreas,
            { QStringLiteral("--loop"), QStringLiteral("--rounds"), QStringLiteral("2") }, 0, kSeparator, 4 },
        { "a wrong access code", QStringLiteral("pace=0;code=4321"),
            QStringList { QStringLiteral("valid=M640") } + twoAreas, {}, 1, "error 1029" },
        { "another exchange type", QStringLiteral("pace=0;code=4711"),
            QStringList { QStringLiteral("valid=R7,R8") } + twoAreas, {}, 1, "error 25" },
        { "descriptor form 3", QStringLiteral("pace=0;code=4711"),
            QStringList { QStringLiteral("valid_ext=M640"), QStringLiteral("fv=3") } + twoAreas, {}, 1, "error 28" },
        { "an area not confirmed", QStringLiteral("pace=0;code=4711;verdict.2=0"),
            QStringList { QStringLiteral("valid=M640") } + twoAreas, {}, 1, "error 1004", 1 },
        { "the exchange has gone", QStringLiteral("pace=0"), QStringList { QStringLiteral("valid=M640") } + twoAreas,
            {}, 1, "error 1001", 0, QByteArray(), true },
        { "a missing image", QStringLiteral("pace=0;code=4711"),
            { QStringLiteral("valid=M640"), QStringLiteral("binfiles=1"), QStringLiteral("--area"),
                QStringLiteral("0 0 0 none.bin") },
            {}, 1, "error 1004" },
        { "the message cancelled", QStringLiteral("pace=0;code=4711"),
            QStringList { QStringLiteral("valid=M640"), QStringLiteral("message=Ready?") } + twoAreas,
            { QStringLiteral("--answer"), QStringLiteral("cancel") }, 1, "error 1013" },
        { "a failing loop goes on and exits with the code", QStringLiteral("pace=0;code=4711;verdict=0"),
            QStringList { QStringLiteral("valid=M640") } + twoAreas,
            { QStringLiteral("--loop"), QStringLiteral("--rounds"), QStringLiteral("2") }, 1, "error 1004" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = zq::test::makeTempDir(QStringLiteral("program"));
        // mkfwd writes the descriptor and the images into this folder, so it has to exist first.
        QDir(folder).mkpath(QStringLiteral("updates"));
        const QString updates = folder + QStringLiteral("/updates/");
        ASSERT_TRUE(
            mkfwd(QStringList { QStringLiteral("descriptor"), updates + QStringLiteral("fw.fwd") } + row.descriptor));
        // Both images are made for every row, also for the one whose descriptor names none.bin.
        // They differ in their arguments, so areas stored in the wrong order would not match.
        ASSERT_TRUE(mkfwd({ QStringLiteral("image"), updates + QStringLiteral("a.bin"), QStringLiteral("20000"),
            QStringLiteral("--rng"), QStringLiteral("1") }));
        ASSERT_TRUE(mkfwd({ QStringLiteral("image"), updates + QStringLiteral("b.bin"), QStringLiteral("7000"),
            QStringLiteral("--kind"), QStringLiteral("dense"), QStringLiteral("--rng"), QStringLiteral("2") }));

        // The exchange starts before the settings are written, because the COM1 entry needs its
        // slavePath.
        zqexsim::test::ExchangeProcess sim;
        ASSERT_TRUE(sim.start(row.knobs));
        // The prefix check proves that the settings hold the protected form, so the runner has to
        // recover the code from it.
        const QString code = zq::platform::protectSecret("4711");
        ASSERT_TRUE(code.startsWith(QLatin1String(zq::platform::kProtectedSecretPrefix)));
        ASSERT_TRUE(zq::test::writeFile(folder + QStringLiteral("/zqflash.ini"),
            "[Devices]\nCOM1=" + sim.slavePath.toLocal8Bit() + "\n[Remote]\nCode=" + code.toLatin1() + "\n"));

        // Stopped only after its path went into the settings: the runner finds a configured port
        // with no exchange behind it.
        if (row.gone)
            sim.stop();
        QStringList options = row.options;
        if (!row.english.isEmpty())
            options << QStringLiteral("--language") << zq::test::writeLanguageModule(folder, QStringLiteral("e"));
        // The descriptor is named relative to the folder and with a backslash, though it was
        // written with slashes; the runner has to find it all the same.
        const Outcome r = run(zq::test::program(QStringLiteral("flashjob")),
            QStringList { QStringLiteral("--folder"), folder, QStringLiteral("--descriptor"),
                QStringLiteral("updates\\fw.fwd"), QStringLiteral("--job"), QStringLiteral("1") }
                + options);
        // The exchange is stopped before its transcript and area files are read, so neither can
        // still change during the comparison.
        sim.stop();
        const std::string context = (r.out + r.err + sim.transcript()).toStdString();
        EXPECT_EQ(r.exitCode, row.exitCode) << context;
        // Without trimming, the final line break would leave an empty last piece after the split.
        EXPECT_EQ(r.out.trimmed().split('\n').last(), row.lastLine) << context;
        if (!row.english.isEmpty()) {
            // The module's texts reach both streams: the progress text on stdout and the
            // explanation of the failure on stderr.
            EXPECT_TRUE(r.out.contains(row.english)) << context;
            EXPECT_TRUE(r.err.contains("Fault in the firmware file")) << context;
        }
        const QList<QString> images = { QStringLiteral("a.bin"), QStringLiteral("b.bin") };
        // The images repeat with each round: area 3 gives index (3 - 1) % 2 = 0, a.bin, and area 4
        // gives index 1, b.bin.
        for (int k = 1; k <= row.areas; ++k)
            EXPECT_EQ(zq::test::readFile(sim.areaPath(k)), zq::test::readFile(updates + images[(k - 1) % 2]))
                << "area " << k;
        // The code never shows in the output of a job the exchange let in.
        if (row.exitCode == 0) {
            // Only the runner's own two streams are searched, not the exchange's transcript.
            EXPECT_FALSE(r.out.contains("4711") || r.err.contains("4711")) << context;
        }
    }
}

// No exchange is started here: the arguments alone must lead to code 2, which keeps a wrong call
// apart from a failed job's 1. The rows are no arguments, no job, a job of 5, a folder that does
// not exist and an unknown answer word.
TEST(FlashJobRunner, UsageErrorsExit2)
{
    const QList<QStringList> rows = {
        {},
        { QStringLiteral("--folder"), zq::test::tempRoot(), QStringLiteral("--descriptor"), QStringLiteral("x.fwd") },
        { QStringLiteral("--folder"), zq::test::tempRoot(), QStringLiteral("--descriptor"), QStringLiteral("x.fwd"),
            QStringLiteral("--job"), QStringLiteral("5") },
        { QStringLiteral("--folder"), zq::test::tempRoot() + QStringLiteral("/none"), QStringLiteral("--descriptor"),
            QStringLiteral("x.fwd"), QStringLiteral("--job"), QStringLiteral("1") },
        { QStringLiteral("--answer"), QStringLiteral("maybe") },
    };
    for (const QStringList &args : rows) {
        const Outcome r = run(zq::test::program(QStringLiteral("flashjob")), args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("usage: flashjob")) << r.err.constData();
    }
}

// The jobs run on QtCore: the runner loads neither QtGui nor QtWidgets.
TEST(FlashJobRunner, CarriesNoWidgets)
{
    // ldd also lists libraries that are pulled in by other libraries, so an indirect dependency on
    // the widgets would show as well.
    const Outcome r = run(QStringLiteral("ldd"), { zq::test::program(QStringLiteral("flashjob")) });
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Shows that the listing names Qt libraries at all; without it the two checks for absence
    // would pass on an unrelated listing.
    EXPECT_TRUE(r.out.contains("libQt5Core")) << r.out.constData();
    EXPECT_FALSE(r.out.contains("libQt5Gui")) << r.out.constData();
    EXPECT_FALSE(r.out.contains("libQt5Widgets")) << r.out.constData();
}
