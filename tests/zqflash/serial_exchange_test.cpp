// The serial line against exchange_sim over a real pty with the real clock:
// a scenario table of the line's faults (NAKs, bad acknowledges and replies,
// noise, split and joined packets, lost packets and replies, the first wait,
// refusals), the block download with the stored area compared byte for
// byte, and the speed switch with a full 256 KB image at 115200 baud.
// Time-outs are shortened; no test waits the flasher's real 60 s or 1 s.
#include "serial_sim_line.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace zq::flash;
using zq::test::quickTimes;
using zq::test::SimLine;
using zq::test::texts;
using zqexsim::test::ExchangeProcess;

namespace {

// An item carries its length in its first byte, so this single zero is a complete item with no
// content.
const uint8_t kEmptyItem[1] = { 0 };

// The fixed seed makes the image the same on each run, so a failure can be repeated. Each
// generated number is cut to its low eight bits, which gives all 256 byte values a chance to
// appear.
QByteArray randomImage(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b(size, 0);
    for (char &c : b)
        c = static_cast<char>(rng());
    return b;
}

// Every fifth byte is the low byte of its index and the rest come from the table, whose values 02,
// 03, 0C and 0D are sent as two bytes each. Offsets 16 and 17 hold 0C 07, which reads like the
// stuffed form of 0C and survives only if that 0C is itself stuffed.
QByteArray denseImage(int size)
{
    QByteArray b(size, 0);
    const char dense[] = { 0x02, 0x03, 0x0C, 0x0D, 0x0C, 0x07 };
    for (int i = 0; i < size; ++i)
        b[i] = i % 5 ? dense[i % 6] : char(i);
    return b;
}

QString writeImage(const QTemporaryDir &dir, const QByteArray &image)
{
    // The file object is destroyed on return, which flushes and closes it, so the caller can open
    // the path at once. The directory must outlive the download, and a second call with the same
    // directory replaces the first image.
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(image);
    return path;
}

// Login, then one info request answered by a record.
void loginAndRequest(TFlashTransfer &t, int code)
{
    ExchangeInfo info;
    t.Login(TCommTransfer::kLoginCommand, &info, code);
    // The version comes from the login reply, so this has to follow Login; it stands before the
    // request so that an unsuitable version is met first.
    t.CheckProtocol(info.protocolVersion);
    t.SendAcknowledge(0x68, kEmptyItem);
    // ReceiveItem points this at the received item. Only the reply's type is checked here; the
    // record's content plays no part in these tests.
    const uint8_t *item = nullptr;
    if (t.ReceiveItem(&item) != 0x61)
        throw TXErr(1, QStringLiteral("no record"), nullptr);
}

// An area begin the simulator takes (the update procedure builds the real one).
void beginArea(TFlashTransfer &t)
{
    // The leading 4 is the length of the four content bytes after it. The tests that send this
    // item read the stored bytes back with area(1).
    const uint8_t item[] = { 4, 0, 0, 1, 0 };
    t.PutItem(0x60, item, 0);
}

} // namespace

