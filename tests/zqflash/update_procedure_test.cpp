// The update procedure against exchange_sim: one table of jobs, each with
// its knobs, a generated descriptor and images, and what the exchange must
// have seen (transcript), what the log must hold and the error code; the
// stored areas are compared with the images byte for byte.
#include "isdn_fake_line.h"
#include "serial_sim_line.h"
#include "test_env.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace zq::flash;
using zq::test::FakeCapiTest;
using zq::test::SimLine;

namespace {

// Runs update jobs against a simulated exchange and compares what both sides recorded. runJob
// writes a row's images and descriptor into the line's folder, logs in, runs the job and gathers
// error code, transcript, log, status texts and boxes into an Outcome. expectScenario then holds
// that Outcome against the row and compares the stored areas with the images. Both are templates
// over the line, so the same checks serve the serial simulator and the fake CAPI library.
struct Job
{
    int type = 1;
    bool incoming = false;
    QByteArray descriptor; // [INFO] lines
    QList<QPair<QString, QByteArray>> images; // under updates/ unless a path
    // Keys start with the pbxType that runJob sets, as in M640_LIST. The value "@" stands for the
    // descriptor's full path, which is not known until the line has its folder.
    QList<QPair<QByteArray, QByteArray>> software; // the software table
    bool cancelled = false;
};

struct Outcome
{
    // Stays 0 unless Login or Run throws a TXErr, so 0 means success.
    int code = 0;
    QString detail;
    QByteArray transcript;
    QStringList log;
    QStringList status;
    QStringList boxes;
};

// Runs the job on a line whose exchange is ready.
template <typename Line> Outcome runJob(const Job &job, Line *line)
{
    Outcome out;
    const QString folder = line->folder();
    QDir(folder).mkpath(QStringLiteral("updates"));
    for (const auto &image : job.images) {
        // A bare name goes to updates/a.bin and a name with a slash is taken from the line's
        // folder, so "fw/a.bin" becomes fw/a.bin there.
        const QString path = QDir(folder).filePath(image.first.contains('/') ? image.first : "updates/" + image.first);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(image.second);
    }
    const QString descriptor = QDir(folder).filePath(QStringLiteral("fw.fwd"));
    QFile d(descriptor);
    d.open(QIODevice::WriteOnly);
    d.write("[INFO]\n" + job.descriptor);
    // Closed by hand so that the text is on disk before the Profile below reads it.
    d.close();
    SharedCfg software;
    // Set once per pair; the comparison with "@" is for the whole value.
    for (const auto &pair : job.software)
        software.Set(pair.first, pair.second == "@" ? descriptor.toLocal8Bit() : pair.second);

    line->profile.SetInt("Port", "RepeatTimeSerial", 400);
    line->transfer->countdownStep = 50;
    UpdateJob u;
    u.type = job.type;
    u.programFolder = folder;
    u.descriptorPath = descriptor;
    Profile p(descriptor);
    p.Read();
    // 0 when the descriptor has no fv. The value is handed over even for incoming jobs, yet the
    // row with valid=R7 and fv=1 expects its area lines to be read as form 0.
    u.descriptorForm = p.GetInt("INFO", "fv", 0);
    u.pbxType = "M640";
    // Handed over by address, so the table must live until Run has returned; it is declared
    // outside the try block for the whole function.
    u.software = &software;
    u.prompt = &line->prompt;
    line->transfer->setJob(u);
    try {
        ExchangeInfo info;
        // Run works on a session that is already logged in. A TXErr from this login would end in
        // the same catch as one from Run.
        line->transfer->Login(TCommTransfer::kLoginCommand, &info, TCommTransfer::kNoCode);
        // Set only after the login, so that Run is what meets the cancel. The cancelled row
        // expects a 03 frame and code 1013.
        line->status.cancelled = job.cancelled;
        line->transfer->Run(job.incoming);
    } catch (const TXErr &e) {
        out.code = e.code();
        out.detail = e.detail();
    }
    // Gathered after success and failure alike, because failing rows check frames, log and boxes
    // too.
    out.transcript = line->transcript();
    out.log = line->log.lines;
    out.status = line->status.texts;
    for (const auto &box : line->prompt.boxes)
        out.boxes << box.caption + ": " + box.text;
    return out;
}

// A job, the knobs of its exchange and the results expected. Rows may leave out the last members:
// with no logs and areas at 0, neither the log nor the stored areas are compared.
struct Scenario
{
    const char *name;
    // Separated by semicolons. In these rows rec1.10=01 makes the exchange report an active main
    // program and rec1.29=01 makes it ask for the software list.
    QString knobs;
    Job job;
    int code;
    // Null means the detail is not compared.
    QString detail;
    QList<QByteArray> seen; // in the transcript, in this order
    QList<QByteArray> unseen; // nowhere in the transcript
    QStringList logs; // in the log, in this order
    int areas = 0; // stored areas equal to the images in order
};

// Runs the row's job on a line whose exchange has the row's knobs and checks
// what the exchange saw, the log, the stored areas and the code.
template <typename Line> void expectScenario(const Scenario &row, Line *line)
{
    const Outcome out = runJob(row.job, line);
    // Printed only with a failed check, so that a broken row shows its log and transcript.
    const std::string context = out.log.join('\n').toStdString() + "\n" + out.transcript.constData();
    EXPECT_EQ(out.code, row.code) << out.detail.toStdString() << "\n" << context;
    // isNull and not isEmpty: a row could still demand an empty detail by giving a string that is
    // empty but not null.
    if (!row.detail.isNull()) {
        EXPECT_EQ(out.detail, row.detail);
    }
    zq::test::expectFrames(out.transcript, row.seen, row.unseen, context);
    int line_at = 0;
    // Each search starts behind the previous hit, so other lines may stand between but the order
    // must hold. Two "Area confirmed" entries therefore need two log lines. Only the beginning of
    // a line has to match.
    for (const QString &l : row.logs) {
        int found = -1;
        for (int i = line_at; i < out.log.size() && found < 0; ++i) {
            if (out.log[i].startsWith(l))
                found = i;
        }
        EXPECT_GE(found, 0) << l.toStdString() << "\n" << context;
        // After a miss the position stays, so one absent line is reported once and does not make
        // the following ones fail as well.
        line_at = found < 0 ? line_at : found + 1;
    }
    // Areas count from 1 and images from 0: area 2 is compared with images[1]. A row with areas
    // set must list its images in the order of its area lines.
    for (int k = 1; k <= row.areas; ++k)
        EXPECT_EQ(line->area(k), row.job.images[k - 1].second) << "area " << k;
    // Taken from the row, not from the run. contains wants the whole entry, so "Main Checksum ==
    // FWD Checksum. Abort!" is no refusal. Rows that do not list "*** Abort!" must raise no box at
    // all.
    const bool refused = row.logs.contains(QStringLiteral("*** Abort!"));
    EXPECT_EQ(out.boxes,
        refused ? QStringList { QStringLiteral("ZQ-Flash: This PBX cannot be updated using this flash file") }
                : QStringList());
    if (row.job.cancelled) {
        EXPECT_TRUE(out.status.contains(QStringLiteral("T1053")));
    }
    // Holds for each outcome: after an error or a cancel the port must be closed too.
    EXPECT_FALSE(line->port->IsOpen());
}

} // namespace

