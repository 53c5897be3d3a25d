// The host stand-in libzqmedia_lib.so: the host functions that a media comm
// driver calls (device objects, reports, the shutdown query, the log, time
// stamps, threads, events and locks over pthreads) and the test API of
// host_control.h. Every host function may be called from any thread.
#include "host_control.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Stands in for the host on both sides of a driver plug-in: the functions the plug-in calls record
// what it reports, and a test API calls the plug-in and reads or awaits those records. A test
// loads a plug-in, creates a device through it, drives the callbacks that cdev_new stored, then
// destroys the device and unloads. Reports and results are kept per device under its own lock; the
// log, counters, shutdown flag and thread list are shared by the whole process. Reports, results,
// kept log text and thread ends notify a condition variable, on which the bounded waits sleep.
#define HOST_EXPORT extern "C" __attribute__((visibility("default")))

// The lock guards both text and keep; changed is notified when text is added, not when it is
// discarded.
struct zqmedia_logger
{
    std::mutex lock;
    std::condition_variable changed;
    std::string text;
    bool keep = true;
};

// What zqhost_load returns: the dlopen handle and three entry points, none of them null.
struct zqhost_driver
{
    void *handle = nullptr;
    comm_driver_enter_func enter = nullptr;
    comm_driver_leave_func leave = nullptr;
    comm_driver_new_func create = nullptr;
};

// Carries the function and its argument into the new thread. threadMain frees it, or
// sthread_create does if no thread started.
struct sthread_thread_s
{
    sthread_func function;
    void *argument;
};

namespace {

// The host device object with the host's own part behind it.
struct HostDevice
{
    cdev dev; // first: the driver sees only this
    cdev_destroy_func destroy = nullptr;
    cdev_open_func open = nullptr;
    cdev_close_func close = nullptr;
    cdev_connect_func connect = nullptr;
    cdev_disconnect_func disconnect = nullptr;
    cdev_write_func write = nullptr;
    void *hostA = nullptr, *hostB = nullptr, *hostC = nullptr;
    // Guards reports and results, which driver threads fill while the test reads.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<unsigned char>> reports;
    std::string results;
};

// Relies on dev being the first member, so that both addresses are equal. Only a device made by
// cdev_new may be passed.
HostDevice *host(cdev *device) { return reinterpret_cast<HostDevice *>(device); }

zqmedia_logger theLogger;
std::atomic<int> shutdownFlag { 0 };
std::atomic<long> stamps { 0 };
std::atomic<int> devicesAlive { 0 };
std::atomic<int> deviceNumbers { 0 };

// Guards threadsRunning and threadsStarted.
std::mutex threadLock;
std::condition_variable threadsChanged;
int threadsRunning = 0;
std::vector<pthread_t> threadsStarted; // joined once all have returned

// Kept per thread: the reason for a failed load must be read on the thread that tried it.
thread_local std::string loadError;

// Lets the caller read on after the lock is released. Each thread has a single copy, shared by
// zqhost_log and zqhost_results, so a pointer from either holds only until that thread's next call
// to one of them.
const char *copyOut(const std::string &text)
{
    thread_local std::string copy;
    copy = text;
    return copy.c_str();
}

void appendLog(const char *text, bool newLine)
{
    std::lock_guard<std::mutex> g(theLogger.lock);
    if (!theLogger.keep)
        return;
    // Breaks the line only if the last one is still open: "abc" then "def" makes two lines, while
    // after "abc\n" nothing is added.
    if (newLine && !theLogger.text.empty() && theLogger.text.back() != '\n')
        theLogger.text += '\n';
    theLogger.text += text;
    theLogger.changed.notify_all();
}

void *threadMain(void *argument)
{
    sthread_thread_s *t = static_cast<sthread_thread_s *>(argument);
    t->function(t->argument);
    delete t;
    std::lock_guard<std::mutex> g(threadLock);
    // Lowered only after the driver's function has returned, so at 0 no counted thread is still
    // inside it.
    --threadsRunning;
    threadsChanged.notify_all();
    return nullptr;
}

} // namespace

// The host's logger.
__attribute__((visibility("default"))) zqmedia_logger *logger = &theLogger;

