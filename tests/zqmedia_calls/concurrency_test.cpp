// The plug-ins under concurrent use, in bounded rounds: writers against the
// confirmations, close and destroy while data flows, a failed connect beside
// a streaming device, leave during traffic, and a writer held at a full ring.
// Run under ThreadSanitizer too (label tsan).
#include "plugin_harness.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace zq::test;

namespace {

constexpr int kRounds = 40;

// Two writers on one device, the echo answering: every write is queued and
// every packet comes back once, with never more than 7 blocks unconfirmed.
TEST_F(PluginTest, WritersAgainstConfirmations)
{
    ASSERT_EQ(enter(kCapi, "late_conf=DATA_B3;late_conf_ms=2;rate=128"), "capi");
    cdev *d = device("b", 0);
    ASSERT_EQ(zqhost_open(d), 1) << log();
    zqhost_keep_log(0);
    std::atomic<int> queued { 0 };
    auto writer = [&] {
        for (int i = 0; i < kRounds; ++i)
            queued += write(d);
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    EXPECT_EQ(queued.load(), 2 * kRounds);
    EXPECT_TRUE(zqhost_wait_reports(d, 2 * kRounds, 20000)) << zqhost_report_count(d);
    EXPECT_TRUE(fake.waitCount("PUT DATA_B3_RESP", 2 * kRounds));
    EXPECT_EQ(zqhost_report_count(d), 2 * kRounds);
    EXPECT_LE(fake.stat("max_unconfirmed"), 7);
    EXPECT_EQ(fake.breaches(), "");
}

// Close, then destroy, while a writer runs and the echo is still coming in.
TEST_F(PluginTest, CloseAndDestroyMidStream)
{
    ASSERT_EQ(enter(kCapi, "rtt_ms=1;rate=128"), "capi");
    zqhost_keep_log(0);
    for (int round = 0; round < 4; ++round) {
        cdev *d = device(round % 2 ? "d" : "b", 0);
        ASSERT_EQ(zqhost_open(d), 1);
        std::atomic<bool> stop { false };
        std::thread writer([&] {
            while (!stop)
                write(d);
        });
        ASSERT_TRUE(zqhost_wait_reports(d, 3, 10000));
        EXPECT_EQ(zqhost_close(d), 1);
        stop = true;
        writer.join();
        destroy(d); // echo blocks may still be on their way to it
    }
    EXPECT_EQ(zqhost_devices_alive(), 0);
    leave();
    EXPECT_EQ(fake.stat("calls_up"), 0);
    EXPECT_EQ(fake.breaches(), "");
}

// A device's connect fails (busy) while the other streams: the streaming
// one keeps its call and its result class, the failed one gets its own.
TEST_F(PluginTest, FailedConnectBesideAStreamingDevice)
{
    ASSERT_EQ(enter(kCapi, "busy_number=1234;busy_reason=0x3490;rate=128"), "capi");
    cdev *streaming = device("b", 0);
    cdev *failing = device("b", 1);
    ASSERT_EQ(zqhost_open(streaming), 1);
    ASSERT_EQ(zqhost_open(failing), 1);
    zqhost_keep_log(0);
    std::atomic<int> queued { 0 };
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i)
            queued += write(streaming);
    });
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(zqhost_connect(failing, "1234"), 0);
        EXPECT_EQ(zqhost_result_class(failing), 6);
    }
    writer.join();
    EXPECT_EQ(queued.load(), kRounds);
    EXPECT_TRUE(zqhost_wait_reports(streaming, kRounds, 20000)) << zqhost_report_count(streaming);
    EXPECT_EQ(zqhost_result_class(streaming), 0);
    EXPECT_EQ(zqhost_results(streaming), std::string());
    EXPECT_EQ(zqhost_error_flag(streaming), 0);
    EXPECT_TRUE(fake.waitCount("PUT DATA_B3_RESP", kRounds));
    // Its own clearing reason sets its class, not the other's busy.
    EXPECT_EQ(zqhost_close(streaming), 1);
    EXPECT_EQ(zqhost_result_class(streaming), 0);
    EXPECT_EQ(fake.breaches(), "");
}

// Leave while a writer and the echo are busy: it returns with no thread
// left, CAPI is not used after its release, and a write that waited for a
// free entry comes back instead of waiting on for a confirmation that the
// release took away; later writes fail.
TEST_F(PluginTest, LeaveDuringTraffic)
{
    for (const Flavour *flavour : { &kCapi, &kUsb }) {
        ASSERT_EQ(enter(*flavour), flavour->name);
        zqhost_keep_log(0);
        cdev *d = device("d", 0);
        ASSERT_EQ(zqhost_open(d), 1);
        std::atomic<bool> stop { false };
        std::promise<void> writerDone;
        std::thread writer([&] {
            while (!stop)
                write(d);
            writerDone.set_value();
        });
        ASSERT_TRUE(zqhost_wait_reports(d, 5, 10000));
        EXPECT_EQ(zqhost_leave(driver), 1);
        EXPECT_TRUE(zqhost_wait_threads(0, 2000)) << "a receive thread runs on after leave";
        stop = true;
        EXPECT_EQ(writerDone.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "a write stayed blocked after leave";
        writer.join();
        EXPECT_EQ(write(d), 0);
        destroy(d);
        zqhost_unload(driver);
        driver = nullptr;
        EXPECT_EQ(fake.stat("releases"), 1);
        // Even an indication in hand when the release came is answered.
        EXPECT_EQ(fake.breaches(), "") << flavour->name;
    }
}

// With every confirmation held the 8th write waits; releasing them lets it
// through. Never more than 7 blocks unconfirmed, and a stray confirmation
// before it all releases nothing.
TEST_F(PluginTest, WriterWaitsAtAFullRing)
{
    ASSERT_EQ(enter(kCapi), "capi");
    cdev *d = device("d", 0);
    ASSERT_EQ(zqhost_open(d), 1);
    // The stray, then a packet: once the packet is reported, the stray was
    // taken (one receive thread, in order).
    ASSERT_TRUE(fake.act("stray_conf=1"));
    ASSERT_TRUE(fake.act(("send=" + hexText(kPacket)).c_str()));
    ASSERT_TRUE(zqhost_wait_reports(d, 1, 5000)) << log();
    fake.set("hold_conf=DATA_B3");
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(write(d), 1);
    std::atomic<int> eighth { -1 };
    std::thread writer([&] { eighth = write(d); });
    ASSERT_TRUE(fake.waitCount("PUT DATA_B3_REQ", 7));
    EXPECT_EQ(countOf(fake.decoded(), "PUT DATA_B3_REQ"), 7) << "the 8th went out with 7 unconfirmed";
    EXPECT_EQ(eighth.load(), -1);
    fake.set("hold_conf=");
    ASSERT_TRUE(fake.act("release_held=1"));
    writer.join();
    EXPECT_EQ(eighth.load(), 1);
    EXPECT_TRUE(zqhost_wait_reports(d, 9, 10000)) << zqhost_report_count(d);
    EXPECT_LE(fake.stat("max_unconfirmed"), 7);
    EXPECT_EQ(fake.breaches(), "");
}

} // namespace
