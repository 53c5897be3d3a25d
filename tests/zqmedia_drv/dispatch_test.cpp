// The receive dispatch on raw CAPI messages, without a CAPI library: the
// connection states a call runs through, the reasons kept per connection,
// the checks on message numbers and confirmations, and the pairs the driver
// must not decode. Messages the driver sends in answer fail quietly here.
#include "media_driver.h"
#include "raw_message.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zq::media;
namespace host = zq::media::test;
using host::rawMessage;
using Bytes = std::vector<unsigned char>;

// The subcommand byte, which tells a confirmation from an indication of the same command.
constexpr unsigned kConf = 0x81, kInd = 0x82;

// A message cut short, its length field saying so.
Bytes truncated(Bytes m, std::size_t size)
{
    m.resize(size);
    // Only the low length byte is rewritten, which is enough while the message was under 256 bytes
    // to begin with.
    m[0] = static_cast<unsigned char>(size);
    return m;
}

// A host object and a driver record tied to each other, with the record's lock set up and freed
// here. Connection entries and reports hold its address, so it must not be copied or moved.
struct Device
{
    cdev hostObject {};
    capi_device record;
    explicit Device(bool bChannel, int number)
    {
        hostObject.driver_record = &record;
        hostObject.device_number = number;
        hostObject.report_handle = this;
        record.host = &hostObject;
        record.bChannel = bChannel ? 1 : 0;
        sthread_mutex_init(&record.lock.mutex);
    }
    ~Device() { sthread_mutex_free(record.lock.mutex); }
    int state() const { return record.deviceState.load(); }
    int index() const { return record.connectionIndex.load(); }
};

class MediaDispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host::resetHost();
        // The connection table outlives a single test and its entries point at devices local to a
        // test body, so it is emptied before and after each one.
        clearConnections();
    }
    void TearDown() override { clearConnections(); }
    // Only the pointer is passed, so the dispatcher has to go by the length field in the message.
    // It runs in the calling thread, and its effects can be checked as soon as this returns.
    static void feed(const Bytes &m) { dispatchMessage(m.data()); }
    // The driver's error lines go to standard output and not to the host's log, so they have to be
    // captured here.
    static std::string printed(const Bytes &m)
    {
        ::testing::internal::CaptureStdout();
        feed(m);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(MediaDispatch, BChannelCallRunsItsStatesAndIsReadyAsConnectedIsAnnounced)
{
    Device a(true, 4);
    // An entry waiting for its CONNECT_CONF has neither PLCI nor NCCI yet. The confirmation finds
    // it by message number, which is the entry's index, here 0.
    placeConnection(0, -1, -1, Disconnected, &a.record);
    a.record.deviceState.store(-1);
    // The order is that of a real call, and each step needs the one before. The first brings PLCI
    // 0x101. The third brings NCCI 0x10101, whose low 16 bits are 0x0101, and so leads back to the
    // same entry.
    const struct
    {
        Bytes message;
        int state;
        const char *logged;
    } steps[] = {
        { rawMessage(0x02, kConf, 0x101, { 0, 0 }, 0), D_ConnectPending,
            "capi: [4] ***** state change slot 0 ID 0: D_ConnectPending info: 0 *****" },
        { rawMessage(0x03, kInd, 0x101, { 0, 0, 0 }), D_Connected, "D_Connected" },
        { rawMessage(0x82, kConf, 0x10101, { 0, 0 }), B_ConnectPending, "B_ConnectPending" },
        { rawMessage(0x83, kInd, 0x10101, { 0 }), Connected, "Connected info: 0" },
    };
    for (const auto &s : steps) {
        feed(s.message);
        EXPECT_EQ(a.state(), s.state);
        EXPECT_TRUE(host::logHas(s.logged)) << s.logged;
    }
    EXPECT_EQ(a.record.ready.load(), 1);
    EXPECT_TRUE(connectionIsConnected(0));

    // Data reaches the host; a block without its pointer is dropped.
    const Bytes packet = { 0x03, 0x02, 0x21, 0x41, 0x21, 0x0D };
    feed(host::rawDataInd(0x10101, packet.data(), static_cast<unsigned>(packet.size()), 1));
    feed(host::rawDataInd(0x10101, nullptr, 6, 2));
    // A full DATA_B3_IND has 30 bytes. Cut to 26 it ends halfway through the 64-bit pointer at
    // bytes 22 to 29, which must then not be read.
    Bytes shortInd = host::rawDataInd(0x10101, packet.data(), 6, 3);
    shortInd.resize(26); // no room for the 64-bit pointer
    shortInd[0] = 26;
    feed(shortInd);
    // Three blocks went in and only the first had usable data.
    ASSERT_EQ(host::reports().size(), 1u);
    EXPECT_EQ(host::reports()[0].bytes, packet);

    // The far end clears: the ready device hears of it once.
    feed(rawMessage(0x84, kInd, 0x10101, { 0x01, 0x33, 0 }));
    // Losing the B3 connection takes the device back one level only, as the D-channel call is
    // still up until DISCONNECT_IND.
    EXPECT_EQ(a.state(), D_Connected);
    EXPECT_EQ(a.hostObject.error_flag, 0); // B-channel
    feed(rawMessage(0x04, kInd, 0x101, { 0x90, 0x34 }));
    EXPECT_EQ(a.state(), Disconnected);
    EXPECT_EQ(a.index(), -1);
    // The bytes 90 34 are read low byte first. This later reason replaces 0x3301 from the B3
    // disconnect, so the class comes out as 6, not 3.
    EXPECT_EQ(a.record.reason, 0x3490u);
    EXPECT_EQ(reason_to_result(a.record.reason), 6);
    const auto r = host::reports();
    // The data and one disconnect report, although two disconnect indications came in.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].kind, 'D');
    EXPECT_EQ(r[1].text, "unexpected disconnect");
    EXPECT_EQ(r[1].handle, &a);
}

TEST_F(MediaDispatch, ReasonsStayWithTheirConnection)
{
    Device a(true, 1);
    Device b(false, 2);
    placeConnection(0, 0x101, 0x10101, Connected, &a.record);
    placeConnection(1, 0x201, 0x10201, Connected, &b.record);
    // PLCI 0x201 belongs to entry 1, so b alone takes the reason 0x34A1 and a keeps its 0.
    feed(rawMessage(0x04, kInd, 0x201, { 0xA1, 0x34 }));
    EXPECT_EQ(b.state(), Disconnected);
    EXPECT_EQ(b.record.reason, 0x34A1u);
    EXPECT_EQ(a.state(), Connected);
    EXPECT_EQ(a.record.reason, 0u);
    feed(rawMessage(0x84, kInd, 0x10101, { 0x05, 0x33, 0 }));
    EXPECT_EQ(a.record.reason, 0x3305u);
}

TEST_F(MediaDispatch, X31DeviceLosingItsB3ConnectionGetsTheErrorFlag)
{
    Device d(false, 7);
    placeConnection(0, 0x101, 0x10101, Connected, &d.record);
    // The reason is 0 here: the flag depends on the loss of the connection on a device that is not
    // B-channel, not on an error code.
    feed(rawMessage(0x84, kInd, 0x10101, { 0, 0, 0 }));
    EXPECT_EQ(d.state(), D_Connected);
    EXPECT_EQ(d.hostObject.error_flag, 1);
    EXPECT_TRUE(host::logHas("capi: [7] setting device->error = 1"));
}

TEST_F(MediaDispatch, ConnectConfIsTakenOnlyForAPendingConnect)
{
    Device a(true, 1);
    placeConnection(0, 0x101, -1, D_Connected, &a.record); // its CONNECT_CONF came already
    // All carry a PLCI that no entry has, so only the message number could lead them to one. The
    // table index must be checked before use, since 8 and 0xFFFF lie outside it.
    const Bytes strays[] = {
        rawMessage(0x02, kConf, 0x155, { 0, 0 }, 0), // not pending
        rawMessage(0x02, kConf, 0x155, { 0, 0 }, 8), // past the table
        rawMessage(0x02, kConf, 0x155, { 0, 0 }, 0xFFFF), // far past it
        rawMessage(0x02, kConf, 0x155, { 0, 0 }, 3), // a free entry
    };
    for (const Bytes &m : strays)
        feed(m);
    EXPECT_EQ(a.state(), D_Connected);
    // A state change writes a log line, so an empty log shows that none took place, not even one
    // undone again.
    EXPECT_TRUE(host::logLines().empty());
}

TEST_F(MediaDispatch, ConnectConfWithAnErrorFreesTheEntry)
{
    Device a(true, 1);
    // Entry 2 and message number 2 below, so that a lookup that always took the first entry would
    // fail.
    placeConnection(2, -1, -1, Disconnected, &a.record);
    a.record.deviceState.store(-1);
    EXPECT_NE(printed(rawMessage(0x02, kConf, 0, { 0x02, 0x20 }, 2))
                  .find("Error: Info value 0x2002 indicates error, function Handle_Confirmation"),
        std::string::npos);
    EXPECT_EQ(a.state(), Disconnected);
    EXPECT_EQ(a.index(), -1);
    EXPECT_EQ(a.record.reason, 0x2002u);
    // The entry still passes through D_ConnectPending before the error in the confirmation
    // disconnects it.
    EXPECT_TRUE(host::logHas("D_ConnectPending"));
    // The entry is free: a second confirmation for it is not taken.
    host::resetHost();
    feed(rawMessage(0x02, kConf, 0x101, { 0, 0 }, 2));
    EXPECT_TRUE(host::logLines().empty());
}

TEST_F(MediaDispatch, DataConfirmationsReleaseOnlySubmittedEntries)
{
    Device a(true, 1);
    placeConnection(0, 0x101, 0x10101, Connected, &a.record);
    const Bytes conf = rawMessage(0x86, kConf, 0x10101, { 0, 0, 0, 0 });
    feed(conf); // stray: nothing queued
    EXPECT_EQ(a.record.count, 0);
    // A write queued by hand: one entry, the next free one at index 1, and the submitted flag of
    // entry 0 still unset.
    a.record.count = 1;
    a.record.writeIndex = 1;
    feed(conf); // queued but never submitted
    EXPECT_EQ(a.record.count, 1);
    a.record.ring[0].submitted = true;
    // The handle is 0 and the info 0x1101. A refused block keeps its place in the ring, so the
    // count stays 1.
    feed(rawMessage(0x86, kConf, 0x10101, { 0, 0, 0x01, 0x11 })); // refused: stays queued
    EXPECT_EQ(a.record.count, 1);
    EXPECT_TRUE(host::logHas("NOT sent , error: 0x1101"));
    feed(conf);
    EXPECT_EQ(a.record.count, 0);
    // The release moves the read index on from 0 to 1, level with the write index, which leaves
    // the ring empty.
    EXPECT_EQ(a.record.readIndex, 1);
    EXPECT_TRUE(host::logHas("capi: ***** datablock slot 0 ID 0 handle 0 has been sent *****"));
}

TEST_F(MediaDispatch, PairsTheDriverDoesNotHandleAreNotDecoded)
{
    Device a(true, 1);
    // A connected entry with matching identifiers gives a wrongly decoded message something to
    // change. The checks after the loop would show it.
    placeConnection(0, 0x101, 0x10101, Connected, &a.record);
    const struct
    {
        Bytes message;
        const char *printedText;
    } rows[] = {
        { rawMessage(0x03, 0x80, 0x101, {}), "Error: Unknown subcommand in function Handle_CAPI_Msg" },
        { rawMessage(0x01, kInd, 0x101, {}), "Error: Indication not handled in function Handle_Indication" },
        { rawMessage(0x80, kInd, 0x101, { 1, 0, 0 }), "Error: Indication not handled in function Handle_Indication" },
        { rawMessage(0x80, kInd, 0x101, {}), "Error: Indication not handled" }, // no room for its selector
        { rawMessage(0x41, kConf, 0x101, { 0, 0 }), "Error: Confirmation not handled in function Handle_Confirmation" },
        { truncated(rawMessage(0x86, kInd, 0x10101, {}), 10), "Error: Indication not handled" },
        { rawMessage(0x05, kConf, 0x1, { 0x07, 0x20 }), "Error: Info != 0 in LISTEN_CONF" },
        { rawMessage(0x84, kConf, 0x77777, { 0x01, 0x20 }), "Error: invalid NCCI in DISCONNECT_B3_CONF" },
    };
    // The last row's NCCI 0x77777 is in no entry, and the truncated row has only 2 of its 4 NCCI
    // bytes. Each must end in a printed line and nothing more.
    for (const auto &row : rows)
        EXPECT_NE(printed(row.message).find(row.printedText), std::string::npos) << row.printedText;
    EXPECT_EQ(a.state(), Connected);
    EXPECT_EQ(a.index(), 0);
}

TEST_F(MediaDispatch, DataForNoDeviceIsDroppedWithALine)
{
    const Bytes packet = { 0x03, 0x02, 0x21, 0x21, 0x0D };
    // An entry without a device is one way to have no receiver, and an NCCI that no entry holds,
    // 0x99999 below, is the other.
    placeConnection(5, 0x301, 0x10301, Connected, nullptr);
    feed(host::rawDataInd(0x10301, packet.data(), 5, 1));
    feed(host::rawDataInd(0x99999, packet.data(), 5, 1));
    EXPECT_TRUE(host::reports().empty());
    EXPECT_TRUE(host::logHas("capi: [??] connection broke down while processing incoming data!"));
    feed(rawMessage(0x04, kInd, 0x301, { 0, 0 }));
    // With no device to name, the line shows -1 in place of a device number.
    EXPECT_TRUE(host::logHas("capi: [-1] state change unexpected!"));
}

} // namespace
