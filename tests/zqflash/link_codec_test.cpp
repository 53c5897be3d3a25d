// The exchange link codec: golden vectors, stuffing, frame parsing, sequence
// numbers, repeat copies and the packet scanners of both lines.
#include "zqflash/link/link_frame.h"
#include "zqflash/link/link_packet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace zq::link;

namespace {

using Bytes = std::vector<uint8_t>;

// Turns blank-separated pairs of hex digits into bytes: "F0 03" gives 0xF0, 0x03. Text that does
// not start with a hex digit at a pair makes std::stoi throw.
Bytes hex(const std::string &text)
{
    Bytes out;
    // The condition amounts to i < text.size(); i moves only inside the body, past the blanks and
    // then past one pair.
    for (std::size_t i = 0; i + 1 < text.size() + 1;) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        // Blanks at the end of the text bring i to the end here. Without the break, stoi would get
        // an empty string and throw.
        if (i >= text.size())
            break;
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kKeepAlive(std::begin(kKeepAliveItem), std::end(kKeepAliveItem));

// Builds a data block frame in a buffer 8 bytes larger than the data, then cuts it to the length
// the builder returns. Three data bytes give 11, the whole buffer, as the golden vector shows. The
// length is passed in 16 bits, so data must stay below 65536 bytes.
Bytes dataBlock(const Bytes &data, uint8_t filler)
{
    Bytes out(data.size() + 8);
    out.resize(BuildDataBlockFrame(data.data(), static_cast<uint16_t>(data.size()), filler, out.data()));
    return out;
}

} // namespace

TEST(LinkCodec, GoldenVectors)
{
    struct Row
    {
        const char *what;
        Bytes got;
        Bytes want;
    };
    // The inner braces are one empty item, not an empty list: the frame is checksum 49, type 23,
    // count 01 and the item's length 00.
    const Bytes frame23 = BuildFrame(ToExchange::kLoginDone, { {} });
    const Bytes keepAlive = BuildFrame(ToExchange::kKeepAlive, { kKeepAlive });
    const Bytes block = dataBlock({ 1, 2, 3 }, 0);
    // The packets show the wrapping: serial puts F0 before 03 02, ISDN does not; then come the
    // number (20 is 0x14), the stuffed frame, the number again and 0D. Stuffing turns 02 into 0C
    // 05, 03 into 0C 06 and 0D into 0C 08, so the keep-alive item's length 0D travels as 0C 08.
    // The numbers themselves stand outside the stuffing.
    const Row rows[] = {
        { "checksum of nothing", { LinkChecksum(nullptr, 0) }, hex("00") },
        { "checksum of abc", { LinkChecksum(reinterpret_cast<const uint8_t *>("abc"), 3) }, hex("6C") },
        { "frame 0x23", frame23, hex("49 23 01 00") },
        { "serial packet 0x23", BuildPacket(LinkLine::Serial, 20, frame23), hex("F0 03 02 14 49 23 01 00 14 0D") },
        { "keep-alive frame", keepAlive, hex("FD 72 01 0D 50 30 30 44 49 41 4C 32 30 30 31 30 00") },
        { "ISDN keep-alive packet", BuildPacket(LinkLine::Isdn, 20, keepAlive),
            hex("03 02 14 FD 72 01 0C 08 50 30 30 44 49 41 4C 32 30 30 31 30 00 14 0D") },
        { "data block 01 02 03", block, hex("8A 62 01 03 00 06 00 01 02 03 00") },
        { "serial data block packet", BuildPacket(LinkLine::Serial, 20, block),
            hex("F0 03 02 14 8A 62 01 0C 06 00 06 00 01 0C 05 0C 06 00 14 0D") },
        { "holder frame 0x23",
            [] {
                TFrameBuffer b(8242);
                b.setType(0x23);
                b.AppendBytes(nullptr, 0);
                return b.BuildFrame();
            }(),
            hex("49 23 01 00") },
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(LinkCodec, StuffingRoundTripsAllValues)
{
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    const Bytes stuffed = StuffBytes(all);
    // Four of the 256 values take two bytes, the others one: 256 + 4 = 260.
    EXPECT_EQ(stuffed.size(), 260u);
    // These three values mark where packets start and end, so none may be left inside a stuffed
    // run, or the scanner would take it for a packet limit.
    for (uint8_t b : stuffed)
        EXPECT_TRUE(b != 0x02 && b != 0x03 && b != 0x0D);
    // Unstuffing never makes a run longer, so a buffer of the stuffed size is enough; n then tells
    // how much of it is used.
    Bytes back(stuffed.size());
    std::size_t n = 0;
    ASSERT_TRUE(UnstuffBytes(stuffed.data(), stuffed.size(), back.data(), &n));
    back.resize(n);
    EXPECT_EQ(back, all);

    // In place, as the devices unstuff their receive buffers.
    Bytes inPlace = stuffed;
    ASSERT_TRUE(UnstuffBytes(inPlace.data(), inPlace.size(), inPlace.data(), &n));
    inPlace.resize(n);
    EXPECT_EQ(inPlace, all);
}

TEST(LinkCodec, BadEscapesMakeTheRunBad)
{
    // An escape with nothing after it, and escapes with a second byte that stands for no value; 04
    // and 09 lie just outside the codes 05, 06 and 08 of the golden vectors. The last row starts
    // with a good escape, and the open one at its end still spoils the whole run.
    const char *bad[] = { "0C", "01 0C", "0C 04", "0C 09", "0C 0C", "0C 00 05", "0C FF", "0C 05 0C" };
    for (const char *text : bad) {
        Bytes in = hex(text);
        Bytes out(in.size());
        std::size_t n = 0;
        EXPECT_FALSE(UnstuffBytes(in.data(), in.size(), out.data(), &n)) << text;
    }
}

TEST(LinkCodec, ParseTable)
{
    // Nine bytes: checksum, type 20, count 2, length 4 with "KR71", and length 0 for the empty
    // item. Most rows below are made from it by one change each.
    const Bytes good = BuildFrame(0x20, { { 'K', 'R', '7', '1' }, {} });
    Bytes badSum = good;
    badSum[0] ^= 1;
    // Checksum, type and a count of 0: three bytes are the shortest frame that parses. The
    // checksum covers what follows it, so it is filled in last.
    Bytes count0 = { 0, 0x17, 0 };
    count0[0] = LinkChecksum(count0.data() + 1, 2);
    Bytes count0Bad = count0;
    count0Bad[0] ^= 0x80;
    // 200 empty items: a count of 128 or more reads as unsigned.
    std::vector<Bytes> many(200, Bytes {});
    const Bytes count200 = BuildFrame(0x61, many);
    // Items over the receive capacity of 300 bytes (two of 200).
    const Bytes tooBig = BuildFrame(0x61, { Bytes(200, 1), Bytes(200, 2) });
    // Takes away the length byte of the empty second item, so the count promises one item more
    // than there is.
    Bytes cutItem = good;
    cutItem.pop_back();
    Bytes countPastEnd = good;
    countPastEnd[2] = 3;
    // The checksum is made anew after the count is changed, so the frame can fail only for its
    // count of 3 with two items there.
    countPastEnd[0] = LinkChecksum(countPastEnd.data() + 1, countPastEnd.size() - 1);
    // The checksum is left as it was and the frame still has to parse: the sum runs to the end of
    // the last item, and bytes behind it are ignored.
    Bytes trailing = good;
    trailing.push_back(0x99);

    struct Row
    {
        const char *what;
        Bytes frame;
        bool valid;
        uint8_t type;
        int count;
    };
    const Row rows[] = {
        { "two items", good, true, 0x20, 2 },
        { "bad checksum", badSum, false, 0, 0 },
        { "count 0, good checksum", count0, true, 0x17, 0 },
        { "count 0, bad checksum", count0Bad, false, 0, 0 },
        { "count 200", count200, true, 0x61, 200 },
        { "items over the capacity", tooBig, false, 0, 0 },
        { "last item cut", cutItem, false, 0, 0 },
        { "count past the end", countPastEnd, false, 0, 0 },
        { "bytes after the last item", trailing, true, 0x20, 2 },
        { "empty", {}, false, 0, 0 },
        { "two bytes", hex("17 17"), false, 0, 0 },
    };
    for (const Row &r : rows) {
        TFrameBuffer b(TFrameBuffer::kReceiveCapacity);
        // The buffer gets a type and an item first, so a failed parse must be seen to clear them:
        // type and count then read 0, not 0x77 and 1.
        b.setType(0x77);
        b.AppendBytes(reinterpret_cast<const uint8_t *>("x"), 1);
        EXPECT_EQ(b.Parse(r.frame.data(), r.frame.size()), r.valid) << r.what;
        EXPECT_EQ(b.type(), r.type) << r.what;
        EXPECT_EQ(b.count(), r.count) << r.what;
    }

    TFrameBuffer b(TFrameBuffer::kReceiveCapacity);
    ASSERT_TRUE(b.Parse(good.data(), good.size()));
    // NextItem points at the length byte, with the item's bytes from item + 1 on. An empty item is
    // therefore a valid pointer to a 0, and only the end of the items gives null.
    const uint8_t *item = b.NextItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(item + 1), item[0]), "KR71");
    item = b.NextItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item[0], 0);
    EXPECT_EQ(b.NextItem(), nullptr);
}

