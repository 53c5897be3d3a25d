// The flash jobs of zqflashFile end to end: against exchange_sim over a real
// pty for the window's jobs (checks, messages, waits, loop mode and
// "round.log"), and through the fake CAPI library with the exchange model
// for incoming calls and their "srvlog.log" records. The job's own waits run
// on a fake clock, so the 300 s message wait and the loop pauses pass at once.
#include "fake_capi_control.h"
#include "fake_capi_exchange.h"
#include "job_windows_fake.h"
#include "platform/protected_secret.h"
#include "serial_sim_line.h"
#include "test_env.h"
#include "zqflash/jobs/flash_file.h"
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/s0_port.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zq::flash;
using zq::test::texts;
using Answer = UserPrompt::Answer;

namespace {

// A program folder with "updates/", the windows around the job and the job.
struct Folder
{
    // The job gets pointers to the members around it, not copies, so a test can still change the
    // windows, the clock or the software list afterwards and the job sees it. The fixed date text
    // makes "round.log" and "srvlog.log" comparable byte for byte.
    Folder()
    {
        QDir(dir).mkpath(QStringLiteral("updates"));
        QDir(dir).mkpath(QStringLiteral("areas"));
        zqflashFile::Environment env;
        env.windows = &windows;
        env.log = &log;
        env.settings = &settings;
        env.texts = texts();
        env.wait = &clock;
        env.software = &software;
        env.programFolder = dir;
        env.workingDirectory = dir;
        job = std::make_unique<zqflashFile>(env);
        job->dateText = [] { return QStringLiteral("DATE"); };
        // The name has a backslash while the tests write the file under "updates/", so the job has
        // to turn it into a path of the platform.
        job->SetDescriptorFile(QStringLiteral("updates\\fw.fwd"));
    }
    // Callers give only the keys; the section line is put in front here.
    void descriptor(const QString &name, const QByteArray &info) const
    {
        zq::test::writeFile(dir + QStringLiteral("/updates/") + name, "[INFO]\n" + info);
    }
    void image(const QString &name, const QByteArray &bytes) const
    {
        zq::test::writeFile(dir + QStringLiteral("/updates/") + name, bytes);
    }
    QByteArray file(const QString &name) const { return zq::test::readFile(dir + QLatin1Char('/') + name); }
    QStringList boxes() const
    {
        QStringList out;
        for (const auto &b : windows.boxes.boxes)
            out << b.caption + QStringLiteral(": ") + b.text;
        return out;
    }

    // The order matters: settings is built from dir, and job comes last so that it is destroyed
    // before the windows, log and clock it points to.
    QString dir = zq::test::makeTempDir(QStringLiteral("job"));
    Profile settings { dir + QStringLiteral("/zqflash.ini") };
    zq::test::RecordingWindows windows;
    zq::test::RecordingLog log;
    zq::test::FakeWaitContext clock;
    SharedCfg software;
    std::unique_ptr<zqflashFile> job;
};

// The serial line to one exchange_sim; the device waits on the real clock.
struct SerialExchange
{
    // Starts the simulator first, since only then is there a pty path to store as COM1 in the
    // settings the port is given. Gives null if the simulator does not start, and the tests assert
    // on that.
    std::unique_ptr<TCommDevice> device(Folder &f, const QString &knobs)
    {
        if (!sim.start(knobs))
            return nullptr;
        f.settings.SetString("Devices", "COM1", sim.slavePath.toLocal8Bit());
        zq::flash::ComPortTimes times = zq::test::quickTimes();
        times.receiveTimeout = 1500;
        // The simulator is a process of its own and needs real time to answer, which is why the
        // port does not share the folder's fake clock.
        return std::make_unique<TComPort>(
            QStringLiteral("COM1:9600,n,8,1"), &f.settings, QString(), &wait, texts(), times);
    }
    // Stops the simulator before reading, so nothing is added to the transcript afterwards; call
    // it once the job is over.
    QByteArray transcript()
    {
        sim.stop();
        return sim.transcript();
    }
    QByteArray area(int k) const { return zq::test::readFile(sim.areaPath(k)); }

    zqexsim::test::ExchangeProcess sim;
    SteadyWaitContext wait;
};

// The tests put their valid line and other keys in front of this one-area list, whose image is
// a.bin.
const QByteArray kArea = "binfiles=1\narea0=0 0 0 a.bin\n";

// Builds the knobs for an exchange of the given type. The doubled backslash leaves a backslash and
// a t in the knob, and flags follow the fifth field, so the flag C=1 becomes a sixth. Further
// knobs are appended after a semicolon, as in version("R7") + ";verdict=0".
QString version(const char *type, const char *flags = "")
{
    return QStringLiteral("pace=0;version=%1\\t21\\t10\\tInfo1\\tInfo2%2")
        .arg(QLatin1String(type), QLatin1String(flags));
}

} // namespace