// ---- Host functions ----

HOST_EXPORT cdev *cdev_new(void *host_a, cdev_destroy_func destroy, cdev_open_func open, cdev_close_func close,
    cdev_connect_func connect, cdev_disconnect_func disconnect, cdev_write_func write, void *host_b, void *host_c)
{
    HostDevice *h = new HostDevice();
    // Leaves poll_callback null until the driver sets it, which zqhost_poll checks.
    std::memset(&h->dev, 0, sizeof h->dev);
    h->destroy = destroy;
    h->open = open;
    h->close = close;
    h->connect = connect;
    h->disconnect = disconnect;
    h->write = write;
    h->hostA = host_a;
    h->hostB = host_b;
    h->hostC = host_c;
    // The driver hands this back to report_data and report_result, which cast it straight to
    // HostDevice.
    h->dev.report_handle = h;
    // Numbers keep rising through the process and are not reused after a delete.
    h->dev.device_number = ++deviceNumbers;
    ++devicesAlive;
    return &h->dev;
}

HOST_EXPORT void cdev_delete(cdev *device)
{
    if (!device)
        return;
    --devicesAlive;
    delete host(device);
}

HOST_EXPORT void report_data(void *report_handle, int kind, uint16_t length, const unsigned char *bytes)
{
    HostDevice *h = static_cast<HostDevice *>(report_handle);
    std::lock_guard<std::mutex> g(h->lock);
    // Only kind 'R' is stored as a packet. Other kinds still wake the waiters, which check their
    // condition again and sleep on.
    if (kind == 'R')
        h->reports.emplace_back(bytes, bytes + length);
    h->changed.notify_all();
}

HOST_EXPORT void report_result(void *report_handle, int kind, const char *text, int value_a, int value_b)
{
    HostDevice *h = static_cast<HostDevice *>(report_handle);
    std::lock_guard<std::mutex> g(h->lock);
    char line[160];
    // The closing line break is what zqhost_wait_results counts, so the text must be short enough
    // for it to fit in the 160 bytes.
    std::snprintf(line, sizeof line, "%c %s %d %d\n", kind, text ? text : "(null)", value_a, value_b);
    h->results += line;
    h->changed.notify_all();
}

HOST_EXPORT int query_shutdown(void) { return shutdownFlag.load(); }

HOST_EXPORT void log_printf(zqmedia_logger *log, int level, const char *format, ...)
{
    // A wrong logger pointer shows up as a line of its own in the log, in place of the message.
    if (log != &theLogger) {
        appendLog("log_printf: not the host's logger", true);
        return;
    }
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Level 0 continues the current line, other levels start a new one. Text beyond 1023
    // characters has been cut by then.
    appendLog(line, level != 0);
}

HOST_EXPORT void data_dump(const unsigned char *bytes, int length, int)
{
    std::string text;
    // Two hex digits, a space and the terminator: the byte 10 becomes "0A ".
    char t[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(t, sizeof t, "%02X ", bytes[i]);
        text += t;
    }
    appendLog(text.c_str(), false);
}