TEST(LinkCodec, AppendBounds)
{
    // Capacity: used + L + 4 within it; area: used + 1 + L within 512.
    TFrameBuffer rx(TFrameBuffer::kReceiveCapacity);
    const Bytes big(255, 7);
    EXPECT_TRUE(rx.AppendBytes(big.data(), 255)); // 0 + 255 + 4 <= 300
    EXPECT_FALSE(rx.AppendBytes(big.data(), 41)); // 256 + 41 + 4 = 301
    // 256 + 40 + 4 = 300 just fits. The item takes 41 bytes of the area, as its length byte counts
    // too.
    EXPECT_TRUE(rx.AppendBytes(big.data(), 40));
    EXPECT_EQ(rx.used(), 256 + 41);

    // With this capacity the area of 512 bytes is the limit that is met first. Each item of 255
    // takes 256, so two fill it, and even an empty item would need byte 513.
    TFrameBuffer tx(8242);
    EXPECT_TRUE(tx.AppendBytes(big.data(), 255));
    EXPECT_TRUE(tx.AppendBytes(big.data(), 255)); // used 512 now
    EXPECT_FALSE(tx.AppendBytes(big.data(), 0)); // the area is full
    EXPECT_EQ(tx.count(), 2);

    // The count travels in one byte: a 256th item is refused.
    TFrameBuffer many(8242);
    // Empty items take one byte each, so 255 of them are far from filling the area and only the
    // count can end the loop.
    int appended = 0;
    while (many.AppendBytes(nullptr, 0))
        ++appended;
    EXPECT_EQ(appended, 255);
    EXPECT_EQ(many.BuildFrame()[2], 255);

    TFrameBuffer none(8242);
    uint8_t out[8];
    EXPECT_EQ(none.BuildFrame(out), 0u); // never sent without items
}

