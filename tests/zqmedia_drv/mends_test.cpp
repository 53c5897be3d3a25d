// The driver's own rules where a plain reading would fail, against the fake
// CAPI exchange: destroy while data flows, threads and fatal errors once per
// registration, slots kept across a re-registration, a connect that gives up
// clearing its call, writes that wait on a condition and give up, and two
// opens at once.
#include "driver_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace zq::media;
using namespace zq::media::test;

class MediaMends : public MediaDriver
{
protected:
    void SetUp() override
    {
        MediaDriver::SetUp();
        if (!fake.hasActions())
            GTEST_SKIP() << "the fake CAPI has no actions yet";
    }
    bool decodedHas(const char *text, int ms = 5000) { return fake.waitFor(text, ms) == 1; }
    // Bounded: until a log line holds text.
    static bool waitForLog(const char *text)
    {
        for (int i = 0; i < 5000 && !logHas(text); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return logHas(text);
    }
    std::string decoded() { return fake.decoded(); }
};

TEST_F(MediaMends, DestroyWhileDataFlowsWaitsForTheReceiveThread)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    fake.set("repeat_reply=30");
    for (int round = 0; round < 5; ++round) {
        cdev *d = cdev_capi_new(nullptr, "b", nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        d->device_number = round;
        ASSERT_EQ(open(d), 1) << round;
        ASSERT_EQ(write(d, linkPacket(0x30 + round)), 1);
        ASSERT_TRUE(waitForReports(static_cast<std::size_t>(round + 1)));
        hostDevice(d)->destroy(d); // data still coming
        cdev_delete(d);
    }
    EXPECT_STREQ(fake.breaches(), "") << decoded();
}

// The receive thread is inside report_data for the device when the host,
// shutting down, destroys it: destroy waits for the thread, so the record
// outlives the thread's use of it.
TEST_F(MediaMends, DestroyWaitsForTheReceiveThreadInsideAReport)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    cdev *d = newDevice("d", 0, 1);
    ASSERT_EQ(open(d), 1);
    holdReports(true);
    struct Lift
    {
        ~Lift() { holdReports(false); }
    } lift; // also when an assertion ends the test early
    ASSERT_EQ(write(d, linkPacket(0x21)), 1);
    ASSERT_TRUE(waitForHeldReport());
    setShutdown(true); // the host goes away: destroy does not wait for the clearing
    std::mutex lock;
    std::condition_variable changed;
    bool destroyed = false;
    std::thread destroyer([&] {
        hostDevice(d)->destroy(d);
        std::lock_guard<std::mutex> guard(lock);
        destroyed = true;
        changed.notify_all();
    });
    {
        // Bounded: a destroy that does not wait comes back at once.
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_FALSE(changed.wait_for(guard, std::chrono::milliseconds(200), [&] { return destroyed; }))
            << "destroy came back while the receive thread still used the device";
    }
    holdReports(false); // the thread scans on into the record
    destroyer.join();
    cdev_delete(d);
    devices.clear();
}

TEST_F(MediaMends, FatalWaitResultEndsTheThreadReleasesOnceAndOpenRegistersAgain)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    cdev *d = newDevice("b", 0, 1);
    ASSERT_EQ(open(d), 1);
    ASSERT_EQ(fake.act("wait_result=0x1101"), 1);
    ASSERT_TRUE(threadsGone());
    EXPECT_EQ(logCount("capi: capi_get_thread: set_signal_error 0x1101 -> device removed!"), 1);
    EXPECT_EQ(logCount("capi: Fatal CAPI error detected"), 1);
    EXPECT_EQ(logCount("capi: CAPI released on fatal error"), 1);
    EXPECT_EQ(fake.stat("releases"), 1);
    EXPECT_EQ(d->error_flag, 1);
    EXPECT_FALSE(isRegistered());
    EXPECT_EQ(write(d, linkPacket(0x21)), 0);
    // The device kept its slot; closing it while unregistered frees it.
    EXPECT_EQ(close(d), 1);
    EXPECT_EQ(open(d), 1);
    EXPECT_EQ(runningThreads(), 1);
    EXPECT_TRUE(isRegistered());
}

TEST_F(MediaMends, RefusedConnectIsOneFatalErrorThoughTheThreadWakes)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    fake.set("put_error=CONNECT_REQ:0x1008");
    cdev *d = newDevice("b", 0, 1);
    EXPECT_EQ(open(d), 0);
    EXPECT_TRUE(logHas("capi: [1] channel_connect_func capi error"));
    ASSERT_TRUE(threadsGone());
    EXPECT_EQ(logCount("capi: Fatal CAPI error detected"), 1);
    EXPECT_EQ(fake.stat("releases"), 1);
    EXPECT_STREQ(fake.breaches(), "") << decoded();
}

