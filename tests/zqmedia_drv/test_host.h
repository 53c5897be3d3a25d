// Host functions of our own for tests that link the driver's core: the log
// and the reports are kept for the test to read, threads and events run over
// pthreads, the shutdown answer can be set.
#pragma once

#include "zqmedia_host.h"

#include <chrono>
#include <string>
#include <vector>

namespace zq::media::test {

// A device made by cdev_new, with the callbacks the driver handed in.
struct HostDevice
{
    cdev device {};
    cdev_destroy_func destroy = nullptr;
    cdev_open_func open = nullptr;
    cdev_close_func close = nullptr;
    cdev_connect_func connect = nullptr;
    cdev_disconnect_func disconnect = nullptr;
    cdev_write_func write = nullptr;
};
HostDevice *hostDevice(cdev *device);

struct Report
{
    void *handle;
    int kind;
    std::vector<unsigned char> bytes; // report_data
    std::string text; // report_result
};

// Forgets log lines and reports; the log is kept unless discarding.
void resetHost();
void setDiscardLog(bool discard);
void setShutdown(bool shutdown);
// While held, report_data waits in the calling (receive) thread until the
// hold is lifted; waitForHeldReport waits (bounded) for one to arrive.
void holdReports(bool hold);
bool waitForHeldReport();
// Reports are only counted, not kept (benchmarks).
void setCountReportsOnly(bool countOnly);
long long reportCount();
std::vector<std::string> logLines();
bool logHas(const std::string &needle);
std::vector<Report> reports();
// Waits (bounded) until at least count reports have come; false on time-out.
bool waitForReports(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Threads started by sthread_create that have not returned yet.
int runningThreads();
// cdev_new calls that will fail from now (0: none).
void failNextDeviceNew(bool fail);
// Devices cdev_delete was called for.
int deletedDevices();

} // namespace zq::media::test