TEST(LinkCodec, SequenceTable)
{
    LinkSequence s;
    EXPECT_EQ(s.takeTransmit(), 20);
    // One round is the numbers 20 to 200, 181 in all.
    for (int i = 21; i <= 200; ++i)
        ASSERT_EQ(s.takeTransmit(), i);
    EXPECT_EQ(s.takeTransmit(), 20); // after 200 comes 20
    s.stepBackTransmit();
    EXPECT_EQ(s.takeTransmit(), 20); // the repeat carries the same number

    // Step back across the wrap: 200 went out, the counter shows 20.
    LinkSequence w;
    for (int i = 20; i <= 200; ++i)
        w.takeTransmit();
    // transmit() shows the next number without taking it.
    EXPECT_EQ(w.transmit(), 20);
    w.stepBackTransmit();
    EXPECT_EQ(w.takeTransmit(), 200);
    EXPECT_EQ(w.takeTransmit(), 20);

    struct Row
    {
        LinkLine line;
        uint8_t last;
        // The number before the frame and the one after it, as they stand in the packet.
        uint8_t first, second;
        bool accepted;
    };
    const Row rows[] = {
        { LinkLine::Serial, 21, 22, 22, true },
        { LinkLine::Serial, 21, 21, 21, false }, // a repeat
        { LinkLine::Serial, 21, 90, 90, true }, // any other number
        { LinkLine::Serial, 21, 22, 23, false }, // numbers differ
        { LinkLine::Isdn, 21, 22, 22, true },
        { LinkLine::Isdn, 21, 23, 23, false }, // not last + 1
        { LinkLine::Isdn, 21, 21, 21, false },
        { LinkLine::Isdn, 200, 20, 20, true },
        { LinkLine::Isdn, 200, 77, 77, true }, // after 200 any but 200
        { LinkLine::Isdn, 200, 200, 200, false },
        { LinkLine::Isdn, 19, 20, 20, true }, // after the first wait
        { LinkLine::Isdn, 21, 22, 21, false },
    };
    for (const Row &r : rows) {
        LinkSequence q;
        // The reset value takes effect only with resetReceive(), so the two calls together set the
        // last received number of the row.
        q.setResetValue(r.last);
        q.resetReceive();
        EXPECT_EQ(q.accept(r.line, r.first, r.second), r.accepted) << int(r.last) << " " << int(r.first);
        // A refused packet must leave the last number alone; otherwise one bad packet would change
        // which packet is taken next.
        EXPECT_EQ(q.lastReceived(), r.accepted ? r.first : r.last);
    }

    LinkSequence d;
    // A new sequence starts at 21, which is why the ISDN packets in the tests below begin with 22.
    EXPECT_EQ(d.lastReceived(), 21);
    d.setResetValue(LinkSequence::kResetAfterFirstWait);
    d.resetReceive();
    // With 19 as the last number, the ISDN line takes 20, the first number a new sender uses.
    EXPECT_EQ(d.lastReceived(), 19);
    d.stepBackReceive();
    EXPECT_EQ(d.lastReceived(), 18);
}

