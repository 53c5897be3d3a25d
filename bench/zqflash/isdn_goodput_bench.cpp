// Goodput of the ISDN line: a 256 KB random image through TS0Port to the
// fake CAPI library pacing 64 kbit/s with a fixed 20 ms round trip, the
// exchange model on its B channel, on the fake clock (the times are the
// line's, not the machine's). Each row prints the goodput beside 8000 B/s
// and the limit after stuffing (8000 x image bytes / bytes on the line);
// target: at least 90 % of 8000 B/s with 4096-byte blocks. The 1024-byte
// repeat-mode row also prints the most that the send queue and the
// unconfirmed blocks held at once: never two copies of a packet.
#include "fake_capi_exchange.h"
#include "zqflash/comm/flash_transfer.h"
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/s0_port.h"
#include "zqflash_fakes.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <random>

using namespace zq::flash;

namespace {

// A leading 0 with nothing behind it, in the same form as the begin item in runOnce, whose leading
// 4 is followed by four bytes.
const uint8_t kEmptyItem[1] = { 0 };

// Entry points of the fake library. runOnce writes the same path into the ini as CapiLibrary, and
// a path loaded twice in one process gives one instance, so settings made through these pointers
// act on the library named there.
struct Fake
{
    Fake()
    {
        handle = dlopen(FAKE_CAPI_PATH, RTLD_NOW | RTLD_LOCAL);
        // The pointers stay null here, so handle must be tested before any of them is called.
        if (!handle)
            return;
        configure = reinterpret_cast<void (*)(const char *)>(dlsym(handle, "fake_capi_configure"));
        setClock = reinterpret_cast<void (*)(long long (*)(void *), void *)>(dlsym(handle, "fake_capi_set_clock"));
        setFarEnd = reinterpret_cast<void (*)(FakeCapiFarEnd *)>(dlsym(handle, "fake_capi_set_far_end"));
        stat = reinterpret_cast<long long (*)(const char *)>(dlsym(handle, "fake_capi_stat"));
    }
    ~Fake()
    {
        if (handle) {
            // dlclose only drops one reference. The library can stay loaded, so the pointers into
            // runOnce's locals are taken out of it first.
            setClock(nullptr, nullptr);
            setFarEnd(nullptr);
            dlclose(handle);
        }
    }
    void *handle = nullptr;
    void (*configure)(const char *) = nullptr;
    void (*setClock)(long long (*)(void *), void *) = nullptr;
    void (*setFarEnd)(FakeCapiFarEnd *) = nullptr;
    long long (*stat)(const char *) = nullptr;
};

struct Run
{
    double seconds = 0;
    long long lineBytes = 0;
    int mostQueued = 0;
    bool stored = false;
};

// Does one download in a fresh folder. Failure shows in the result: without the library or after a
// TXErr, stored stays false, and seconds stays 0 unless Download had already returned.
Run runOnce(int repeatMode, int blockSize, const QByteArray &image)
{
    Run r;
    QTemporaryDir dir;
    const QString soft = dir.filePath(QStringLiteral("zqsoft.ini"));
    QFile ini(soft);
    ini.open(QIODevice::WriteOnly);
    ini.write("[interface]\r\nCapiLibrary=" FAKE_CAPI_PATH "\r\n");
    ini.close();
    QFile img(dir.filePath(QStringLiteral("image.bin")));
    img.open(QIODevice::WriteOnly);
    img.write(image);
    img.close();
    const std::string areas = dir.path().toStdString();

    Fake fake;
    if (!fake.handle)
        return r;
    // The port and the transfer get pointers to this and the locals below, which are declared
    // earlier and so destroyed later.
    zq::test::FakeWaitContext wait;
    zq::test::ExchangeFarEnd far("seq=22", areas, &wait);
    // The clock counts milliseconds, so 8 bytes per ms are the 8000 B/s of the line; 4096 bytes
    // take 512 ms.
    fake.configure("rate=8;rtt_ms=20");
    // A lambda without captures converts to the plain function pointer the library takes; the wait
    // context travels as its argument.
    fake.setClock([](void *c) -> long long { return static_cast<zq::test::FakeWaitContext *>(c)->now(); }, &wait);
    fake.setFarEnd(&far);
    Profile profile(dir.filePath(QStringLiteral("zqflash.ini")));
    if (blockSize)
        profile.SetInt("Port", "blocksize", blockSize);
    MapTextTable texts;
    zq::test::RecordingStatus status;
    zq::test::RecordingLog log;
    auto device = std::make_unique<TS0Port>(QStringLiteral("9997"), &profile, soft, &wait, &texts, 60000, repeatMode);
    // Taken before the move, since the transfer owns the port afterwards; valid as long as the
    // transfer lives.
    TS0Port *port = device.get();
    TFlashTransfer transfer(std::move(device), &status, &texts, &log);
    try {
        ExchangeInfo info;
        transfer.Login(TCommTransfer::kLoginCommand, &info, TCommTransfer::kNoCode);
        transfer.SetSpeed(QString(), 0);
        transfer.SendAcknowledge(0x68, kEmptyItem);
        const uint8_t *item = nullptr;
        transfer.ReceiveItem(&item);
        const uint8_t begin[] = { 4, 0, 0, 1, 0 };
        transfer.PutItem(0x60, begin, 0);
        transfer.OpenImage(dir.filePath(QStringLiteral("image.bin")));
        // Set only now, so that login traffic does not enter the maximum.
        wait.onPump = [&] {
            // Blocks waiting or unconfirmed, counted in copies of the packet.
            if (ISDNTransfer *link = port->Link()) {
                // Blocks of 512 bytes per packet, rounded up: a send length of 1100 gives 3. The
                // lower bound of 1 avoids a division by zero when the length is 0.
                const int perCopy = std::max(1, (link->SendLength() + 511) / 512);
                const int held = link->SendQueueCount() + link->Unconfirmed();
                // Rounded up as well: 4 blocks held at 3 per copy count as 2 copies.
                r.mostQueued = std::max(r.mostQueued, (held + perCopy - 1) / perCopy);
            }
        };
        // The counter already includes the login and the items, so only its growth during the
        // download is used.
        const long long before = fake.stat("bytes_in");
        const qint64 start = wait.now();
        transfer.Download(true);
        r.seconds = double(wait.now() - start) / 1000.0;
        r.lineBytes = fake.stat("bytes_in") - before;
        wait.onPump = nullptr;
        port->Close();
    } catch (const TXErr &e) {
        fprintf(stderr, "error %d: %s\n", e.code(), e.detail().toLocal8Bit().constData());
        return r;
    }
    QFile area(dir.filePath(QStringLiteral("area1.bin")));
    r.stored = area.open(QIODevice::ReadOnly) && area.readAll() == image;
    // far was declared after fake and is destroyed before it, so it is unhooked here and not left
    // to the destructor of fake.
    fake.setFarEnd(nullptr);
    return r;
}

void IsdnGoodput(benchmark::State &state)
{
    const int repeatMode = static_cast<int>(state.range(0));
    const int blockSize = static_cast<int>(state.range(1));
    // The fixed seed gives both rows the same image, and so the same bytes to stuff.
    std::mt19937 rng(42);
    QByteArray image(256 * 1024, 0);
    for (char &c : image)
        c = static_cast<char>(rng());
    Run r;
    for (auto _ : state) {
        r = runOnce(repeatMode, blockSize, image);
        // A failed run has 0 seconds; it gets a tiny positive time here and is reported after the
        // loop, before anything is divided by it.
        state.SetIterationTime(r.seconds > 0 ? r.seconds : 1e-9);
    }
    if (!r.stored || r.seconds <= 0) {
        state.SkipWithError("download failed or the stored area differs");
        return;
    }
    // For example, 262144 bytes in 35 s are about 7490 B/s, or 93.6 % of the line.
    const double goodput = image.size() / r.seconds;
    state.counters["goodput_Bps"] = goodput;
    state.counters["line_Bps"] = 8000;
    state.counters["stuffed_limit_Bps"] = 8000.0 * image.size() / double(r.lineBytes);
    state.counters["of_line_pct"] = 100.0 * goodput / 8000.0;
    state.counters["most_copies_queued"] = r.mostQueued;
}

} // namespace

BENCHMARK(IsdnGoodput)->Args({ 0, 4096 })->Args({ 2, 1024 })->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