// The rows with a long software list show where it is cut. "01 Softwareliste" and its tab take 17
// bytes, the x entry and its tab 231, together 248. The 30 y bytes would make 278, over the limit
// of 254, so that entry is dropped whole. The count sent in front falls from 3 to 2, hence "69
// 02".
TEST(UpdateProcedure, Jobs)
{
    // Ends with a semicolon so that a row can append its own knobs directly.
    const QString fast = QStringLiteral("pace=0;");
    // The lengths differ, so the "end ... bytes" lines and the comparison of the areas tell the
    // two images apart.
    const QByteArray a = zq::test::randomBytes(10000, 1), b = zq::test::randomBytes(5000, 2);
    const QList<QPair<QString, QByteArray>> two = { { "a.bin", a }, { "b.bin", b } };
    // The date of the area items, ten characters and a zero byte.
    const QDate date = QDate::currentDate();
    // The transcript shows frames as capital hex digits, so the text is converted likewise: "01."
    // becomes 30312E. The closing "00" is the zero byte.
    const QByteArray today
        = QString::asprintf("%02i.%02i.%i", date.day(), date.month(), date.year()).toLatin1().toHex().toUpper() + "00";
    const QByteArray twoAreas = "binfiles=2\narea0=0 0 0 a.bin\narea1=1 0 0 b.bin\n";
    // The form rows pin the bytes of the begin frame. Form 0 takes the flash type from its own
    // key, so flashtype=7 ends the frame in 07; form 1 takes the first number of the area line, 3,
    // and ends in 03. The form 2 numbers are hexadecimal and go out low byte first: 1000 becomes
    // 00100000, 2000 becomes 00200000 and 302 becomes 0203.
    const QList<Scenario> rows = {
        { "two areas, records fetched between", fast, { 1, false, twoAreas, two }, 0, QString(),
            { "-- area 1 begin 60 ", " 67 -", "-- area 1 end 10000 bytes verdict 1", " 68 -", " 68 -", " 68 -",
                "-- area 2 begin 60 ", " 64 -", "-- area 2 end 5000 bytes verdict 1" },
            { " 03 -" },
            { "T6003 %s", " Last update result:\tR0", " Mainprogram:\tinactive", " Vers. updatemodule:\tUM1.00",
                " Vers. mainprogram:\tMP7.10", " Number of updates:\t3", " Last update:\t2024-03-05",
                " CRC Mainprogram:\t1234", " CRC updatemodule:\t5678", " Hardware:\t01",
                "Moduleversions:", " Slot 01:\t01020301", " Slot 05:\t01020305", " Mainboard Conf.:\t00", "T6005 a.bin",
                "T6006 1", "Area confirmed", "T6005 b.bin", "Area confirmed" },
            2 },
        { "a skipped area", fast + "skip=1", { 1, false, twoAreas, two }, 0, QString(),
            { "-- area 1 begin", " 67 -", "-- area 2 begin" }, {}, { "Skipped!", "Area confirmed" }, 0 },
        { "form 0 takes FlashType, then flashtype", fast,
            { 1, false, "binfiles=1\nflashtype=7\narea0=0 0 0 a.bin\n", { { "a.bin", a } } }, 0, QString(),
            { "-- area 1 begin 60 0100000000" + today + "0007\n" }, {}, {}, 1 },
        { "form 1 reads the flash type first", fast,
            { 1, false, "fv=1\nbinfiles=1\narea0=3 2 0 0 a.bin\n", { { "a.bin", a } } }, 0, QString(),
            { "-- area 1 begin 60 0100000200" + today + "0003\n" }, {}, {}, 1 },
        { "form 2 xarea", fast, { 1, false, "fv=2\nbinfiles=1\nxarea0=5 1000 2000 302 0 a.bin\n", { { "a.bin", a } } },
            0, QString(), { "-- area 1 begin 6D 01010010000000200000" + today + "00050203\n" }, {}, {}, 1 },
        { "an unconfirmed area fails the job", fast + "verdict=0",
            { 1, false, "binfiles=1\narea0=0 0 0 a.bin\n", { { "a.bin", a } } }, 1004,
            QStringLiteral("Area not confirmed"), { "verdict 0", " 03 -" }, {}, { "Area not confirmed" } },
        { "binfiles 0 before any area", fast, { 1, false, "area0=0 0 0 a.bin\n", { { "a.bin", a } } }, 1004,
            QStringLiteral("binfiles 0"), { " 03 -" }, { "-- area" }, {} },
        { "an absolute image name", fast, { 1, false, "binfiles=1\narea0=0 0 0 /etc/passwd\n", {} }, 1004,
            QStringLiteral("Cannot read /etc/passwd"), { " 03 -" }, { "-- area" }, {} },
        { "an image name with ..", fast, { 1, false, "binfiles=1\narea0=0 0 0 ..\\fw\\a.bin\n", {} }, 1004,
            QStringLiteral("Cannot read ..\\fw\\a.bin"), {}, { "-- area" }, {} },
        { "a missing image", fast, { 1, false, "binfiles=1\narea0=0 0 0 none.bin\n", {} }, 1004, QString(), {},
            { "-- area" }, {} },
        // Told by its key and line, not by an empty file name.
        { "an area line without a file", fast, { 1, false, "binfiles=2\narea0=0 0 0 a.bin\narea1=1 0 0\n", two }, 1004,
            QStringLiteral("Cannot read area1=1 0 0"), { "-- area 1 end 10000 bytes verdict 1", " 03 -" },
            { "-- area 2" }, {}, 1 },
        { "a backslash name from the program folder", fast,
            { 1, false, "binfiles=1\narea0=0 0 0 fw\\a.bin\n", { { "fw/a.bin", a } } }, 0, QString(), {}, {}, {}, 1 },
        { "job 2, inactive with last result 3", fast + "rec1.31=03", { 2, false, twoAreas, two }, 0, QString(),
            { " 6B -" }, { "-- area", " 6A -" }, { "T6015 %s" } },
        { "job 2 otherwise", fast, { 2, false, twoAreas, two }, 0, QString(), { " 6A -" }, { "-- area", " 6B -" },
            { "T6014 %s" } },
        { "job 3 closes", fast, { 3, false, twoAreas, two }, 0, QString(), { " 6B -" }, { "-- area" }, {} },
        { "the software list", fast + "rec1.29=01",
            { 1, false, twoAreas, two, { { "M640_LIST", "01 Softwareliste\tX" }, { "M640_COUNT", "1" } } }, 0,
            QString(), { " 69 01303120536F6674776172656C6973746509", " 6B -" }, { "-- area" },
            { "*** Requests available software! ***" } },
        { "incoming, class 0, equal checksum", fast,
            { 1, true, "valid=R7\nchecksum=1234\n" + twoAreas, two, { { "M640_CLASS_0", "@" } } }, 0, QString(),
            { " 65 01" }, { "-- area" }, { "*** Selected fwd file: ", "Main Checksum == FWD Checksum. Abort!" } },
        { "incoming, no checksum in the descriptor", fast + "rec2.52=0000",
            { 1, true, "valid=R7\n" + twoAreas, two, { { "M640_CLASS_0", "@" } } }, 0, QString(),
            { "-- area 1 begin", "-- area 2 begin" }, { " 65 " }, {}, 2 },
        { "incoming, record without checksums", fast + "rec2.1=00;rec2.52=0000",
            { 1, true, "valid=R7\nchecksum=0\n" + twoAreas, two, { { "M640_CLASS_0", "@" } } }, 0, QString(),
            { "-- area 1 begin" }, { " 65 " }, {}, 2 },
        // fv belongs to a valid_ext list only, as for a descriptor chosen in the window.
        { "incoming, fv beside a valid list reads form 0 lines", fast,
            { 1, true, "valid=R7\nfv=1\n" + twoAreas, two, { { "M640_CLASS_0", "@" } } }, 0, QString(),
            { "-- area 1 begin 60 ", "-- area 2 begin 60 " }, { " 03 -" }, {}, 2 },
        { "incoming, valid_ext with fv 3", fast,
            { 1, true, "valid_ext=R7\nfv=3\n" + twoAreas, two, { { "M640_CLASS_0", "@" } } }, 28, QString(),
            { " 03 -" }, { "-- area" }, {} },
        { "incoming, an invalid descriptor", fast, { 1, true, twoAreas, two, { { "M640_CLASS_0", "@" } } }, 1004,
            QStringLiteral("T6010 %s"), { " 03 -" }, { "-- area" }, { "Invalid fwd file!" } },
        { "main program active: loader, countdown, relogin", fast + "rec1.10=01",
            { 1, false, "countdown=1\nbinfiles=1\narea0=0 0 0 a.bin\n", { { "a.bin", a } } }, 0, QString(),
            { " 66 -", "-- login", " 68 -", "-- area 1 begin" }, {}, { "Main->Loader...", "Area confirmed" }, 1 },
        { "a loader that still reports the main program is switched once", fast + "rec1.10=01;loader_stays",
            { 1, false, "countdown=1\nbinfiles=1\narea0=0 0 0 a.bin\n", { { "a.bin", a } } }, 1004,
            QStringLiteral("T6010 %s"), { " 66 -", "-- login", " 68 -", " 03 -" }, { "-- area" },
            { "Main->Loader...", "*** Main program still active" } },
        { "a software list over 254 bytes is cut after the last whole entry", fast + "rec1.29=01",
            { 1, false, twoAreas, two,
                { { "M640_LIST", "01 Softwareliste\t" + QByteArray(230, 'x') + "\t" + QByteArray(30, 'y') },
                    { "M640_COUNT", "3" } } },
            0, QString(), { " 69 02303120", "787809\n", " 6B -" }, { "7979" }, { "Software list cut to 2 entries" } },
        // As the window builds it: every entry ends with its tab.
        { "a cut list whose entries end with a tab", fast + "rec1.29=01",
            { 1, false, twoAreas, two,
                { { "M640_LIST", "01 Softwareliste\t" + QByteArray(230, 'x') + "\t" + QByteArray(30, 'y') + "\t" },
                    { "M640_COUNT", "3" } } },
            0, QString(), { " 69 02303120", "787809\n", " 6B -" }, { "7979" }, { "Software list cut to 2 entries" } },
        { "the layout check refuses an exchange", fast + "rec3.6=01", { 1, false, "checklayout02=1\n" + twoAreas, two },
            1004, QStringLiteral("T6010 %s"), { " 03 -" }, { "-- area" }, { "*** Abort!" } },
        { "the layout check is for update jobs only", fast + "rec3.6=01",
            { 3, false, "checklayout02=1\n" + twoAreas, two }, 0, QString(), { " 6B -" }, { "-- area" }, {} },
        { "a wrong record type", fast + "reply.4=77", { 1, false, twoAreas, two }, 1004, QStringLiteral("T6010 %s"),
            { " 03 -" }, { "-- area" }, { "*** Fatal Error!" } },
        { "cancelled: 0x03 and one more reply, any failure of it ignored", fast + "ack_abort=0",
            { 1, false, twoAreas, two, {}, true }, 1013, QString(), { " 03 -" }, { "-- area" }, {} },
    };
    for (const Scenario &row : rows) {
        SCOPED_TRACE(row.name);
        // A new line for each row, so transcript, log and stored areas start empty.
        SimLine line;
        ASSERT_TRUE(line.start(row.knobs));
        expectScenario(row, &line);
    }
}

