// The process-wide event log manager and logger made by a worker thread's
// first call: exactly one of each, living in the application's thread, so
// that queued calls reach them. A program of its own, since the first call
// happens once per process.
#include "shared/event_log.h"
#include "shared/qmrv_logger.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Threads released together, each making the first call.
template <typename T, typename F> std::vector<T *> racingFirstCalls(int threads, F call)
{
    std::vector<T *> seen(threads, nullptr);
    std::atomic<int> ready { 0 };
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            ++ready;
            while (ready.load() < threads) { }
            seen[i] = call(i);
        });
    for (std::thread &w : workers)
        w.join();
    return seen;
}

TEST(FirstCallFromAWorker, EventLogManager)
{
    const std::vector<EventLogManager *> seen = racingFirstCalls<EventLogManager>(8, [](int i) {
        EventLogManager *manager = EventLogManager::instance();
        manager->addInfo(30000, QStringLiteral("from %1").arg(i));
        return manager;
    });
    EventLogManager *manager = seen.front();
    for (EventLogManager *m : seen)
        EXPECT_EQ(m, manager);
    EXPECT_EQ(EventLogManager::instance(), manager);
    EXPECT_EQ(manager->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(manager->model()->thread(), QCoreApplication::instance()->thread());
    QTRY_COMPARE_WITH_TIMEOUT(manager->model()->rowCount(), 8, 10000);
    EXPECT_EQ(manager->parent(), QCoreApplication::instance());
}

TEST(FirstCallFromAWorker, Logger)
{
    const std::vector<QmrvLogger *> seen = racingFirstCalls<QmrvLogger>(8, [](int) { return QmrvLogger::instance(); });
    for (QmrvLogger *l : seen)
        EXPECT_EQ(l, QmrvLogger::instance());
    EXPECT_EQ(QmrvLogger::instance()->thread(), QCoreApplication::instance()->thread());
}

} // namespace
