// The receive scanner over 1 MiB of data blocks, the log discarded: B-channel
// blocks of keep-alive copies and D-channel blocks of one 500-byte packet,
// each beside memchr finding every 0x03 of the same bytes (the limit).
// Target: at least a quarter of memchr's rate.
#include "media_driver.h"
#include "test_host.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace zq::media;

namespace {

// Builds both byte streams in memory before any timing starts, then runs either scanBlock or a
// memchr loop over them. Each builder appends whole packets or blocks until the size reaches kMiB,
// so the data ends on a block boundary and may run a little past 1 MiB. The scanner and memchr
// rates are comparable because both count the full vector once per iteration.
constexpr std::size_t kMiB = 1 << 20;

std::vector<unsigned char> bChannelData()
{
    std::vector<unsigned char> block(kBlockSize);
    buildBlock(true, kKeepAlivePacket, 24, block.data());
    std::vector<unsigned char> out;
    while (out.size() < kMiB)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

std::vector<unsigned char> dChannelData()
{
    std::vector<unsigned char> p = { 0x03, 0x02, 0x21 };
    // The filler runs from 0x40 to 0x7B (0x40 + 59), so it never holds 0x03 and memchr stops once
    // per packet. The 3 leading bytes, 495 filler bytes and 2 closing bytes make 500, the block
    // size passed to scanAll.
    for (int i = 0; p.size() < 498; ++i)
        p.push_back(static_cast<unsigned char>(0x40 + i % 60));
    p.push_back(0x21);
    p.push_back(0x0D);
    std::vector<unsigned char> out;
    while (out.size() < kMiB)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

void scanAll(benchmark::State &state, const std::vector<unsigned char> &data, bool bChannel, std::size_t blockSize)
{
    zq::media::test::setDiscardLog(true);
    zq::media::test::setCountReportsOnly(true);
    cdev host {};
    capi_device device;
    // Host and device must point at each other before the first scanBlock. One device serves all
    // iterations, so setup stays outside the timed loop.
    host.driver_record = &device;
    device.host = &host;
    device.bChannel = bChannel ? 1 : 0;
    device.ready.store(1);
    for (auto _ : state) {
        for (std::size_t at = 0; at + blockSize <= data.size(); at += blockSize)
            scanBlock(&device, 0, 0, data.data() + at, static_cast<int>(blockSize), 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void findAll(benchmark::State &state, const std::vector<unsigned char> &data)
{
    for (auto _ : state) {
        std::size_t found = 0;
        const unsigned char *p = data.data();
        const unsigned char *end = p + data.size();
        while ((p = static_cast<const unsigned char *>(std::memchr(p, 0x03, static_cast<std::size_t>(end - p))))) {
            ++found;
            // Steps past the hit, or memchr would return the same byte forever. After a hit on the
            // last byte the length is 0 and memchr returns null.
            ++p;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_ScannerBChannel(benchmark::State &state) { scanAll(state, bChannelData(), true, kBlockSize); }
void BM_MemchrBChannel(benchmark::State &state) { findAll(state, bChannelData()); }
void BM_ScannerDChannel(benchmark::State &state) { scanAll(state, dChannelData(), false, 500); }
void BM_MemchrDChannel(benchmark::State &state) { findAll(state, dChannelData()); }

} // namespace

BENCHMARK(BM_ScannerBChannel);
BENCHMARK(BM_MemchrBChannel);
BENCHMARK(BM_ScannerDChannel);
BENCHMARK(BM_MemchrDChannel);
BENCHMARK_MAIN();
