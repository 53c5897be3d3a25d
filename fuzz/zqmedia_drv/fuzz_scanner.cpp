// Fuzz target of the receive scanner: the first byte picks the channel, the
// next bytes the lengths of the data blocks (fuzzer-chosen splits), the rest
// is the data. Every report must be a whole 03 02 ... 0D run of at most 512
// bytes, and on the D-channel the reports must not depend on the splits.
#include "media_driver.h"
#include "test_host.h"

#include "../fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace zq::media;

namespace {

struct Harness
{
    cdev host {};
    capi_device device;
    explicit Harness(bool bChannel)
    {
        host.driver_record = &device;
        device.host = &host;
        device.bChannel = bChannel ? 1 : 0;
        device.ready.store(1);
    }
};

std::vector<std::vector<unsigned char>> scan(
    bool bChannel, const uint8_t *splits, size_t splitCount, const uint8_t *data, size_t size)
{
    zq::media::test::resetHost();
    zq::media::test::setDiscardLog(true);
    Harness h(bChannel);
    size_t at = 0;
    for (size_t i = 0; at < size; ++i) {
        size_t n = i < splitCount ? splits[i] * 8u + 1 : size - at;
        if (n > size - at)
            n = size - at;
        scanBlock(&h.device, 0, 0, data + at, static_cast<int>(n), 0);
        at += n;
    }
    std::vector<std::vector<unsigned char>> out;
    for (const auto &r : zq::media::test::reports()) {
        CHECK(r.kind == 'R');
        out.push_back(r.bytes);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool bChannel = data[0] & 1;
    const size_t splitCount = data[1] % 16;
    if (size < 2 + splitCount)
        return 0;
    const uint8_t *splits = data + 2;
    const uint8_t *bytes = data + 2 + splitCount;
    const size_t n = size - 2 - splitCount;
    const auto reports = scan(bChannel, splits, splitCount, bytes, n);
    for (const auto &r : reports) {
        CHECK(r.size() >= 4 && r.size() <= 512);
        CHECK(r[0] == 0x03 && r[1] == 0x02 && r.back() == 0x0D);
        CHECK(std::memchr(r.data() + 1, 0x03, r.size() - 1) == nullptr);
        if (r.size() > 4)
            CHECK(std::memchr(r.data() + 3, 0x0D, r.size() - 4) == nullptr);
        if (bChannel)
            CHECK(r[2] == r[r.size() - 2]);
    }
    if (!bChannel)
        CHECK(reports == scan(false, nullptr, 0, bytes, n));
    return 0;
}