// Each row starts a new simulator with its knobs, runs loginAndRequest and compares the outcome
// with the error code, the detail and the transcript. A row with code 0 must get through without
// an exception.
TEST(SerialExchange, Scenarios)
{
    struct Row
    {
        const char *name;
        QString knobs;
        int code; // 0: success
        // Not compared for code 0 or 1026, so a row with one of these can leave it empty.
        QString detail;
        QList<QByteArray> transcript; // appear in the transcript
        // Rows that leave this out log in without a code. Of the two rows that set it, 7 is
        // refused by an exchange holding 1234, and 1234 is accepted.
        int loginCode = TCommTransfer::kNoCode;
    };
    // The trailing semicolon lets a row append its own knobs directly.
    const QString fast = QStringLiteral("pace=0;");
    // The counted faults stand in pairs around each limit: three NAKs pass and four fail, two bad
    // acknowledges pass and three fail, four bad replies pass and five fail. A refusal's number is
    // added to a base text: 16 with 3 gives T20 from T17, 18 with 2 gives T37 from T35. A number
    // out of range gives the base text followed by the number itself.
    const QList<Row> rows = {
        { "plain", fast, 0, QString(), { "-- login command=68", ">> 21 01 -" } },
        { "NAK 1 to 3 times", fast + "nak=1x3", 0, QString(), { " nak" } },
        { "NAK 4 times", fast + "nak=1x4", 1008, QStringLiteral("SendFrame: T3"), {} },
        { "two bad acknowledges", fast + "bad_sum=2x2", 0, QString(), { "bad-sum" } },
        { "three bad acknowledges", fast + "bad_sum=2x3", 1008, QStringLiteral("ReceiveAcknowledge: T3"), {} },
        { "four bad replies", fast + "bad_sum=1x4", 0, QString(), { "bad-sum" } },
        { "five bad replies", fast + "bad_sum=1x5", 1008, QStringLiteral("Receive: T3"), {} },
        { "noise", fast + "noise=FF0D03AA0D030255AA0D", 0, QString(), {} },
        { "split into bytes", fast + "bytewise", 0, QString(), {} },
        // A repeat and the next reply in one write: the bytes after the
        // repeat's end must stay for the next receive.
        { "joined packets", fast + "join=3", 0, QString(), { " join" } },
        { "a lost reply is repeated", fast + "lose_reply=2", 0, QString(), { " lost", " repeat" } },
        { "a lost packet is resent", fast + "lose_packet=1", 0, QString(), { " lost" } },
        { "first wait, then any number but 19", fast + "delay.1=700", 0, QString(), {} },
        { "a first reply numbered 19 after the first wait", fast + "delay.1=700;seq=19", 1008,
            QStringLiteral("ReceiveData: T6"), {} },
        { "silence", fast + "silence_after=1", 1008, QStringLiteral("ReceiveData: T6"), {} },
        { "refusal 16", fast + "refuse=16:3", 1018, QStringLiteral("T20"), { ">> 20 16" } },
        { "refusal 16 out of range", fast + "refuse=16:9", 1018, QStringLiteral("T17 9"), {} },
        { "refusal 17", fast + "refuse=17", 1029, QString(), {} },
        { "refusal 18", fast + "refuse=18:2", 1029, QStringLiteral("T37"), {} },
        { "refusal 18 out of range", fast + "refuse=18:90", 1029, QStringLiteral("T35 90"), {} },
        { "wrong code", fast + "code=1234", 1029, QStringLiteral("T36\nSent: ****\nStored: ****"), {}, 7 },
        { "right code", fast + "code=1234", 0, QString(), { "code=1234" }, 1234 },
        { "old protocol", fast + "version=M640\\t20", 1026, QString(), {} },
        { "unexpected login reply", fast + "reply.1=42", 1011, QStringLiteral("Receive: T5"), {} },
        { "interrupted", fast + "reply.2=03", 1008, QStringLiteral("SendFrame: T2"), {} },
        { "error reply", fast + "reply.2=04", 1011, QStringLiteral("SendFrame: T5"), {} },
        { "other reply", fast + "reply.2=77", 1008, QStringLiteral("SendFrame: T5"), { "<< 22 04 -" } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new line per row keeps sequence numbers and leftover bytes of one fault from reaching
        // the next row.
        SimLine line;
        ASSERT_TRUE(line.start(row.knobs));
        // Stays 0 when nothing is thrown, which is what a success row expects.
        int code = 0;
        QString detail;
        try {
            loginAndRequest(*line.transfer, row.loginCode);
        } catch (const TXErr &e) {
            code = e.code();
            detail = e.detail();
        }
        // Fetched before the checks so that a failing one can print what went over the line.
        const QByteArray transcript = line.transcript();
        EXPECT_EQ(code, row.code) << detail.toStdString() << "\n" << transcript.constData();
        if (row.code && row.code != 1026) {
            EXPECT_EQ(detail, row.detail);
        }
        // Each needle is searched from the start, so the order of a row's needles is not checked.
        for (const QByteArray &needle : row.transcript)
            EXPECT_TRUE(transcript.contains(needle)) << needle.constData() << "\n" << transcript.constData();
    }
}

TEST(SerialExchange, RequestB)
{
    SimLine line;
    ASSERT_TRUE(line.start(QStringLiteral("pace=0;reply42=0A0B0C")));
    loginAndRequest(*line.transfer, TCommTransfer::kNoCode);
    QByteArray out;
    line.transfer->RequestB(&out);
    // The item comes back with its length in front: the three bytes 0A 0B 0C from the knob give 03
    // 0A 0B 0C.
    EXPECT_EQ(out, QByteArray::fromHex("030A0B0C"));
}

// Runs the whole path of an area: login, request, area begin, image, Download. A refused area and
// a broken transfer end differently: verdict 0 makes Download return false, the other failures
// throw.
TEST(SerialExchange, Downloads)
{
    struct Row
    {
        const char *name;
        QString knobs;
        QByteArray image;
        int code;
        bool result;
        QString detail;
        // Must appear in this order; other lines may stand between them.
        QStringList logs;
    };
    const QString fast = QStringLiteral("pace=0;");
    // The 10000-byte images go out as 4096 + 4096 + 1808 bytes, so a fault set on block 2 strikes
    // in the middle of a download.
    const QList<Row> rows = {
        { "three blocks", fast, randomImage(10000, 1), 0, true, QString(),
            { QStringLiteral("Block 0 / Bytes 0 / DL: 4096"), QStringLiteral("Block 1 / Bytes 4096 / DL: 4096"),
                QStringLiteral("Block 2 / Bytes 8192 / DL: 1808"), QStringLiteral("Area confirmed") } },
        { "dense with stuffed bytes", fast, denseImage(9000), 0, true, QString(), {} },
        { "empty", fast, QByteArray(), 0, true, QString(), { QStringLiteral("Area confirmed") } },
        { "verdict 0", fast + "verdict=0", randomImage(3000, 2), 0, false, QString(),
            { QStringLiteral("Area not confirmed") } },
        { "odd end replies", fast + "end_odd=2", randomImage(300, 3), 0, true, QString(),
            { QStringLiteral("Päng??"), QStringLiteral("Area confirmed") } },
        { "odd end replies for ever", fast + "end_odd=9", randomImage(300, 3), 1008, false,
            QStringLiteral("Download: T3"), {} },
        { "confirmations", fast + "block_reply=63", randomImage(10000, 4), 0, true, QString(),
            { QStringLiteral("FlashOK") } },
        { "confirmations that never match", fast + "block_reply=63;confirm_value=5", randomImage(10000, 4), 1008, false,
            QStringLiteral("SendBuffer: T3"), { QStringLiteral("FlashError! PC: 00 PABX: 05") } },
        { "interrupted", fast + "block.2=03", randomImage(10000, 5), 1008, false,
            QStringLiteral("Update interrupted by pbx: T2"), {} },
        { "error reply", fast + "block.2=04", randomImage(10000, 5), 1011, false, QStringLiteral("SendBuffer: T5"),
            {} },
        { "other reply", fast + "block.2=77", randomImage(10000, 5), 1008, false, QStringLiteral("SendBuffer: T5"),
            {} },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SimLine line;
        ASSERT_TRUE(line.start(row.knobs));
        // Keeps its false when Download throws, which is why the rows with an error code also
        // expect false.
        bool result = false;
        int code = 0;
        QString detail;
        try {
            loginAndRequest(*line.transfer, TCommTransfer::kNoCode);
            beginArea(*line.transfer);
            line.transfer->OpenImage(writeImage(line.dir, row.image));
            result = line.transfer->Download(true);
        } catch (const TXErr &e) {
            code = e.code();
            detail = e.detail();
        }
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(detail, row.detail);
        EXPECT_EQ(result, row.result);
        // The search goes on behind the last line found, which enforces the order and makes a line
        // listed twice appear twice. A missing line leaves the position alone, so the remaining
        // lines are still looked for.
        int at = 0;
        for (const QString &l : row.logs) {
            const int found = line.log.lines.indexOf(l, at);
            EXPECT_GE(found, 0) << l.toStdString() << "\n" << line.log.lines.join('\n').toStdString();
            at = found < 0 ? at : found + 1;
        }
        // The text is not needed here, but every test that reads area() asks for the transcript
        // first; keep that order.
        line.transcript();
        // The verdict 0 row is compared too: the bytes must have arrived whole although the area
        // was not confirmed.
        if (row.code == 0) {
            EXPECT_EQ(line.sim.area(1), row.image);
        }
    }
}

TEST(SerialExchange, TimeoutsFallBackToSmallBlocks)
{
    // The second block's reply and its repeats are lost; then the last's.
    struct Row
    {
        const char *name;
        QString knobs;
        QStringList logs;
    };
    // After one accepted 64-byte block the full size returns: 4096 + 64 puts the next block at
    // 4160. On the last block, 8192 + 64 = 8256 leaves 10000 - 8256 = 1744 bytes.
    const QList<Row> rows = {
        { "second block", QStringLiteral("pace=0;silence_after=5;silence_ms=1500"),
            { QStringLiteral("Block 1 / Bytes 4096 / DL: 4096"),
                QStringLiteral("Timeout! Using smallest blocksize now!"),
                QStringLiteral("Block 1 / Bytes 4096 / DL: 64"),
                QStringLiteral("Recovered! Using maximal blocksize now!"),
                QStringLiteral("Block 2 / Bytes 4160 / DL: 4096") } },
        { "last block", QStringLiteral("pace=0;silence_after=6;silence_ms=1500"),
            { QStringLiteral("Block 2 / Bytes 8192 / DL: 1808"),
                QStringLiteral("Timeout! Using smallest blocksize now!"),
                QStringLiteral("Block 2 / Bytes 8192 / DL: 64"), QStringLiteral("Block 3 / Bytes 8256 / DL: 1744") } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ComPortTimes times = quickTimes();
        // The silence of 1500 ms outlasts one such time-out but not two, so the large block is
        // given up and the small one still gets its answer.
        times.receiveTimeout = 1000;
        SimLine line;
        ASSERT_TRUE(line.start(row.knobs, times));
        const QByteArray image = randomImage(10000, 7);
        loginAndRequest(*line.transfer, TCommTransfer::kNoCode);
        beginArea(*line.transfer);
        line.transfer->OpenImage(writeImage(line.dir, image));
        EXPECT_TRUE(line.transfer->Download(true));
        int at = 0;
        for (const QString &l : row.logs) {
            const int found = line.log.lines.indexOf(l, at);
            EXPECT_GE(found, 0) << l.toStdString() << "\n" << line.log.lines.join('\n').toStdString();
            at = found < 0 ? at : found + 1;
        }
        line.transcript();
        EXPECT_EQ(line.sim.area(1), image);
    }
}

TEST(SerialExchange, AStayingPcGetsNoAnswer)
{
    SimLine line;
    ASSERT_TRUE(line.start(QStringLiteral("pace=0")));
    loginAndRequest(*line.transfer, TCommTransfer::kNoCode);
    // Announce 38400 but stay at 9600: the exchange hears only noise.
    line.transfer->SendAcknowledge(0x45, 1, 3);
    // Turns the expected exception into a value. Code 0 stands for no error and fails the check
    // for 1008 below.
    const TXErr e = [&] {
        try {
            loginAndRequest(*line.transfer, TCommTransfer::kNoCode);
        } catch (const TXErr &x) {
            return x;
        }
        return TXErr(0, QString(), nullptr);
    }();
    EXPECT_EQ(e.code(), 1008);
    EXPECT_TRUE(line.transcript().contains("-- noise"));
}

TEST(SerialExchange, TheExchangeGoesAway)
{
    SimLine line;
    ASSERT_TRUE(line.start(QStringLiteral("pace=0")));
    loginAndRequest(*line.transfer, TCommTransfer::kNoCode);
    line.sim.stop();
    const TXErr e = [&] {
        try {
            // One failing round is enough. If three rounds pass without an exchange, the lambda
            // returns code 0 and the test fails.
            for (int i = 0; i < 3; ++i)
                loginAndRequest(*line.transfer, TCommTransfer::kNoCode);
        } catch (const TXErr &x) {
            return x;
        }
        return TXErr(0, QString(), nullptr);
    }();
    EXPECT_EQ(e.code(), 1008);
}

// A 4096-byte block is 4.3 s on the line at 9600 baud, longer than the 3 s
// repeat time: the resend waits until the block has left the line.
TEST(SerialExchange, NoResendWhileTheBlockIsOnTheLine)
{
    ComPortTimes times = quickTimes();
    times.repeatTime = 3000;
    times.resendInterval = 3000;
    // Must leave room for the 4.3 s of the block and its reply, or the wait would end before the
    // resend rule is put to the test.
    times.receiveTimeout = 20000;
    SimLine line;
    ASSERT_TRUE(line.start(QStringLiteral("rate=9600"), times));
    const QByteArray image = randomImage(4096, 13);
    loginAndRequest(*line.transfer, TCommTransfer::kNoCode);
    beginArea(*line.transfer);
    line.transfer->OpenImage(writeImage(line.dir, image));
    EXPECT_TRUE(line.transfer->Download(true));
    // Checked from both ends: the port counted no resend, and the simulator noted no repeat.
    EXPECT_EQ(line.port->resends(), 0);
    EXPECT_FALSE(line.transcript().contains(" repeat"));
    EXPECT_EQ(line.sim.area(1), image);
}

// 256 KB at 115200 after the speed switch, through termios, stored byte for
// byte by the exchange.
TEST(SerialExchange, FullImageAfterTheSpeedSwitch)
{
    ComPortTimes times = quickTimes();
    times.repeatTime = 3000;
    times.resendInterval = 3000;
    SimLine line;
    ASSERT_TRUE(line.start(QStringLiteral("rate=9600"), times));
    // 262144 bytes at ten bits each are about 22.8 s of line time at 115200 baud, before stuffing;
    // this test runs on the real clock.
    const QByteArray image = randomImage(256 * 1024, 11);
    loginAndRequest(*line.transfer, TCommTransfer::kNoCode);
    // The switch stands between the login and the area begin, so the login runs at 9600 and the
    // whole area at the new speed.
    line.transfer->SetSpeed(QStringLiteral("115200"), 5);
    EXPECT_EQ(line.port->Name(), QStringLiteral("COM1:115200,n,8,2"));
    beginArea(*line.transfer);
    line.transfer->OpenImage(writeImage(line.dir, image));
    EXPECT_TRUE(line.transfer->Download(true));
    EXPECT_EQ(line.port->resends(), 0);
    const QByteArray transcript = line.transcript();
    EXPECT_TRUE(transcript.contains("-- speed 115200"));
    EXPECT_FALSE(transcript.contains("-- noise"));
    EXPECT_EQ(line.sim.area(1), image);
}
