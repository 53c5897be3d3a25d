// The data path from tables: the keep-alive packet against the link frame
// code, the block of a write, and the receive scanner over data blocks cut
// in every way that matters.
#include "media_driver.h"
#include "test_host.h"

#include "zqflash/link/link_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using namespace zq::media;

Bytes packet(unsigned char sequence, const Bytes &frame)
{
    return zq::link::BuildPacket(zq::link::LinkLine::Isdn, sequence, frame);
}

// One item of three bytes, its first chosen by the caller, so that frames of the same type can
// still differ.
Bytes frameOf(unsigned char type, unsigned char item) { return zq::link::BuildFrame(type, { { item, 0x41, 0x42 } }); }

Bytes repeat(const Bytes &b, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The driver keeps its keep-alive packet as a ready-made constant. Building it again with the link
// code shows that the two agree byte for byte, checksum and sequence bytes included.
TEST(MediaDataPath, KeepAliveIsTheSerialPacketOfItsFrame)
{
    const Bytes item(std::begin(zq::link::kKeepAliveItem), std::end(zq::link::kKeepAliveItem));
    const Bytes frame = zq::link::BuildFrame(zq::link::ToExchange::kKeepAlive, { item });
    ASSERT_EQ(frame[0], 0xFD); // the checksum
    const Bytes built = zq::link::BuildPacket(zq::link::LinkLine::Serial, 0xDE, frame);
    EXPECT_EQ(built, Bytes(std::begin(kKeepAlivePacket), std::end(kKeepAlivePacket)));
}

// With the flag set, whole copies of the packet fill the block as far as they fit and zeros fill
// the rest. Without it, the packet goes out once at its own length.
TEST(MediaDataPath, BlockOfAWrite)
{
    const Bytes p(std::begin(kKeepAlivePacket), std::end(kKeepAlivePacket));
    unsigned char block[kBlockSize];
    // The 0xAA fill makes a byte that buildBlock failed to write stand out from the zeros it must
    // put there.
    std::memset(block, 0xAA, sizeof block);
    ASSERT_EQ(buildBlock(true, p.data(), 24, block), 512);
    // 512 / 24 gives 21 whole copies, 504 bytes, which leaves 8 zeros and no partial copy.
    EXPECT_EQ(Bytes(block, block + 504), repeat(p, 21));
    EXPECT_EQ(Bytes(block + 504, block + 512), Bytes(8, 0));

    std::memset(block, 0xAA, sizeof block);
    ASSERT_EQ(buildBlock(false, p.data(), 24, block), 24);
    EXPECT_EQ(Bytes(block, block + 24), p);

    const Bytes big(512, 0x55);
    ASSERT_EQ(buildBlock(true, big.data(), 512, block), 512);
    EXPECT_EQ(Bytes(block, block + 512), big);
    const Bytes odd(300, 0x66);
    // A second copy of 300 bytes would end at 600, past the block, so there is one copy and 212
    // zeros.
    ASSERT_EQ(buildBlock(true, odd.data(), 300, block), 512);
    EXPECT_EQ(Bytes(block + 300, block + 512), Bytes(212, 0));
}

// One device with a host object of its own, ready, fed block by block.
struct ScanHarness
{
    cdev host {};
    capi_device device;
    // Host object and device point at each other and the report handle is this harness, so it must
    // stay where it was built and not be copied.
    explicit ScanHarness(bool bChannel)
    {
        host.device_number = 3;
        host.report_handle = this;
        host.driver_record = &device;
        device.host = &host;
        device.bChannel = bChannel ? 1 : 0;
        device.ready.store(1);
    }
    // The scanner's state lives in the device, so a packet begun in one feed can be finished by
    // the next one on the same harness.
    void feed(const Bytes &block) { scanBlock(&device, 0, 1, block.data(), static_cast<int>(block.size()), 7); }
};

std::vector<Bytes> reported()
{
    std::vector<Bytes> out;
    for (const auto &r : zq::media::test::reports())
        out.push_back(r.bytes);
    return out;
}

// On the B-channel, repeats within a block are reported once and a packet with unequal sequence
// bytes is dropped. The D-channel reports both as they come. The rows pair the channels to show
// this.
TEST(MediaDataPath, ScannerTable)
{
    const Bytes a = packet(0x21, frameOf(0x20, 1));
    const Bytes b = packet(0x22, frameOf(0x20, 2));
    Bytes mismatched = a;
    // The second byte from the end is the closing sequence number. It becomes 0x23 while the
    // opening one stays 0x21.
    mismatched[mismatched.size() - 2] = 0x23; // trailing sequence byte differs
    // 512 bytes from 03 through 0D, and one more.
    Bytes longest = { 0x03, 0x02, 0x30 };
    // 510 bytes plus the sequence and 0D make 512, the longest packet kept. The next one starts
    // from 511 and ends at 513, one too many.
    longest.resize(510, 0x41);
    longest.push_back(0x30);
    longest.push_back(0x0D);
    Bytes tooLong = { 0x03, 0x02, 0x30 };
    tooLong.resize(511, 0x41);
    tooLong.push_back(0x30);
    tooLong.push_back(0x0D);
    // The zero count is unsigned, so a packet of more than 24 bytes would make the subtraction
    // wrap. Keep the test packet short.
    const Bytes block = join({ repeat(a, 21), Bytes(512 - 21 * a.size(), 0) });
    const std::size_t cut = 5 * a.size() + 7; // inside the sixth copy

    const struct
    {
        const char *name;
        bool bChannel;
        std::vector<Bytes> blocks;
        std::vector<Bytes> expected;
        // Null where the row makes no claim about the log.
        const char *logged;
    } rows[] = {
        { "three copies, B-channel", true, { repeat(a, 3) }, { a }, "no more bytes in block" },
        { "three copies, D-channel", false, { repeat(a, 3) }, { a, a, a }, nullptr },
        { "two packets, B-channel", true, { join({ a, a, b, b }) }, { a, b }, nullptr },
        { "split packet", false, { Bytes(a.begin(), a.begin() + 6), Bytes(a.begin() + 6, a.end()) }, { a },
            "frame incomplete, state out: 3" },
        { "split after 03", false, { Bytes(a.begin(), a.begin() + 1), Bytes(a.begin() + 1, a.end()) }, { a },
            "frame incomplete, state out: 1" },
        { "junk first", false, { join({ { 0x55, 0x0D, 0x02, 0xF0 }, a }) }, { a }, nullptr },
        { "03 41 drops back to idle", false, { join({ { 0x03, 0x41, 0x30, 0x0D }, a }) }, { a },
            "trashy, no dl 2 at 1!" },
        { "03 inside a packet starts anew", false, { join({ { 0x03, 0x02, 0x30, 0x41 }, a }) }, { a }, nullptr },
        { "mismatched sequence bytes, B-channel", true, { mismatched }, {}, nullptr },
        { "mismatched sequence bytes, D-channel", false, { mismatched }, { mismatched }, nullptr },
        { "512 bytes kept", false, { longest }, { longest }, nullptr },
        { "513 bytes dropped", false, { join({ tooLong, a }) }, { a }, "trashy, frame does not fit in buffer" },
        { "513 bytes dropped across blocks", false,
            { Bytes(tooLong.begin(), tooLong.begin() + 300), Bytes(tooLong.begin() + 300, tooLong.end()) }, {},
            "trashy, frame does not fit in buffer" },
        // Each block starts its sequence check anew: the copy that straddles
        // two blocks is reported again, and the host's check drops it.
        { "straddling copies, B-channel", true,
            { Bytes(block.begin(), block.begin() + cut), Bytes(block.begin() + cut, block.end()) }, { a, a }, nullptr },
        { "only zeros", true, { Bytes(512, 0) }, {}, "frame incomplete, state out: 0" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Reports and log lines are kept outside the harness, so without this a row would also see
        // those of the row before.
        zq::media::test::resetHost();
        ScanHarness h(row.bChannel);
        for (const Bytes &blk : row.blocks)
            h.feed(blk);
        EXPECT_EQ(reported(), row.expected);
        if (row.logged)
            EXPECT_TRUE(zq::media::test::logHas(row.logged));
    }
}

// Every cut, the empty block at either end included, must give the same three packets. A D-channel
// device is used because the B-channel's sequence check starts anew with each block, so its
// reports could depend on the cut.
TEST(MediaDataPath, ScannerCutAtEveryByteFindsTheSame)
{
    const Bytes a = packet(0x21, frameOf(0x20, 1));
    const Bytes b = packet(0x2A, frameOf(0x61, 9));
    // A junk byte comes first, and 03 41 is a false start just before b. The scanner has to give
    // it up without losing the 03 that opens b.
    const Bytes stream = join({ { 0x77 }, a, { 0x03, 0x41 }, b, a });
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        zq::media::test::resetHost();
        ScanHarness h(false);
        h.feed(Bytes(stream.begin(), stream.begin() + cut));
        h.feed(Bytes(stream.begin() + cut, stream.end()));
        EXPECT_EQ(reported(), (std::vector<Bytes> { a, b, a })) << "cut at " << cut;
    }
}

TEST(MediaDataPath, NotReadyReportsNothing)
{
    zq::media::test::resetHost();
    ScanHarness h(false);
    // The packet is complete and valid, so the ready flag alone keeps it from the host. The 3 in
    // the log line is the harness's device number.
    h.device.ready.store(0);
    h.feed(packet(0x21, frameOf(0x20, 1)));
    EXPECT_TRUE(reported().empty());
    EXPECT_TRUE(zq::media::test::logHas("[3] not ready to transmit data to zqsock"));
}

TEST(MediaDataPath, ResultClasses)
{
    // Rows sit at both ends of each range and just outside: 0x3301 and 0x3304 give 3, 0x3305 and
    // 0x330A give 4, while the neighbours 0x3300 and 0x330B fall to 1, as does the unknown 0xFFFF.
    const struct
    {
        unsigned reason;
        int result;
    } rows[] = {
        { 0x3400, 0 },
        { 0x3480, 0 },
        { 0x0000, 2 },
        { 0x320D, 2 },
        { 0x320E, 1 },
        { 0x3300, 1 },
        { 0x3301, 3 },
        { 0x3304, 3 },
        { 0x3305, 4 },
        { 0x330A, 4 },
        { 0x330B, 1 },
        { 0x3489, 5 },
        { 0x348A, 5 },
        { 0x34A2, 5 },
        { 0x34A3, 5 },
        { 0x34D9, 5 },
        { 0x3481, 6 },
        { 0x3490, 6 },
        { 0x3491, 6 },
        { 0x34A1, 6 },
        { 0x34BB, 6 },
        { 0x34A5, 7 },
        { 0x34B5, 7 },
        { 0x34B8, 7 },
        { 0x34BA, 8 },
        { 0x3482, 1 },
        { 0x34A4, 1 },
        { 0xFFFF, 1 },
    };
    for (const auto &row : rows)
        EXPECT_EQ(reason_to_result(row.reason), row.result) << std::hex << row.reason;
}

} // namespace
