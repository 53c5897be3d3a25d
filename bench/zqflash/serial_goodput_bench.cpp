// Goodput of the serial line: a random image (32 KB at 9600 baud, 256 KB at
// 38400, 57600 and 115200) through TComPort to exchange_sim pacing both
// directions at line rate, after the speed switch. Each row prints the
// goodput beside the line rate (baud / 10 bytes/s) and the limit after
// stuffing (line rate x data bytes / packet bytes); target: at least 90 % of
// the line rate at every rate. Beside it the CPU of a 5 s wait without data:
// at most 1 % of the wall time.
#include "zqflash/comm/flash_transfer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <random>

#include <pty.h>
#include <unistd.h>

using namespace zq::flash;

namespace {

const uint8_t kEmptyItem[1] = { 0 };

// One simulator process with its own folder. The destructor waits for the process before the
// members go, so the folder is removed after the simulator has ended.
struct Sim
{
    QTemporaryDir dir;
    QProcess proc;
    QString slave;

    // Passes the settings through the environment, then polls the ready file until it names the
    // pty. True means that slave holds a path the port can open.
    bool start(const QString &knobs)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("EXSIM_KNOBS"), knobs);
        env.insert(QStringLiteral("EXSIM_READY_FILE"), dir.filePath(QStringLiteral("ready")));
        env.insert(QStringLiteral("EXSIM_AREA_DIR"), dir.path());
        proc.setProcessEnvironment(env);
        // The simulator writes straight to this program's output, so no pipe has to be drained
        // while the benchmark runs.
        proc.setProcessChannelMode(QProcess::ForwardedChannels);
        proc.start(QStringLiteral(EXCHANGE_SIM_PATH), QStringList());
        if (!proc.waitForStarted())
            return false;
        // At most 1500 pauses of 10 ms, about 15 s. A ready file that is absent or has no slave
        // line yet just leads to another round.
        for (int i = 0; i < 1500 && slave.isEmpty(); ++i) {
            QFile ready(dir.filePath(QStringLiteral("ready")));
            if (ready.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : ready.readAll().split('\n'))
                    if (line.startsWith("slave="))
                        slave = QString::fromLocal8Bit(line.mid(6));
            }
            if (slave.isEmpty())
                QThread::msleep(10);
        }
        return !slave.isEmpty();
    }
    ~Sim()
    {
        proc.terminate();
        // A polite end first, a forced one after 5 s. The second wait collects the killed process
        // before QProcess is destroyed.
        if (!proc.waitForFinished(5000))
            proc.kill();
        proc.waitForFinished(5000);
    }
};

QByteArray randomImage(int size)
{
    // Seeded with the size, so all rows with 256 KB send the same image and their stuffing losses
    // are equal.
    std::mt19937 rng(size);
    QByteArray b(size, 0);
    for (char &c : b)
        c = static_cast<char>(rng());
    return b;
}

// Bytes on the line for the image's blocks of 4096 bytes.
double packetBytes(const QByteArray &image)
{
    double total = 0;
    for (int at = 0; at < image.size(); at += 4096) {
        // The last block may be shorter; the sizes used here divide evenly, 32 KB into 8 blocks
        // and 256 KB into 64.
        const int n = std::min(4096, int(image.size()) - at);
        uint8_t frame[4096 + 8];
        const std::size_t size = zq::link::BuildDataBlockFrame(
            reinterpret_cast<const uint8_t *>(image.constData()) + at, static_cast<uint16_t>(n), 0, frame);
        // Room for the worst case, in which each byte of the frame is stuffed into two.
        std::vector<uint8_t> stuffed(2 * size);
        // The 6 bytes around a frame on the serial line are added after stuffing, as they are not
        // stuffed themselves.
        total += 6 + zq::link::StuffBytes(frame, size, stuffed.data());
    }
    return total;
}

