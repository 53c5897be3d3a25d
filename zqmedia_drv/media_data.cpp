// The data path of a media comm device: the receive scanner that finds link
// packets (03 02 S ... S 0D) in the data blocks of its connection, the send
// ring of eight 512-byte blocks, and the keep-alive packet of mode 0. On a
// B-channel every block is filled with copies of the packet and only one copy
// of each is passed on. Nothing here allocates or formats beyond the host's
// log calls.
#include "media_driver.h"

#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zq::media {

// F0 03 02 DE, the stuffed frame of type 0x72 with the item P00DIAL20010 and a
// zero byte (checksum FD, length 0D stuffed as 0C 08), DE 0D.
const unsigned char kKeepAlivePacket[24] = { 0xF0, 0x03, 0x02, 0xDE, 0xFD, 0x72, 0x01, 0x0C, 0x08, 0x50, 0x30, 0x30,
    0x44, 0x49, 0x41, 0x4C, 0x32, 0x30, 0x30, 0x31, 0x30, 0x00, 0xDE, 0x0D };

namespace {

int64_t wallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

Clock g_clock { &wallSeconds, std::chrono::milliseconds(1000) };

bool dumping(const capi_device *device)
{
    return (device->host->debug_flags & (CDEV_DEBUG_DUMP | CDEV_DEBUG_DUMP_STYLE)) != 0;
}

void dump(const capi_device *device, const char *kind, const unsigned char *bytes, int length)
{
    log_printf(logger, 1, "capi: [%i] [%s] %3i: ", device->host->device_number, kind, length);
    data_dump(bytes, length, device->host->debug_flags & CDEV_DEBUG_DUMP_STYLE);
    log_printf(logger, 0, "\n");
}

// The first byte of [from, end) that is 03 or 0D, or end: sixteen bytes a
// step where SSE2 is there (every x86-64), one a step elsewhere.
const unsigned char *nextMark(const unsigned char *from, const unsigned char *end)
{
    const unsigned char *p = from;
#if defined(__SSE2__)
    const __m128i start = _mm_set1_epi8(0x03);
    const __m128i close = _mm_set1_epi8(0x0D);
    // Short runs (a B-channel copy) here; long ones by memchr, which is wider.
    const unsigned char *shortEnd = end - p > 64 ? p + 64 : end;
    for (; shortEnd - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, start), _mm_cmpeq_epi8(v, close)));
        if (hits)
            return p + __builtin_ctz(static_cast<unsigned>(hits));
    }
    if (shortEnd != end) {
        const auto *closing
            = static_cast<const unsigned char *>(std::memchr(p, 0x0D, static_cast<std::size_t>(end - p)));
        const unsigned char *limit = closing ? closing : end;
        const auto *opening
            = static_cast<const unsigned char *>(std::memchr(p, 0x03, static_cast<std::size_t>(limit - p)));
        return opening ? opening : limit;
    }
#endif
    for (; p < end; ++p) {
        if (*p == 0x03 || *p == 0x0D)
            return p;
    }
    return end;
}

} // namespace

void setClock(const Clock &clock)
{
    g_clock = clock;
    if (!g_clock.nowSeconds)
        g_clock.nowSeconds = &wallSeconds;
}

const Clock &clock() { return g_clock; }

