// The media driver's plug-ins as the host runs them: the host stand-in loads
// a plug-in (zqmedia_capi or zqmedia_usb) that reaches the fake CAPI library
// through ZQ_CAPI_LIBRARY. Helpers to read the fake's decoded transcript.
#pragma once

#include "fake_capi_handle.h"
#include "host_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace zq::test {

struct Flavour
{
    const char *name; // what comm_driver_enter returns
    const char *file; // the plug-in
    const char *prefix; // of its registration, connect, write lines
};

inline const Flavour kCapi { "capi", ZQMEDIA_CAPI_PLUGIN, "capi: " };
inline const Flavour kUsb { "usb", ZQMEDIA_USB_PLUGIN, "usb: " };

// A link packet of the ISDN form: 03 02, sequence 0x15, a frame of type 0x23
// with one empty item, the sequence again, 0D.
inline const std::vector<unsigned char> kPacket = { 0x03, 0x02, 0x15, 0x41, 0x23, 0x01, 0x00, 0x15, 0x0D };

inline std::string hexText(const std::vector<unsigned char> &bytes)
{
    std::string s;
    char t[4];
    for (unsigned char c : bytes) {
        std::snprintf(t, sizeof t, "%02X ", c);
        s += t;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

inline std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The first line holding every fragment; empty when none does.
inline std::string lineWith(const std::string &text, const std::vector<std::string> &fragments)
{
    for (const std::string &line : linesOf(text)) {
        bool all = true;
        for (const std::string &f : fragments)
            all = all && line.find(f) != std::string::npos;
        if (all)
            return line;
    }
    return std::string();
}

inline int countOf(const std::string &text, const std::string &fragment)
{
    int n = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++n;
    return n;
}

// Fragments that must appear in this order, each in a later line than the one
// before.
inline ::testing::AssertionResult inOrder(const std::string &text, const std::vector<std::string> &fragments)
{
    const std::vector<std::string> lines = linesOf(text);
    std::size_t at = 0;
    for (const std::string &f : fragments) {
        while (at < lines.size() && lines[at].find(f) == std::string::npos)
            ++at;
        if (at == lines.size())
            return ::testing::AssertionFailure() << "missing or out of order: " << f << "\n" << text;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// One loaded plug-in against the fake. The fake is configured before the
// plug-in enters; TearDown leaves and unloads what is still loaded.
class PluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isLoaded()) << FakeCapiHandle::libraryFile();
        setenv("ZQ_CAPI_LIBRARY", FakeCapiHandle::libraryFile().c_str(), 1);
        zqhost_set_shutdown(0);
        zqhost_keep_log(1);
        zqhost_clear_log();
    }
    void TearDown() override
    {
        leave();
        EXPECT_TRUE(zqhost_wait_threads(0, 10000)) << "a receive thread outlived comm_driver_leave";
    }

    // Loads and enters the plug-in with the fake's knobs; the enter's result.
    std::string enter(const Flavour &flavour, const char *knobs = "")
    {
        fake.configure(knobs);
        driver = zqhost_load(flavour.file);
        if (!driver)
            return std::string("not loaded: ") + zqhost_load_error();
        return zqhost_enter(driver);
    }
    // A device of the channel text in the mode, not yet opened.
    cdev *device(const char *channel, int mode)
    {
        cdev *d = zqhost_new(driver, channel);
        if (d) {
            zqhost_set_mode(d, mode);
            devices.push_back(d);
        }
        return d;
    }
    void destroy(cdev *d)
    {
        zqhost_destroy(d);
        for (auto it = devices.begin(); it != devices.end(); ++it)
            if (*it == d) {
                devices.erase(it);
                break;
            }
    }
    int write(cdev *d, const std::vector<unsigned char> &packet = kPacket)
    {
        return zqhost_write(d, static_cast<int>(packet.size()), packet.data());
    }
    std::vector<unsigned char> report(cdev *d, int index)
    {
        unsigned char buffer[1024];
        const int n = zqhost_report(d, index, buffer, sizeof buffer);
        return n < 0 ? std::vector<unsigned char>() : std::vector<unsigned char>(buffer, buffer + n);
    }
    // Leaves and unloads; the devices are destroyed first, as the host does.
    void leave()
    {
        if (!driver)
            return;
        for (cdev *d : devices)
            zqhost_destroy(d);
        devices.clear();
        EXPECT_EQ(zqhost_leave(driver), 1);
        zqhost_unload(driver);
        driver = nullptr;
    }
    std::string log() const { return zqhost_log(); }

    FakeCapiHandle fake;
    zqhost_driver *driver = nullptr;
    std::vector<cdev *> devices;
};

} // namespace zq::test