TEST_F(MediaMends, SlotsAreKeptAcrossARegistration)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    cdev *a = newDevice("b", 1, 1);
    cdev *b = newDevice("b", 1, 2);
    cdev *c = newDevice("b", 1, 3);
    ASSERT_EQ(open(a), 1);
    ASSERT_EQ(open(b), 1);
    ASSERT_EQ(fake.act("wait_result=0x1109"), 1);
    ASSERT_TRUE(threadsGone());
    EXPECT_EQ(open(c), 0); // registers again, but both slots are still held
    EXPECT_TRUE(isRegistered());
    EXPECT_EQ(close(b), 1);
    EXPECT_EQ(open(c), 1);
    EXPECT_EQ(hostDevice(a)->connect(a, "1234"), 1);
}

TEST_F(MediaMends, ConnectGivingUpClearsItsCall)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    fake.set("no_answer=1");
    cdev *d = newDevice("b", 0, 1);
    EXPECT_EQ(open(d), 0);
    EXPECT_EQ(logCount("capi: [1] connect pending..."), kWaitSteps);
    EXPECT_TRUE(logHas("capi: [1] connection timeout!"));
    EXPECT_EQ(record(d)->connectionIndex.load(), -1);
    EXPECT_TRUE(decodedHas("PUT DISCONNECT_REQ")) << decoded();
    ASSERT_TRUE(decodedHas("GET DISCONNECT_IND")) << decoded();
    // In mode 0 the device can connect again.
    fake.set("no_answer=0");
    EXPECT_EQ(open(d), 1) << decoded();
    EXPECT_STREQ(fake.breaches(), "") << decoded();
}

TEST_F(MediaDriver, ConnectGivingUpBeforeItsPlciClearsAtTheConfirmation)
{
    if (!fake.hasActions())
        GTEST_SKIP() << "the fake CAPI has no actions yet";
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    fake.set("hold_conf=CONNECT");
    cdev *d = newDevice("", 1, 1);
    ASSERT_EQ(open(d), 1);
    EXPECT_EQ(hostDevice(d)->connect(d, nullptr), 0);
    EXPECT_TRUE(logHas("capi: [1] connection timeout!"));
    EXPECT_EQ(std::string(fake.decoded()).find("DISCONNECT_REQ"), std::string::npos);
    ASSERT_EQ(fake.act("release_held=1"), 1);
    EXPECT_EQ(fake.waitFor("PUT DISCONNECT_REQ", 5000), 1) << fake.decoded();
    EXPECT_EQ(fake.waitFor("GET DISCONNECT_IND", 5000), 1) << fake.decoded();
}

TEST_F(MediaMends, ShutdownEndsTheConnectWaitAndClearsTheCall)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    fake.set("no_answer=1");
    setShutdown(true);
    cdev *d = newDevice("b", 0, 1);
    EXPECT_EQ(open(d), 0);
    EXPECT_EQ(logCount("capi: [1] connect pending..."), 0);
    EXPECT_FALSE(logHas("connection timeout!"));
    EXPECT_TRUE(decodedHas("PUT DISCONNECT_REQ")) << decoded();
}

// Seven blocks wait for their confirmations; the eighth write waits.
class HeldWrites : public MediaMends
{
protected:
    cdev *fillRing()
    {
        if (!isRegistered() && std::string(driverEnter(kCapiFlavour)) != "capi")
            return nullptr;
        cdev *d = newDevice("b", 0, 1);
        if (open(d) != 1)
            return nullptr;
        fake.set("hold_conf=DATA_B3");
        for (int i = 0; i < kRingLimit; ++i) {
            if (write(d, linkPacket(static_cast<unsigned char>(0x40 + i))) != 1)
                return nullptr;
        }
        return d;
    }
};

TEST_F(HeldWrites, EighthWriteGivesUpAfterItsWaits)
{
    cdev *d = fillRing();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(write(d, linkPacket(0x50)), 0);
    EXPECT_EQ(record(d)->count, kRingLimit);
    EXPECT_EQ(fake.stat("max_unconfirmed"), kRingLimit);
    setShutdown(true);
    EXPECT_EQ(write(d, linkPacket(0x51)), 0);
    setShutdown(false);
    EXPECT_STREQ(fake.breaches(), "") << decoded();
}

TEST_F(HeldWrites, EighthWriteGivesUpAtShutdown)
{
    Clock c = zq::media::clock();
    c.waitStep = std::chrono::seconds(60); // a write that waited would be back after 29 minutes
    setClock(c);
    cdev *d = fillRing();
    ASSERT_NE(d, nullptr);
    setShutdown(true);
    EXPECT_EQ(write(d, linkPacket(0x50)), 0);
}

TEST_F(HeldWrites, EighthWriteGoesOutWhenAConfirmationFreesAnEntry)
{
    Clock c = zq::media::clock();
    c.waitStep = std::chrono::milliseconds(1000); // 29 s: the confirmation, not the bound, ends the wait
    setClock(c);
    cdev *d = fillRing();
    ASSERT_NE(d, nullptr);
    std::atomic<int> result { -1 };
    std::thread writer([&] { result = write(d, linkPacket(0x50)); });
    ASSERT_EQ(fake.act("release_held=1"), 1);
    writer.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_STREQ(fake.breaches(), "") << decoded();
}

