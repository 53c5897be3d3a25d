// The ISDN link layers against the fake CAPI library: the requests as the
// fake's transcript shows them, call set-up both ways, data in blocks with
// the window, failures and messages nobody takes.
#include "fake_capi_control.h"
#include "test_env.h"
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/fehler_meldung.h"
#include "zqflash/zqisdn/isdn_link.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zq::flash;
using zq::test::FakeCapi;

namespace {

// Stands in for the real user of a link: it keeps what the callbacks report, and the tests wait on
// these fields while GetAndDisp delivers messages.
class RecordingLink : public ISDNLink
{
public:
    RecordingLink(CAPIAccess *access, FehlerMeldung *trace)
        : ISDNLink(access, 0, 0, 1, trace)
    {
    }
    // Zero in connectFailed means that no failure was reported. The end of a call has its own
    // flag, endedCalled, because a reason of 0 could not be told from a callback that never came.
    unsigned connectFailed = 0, ended = 0;
    bool endedCalled = false, b3Up = false, allSent = false;
    QByteArray caller;
    QByteArray received;

protected:
    void OnConnectFailed(unsigned info) override { connectFailed = info; }
    void VerbindungWurdeBeendet(unsigned reason) override
    {
        endedCalled = true;
        ended = reason;
    }
    void OnB3Up() override { b3Up = true; }
    void OnAllSent() override { allSent = true; }
    // Returning 0 takes the call; the test for incoming calls relies on this to get as far as
    // b3Up.
    int OnIncomingCall(unsigned, unsigned, const QByteArray &, const QByteArray &calling, const QByteArray &,
        const QByteArray &) override
    {
        caller = calling;
        return 0;
    }
    // Appends, because a transfer arrives in several blocks. The length is passed along since the
    // data may contain zero bytes.
    void OnDataReceived(const unsigned char *data, int length) override
    {
        received.append(reinterpret_cast<const char *>(data), length);
    }
};

class IsdnLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isLoaded());
        fake.useClock(clock);
        // The library files are a static setting shared by the whole process, so TearDown puts the
        // defaults back; otherwise later tests would load the fake as well.
        CAPIFunctions::SetLibraryFiles({ FakeCapi::libraryPath(), FakeCapi::libraryPath() });
        tracePath = zq::test::makeTempDir() + QStringLiteral("/trace.log");
    }
    void TearDown() override { CAPIFunctions::SetLibraryFiles(CapiLibraryFiles::defaults()); }

    void open(const char *knobs, int blocks = 7, int blockLength = 512)
    {
        // The knobs are set before the CAPIAccess exists, so they are in force from its first use
        // of the library. The objects then follow in order of need: the access takes the trace,
        // and the link takes both.
        fake.configure(knobs);
        trace = std::make_unique<FehlerMeldung>(tracePath);
        access = std::make_unique<CAPIAccess>(20, 1, blocks, blockLength, trace.get());
        ASSERT_TRUE(access->IsValid());
        link = std::make_unique<RecordingLink>(access.get(), trace.get());
    }
    // Runs the fake's network for up to ms of its clock.
    template <typename Done> bool run(Done done, int ms = 5000)
    {
        // Messages are handled before the condition is checked, and the clock moves only after
        // that, so a condition met at once costs no time. The limit counts steps of the fake
        // clock, and nothing here sleeps. False means that the limit was reached.
        for (int i = 0; i < ms; ++i) {
            link->GetAndDisp();
            if (done())
                return true;
            clock.advance(1);
        }
        return false;
    }
    // The length of the first message of that name in the transcript.
    int putLength(const std::string &name)
    {
        const std::string t = fake.transcript();
        // The "PUT " in front keeps CONNECT_REQ from matching inside DISCONNECT_REQ. When the name
        // is missing the result is -1, which the tests also use to show that nothing was sent.
        const std::string key = "PUT " + name + " len=";
        const std::size_t at = t.find(key);
        return at == std::string::npos ? -1 : std::atoi(t.c_str() + at + key.size());
    }
    // Read while the trace object is still open, so the tests depend on each message reaching the
    // file without waiting for the object to be destroyed.
    QByteArray traceText() { return zq::test::readFile(tracePath); }

    FakeCapi fake;
    zq::test::FakeWaitContext clock;
    QString tracePath;
    // Declared in this order because members are destroyed in reverse: the link goes first, then
    // the access it uses, then the trace that both were given.
    std::unique_ptr<FehlerMeldung> trace;
    std::unique_ptr<CAPIAccess> access;
    std::unique_ptr<RecordingLink> link;
};

struct DialCase
{
    const char *name;
    unsigned service;
    const char *own;
    int length;
    const char *detail; // in the fake's connect line
};

class DialGolden : public IsdnLinkTest, public ::testing::WithParamInterface<DialCase>
{
};

