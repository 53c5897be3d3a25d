// Both plug-ins as a host loads them: through the host stand-in
// libzqmedia_lib.so against the fake CAPI exchange's echo far end, a mode-0
// B-channel device of each carries a packet there and back.
#include "host_control.h"

#include "../peers/fake_capi/fake_capi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

std::string testsDir() { return std::getenv("ZQ_TESTS_DIR"); }
std::string pluginPath(const char *name) { return testsDir() + "/../lib/lib" + name + ".so"; }

// The fake's control exports, from the library file the plug-ins load.
struct Fake
{
    void *handle = nullptr;
    void (*configure)(const char *) = nullptr;
    const char *(*breaches)() = nullptr;
    const char *(*decoded)() = nullptr;
    Fake()
    {
        const std::string path = testsDir() + "/peers/libfake_capi.so";
        setenv("ZQ_CAPI_LIBRARY", path.c_str(), 1);
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        configure = reinterpret_cast<void (*)(const char *)>(dlsym(handle, "fake_capi_configure"));
        breaches = reinterpret_cast<const char *(*)()>(dlsym(handle, "fake_capi_breaches"));
        decoded = reinterpret_cast<const char *(*)()>(dlsym(handle, "fake_capi_decoded"));
    }
    ~Fake()
    {
        if (handle)
            dlclose(handle);
    }
};

Bytes report(cdev *device, int index)
{
    unsigned char buffer[512];
    const int n = zqhost_report(device, index, buffer, sizeof buffer);
    return n < 0 ? Bytes() : Bytes(buffer, buffer + n);
}

int count(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Leaves and unloads whatever a failed assertion left behind.
struct Loaded
{
    zqhost_driver *driver = nullptr;
    bool entered = false;
    ~Loaded()
    {
        if (entered)
            zqhost_leave(driver);
        zqhost_unload(driver);
    }
};

TEST(MediaPlugins, BothCarryAPacketToTheEchoAndBackOnce)
{
    Fake fake;
    ASSERT_NE(fake.handle, nullptr) << dlerror();
    ASSERT_NE(fake.breaches, nullptr);
    fake.configure("");
    const struct
    {
        const char *plugin;
        const char *name;
        unsigned char sequence;
    } rows[] = { { "zqmedia_capi", "capi", 0x21 }, { "zqmedia_usb", "usb", 0x22 } };
    Loaded loaded[2];
    for (int i = 0; i < 2; ++i) {
        loaded[i].driver = zqhost_load(pluginPath(rows[i].plugin).c_str());
        ASSERT_NE(loaded[i].driver, nullptr) << zqhost_load_error();
    }
    // The exchange takes one application at a time: one plug-in after the other.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i].plugin);
        Loaded &l = loaded[i];
        EXPECT_STREQ(zqhost_enter(l.driver), rows[i].name);
        l.entered = true;
        cdev *device = zqhost_new(l.driver, "b");
        ASSERT_NE(device, nullptr);
        zqhost_set_mode(device, 0);
        ASSERT_EQ(zqhost_open(device), 1) << zqhost_log();
        const unsigned char s = rows[i].sequence;
        const Bytes packet = { 0x03, 0x02, s, 0xA0, 0x20, 0x01, 0x02, 0x41, 0x42, s, 0x0D };
        ASSERT_EQ(zqhost_write(device, static_cast<int>(packet.size()), packet.data()), 1);
        ASSERT_EQ(zqhost_wait_reports(device, 1, 10000), 1);
        EXPECT_EQ(report(device, 0), packet);
        EXPECT_EQ(zqhost_close(device), 1);
        // Once: the 21 copies of the echoed block gave one report.
        EXPECT_EQ(zqhost_report_count(device), 1);
        zqhost_destroy(device);
        l.entered = false;
        EXPECT_EQ(zqhost_leave(l.driver), 1);
        // The receive thread signalled its end; it returns right after.
        EXPECT_EQ(zqhost_wait_threads(0, 5000), 1);
    }
    const std::string decoded = fake.decoded();
    EXPECT_STREQ(fake.breaches(), "") << decoded;
    EXPECT_GT(count(decoded, "DATA_B3_IND"), 0) << decoded;
    EXPECT_EQ(count(decoded, "DATA_B3_IND"), count(decoded, "DATA_B3_RESP")) << decoded;
    EXPECT_EQ(count(decoded, "CONNECT_B3_ACTIVE_IND"), count(decoded, "CONNECT_B3_ACTIVE_RESP")) << decoded;
    EXPECT_EQ(count(decoded, "DISCONNECT_IND"), count(decoded, "DISCONNECT_RESP")) << decoded;
}

} // namespace
