// CPU time of a writer that waits: the fake CAPI exchange holds every data
// confirmation, so the eighth write waits until, 2 s later, the held
// confirmations go out. Printed as the writer thread's CPU milliseconds per
// second of waiting, beside a bare condition-variable wait of the same
// length. Target: at most 1 ms/s.
#include "media_driver.h"
#include "test_host.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace zq::media;

namespace {

constexpr auto kWait = std::chrono::seconds(2);

// Counts the calling thread only, so both readings must be taken on the thread being measured.
double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void BM_BlockedWriter(benchmark::State &state)
{
    // Set before the device is created, so that the driver finds the fake. The dlopen below uses
    // the same path and so shares its instance and its knobs.
    setenv("ZQ_CAPI_LIBRARY", FAKE_CAPI_PATH, 1);
    void *fake = dlopen(FAKE_CAPI_PATH, RTLD_NOW | RTLD_LOCAL);
    auto set = fake ? reinterpret_cast<void (*)(const char *)>(dlsym(fake, "fake_capi_set")) : nullptr;
    auto act = fake ? reinterpret_cast<int (*)(const char *)>(dlsym(fake, "fake_capi_act")) : nullptr;
    if (!set || !act) {
        state.SkipWithError("the fake CAPI library has no knobs");
        return;
    }
    zq::media::test::setDiscardLog(true);
    driverEnter(kCapiFlavour);
    cdev *d = cdev_capi_new(nullptr, "b", nullptr, nullptr);
    if (!d || zq::media::test::hostDevice(d)->open(d) != 1) {
        state.SkipWithError("no connection to the fake's echo");
        return;
    }
    const unsigned char packet[] = { 0x03, 0x02, 0x21, 0xA0, 0x20, 0x01, 0x02, 0x41, 0x42, 0x21, 0x0D };
    auto write = [d, &packet] { return zq::media::test::hostDevice(d)->write(d, sizeof packet, packet); };
    for (auto _ : state) {
        set("hold_conf=DATA_B3");
        // No confirmation comes back, so these writes fill the ring and the next one, on the
        // writer thread, has to wait.
        for (int i = 0; i < kRingLimit; ++i)
            write();
        double cpu = 0;
        std::thread writer([&] {
            const double start = threadCpuMs();
            write();
            cpu = threadCpuMs() - start;
        });
        std::this_thread::sleep_for(kWait);
        set("hold_conf=");
        // The hold is lifted before this release, so that later confirmations are not held again
        // and the writer can go on.
        act("release_held=1");
        // cpu is written by the writer thread; only after the join may it be read here.
        writer.join();
        // Per second of waiting: 4 ms of CPU over the 2 s would print as 2.
        state.counters["writer_cpu_ms_per_s"] = cpu / std::chrono::duration<double>(kWait).count();
    }
    // The connection is closed before the device is destroyed, and the driver is left last.
    zq::media::test::hostDevice(d)->close(d);
    zq::media::test::hostDevice(d)->destroy(d);
    cdev_delete(d);
    driverLeave();
}

void BM_BareConditionWait(benchmark::State &state)
{
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        const double start = threadCpuMs();
        std::unique_lock<std::mutex> g(m);
        // The predicate is always false and nobody notifies, so a spurious wake-up cannot end the
        // wait before the full time.
        cv.wait_for(g, kWait, [] { return false; });
        state.counters["writer_cpu_ms_per_s"] = (threadCpuMs() - start) / std::chrono::duration<double>(kWait).count();
    }
}

} // namespace

// One iteration is one full wait; the result is the counter, as the time column mostly shows the
// fixed 2 s.
BENCHMARK(BM_BlockedWriter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareConditionWait)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
