// The simulator's link codec (see exchange_codec.h).
#include "exchange_codec.h"

#include <algorithm>

namespace exsim {

// Turns message frames into link bytes and back for the simulator, with hex helpers for text.
// Outgoing data passes through encodeFrame or encodeBlock, which put a checksum in front, then
// through encodePacket, which stuffs the frame and adds sequence and end bytes. Incoming bytes
// collect in PacketScanner until next cuts out a packet, whose contents must go through unstuff
// before decodeFrame checks layout and sums. Stuffing keeps 02, 03 and 0D out of a frame's link
// bytes, and the scanner relies on this to find packet borders.
uint8_t checksum(const uint8_t *data, size_t n)
{
    unsigned c = 0;
    // The sum is rotated right by one bit before each addition, so byte order matters: 01 02 gives
    // 01, then 80 + 02 = 82.
    for (size_t i = 0; i < n; ++i)
        c = ((((c >> 1) | (c << 7)) & 0xFF) + data[i]) & 0xFF;
    return uint8_t(c);
}

Bytes stuff(const Bytes &frame)
{
    Bytes out;
    out.reserve(frame.size() * 2);
    for (uint8_t b : frame) {
        switch (b) {
        case 0x02:
            out.push_back(0x0C), out.push_back(0x05);
            break;
        case 0x03:
            out.push_back(0x0C), out.push_back(0x06);
            break;
        // The escape byte needs escaping too, or unstuff would read a plain 0C as the start of a
        // pair.
        case 0x0C:
            out.push_back(0x0C), out.push_back(0x07);
            break;
        case 0x0D:
            out.push_back(0x0C), out.push_back(0x08);
            break;
        default:
            out.push_back(b);
        }
    }
    return out;
}

bool unstuff(const uint8_t *data, size_t n, Bytes *out)
{
    static const uint8_t plain[4] = { 0x02, 0x03, 0x0C, 0x0D };
    out->clear();
    for (size_t i = 0; i < n; ++i) {
        if (data[i] != 0x0C) {
            out->push_back(data[i]);
            continue;
        }
        // The length test comes first so that a 0C standing last is not read past. Bytes decoded
        // before a bad escape stay in out.
        if (i + 1 >= n || data[i + 1] < 0x05 || data[i + 1] > 0x08)
            return false;
        out->push_back(plain[data[++i] - 0x05]);
    }
    return true;
}

Bytes encodeFrame(uint8_t type, const std::vector<Bytes> &items)
{
    // Count and item lengths take one byte each, so neither may exceed 255. Byte 0 waits for the
    // checksum, which covers everything after it.
    Bytes f { 0, type, uint8_t(items.size()) };
    for (const Bytes &item : items) {
        f.push_back(uint8_t(item.size()));
        f.insert(f.end(), item.begin(), item.end());
    }
    f[0] = checksum(f.data() + 1, f.size() - 1);
    return f;
}

uint16_t blockSum(const Bytes &data)
{
    unsigned s = 0;
    for (uint8_t b : data)
        s += b;
    return uint16_t(s);
}

Bytes encodeBlock(const Bytes &data)
{
    const size_t n = data.size();
    const uint16_t sum = blockSum(data);
    // Length and sum go low byte first: 300 data bytes give 2C 01.
    Bytes f { 0, 0x62, 0x01, uint8_t(n), uint8_t(n >> 8), uint8_t(sum), uint8_t(sum >> 8) };
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0);
    f[0] = checksum(f.data() + 1, f.size() - 1);
    return f;
}

ParseResult decodeFrame(const Bytes &raw, Frame *out)
{
    *out = Frame();
    if (raw.size() < 3)
        return ParseResult::BadLayout;
    out->type = raw[1];
    if (raw[1] == 0x62) {
        if (raw.size() < 8)
            return ParseResult::BadLayout;
        const size_t n = raw[3] | (raw[4] << 8);
        // Seven header bytes and the filler make the 8; the checksum below covers all but byte 0.
        if (raw.size() != n + 8)
            return ParseResult::BadLayout;
        if (checksum(raw.data() + 1, n + 7) != raw[0])
            return ParseResult::BadChecksum;
        out->blockSum = uint16_t(raw[5] | (raw[6] << 8));
        out->blockData.assign(raw.begin() + 7, raw.begin() + 7 + long(n));
        return blockSum(out->blockData) == out->blockSum ? ParseResult::Ok : ParseResult::BadBlockSum;
    }
    size_t pos = 3;
    for (unsigned i = 0; i < raw[2]; ++i) {
        // Both the length byte and the item it announces must lie inside raw. Layout is tested
        // before the checksum, so a damaged length can report BadLayout.
        if (pos >= raw.size() || pos + 1 + raw[pos] > raw.size())
            return ParseResult::BadLayout;
        out->items.emplace_back(raw.begin() + long(pos) + 1, raw.begin() + long(pos) + 1 + raw[pos]);
        pos += 1 + raw[pos];
    }
    // Sums only up to the last counted item; bytes beyond it are ignored.
    if (checksum(raw.data() + 1, pos - 1) != raw[0])
        return ParseResult::BadChecksum;
    return ParseResult::Ok;
}

Bytes encodePacket(uint8_t seq, const Bytes &frame, bool leadingF0)
{
    Bytes p;
    if (leadingF0)
        p.push_back(0xF0);
    p.push_back(0x03);
    p.push_back(0x02);
    // The sequence byte goes out unstuffed, so it must not be 0D, which would end the packet
    // early.
    p.push_back(seq);
    const Bytes s = stuff(frame);
    p.insert(p.end(), s.begin(), s.end());
    p.push_back(seq);
    p.push_back(0x0D);
    return p;
}

bool PacketScanner::next(Packet *out)
{
    const auto end = std::find(m_buf.begin(), m_buf.end(), uint8_t(0x0D));
    if (end == m_buf.end())
        return false;
    // The last 03 02 before the end byte starts the packet: a stuffed frame
    // holds neither byte, so earlier ones are noise.
    auto start = m_buf.end();
    for (auto it = m_buf.begin(); it + 1 < end; ++it)
        if (it[0] == 0x03 && it[1] == 0x02)
            start = it;
    bool found = false;
    // The shortest packet is 03 02 S S 0D, where end - start is 4 and the stuffed part is empty.
    if (start != m_buf.end() && end - start >= 4) {
        out->seq = start[2];
        out->seqMatch = start[2] == end[-1];
        out->stuffed.assign(start + 3, end - 1);
        // A single F0 before 03 02 is the serial packet's own lead byte.
        const auto lead = start != m_buf.begin() && start[-1] == 0xF0 ? start - 1 : start;
        m_skipped += size_t(lead - m_buf.begin());
        found = true;
    } else {
        m_skipped += size_t(end - m_buf.begin()) + 1;
    }
    m_buf.erase(m_buf.begin(), end + 1);
    // Each failed round has removed at least the end byte, so the recursion stops once no 0D is
    // left.
    return found || next(out);
}

std::string hex(const uint8_t *data, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

bool fromHex(const std::string &text, Bytes *out)
{
    out->clear();
    // -1 means no half byte is waiting. Blanks may even split a byte, so "1 2" gives 12.
    int high = -1;
    for (char c : text) {
        if (c == ' ')
            continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        if (high < 0) {
            high = v;
        } else {
            out->push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return high < 0;
}

} // namespace exsim