TEST(FlashJob, WindowJobs)
{
    struct Row
    {
        const char *name;
        QString knobs;
        QByteArray descriptor;
        int job;
        // The expected lastError(); 0 means the job succeeded and Flash returns true.
        int code;
        QString detail; // null: not compared
        QList<QByteArray> seen; // in the transcript, in this order
        QList<QByteArray> unseen;
        // An entry is the start of a line, but an empty entry stands for an empty line.
        QStringList logs; // in the log list, in this order
        QList<Answer> answers;
        // Text after "protect:" is run through protectSecret before it is stored, other text is
        // stored as it stands, and an empty value stores nothing.
        QByteArray storedCode; // [Remote] Code
    };
    // The first four rows fix how the valid list is read: comma and space both separate, and a
    // whole entry has to match. R7R8 contains R7 and looks like the list with its separator
    // dropped, yet it is refused with 25 before the 68 frame. The job 3 row queues a No that must
    // stay unused: had the question come up, the job would have ended with 29 as in the job 1 row.
    const QList<Row> rows = {
        { "R7,R8 allows R7", version("R7"), "valid=R7,R8\n" + kArea, 1, 0, {}, { "-- area 1 end 3000 bytes verdict 1" },
            {}, { "", "R7", "T6003 %s", "Area confirmed" } },
        { "R7 R8 allows R8", version("R8"), "valid=R7 R8\n" + kArea, 1, 0, {}, { "-- area 1 end" }, {}, {} },
        { "R7R8 is not in R7,R8", version("R7R8"), "valid=R7,R8\n" + kArea, 1, 25, QStringLiteral("T27 R7,R8 R7R8"), {},
            { " 68 -" }, {} },
        { "R7R8 is not in R7 R8", version("R7R8"), "valid=R7 R8\n" + kArea, 1, 25, QStringLiteral("T27 R7 R8 R7R8"), {},
            { " 68 -" }, {} },
        { "job 2 ignores a mismatch", version("R7R8"), "valid=R7,R8\n" + kArea, 2, 0, {}, { " 68 -", " 6A -" },
            { "-- area" }, { "T6014 %s" } },
        { "valid_ext with fv 3 is refused before any frame", version("R7"), "valid_ext=R7\nfv=3\n" + kArea, 1, 28,
            QString(), {}, { " 68 -" }, {} },
        { "valid_ext with fv 2 reads xarea lines", version("R7"),
            "valid_ext=R7\nfv=2\nbinfiles=1\nxarea0=5 1000 2000 302 0 a.bin\n", 1, 0, {}, { "-- area 1 begin 6D" }, {},
            {} },
        { "the question before a job, answered No", version("R7", "\\tC=1"), "valid=R7\n" + kArea, 1, 29, QString(), {},
            { " 68 -" }, {}, { Answer::No } },
        { "the question before job 2, answered Yes", version("R7", "\\tC=1"), "valid=R7\n" + kArea, 2, 0, {},
            { " 6A -" }, {}, {}, { Answer::Yes } },
        { "job 3 asks no question and logs in without the date", version("R7", "\\tC=1"), "valid=R7\n" + kArea, 3, 0,
            {}, { " 6B -" }, { "date=", "-- area" }, {}, { Answer::No } },
        { "the descriptor's message, cancelled", version("R7"), "valid=R7\nmessage=Hello\n" + kArea, 1, 1013, QString(),
            {}, { " 68 -" }, {}, { Answer::Cancel } },
        { "job 4", version("R7"), "valid=R7\n" + kArea, 4, 0, {}, { " 27 -" }, { " 68 -" },
            { "T6017 %s", "T6018 %s" } },
        { "job 4 shows no error", version("R7") + ";refuse=17", "valid=R7\n" + kArea, 4, 1029, {}, {}, { " 27 -" },
            {} },
        { "the access code in its protected form", version("R7") + ";code=1234", "valid=R7\n" + kArea, 1, 0, {},
            { "-- login command=68 code=1234", "-- area 1 end" }, {}, {}, {}, "protect:1234" },
        { "the access code stored in clear", version("R7") + ";code=1234", "valid=R7\n" + kArea, 1, 0, {},
            { "-- login command=68 code=1234" }, {}, {}, {}, "1234" },
        { "a protected code that does not open is no code", version("R7"), "valid=R7\n" + kArea, 1, 0, {},
            { "-- login command=68 code=none" }, {}, {}, {}, "{zqsecret1}AAAAAAAA" },
        { "the relogin after the loader switch takes the code too", version("R7") + ";code=4711;rec1.10=01",
            "valid=R7\ncountdown=1\n" + kArea, 1, 0, {},
            { "-- login command=68 code=4711", " 66 -", "-- login command=68 code=4711", "-- area 1 end" }, {}, {}, {},
            "protect:4711" },
        { "an unreadable descriptor", version("R7"), QByteArray(), 1, 1004,
            QStringLiteral("Cannot read updates\\fw.fwd"), {}, { " 68 -" }, {} },
    };
    // The first row names 3000 bytes in its transcript line, so the size here and there must
    // change together.
    const QByteArray image = zq::test::randomBytes(3000, 3);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Folder f;
        // A null descriptor, as in the last row, leaves the file out, which is how "Cannot read"
        // is provoked.
        if (!row.descriptor.isNull())
            f.descriptor(QStringLiteral("fw.fwd"), row.descriptor);
        f.image(QStringLiteral("a.bin"), image);
        // The protected form is made at run time from what follows the eight characters of
        // "protect:". The transcript must then show the clear code in the login, which proves that
        // the job opened it.
        if (row.storedCode.startsWith("protect:"))
            f.settings.SetString("Remote", "Code", zq::platform::protectSecret(row.storedCode.mid(8)).toLatin1());
        else if (!row.storedCode.isEmpty())
            f.settings.SetString("Remote", "Code", row.storedCode);
        for (Answer a : row.answers)
            f.windows.boxes.answers.push_back(a);
        SerialExchange ex;
        auto device = ex.device(f, row.knobs);
        ASSERT_TRUE(device);
        // The last two arguments are loop mode and incoming call, both off here.
        const bool goOn = f.job->Flash(std::move(device), row.job, false, false);
        const QByteArray transcript = ex.transcript();
        const std::string context = f.log.lines.join('\n').toStdString() + "\n" + transcript.constData();
        EXPECT_EQ(f.job->lastError(), row.code) << context;
        EXPECT_EQ(goOn, row.code == 0);
        zq::test::expectFrames(transcript, row.seen, row.unseen, context);
        int line = 0;
        // Each entry is searched from the line after the previous match, which enforces the order
        // while other lines may lie between. A missing entry leaves the start where it was, so the
        // later ones are still looked for. Empty entries need their own test because any line
        // starts with an empty text.
        for (const QString &l : row.logs) {
            int found = -1;
            for (int i = line; i < f.log.lines.size() && found < 0; ++i)
                found = (l.isEmpty() ? f.log.lines[i].isEmpty() : f.log.lines[i].startsWith(l)) ? i : -1;
            EXPECT_GE(found, 0) << l.toStdString() << "\n" << context;
            line = found < 0 ? line : found + 1;
        }
        // contains() compares whole entries, so the shorter "-- area 1 end" of other rows does not
        // lead here; only a row naming the full line has its stored area compared.
        if (row.code == 0 && row.seen.contains("-- area 1 end 3000 bytes verdict 1")) {
            EXPECT_EQ(ex.area(1), image);
        }
        // The error's box (none for job 4), after the progress dialog closed.
        const QStringList boxes = f.boxes();
        const bool shown = row.code && row.job != 4;
        ASSERT_FALSE(shown && boxes.isEmpty());
        if (shown) {
            // The error's box is the last one, since a question or the descriptor's message may
            // have put up another before it. Without a detail, the number of the code has to
            // appear in the text.
            EXPECT_TRUE(boxes.last().contains(row.detail.isNull() ? QString::number(row.code) : row.detail))
                << boxes.last().toStdString();
        }
        if (row.job == 4) {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        }
        // One dialog caption for the whole job, and no dialog left open, after a failure as well
        // as after success.
        EXPECT_EQ(f.windows.captions, QStringList { QStringLiteral("ZQ-Flash") });
        EXPECT_EQ(f.windows.open, 0);
        EXPECT_FALSE(QFile::exists(f.dir + QStringLiteral("/round.log")));
    }
}

