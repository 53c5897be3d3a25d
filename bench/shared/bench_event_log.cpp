// Event log adds per second from 8 threads until the GUI thread has
// collected them into the model, beside the same threads pushing the same
// entries onto a std::mutex-guarded vector (the limit). The event log's run
// reports its rate as a share of the limit ("of_limit"; the target is 0.25).
#include "shared/event_log.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 20000;

double g_limitRate = 0; // entries per second of the limit

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const QString &entryText()
{
    static const QString text = QStringLiteral("backup: connection to the server lost, trying again");
    return text;
}

void MutexGuardedVector(benchmark::State &state)
{
    Clock::duration spent {};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::mutex lock;
        std::vector<AbstractEventLogEntry *> entries;
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&] {
                for (int n = 0; n < kPerThread; ++n) {
                    auto *entry = new EventLogTextEntry(AbstractEventLogEntry::WarningType, 20000, entryText(), false);
                    std::lock_guard<std::mutex> guard(lock);
                    entries.push_back(entry);
                }
            });
        for (std::thread &w : writers)
            w.join();
        spent += Clock::now() - start;
        state.PauseTiming();
        qDeleteAll(entries);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kPerThread);
    g_limitRate = double(state.iterations()) * kThreads * kPerThread / seconds(spent);
}

void EventLogAdds(benchmark::State &state)
{
    EventLogManager *manager = EventLogManager::instance();
    EventLogModel *model = manager->model();
    Clock::duration spent {};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([manager] {
                for (int n = 0; n < kPerThread; ++n)
                    manager->addWarning(20000, entryText(), false);
            });
        // The GUI thread collects while they add.
        while (model->rowCount() < kThreads * kPerThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        for (std::thread &w : writers)
            w.join();
        spent += Clock::now() - start;
        state.PauseTiming();
        model->clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kPerThread);
    const double rate = double(state.iterations()) * kThreads * kPerThread / seconds(spent);
    state.counters["of_limit"] = g_limitRate > 0 ? rate / g_limitRate : 0;
}

} // namespace

BENCHMARK(MutexGuardedVector)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EventLogAdds)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