TEST_F(HeldWrites, ALostConnectionWakesTheWaitingWriter)
{
    Clock c = zq::media::clock();
    c.waitStep = std::chrono::milliseconds(1000);
    setClock(c);
    cdev *d = fillRing();
    ASSERT_NE(d, nullptr);
    std::atomic<int> result { -1 };
    std::thread writer([&] { result = write(d, linkPacket(0x50)); });
    ASSERT_EQ(fake.act("clear=d;reason=0x3490"), 1);
    writer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(record(d)->count, 0);
    const auto r = reports();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().text, "unexpected disconnect");
}

TEST_F(MediaMends, AnUnhandledIndicationIsStillAnswered)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    cdev *d = newDevice("b", 0, 1);
    ASSERT_EQ(open(d), 1);
    ASSERT_EQ(fake.act("facility=1"), 1);
    EXPECT_TRUE(decodedHas("PUT FACILITY_RESP")) << decoded();
    ASSERT_EQ(fake.act("unknown_pair=1"), 1);
    ASSERT_EQ(write(d, linkPacket(0x21)), 1);
    ASSERT_TRUE(waitForReports(1));
    EXPECT_STREQ(fake.breaches(), "") << decoded();
}

TEST_F(MediaMends, LeaveIsNoErrorOfTheReceiveThread)
{
    ASSERT_STREQ(driverEnter(kUsbFlavour), "usb");
    cdev *d = newDevice("b", 0, 1);
    ASSERT_EQ(open(d), 1);
    ASSERT_EQ(write(d, linkPacket(0x21)), 1);
    EXPECT_EQ(driverLeave(), 1);
    EXPECT_TRUE(threadsGone());
    EXPECT_FALSE(logHas("set_signal_error"));
    EXPECT_FALSE(logHas("Fatal CAPI error"));
    for (const char *line : { "usb: CAPI released in unregister function", "usb: stopping capi_get thread ",
             "usb: capi_get_thread: signalling termination", "usb: capi_get_thread: terminated" })
        EXPECT_EQ(logCount(line), 1) << line;
    EXPECT_EQ(logLines().back(), "usb: module left");
    EXPECT_EQ(fake.stat("releases"), 1);
    EXPECT_STREQ(fake.breaches(), "") << decoded();
    setFlavour(kCapiFlavour);
}

// Leave falls into a get that hands out a data block: the release waits for
// the receive thread, which answers the block before it lets go.
TEST_F(MediaMends, LeaveAnswersTheIndicationInHand)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    cdev *d = newDevice("d", 0, 1);
    ASSERT_EQ(open(d), 1);
    // Two blocks; once the first is reported the thread is on its way into
    // the slow get of the second.
    fake.set("get_delay_ms=200");
    ASSERT_TRUE(fake.act("send=0302 21 A0 20 01 02 41 42 21 0D"));
    ASSERT_TRUE(fake.act("send=0302 22 A0 20 01 02 41 42 22 0D"));
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(driverLeave(), 1);
    EXPECT_EQ(fake.stat("releases"), 1);
    EXPECT_STREQ(fake.breaches(), "") << decoded();
}

TEST_F(HeldWrites, LeaveWakesAWaitingWriterAndAWaitingConnect)
{
    Clock c = zq::media::clock();
    c.waitStep = std::chrono::milliseconds(1000); // 29 s, unless leave ends the waits
    setClock(c);
    cdev *d = fillRing();
    ASSERT_NE(d, nullptr);
    fake.set("no_answer=1");
    cdev *other = newDevice("b", 1, 2);
    ASSERT_EQ(open(other), 1);
    std::atomic<int> written { -1 };
    std::atomic<int> connected { -1 };
    std::thread writer([&] { written = write(d, linkPacket(0x50)); });
    std::thread connector([&] { connected = hostDevice(other)->connect(other, "1234"); });
    ASSERT_TRUE(waitForLog("capi: [2] connect pending..."));
    EXPECT_EQ(driverLeave(), 1);
    writer.join();
    connector.join();
    EXPECT_EQ(written.load(), 0);
    EXPECT_EQ(connected.load(), 0);
    EXPECT_FALSE(logHas("connection timeout!"));
}

TEST_F(MediaMends, TwoOpensAtOnceTakeTwoSlots)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    for (int round = 0; round < 50; ++round) {
        cdev *a = newDevice("b", 1, 1);
        cdev *b = newDevice("b", 1, 2);
        std::thread t([&] { EXPECT_EQ(open(a), 1); });
        EXPECT_EQ(open(b), 1);
        t.join();
        EXPECT_NE(record(a)->slot, record(b)->slot);
        EXPECT_EQ(close(a), 1);
        EXPECT_EQ(close(b), 1);
    }
}

} // namespace
