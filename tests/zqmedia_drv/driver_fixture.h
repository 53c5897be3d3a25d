// The fixture of the tests that run the driver's core against the fake CAPI
// exchange with the tests' own host functions: the fake's control exports
// (from the library file the driver loads), a fake clock, short waits, and
// devices destroyed and the driver left after each test.
#pragma once

#include "media_driver.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace zq::media::test {

using Bytes = std::vector<unsigned char>;

inline std::string fakePath() { return std::string(std::getenv("ZQ_TESTS_DIR")) + "/peers/libfake_capi.so"; }

// The fake's control exports. The later ones (actions, decoded transcript,
// breaches) may be missing from an older fake: null then.
struct Fake
{
    void *handle = nullptr;
    void (*configure)(const char *) = nullptr;
    void (*set)(const char *) = nullptr;
    int (*act)(const char *) = nullptr;
    long long (*stat)(const char *) = nullptr;
    const char *(*decoded)() = nullptr;
    const char *(*breaches)() = nullptr;
    int (*waitFor)(const char *, int) = nullptr;
    Fake()
    {
        handle = dlopen(fakePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        bind("fake_capi_configure", configure);
        bind("fake_capi_set", set);
        bind("fake_capi_act", act);
        bind("fake_capi_stat", stat);
        bind("fake_capi_decoded", decoded);
        bind("fake_capi_breaches", breaches);
        bind("fake_capi_wait_for", waitFor);
    }
    ~Fake()
    {
        if (handle)
            dlclose(handle);
    }
    bool hasActions() const { return act && set && decoded && breaches && waitFor; }

private:
    template <typename F> void bind(const char *name, F *&slot) { slot = reinterpret_cast<F *>(dlsym(handle, name)); }
};

inline int64_t g_now = 1000;
inline int64_t fakeNow() { return g_now; }

// Lines of the log equal to line.
inline int logCount(const std::string &line)
{
    int n = 0;
    for (const std::string &l : logLines())
        n += l == line;
    return n;
}

class MediaDriver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("ZQ_CAPI_LIBRARY", fakePath().c_str(), 1);
        ASSERT_NE(fake.handle, nullptr) << dlerror();
        fake.configure("");
        resetHost();
        g_now = 1000;
        Clock c;
        c.nowSeconds = &fakeNow;
        c.waitStep = std::chrono::milliseconds(20);
        setClock(c);
    }
    void TearDown() override
    {
        setShutdown(false);
        for (cdev *d : devices) {
            hostDevice(d)->destroy(d);
            cdev_delete(d);
        }
        EXPECT_EQ(driverLeave(), 1);
        setSwiz(false);
        EXPECT_TRUE(threadsGone());
    }
    // The receive thread signals its end just before it returns.
    static bool threadsGone()
    {
        for (int i = 0; i < 5000 && runningThreads() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return runningThreads() == 0;
    }
    cdev *newDevice(const char *channel, int mode, int number)
    {
        cdev *d = cdev_capi_new(nullptr, channel, nullptr, nullptr);
        if (d) {
            d->mode = mode;
            d->device_number = number;
            d->report_handle = d;
            devices.push_back(d);
        }
        return d;
    }
    static capi_device *record(cdev *d) { return static_cast<capi_device *>(d->driver_record); }
    static int open(cdev *d) { return hostDevice(d)->open(d); }
    static int close(cdev *d) { return hostDevice(d)->close(d); }
    static int write(cdev *d, const Bytes &b) { return hostDevice(d)->write(d, static_cast<int>(b.size()), b.data()); }

    Fake fake;
    std::vector<cdev *> devices;
};

// A link packet with its sequence byte on both sides.
inline Bytes linkPacket(unsigned char sequence)
{
    return { 0x03, 0x02, sequence, 0xA0, 0x20, 0x01, 0x02, 0x41, 0x42, sequence, 0x0D };
}

} // namespace zq::media::test