HOST_EXPORT int64_t get_time_stamp(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // In nanoseconds: 2 s and 5 ns give 2000000005. The monotonic clock does not jump when the
    // wall clock is set.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

HOST_EXPORT void print_time_stamp(const char *, int64_t) { ++stamps; }

HOST_EXPORT int sthread_create(sthread_thread *thread, sthread_func function, void *argument)
{
    sthread_thread_s *t = new sthread_thread_s { function, argument };
    {
        std::lock_guard<std::mutex> g(threadLock);
        // Counted before the thread exists; otherwise a quick thread could lower the count first,
        // or a waiter could see 0 while one is starting.
        ++threadsRunning;
    }
    pthread_t id;
    const int rc = pthread_create(&id, nullptr, threadMain, t);
    if (rc == 0) {
        std::lock_guard<std::mutex> g(threadLock);
        threadsStarted.push_back(id);
    }
    if (rc != 0) {
        // No thread took over t, so it is freed here and the early count is taken back, waking
        // waiters as a normal end would.
        delete t;
        std::lock_guard<std::mutex> g(threadLock);
        --threadsRunning;
        threadsChanged.notify_all();
        return rc;
    }
    if (thread)
        *thread = nullptr; // the handle is not needed after the start
    return 0;
}

// ---- Test API ----

HOST_EXPORT zqhost_driver *zqhost_load(const char *path)
{
    // RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded later; the
    // exports are found through the handle.
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *e = dlerror();
        // dlerror may return null, from which a std::string must not be built.
        loadError = e ? e : "cannot be loaded";
        return nullptr;
    }
    zqhost_driver *d = new zqhost_driver();
    d->handle = handle;
    d->enter = reinterpret_cast<comm_driver_enter_func>(dlsym(handle, "comm_driver_enter"));
    d->leave = reinterpret_cast<comm_driver_leave_func>(dlsym(handle, "comm_driver_leave"));
    d->create = reinterpret_cast<comm_driver_new_func>(dlsym(handle, "comm_driver_new"));
    // All or nothing: with one export missing the plug-in is closed again, so the callers of
    // enter, leave and create need no null checks.
    if (!d->enter || !d->leave || !d->create) {
        loadError = "an export is missing";
        dlclose(handle);
        delete d;
        return nullptr;
    }
    return d;
}

HOST_EXPORT const char *zqhost_load_error(void) { return loadError.c_str(); }

HOST_EXPORT void zqhost_unload(zqhost_driver *driver)
{
    if (!driver)
        return;
    // A thread that signalled its end may still be returning through the
    // plug-in's code: unmap it only once every thread is back in ours, and
    // joined (to the driver they run detached: it never waits for them).
    if (zqhost_wait_threads(0, 10000)) {
        std::vector<pthread_t> ended;
        {
            std::lock_guard<std::mutex> g(threadLock);
            // Emptying the shared list keeps a later unload from joining the same thread twice.
            ended.swap(threadsStarted);
        }
        for (pthread_t id : ended)
            pthread_join(id, nullptr);
    }
    dlclose(driver->handle);
    delete driver;
}

HOST_EXPORT const char *zqhost_enter(zqhost_driver *driver) { return driver->enter(); }

HOST_EXPORT int zqhost_leave(zqhost_driver *driver) { return driver->leave(); }

HOST_EXPORT cdev *zqhost_new(zqhost_driver *driver, const char *channel)
{
    // Three distinct non-null addresses for the driver's host arguments; static, so they stay
    // valid after this call.
    static int hostValues[3];
    return driver->create(&hostValues[0], channel, &hostValues[1], &hostValues[2]);
}

HOST_EXPORT int zqhost_open(cdev *device) { return host(device)->open(device); }

HOST_EXPORT int zqhost_close(cdev *device) { return host(device)->close(device); }

HOST_EXPORT int zqhost_connect(cdev *device, const char *number) { return host(device)->connect(device, number); }

HOST_EXPORT int zqhost_disconnect(cdev *device) { return host(device)->disconnect(device); }

HOST_EXPORT int zqhost_write(cdev *device, int length, const unsigned char *bytes)
{
    return host(device)->write(device, length, bytes);
}

// Without a callback the result is -1, which a callback could also return.
HOST_EXPORT int zqhost_poll(cdev *device) { return device->poll_callback ? device->poll_callback(device) : -1; }

HOST_EXPORT void zqhost_destroy(cdev *device)
{
    // The driver's callback runs while the device still exists. It must not call cdev_delete
    // itself, since the next line frees the device.
    host(device)->destroy(device);
    cdev_delete(device);
}

HOST_EXPORT void zqhost_set_mode(cdev *device, int mode) { device->mode = mode; }

HOST_EXPORT void zqhost_set_debug(cdev *device, int flags) { device->debug_flags = flags; }

HOST_EXPORT int zqhost_result_class(const cdev *device) { return device->result_class; }

HOST_EXPORT int zqhost_error_flag(const cdev *device) { return device->error_flag; }

HOST_EXPORT int zqhost_report_count(cdev *device)
{
    HostDevice *h = host(device);
    std::lock_guard<std::mutex> g(h->lock);
    return static_cast<int>(h->reports.size());
}