TEST(LinkCodec, RepeatCopies)
{
    struct Row
    {
        std::size_t size, copies;
    };
    // The rows fit as many whole copies as go into 220 bytes, but at least 1 and at most 30: 220 /
    // 9 gives 24, 5000 bytes still go once, and 7 bytes give 30 where 31 would fit.
    const Row rows[] = { { 20, 11 }, { 9, 24 }, { 220, 1 }, { 221, 1 }, { 5000, 1 }, { 7, 30 }, { 110, 2 } };
    for (const Row &r : rows) {
        EXPECT_EQ(RepeatCopyCount(r.size), r.copies) << r.size;
        const Bytes packet(r.size, 0x42);
        EXPECT_EQ(RepeatBlock(packet.data(), packet.size()).size(), r.size * r.copies);
    }
}

namespace {

// Feeds a stream in pieces of the given size; collects the accepted frames.
std::vector<Bytes> scanAll(LinkLine line, const Bytes &stream, std::size_t piece, LinkSequence *seq,
    PacketScanner::Stats *stats = nullptr, int *badFrames = nullptr)
{
    PacketScanner scanner(line, seq, 8192);
    std::vector<Bytes> frames;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        const std::size_t len = std::min(piece, stream.size() - pos);
        std::size_t off = 0;
        while (off < len) {
            // feed() may take less than it is offered, since it stops at the end of a packet. The
            // rest is offered again once that packet has been fetched.
            off += scanner.feed(stream.data() + pos + off, len - off);
            if (scanner.packetReady()) {
                Bytes f;
                // False here means a packet whose number was accepted but whose stuffing is bad.
                // Either way the packet is gone afterwards, and without this call feed() would
                // take nothing more and the loop would not end.
                if (scanner.takeFrame(&f))
                    frames.push_back(f);
                else if (badFrames)
                    ++*badFrames;
            }
        }
        pos += len;
    }
    if (stats)
        *stats = scanner.stats();
    return frames;
}

} // namespace

