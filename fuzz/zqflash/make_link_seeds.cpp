// Writes the seed streams of the link frame fuzz target: packets of both
// lines as the devices send them (keep-alive, login reply, data blocks dense
// with stuffed bytes, repeat-mode copies), with noise, cuts and bad escapes.
#include "zqflash/link/link_frame.h"
#include "zqflash/link/link_packet.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace zq::link;
using Bytes = std::vector<uint8_t>;

namespace {

// Binary mode keeps bytes such as 0x0A unchanged on every platform. The folder must already exist:
// a failed open is not reported.
void write(const std::string &dir, const std::string &name, const Bytes &b)
{
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Nothing is put between the parts, so one packet's last byte touches the next one's first, as on
// a line.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_link_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Bytes keepAlive
        = BuildFrame(ToExchange::kKeepAlive, { Bytes(std::begin(kKeepAliveItem), std::end(kKeepAliveItem)) });
    const Bytes version = BuildFrame(FromExchange::kLoginAccepted, { Bytes { 'K', 'R', '7', '1', '\t', '2', '1' } });
    Bytes dense(300);
    // The modulo keeps the index off the literal's closing zero; 300 bytes give each of the four
    // values 75 times.
    for (std::size_t i = 0; i < dense.size(); ++i)
        dense[i] = static_cast<uint8_t>("\x02\x03\x0c\x0d"[i % 4]);
    Bytes block(dense.size() + 8);
    // The buffer starts with 8 bytes to spare for what the frame adds, then shrinks to the length
    // the builder returns. The builder has finished writing before the resize takes effect.
    block.resize(BuildDataBlockFrame(dense.data(), static_cast<uint16_t>(dense.size()), 0, block.data()));
    const Bytes confirm = BuildFrame(FromExchange::kBlockConfirm, { Bytes { 0x00, 0x00 } });

    write(dir, "serial_keepalive", BuildPacket(LinkLine::Serial, 22, keepAlive));
    // Two noise bytes come first, then number 22 twice and 23 once, so the stream holds a repeated
    // packet followed by a new one.
    write(dir, "serial_sequence",
        join({ Bytes { 0x55, 0xF0 }, BuildPacket(LinkLine::Serial, 22, version),
            BuildPacket(LinkLine::Serial, 22, version), BuildPacket(LinkLine::Serial, 23, confirm) }));
    write(dir, "isdn_sequence",
        join({ BuildPacket(LinkLine::Isdn, 22, version), BuildPacket(LinkLine::Isdn, 23, block) }));
    const Bytes p = BuildPacket(LinkLine::Isdn, 22, confirm);
    write(dir, "isdn_repeat", RepeatBlock(p.data(), p.size()));
    Bytes cut = BuildPacket(LinkLine::Serial, 40, block);
    // Half a packet loses its tail, so the scanner meets the start of packet 41 while still inside
    // packet 40.
    cut.resize(cut.size() / 2);
    write(dir, "cut_then_whole", join({ cut, BuildPacket(LinkLine::Serial, 41, confirm) }));
    Bytes badEscape = BuildPacket(LinkLine::Isdn, 22, version);
    // Overwriting two bytes inside the finished packet leaves 0x0C followed by 0x09, aimed at the
    // target's count of bad stuffing.
    badEscape[5] = 0x0C;
    badEscape[6] = 0x09;
    write(dir, "bad_escape", badEscape);
    write(dir, "tiny", Bytes { 0x03, 0x02, 0x30, 0x0D, 0x03, 0x02, 0x0D });
    // A bare frame without a packet around it suits the target's other path, which parses the
    // whole input as one frame.
    write(dir, "frame_only", confirm);
    return 0;
}
