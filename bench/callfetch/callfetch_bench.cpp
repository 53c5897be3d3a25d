// Records per second of a whole fetch run (100,000 event records, one per
// reply, over loopback against the simulator), beside the rate of a plain
// request/answer loop of the same request to the same server: one round
// trip per record is the limit.
#include "callfetch/getbill.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int Records = 100000;

// Owns the simulator process and its temporary folder for as long as it lives. A port still at 0
// after construction means the start failed or timed out, which both benchmarks test before they
// connect.
struct Simulator
{
    pid_t pid = -1;
    int port = 0;
    std::string dir;

    Simulator()
    {
        char tmpl[] = "/tmp/callfetch_bench_XXXXXX";
        dir = mkdtemp(tmpl);
        // 100,000 records of 20 bytes make 2,000,000 bytes; the 20 has to agree with the divisor
        // in the records/s counter.
        std::string records(std::size_t(Records) * 20, '\0');
        for (std::size_t i = 0; i < records.size(); ++i)
            records[i] = char("\x00\x03\n\r\x41\x42\x43\x44"[i % 8]);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the simulator is spawned.
        std::ofstream(dir + "/records.bin", std::ios::binary) << records;
        const std::string ready = dir + "/ready";
        std::string knobs = "ZQSIM_KNOBS=records_file=" + dir + "/records.bin;per_reply=1";
        std::string readyEnv = "ZQSIM_READY_FILE=" + ready;
        std::string lineEnv = "ZQSIM_LINE_PORT=0", httpEnv = "ZQSIM_HTTP_PORT=0";
        // The child gets these four variables and nothing of the parent's environment. The
        // pointers lead into the local strings, which must therefore outlive the posix_spawn call.
        char *env[] = { &knobs[0], &readyEnv[0], &lineEnv[0], &httpEnv[0], nullptr };
        char path[] = ZQ_SIM_PATH;
        char *argv[] = { path, nullptr };
        if (posix_spawn(&pid, path, nullptr, nullptr, argv, env) != 0)
            pid = -1;
        // Waits up to about 10 s (1000 tries, 10 ms apart) and stops at the first non-zero port. A
        // ready file that is absent or has no line= entry yet costs one more try.
        for (int i = 0; i < 1000 && port == 0 && pid > 0; ++i) {
            std::ifstream f(ready);
            std::string line;
            while (std::getline(f, line))
                if (line.rfind("line=", 0) == 0)
                    port = std::atoi(line.c_str() + 5);
            if (!port)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Simulator()
    {
        // The test matters: kill with a pid of -1 would signal every process this user may signal.
        // waitpid then reaps the child before its files go, and rmdir needs the folder empty.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::remove((dir + "/records.bin").c_str());
        std::remove((dir + "/ready").c_str());
        rmdir(dir.c_str());
    }
};

Simulator &simulator()
{
    // Started by the first caller, shared by both benchmarks and stopped at program exit. The port
    // check ahead of each timed loop keeps the start-up out of the measurement.
    static Simulator sim;
    return sim;
}

void BM_FetchRecords(benchmark::State &state)
{
    if (simulator().port == 0) {
        state.SkipWithError("simulator did not start");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        callfetch::RunSettings s;
        s.mode = callfetch::TraceMode;
        s.port = std::to_string(simulator().port);
        callfetch::GetbillOptions o;
        o.pollCentiseconds = 0;
        // Counts the bytes and drops them, so no output file or terminal slows the run.
        o.output = [&bytes](const char *, std::size_t n) {
            bytes += n;
            return true;
        };
        o.error = [](const std::string &) {};
        if (callfetch::runGetbill(s, o) != 0)
            state.SkipWithError("fetch run failed");
    }
    // Bytes become records here: 2,000,000 / 20 = 100,000, which the library divides by the
    // elapsed time.
    state.counters["records/s"] = benchmark::Counter(double(bytes / 20), benchmark::Counter::kIsRate);
}
// Real time, because much of the work happens in the simulator process and the waiting uses no CPU
// time here.
BENCHMARK(BM_FetchRecords)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same server and request on one record-login connection: "next" and
// its reply, nothing else.
void BM_PlainRoundTrips(benchmark::State &state)
{
    if (simulator().port == 0) {
        state.SkipWithError("simulator did not start");
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(simulator().port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    auto roundTrip = [fd](const std::string &request) {
        if (::send(fd, request.data(), request.size(), 0) != ssize_t(request.size()))
            return false;
        // One reply per request, so a chunk ending in a line feed ends it.
        char buf[2048];
        for (;;) {
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0)
                return false;
            if (buf[got - 1] == '\n')
                return true;
        }
    };
    // The login's reply is read here, before the timed loop, so that it is not taken for the
    // answer to the first "next".
    roundTrip("biladmin:\n");
    std::int64_t trips = 0;
    for (auto _ : state) {
        // One benchmark iteration is a full set of 100,000 trips, the same amount of work as one
        // fetch run.
        for (int i = 0; i < Records; ++i)
            if (!roundTrip("next pool=\"local\"\n")) {
                state.SkipWithError("round trip failed");
                break;
            }
        trips += Records;
    }
    ::close(fd);
    state.counters["round trips/s"] = benchmark::Counter(double(trips), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
