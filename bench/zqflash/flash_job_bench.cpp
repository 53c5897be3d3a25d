// A whole update job on the serial line: login, the three records, two
// areas of 128 KB with the records fetched again between them, the end of
// the job, at 115200 baud through exchange_sim pacing both directions at
// line rate. Printed: the wall time beside the line time of every byte both
// ways (bytes x 10 / 115200), and their ratio; the pauses the line's design
// asks for (before a port is closed, around each speed switch) are counted
// apart, as sleeps of the wait context. Target: line time / wall time without
// those pauses >= 0.9, i.e. the procedure adds no idle gaps of its own.
#include "exchange_process.h"
#include "test_env.h"
#include "zqflash/comm/flash_transfer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace zq::flash;

namespace {

constexpr int kBaud = 115200;
constexpr int kSpeedIndex = 5;
constexpr int kAreaSize = 128 * 1024;
constexpr int kSerialOverhead = 6; // F0 03 02 S ... S 0D around the stuffed frame

// The product's clock, with the time spent in planned sleeps summed up.
class CountingWaitContext : public SteadyWaitContext
{
public:
    void sleep(int ms) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        SteadyWaitContext::sleep(ms);
        slept += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    double slept = 0;
};

// Bytes on the line both ways, from the raw lines of the transcript.
qint64 lineBytes(const QList<QByteArray> &transcript)
{
    qint64 total = 0;
    for (const QByteArray &line : transcript) {
        if (line.startsWith("<<raw "))
            total += (line.size() - 6) / 2 + kSerialOverhead;
        else if (line.startsWith(">>raw "))
            total += (line.size() - 6) / 2;
    }
    return total;
}

void WholeJob(benchmark::State &state)
{
    const QByteArray images[2] = { zq::test::randomBytes(kAreaSize, 1), zq::test::randomBytes(kAreaSize, 2) };
    for (auto _ : state) {
        zqexsim::test::ExchangeProcess sim;
        if (!sim.start(QStringLiteral("rate=%1;transcript_raw=1").arg(kBaud))) {
            state.SkipWithError("exchange_sim did not start");
            return;
        }
        const QString folder = sim.dir + QStringLiteral("/pc");
        const QString descriptor = folder + QStringLiteral("/fw.fwd");
        if (!zq::test::writeFile(folder + QStringLiteral("/updates/a.bin"), images[0])
            || !zq::test::writeFile(folder + QStringLiteral("/updates/b.bin"), images[1])
            || !zq::test::writeFile(descriptor, "[INFO]\nbinfiles=2\narea0=0 0 0 a.bin\narea1=1 0 0 b.bin\n")) {
            state.SkipWithError("cannot write the job's files");
            return;
        }
        Profile profile(folder + QStringLiteral("/zqflash.ini"));
        profile.SetString("Devices", "COM1", sim.slavePath.toLocal8Bit());
        profile.SetInt("Port", "speed", kBaud);
        profile.SetInt("Port", "speedV", kSpeedIndex);
        CountingWaitContext wait;
        auto device = std::make_unique<TComPort>(
            QStringLiteral("COM1:%1,n,8,1").arg(kBaud), &profile, QString(), &wait, nullptr);
        TFlashTransfer transfer(std::move(device), nullptr, nullptr, nullptr);
        UpdateJob job;
        job.programFolder = folder;
        job.descriptorPath = descriptor;
        transfer.setJob(job);
        const auto t0 = std::chrono::steady_clock::now();
        try {
            ExchangeInfo info;
            transfer.Login(TCommTransfer::kLoginCommand, &info, TCommTransfer::kNoCode);
            transfer.Run(false);
        } catch (const TXErr &e) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 %2").arg(e.code()).arg(e.detail())));
            return;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(wall);
        sim.stop();
        for (int k = 0; k < 2; ++k) {
            if (sim.area(k + 1) != images[k]) {
                state.SkipWithError("an area differs from its image");
                return;
            }
        }
        const double line = lineBytes(sim.transcriptLines()) * 10.0 / kBaud;
        state.counters["wall_s"] = wall;
        state.counters["line_s"] = line;
        state.counters["pauses_s"] = wait.slept;
        state.counters["line_per_wall"] = line / wall;
        state.counters["line_per_wall_without_pauses"] = line / (wall - wait.slept);
    }
}
BENCHMARK(WholeJob)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    zq::test::setUpEnvironment(); // the simulator's folders go below a private root
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
