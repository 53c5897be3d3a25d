// Link frames of the exchange link: checksum, frame types, byte stuffing and
// the frame holder TFrameBuffer that builds and parses frames.
//
// A frame is: checksum, type, item count N, then N items of one length byte
// and that many bytes. The checksum covers everything after itself. On the
// line a frame is byte-stuffed so that 02, 03 and 0D mark packet borders only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq::link {

// Frame types the PC sends.
namespace ToExchange {
inline constexpr uint8_t kBlockMismatch = 0x00; // block confirmation did not match
inline constexpr uint8_t kBlockMatch = 0x01; // block confirmation matched; also ends a failed login
inline constexpr uint8_t kNak = 0x02; // the last packet was bad, repeat it
inline constexpr uint8_t kEndAfterError = 0x03; // the PC ends the update after an error or a cancel
inline constexpr uint8_t kAbort = 0x04; // a reply had an unexpected type
inline constexpr uint8_t kLogin = 0x20; // access code and date
inline constexpr uint8_t kLoginDone = 0x23;
inline constexpr uint8_t kJob4Request = 0x27;
inline constexpr uint8_t kRequestB = 0x42;
inline constexpr uint8_t kSpeedSwitch = 0x45; // one byte: the speed index
inline constexpr uint8_t kAreaBegin = 0x60; // descriptor forms 0 and 1
inline constexpr uint8_t kDataBlock = 0x62;
inline constexpr uint8_t kLastAreaEnd = 0x64;
inline constexpr uint8_t kUpToDate = 0x65; // one item holding 0x01
inline constexpr uint8_t kToLoader = 0x66; // switch from the main program to the loader
inline constexpr uint8_t kAreaEnd = 0x67; // more areas follow
inline constexpr uint8_t kInfoRequest = 0x68;
inline constexpr uint8_t kSoftwareList = 0x69;
inline constexpr uint8_t kJob2Close = 0x6A;
inline constexpr uint8_t kProcedureClose = 0x6B;
inline constexpr uint8_t kAreaBeginExtended = 0x6D; // descriptor form 2
inline constexpr uint8_t kKeepAlive = 0x72; // the media comm driver's
} // namespace ToExchange

// Frame types the exchange sends.
namespace FromExchange {
inline constexpr uint8_t kAck = 0x01;
inline constexpr uint8_t kNak = 0x02;
inline constexpr uint8_t kInterrupted = 0x03;
inline constexpr uint8_t kError = 0x04;
inline constexpr uint8_t kAckAlternative = 0x15;
inline constexpr uint8_t kLoginRefused = 0x16; // reason byte
inline constexpr uint8_t kLoginRefusedNoText = 0x17;
inline constexpr uint8_t kLoginRefusedText = 0x18; // reason and text
inline constexpr uint8_t kLoginAccepted = 0x20; // version text
inline constexpr uint8_t kRequestBReply = 0x42;
inline constexpr uint8_t kInfoRecord = 0x61;
inline constexpr uint8_t kBlockConfirm = 0x63; // 16-bit value
inline constexpr uint8_t kSkipArea = 0x6C;
} // namespace FromExchange

// The keep-alive item: "P00DIAL20010" and a zero byte.
inline constexpr uint8_t kKeepAliveItem[13]
    = { 0x50, 0x30, 0x30, 0x44, 0x49, 0x41, 0x4C, 0x32, 0x30, 0x30, 0x31, 0x30, 0x00 };

// The escape byte of the stuffing; 02, 03, 0C, 0D travel as 0C 05..08.
inline constexpr uint8_t kEscape = 0x0C;

// Checksum over a run of bytes: rotate right by one within 8 bits, add the
// byte. 0 over nothing.
uint8_t LinkChecksum(const uint8_t *data, std::size_t size);

// Stuffs size bytes into out, which has room for 2 * size bytes; returns the
// stuffed length.
std::size_t StuffBytes(const uint8_t *in, std::size_t size, uint8_t *out);
std::vector<uint8_t> StuffBytes(const std::vector<uint8_t> &in);

// Reverses the stuffing of size bytes into out (room for size bytes; out may
// be in itself). An escape followed by anything but 05..08, or standing last,
// makes the run bad: returns false and *outSize is unspecified. Otherwise
// true with the unstuffed length in *outSize.
bool UnstuffBytes(const uint8_t *in, std::size_t size, uint8_t *out, std::size_t *outSize);

// The 16-bit sum of a data block's bytes (modulo 65536).
uint16_t BlockSum(const uint8_t *data, std::size_t size);

// Data-block frame (type 0x62) for n bytes into out (room for n + 8 bytes):
// checksum, 62, 01, n (low byte first), BlockSum (low byte first), the
// bytes, the filler. Returns n + 8.
std::size_t BuildDataBlockFrame(const uint8_t *data, uint16_t n, uint8_t filler, uint8_t *out);

// Frame holder of the transfer layer: items back to back in a 512-byte area,
// each with its length byte. The capacity bounds appends further: 8242 for
// the update transfer's transmit holder, 300 for every receive holder.
class TFrameBuffer
{
public:
    static constexpr int kItemArea = 512;
    static constexpr int kReceiveCapacity = 300;

    explicit TFrameBuffer(int capacity);

    // Empties the holder (type 0, no items).
    void Clear();

    // True when an item of len data bytes can still be appended: used + len +
    // 4 within the capacity, used + 1 + len within the item area, and the
    // count still fits the frame's one count byte.
    bool Fits(int len) const;

    // Appends one item given as its length byte followed by its bytes.
    // Returns false (and holds what it held) when it does not fit.
    bool AppendItem(const uint8_t *item);
    // The same from loose bytes (len 0..255).
    bool AppendBytes(const uint8_t *data, int len);

    // The next item to hand out (pointing at its length byte), or null when
    // all were handed out.
    const uint8_t *NextItem();
    // Hands the items out again from the first.
    void Rewind();

    // Builds the frame into out (room for used() + 3 bytes): checksum, type,
    // low byte of the count, items. Returns the frame length, or 0 when the
    // holder has no items (such a frame is never sent).
    std::size_t BuildFrame(uint8_t *out) const;
    std::vector<uint8_t> BuildFrame() const;

    // Reads a received, unstuffed frame of size bytes. Valid when the frame
    // has its three head bytes, every item lies within the frame and fits
    // this holder, and the checksum matches; with N = 0 the checksum covers
    // type and count. Bytes after the last item are ignored. An invalid frame
    // leaves the holder empty.
    bool Parse(const uint8_t *frame, std::size_t size);

    uint8_t type() const { return m_type; }
    void setType(uint8_t type) { m_type = type; }
    int count() const { return m_count; }
    int used() const { return m_used; }
    int capacity() const { return m_capacity; }
    void setCapacity(int capacity) { m_capacity = capacity; }
    const uint8_t *items() const { return m_items; }

private:
    uint8_t m_type = 0;
    int32_t m_count = 0;
    uint8_t m_items[kItemArea] = {};
    int m_readPos = 0;
    int32_t m_capacity;
    int32_t m_used = 0;
};

// A frame of one type with the given items (each a vector of its bytes
// without the length byte); empty vectors are empty items.
std::vector<uint8_t> BuildFrame(uint8_t type, const std::vector<std::vector<uint8_t>> &items);

} // namespace zq::link
