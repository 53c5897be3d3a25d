// Link packets, sequence numbers, repeat copies and the packet scanners.
#include "zqflash/link/link_packet.h"

#include <algorithm>
#include <cstring>

namespace zq::link {

// Only the frame is stuffed. The sequence bytes go out raw, which works because the numbers of
// takeTransmit(), 20..200, never equal a border byte or the escape. The fixed bytes come to six on
// the serial line and five on ISDN.
std::size_t BuildPacket(LinkLine line, uint8_t sequence, const uint8_t *frame, std::size_t size, uint8_t *out)
{
    uint8_t *o = out;
    if (line == LinkLine::Serial)
        *o++ = kSerialLead;
    *o++ = kStart1;
    *o++ = kStart2;
    *o++ = sequence;
    o += StuffBytes(frame, size, o);
    *o++ = sequence;
    *o++ = kEnd;
    return static_cast<std::size_t>(o - out);
}

std::vector<uint8_t> BuildPacket(LinkLine line, uint8_t sequence, const std::vector<uint8_t> &frame)
{
    // Sized for a frame whose bytes all double, then cut to the real length: a 10-byte frame gets
    // 40 bytes of room and fills at most 26 of them.
    std::vector<uint8_t> out(PacketCapacity(frame.size()));
    out.resize(BuildPacket(line, sequence, frame.data(), frame.size(), out.data()));
    return out;
}

uint8_t LinkSequence::takeTransmit()
{
    if (m_transmit < kFirst || m_transmit > kLast)
        m_transmit = kFirst;
    const uint8_t value = m_transmit;
    m_transmit = value == kLast ? kFirst : static_cast<uint8_t>(value + 1);
    return value;
}

void LinkSequence::stepBackTransmit()
{
    // After packet 57 the counter stands at 58; one step back makes the next packet 57 again. The
    // step is blind to what was sent, so a second one in a row goes back to 56.
    m_transmit = m_transmit <= kFirst ? kLast : static_cast<uint8_t>(m_transmit - 1);
}

bool LinkSequence::accept(LinkLine line, uint8_t first, uint8_t second)
{
    if (first != second)
        return false;
    // Serial takes a jump to another number, ISDN does not: with 57 last received only 58 passes.
    // A repeated 57 passes after stepBackReceive() has lowered the value to 56. The sum is done in
    // int, so 255 + 1 is 256 and cannot match 0.
    bool ok;
    if (line == LinkLine::Serial)
        ok = first != m_lastReceived;
    else
        ok = int(first) == int(m_lastReceived) + 1 || (m_lastReceived == kLast && first != kLast);
    if (ok)
        m_lastReceived = first;
    return ok;
}

std::size_t RepeatCopyCount(std::size_t size)
{
    // Size 0 is caught here because it would divide by zero below.
    if (size == 0 || size > kRepeatBlockLimit)
        return 1;
    // 50 bytes give 4 copies (200 bytes), 111 bytes give 1, and 7 bytes would give 31 but are held
    // to 30.
    return std::min(kRepeatMaxCopies, kRepeatBlockLimit / size);
}

std::vector<uint8_t> RepeatBlock(const uint8_t *packet, std::size_t size)
{
    const std::size_t copies = RepeatCopyCount(size);
    std::vector<uint8_t> out(size * copies);
    for (std::size_t i = 0; i < copies; ++i)
        std::memcpy(out.data() + i * size, packet, size);
    return out;
}

PacketScanner::PacketScanner(LinkLine line, LinkSequence *sequence, std::size_t maxBody)
    : m_line(line)
    , m_sequence(sequence)
    , m_maxBody(maxBody)
{
    m_body.reserve(maxBody);
}

// State and the half-collected body outlive the call, so a 03 that ends one chunk and a 02 that
// opens the next still start a packet.
std::size_t PacketScanner::feed(const uint8_t *data, std::size_t size)
{
    const uint8_t *p = data;
    const uint8_t *end = data + size;
    while (p < end && m_state != State::Ready) {
        switch (m_state) {
        case State::Search: {
            const void *hit = std::memchr(p, kStart1, static_cast<std::size_t>(end - p));
            // Without a 03 the rest is noise and is taken whole. The serial lead F0 is skipped the
            // same way, unchecked.
            if (!hit)
                return size;
            p = static_cast<const uint8_t *>(hit) + 1;
            m_state = State::AfterStart1;
            break;
        }
        case State::AfterStart1:
            if (*p == kStart2) {
                m_body.clear();
                m_state = State::Collect;
            } else if (*p != kStart1) {
                // In 03 03 02 the second 03 may be the real start, so a repeated 03 keeps this
                // state.
                m_state = State::Search;
            }
            ++p;
            break;
        case State::Collect: {
            // The body runs to the next 0D; a 03 before it starts afresh.
            const void *endHit = std::memchr(p, kEnd, static_cast<std::size_t>(end - p));
            const uint8_t *stop = endHit ? static_cast<const uint8_t *>(endHit) : end;
            // Searching only up to the 0D lets whichever border byte comes first decide.
            const void *startHit = std::memchr(p, kStart1, static_cast<std::size_t>(stop - p));
            if (startHit)
                stop = static_cast<const uint8_t *>(startHit);
            const std::size_t run = static_cast<std::size_t>(stop - p);
            // The limit counts both sequence bytes. p stays on the border byte, so a 03 found
            // there can still start the next packet.
            if (m_body.size() + run > m_maxBody) {
                ++m_stats.overflowed;
                m_body.clear();
                m_state = State::Search;
                p = stop;
                break;
            }
            m_body.insert(m_body.end(), p, stop);
            p = stop;
            if (p == end)
                break;
            ++p;
            if (startHit)
                m_state = State::AfterStart1;
            else
                endOfPacket();
            break;
        }
        case State::Ready:
            break;
        }
    }
    return static_cast<std::size_t>(p - data);
}

void PacketScanner::endOfPacket()
{
    // A packet carries its number twice; one byte between 02 and 0D is not
    // two numbers and must not move last received. An empty frame between
    // two numbers is taken and fails its parse (the NAK path).
    if (m_body.size() < 2) {
        ++m_stats.mismatched;
        m_state = State::Search;
        return;
    }
    const uint8_t first = m_body.front();
    const uint8_t last = m_body.back();
    if (first != last) {
        ++m_stats.mismatched;
        m_state = State::Search;
        return;
    }
    // accept() also stores the number, so it may run only once per packet: asked again, it would
    // refuse the same one.
    if (!m_sequence->accept(m_line, first, last)) {
        ++m_stats.repeated;
        m_state = State::Search;
        return;
    }
    ++m_stats.accepted;
    m_state = State::Ready;
}

bool PacketScanner::takeFrame(std::vector<uint8_t> *frame)
{
    if (m_state != State::Ready)
        return false; // a packet being collected stays
    const std::size_t n = stuffedSize();
    frame->resize(n);
    std::size_t outSize = 0;
    // Unstuffing never lengthens, so n bytes are enough. On a bad escape the packet is dropped
    // although its number already counts as received; the sender's repetition passes only after
    // stepBackReceive().
    const bool ok = UnstuffBytes(stuffedFrame(), n, frame->data(), &outSize);
    frame->resize(ok ? outSize : 0);
    next();
    return ok;
}

void PacketScanner::next()
{
    m_body.clear();
    m_state = State::Search;
}

} // namespace zq::link