void scanBlock(capi_device *device, int slot, int connection, const unsigned char *bytes, int length, unsigned handle)
{
    Scanner &s = device->scanner;
    const int number = device->host->device_number;
    log_printf(logger, 1, "capi: [%i] ***** incoming data, slot %d ID %d, size %d , handle %u *****", number, slot,
        connection, length, handle);
    log_printf(logger, 1, "capi: [%i] got data-chunk length %i, state in %i", number, length, s.state);
    int lastReported = 0xFF; // per block: a resend after a NAK repeats its number
    const unsigned char *const begin = bytes;
    const unsigned char *const end = bytes + length;
    const unsigned char *p = begin;
    // A packet that began in this block is read where it lies; its bytes go
    // to the packet buffer only when the block ends before the packet does.
    const unsigned char *inBlock = nullptr;
    while (p < end) {
        // Runs that change nothing are skipped in bulk: idle bytes up to the
        // next 03, packet bytes up to the next 03 or 0D.
        if (s.state == 0 && *p != 0x03) {
            const auto *start
                = static_cast<const unsigned char *>(std::memchr(p, 0x03, static_cast<std::size_t>(end - p)));
            if (!start)
                break;
            p = start;
        } else if (s.state == 3 && *p != 0x03 && *p != 0x0D) {
            const unsigned char *mark = nextMark(p, end);
            const int run = static_cast<int>(mark - p);
            const int room = kBlockSize - s.count;
            const int taken = run <= room ? run : room;
            if (!inBlock)
                std::memcpy(s.packet + s.count, p, static_cast<std::size_t>(taken));
            s.count += taken;
            if (taken > 0)
                s.lastByte = p[taken - 1];
            p += taken;
            if (run <= room)
                continue;
            log_printf(logger, 1, "capi: [%i] trashy, frame does not fit in buffer", number);
            s.state = 0;
            inBlock = nullptr;
            ++p;
            continue;
        }
        const unsigned char b = *p;
        const int at = static_cast<int>(p - begin);
        // A whole packet within the block, 03 02 S ... 0D, in one step: the
        // same lines and the same result as byte by byte.
        bool whole = false;
        if (b == 0x03 && end - p >= 4 && p[1] == 0x02 && p[2] != 0x03) {
            const unsigned char *mark = nextMark(p + 3, end);
            if (mark < end && *mark == 0x0D && mark - p < kBlockSize) {
                log_printf(logger, 1, "capi: [%i] found dl 1 at %i", number, at);
                log_printf(logger, 1, "capi: [%i] found dl 2 at %i", number, at + 1);
                s.leading = p[2];
                log_printf(logger, 1, "capi: [%i] found bn at %i: %.2x", number, at + 2, p[2]);
                log_printf(logger, 1, "capi: [%i] found dl 3 at %i", number, static_cast<int>(mark - begin));
                s.state = 4;
                s.count = static_cast<int>(mark - p) + 1;
                s.lastByte = mark[-1];
                inBlock = p;
                p = mark + 1;
                whole = true;
            }
        }
        if (!whole) {
            if (b == 0x03) {
                s.state = 1;
                s.count = 0;
                inBlock = p;
                log_printf(logger, 1, "capi: [%i] found dl 1 at %i", number, at);
            } else if (s.state == 1) {
                if (b == 0x02) {
                    s.state = 2;
                    log_printf(logger, 1, "capi: [%i] found dl 2 at %i", number, at);
                } else {
                    s.state = 0;
                    log_printf(logger, 1, "capi: [%i] trashy, no dl 2 at %i!", number, at);
                }
            } else if (s.state == 2) {
                s.state = 3;
                s.leading = b;
                log_printf(logger, 1, "capi: [%i] found bn at %i: %.2x", number, at, b);
            } else if (s.state == 3 && b == 0x0D) {
                s.state = 4;
                log_printf(logger, 1, "capi: [%i] found dl 3 at %i", number, at);
            }
            ++p;
            if (s.state != 0) {
                if (s.count < kBlockSize) {
                    if (!inBlock)
                        s.packet[s.count] = b;
                    ++s.count;
                    if (s.state != 4)
                        s.lastByte = b;
                } else {
                    log_printf(logger, 1, "capi: [%i] trashy, frame does not fit in buffer", number);
                    s.state = 0;
                }
            }
            if (s.state == 0)
                inBlock = nullptr;
            if (s.state != 4)
                continue;
        }

        const unsigned char *packet = inBlock ? inBlock : s.packet;
        if (dumping(device))
            dump(device, "r", packet, s.count);
        if (device->ready.load()) {
            if (!device->bChannel || (s.leading != lastReported && s.leading == s.lastByte)) {
                report_data(device->host->report_handle, 'R', static_cast<uint16_t>(s.count), packet);
                log_printf(logger, 1, "capi: [%i] sent frame to zqsock", number);
                lastReported = s.leading;
            }
        } else {
            log_printf(logger, 1, "capi: [%i] not ready to transmit data to zqsock", number);
        }
        s.state = 0;
        s.count = 0;
        inBlock = nullptr;
        if (p < end) {
            log_printf(logger, 1, "capi: [%i] examining rest of block", number);
        } else {
            log_printf(logger, 1, "capi: [%i] no more bytes in block", number);
            return;
        }
    }
    // The packet goes on in the next block: keep what this one held of it.
    if (inBlock && s.state != 0)
        std::memcpy(s.packet, inBlock, static_cast<std::size_t>(s.count));
    log_printf(logger, 1, "capi: [%i] frame incomplete, state out: %i", number, s.state);
}

void emptyRing(capi_device *device)
{
    std::lock_guard<HostLock> guard(device->lock);
    for (SendEntry &e : device->ring)
        e.submitted = false;
    device->writeIndex = device->readIndex = device->count = 0;
    device->ringChanged.notify_all();
}

int send_pending(capi_device *device)
{
    if (device->count == 0)
        return 1;
    const int connection = device->connectionIndex.load();
    for (int i = 0, index = device->readIndex; i < device->count; ++i, index = (index + 1) % kRingEntries) {
        SendEntry &e = device->ring[index];
        if (e.submitted)
            continue;
        if (connection < 0 || !connectionIsConnected(connection))
            return 0;
        const unsigned error = sendData(connection, e.data, e.length, static_cast<unsigned>(index));
        if (error) {
            printDiagnostic("Error transfering data: 0x%04X !!!\n", error);
            break;
        }
        e.submitted = true;
    }
    return 1;
}

