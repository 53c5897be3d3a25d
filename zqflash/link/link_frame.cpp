// Link frames: checksum, stuffing and the frame holder.
#include "zqflash/link/link_frame.h"

#include <cstring>

namespace zq::link {

// Builds and reads link frames: a checksum byte, a type, an item count, then items that each start
// with a length byte. LinkChecksum covers everything after its own byte and is therefore filled in
// last; it rotates the sum right by one bit before adding each byte, so order matters: 01 02 gives
// 01, then 80 + 02 = 82. TFrameBuffer collects items for BuildFrame or takes them from Parse, and
// NextItem walks through them. Stuffing is a separate step over finished bytes that keeps 02, 03,
// 0C and 0D out of the stream.
uint8_t LinkChecksum(const uint8_t *data, std::size_t size)
{
    uint8_t c = 0;
    for (std::size_t i = 0; i < size; ++i)
        c = static_cast<uint8_t>(static_cast<uint8_t>((c >> 1) | (c << 7)) + data[i]);
    return c;
}

// The output needs room for twice the input, as every byte may become two: 02 0D turns into escape
// 05, escape 08.
std::size_t StuffBytes(const uint8_t *in, std::size_t size, uint8_t *out)
{
    uint8_t *o = out;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = in[i];
        switch (b) {
        case 0x02:
        case 0x03:
            *o++ = kEscape;
            *o++ = static_cast<uint8_t>(b + 3); // 05, 06
            break;
        case 0x0C:
        case 0x0D:
            *o++ = kEscape;
            *o++ = static_cast<uint8_t>(b - 5); // 07, 08
            break;
        default:
            *o++ = b;
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::vector<uint8_t> StuffBytes(const std::vector<uint8_t> &in)
{
    std::vector<uint8_t> out(in.size() * 2);
    out.resize(StuffBytes(in.data(), in.size(), out.data()));
    return out;
}

// Works in place too, since writing never gets ahead of reading and memmove allows overlap. On
// failure outSize is left untouched, though part of the output may already be written.
bool UnstuffBytes(const uint8_t *in, std::size_t size, uint8_t *out, std::size_t *outSize)
{
    static const uint8_t kPlain[4] = { 0x02, 0x03, 0x0C, 0x0D };
    const uint8_t *p = in;
    const uint8_t *end = in + size;
    uint8_t *o = out;
    while (p < end) {
        // Short runs byte by byte (data dense with escapes); once a run is
        // longer, memchr finds its end and the run is moved whole.
        const uint8_t *shortEnd = end - p > 8 ? p + 8 : end;
        while (p < shortEnd && *p != kEscape)
            *o++ = *p++;
        if (p == shortEnd && p < end && *p != kEscape) {
            const void *hit = std::memchr(p, kEscape, static_cast<std::size_t>(end - p));
            const uint8_t *esc = hit ? static_cast<const uint8_t *>(hit) : end;
            const std::size_t run = static_cast<std::size_t>(esc - p);
            if (o != p)
                std::memmove(o, p, run);
            o += run;
            p = esc;
        }
        if (p == end)
            break;
        // An escape needs a partner from 05 to 08; one at the very end of the input is an error.
        // Escape 07 gives 0C.
        if (p + 1 == end || p[1] < 0x05 || p[1] > 0x08)
            return false;
        *o++ = kPlain[p[1] - 0x05];
        p += 2;
    }
    *outSize = static_cast<std::size_t>(o - out);
    return true;
}

uint16_t BlockSum(const uint8_t *data, std::size_t size)
{
    uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += data[i];
    // Keeps the low 16 bits: 258 bytes of FF add up to 65790 and give 254.
    return static_cast<uint16_t>(sum);
}

// One block with a two-byte length and sum, low byte first, instead of a one-byte item length. It
// writes n + 8 bytes: 256 data bytes give length bytes 00 01 and a frame of 264.
std::size_t BuildDataBlockFrame(const uint8_t *data, uint16_t n, uint8_t filler, uint8_t *out)
{
    const uint16_t sum = BlockSum(data, n);
    out[1] = ToExchange::kDataBlock;
    out[2] = 0x01;
    out[3] = static_cast<uint8_t>(n & 0xFF);
    out[4] = static_cast<uint8_t>(n >> 8);
    out[5] = static_cast<uint8_t>(sum & 0xFF);
    out[6] = static_cast<uint8_t>(sum >> 8);
    if (n)
        std::memcpy(out + 7, data, n);
    out[7 + n] = filler;
    out[0] = LinkChecksum(out + 1, std::size_t(n) + 7);
    return std::size_t(n) + 8;
}

TFrameBuffer::TFrameBuffer(int capacity)
    : m_capacity(capacity)
{
}

void TFrameBuffer::Clear()
{
    m_type = 0;
    m_count = 0;
    m_readPos = 0;
    m_used = 0;
}

bool TFrameBuffer::Fits(int len) const
{
    // The 4 stands for the three header bytes and the item's length byte: with capacity 20 and 10
    // bytes used, an item of 6 fits and one of 7 does not. The count must also stay within one
    // byte.
    return len >= 0 && len <= 255 && m_used + len + 4 <= m_capacity && m_used + 1 + len <= kItemArea && m_count < 255;
}

bool TFrameBuffer::AppendItem(const uint8_t *item) { return AppendBytes(item + 1, item[0]); }

bool TFrameBuffer::AppendBytes(const uint8_t *data, int len)
{
    // A refused item leaves the buffer unchanged.
    if (!Fits(len))
        return false;
    m_items[m_used] = static_cast<uint8_t>(len);
    if (len)
        std::memcpy(m_items + m_used + 1, data, static_cast<std::size_t>(len));
    m_used += 1 + len;
    ++m_count;
    return true;
}

// Returns a pointer to the item's length byte inside the buffer, so Clear or a new Parse
// invalidates what it points to. An empty item still moves the position by one.
const uint8_t *TFrameBuffer::NextItem()
{
    if (m_readPos >= m_used)
        return nullptr;
    const uint8_t *item = m_items + m_readPos;
    m_readPos += 1 + item[0];
    return item;
}

void TFrameBuffer::Rewind() { m_readPos = 0; }

std::size_t TFrameBuffer::BuildFrame(uint8_t *out) const
{
    // Nothing is written for an empty buffer, although Parse accepts a frame with count 0.
    if (m_count == 0)
        return 0;
    out[1] = m_type;
    out[2] = static_cast<uint8_t>(m_count & 0xFF);
    std::memcpy(out + 3, m_items, static_cast<std::size_t>(m_used));
    out[0] = LinkChecksum(out + 1, static_cast<std::size_t>(m_used) + 2);
    return static_cast<std::size_t>(m_used) + 3;
}

std::vector<uint8_t> TFrameBuffer::BuildFrame() const
{
    std::vector<uint8_t> out(static_cast<std::size_t>(m_used) + 3);
    out.resize(BuildFrame(out.data()));
    return out;
}

bool TFrameBuffer::Parse(const uint8_t *frame, std::size_t size)
{
    Clear();
    if (size < 3)
        return false;
    const int n = frame[2];
    if (n == 0) {
        if (LinkChecksum(frame + 1, 2) != frame[0])
            return false;
        m_type = frame[1];
        return true;
    }
    std::size_t pos = 3;
    for (int i = 0; i < n; ++i) {
        // The position is checked before the length byte there is read, and the whole item before
        // it is copied.
        if (pos >= size || pos + 1 + frame[pos] > size || m_used + 1 + frame[pos] > m_capacity
            || !AppendItem(frame + pos)) {
            Clear();
            return false;
        }
        pos += 1 + frame[pos];
    }
    // Covers the type, the count and the items just read; bytes after the last item are ignored.
    // The type is stored only once this matches.
    if (LinkChecksum(frame + 1, static_cast<std::size_t>(m_used) + 2) != frame[0]) {
        Clear();
        return false;
    }
    m_type = frame[1];
    return true;
}

// Unlike the member function, an empty list still gives a three-byte frame. Count and lengths are
// stored in one byte, so the caller must keep each at 255 or less.
std::vector<uint8_t> BuildFrame(uint8_t type, const std::vector<std::vector<uint8_t>> &items)
{
    std::vector<uint8_t> out(3);
    out[1] = type;
    out[2] = static_cast<uint8_t>(items.size());
    for (const std::vector<uint8_t> &item : items) {
        out.push_back(static_cast<uint8_t>(item.size()));
        out.insert(out.end(), item.begin(), item.end());
    }
    out[0] = LinkChecksum(out.data() + 1, out.size() - 1);
    return out;
}

} // namespace zq::link
