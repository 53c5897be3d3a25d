// Fuzz target of the link frame decoder: the input is a byte stream as a
// line delivers it. Both scanners run over it in pieces; every accepted
// packet is unstuffed and parsed. The whole input is also unstuffed and
// parsed as one frame. Checks: no crash, nothing read past the input, the
// result does not depend on how the stream was cut, and what parses builds
// back to the bytes it came from.
#include "fuzz/fuzz_check.h"
#include "zqflash/link/link_frame.h"
#include "zqflash/link/link_packet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace zq::link;

namespace {

using Bytes = std::vector<uint8_t>;

struct Result
{
    std::vector<Bytes> frames; // unstuffed frames of accepted packets
    int badStuffing = 0;
};

void checkFrame(const Bytes &frame)
{
    TFrameBuffer rx(TFrameBuffer::kReceiveCapacity);
    if (!rx.Parse(frame.data(), frame.size()))
        return;
    CHECK(rx.used() <= TFrameBuffer::kReceiveCapacity && rx.used() <= TFrameBuffer::kItemArea);
    CHECK(rx.count() == frame[2]);
    // The frame builds back to its own head, items and checksum.
    if (rx.count() > 0) {
        const Bytes again = rx.BuildFrame();
        CHECK(again.size() <= frame.size());
        CHECK(std::memcmp(again.data(), frame.data(), again.size()) == 0);
    }
    int items = 0;
    while (const uint8_t *item = rx.NextItem()) {
        CHECK(item >= rx.items() && item + 1 + item[0] <= rx.items() + rx.used());
        ++items;
    }
    CHECK(items == rx.count());
}

Result scan(LinkLine line, const uint8_t *data, std::size_t size, std::size_t piece)
{
    Result r;
    LinkSequence seq;
    PacketScanner scanner(line, &seq, 600);
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t len = piece < size - pos ? piece : size - pos;
        std::size_t off = 0;
        while (off < len) {
            const std::size_t took = scanner.feed(data + pos + off, len - off);
            CHECK(took <= len - off);
            off += took;
            if (scanner.packetReady()) {
                CHECK(scanner.stuffedSize() <= 600);
                for (std::size_t i = 0; i < scanner.stuffedSize(); ++i)
                    CHECK(scanner.stuffedFrame()[i] != kStart1 && scanner.stuffedFrame()[i] != kEnd);
                Bytes f;
                if (scanner.takeFrame(&f)) {
                    checkFrame(f);
                    r.frames.push_back(f);
                } else {
                    ++r.badStuffing;
                }
            } else {
                CHECK(off == len); // without a ready packet it takes all it is given
            }
        }
        pos += len;
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Unstuff + parse of the whole input as one frame, from an exact-size copy
    // so that a read past the end shows under ASan.
    Bytes in(data, data + size);
    Bytes out(size);
    std::size_t n = 0;
    if (UnstuffBytes(in.data(), in.size(), out.data(), &n)) {
        CHECK(n <= size);
        out.resize(n);
        // Stuffing the result gives the input back when it was canonical.
        bool canonical = true;
        for (uint8_t b : in)
            canonical = canonical && b != 0x02 && b != 0x03 && b != 0x0D;
        if (canonical)
            CHECK(StuffBytes(out) == in);
        checkFrame(out);
    }
    Bytes exact(data, data + size);
    checkFrame(exact);

    for (LinkLine line : { LinkLine::Serial, LinkLine::Isdn }) {
        const Result whole = scan(line, data, size, size ? size : 1);
        const std::size_t piece = size ? 1 + data[0] % 7 : 1;
        const Result cut = scan(line, data, size, piece);
        CHECK(whole.frames == cut.frames && whole.badStuffing == cut.badStuffing);
    }
    return 0;
}