void releaseEntry(capi_device *device, int slot, int connection, unsigned handle, unsigned info)
{
    if (info != 0) {
        log_printf(logger, 1, "capi: ***** datablock slot %d ID %d handle %d NOT sent , error: 0x%04X *****", slot,
            connection, static_cast<int>(handle), info);
        return;
    }
    bool released = false;
    {
        std::lock_guard<HostLock> guard(device->lock);
        SendEntry &e = device->ring[device->readIndex];
        // Only a submitted entry is released: a stray confirmation leaves the
        // count alone.
        if (device->count > 0 && e.submitted) {
            e.submitted = false;
            device->readIndex = (device->readIndex + 1) % kRingEntries;
            --device->count;
            released = true;
            device->ringChanged.notify_all();
        }
    }
    if (released)
        log_printf(logger, 1, "capi: ***** datablock slot %d ID %d handle %d has been sent *****", slot, connection,
            static_cast<int>(handle));
}

int buildBlock(bool bChannel, const unsigned char *bytes, int length, unsigned char *block)
{
    if (!bChannel) {
        std::memcpy(block, bytes, static_cast<std::size_t>(length));
        return length;
    }
    const int copies = kBlockSize / length;
    for (int i = 0; i < copies; ++i)
        std::memcpy(block + i * length, bytes, static_cast<std::size_t>(length));
    std::memset(block + copies * length, 0, static_cast<std::size_t>(kBlockSize - copies * length));
    return kBlockSize;
}

int cdev_capi_write(cdev *hostDevice, int length, const unsigned char *bytes)
{
    auto *device = static_cast<capi_device *>(hostDevice->driver_record);
    const char *prefix = flavour().prefix;
    if (!isRegistered())
        return 0;
    if (device->bChannel && !device->ready.load())
        return 0;
    // Beyond the block: nothing to send, and no division by zero.
    if (length <= 0 || length > kBlockSize || !bytes)
        return 0;
    if (dumping(device)) {
        log_printf(logger, 1, "%s[%i] [x] %3i: ", prefix, hostDevice->device_number, length);
        data_dump(bytes, length, hostDevice->debug_flags & CDEV_DEBUG_DUMP_STYLE);
        log_printf(logger, 0, "\n");
    }
    unsigned char block[kBlockSize];
    const int blockLength = buildBlock(device->bChannel != 0, bytes, length, block);

    bool queued = false;
    {
        std::unique_lock<HostLock> guard(device->lock);
        for (int waits = 0;;) {
            if (!queued && device->count < kRingLimit) {
                SendEntry &e = device->ring[device->writeIndex];
                std::memcpy(e.data, block, static_cast<std::size_t>(blockLength));
                e.length = static_cast<uint16_t>(blockLength);
                e.submitted = false;
                device->writeIndex = (device->writeIndex + 1) % kRingEntries;
                ++device->count;
                queued = true;
            }
            const int sent = send_pending(device);
            if (queued)
                break;
            // The ring is full: wait for a confirmation while the connection
            // stays up, a bounded time and never past the host's shutdown.
            const int connection = device->connectionIndex.load();
            if (!(sent && device->ready.load() && connection >= 0 && connectionIsConnected(connection)))
                break;
            if (waits++ >= kWaitSteps || query_shutdown() || !isRegistered())
                break;
            device->ringChanged.wait_for(
                guard, g_clock.waitStep, [device] { return device->count < kRingLimit || !isRegistered(); });
            // A connection lost meanwhile emptied the ring: the block is not
            // queued for a call that is gone.
            const int now = device->connectionIndex.load();
            if (!isRegistered() || !device->ready.load() || now < 0 || !connectionIsConnected(now))
                break;
        }
    }
    device->lastWriteTime.store(g_clock.nowSeconds());
    return queued ? 1 : 0;
}

int keep_alive_func(cdev *hostDevice)
{
    auto *device = static_cast<capi_device *>(hostDevice->driver_record);
    if (hostDevice->mode == 1)
        return 1;
    const int connection = device->connectionIndex.load();
    if (g_clock.nowSeconds() - device->lastWriteTime.load() > kKeepAliveSeconds && connection >= 0
        && connectionIsConnected(connection)) {
        log_printf(logger, 1, "%skeep_alive_func: sending keep alive bytes", flavour().prefix);
        cdev_capi_write(hostDevice, static_cast<int>(sizeof kKeepAlivePacket), kKeepAlivePacket);
    }
    return 1;
}

} // namespace zq::media