TEST(LinkCodec, ScannersTakeBytesAsTheyCome)
{
    const Bytes f1 = BuildFrame(0x01, { {} });
    // The item holds all the bytes that stuffing and packet limits use, so a missed escape would
    // break the packet apart.
    const Bytes f2 = BuildFrame(0x61, { Bytes { 0x02, 0x03, 0x0C, 0x0D, 0xF0 } });
    const Bytes f3 = dataBlock(Bytes(600, 0x0D), 0);
    for (LinkLine line : { LinkLine::Serial, LinkLine::Isdn }) {
        // The noise ends once in a lone 03 right before a packet, and once in 03 02 41, a packet
        // that is begun but not ended. The scanner must start over at the next 03 02 in both
        // cases.
        const Bytes stream = concat({ hex("F0 55 03 77 03"), BuildPacket(line, 22, f1), hex("99 0D 03 02 41"),
            BuildPacket(line, 23, f2), BuildPacket(line, 23, f2), BuildPacket(line, 24, f3) });
        // Pieces of 1 byte split every marker and escape; the whole stream at once puts several
        // packets into one call. The result must not depend on the pieces.
        for (std::size_t piece : { std::size_t(1), std::size_t(3), std::size_t(17), stream.size() }) {
            LinkSequence seq;
            PacketScanner::Stats st;
            const std::vector<Bytes> frames = scanAll(line, stream, piece, &seq, &st);
            ASSERT_EQ(frames.size(), 3u) << piece;
            EXPECT_EQ(frames[0], f1);
            EXPECT_EQ(frames[1], f2);
            EXPECT_EQ(frames[2], f3);
            EXPECT_EQ(st.repeated, 1u); // the second copy of 23
            EXPECT_EQ(seq.lastReceived(), 24);
        }
    }
}

TEST(LinkCodec, ScannerDropsWhatTheRulesRefuse)
{
    const Bytes f = BuildFrame(0x01, { {} });
    Bytes mismatched = BuildPacket(LinkLine::Isdn, 22, f);
    // The last byte but one is the second number, so this packet says 22 in front and 23 behind.
    mismatched[mismatched.size() - 2] = 23;
    Bytes badEscape = BuildPacket(LinkLine::Isdn, 22, f);
    // Index 4 lies behind 03 02, the number and the checksum, so the bad escape 0C 01 stands
    // inside the frame and the two numbers stay right.
    badEscape.insert(badEscape.begin() + 4, 0x0C);
    badEscape.insert(badEscape.begin() + 5, 0x01);

    int bad = 0;
    LinkSequence seq;
    PacketScanner::Stats st;
    auto frames = scanAll(
        LinkLine::Isdn, concat({ mismatched, BuildPacket(LinkLine::Isdn, 25, f), badEscape }), 5, &seq, &st, &bad);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(st.mismatched, 1u);
    EXPECT_EQ(st.repeated, 1u); // 25 is not 21 + 1
    EXPECT_EQ(bad, 1); // accepted by number, refused by its stuffing

    // A packet over what the scanner holds is dropped; the next one is taken.
    LinkSequence s2;
    // The first packet holds an item of 40 bytes, more than the 16 this scanner keeps; the second
    // has 10 bytes in all. A dropped packet does not stop feed(), so one call takes both.
    PacketScanner small(LinkLine::Serial, &s2, 16);
    const Bytes big = BuildPacket(LinkLine::Serial, 30, BuildFrame(0x61, { Bytes(40, 1) }));
    const Bytes next = BuildPacket(LinkLine::Serial, 31, f);
    const Bytes both = concat({ big, next });
    std::size_t used = small.feed(both.data(), both.size());
    ASSERT_TRUE(small.packetReady());
    EXPECT_EQ(used, both.size());
    EXPECT_EQ(small.sequence(), 31);
    EXPECT_EQ(small.stats().overflowed, 1u);

    // Serial 03 02 S S 0D: accepted by number, its frame is empty and invalid.
    LinkSequence s3;
    PacketScanner one(LinkLine::Serial, &s3, 64);
    const Bytes tiny = hex("03 02 30 30 0D");
    one.feed(tiny.data(), tiny.size());
    ASSERT_TRUE(one.packetReady());
    Bytes frame;
    // Nothing stands between the two numbers, so unstuffing succeeds with no bytes, and it is left
    // to Parse to refuse the empty frame.
    ASSERT_TRUE(one.takeFrame(&frame));
    TFrameBuffer rx(TFrameBuffer::kReceiveCapacity);
    EXPECT_FALSE(rx.Parse(frame.data(), frame.size()));

    // One byte between 02 and 0D is not two numbers, on either line: it is
    // dropped and leaves last received alone, so packet 22 is still taken.
    for (LinkLine line : { LinkLine::Serial, LinkLine::Isdn }) {
        LinkSequence s4;
        PacketScanner lone(line, &s4, 64);
        // The lone byte 0x16 is 22, the number of the packet behind it. Had it counted as
        // received, that packet would be refused as a repeat.
        const Bytes stream = concat({ hex("03 02 16 0D"), BuildPacket(line, 22, f) });
        EXPECT_EQ(lone.feed(stream.data(), stream.size()), stream.size());
        ASSERT_TRUE(lone.packetReady());
        EXPECT_EQ(lone.sequence(), 22);
        EXPECT_EQ(lone.stats().mismatched, 1u);
        EXPECT_EQ(lone.stats().accepted, 1u);
    }
}

