// The ISDN device through the fake CAPI library with the exchange model on
// its B channel, all on the fake clock (the 60 s, 9 s, 3 s and 1000 ms waits
// pass at once): dialling and listening, the dial retry with the other
// high-layer code, the first wait, repeat mode, cleared calls, cancel, the
// mends, and the download of generated images stored byte for byte.
#include "isdn_fake_line.h"
#include "test_env.h"
#include "zqflash/comm/flash_transfer.h"
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/fehler_meldung.h"
#include "zqflash/zqisdn/s0_port.h"
#include "zqflash_fakes.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zq::flash;
using zq::test::FakeCapi;
using zq::test::IsdnLine;
using zq::test::LineSetup;
using S0PortTest = zq::test::FakeCapiTest;

namespace {

// One byte, because C++ has no empty arrays; the download test passes it along with command 0x68.
const uint8_t kEmptyItem[1] = { 0 };

// Texts 1 to 130 read as their own number, so an expected detail shows which text the port looked
// up: number 30 gives "T30", and the "no answer" row expects "S0 Open: T30".
const TextTable *texts()
{
    // Built by the lambda on the first call and not freed, so the pointer stays valid for every
    // line that is given it.
    static MapTextTable *t = [] {
        auto *m = new MapTextTable;
        for (int i = 1; i <= 130; ++i)
            m->insert(i, QStringLiteral("T%1").arg(i));
        m->insert(6004, QStringLiteral("Cannot read %s"));
        m->insert(6011, QStringLiteral("Area confirmed"));
        m->insert(6012, QStringLiteral("Area not confirmed"));
        return m;
    }();
    return t;
}

// Login comes first because the version that CheckProtocol judges is taken from the info it was
// handed. A failure of either leaves as TXErr, so the tests call this inside attempt(). Without a
// code argument, kNoCode goes to the exchange login.
void login(TFlashTransfer &t, int code = TCommTransfer::kNoCode)
{
    ExchangeInfo info;
    t.Login(TCommTransfer::kLoginCommand, &info, code);
    t.CheckProtocol(info.protocolVersion);
}

// Code 0 with an empty detail means that no TXErr was thrown.
struct Outcome
{
    int code = 0;
    QString detail;
};

// Turns a TXErr into values that can be compared, so the checks after it still run. Other
// exception types pass through and fail the test. A gtest ASSERT inside f would leave only the
// lambda, not the test.
template <typename F> Outcome attempt(F f)
{
    Outcome o;
    try {
        f();
    } catch (const TXErr &e) {
        o.code = e.code();
        o.detail = e.detail();
    }
    return o;
}

// No row opens the port itself: the login dials, so errors of the call set-up surface through
// attempt() just like errors of the transfer.
TEST_F(S0PortTest, Scenarios)
{
    struct Row
    {
        const char *name;
        LineSetup setup;
        // The TXErr code expected from the login, 0 for success.
        int code;
        QString detail;
        const char *fakeTranscript; // in the fake's transcript, or null
        // A lower bound, compared only in rows that expect success.
        int minResends = 0;
    };
    // Starts from a default setup and applies one change, so that a row states just what differs
    // from the plain dial.
    auto with = [](auto change) {
        LineSetup s;
        change(s);
        return s;
    };
    // The transcript column proves what reached the CAPI side. With CapiMSN=30 it must hold
    // "calling 00 80 33 30", where 33 30 are the ASCII digits "30"; with CapiSwiz=1 the code "91
    // B3" replaces the default "91 33 B3".
    const QList<Row> rows = {
        { "dial and log in", LineSetup(), 0, QString(), "HLC 91 33 B3" },
        { "swiz dials 91 B3", with([](LineSetup &s) { s.soft = "CapiSwiz=1\r\n"; }), 0, QString(), "HLC 91 B3" },
        { "data call in repeat mode 1", with([](LineSetup &s) { s.repeatMode = 1; }), 0, QString(), "CIP 2" },
        { "repeat mode 2", with([](LineSetup &s) { s.repeatMode = 2; }), 0, QString(), nullptr },
        { "own number", with([](LineSetup &s) { s.soft = "CapiMSN=30\r\n"; }), 0, QString(), "calling 00 80 33 30" },
        { "busy", with([](LineSetup &s) { s.fake = "disconnect_reason=0x34A1"; }), 1015,
            QStringLiteral("Network: called party busy"), nullptr },
        { "no answer", with([](LineSetup &s) { s.fake = "no_answer=1"; }), 1008, QStringLiteral("S0 Open: T30"),
            nullptr },
        { "wrong code without retry", with([](LineSetup &s) { s.fake = "accept_hlc=91B3"; }), 1015,
            QStringLiteral("Network: incompatible destination"), nullptr },
        { "not installed", with([](LineSetup &s) { s.fake = "installed=0"; }), 1031, QStringLiteral("T24"), nullptr },
        { "100-digit number", with([](LineSetup &s) { s.number = QString(100, QLatin1Char('1')); }), 1008,
            QStringLiteral("S0 Open: T30"), nullptr },
        { "two blocks before a poll", with([](LineSetup &s) { s.fake = "repeat_reply=1"; }), 0, QString(), nullptr },
        { "a reply block lost", with([](LineSetup &s) { s.fake = "lose_block=1"; }), 0, QString(), nullptr, 1 },
        { "a reply block corrupted", with([](LineSetup &s) { s.fake = "corrupt_block=1"; }), 0, QString(), nullptr },
        { "a reply block late", with([](LineSetup &s) { s.fake = "late_block=1;late_ms=3000"; }), 0, QString(), nullptr,
            1 },
        { "lost reply: resent", with([](LineSetup &s) {
             s.repeatMode = 2;
             s.exchange = QStringLiteral("seq=22;lose_reply=1");
         }),
            0, QString(), nullptr },
        { "call cleared", with([](LineSetup &s) { s.fake = "clear_call_after=20"; }), 1015,
            QStringLiteral("Disconnected: protocol error on layer 1 (line broken)"), nullptr },
        { "B3 cleared", with([](LineSetup &s) { s.fake = "clear_b3_after=20"; }), 1016,
            QStringLiteral("Disconnected: protocol error on layer 1 (line broken)"), nullptr },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new line per row, so counters, transcript and port state start afresh.
        IsdnLine line(row.setup, texts());
        const Outcome o = attempt([&] { login(*line.transfer); });
        EXPECT_EQ(o.code, row.code);
        EXPECT_EQ(o.detail, row.detail);
        if (row.fakeTranscript) {
            EXPECT_NE(line.fake.transcript().find(row.fakeTranscript), std::string::npos) << line.fake.transcript();
        }
        // A successful login alone would not show that the second copy arrived. The counter does,
        // and it is read through the link before Close().
        if (row.setup.fake.contains(QLatin1String("repeat_reply"))) {
            EXPECT_GT(line.port->Link()->DroppedBlocks(), 0);
        }
        if (row.code == 0) {
            EXPECT_GE(line.port->Resends(), row.minResends);
            EXPECT_NE(line.far.transcript.find("-- login"), std::string::npos) << line.far.transcript;
            EXPECT_TRUE(line.port->IsOpen());
        }
        // Runs after failed logins too, so Close() has to cope with a port whose call never came
        // up. The fake's count of registered applications must then be back at 0, or a failed dial
        // would leave one behind.
        line.port->Close();
        EXPECT_FALSE(line.port->IsOpen());
        EXPECT_EQ(line.fake.stat("registered"), 0);
    }
}

// Starting from CapiSwiz=0, the first call offers 91 33 B3. If only 91B3 is accepted, one failure
// turns the setting to 1 and the second call succeeds. If 9133 is demanded, both calls fail and
// the setting goes 0, 1, 0.
TEST_F(S0PortTest, HlcHandlerTogglesCapiSwizPerFailedAttempt)
{
    struct Row
    {
        const char *name;
        const char *accept;
        int code;
        const char *swizAfter;
    };
    const Row rows[] = {
        { "second attempt works", "accept_hlc=91B3", 0, "CapiSwiz=1" },
        { "both fail", "accept_hlc=9133", 1015, "CapiSwiz=0" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LineSetup s;
        s.hlcHandler = 1;
        s.fake = row.accept;
        s.soft = "CapiSwiz=0\r\n";
        IsdnLine line(s, texts());
        // Read after the line is set up and before the login, as the login rewrites this file.
        const QByteArray before = zq::test::readFile(line.softIni);
        const qint64 start = line.wait.now();
        const Outcome o = attempt([&] { login(*line.transfer); });
        EXPECT_EQ(o.code, row.code) << o.detail.toStdString();
        // Two calls in both rows: a second failure must not lead to a third attempt.
        EXPECT_EQ(line.fake.stat("calls"), 2);
        EXPECT_GE(line.wait.now() - start, 3000);
        EXPECT_TRUE(line.status.texts.contains(QStringLiteral("Remote compatible...")));
        // The whole file is compared, so the toggle may change nothing but this one value. When
        // both attempts fail, the replacement changes nothing and the file must equal its old
        // content.
        QByteArray expected = before;
        expected.replace("CapiSwiz=0", row.swizAfter);
        EXPECT_EQ(zq::test::readFile(line.softIni), expected);
        line.port->Close();
    }
}

TEST_F(S0PortTest, FirstWaitResetsTheReceiveCounterAfterNineSeconds)
{
    LineSetup s;
    s.exchange = QStringLiteral("seq=20");
    IsdnLine line(s, texts());
    const qint64 start = line.wait.now();
    const Outcome o = attempt([&] { login(*line.transfer); });
    EXPECT_EQ(o.code, 0) << o.detail.toStdString();
    EXPECT_GE(line.wait.now() - start, 9000);
    // The upper bound leaves room for one nine-second wait but not for two.
    EXPECT_LT(line.wait.now() - start, 12000);
    EXPECT_TRUE(line.port->FirstWaitDone());
    // One below the 20 with which the exchange was set up.
    EXPECT_EQ(line.port->Link()->Sequence().resetValue(), 19);
    line.port->Close();
}

TEST_F(S0PortTest, RepeatModeResendsEvery100msAndDropsTheExchangesRepeats)
{
    LineSetup s;
    s.repeatMode = 2;
    // Ten copies of the login packet go in each block: three blocks are lost.
    s.exchange = QStringLiteral("seq=22;lose_packet=1x30");
    IsdnLine line(s, texts());
    const qint64 start = line.wait.now();
    const Outcome o = attempt([&] { login(*line.transfer); });
    EXPECT_EQ(o.code, 0) << o.detail.toStdString();
    // 30 lost copies at ten a block make three blocks, hence three resends and at least 3 x 100
    // ms. The limit of 1000 ms also excludes the nine-second first wait.
    EXPECT_EQ(line.port->Resends(), 3);
    EXPECT_GE(line.wait.now() - start, 300);
    EXPECT_LT(line.wait.now() - start, 1000);
    // The exchange answered the copies of the accepted block once.
    EXPECT_NE(line.far.transcript.find("<< 20 copy"), std::string::npos) << line.far.transcript;
    const QByteArray trace = line.file("datatrc.log");
    EXPECT_TRUE(trace.contains("\nNochmal:\nS: ")) << trace.constData();
    line.port->Close();
}

TEST_F(S0PortTest, AResendWaitsUntilThePreviousCopyIsHandedOver)
{
    LineSetup s;
    s.repeatMode = 2;
    // At 1 byte/ms a block of copies takes about 220 ms, longer than the
    // 100 ms resend interval.
    s.fake = "rate=1";
    s.exchange = QStringLiteral("seq=22;code=1234;lose_packet=1x30");
    IsdnLine line(s, texts());
    int most = 0;
    // The hook runs while the login is still blocked in its waits, the only chance to sample the
    // queue in between. The link can be null, so it is tested first.
    line.wait.onPump = [&] {
        if (ISDNTransfer *link = line.port->Link())
            most = std::max(most, link->SendQueueCount() + link->Unconfirmed());
    };
    const Outcome o = attempt([&] { login(*line.transfer, 1234); });
    EXPECT_EQ(o.code, 0) << o.detail.toStdString();
    EXPECT_EQ(line.port->Resends(), 3);
    // A resend issued at 100 ms, while the previous block still needs about 220 ms, would raise
    // the sum to 2.
    EXPECT_EQ(most, 1);
    const QByteArray trace = line.file("datatrc.log");
    EXPECT_EQ(trace.count("\nNochmal:"), 3);
    EXPECT_FALSE(trace.contains("cb 12 34")) << trace.constData();
    // The code is masked in the first send and in every resend; how many
    // repeat copies each send traced depends on the line's pace.
    EXPECT_GE(trace.count("xx xx "), 1 + trace.count("\nNochmal:"));
    line.port->Close();
}

// A wrong code: the exchange's refusal names the code sent and the one it
// holds; the data trace shows neither, nor the checksums that would narrow
// them down, while the refusal itself still tells the user.
TEST_F(S0PortTest, ARefusedCodeReachesNoTrace)
{
    struct Row
    {
        int code;
        const char *sent;
        std::vector<const char *> clear; // what the trace must not hold
        const char *login; // the login packet as traced
    };
    // The code travels as two bytes holding its four decimal digits: 1233 as 12 33, and 203 as 02
    // 03, which stuffing turns into 0c 05 0c 06. So the second login shows four masked bytes
    // instead of two. The 31 32 33 .. strings are the same codes as ASCII text, as a refusal would
    // quote them.
    const Row rows[] = {
        { 1233, "1233", { "31 32 33 34", "31 32 33 33", "cb 12 33" }, "68 cb xx xx 1" },
        // Both code bytes travel stuffed.
        { 203, "0203", { "31 32 33 34", "30 32 30 33", "cb 0c 05 0c 06" }, "68 cb xx xx xx xx 1" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.sent);
        LineSetup s;
        s.exchange = QStringLiteral("seq=22;code=1234");
        IsdnLine line(s, texts());
        const Outcome o = attempt([&] { login(*line.transfer, row.code); });
        EXPECT_EQ(o.code, 1029);
        EXPECT_TRUE(o.detail.endsWith(QStringLiteral("\nSent: ****\nStored: ****"))) << o.detail.toStdString();
        const QString trace = QString::fromLatin1(line.file("datatrc.log"));
        for (const char *clear : row.clear)
            EXPECT_FALSE(trace.contains(QLatin1String(clear))) << clear << "\n" << trace.toStdString();
        // The masked checksum travels stuffed (two bytes) when it is 02, 03 or
        // 0D, which depends on the date the login carries.
        const QString login = QStringLiteral("03 02 [0-9a-f]{2} (xx ){1,2}20 01 0b ") + QLatin1String(row.login);
        EXPECT_TRUE(QRegularExpression(login).match(trace).hasMatch()) << trace.toStdString();
        // The head of the refusal must stay readable, which shows that the packet was traced and
        // only masked in part.
        const QString refusal
            = QStringLiteral("03 02 [0-9a-f]{2} (xx ){1,2}18 01 0c 08 01 00 00 00 (xx ){9}[0-9a-f]{2} 0d");
        EXPECT_TRUE(QRegularExpression(refusal).match(trace).hasMatch()) << trace.toStdString();
    }
}

TEST_F(S0PortTest, CancelWhileDiallingIs1013)
{
    LineSetup s;
    s.fake = "no_answer=1";
    IsdnLine line(s, texts());
    // Raises the cancel flag once the fake clock passes 1000500, in the middle of dialling.
    // Without it the unanswered call would end with 1008, as in Scenarios, so 1013 can only come
    // from the cancel.
    line.wait.onPump = [&] {
        if (line.wait.now() > 1000000 + 500)
            line.status.cancelled = true;
    };
    const Outcome o = attempt([&] { login(*line.transfer); });
    EXPECT_EQ(o.code, 1013);
    EXPECT_TRUE(o.detail.isEmpty());
    EXPECT_FALSE(line.port->IsOpen());
}

TEST_F(S0PortTest, ListenTakesTheExchangesCall)
{
    LineSetup s;
    s.fake = "incoming=0301234";
    IsdnLine line(s, texts());
    const Outcome o = attempt([&] { line.port->Listen(0x3FF, 0xFFFF, 0x3F, "30"); });
    EXPECT_EQ(o.code, 0) << o.detail.toStdString();
    EXPECT_EQ(line.port->Name(), QStringLiteral("0301234"));
    // This is the mask the fake received; it equals none of the values passed to Listen.
    EXPECT_NE(line.fake.transcript().find("CIP mask 0x00030016"), std::string::npos);
    // The login must also work on a connection that the other side set up.
    const Outcome l = attempt([&] { login(*line.transfer); });
    EXPECT_EQ(l.code, 0) << l.detail.toStdString();
    line.port->Close();
}

// Unlike the login, plain writing and reading do not dial: on a port that was never opened both
// fail at once. Each has its own attempt(), so the first error does not hide the second.
TEST_F(S0PortTest, AClosedPortIs1016)
{
    IsdnLine line(LineSetup {}, texts());
    const uint8_t frame[3] = { 0, 0x42, 0 };
    const Outcome w = attempt([&] { line.port->WriteData(frame, 3); });
    EXPECT_EQ(w.code, 1016);
    std::vector<uint8_t> out;
    const Outcome r = attempt([&] { line.port->ReceiveData(&out); });
    EXPECT_EQ(r.code, 1016);
}

TEST_F(S0PortTest, DownloadsStoredByteForByteWithoutTheCodeInAnyTrace)
{
    struct Row
    {
        const char *name;
        int repeatMode;
        // 0 keeps the default, which the log line below expects to be 4096.
        int blockSize;
        QByteArray image;
    };
    // None of the sizes is a multiple of its block size, so a short rest remains: 20000 is 4 x
    // 4096 + 3616, and 6000 is 5 x 1024 + 880. Since 0x0D is a byte that must be stuffed, the last
    // image needs stuffing throughout. Fixed seeds give the same images on every run.
    const Row rows[] = {
        { "4096-byte blocks", 0, 0, zq::test::randomBytes(20000, 7) },
        { "1024-byte blocks in repeat mode", 2, 1024, zq::test::randomBytes(6000, 8) },
        { "blocks of 0x0D bytes", 0, 0, QByteArray(9000, '\x0D') },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LineSetup s;
        s.repeatMode = row.repeatMode;
        s.blockSize = row.blockSize;
        s.exchange = QStringLiteral("seq=22;code=1234");
        IsdnLine line(s, texts());
        const QString image = line.dir + QStringLiteral("/image.bin");
        ASSERT_TRUE(zq::test::writeFile(image, row.image));
        // Stays false if anything in the session throws, so an aborted download cannot pass for a
        // finished one.
        bool result = false;
        const Outcome o = attempt([&] {
            login(*line.transfer, 1234);
            line.transfer->SetSpeed(QString(), 0);
            line.transfer->SendAcknowledge(0x68, kEmptyItem);
            const uint8_t *item = nullptr;
            if (line.transfer->ReceiveItem(&item) != 0x61)
                throw TXErr(1, QStringLiteral("no record"), nullptr);
            // The leading 4 matches the number of bytes after it. The stored image is read back
            // from area 1 below.
            const uint8_t begin[] = { 4, 0, 0, 1, 0 };
            line.transfer->PutItem(0x60, begin, 0);
            line.transfer->OpenImage(image);
            result = line.transfer->Download(true);
        });
        EXPECT_EQ(o.code, 0) << o.detail.toStdString();
        EXPECT_TRUE(result);
        line.port->Close();
        EXPECT_EQ(line.area(1), row.image);
        EXPECT_TRUE(line.log.lines.contains(
            QStringLiteral("Block 0 / Bytes 0 / DL: %1").arg(row.blockSize ? row.blockSize : 4096)))
            << line.log.lines.join('\n').toStdString();
        // The two traces write hex in different case, so the code is searched as "cb 12 34" in one
        // and "CB 12 34" in the other. The checks for masked bytes and for CAPI_DATA_B3 come with
        // them because an empty trace would also lack the code.
        const QByteArray data = line.file("datatrc.log");
        const QByteArray capi = line.file("trace.log");
        EXPECT_TRUE(data.contains("xx xx ")) << data.left(2000).constData();
        EXPECT_FALSE(data.contains("cb 12 34")) << data.left(2000).constData();
        EXPECT_TRUE(capi.contains("PutMessage( CAPI_DATA_B3, CAPI_SUB_REQUEST )"));
        EXPECT_FALSE(capi.contains("CB 12 34"));
        EXPECT_FALSE(QFile::exists(FehlerMeldung::ErrorLogPath()));
    }
}

} // namespace