HOST_EXPORT int zqhost_report(cdev *device, int index, unsigned char *buffer, int capacity)
{
    HostDevice *h = host(device);
    std::lock_guard<std::mutex> g(h->lock);
    if (index < 0 || index >= static_cast<int>(h->reports.size()))
        return -1;
    const std::vector<unsigned char> &r = h->reports[static_cast<std::size_t>(index)];
    // Copies at most capacity bytes but returns the full length, so a larger result means a cut
    // copy: a 300-byte packet in a 256-byte buffer gives 300. A negative capacity would turn into
    // a huge size.
    std::memcpy(buffer, r.data(), std::min(r.size(), static_cast<std::size_t>(capacity)));
    return static_cast<int>(r.size());
}

HOST_EXPORT int zqhost_wait_reports(cdev *device, int count, int ms)
{
    HostDevice *h = host(device);
    std::unique_lock<std::mutex> g(h->lock);
    // The condition is checked before sleeping, so packets that came earlier count too. The count
    // is the total since the device was made, not the number of new ones.
    return h->changed.wait_for(
               g, std::chrono::milliseconds(ms), [&] { return static_cast<int>(h->reports.size()) >= count; })
        ? 1
        : 0;
}

HOST_EXPORT int zqhost_wait_results(cdev *device, int count, int ms)
{
    HostDevice *h = host(device);
    std::unique_lock<std::mutex> g(h->lock);
    const auto enough = [&] {
        int k = 0;
        for (char c : h->results)
            k += c == '\n';
        return k >= count;
    };
    return h->changed.wait_for(g, std::chrono::milliseconds(ms), enough) ? 1 : 0;
}

HOST_EXPORT const char *zqhost_results(cdev *device)
{
    HostDevice *h = host(device);
    std::lock_guard<std::mutex> g(h->lock);
    return copyOut(h->results);
}

HOST_EXPORT void zqhost_set_shutdown(int shutting_down) { shutdownFlag = shutting_down; }

HOST_EXPORT void zqhost_keep_log(int keep)
{
    std::lock_guard<std::mutex> g(theLogger.lock);
    // Affects later messages only; text already kept stays.
    theLogger.keep = keep != 0;
}

HOST_EXPORT const char *zqhost_log(void)
{
    std::lock_guard<std::mutex> g(theLogger.lock);
    return copyOut(theLogger.text);
}

HOST_EXPORT void zqhost_clear_log(void)
{
    std::lock_guard<std::mutex> g(theLogger.lock);
    // Later waits for a count start from nothing again, so clear before the action whose lines are
    // to be counted.
    theLogger.text.clear();
}

HOST_EXPORT int zqhost_wait_log_count(const char *text, int count, int ms)
{
    std::unique_lock<std::mutex> g(theLogger.lock);
    const std::string needle = text;
    const auto enough = [&] {
        int k = 0;
        // The search resumes one character after each match, so matches may overlap: "aa" occurs
        // twice in "aaa".
        for (std::size_t at = theLogger.text.find(needle); at != std::string::npos;
             at = theLogger.text.find(needle, at + 1))
            if (++k >= count)
                return true;
        // A count of 0 or less is met at once, even with an empty log.
        return count <= 0;
    };
    return theLogger.changed.wait_for(g, std::chrono::milliseconds(ms), enough) ? 1 : 0;
}

HOST_EXPORT int zqhost_wait_log(const char *text, int ms) { return zqhost_wait_log_count(text, 1, ms); }

HOST_EXPORT long zqhost_time_stamps(void) { return stamps.load(); }

HOST_EXPORT int zqhost_threads_running(void)
{
    std::lock_guard<std::mutex> g(threadLock);
    return threadsRunning;
}

HOST_EXPORT int zqhost_wait_threads(int count, int ms)
{
    std::unique_lock<std::mutex> g(threadLock);
    // Met at once if few enough run already. The count covers threads of all loaded plug-ins, not
    // those of one driver.
    return threadsChanged.wait_for(g, std::chrono::milliseconds(ms), [&] { return threadsRunning <= count; }) ? 1 : 0;
}

HOST_EXPORT int zqhost_devices_alive(void) { return devicesAlive.load(); }
