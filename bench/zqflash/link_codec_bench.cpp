// The link codec at volume: scanning and unstuffing 1 MB of link packets
// (4096-byte data blocks, as the media comm driver carries them), printed
// beside memchr for 0x0D over the same bytes, the floor of any scan. Target:
// at least 1 GB/s for random blocks. The checksum is a byte-serial chain (a
// rotate and an add per byte); target at least 0.3 GB/s. Blocks dense with
// the stuffed bytes show the worst case beside.
#include "zqflash/link/link_frame.h"
#include "zqflash/link/link_packet.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

using namespace zq::link;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr std::size_t kStreamBytes = 1 << 20;

// Packets of 4096-byte blocks with increasing numbers, about 1 MB in all.
Bytes stream(bool dense)
{
    std::mt19937 rng(dense ? 2 : 1);
    Bytes out;
    LinkSequence seq;
    Bytes data(4096);
    Bytes frame(4096 + 8);
    while (out.size() < kStreamBytes) {
        for (uint8_t &b : data)
            b = dense ? static_cast<uint8_t>("\x02\x03\x0c\x0d"[rng() % 4]) : static_cast<uint8_t>(rng());
        frame.resize(BuildDataBlockFrame(data.data(), 4096, 0, frame.data()));
        const Bytes p = BuildPacket(LinkLine::Isdn, seq.takeTransmit(), frame);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

void ScanAndUnstuff(benchmark::State &state)
{
    const Bytes bytes = stream(state.range(0) != 0);
    Bytes frame;
    frame.reserve(8192);
    std::size_t frames = 0;
    for (auto _ : state) {
        LinkSequence seq;
        seq.setResetValue(LinkSequence::kResetAfterFirstWait); // the stream starts at 20
        seq.resetReceive();
        PacketScanner scanner(LinkLine::Isdn, &seq, 16384);
        std::size_t pos = 0;
        frames = 0;
        while (pos < bytes.size()) {
            pos += scanner.feed(bytes.data() + pos, bytes.size() - pos);
            if (scanner.packetReady() && scanner.takeFrame(&frame))
                ++frames;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["frames"] = double(frames);
    state.SetLabel(state.range(0) ? "dense 02/03/0C/0D blocks (worst case)" : "random blocks, target >= 1 GB/s");
}

void Memchr0D(benchmark::State &state)
{
    const Bytes bytes = stream(state.range(0) != 0);
    std::size_t ends = 0;
    for (auto _ : state) {
        ends = 0;
        const uint8_t *p = bytes.data();
        const uint8_t *end = p + bytes.size();
        while (const void *hit = std::memchr(p, 0x0D, std::size_t(end - p))) {
            ++ends;
            p = static_cast<const uint8_t *>(hit) + 1;
        }
        benchmark::DoNotOptimize(ends);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.SetLabel("memchr for 0x0D over the same bytes (the floor)");
}

void Checksum(benchmark::State &state)
{
    const Bytes bytes = stream(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(LinkChecksum(bytes.data(), bytes.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.SetLabel("byte-serial chain, target >= 0.3 GB/s");
}

void Stuff(benchmark::State &state)
{
    std::mt19937 rng(3);
    Bytes in(kStreamBytes);
    for (uint8_t &b : in)
        b = static_cast<uint8_t>(rng());
    Bytes out(2 * in.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(StuffBytes(in.data(), in.size(), out.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.SetLabel("stuffing random bytes (the sending side)");
}

} // namespace

BENCHMARK(ScanAndUnstuff)->Arg(0)->Arg(1);
BENCHMARK(Memchr0D)->Arg(0)->Arg(1);
BENCHMARK(Checksum);
BENCHMARK(Stuff);

BENCHMARK_MAIN();