// The one-byte page count would wrap: such an image never begins its area.
TEST(UpdateProcedure, AnImageOverThePageCountIsRefused)
{
    SimLine line;
    // The image entry only names the file here; it is taken out again before the run.
    Job job { 1, false, "binfiles=1\narea0=0 0 0 big.bin\n", { { "big.bin", QByteArray() } } };
    const QString big = line.dir.filePath(QStringLiteral("updates/big.bin"));
    QDir(line.dir.path()).mkpath(QStringLiteral("updates"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte more than 255 pages of 65536 bytes: 16711681 bytes need 256 pages, and 256 in
        // one byte would be 0.
        ASSERT_TRUE(f.resize(255LL * 65536 + 1)); // sparse
    }
    // runJob opens each listed image for writing, which empties it. Left in the list, the entry
    // would replace the big file by an empty one.
    job.images.clear();
    ASSERT_TRUE(line.start(QStringLiteral("pace=0")));
    const Outcome out = runJob(job, &line);
    EXPECT_EQ(out.code, 1004);
    EXPECT_EQ(out.detail, QStringLiteral("Cannot read big.bin"));
    // The refusal must come before the begin frame, so the transcript may hold no area line.
    EXPECT_FALSE(out.transcript.contains("-- area")) << out.transcript.constData();
}

// Run frames its lines with the log list's own separator.
TEST(UpdateProcedure, RunFramesItsLinesWithTheListSeparator)
{
    SimLine line;
    ASSERT_TRUE(line.start(QStringLiteral("pace=0")));
    // Job 3 only closes, so it needs no image file although the descriptor names one.
    const Outcome out = runJob({ 3, false, "binfiles=1\narea0=0 0 0 a.bin\n", {} }, &line);
    ASSERT_EQ(out.code, 0) << out.detail.toStdString();
    // Makes sure that first and last below exist and are different lines.
    ASSERT_GE(out.log.size(), 4);
    // Round brackets matter: with braces this would be a string of two characters, not 37 dashes.
    const std::string separator(37, '-');
    EXPECT_EQ(out.log.first().toStdString(), separator);
    EXPECT_EQ(out.log.last().toStdString(), separator);
}

// A subset of the rows through the fake CAPI library on the fake clock: the
// same exchange model on the B channel, the repeat times taken from the
// settings, and the repeat mode switched off before large blocks.
TEST_F(FakeCapiTest, UpdateProcedureOverIsdn)
{
    // A scenario with the port settings it starts from and the port state and number of calls
    // expected after it.
    struct Row
    {
        Scenario scenario;
        int repeatMode; // of the port
        int blockSize; // [Port] blocksize; 0: none
        int repeatModeAfter;
        int calls; // dialled by the run, its login included
    };
    const QString knobs = QStringLiteral("seq=22;pace=0;");
    const QByteArray a = zq::test::randomBytes(10000, 3), b = zq::test::randomBytes(5000, 4);
    const QList<QPair<QString, QByteArray>> two = { { "a.bin", a }, { "b.bin", b } };
    const QByteArray twoAreas = "binfiles=2\narea0=0 0 0 a.bin\narea1=1 0 0 b.bin\n";
    const QByteArray oneArea = "countdown=1\nbinfiles=1\narea0=0 0 0 a.bin\n";
    // The first two rows are a pair: both start in repeat mode 2, which ends as 0 when no block
    // size is set and stays 2 with a block size of 1024. The last row expects two calls, as the
    // switch to the loader ends the first connection and the job has to dial and log in again.
    const QList<Row> rows = {
        { { "two areas in repeat mode, switched off for 4096-byte blocks", knobs, { 1, false, twoAreas, two }, 0,
              QString(),
              { "-- area 1 begin 60 ", " 67 -", "-- area 1 end 10000 bytes verdict 1", " 68 -", " 68 -", " 68 -",
                  "-- area 2 begin 60 ", " 64 -", "-- area 2 end 5000 bytes verdict 1" },
              { " 03 -" }, { "T6005 a.bin", "Area confirmed", "T6005 b.bin", "Area confirmed" }, 2 },
            2, 0, 0, 1 },
        { { "smaller blocks keep the repeat mode", knobs, { 1, false, twoAreas, two }, 0, QString(),
              { "-- area 1 end 10000 bytes verdict 1", "-- area 2 end 5000 bytes verdict 1" }, { " 03 -" }, {}, 2 },
            2, 1024, 2, 1 },
        { { "a skipped area", knobs + "skip=1", { 1, false, twoAreas, two }, 0, QString(),
              { "-- area 1 begin", " 67 -", "-- area 2 begin", " 64 -" }, { " 03 -" }, { "Skipped!", "Area confirmed" },
              0 },
            0, 0, 0, 1 },
        { { "an area the exchange refuses fails the job", knobs + "verdict=0",
              { 1, false, "binfiles=1\narea0=0 0 0 a.bin\n", { { "a.bin", a } } }, 1004,
              QStringLiteral("Area not confirmed"), { "verdict 0", " 03 -" }, {}, { "Area not confirmed" } },
            0, 0, 0, 1 },
        { { "main program active: loader, countdown, a new call and login", knobs + "rec1.10=01",
              { 1, false, oneArea, { { "a.bin", a } } }, 0, QString(),
              { " 66 -", "-- login", " 68 -", "-- area 1 begin", "-- area 1 end 10000 bytes verdict 1" }, { " 03 -" },
              { "Main->Loader...", "Area confirmed" }, 1 },
            0, 0, 0, 2 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.scenario.name);
        // Filled in completely before the line is built, because the line takes its setup in the
        // constructor.
        zq::test::LineSetup setup;
        setup.exchange = row.scenario.knobs;
        setup.repeatMode = row.repeatMode;
        setup.blockSize = row.blockSize;
        zq::test::IsdnLine line(setup, zq::test::texts());
        // Two different values, neither mixed with the other, show below that each setting reached
        // its own member of the port.
        line.profile.SetInt("Port", "RepeatTimeVersion", 150);
        line.profile.SetInt("Port", "RepeatTimeUpdate", 700);
        expectScenario(row.scenario, &line);
        EXPECT_EQ(line.port->RepeatMode(), row.repeatModeAfter);
        EXPECT_EQ(line.port->RepeatTimeVersion(), 150);
        EXPECT_EQ(line.port->RepeatTimeUpdate(), 700);
        EXPECT_EQ(line.fake.stat("calls"), row.calls);
        // Read while the line object still exists, so it is the run itself, not the line's
        // destructor, that must have released the CAPI registration.
        EXPECT_EQ(line.fake.stat("registered"), 0);
    }
}