TEST_P(DialGolden, ConnectRequestAsTheFakeReadsIt)
{
    const DialCase &c = GetParam();
    // The call stays unanswered, as only the request matters here. It is in the transcript as soon
    // as Dial returns, and the run at the end just waits for the confirmation that brings the
    // PLCI.
    open("no_answer=1");
    ASSERT_TRUE(link->Dial("9997", c.service, 0, c.own));
    EXPECT_EQ(putLength("CONNECT_REQ"), c.length) << fake.transcript();
    EXPECT_NE(fake.transcript().find(c.detail), std::string::npos) << fake.transcript();
    ASSERT_TRUE(run([&] { return link->HasPlci(); }));
}

// The lengths follow from the fields: Hlc2 is one byte shorter than Hlc3 because its HLC has two
// bytes instead of three, and the own number "30" adds the four bytes 00 80 33 30 to the data
// call, 37 + 4 = 41. The last argument turns each name into part of the test's name, so names must
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, DialGolden,
    ::testing::Values(DialCase { "Hlc3", ISDNLinkBase::kServiceBearerHlc3, "", 45,
                          "CIP 0, called 80 39 39 39 37, calling , BC 88 90, HLC 91 33 B3" },
        DialCase { "Hlc2", ISDNLinkBase::kServiceBearerHlc2, "", 44, "BC 88 90, HLC 91 B3" },
        DialCase {
            "DataCall", ISDNLinkBase::kServiceData, "", 37, "CIP 2, called 80 39 39 39 37, calling , BC , HLC " },
        DialCase { "OwnNumber", ISDNLinkBase::kServiceData, "30", 41, "calling 00 80 33 30" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IsdnLinkTest, ListenMaskAndNumberTypes)
{
    open("");
    ASSERT_TRUE(link->ListenRequest(0x3FF, 0xFFFF, 0x3F, "30"));
    EXPECT_NE(fake.transcript().find("info mask 0x0000003F, CIP mask 0x00030016"), std::string::npos)
        << fake.transcript();
    // With the top bit set, the remaining bits come back as they are. The masks given to
    // ListenRequest above lack that bit and lead to a translated CIP mask.
    EXPECT_EQ(ISDNLinkBase::CipMask(0x80000005u), 5u);
    QByteArray number, type;
    // The literal is split because a hex escape takes in all hex digits that follow, so "\x8012"
    // would not be the byte 80 and the text "12". The first byte, 0x11, has its top bit clear, so
    // a second byte precedes the digits; in 0x81 below the bit is set and no digits follow.
    ISDNLinkBase::AuswertungConnectAdr(QByteArray("\x11\x80"
                                                  "12",
                                           4),
        &number, &type);
    EXPECT_EQ(number, QByteArray("12"));
    EXPECT_EQ(type, QByteArray(" internat. Nr ISDN Nr"));
    ISDNLinkBase::AuswertungConnectAdr(QByteArray("\x81", 1), &number, &type);
    EXPECT_EQ(number, QByteArray("<unbekannt>"));
    EXPECT_EQ(type, QByteArray(" unbek. Nr ISDN Nr"));
    ISDNLinkBase::AuswertungConnectAdr(QByteArray(), &number, &type);
    EXPECT_EQ(number, QByteArray("<unbekannt>"));
}

TEST_F(IsdnLinkTest, IncomingCallIsAnsweredAndComesUp)
{
    open("incoming=0301234");
    ASSERT_TRUE(link->ListenRequest(0x3FF, 0xFFFF, 0x3F, "30"));
    ASSERT_TRUE(run([&] { return link->b3Up; }));
    EXPECT_EQ(link->caller, QByteArray("0301234"));
    EXPECT_EQ(putLength("CONNECT_RESP"), 28);
    EXPECT_EQ(putLength("CONNECT_B3_RESP"), 15);
}

TEST_F(IsdnLinkTest, DataInBlocksWithTheWindowAndEchoBack)
{
    open("", 3, 512);
    ASSERT_TRUE(link->Dial("9997", ISDNLinkBase::kServiceBearerHlc3, 0, ""));
    ASSERT_TRUE(run([&] { return link->b3Up; }));
    // With blocks of 512 bytes, 2000 bytes make three full blocks and one of 464, hence four
    // requests. Three may be unconfirmed at a time, so the fourth has to wait for a confirmation,
    // and allSent cannot be set when Send returns.
    QByteArray data(2000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    link->Send(reinterpret_cast<const unsigned char *>(data.constData()), data.size());
    EXPECT_FALSE(link->allSent);
    ASSERT_TRUE(run([&] { return link->allSent && link->received.size() == data.size(); }));
    EXPECT_EQ(link->received, data);
    EXPECT_EQ(fake.stat("max_unconfirmed"), 3);
    // The message length does not depend on the block size, because CAPI passes the data by
    // pointer and not inside the message.
    EXPECT_EQ(putLength("DATA_B3_REQ"), 30);
    const std::string t = fake.transcript();
    std::size_t n = 0;
    for (std::size_t at = t.find("PUT DATA_B3_REQ"); at != std::string::npos; at = t.find("PUT DATA_B3_REQ", at + 1))
        ++n;
    EXPECT_EQ(n, 4u);
    // One Disconnect takes down both layers, so the transcript holds a request for the B3
    // connection and one for the call itself. By the time the end is reported, the PLCI has been
    // given up.
    link->Disconnect(0);
    ASSERT_TRUE(run([&] { return link->endedCalled; }));
    EXPECT_FALSE(link->HasPlci());
    EXPECT_EQ(putLength("DISCONNECT_B3_REQ"), 13);
    EXPECT_EQ(putLength("DISCONNECT_REQ"), 16);
}

TEST_F(IsdnLinkTest, ConnectConfInfoReachesOnConnectFailed)
{
    open("connect_conf_info=0x2003");
    ASSERT_TRUE(link->Dial("9997", ISDNLinkBase::kServiceData, 0, ""));
    // A confirmation with an error code means the call never started, so it is reported through
    // OnConnectFailed and leaves no PLCI behind.
    ASSERT_TRUE(run([&] { return link->connectFailed != 0; }));
    EXPECT_EQ(link->connectFailed, 0x2003u);
    EXPECT_FALSE(link->HasPlci());
    EXPECT_TRUE(traceText().contains("HandleConnectConf(): No PLCI left")) << traceText().constData();
}

TEST_F(IsdnLinkTest, BusyEndsTheCallWithItsReason)
{
    open("disconnect_reason=0x34A1");
    ASSERT_TRUE(link->Dial("9997", ISDNLinkBase::kServiceData, 0, ""));
    ASSERT_TRUE(run([&] { return link->endedCalled; }));
    EXPECT_EQ(link->ended, 0x34A1u);
    EXPECT_EQ(link->ReasonText(), QByteArray("Network: called party busy"));
}

TEST_F(IsdnLinkTest, MessagesNobodyAcceptsAreTracedAndDropped)
{
    open("other_plci=1;unknown_command=1;cause=0xA1");
    ASSERT_TRUE(link->Dial("9997", ISDNLinkBase::kServiceBearerHlc3, 0, ""));
    ASSERT_TRUE(run([&] { return link->b3Up; }));
    // The condition is never true, so this simply lets 20 ms pass for messages still on their way,
    // and its result is ignored.
    run([] { return false; }, 20);
    const QByteArray t = traceText();
    EXPECT_TRUE(t.contains("GetAndDisp( CAPI_INFO, CAPI_SUB_INDICATION ) nobody accepted!")) << t.constData();
    EXPECT_TRUE(t.contains("===> Fehler: unbekannte Message( unbekannter CommandCode: 77")) << t.constData();
    EXPECT_TRUE(t.contains("Info: Grund: B-Teilnehmeranschlu")) << t.constData();
    // Messages that nobody takes must not disturb the call that is running.
    EXPECT_TRUE(link->b3Up);
}

TEST_F(IsdnLinkTest, TooLongNumbersAreRefusedNotCut)
{
    open("");
    // The limits are 99 digits for the called number and 49 for the own one. A longer number is
    // refused before a request is built, and the link can still dial afterwards.
    EXPECT_FALSE(link->Dial(QByteArray(100, '1'), ISDNLinkBase::kServiceBearerHlc3, 0, ""));
    EXPECT_FALSE(link->Dial("9997", ISDNLinkBase::kServiceBearerHlc3, 0, QByteArray(50, '2')));
    EXPECT_EQ(putLength("CONNECT_REQ"), -1);
    // The longest allowed fits the request buffer.
    ASSERT_TRUE(link->Dial(QByteArray(99, '1'), ISDNLinkBase::kServiceBearerHlc3, 0, QByteArray(49, '2')));
    // This length can be worked out from the Hlc3 case: 45 bytes, 95 more called digits and 51
    // bytes of own number (two leading bytes and 49 digits) make 191. Raising either limit
    // therefore needs a larger buffer.
    EXPECT_EQ(putLength("CONNECT_REQ"), CAPIAccess::kRequestBufferSize);
    EXPECT_TRUE(traceText().contains("Rufnummer zu lang")) << traceText().constData();
}

TEST(DatablockListTest, SplitsAndTakesByKey)
{
    DatablockList list(4);
    const unsigned char data[10] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    // Blocks hold four bytes at most, so ten bytes become 4, 4 and 2, all with key 5.
    list.Append(data, 10, 5);
    EXPECT_EQ(list.Count(), 3);
    DatablockList::Block b;
    ASSERT_TRUE(list.Take(&b));
    EXPECT_EQ(b.data, QByteArray("\1\2\3\4"));
    list.Append(data, 1, 9);
    // Key 9 is behind two blocks with key 5 and is taken out past them. The search for key 7 finds
    // nothing and removes nothing, so those two blocks remain.
    ASSERT_TRUE(list.TakeByKey(9, &b));
    EXPECT_EQ(b.data.size(), 1);
    EXPECT_FALSE(list.TakeByKey(7, &b));
    EXPECT_EQ(list.Count(), 2);
}

} // namespace
