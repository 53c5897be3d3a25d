// Link packets: a stuffed frame between start bytes 03 02, two copies of a
// sequence number and the end byte 0D (on the serial line led by F0); the
// sequence numbering with its acceptance rules per line; the repeat-mode
// copies of ISDN; and incremental scanners that find accepted packets in the
// bytes a line delivers, however they are cut.
#pragma once

#include "zqflash/link/link_frame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq::link {

enum class LinkLine { Serial, Isdn };

inline constexpr uint8_t kSerialLead = 0xF0;
inline constexpr uint8_t kStart1 = 0x03;
inline constexpr uint8_t kStart2 = 0x02;
inline constexpr uint8_t kEnd = 0x0D;

// Room for the packet of a frame of frameSize bytes on either line.
inline constexpr std::size_t PacketCapacity(std::size_t frameSize) { return 2 * frameSize + 20; }

// Writes the packet of a frame into out (room for PacketCapacity bytes):
// [F0] 03 02 S, the stuffed frame, S, 0D. Returns the packet length.
std::size_t BuildPacket(LinkLine line, uint8_t sequence, const uint8_t *frame, std::size_t size, uint8_t *out);
std::vector<uint8_t> BuildPacket(LinkLine line, uint8_t sequence, const std::vector<uint8_t> &frame);

// Sequence numbers of one device. The transmit counter runs 20..200 and
// wraps; last received starts at 21 and is reset to the reset value, which
// drops to 19 once the first wait of the device's life expired.
class LinkSequence
{
public:
    static constexpr uint8_t kFirst = 20;
    static constexpr uint8_t kLast = 200;
    static constexpr uint8_t kInitialReceived = 21;
    static constexpr uint8_t kResetAfterFirstWait = 19;

    // The number for the next packet; advances the counter (200 -> 20). A
    // counter outside 20..200 counts as 20.
    uint8_t takeTransmit();
    uint8_t transmit() const { return m_transmit; }
    // The next packet repeats the previous number: 20 steps back to 200,
    // since the counter advanced 200 -> 20.
    void stepBackTransmit();
    void resetTransmit() { m_transmit = kFirst; }

    uint8_t lastReceived() const { return m_lastReceived; }
    // Lowers last received by one, so that a repetition is accepted again.
    void stepBackReceive() { m_lastReceived = static_cast<uint8_t>(m_lastReceived - 1); }
    void resetReceive() { m_lastReceived = m_resetValue; }
    uint8_t resetValue() const { return m_resetValue; }
    void setResetValue(uint8_t value) { m_resetValue = value; }

    // Acceptance of a packet with the sequence bytes first and second; an
    // accepted packet becomes last received. Serial: equal and not last
    // received. ISDN: equal and last received + 1, or any but 200 after 200.
    bool accept(LinkLine line, uint8_t first, uint8_t second);

private:
    uint8_t m_transmit = kFirst;
    uint8_t m_lastReceived = kInitialReceived;
    uint8_t m_resetValue = kInitialReceived;
};

// Repeat mode on ISDN: copies of a packet of size bytes back to back, while
// the block still ends within 220 bytes and fewer than 30 were made; a packet
// over 220 bytes goes once.
inline constexpr std::size_t kRepeatBlockLimit = 220;
inline constexpr std::size_t kRepeatMaxCopies = 30;
std::size_t RepeatCopyCount(std::size_t size);
std::vector<uint8_t> RepeatBlock(const uint8_t *packet, std::size_t size);

// Finds accepted packets in the bytes of one line. feed() takes bytes as they
// come and stops right after the end byte of an accepted packet, so the
// caller keeps the rest for later; while a packet is ready it takes nothing.
// The sequence numbers are the device's: an accepted packet advances them,
// a dropped one (repeat, differing or out-of-order numbers, overflow) does
// not. A 03 while collecting starts a packet afresh (a stuffed frame holds
// none), so noise cannot spoil the packet after it.
class PacketScanner
{
public:
    struct Stats
    {
        uint64_t accepted = 0;
        uint64_t repeated = 0; // number was not acceptable (repeat, out of order)
        uint64_t mismatched = 0; // the two sequence bytes differ, or missing
        uint64_t overflowed = 0; // longer than the scanner holds
    };

    // maxBody bounds the bytes between the start bytes and the end byte.
    PacketScanner(LinkLine line, LinkSequence *sequence, std::size_t maxBody);

    // Consumes bytes; returns how many it took.
    std::size_t feed(const uint8_t *data, std::size_t size);

    bool packetReady() const { return m_state == State::Ready; }
    // The ready packet's number and its stuffed frame (between the numbers).
    uint8_t sequence() const { return m_body.empty() ? 0 : m_body.front(); }
    const uint8_t *stuffedFrame() const { return m_body.data() + 1; }
    std::size_t stuffedSize() const { return m_body.size() < 2 ? 0 : m_body.size() - 2; }
    // Unstuffs the ready packet's frame and scans on; false on a bad escape
    // (the NAK path), or when no packet is ready.
    bool takeFrame(std::vector<uint8_t> *frame);

    // Drops the ready packet (or a half one) and scans on.
    void next();
    const Stats &stats() const { return m_stats; }

private:
    enum class State { Search, AfterStart1, Collect, Ready };
    void endOfPacket();

    LinkLine m_line;
    LinkSequence *m_sequence;
    std::size_t m_maxBody;
    State m_state = State::Search;
    std::vector<uint8_t> m_body;
    Stats m_stats;
};

} // namespace zq::link