TEST(LinkCodec, ReadyPacketKeepsTheBytesAfterIt)
{
    const Bytes f = BuildFrame(0x01, { {} });
    const Bytes a = BuildPacket(LinkLine::Isdn, 22, f);
    const Bytes b = BuildPacket(LinkLine::Isdn, 23, f);
    const Bytes both = concat({ a, b });
    LinkSequence seq;
    PacketScanner s(LinkLine::Isdn, &seq, 8192);
    EXPECT_EQ(s.feed(both.data(), both.size()), a.size());
    EXPECT_EQ(s.feed(both.data() + a.size(), b.size()), 0u); // nothing while one is ready
    Bytes none;
    LinkSequence halfSeq;
    // With 22 as the last number, packet 23 is the next one this line takes.
    halfSeq.setResetValue(22);
    halfSeq.resetReceive();
    PacketScanner half(LinkLine::Isdn, &halfSeq, 8192);
    // All but the closing 0D.
    half.feed(b.data(), b.size() - 1);
    EXPECT_FALSE(half.takeFrame(&none)); // a half packet stays
    half.feed(b.data() + b.size() - 1, 1);
    EXPECT_TRUE(half.packetReady());
    Bytes frame;
    ASSERT_TRUE(s.takeFrame(&frame));
    // The scanner did not keep the bytes it refused, so the caller has to offer them again from
    // the same place.
    EXPECT_EQ(s.feed(both.data() + a.size(), b.size()), b.size());
    EXPECT_TRUE(s.packetReady());
    EXPECT_EQ(s.sequence(), 23);
}

TEST(LinkCodec, RandomFramesRoundTripThroughPackets)
{
    // The fixed seed makes each run use the same frames.
    std::mt19937 rng(7);
    LinkSequence tx;
    LinkSequence rx;
    rx.setResetValue(LinkSequence::kResetAfterFirstWait); // takes 20 first
    rx.resetReceive();
    Bytes stream;
    std::vector<Bytes> sent;
    // 400 packets go more than twice round the 181 numbers, so the wrap from 200 to 20 is met on
    // both sides.
    for (int i = 0; i < 400; ++i) {
        // One to four items of at most 59 bytes need at most 4 * 60 = 240 bytes of the area, which
        // keeps every frame within the receive capacity of 300 for the parse at the end.
        std::vector<Bytes> items(1 + rng() % 4);
        for (Bytes &item : items) {
            item.resize(rng() % 60);
            // Two of three bytes are below 16, where the values that need stuffing lie, so escapes
            // are frequent.
            for (uint8_t &b : item)
                b = static_cast<uint8_t>(rng() % 3 ? rng() % 16 : rng());
        }
        sent.push_back(BuildFrame(static_cast<uint8_t>(rng()), items));
        const Bytes p = BuildPacket(LinkLine::Isdn, tx.takeTransmit(), sent.back());
        stream.insert(stream.end(), p.begin(), p.end());
    }
    // The ISDN line takes only the number that follows, so a single lost packet would also lose
    // those after it and show in the comparison.
    const std::vector<Bytes> got = scanAll(LinkLine::Isdn, stream, 1 + rng() % 50, &rx);
    ASSERT_EQ(got, sent);
    for (const Bytes &f : got) {
        TFrameBuffer b(TFrameBuffer::kReceiveCapacity);
        EXPECT_TRUE(b.Parse(f.data(), f.size()));
    }
}
