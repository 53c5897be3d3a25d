// The driver's core against the fake CAPI exchange, with the tests' own host
// functions: registration, devices in both modes and both channels, writes,
// the ring, the keep-alive on a fake clock and the echo round trip.
#include "driver_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zq::media;
using namespace zq::media::test;
namespace host = zq::media::test;

// Compares whole log lines, prefix included, so the count holds only under the capi flavour; under
// usb it would stay 0.
int keepAlives() { return logCount("capi: keep_alive_func: sending keep alive bytes"); }

const Bytes kPacket = linkPacket(0x21);

TEST_F(MediaDriver, EchoComesBackOnceThroughReportData)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    cdev *d = newDevice("b", 0, 1);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(open(d), 1);
    EXPECT_TRUE(host::logHas("capi: [1] connected [cid 0]!"));
    ASSERT_EQ(write(d, kPacket), 1);
    ASSERT_TRUE(host::waitForReports(1));
    Bytes second = kPacket;
    // Indexes 2 and 9 hold the two copies of the sequence byte that linkPacket writes; they change
    // together, and 0x22 tells this packet from the first.
    second[2] = second[9] = 0x22;
    ASSERT_EQ(write(d, second), 1);
    ASSERT_TRUE(host::waitForReports(2));
    const auto r = host::reports();
    // waitForReports only shows that two came; the exact size catches a packet reported twice.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kind, 'R');
    EXPECT_EQ(r[0].handle, d);
    EXPECT_EQ(r[0].bytes, kPacket);
    EXPECT_EQ(r[1].bytes, second);
    // Each 11-byte packet goes out as a full block of 512 bytes, so two writes make 1024.
    EXPECT_EQ(fake.stat("bytes_in"), 1024);
    EXPECT_EQ(close(d), 1);
    EXPECT_TRUE(host::logHas("capi: [1] disconnected!"));
}

TEST_F(MediaDriver, WritesOutsideTheBlockAreRefused)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    cdev *d = newDevice("b", 0, 1);
    ASSERT_EQ(open(d), 1);
    // One byte more than the 512-byte block.
    const Bytes big(513, 0x41);
    // Called directly because the write helper takes the length from its vector and could not pass
    // -1.
    EXPECT_EQ(host::hostDevice(d)->write(d, 0, kPacket.data()), 0);
    EXPECT_EQ(host::hostDevice(d)->write(d, -1, kPacket.data()), 0);
    EXPECT_EQ(write(d, big), 0);
    EXPECT_EQ(fake.stat("bytes_in"), 0);
}

TEST_F(MediaDriver, RingFillsAtSevenWithoutAConnection)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    cdev *d = newDevice("", 1, 2); // D-channel, mode 1: open makes no call
    ASSERT_EQ(open(d), 1);
    EXPECT_EQ(fake.stat("calls"), 0);
    // With no connection the seven packets stay queued: each write succeeds, yet bytes_in is still
    // 0 afterwards. The eighth finds the ring full.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(write(d, kPacket), 1) << i;
    EXPECT_EQ(write(d, kPacket), 0);
    EXPECT_EQ(fake.stat("bytes_in"), 0);
    // B-channel mode refuses writes while not ready.
    cdev *b = newDevice("b", 1, 3);
    ASSERT_EQ(open(b), 1);
    EXPECT_EQ(write(b, kPacket), 0);
}

TEST_F(MediaDriver, KeepAliveOnFirstPollAndAfterSixtySeconds)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    cdev *d = newDevice("b", 0, 1);
    ASSERT_EQ(open(d), 1);
    const Bytes keepAlive(kKeepAlivePacket + 1, kKeepAlivePacket + 24); // F0 leads, 03 .. 0D is reported
    EXPECT_EQ(d->poll_callback(d), 1);
    EXPECT_EQ(keepAlives(), 1);
    ASSERT_TRUE(host::waitForReports(1));
    EXPECT_EQ(host::reports()[0].bytes, keepAlive);
    // The interval must be exceeded, not just reached. After the send at 1000, 1060 is exactly 60
    // seconds and sends nothing, while 1061 sends. The write at 1100 restarts the interval, so
    // 1160 is quiet, though 99 seconds have passed since the last keep-alive, and 1161 sends the
    // third.
    const struct
    {
        int64_t at;
        bool write;
        int keepAlivesAfter;
    } steps[] = {
        { 1030, false, 1 },
        { 1060, false, 1 },
        { 1061, false, 2 },
        { 1100, true, 2 },
        { 1160, false, 2 },
        { 1161, false, 3 },
    };
    for (const auto &s : steps) {
        // The clock moves before the write, so that the write counts as traffic at this step's
        // time.
        g_now = s.at;
        if (s.write)
            ASSERT_EQ(write(d, kPacket), 1);
        EXPECT_EQ(d->poll_callback(d), 1);
        EXPECT_EQ(keepAlives(), s.keepAlivesAfter) << "at " << s.at;
    }
    ASSERT_EQ(close(d), 1);

    cdev *m1 = newDevice("b", 1, 2);
    ASSERT_EQ(open(m1), 1);
    ASSERT_EQ(host::hostDevice(m1)->connect(m1, "1234:5678"), 1);
    // Far beyond the interval, yet the count stays at 3: a connected device in mode 1 gets no
    // keep-alive.
    g_now = 5000;
    EXPECT_EQ(m1->poll_callback(m1), 1);
    EXPECT_EQ(keepAlives(), 3);
    EXPECT_EQ(host::hostDevice(m1)->disconnect(m1), 1);
}

