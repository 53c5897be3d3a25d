// Fuzz target of the receive dispatch: raw CAPI messages, cut from the input
// by their length fields, handed to the driver as its receive thread hands
// them, with two devices holding connections in the states the first byte
// picks. A DATA_B3_IND's data pointer is the library's own memory, so it is
// pointed at a buffer of ours here. No message may crash the driver or leave
// a device with an index it does not hold.
#include "media_driver.h"
#include "test_host.h"

#include "../fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace zq::media;

namespace {

unsigned char g_data[600];

struct Device
{
    cdev host {};
    capi_device record;
    Device(bool bChannel)
    {
        host.driver_record = &record;
        record.host = &host;
        record.bChannel = bChannel ? 1 : 0;
        sthread_mutex_init(&record.lock.mutex);
    }
    ~Device() { sthread_mutex_free(record.lock.mutex); }
};

void pointData(std::vector<unsigned char> &m)
{
    if (m.size() < 6 || m[4] != 0x86 || m[5] != 0x82)
        return;
    for (std::size_t i = 12; i < 16 && i < m.size(); ++i)
        m[i] = 0; // no 32-bit pointer
    if (m.size() >= 30) {
        const auto address = reinterpret_cast<uintptr_t>(g_data);
        for (int i = 0; i < 8; ++i)
            m[22 + i] = static_cast<unsigned char>(address >> (8 * i));
        const unsigned length = (m[16] | m[17] << 8) % (sizeof g_data + 1);
        m[16] = static_cast<unsigned char>(length);
        m[17] = static_cast<unsigned char>(length >> 8);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    zq::media::test::resetHost();
    zq::media::test::setDiscardLog(true);
    std::memset(g_data, 0x03, sizeof g_data);
    Device a(true);
    Device b(false);
    a.record.ready.store(1);
    b.record.ready.store(1);
    clearConnections();
    placeConnection(0, 0x101, 0x10101, data[0] % 7, &a.record);
    placeConnection(1, (data[0] & 0x80) ? -1 : 0x201, 0x10201, (data[0] >> 3) % 7, &b.record);
    size_t at = 1;
    while (at + 2 <= size) {
        size_t length = data[at] | data[at + 1] << 8;
        if (length < 2 || length > size - at)
            length = size - at;
        std::vector<unsigned char> m(data + at, data + at + length);
        m.resize(std::max<std::size_t>(m.size(), 8), 0);
        m[0] = static_cast<unsigned char>(length);
        m[1] = static_cast<unsigned char>(length >> 8);
        pointData(m);
        dispatchMessage(m.data());
        at += length;
    }
    for (const Device *d : { &a, &b }) {
        const int index = d->record.connectionIndex.load();
        CHECK(index >= -1 && index < kConnections);
        CHECK(d->record.count >= 0 && d->record.count <= kRingLimit);
    }
    clearConnections();
    return 0;
}