TEST(FlashJob, MessageWaitOnTheJobsClock)
{
    struct Row
    {
        const char *name;
        QByteArray descriptor;
        QString text;
        int seconds;
    };
    // The type's message and time belong together: with message_wait_R8 set, the general
    // message_wait_time=9 is not used and the wait is 300 s. A time without a message waits for
    // nothing.
    const QList<Row> rows = {
        { "the type's own message and time",
            "message_wait=All\nmessage_wait_time=9\nmessage_wait_R8=For R8\n"
            "message_wait_time_R8=3\n",
            QStringLiteral("For R8"), 3 },
        { "the general message and time", "message_wait=All\nmessage_wait_time=4\n", QStringLiteral("All"), 4 },
        { "300 s by default", "message_wait=All\n", QStringLiteral("All"), 300 },
        { "the type's message waits 300 s by default", "message_wait_R8=For R8\nmessage_wait_time=9\n",
            QStringLiteral("For R8"), 300 },
        { "no message, no wait", "message_wait_time=9\n", QString(), 0 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Folder f;
        f.descriptor(QStringLiteral("fw.fwd"), "valid=R8\nmessage_after=Done\n" + row.descriptor + kArea);
        f.image(QStringLiteral("a.bin"), zq::test::randomBytes(500, 4));
        SerialExchange ex;
        auto device = ex.device(f, version("R8"));
        ASSERT_TRUE(device);
        const qint64 start = f.clock.now();
        EXPECT_TRUE(f.job->Flash(std::move(device), 1, false, false)) << f.boxes().join('\n').toStdString();
        // Exact equality works because the port waits on its own clock, so the transfer does not
        // move this one: 3 s must give 3000 ms.
        EXPECT_EQ(f.clock.now() - start, qint64(row.seconds) * 1000);
        if (!row.text.isEmpty()) {
            EXPECT_TRUE(f.windows.status.texts.contains(row.text));
        }
        // The wait counts down once a second, so 3 s ends the progress list with 3, 2, 1. Only the
        // tail is compared, as the values before it do not belong to the wait; for 0 s both sides
        // are empty.
        QList<int> left;
        for (int s = row.seconds; s > 0; --s)
            left << s;
        EXPECT_EQ(f.windows.status.progress.mid(f.windows.status.progress.size() - left.size()), left);
        if (row.seconds) {
            EXPECT_EQ(f.windows.status.high, row.seconds);
        }
        // message_after is shown in each row, also where there was no wait.
        EXPECT_EQ(f.boxes(), QStringList { QStringLiteral("ZQ-Flash: Done") });
    }
}

TEST(FlashJob, CancelDuringTheMessageWait)
{
    Folder f;
    f.descriptor(QStringLiteral("fw.fwd"), "valid=R8\nmessage_wait=All\n" + kArea);
    f.image(QStringLiteral("a.bin"), zq::test::randomBytes(500, 4));
    SerialExchange ex;
    auto device = ex.device(f, version("R8"));
    ASSERT_TRUE(device);
    const qint64 start = f.clock.now();
    // Presses Cancel once the fake clock is 10 s on, well inside the default wait of 300 s. The
    // job has to look at the flag while it waits: a check only at the end would break the limit of
    // 300000 ms below.
    f.clock.onPump = [&] {
        if (f.clock.now() - start >= 10000)
            f.windows.status.cancelled = true;
    };
    EXPECT_FALSE(f.job->Flash(std::move(device), 1, false, false));
    EXPECT_EQ(f.job->lastError(), 1013);
    EXPECT_LT(f.clock.now() - start, 300000);
    // The descriptor has no message_after, so the one box is the error's.
    EXPECT_EQ(f.boxes().size(), 1);
}

// Loop mode: each job gets its line in "round.log" and the pause; what ends
// the loop is shown, what does not is only logged.
TEST(FlashJob, LoopMode)
{
    struct Job
    {
        QString knobs;
        // Whether the loop may start the next job. Unlike outside loop mode, true does not mean
        // success: a time-out gives true as well.
        bool goOn;
    };
    struct Row
    {
        const char *name;
        QByteArray descriptor;
        QList<Job> jobs;
        QByteArray round; // "round.log" whole; "*" stands for any text up to the line end
        int boxes; // error boxes shown
        bool cancelInPause = false;
    };
    const QByteArray good = "valid=R7\n" + kArea;
    // What went wrong decides, not the code alone: 1004 for an unconfirmed area lets the loop go
    // on, while 1004 for a missing image or for binfiles 0 ends it. Those two faults lie in the
    // folder and would meet the next exchange too. Cancel in the pause ends the loop but adds no
    // line of its own to the log.
    const QList<Row> rows = {
        { "a time-out is logged and the next job starts", good,
            { { version("R7") + ";silence_after=3", true }, { version("R7"), true } },
            "-- DATE\nFehler: 1008 *\n\n-- DATE\nOk!\n\n", 0 },
        { "an unconfirmed area fails the job, the loop goes on", good,
            { { version("R7") + ";verdict=0", true }, { version("R7"), true } },
            "-- DATE\nFehler: 1004 Error 1004 Area not confirmed\n\n-- DATE\nOk!\n\n", 0 },
        { "a type mismatch is logged", "valid=R8\n" + kArea, { { version("R7"), true } },
            "-- DATE\nFehler: 25 T25 T27 R8 R7\n\n", 0 },
        { "fv 3 ends the loop, shown", "valid_ext=R7\nfv=3\n" + kArea, { { version("R7"), false } },
            "-- DATE\nFehler: 28 T28 \n\n", 1 },
        { "a missing image ends the loop, shown", "valid=R7\nbinfiles=1\narea0=0 0 0 none.bin\n",
            { { version("R7"), false } }, "-- DATE\nFehler: 1004 Error 1004 Cannot read *\n\n", 1 },
        { "binfiles 0 ends the loop, shown", "valid=R7\n", { { version("R7"), false } },
            "-- DATE\nFehler: 1004 Error 1004 binfiles 0\n\n", 1 },
        { "Cancel in the pause after a good job ends the loop, shown", good, { { version("R7"), false } },
            "-- DATE\nOk!\n\n", 1, true },
        { "Cancel in the pause after a failed job ends the loop, shown", good,
            { { version("R7") + ";verdict=0", false } }, "-- DATE\nFehler: 1004 *\n\n", 1, true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // One folder serves all jobs of the row, so "round.log" grows from job to job, while each
        // job below gets a fresh exchange.
        Folder f;
        f.descriptor(QStringLiteral("fw.fwd"), row.descriptor);
        f.image(QStringLiteral("a.bin"), zq::test::randomBytes(700, 5));
        int pauses = 0;
        f.clock.onPump = [&] {
            // The pause is known by the last status text, so Cancel is pressed only after the
            // job's own result is settled. value() gives an empty text for index -1, so a pump
            // before the first status text does not read out of range.
            if (f.windows.status.texts.value(f.windows.status.texts.size() - 1) == QLatin1String("T6016 %s")) {
                ++pauses;
                f.windows.status.cancelled = row.cancelInPause;
            }
        };
        for (const Job &j : row.jobs) {
            SerialExchange ex;
            auto device = ex.device(f, j.knobs);
            ASSERT_TRUE(device);
            const qint64 start = f.clock.now();
            const bool goOn = f.job->Flash(std::move(device), 1, true, false);
            EXPECT_EQ(goOn, j.goOn) << f.log.lines.join('\n').toStdString();
            if (j.goOn) {
                // At least 2 s must pass on the fake clock before Flash returns true, so the loop
                // does not start the next job at once.
                EXPECT_GE(f.clock.now() - start, 2000); // the pause, also after a failure
            }
        }
        const QByteArray round = f.file(QStringLiteral("round.log"));
        // Escaping comes first: it makes dots and the like literal and puts a backslash before
        // "*", and the next line turns that pair into "anything up to the line end". So "Fehler:
        // 1008 *" accepts whatever detail follows the code on its line. In the other order the
        // wildcard itself would be escaped.
        QString pattern = QRegularExpression::escape(QString::fromUtf8(row.round));
        pattern.replace(QStringLiteral("\\*"), QStringLiteral("[^\\n]*"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")).match(round).hasMatch())
            << round.constData();
        // One job leaves one result: a Cancel in the pause after "Ok!" must not add a "Fehler"
        // line, although Flash returns false and a box is shown.
        EXPECT_FALSE(round.contains("Ok!") && round.contains("Fehler") && row.jobs.size() == 1);
        EXPECT_EQ(f.boxes().size(), row.boxes) << f.boxes().join('\n').toStdString();
        EXPECT_EQ(f.windows.open, 0);
    }
}

TEST(FlashJob, CancelEndsTheLoopShown)
{
    Folder f;
    f.descriptor(QStringLiteral("fw.fwd"), "valid=R7\n" + kArea);
    f.image(QStringLiteral("a.bin"), zq::test::randomBytes(700, 5));
    // Set before the job starts, so no result is reached: "round.log" gets its date line but
    // neither "Ok!" nor "Fehler".
    f.windows.status.cancelled = true;
    SerialExchange ex;
    auto device = ex.device(f, version("R7"));
    ASSERT_TRUE(device);
    EXPECT_FALSE(f.job->Flash(std::move(device), 1, true, false));
    EXPECT_EQ(f.job->lastError(), 1013);
    EXPECT_EQ(f.file(QStringLiteral("round.log")), QByteArray("-- DATE\n"));
    ASSERT_EQ(f.boxes().size(), 1);
    EXPECT_TRUE(f.boxes().first().contains(QStringLiteral("1013"))) << f.boxes().first().toStdString();
}

TEST(FlashJob, TheFullLogListIsCleared)
{
    Folder f;
    // Fills the list to one below the limit, so the next line still fits and the one after it
    // finds the list full. That line is not kept: the notice alone remains.
    for (int i = 0; i < zqflashFile::kMaxLogLines - 1; ++i)
        f.log.lines << QString();
    f.job->AddLine(QStringLiteral("last that fits"));
    EXPECT_EQ(f.log.lines.size(), zqflashFile::kMaxLogLines);
    EXPECT_EQ(f.log.lines.last(), QStringLiteral("last that fits"));
    f.job->AddLine(QStringLiteral("one too many"));
    EXPECT_EQ(f.log.lines, QStringList { QStringLiteral("************* List cleared! *********") });
    f.job->AddSeparator();
    EXPECT_EQ(f.log.lines.last(), QString(37, QLatin1Char('-')));
}

TEST(FlashJob, DescriptorNameCutsAtTheLastDot)
{
    // What follows the last dot gives way to "fwd", and an ending that already is fwd keeps its
    // case. A dot in a folder name does not count: "upd.v2\fw" has no ending and gives an empty
    // name, as an empty file name does.
    const QList<QPair<QString, QString>> rows = {
        { "updates\\fw.new.fwd", "updates\\fw.new.fwd" },
        { "updates\\fw.new.bin", "updates\\fw.new.fwd" },
        { "updates/FW01.FWD", "updates/FW01.FWD" },
        { "upd.v2\\fw", "" },
        { "updates\\fw", "" },
        { "", "" },
    };
    Folder f;
    for (const auto &row : rows) {
        f.job->SetDescriptorFile(row.first);
        EXPECT_EQ(f.job->DescriptorName(), row.second) << row.first.toStdString();
    }
}

// A job that reads "updates\fw.new.fwd" reads that file, not "updates\fw.fwd".
TEST(FlashJob, ADescriptorWithTwoDotsIsReadItself)
{
    Folder f;
    // The wrong file for this exchange: read by mistake, its R8 would refuse the R7 with 25.
    f.descriptor(QStringLiteral("fw.fwd"), "valid=R8\n" + kArea);
    f.descriptor(QStringLiteral("fw.new.fwd"), "valid=R7\n" + kArea);
    f.image(QStringLiteral("a.bin"), zq::test::randomBytes(300, 6));
    f.job->SetDescriptorFile(QStringLiteral("updates\\fw.new.fwd"));
    SerialExchange ex;
    auto device = ex.device(f, version("R7"));
    ASSERT_TRUE(device);
    EXPECT_TRUE(f.job->Flash(std::move(device), 1, false, false)) << f.boxes().join('\n').toStdString();
}

// The window lists "FW01.FWD" under its real name; the job opens that file.
TEST(FlashJob, ADescriptorInUpperCaseIsReadUnderItsOwnName)
{
    Folder f;
    // On a file system that tells case apart, a name rebuilt with a lower-case ending would not be
    // found.
    f.descriptor(QStringLiteral("FW01.FWD"), "valid=R7\n" + kArea);
    f.image(QStringLiteral("a.bin"), zq::test::randomBytes(300, 7));
    f.job->SetDescriptorFile(QStringLiteral("updates/FW01.FWD"));
    SerialExchange ex;
    auto device = ex.device(f, version("R7"));
    ASSERT_TRUE(device);
    EXPECT_TRUE(f.job->Flash(std::move(device), 1, false, false)) << f.boxes().join('\n').toStdString();
}

namespace {

// One incoming call through the fake CAPI library, the exchange model on its
// B channel, everything on the folder's fake clock.
struct IncomingCall
{
    // The exchange model, the fake library and the port all take the folder's clock, so both ends
    // of the call run on the same time.
    IncomingCall(Folder &f, const QString &knobs)
        : far(knobs.toStdString(), (f.dir + QStringLiteral("/areas")).toStdString(), &f.clock)
    {
        CAPIFunctions::SetUseUsb(false);
        // The port is given this file, and its CapiLibrary entry is what puts the fake library in
        // place of a real one.
        softIni = f.dir + QStringLiteral("/zqsoft.ini");
        zq::test::writeFile(
            softIni, "[interface]\r\nCapiLibrary=" + zq::test::FakeCapi::libraryPath().toLocal8Bit() + "\r\n");
        fake.configure("incoming=0301234");
        fake.useClock(f.clock);
        fake.setFarEnd(&far);
    }
    ~IncomingCall()
    {
        // far is declared last and so destroyed first; the fake has to let go of it while it still
        // exists.
        fake.setFarEnd(nullptr);
        // The library files are set for the class and not for one port, so the defaults are put
        // back for the tests that follow.
        CAPIFunctions::SetLibraryFiles(CapiLibraryFiles::defaults());
    }
    std::unique_ptr<TCommDevice> device(Folder &f) const
    {
        return std::make_unique<TS0Port>(QString(), &f.settings, softIni, &f.clock, texts());
    }
    // Information requests the exchange got.
    int requests() const
    {
        // Counts the transcript lines marked "<<" that carry the 68 frame. Repeats count too, so
        // asking for three records gives 3.
        int n = 0;
        for (const QByteArray &l : QByteArray::fromStdString(far.transcript).split('\n'))
            n += l.startsWith("<<") && l.contains(" 68 -");
        return n;
    }

    QString softIni;
    zq::test::FakeCapi fake;
    zq::test::ExchangeFarEnd far;
};

// Builds the whole expected record around body. Each line of body must end with its own newline,
// since the closing brace follows directly.
QByteArray record(const QByteArray &body) { return "{\n  0301234\n  DATE\n  Type: M640\n" + body + "}\n"; }

const QByteArray kModules = "  On board:\t01020301\n  Slot 1:\t01020302\n  Slot 2:\t01020303\n  Slot 3:\t01020304\n"
                            "  Slot 4:\t01020305\n";

} // namespace

TEST(FlashJob, IncomingCalls)
{
    struct Row
    {
        const char *name;
        QString knobs;
        QList<QPair<QByteArray, QByteArray>> software;
        int code;
        QByteArray srvlog; // null: no record written
        QList<QByteArray> seen; // in the exchange's transcript, in this order
        QList<QByteArray> unseen;
        int requests = -1; // information requests, -1: not counted
        int areas = 0; // stored areas equal to the images
    };
    const QByteArray a = zq::test::randomBytes(5000, 8), b = zq::test::randomBytes(3000, 9);
    // The class picks the descriptor: rec1.29=03 makes the job look up M640_CLASS_3 and read
    // two.fwd, and a class without an entry, like 5, gives 1004. "Software ist aktuell" is
    // recorded under "FEHLER!", yet the job ends with 0 and Flash returns true. With verdict.2=0
    // the first area is stored and the job still fails with 1004.
    const QList<Row> rows = {
        { "class 0 with the main checksum: up to date", "seq=22", { { "M640_CLASS_0", "updates\\current.fwd" } }, 0,
            record("  FEHLER!\n  Software ist aktuell\n"), { " 65 01" }, { "-- area" }, 3 },
        { "up to date with two records: two requests, the answer not awaited", "seq=22;rec2.1=02",
            { { "M640_CLASS_0", "updates\\current.fwd" } }, 0, record("  FEHLER!\n  Software ist aktuell\n"),
            { " 65 01" }, { "-- area" }, 2 },
        { "class 3: the update, five modules and the class", "seq=22;rec1.29=03",
            { { "M640_CLASS_3", "updates\\two.fwd" } }, 0, record(kModules + "  Class: 3\n"),
            { "-- area 1 end 5000 bytes verdict 1", " 68 -", "-- area 2 end 3000 bytes verdict 1" }, { " 65 " }, -1,
            2 },
        { "skipped areas count as done", "seq=22;rec1.29=03;skip=1,2", { { "M640_CLASS_3", "updates\\two.fwd" } }, 0,
            record(kModules + "  Class: 3\n"), { "-- area 1 begin", " 67 -", "-- area 2 begin", " 64 -" }, { " 62 " } },
        { "class 1: the software list", "seq=22;rec1.29=01",
            { { "M640_LIST", "01 Softwareliste\tX" }, { "M640_COUNT", "1" } }, 0, record(kModules + "  Class: 1\n"),
            { " 69 01303120536F6674776172656C6973746509", " 6B -" }, { "-- area" } },
        { "an unconfirmed second area fails whatever the first did", "seq=22;rec1.29=03;verdict.2=0",
            { { "M640_CLASS_3", "updates\\two.fwd" } }, 1004,
            record("  FEHLER!\n  Update nicht komplett durchgeführt\n"), { "-- area 2 end 3000 bytes verdict 0" }, {},
            -1, 1 },
        { "a class without a descriptor ends in the error state", "seq=22;rec1.29=05", {}, 1004,
            record("  FEHLER!\n  \n"), {}, { "-- area" } },
        { "a lower layer's error writes no record", "seq=22;rec1.29=03;block.1=03",
            { { "M640_CLASS_3", "updates\\two.fwd" } }, 1008, QByteArray(), { " 03 -" }, {} },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Folder f;
        // The class 0 rows use this descriptor; its checksum line is what lets them end as up to
        // date without sending an area.
        f.descriptor(QStringLiteral("current.fwd"), "valid=M640\nchecksum=1234\n" + kArea);
        // The descriptor counts its areas from 0, the transcript and the stored files from 1:
        // area0 with a.bin is area 1 there, area1 with b.bin is area 2.
        f.descriptor(QStringLiteral("two.fwd"), "valid=M640\nbinfiles=2\narea0=0 0 0 a.bin\narea1=1 0 0 b.bin\n");
        f.image(QStringLiteral("a.bin"), a);
        f.image(QStringLiteral("b.bin"), b);
        for (const auto &pair : row.software)
            f.software.Set(pair.first, pair.second);
        IncomingCall call(f, row.knobs);
        // With the last argument set, the job takes its descriptor from the software list. The
        // selected fw.fwd is not even written in this folder, so a job that fell back on it could
        // not read it.
        const bool goOn = f.job->Flash(call.device(f), 1, false, true);
        const QByteArray transcript = QByteArray::fromStdString(call.far.transcript);
        const std::string context = f.log.lines.join('\n').toStdString() + "\n" + transcript.constData();
        EXPECT_EQ(f.job->lastError(), row.code) << context;
        EXPECT_EQ(goOn, row.code == 0);
        EXPECT_TRUE(f.log.lines.contains(QStringLiteral(" *** Incoming Call: 0301234"))) << context;
        EXPECT_TRUE(f.windows.status.texts.contains(QStringLiteral("T6019 %s")));
        EXPECT_EQ(f.file(QStringLiteral("srvlog.log")), row.srvlog);
        zq::test::expectFrames(transcript, row.seen, row.unseen, context);
        if (row.requests >= 0) {
            EXPECT_EQ(call.requests(), row.requests) << context;
        }
        const QList<QByteArray> images = { a, b };
        // Stored areas count from 1 and images from 0. A row with areas = 1 compares a.bin alone,
        // as its second area was not confirmed.
        for (int k = 1; k <= row.areas; ++k)
            EXPECT_EQ(zq::test::readFile(f.dir + QStringLiteral("/areas/area%1.bin").arg(k)), images[k - 1]);
        // The window's selection stays the job's descriptor file.
        EXPECT_EQ(f.job->DescriptorFile(), QStringLiteral("updates\\fw.fwd"));
    }
}

// Two calls on one job object: the second call's descriptor is its own (its
// message comes from it), and the record starts afresh, so a call without a
// third record logs no modules of the exchange before it.
TEST(FlashJob, EachIncomingCallStartsAfresh)
{
    Folder f;
    // The window's own selection. Its message must not appear among the boxes, since the calls are
    // to read three.fwd and four.fwd.
    f.descriptor(QStringLiteral("fw.fwd"), "valid=M640\nmessage_after=Selected\n" + kArea);
    f.descriptor(QStringLiteral("three.fwd"), "valid=M640\nmessage_after=Class 3\n" + kArea);
    f.descriptor(QStringLiteral("four.fwd"), "valid=M640\nmessage_after=Class 4\n" + kArea);
    f.image(QStringLiteral("a.bin"), zq::test::randomBytes(2000, 10));
    f.software.Set("M640_CLASS_3", "updates\\three.fwd");
    f.software.Set("M640_CLASS_4", "updates\\four.fwd");
    {
        // The block takes down the first call's far end before the second call puts in its own;
        // only the job and the folder carry over.
        IncomingCall call(f, QStringLiteral("seq=22;rec1.29=03"));
        EXPECT_TRUE(f.job->Flash(call.device(f), 1, false, true)) << f.log.lines.join('\n').toStdString();
    }
    {
        // Two records instead of three, so nothing in this call fills the modules: a value other
        // than zero in its log would be left over from the first call.
        IncomingCall call(f, QStringLiteral("seq=22;rec1.29=04;rec2.1=02"));
        EXPECT_TRUE(f.job->Flash(call.device(f), 1, false, true)) << f.log.lines.join('\n').toStdString();
    }
    EXPECT_EQ(f.boxes(), (QStringList { QStringLiteral("ZQ-Flash: Class 3"), QStringLiteral("ZQ-Flash: Class 4") }));
    const QByteArray none = "  On board:\t00000000\n  Slot 1:\t00000000\n  Slot 2:\t00000000\n"
                            "  Slot 3:\t00000000\n  Slot 4:\t00000000\n";
    // The second record is appended to the first, so the file holds both calls in order.
    EXPECT_EQ(f.file(QStringLiteral("srvlog.log")), record(kModules + "  Class: 3\n") + record(none + "  Class: 4\n"));
    EXPECT_EQ(f.job->DescriptorFile(), QStringLiteral("updates\\fw.fwd"));
}

// Only the ISDN device takes calls: another fails the job, shown, before
// any line is opened.
TEST(FlashJob, IncomingCallsNeedTheIsdnDevice)
{
    Folder f;
    SteadyWaitContext wait;
    // No simulator and no COM1 entry in the settings are needed, because the job refuses the port
    // before opening it.
    auto device = std::make_unique<TComPort>(
        QStringLiteral("COM1:9600,n,8,1"), &f.settings, QString(), &wait, texts(), zq::test::quickTimes());
    EXPECT_FALSE(f.job->Flash(std::move(device), 1, true, true));
    EXPECT_EQ(f.job->lastError(), 1008);
    // No "-- DATE" line stands before the error, so the job fails before it begins its usual loop
    // entry. A time-out has the same code 1008 and lets the loop go on; here the loop ends and a
    // box is shown.
    EXPECT_EQ(f.file(QStringLiteral("round.log")),
        QByteArray("Fehler: 1008 Error 1008 Incoming calls need an ISDN device\n\n"));
    EXPECT_EQ(f.boxes().size(), 1);
    EXPECT_EQ(f.windows.open, 0);
}