void Goodput(benchmark::State &state)
{
    const int rate = static_cast<int>(state.range(0));
    const int index = static_cast<int>(state.range(1));
    // At 960 B/s even 32 KB take about 34 s; 256 KB would take over 4.5 minutes.
    const QByteArray image = randomImage(rate == 9600 ? 32 * 1024 : 256 * 1024);
    double seconds = 0;
    for (auto _ : state) {
        Sim sim;
        // The simulator starts at the 9600 baud the port is opened with; SetSpeed changes the rate
        // after the login.
        if (!sim.start(QStringLiteral("rate=9600"))) {
            state.SkipWithError("exchange_sim did not start");
            return;
        }
        Profile profile(sim.dir.filePath(QStringLiteral("zqflash.ini")));
        profile.SetString("Devices", "COM1", sim.slave.toLocal8Bit());
        SteadyWaitContext wait;
        ComPortTimes times;
        // In milliseconds. One block of 4096 bytes alone takes about 4.3 s at 9600 baud, which has
        // to fit well inside this time.
        times.receiveTimeout = 20000;
        auto device
            = std::make_unique<TComPort>(QStringLiteral("COM1:9600,n,8,1"), &profile, QString(), &wait, nullptr, times);
        // Kept for the resend counter, since the transfer takes ownership of the port in the next
        // statement.
        TComPort *port = device.get();
        TFlashTransfer transfer(std::move(device), nullptr, nullptr, nullptr);
        const QString path = sim.dir.filePath(QStringLiteral("image.bin"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(image);
        // Closing flushes the image to disk before OpenImage reads it.
        f.close();
        try {
            ExchangeInfo info;
            transfer.Login(TCommTransfer::kLoginCommand, &info, TCommTransfer::kNoCode);
            transfer.SetSpeed(QString::number(rate), index);
            const uint8_t begin[] = { 4, 0, 0, 1, 0 };
            transfer.PutItem(0x60, begin, 0);
            transfer.OpenImage(path);
            // Login, speed switch and opening the image are over by now, so only the download
            // counts.
            const auto t0 = std::chrono::steady_clock::now();
            // No return here: seconds is still set, and the divisions after the loop have a value
            // to work with. The exits that do return leave before it is measured.
            if (!transfer.Download(true))
                state.SkipWithError("area not confirmed");
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime(seconds);
        } catch (const TXErr &e) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 %2").arg(e.code()).arg(e.detail())));
            return;
        }
        state.counters["resends"] = port->resends();
    }
    // Ten bits per byte with 8 data bits, no parity and one stop bit, counting the start bit:
    // 115200 baud give 11520 B/s.
    const double line = rate / 10.0;
    const double goodput = image.size() / seconds;
    state.counters["goodput_Bps"] = goodput;
    state.counters["line_Bps"] = line;
    state.counters["stuffed_limit_Bps"] = line * image.size() / packetBytes(image);
    state.counters["pct_of_line"] = 100.0 * goodput / line;
}
// Each row pairs a baud rate with the index that SetSpeed gets beside it; the two must be changed
// together.
BENCHMARK(Goodput)
    ->Args({ 9600, 1 })
    ->Args({ 38400, 3 })
    ->Args({ 57600, 4 })
    ->Args({ 115200, 5 })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// CPU time of all threads of this process, so work done by a helper thread would be counted too.
double cpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// A wait of 5 s on a silent line.
void IdleWaitCpu(benchmark::State &state)
{
    // The master end stays open and nothing is written to it. Were it closed, the slave would
    // report a hang-up and the wait would not be a silent one.
    int master = -1, slave = -1;
    char name[128];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    QTemporaryDir dir;
    Profile profile(dir.filePath(QStringLiteral("zqflash.ini")));
    profile.SetString("Devices", "COM1", name);
    SteadyWaitContext wait;
    ComPortTimes times;
    // The 5 s of the wait come from here. The repeat time of 60 s lies far beyond it, and the
    // receive time-out adds next to nothing.
    times.firstWait = 5000;
    times.receiveTimeout = 1;
    times.repeatTime = 60000;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        TComPort port(QStringLiteral("COM1:9600,n,8,1"), &profile, QString(), &wait, nullptr, times);
        port.Open();
        // Read before the wall clock starts and again after it stops, so the CPU span encloses the
        // wall span and the percentage errs upwards, if at all.
        const double c0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<uint8_t> frame;
        try {
            port.ReceiveData(&frame);
        } catch (const TXErr &) {
            // the time-out is the end of the wait
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = cpuSeconds() - c0;
        state.SetIterationTime(wall);
    }
    ::close(master);
    ::close(slave);
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    // The target of 1 % means at most 0.05 s of CPU in a wait of 5 s.
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
}
BENCHMARK(IdleWaitCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
