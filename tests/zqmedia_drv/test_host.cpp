/*
 * Backs the driver's host calls with one State shared by the whole process: device callbacks,
 * reports and log lines go in from the calling threads, and the test reads copies or waits for
 * changes. The mutex guards the lists and the plain flags, while the atomics are read without it.
 * One condition variable serves both the waits for reports and the hold, where report_data
 * announces itself through heldOne and then sleeps until holdReports lifts the hold. A test that
 * wants a clean start calls resetHost before it drives the driver.
 */
#include "test_host.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>

struct zqmedia_logger
{
    int unused;
};
// Carries function and argument through the one pointer that pthread_create passes on; the new
// thread owns the record and frees it in threadMain.
struct sthread_thread_s
{
    pthread_t thread;
    sthread_func function;
    void *argument;
};

namespace zq::media::test {
namespace {

struct State
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> log;
    std::vector<Report> reports;
    // Atomic so that report_data and log_printf can return early without taking the lock.
    std::atomic<bool> discard { false };
    std::atomic<bool> countOnly { false };
    std::atomic<long long> reportCount { 0 };
    std::atomic<bool> shutdown { false };
    bool hold = false; // report_data waits while set
    bool heldOne = false; // a report_data waits
    std::atomic<int> threads { 0 };
    bool failNew = false;
    int deleted = 0;
};

State g_state;
State &state() { return g_state; }

// The count drops last, so runningThreads() at 0 means that the thread functions have returned and
// their records are freed.
void *threadMain(void *argument)
{
    auto *t = static_cast<sthread_thread_s *>(argument);
    t->function(t->argument);
    delete t;
    --state().threads;
    return nullptr;
}

} // namespace

// Relies on device being the first member of HostDevice, and on the pointer coming from cdev_new.
HostDevice *hostDevice(cdev *device) { return reinterpret_cast<HostDevice *>(device); }

// Leaves discard, countOnly, reportCount, threads and deleted as they are, so a test that checks a
// count compares it with the value it read before.
void resetHost()
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().log.clear();
    state().reports.clear();
    state().shutdown = false;
    state().failNew = false;
    state().hold = state().heldOne = false;
}

void setDiscardLog(bool discard) { state().discard = discard; }
void setCountReportsOnly(bool countOnly) { state().countOnly = countOnly; }
long long reportCount() { return state().reportCount.load(); }
void setShutdown(bool shutdown) { state().shutdown = shutdown; }

void holdReports(bool hold)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().hold = hold;
    // Cleared with either setting, so that a report held earlier cannot satisfy the next
    // waitForHeldReport.
    state().heldOne = false;
    state().changed.notify_all();
}

bool waitForHeldReport()
{
    std::unique_lock<std::mutex> guard(state().lock);
    // Gives the predicate's last value: false if no report was held within ten seconds.
    return state().changed.wait_for(guard, std::chrono::seconds(10), [] { return state().heldOne; });
}

std::vector<std::string> logLines()
{
    std::lock_guard<std::mutex> guard(state().lock);
    // The copy is made under the lock, so the caller can walk it while other threads go on
    // logging.
    return state().log;
}

bool logHas(const std::string &needle)
{
    for (const std::string &line : logLines()) {
        if (line.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<Report> reports()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().reports;
}

bool waitForReports(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> guard(state().lock);
    // A count already reached returns true at once, also when the reports came before this call.
    return state().changed.wait_for(guard, limit, [count] { return state().reports.size() >= count; });
}

int runningThreads() { return state().threads.load(); }

void failNextDeviceNew(bool fail)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().failNew = fail;
}

int deletedDevices()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().deleted;
}

} // namespace zq::media::test

using namespace zq::media::test;

static zqmedia_logger g_logger;
zqmedia_logger *logger = &g_logger;

cdev *cdev_new(void *, cdev_destroy_func destroy, cdev_open_func open, cdev_close_func close, cdev_connect_func connect,
    cdev_disconnect_func disconnect, cdev_write_func write, void *, void *)
{
    {
        std::lock_guard<std::mutex> guard(state().lock);
        // The flag is not used up here: calls go on failing until failNextDeviceNew(false) or
        // resetHost clears it.
        if (state().failNew)
            return nullptr;
    }
    auto *d = new HostDevice;
    d->destroy = destroy;
    d->open = open;
    d->close = close;
    d->connect = connect;
    d->disconnect = disconnect;
    d->write = write;
    return &d->device;
}

void cdev_delete(cdev *device)
{
    // Frees the whole HostDevice around the device, callbacks included; the destroy callback is
    // not called from here.
    delete hostDevice(device);
    std::lock_guard<std::mutex> guard(state().lock);
    ++state().deleted;
}

void report_data(void *handle, int kind, uint16_t length, const unsigned char *bytes)
{
    // Counted before the other checks, so the number includes reports that are held or not kept.
    // Those from report_result are not in it.
    state().reportCount.fetch_add(1, std::memory_order_relaxed);
    if (state().countOnly.load(std::memory_order_relaxed))
        return;
    std::unique_lock<std::mutex> guard(state().lock);
    if (state().hold) {
        state().heldOne = true;
        state().changed.notify_all();
        // The wait gives up the lock, which lets the test read reports() and lift the hold
        // meanwhile.
        state().changed.wait(guard, [] { return !state().hold; });
    }
    // The bytes are copied, so the caller may reuse its buffer after the return.
    state().reports.push_back({ handle, kind, std::vector<unsigned char>(bytes, bytes + length), {} });
    state().changed.notify_all();
}

// Neither the hold nor countOnly applies here, and the entry counts towards waitForReports. The
// text must not be null, since a string is made from it.
void report_result(void *handle, int kind, const char *text, int, int)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().reports.push_back({ handle, kind, {}, text });
    state().changed.notify_all();
}

int query_shutdown(void) { return state().shutdown.load() ? 1 : 0; }

void log_printf(zqmedia_logger *, int level, const char *format, ...)
{
    // Tested before formatting, so a dropped line costs little; lines of level 0 are dropped even
    // when the log is kept.
    if (state().discard.load(std::memory_order_relaxed) || level == 0)
        return;
    // Longer lines are cut to 1023 characters and the closing zero.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(state().lock);
    state().log.emplace_back(line);
}

void data_dump(const unsigned char *, int, int) { }
int64_t get_time_stamp(void) { return 0; }
void print_time_stamp(const char *, int64_t) { }

int sthread_create(sthread_thread *thread, sthread_func function, void *argument)
{
    auto *t = new sthread_thread_s { {}, function, argument };
    // Counted before the thread exists, as a short function could otherwise reach the decrement in
    // threadMain first.
    ++state().threads;
    if (pthread_create(&t->thread, nullptr, &threadMain, t) != 0) {
        --state().threads;
        delete t;
        return -1;
    }
    pthread_detach(t->thread);
    *thread = nullptr; // the handle is not kept: the thread frees its record
    return 0;
}
