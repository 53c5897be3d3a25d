// The exchange simulator's own link codec: checksum, stuffing, frames and
// packets, written apart from the product's so that one misreading cannot
// hide itself on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exsim {

using Bytes = std::vector<uint8_t>;

uint8_t checksum(const uint8_t *data, size_t n);

Bytes stuff(const Bytes &frame);
// False for an escape followed by anything but 05..08, or standing last.
bool unstuff(const uint8_t *data, size_t n, Bytes *out);

struct Frame
{
    uint8_t type = 0;
    std::vector<Bytes> items;
    // Data block (type 0x62) fields; items stay empty for a block.
    Bytes blockData;
    uint16_t blockSum = 0;
};

// Frame bytes: checksum, type, count, items.
Bytes encodeFrame(uint8_t type, const std::vector<Bytes> &items);
// Data-block frame: checksum, 62, 01, n, sum, data, filler 0.
Bytes encodeBlock(const Bytes &data);
uint16_t blockSum(const Bytes &data);

enum class ParseResult { Ok, BadChecksum, BadLayout, BadBlockSum };
ParseResult decodeFrame(const Bytes &raw, Frame *out);

// Serial packets start with F0; ISDN packets do not.
Bytes encodePacket(uint8_t seq, const Bytes &frame, bool leadingF0);

// Scans a byte stream for packets (03 02 S ... S 0D), keeping bytes after a
// packet's end for the next one.
class PacketScanner
{
public:
    struct Packet
    {
        uint8_t seq = 0;
        bool seqMatch = false; // both sequence bytes agree
        Bytes stuffed; // between the sequence bytes
    };
    void feed(const uint8_t *data, size_t n) { m_buf.insert(m_buf.end(), data, data + n); }
    // Next packet; false when no complete one. Noise before a packet is
    // counted in skipped().
    bool next(Packet *out);
    size_t skipped() const { return m_skipped; }
    void clear()
    {
        m_buf.clear();
        m_skipped = 0;
    }

private:
    Bytes m_buf;
    size_t m_skipped = 0;
};

std::string hex(const uint8_t *data, size_t n);
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }
// Hex digits (blanks allowed) to bytes; false on a bad digit or odd count.
bool fromHex(const std::string &text, Bytes *out);

} // namespace exsim