TEST_F(MediaDriver, TwoSlotsAndAThirdOpenFails)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    cdev *a = newDevice("b", 1, 1);
    cdev *b = newDevice("b", 1, 2);
    cdev *c = newDevice("b", 1, 3);
    EXPECT_EQ(open(a), 1);
    EXPECT_EQ(open(b), 1);
    EXPECT_EQ(open(c), 0);
    EXPECT_EQ(close(a), 1);
    // Takes the slot that a gave up, which is why closing a second time returns 0.
    EXPECT_EQ(open(c), 1);
    EXPECT_EQ(close(a), 0); // in no slot
}

TEST_F(MediaDriver, WithoutCapiEnterStillNamesTheDriver)
{
    // Must come before driverEnter, which tries to register.
    fake.configure("installed=0");
    EXPECT_STREQ(driverEnter(kUsbFlavour), "usb");
    EXPECT_TRUE(host::logHas("usb: could not register with capi"));
    cdev *d = newDevice("b", 0, 1);
    ASSERT_NE(d, nullptr);
    // newDevice sets the number only after cdev_capi_new has returned, so the line carries the
    // number from creation, and either is accepted.
    EXPECT_TRUE(host::logHas("usb: [1] cdev_capi_new ok") || host::logHas("usb: [0] cdev_capi_new ok"));
    EXPECT_EQ(open(d), 0);
    EXPECT_EQ(host::hostDevice(d)->connect(d, "1"), 0);
    EXPECT_EQ(host::hostDevice(d)->disconnect(d), 0);
    // Unlike a registered driver, which returns 0 for a device in no slot, an unregistered one
    // lets close succeed even after a failed open.
    EXPECT_EQ(close(d), 1);
    setSwiz(false);
    // TearDown leaves again and also expects 1, so a repeated leave must succeed.
    EXPECT_EQ(driverLeave(), 1);
    EXPECT_TRUE(host::logHas("usb: module left, capi not functional"));
    // TearDown resets the swiz flag but not the flavour.
    setFlavour(kCapiFlavour);
}

TEST_F(MediaDriver, ChannelTextAndFailedDeviceNew)
{
    ASSERT_STREQ(driverEnter(kCapiFlavour), "capi");
    const struct
    {
        const char *channel;
        // Only the exact text "b" selects the B-channel; upper case, longer, empty and null text
        // all give 0.
        int bChannel;
    } rows[] = { { "b", 1 }, { "B", 0 }, { "bb", 0 }, { "", 0 }, { nullptr, 0 } };
    for (const auto &row : rows) {
        cdev *d = newDevice(row.channel, 1, 1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(static_cast<capi_device *>(d->driver_record)->bChannel, row.bChannel)
            << (row.channel ? row.channel : "none");
        EXPECT_EQ(d->poll_callback, &keep_alive_func);
    }
    host::failNextDeviceNew(true);
    EXPECT_EQ(cdev_capi_new(nullptr, "b", nullptr, nullptr), nullptr);
    host::failNextDeviceNew(false);
}

TEST_F(MediaDriver, SwizMarkerInTheWorkingDirectory)
{
    // A writable array, since mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/zqmedia_swiz_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder), 0);
    FILE *f = std::fopen("capi_swiz.ini", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // EXPECT rather than ASSERT, so that a failure still reaches the clean-up below; the working
    // directory belongs to the whole process.
    EXPECT_STREQ(driverEnter(kCapiFlavour), "capi");
    std::remove("capi_swiz.ini");
    EXPECT_EQ(chdir(previous), 0);
    // Works only on an empty folder, hence after the marker is removed.
    rmdir(folder);
    EXPECT_TRUE(host::logHas("capi: enabled swiz remote mode"));
}

} // namespace
