// Calls through the real plug-ins, loaded by the host stand-in, against the
// fake CAPI library: the messages as the fake decodes them, what reaches the
// host, the result classes, the log, and no breach of the CAPI rules.
#include "param_name.h"
#include "plugin_harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>

using namespace zq::test;

namespace {

// The message order each call in kCalls must show, from the CONNECT_REQ to the application's
// RELEASE. One table serves both channels and both modes, since these change the fields of the
// messages but not their sequence.
const char *const kConnectB3Flow[] = {
    "PUT CONNECT_REQ",
    "GET CONNECT_CONF",
    "GET CONNECT_ACTIVE_IND",
    "PUT CONNECT_ACTIVE_RESP",
    "PUT CONNECT_B3_REQ",
    "GET CONNECT_B3_CONF",
    "GET CONNECT_B3_ACTIVE_IND",
    "PUT CONNECT_B3_ACTIVE_RESP",
    "PUT DATA_B3_REQ",
    "GET DATA_B3_CONF",
    "GET DATA_B3_IND",
    "PUT DATA_B3_RESP",
    "PUT DISCONNECT_B3_REQ",
    "GET DISCONNECT_B3_CONF",
    "GET DISCONNECT_B3_IND",
    "PUT DISCONNECT_B3_RESP",
    "PUT DISCONNECT_REQ",
    "GET DISCONNECT_CONF",
    "GET DISCONNECT_IND",
    "PUT DISCONNECT_RESP",
    "RELEASE",
};

// One whole call: how the device is made, which number it dials and what the CONNECT_REQ and
// DATA_B3_REQ must then look like.
struct CallCase
{
    const char *name;
    const Flavour *flavour;
    int mode;
    const char *channel;
    const char *number; // for connect in mode 1
    // Pieces of text searched for one by one, so a failure names the field that differs. A
    // trailing space, as in "cip=2 ", keeps a short number from matching the start of a longer
    // one.
    std::vector<std::string> request; // in the CONNECT_REQ line
    // 512 on a B-channel, where the block is filled with copies of the packet, and 9 on X.31,
    // where the block is the packet itself.
    int blockLength; // of the DATA_B3_REQ
};

// Expected when no number is given. The first byte of a CAPI structure is its length, so [05 80 39
// 39 39 37] is five bytes, 80 and then the digits 9997, and the calling number ends in the digits
// 59.
const std::vector<std::string> kDefaultB = { "cip=2 ", "called=[05 80 39 39 39 37]", "calling=[04 00 80 35 39]",
    "b1=1 b2=1 b3=0 b1cfg=[00] b2cfg=[00] b3cfg=[00]", "bc=[00] llc=[00] hlc=[00]" };
// Expected for "1234:5678": the part before the colon is called, the part after it is calling. The
// calling structure has length 6, for the two bytes 00 80 and four digits. Here cip is 0 and the
// bearer capability and HLC are spelled out.
const std::vector<std::string> kNumberB = { "cip=0 ", "called=[05 80 31 32 33 34]", "calling=[06 00 80 35 36 37 38]",
    "b1=1 b2=1 b3=0", "bc=[02 88 90] llc=[00] hlc=[03 91 33 B3]" };
// Expected for X.31 on the D-channel. Both numbers are empty structures, even in the mode 1 rows
// that pass "1234:5678", so the number plays no part here. The bchannel structure is what asks
// CAPI for the D-channel.
const std::vector<std::string> kX31 = { "cip=7 ", "called=[00] calling=[00]", "b1=0 b2=3 b3=2 b1cfg=[00]",
    "b2cfg=[05 0B 00 80 01 00]", "b3cfg=[10 00 00 00 00 02 00 02 00 00 00 00 00 08 00 01 00]", "bchannel=[02 01 00]" };

// Each flavour runs in both modes on both channels. The D rows also vary the channel text: "d", a
// null pointer, an empty string and a capital "B" all give X.31, so the match on "b" is exact and
// case matters.
const CallCase kCalls[] = {
    { "CapiMode0B", &kCapi, 0, "b", nullptr, kDefaultB, 512 },
    { "CapiMode1B", &kCapi, 1, "b", "1234:5678", kNumberB, 512 },
    { "CapiMode0D", &kCapi, 0, "d", nullptr, kX31, 9 },
    { "CapiMode1D", &kCapi, 1, nullptr, "1234:5678", kX31, 9 },
    { "UsbMode0B", &kUsb, 0, "b", nullptr, kDefaultB, 512 },
    { "UsbMode1B", &kUsb, 1, "b", "1234:5678", kNumberB, 512 },
    { "UsbMode0D", &kUsb, 0, "", nullptr, kX31, 9 },
    { "UsbMode1D", &kUsb, 1, "B", "1234:5678", kX31, 9 },
};

// GoogleTest prints a parameter through this operator when a case fails; without it the struct
// would appear as raw bytes.
std::ostream &operator<<(std::ostream &out, const CallCase &c) { return out << c.name; }

class CallTable : public PluginTest, public ::testing::WithParamInterface<CallCase>
{
};

// In mode 0 the open makes the call and the close clears it. In mode 1 open and close leave that
// to connect and disconnect, and the rest of the path is common to both.
TEST_P(CallTable, PacketThereAndBackThenCleared)
{
    const CallCase &c = GetParam();
    ASSERT_EQ(enter(*c.flavour), c.flavour->name);
    cdev *d = device(c.channel, c.mode);
    ASSERT_NE(d, nullptr);
    // Kept now because the log lines checked at the end carry this number, and by then the device
    // has been destroyed.
    const int n = d->device_number;
    ASSERT_EQ(zqhost_open(d), 1) << log() << fake.decoded();
    if (c.mode == 1) {
        EXPECT_EQ(fake.decoded().find("CONNECT_REQ"), std::string::npos) << "mode 1 open made a call";
        ASSERT_EQ(zqhost_connect(d, c.number), 1) << log() << fake.decoded();
    }
    ASSERT_EQ(write(d), 1);
    ASSERT_TRUE(zqhost_wait_reports(d, 1, 10000)) << log() << fake.decoded();
    EXPECT_EQ(report(d, 0), kPacket);
    // The report can reach the host before the driver has answered the indication. Without this
    // wait the texts read below could lack the end of the exchange.
    ASSERT_TRUE(fake.waitFor("PUT DATA_B3_RESP")) << fake.decoded();

    const std::string request = lineWith(fake.decoded(), { "PUT CONNECT_REQ" });
    for (const std::string &f : c.request)
        EXPECT_NE(request.find(f), std::string::npos) << f << "\n" << request;
    EXPECT_NE(request.find("controller=1 "), std::string::npos) << request;
    const std::string data = lineWith(fake.decoded(), { "PUT DATA_B3_REQ" });
    // 30 bytes is the CAPI 2.0 length with the 64-bit data pointer at the end: 8 of header, 4 of
    // NCCI, 4 of 32-bit pointer, 6 for length, handle and flags, and 8 for Data64.
    EXPECT_NE(data.find("len=30 "), std::string::npos) << data;
    EXPECT_NE(data.find("length=" + std::to_string(c.blockLength) + " "), std::string::npos) << data;
    EXPECT_NE(data.find("data64=set"), std::string::npos) << data;
    // What the fake read at the confirmation: the copies, then zeros.
    std::vector<unsigned char> block;
    // With a 9-byte packet and a 512-byte block, 56 copies fill 504 bytes and a 57th would need
    // 513, so the last 8 bytes are zeros. On X.31 one copy fills the block exactly.
    while (block.size() + kPacket.size() <= static_cast<std::size_t>(c.blockLength))
        block.insert(block.end(), kPacket.begin(), kPacket.end());
    block.resize(static_cast<std::size_t>(c.blockLength), 0);
    EXPECT_NE(fake.decoded().find("bytes=[" + hexText(block) + "]"), std::string::npos) << fake.decoded();

    // A mode 1 call is cleared by its own disconnect before the close; in mode 0 the close has to
    // do the clearing for the flow below to be complete.
    if (c.mode == 1) {
        ASSERT_EQ(zqhost_disconnect(d), 1) << log();
    }
    ASSERT_EQ(zqhost_close(d), 1) << log();
    EXPECT_EQ(zqhost_result_class(d), 0);
    // The echoed B-channel block holds 56 copies of the packet, yet the host gets one report.
    EXPECT_EQ(zqhost_report_count(d), 1);
    EXPECT_EQ(zqhost_error_flag(d), 0);
    EXPECT_EQ(zqhost_results(d), std::string());
    destroy(d);
    // Must come before the decoded text is read, since the RELEASE that ends the expected flow is
    // made while leaving.
    leave();

    const std::string decoded = fake.decoded();
    EXPECT_TRUE(inOrder(decoded, std::vector<std::string>(std::begin(kConnectB3Flow), std::end(kConnectB3Flow))));
    EXPECT_EQ(countOf(decoded, "RELEASE"), 1) << decoded;
    EXPECT_EQ(fake.breaches(), "");
    const std::string p = c.flavour->prefix, dn = "[" + std::to_string(n) + "]";
    const std::string lines = log();
    // The prefix follows the flavour in some lines but not in all: the cdev_capi_new line is
    // matched from the device number on, and the scanner's line starts with "capi: " in the USB
    // plug-in too.
    EXPECT_TRUE(inOrder(lines,
        { p + "detected 1 controllers with 2 B-channels overall.", p + "module entered", dn + " cdev_capi_new ok",
            p + dn + " connected [cid 0]!", "capi: " + dn + " sent frame to zqsock", p + dn + " disconnected!",
            p + "module left" }));
    EXPECT_EQ(lines.find("usb: " + dn + " sent frame"), std::string::npos) << "the scanner's lines keep capi: ";
}

INSTANTIATE_TEST_SUITE_P(
    ModeFlavourChannel, CallTable, ::testing::ValuesIn(kCalls), [](const auto &info) { return info.param.name; });

// One dialled number and the fields it must give in the CONNECT_REQ, on a B-channel in mode 1.
struct NumberCase
{
    const char *name;
    const char *number;
    std::vector<std::string> request;
};

std::ostream &operator<<(std::ostream &out, const NumberCase &c) { return out << c.name; }

class NumberTable : public PluginTest, public ::testing::WithParamInterface<NumberCase>
{
};

TEST_P(NumberTable, CalledAndCallingNumbers)
{
    const NumberCase &c = GetParam();
    ASSERT_EQ(enter(kCapi), "capi");
    cdev *d = device("b", 1);
    ASSERT_EQ(zqhost_open(d), 1);
    ASSERT_EQ(zqhost_connect(d, c.number), 1) << log();
    // No wait is needed: connect has returned 1, so its request is already in the fake's record.
    const std::string request = lineWith(fake.decoded(), { "PUT CONNECT_REQ" });
    for (const std::string &f : c.request)
        EXPECT_NE(request.find(f), std::string::npos) << f << "\n" << request;
    EXPECT_EQ(fake.breaches(), "");
}

// The limit is 31 digits: length 0x20 is 32, the type byte 80 plus 31 digits. With 32 digits the
// number is not cut but dropped, and the whole default request goes out. A number without a colon
// keeps the default calling number 59, and dialling 9997 by hand gives the same cip=2 and empty bc
// as the default.
INSTANTIATE_TEST_SUITE_P(Numbers, NumberTable,
    ::testing::Values(NumberCase { "None", nullptr, kDefaultB },
        NumberCase { "CalledOnly", "1234", { "cip=0 ", "called=[05 80 31 32 33 34]", "calling=[04 00 80 35 39]" } },
        NumberCase { "Split", "1234:5678", kNumberB },
        NumberCase { "ThirtyOne", "1234567890123456789012345678901",
            { "cip=0 ",
                "called=[20 80 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 "
                "36 37 38 39 30 31]" } },
        NumberCase { "ThirtyTwoFallsBack", "12345678901234567890123456789012", kDefaultB },
        NumberCase { "Number9997", "9997", { "cip=2 ", "bc=[00] llc=[00] hlc=[00]" } }),
    [](const auto &info) { return info.param.name; });

// The marker file in the working directory switches the HLC for the life of
// the loaded driver.
TEST_F(PluginTest, SwizMarkerShortensTheHighLayerCode)
{
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/zqmedia_swiz_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder), 0);
    // The temporary stream is closed at the end of this statement, so the empty file exists before
    // the driver is loaded. Its presence is enough; no content is needed.
    std::ofstream("capi_swiz.ini") << "";
    ASSERT_EQ(enter(kUsb), "usb");
    // Removed before any device is made: the connect below must still use the short HLC, which
    // shows that the marker was looked at during enter.
    std::remove("capi_swiz.ini");
    EXPECT_TRUE(zqhost_wait_log("capi: enabled swiz remote mode", 1000)) << log();
    cdev *d = device("b", 1);
    ASSERT_EQ(zqhost_open(d), 1);
    ASSERT_EQ(zqhost_connect(d, "1234:5678"), 1);
    // Compared with the usual [03 91 33 B3], the length drops from 3 to 2 and the byte 33 is left
    // out.
    EXPECT_NE(lineWith(fake.decoded(), { "PUT CONNECT_REQ", "cip=0 ", "hlc=[02 91 B3]" }), "") << fake.decoded();
    // Back to the old directory first, so that the process does not stay in a folder that is about
    // to be removed.
    ASSERT_EQ(chdir(previous), 0);
    rmdir(folder);
}

// Relies on a working directory without capi_swiz.ini. The check is on the log; the long HLC bytes
// themselves are covered by kNumberB.
TEST_F(PluginTest, WithoutTheMarkerTheHlcStaysLong)
{
    ASSERT_EQ(enter(kCapi), "capi");
    EXPECT_EQ(log().find("swiz"), std::string::npos);
}

// Result classes from the reason of a failed connect: the clearing reason,
// or a CONNECT_CONF's error Info.
struct ReasonCase
{
    // Settings for the fake, of three kinds: the reason in the DISCONNECT_IND, the Info of the
    // CONNECT_CONF, or the Info of a later confirmation.
    const char *knobs;
    int resultClass;
};

std::ostream &operator<<(std::ostream &out, const ReasonCase &c) { return out << c.knobs; }

class ReasonTable : public PluginTest, public ::testing::WithParamInterface<ReasonCase>
{
};

// Mode 1 is used so that open succeeds and the failure, with its class, belongs to connect alone.
TEST_P(ReasonTable, FailedConnectGivesTheClass)
{
    const ReasonCase &c = GetParam();
    ASSERT_EQ(enter(kCapi, c.knobs), "capi");
    cdev *d = device("b", 1);
    ASSERT_EQ(zqhost_open(d), 1);
    EXPECT_EQ(zqhost_connect(d, "1234"), 0) << log();
    EXPECT_EQ(zqhost_result_class(d), c.resultClass) << c.knobs;
    EXPECT_NE(log().find("connect failed"), std::string::npos) << log();
    EXPECT_EQ(fake.breaches(), "");
    // The entry is free again: a second attempt calls anew.
    EXPECT_EQ(zqhost_connect(d, "1234"), 0);
    // Counting requests shows that the second attempt got as far as CAPI. Its return value of 0
    // would look the same if a leftover entry had blocked it.
    EXPECT_EQ(countOf(fake.decoded(), "PUT CONNECT_REQ"), 2);
}

// Many rows sit on the two sides of a boundary: 0x3304 gives 3 and 0x3305 gives 4, 0x330A gives 4
// and 0x330B gives 1, 0x320D gives 2 and 0x320E gives 1. When changing the mapping, keep both
// sides. In the last row the connect fails at the B3 stage and the class stays 0. The knob texts
// contain characters not allowed in test names, hence paramName.
INSTANTIATE_TEST_SUITE_P(Reasons, ReasonTable,
    ::testing::Values(ReasonCase { "disconnect_reason=0x3400", 0 }, ReasonCase { "disconnect_reason=0x3480", 0 },
        ReasonCase { "disconnect_reason=0", 2 }, ReasonCase { "disconnect_reason=0x320D", 2 },
        ReasonCase { "disconnect_reason=0x320E", 1 }, ReasonCase { "disconnect_reason=0x3300", 1 },
        ReasonCase { "disconnect_reason=0x3301", 3 }, ReasonCase { "disconnect_reason=0x3304", 3 },
        ReasonCase { "disconnect_reason=0x3305", 4 }, ReasonCase { "disconnect_reason=0x330A", 4 },
        ReasonCase { "disconnect_reason=0x330B", 1 }, ReasonCase { "disconnect_reason=0x3489", 5 },
        ReasonCase { "disconnect_reason=0x34D9", 5 }, ReasonCase { "disconnect_reason=0x3481", 6 },
        ReasonCase { "disconnect_reason=0x3490", 6 }, ReasonCase { "disconnect_reason=0x34BB", 6 },
        ReasonCase { "disconnect_reason=0x34A5", 7 }, ReasonCase { "disconnect_reason=0x34B8", 7 },
        ReasonCase { "disconnect_reason=0x34BA", 8 }, ReasonCase { "disconnect_reason=0x34FF", 1 },
        ReasonCase { "connect_conf_info=0x2003", 2 }, ReasonCase { "connect_conf_info=0x3301", 3 },
        ReasonCase { "conf_info=CONNECT_B3:0x2001", 0 }),
    [](const auto &info) { return zq::test::paramName(info.param.knobs); });

// Two controllers of two B-channels: calls go to the first controller with a
// free B-channel, and to controller 1 when none has one. Entries stay in use
// while their clearing hangs (the fake ignores DISCONNECT_B3_REQ).
TEST_F(PluginTest, ControllerChoice)
{
    ASSERT_EQ(enter(kCapi, "controllers=2;b_channels=2,2"), "capi");
    EXPECT_TRUE(zqhost_wait_log("detected 2 controllers with 4 B-channels overall.", 1000)) << log();
    cdev *a = device("b", 1);
    cdev *b = device("b", 1);
    ASSERT_EQ(zqhost_open(a), 1);
    ASSERT_EQ(zqhost_open(b), 1);
    ASSERT_EQ(zqhost_connect(a, "1111"), 1);
    ASSERT_EQ(zqhost_connect(b, "2222"), 1);
    // Set after both calls are up, so that it affects the clearing and not the setup.
    fake.set("ignore=DISCONNECT_B3_REQ");
    // a and b fill controller 1. Each round then leaves b's old entry hanging and calls again:
    // rounds one and two take the two channels of controller 2, and round three finds nothing free
    // and falls back to controller 1.
    const char *expected[] = { "controller=1 ", "controller=1 ", "controller=2 ", "controller=2 ", "controller=1 " };
    for (int round = 0; round < 3; ++round) {
        // Disconnect returns 0 because the confirmation it waits for does not come. The flag has
        // to be down again before the connect that follows.
        zqhost_set_shutdown(1); // ends the disconnect's wait at once
        EXPECT_EQ(zqhost_disconnect(b), 0) << log();
        zqhost_set_shutdown(0);
        // The result is not checked, since this test is about the controller chosen in the
        // request. Two first calls and three rounds give the five requests expected below.
        zqhost_connect(b, "2222");
    }
    std::vector<std::string> requests;
    for (const std::string &line : linesOf(fake.decoded()))
        if (line.find("PUT CONNECT_REQ") != std::string::npos)
            requests.push_back(line);
    ASSERT_EQ(requests.size(), 5u) << fake.decoded();
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_NE(requests[i].find(expected[i]), std::string::npos) << i << ": " << requests[i];
    fake.set("ignore="); // so that destroy can clear a's call
}

// The driver has two slots for open devices. A failed open takes none, and the slot freed by a
// goes to c, after which closing a again must fail and leave c alone.
TEST_F(PluginTest, ThirdOpenFailsUntilOneCloses)
{
    ASSERT_EQ(enter(kCapi), "capi");
    cdev *a = device("b", 1);
    cdev *b = device("b", 1);
    cdev *c = device("b", 1);
    EXPECT_EQ(zqhost_open(a), 1);
    EXPECT_EQ(zqhost_open(b), 1);
    EXPECT_EQ(zqhost_open(c), 0);
    EXPECT_EQ(zqhost_close(a), 1);
    EXPECT_EQ(zqhost_open(c), 1);
    EXPECT_EQ(zqhost_close(a), 0) << "a device in no slot";
}

// Enter still succeeds without CAPI, so each later entry point has to cope by itself: open tries
// to register and fails, and connect and write return 0 on a device that was never opened.
TEST_F(PluginTest, WithoutCapiOpenConnectAndWriteFail)
{
    ASSERT_EQ(enter(kCapi, "installed=0"), "capi");
    EXPECT_TRUE(zqhost_wait_log("could not register with capi", 1000)) << log();
    cdev *d = device("b", 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(zqhost_open(d), 0);
    EXPECT_EQ(zqhost_connect(d, "1"), 0);
    EXPECT_EQ(write(d), 0);
    EXPECT_EQ(fake.stat("registered"), 0);
}

// A way in which CAPI can be unusable when the driver is loaded.
struct RegisterCase
{
    const char *name;
    const char *knobs;
};

std::ostream &operator<<(std::ostream &out, const RegisterCase &c) { return out << c.name; }

class RegisterTable : public PluginTest, public ::testing::WithParamInterface<RegisterCase>
{
};

// Enter returns the name whatever CAPI does; open fails while CAPI is
// unusable and registers once it is.
TEST_P(RegisterTable, EnterStillNamesTheDriverAndOpenRetries)
{
    ASSERT_EQ(enter(kUsb, GetParam().knobs), "usb");
    EXPECT_TRUE(zqhost_wait_log("usb: could not register with capi", 1000)) << log();
    // Mode 1, so that a successful open stands for the registration and not for a call as well.
    cdev *d = device("b", 1);
    EXPECT_EQ(zqhost_open(d), 0);
    // Returns the fake to its defaults, a working CAPI. The same device is then opened again
    // without reloading the plug-in.
    fake.configure("");
    EXPECT_EQ(zqhost_open(d), 1) << log();
    EXPECT_NE(fake.stat("registered"), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, RegisterTable,
    ::testing::Values(RegisterCase { "NotInstalled", "installed=0" }, RegisterCase { "NoController", "controllers=0" },
        RegisterCase { "Refused", "register_error=0x1008" }),
    [](const auto &info) { return std::string(info.param.name); });

// What the receive thread does with the results of its wait.
struct WaitCase
{
    const char *name;
    const char *action;
    const char *line;
    // True when the thread ends and the driver gives up its CAPI registration; false when it logs
    // the result and carries on.
    bool ends;
};

std::ostream &operator<<(std::ostream &out, const WaitCase &c) { return out << c.name; }

class WaitTable : public PluginTest, public ::testing::WithParamInterface<WaitCase>
{
};

// A mode 0 device is opened first, so there is a live connection whose loss, or survival, can be
// seen from the host's side.
TEST_P(WaitTable, WaitAndGetResults)
{
    const WaitCase &c = GetParam();
    ASSERT_EQ(enter(kCapi), "capi");
    cdev *d = device("b", 0);
    ASSERT_EQ(zqhost_open(d), 1) << log();
    ASSERT_EQ(zqhost_threads_running(), 1);
    ASSERT_TRUE(fake.act(c.action));
    EXPECT_TRUE(zqhost_wait_log(c.line, 5000)) << log();
    if (c.ends) {
        EXPECT_TRUE(zqhost_wait_threads(0, 5000)) << log();
        EXPECT_TRUE(zqhost_wait_log("Fatal CAPI error detected", 1000)) << log();
        // The driver has released the application by itself here, before any leave.
        EXPECT_EQ(fake.stat("releases"), 1);
        EXPECT_EQ(zqhost_error_flag(d), 1);
        EXPECT_EQ(write(d), 0);
        // Close frees the slot while unregistered; open registers again,
        // and both slots are free.
        EXPECT_EQ(zqhost_close(d), 1);
        cdev *again = device("b", 0);
        EXPECT_EQ(zqhost_open(again), 1) << log();
        // The second open takes the other slot; in mode 1 it does so without making a call.
        EXPECT_EQ(zqhost_open(device("d", 1)), 1) << log();
        EXPECT_EQ(fake.stat("releases"), 1);
    } else {
        EXPECT_EQ(write(d), 1);
        EXPECT_TRUE(zqhost_wait_reports(d, 1, 5000)) << log();
        EXPECT_EQ(zqhost_threads_running(), 1);
    }
    leave();
    // A fatal result costs one release and the registration made by the reopening another, so 2;
    // otherwise the single registration is released once, by leave.
    EXPECT_EQ(fake.stat("releases"), c.ends ? 2 : 1) << fake.decoded();
    EXPECT_EQ(fake.breaches(), "");
}

// The 0x11 codes are not all alike: 0x1101 and 0x1109 end the thread while 0x1105 does not. The
// last row needs stray_conf as well, because the get that is to fail is made when a message is
// waiting.
INSTANTIATE_TEST_SUITE_P(Results, WaitTable,
    ::testing::Values(WaitCase { "Removed1101", "wait_result=0x1101",
                          "capi_get_thread: set_signal_error 0x1101 -> device removed!", true },
        WaitCase {
            "Removed1109", "wait_result=0x1109", "capi_get_thread: set_signal_error 0x1109 -> device removed!", true },
        WaitCase { "NotInstalled1009", "wait_result=0x1009",
            "capi_get_thread: set_signal_error 0x1009 -> CapiRegNotInstalled!", true },
        WaitCase { "OtherContinues", "wait_result=0x1105", "capi_get_thread: set_signal_error 0x1105 -> will continue!",
            false },
        WaitCase { "Get1108", "get_error=0x1108;stray_conf=1", "capi_get_thread: device removed!", true }),
    [](const auto &info) { return std::string(info.param.name); });

// No device is made, so the call is handled by the driver alone. Reject value 2 refuses it with
// normal clearing, and the wait for the last response ensures the whole exchange is in the text
// before it is checked.
TEST_F(PluginTest, IncomingCallIsAlertedAndRejected)
{
    ASSERT_EQ(enter(kCapi, "ring=0301234"), "capi");
    ASSERT_TRUE(fake.waitFor("PUT DISCONNECT_RESP")) << fake.decoded();
    const std::string decoded = fake.decoded();
    EXPECT_TRUE(inOrder(decoded,
        { "GET CONNECT_IND", "PUT ALERT_REQ", "PUT CONNECT_RESP", "GET DISCONNECT_IND", "PUT DISCONNECT_RESP" }));
    EXPECT_NE(lineWith(decoded, { "PUT CONNECT_RESP", "reject=2 " }), "") << decoded;
    EXPECT_EQ(fake.stat("calls_up"), 0);
    EXPECT_EQ(fake.breaches(), "");
}

// Messages the driver must not decode or does not handle leave it working.
TEST_F(PluginTest, UnknownAndUnhandledMessages)
{
    ASSERT_EQ(enter(kCapi), "capi");
    cdev *d = device("b", 0);
    ASSERT_EQ(zqhost_open(d), 1);
    ASSERT_TRUE(fake.act("unknown_pair=1"));
    ASSERT_TRUE(fake.act("facility=1"));
    ASSERT_TRUE(fake.act("send_null=1"));
    // This answer belongs to the send_null block, which must be acknowledged although it gives the
    // host no report. Waiting for it before the write lets the count of 2 below stand for the echo
    // of that write.
    ASSERT_TRUE(fake.waitFor("PUT DATA_B3_RESP")) << fake.decoded();
    EXPECT_EQ(zqhost_report_count(d), 0);
    ASSERT_EQ(write(d), 1);
    ASSERT_TRUE(zqhost_wait_reports(d, 1, 5000)) << log();
    ASSERT_TRUE(fake.waitCount("PUT DATA_B3_RESP", 2)) << fake.decoded();
    EXPECT_EQ(zqhost_report_count(d), 1);
    EXPECT_EQ(zqhost_threads_running(), 1);
    // Only the FACILITY_IND, which the driver does not handle, may stay unanswered.
    for (const std::string &b : linesOf(fake.breaches()))
        EXPECT_NE(b.find("FACILITY_IND"), std::string::npos) << b;
}

// The far end clears: what reaches the host per channel and way of clearing.
struct ClearCase
{
    const char *name;
    const char *channel;
    const char *action;
    int errorFlag;
    bool unexpected; // "unexpected disconnect" reported
    // The connection came back after the B3 layer was cleared, so a write must work again.
    bool stillUp;
};

std::ostream &operator<<(std::ostream &out, const ClearCase &c) { return out << c.name; }

class ClearTable : public PluginTest, public ::testing::WithParamInterface<ClearCase>
{
};

TEST_P(ClearTable, FarEndClearing)
{
    const ClearCase &c = GetParam();
    ASSERT_EQ(enter(kCapi), "capi");
    cdev *d = device(c.channel, 0);
    ASSERT_EQ(zqhost_open(d), 1) << log();
    ASSERT_TRUE(fake.act(c.action));
    // The first "Connected info" comes from the open, so the second one marks the return of the
    // connection. The leading ": " keeps "D_Connected info" lines out of the count.
    if (c.stillUp) // brought up again
        ASSERT_TRUE(zqhost_wait_log_count(": Connected info", 2, 5000)) << log() << fake.decoded();
    else
        ASSERT_TRUE(fake.waitFor("PUT DISCONNECT_RESP")) << fake.decoded();
    if (c.unexpected)
        EXPECT_TRUE(zqhost_wait_results(d, 1, 5000)) << log();
    else
        EXPECT_TRUE(zqhost_wait_log("D_Connected info", 5000)) << log();
    EXPECT_EQ(zqhost_error_flag(d), c.errorFlag) << log();
    const std::string results = zqhost_results(d);
    // The whole text is compared, so a second or different result would fail too.
    EXPECT_EQ(results, c.unexpected ? "D unexpected disconnect 1 0\n" : "") << log();
    if (c.stillUp) {
        EXPECT_EQ(write(d), 1);
        EXPECT_TRUE(zqhost_wait_reports(d, 1, 5000)) << log() << fake.decoded();
    }
    EXPECT_EQ(zqhost_close(d), 1) << log();
    leave();
    EXPECT_EQ(fake.breaches(), "");
}

// The error flag depends on the channel and not on the way of clearing: in these rows it is set on
// the D-channel and stays 0 on a B-channel, even when the connection comes back.
INSTANTIATE_TEST_SUITE_P(Clearing, ClearTable,
    ::testing::Values(ClearCase { "BThenDOnB", "b", "clear=b3d;reason=0x3490", 0, true, false },
        ClearCase { "BThenDOnD", "d", "clear=b3d;reason=0x3490", 1, true, false },
        ClearCase { "DAloneOnB", "b", "clear=d;reason=0x34A1", 0, true, false },
        ClearCase { "B3AgainOnB", "b", "clear=b3again;b3_reason=0x3301", 0, false, true },
        ClearCase { "B3AgainOnD", "d", "clear=b3again;b3_reason=0x3301", 1, false, true }),
    [](const auto &info) { return std::string(info.param.name); });

// A refused DATA_B3_REQ stays queued and goes out with the next write.
TEST_F(PluginTest, RefusedDataRequestGoesOutWithTheNextWrite)
{
    ASSERT_EQ(enter(kCapi, "put_error=DATA_B3_REQ:0x1103"), "capi");
    cdev *d = device("d", 0);
    ASSERT_EQ(zqhost_open(d), 1) << log();
    // Returns 1 although CAPI refused the message: the packet counts as accepted once it is
    // queued.
    EXPECT_EQ(write(d), 1);
    fake.set("put_error=");
    // One write, two requests: the queued packet and the new one. That is why two reports, two
    // confirmations and two responses are expected.
    EXPECT_EQ(write(d), 1);
    ASSERT_TRUE(zqhost_wait_reports(d, 2, 5000)) << log() << fake.decoded();
    ASSERT_TRUE(fake.waitCount("PUT DATA_B3_RESP", 2)) << fake.decoded();
    EXPECT_EQ(countOf(fake.decoded(), "GET DATA_B3_CONF"), 2);
    EXPECT_EQ(fake.breaches(), "");
}

// Unlike a refused DATA_B3_REQ, this ends the thread and releases the application. Mode 0 makes
// the open itself send the refused request.
TEST_F(PluginTest, RefusedConnectRequestIsFatal)
{
    ASSERT_EQ(enter(kUsb, "put_error=CONNECT_REQ:0x1108"), "usb");
    cdev *d = device("b", 0);
    EXPECT_EQ(zqhost_open(d), 0);
    EXPECT_TRUE(zqhost_wait_log(
        ("usb: [" + std::to_string(d->device_number) + "] channel_connect_func capi error").c_str(), 1000))
        << log();
    EXPECT_TRUE(zqhost_wait_log("CAPI released on fatal error", 1000)) << log();
    EXPECT_TRUE(zqhost_wait_threads(0, 5000));
    EXPECT_EQ(fake.stat("releases"), 1);
}

// The keep-alive goes out on the first poll of a mode-0 connection, and
// never in mode 1.
TEST_F(PluginTest, KeepAliveOnTheFirstPollInModeZeroOnly)
{
    const std::vector<unsigned char> keepAlive = { 0xF0, 0x03, 0x02, 0xDE, 0xFD, 0x72, 0x01, 0x0C, 0x08, 0x50, 0x30,
        0x30, 0x44, 0x49, 0x41, 0x4C, 0x32, 0x30, 0x30, 0x31, 0x30, 0x00, 0xDE, 0x0D };
    ASSERT_EQ(enter(kCapi), "capi");
    // The mode 1 device is polled first and shares the fake's record with the other one, so the
    // total of one DATA_B3_REQ below covers it as well as the second poll of the mode 0 device.
    cdev *one = device("d", 1);
    ASSERT_EQ(zqhost_open(one), 1);
    ASSERT_EQ(zqhost_connect(one, nullptr), 1);
    EXPECT_EQ(zqhost_poll(one), 1);
    cdev *zero = device("d", 0);
    ASSERT_EQ(zqhost_open(zero), 1);
    EXPECT_EQ(zqhost_poll(zero), 1);
    EXPECT_EQ(zqhost_poll(zero), 1);
    // The fake reads the data at the confirmation, so the bytes can be compared only after this
    // message.
    ASSERT_TRUE(fake.waitFor("GET DATA_B3_CONF")) << fake.decoded();
    EXPECT_EQ(countOf(fake.decoded(), "PUT DATA_B3_REQ"), 1) << fake.decoded();
    EXPECT_NE(fake.decoded().find("bytes=[" + hexText(keepAlive) + "]"), std::string::npos) << fake.decoded();
    EXPECT_TRUE(zqhost_wait_log("keep_alive_func: sending keep alive bytes", 1000));
}

// Debug flags dump what goes out and comes in.
TEST_F(PluginTest, DebugFlagsDumpThePackets)
{
    ASSERT_EQ(enter(kCapi), "capi");
    cdev *d = device("d", 0);
    // Set before the open, so the flag is in force for all traffic of the device.
    zqhost_set_debug(d, 4);
    ASSERT_EQ(zqhost_open(d), 1);
    ASSERT_EQ(write(d), 1);
    ASSERT_TRUE(zqhost_wait_reports(d, 1, 5000));
    const std::string dn = "[" + std::to_string(d->device_number) + "]";
    // The packet length is padded to three places, which gives the spaces before the 9. [x] marks
    // the packet written and [r] the one received.
    EXPECT_TRUE(zqhost_wait_log((dn + " [x]   9: " + hexText(kPacket)).c_str(), 1000)) << log();
    EXPECT_TRUE(zqhost_wait_log((dn + " [r]   9: " + hexText(kPacket)).c_str(), 1000)) << log();
}

// The extra bytes disturb the scanner, which logs it and still finds the packet among the copies
// of the same block. The report must hold the packet without any junk.
TEST_F(PluginTest, EchoWithJunkAndAbortedStartStillReportsOnce)
{
    ASSERT_EQ(enter(kCapi, "junk=AA0341BB03"), "capi");
    cdev *d = device("b", 0);
    ASSERT_EQ(zqhost_open(d), 1);
    ASSERT_EQ(write(d), 1);
    ASSERT_TRUE(zqhost_wait_reports(d, 1, 5000)) << log();
    ASSERT_TRUE(fake.waitFor("PUT DATA_B3_RESP"));
    EXPECT_EQ(report(d, 0), kPacket);
    EXPECT_TRUE(zqhost_wait_log("trashy, no dl 2", 1000)) << log();
    EXPECT_EQ(zqhost_report_count(d), 1);
}

// Received blocks split anywhere by the far end: copies straddle the block
// boundaries. On a B-channel each block that completes a copy reports it
// once; on X.31 the packet split over blocks comes after the last one.
struct SplitCase
{
    const char *name;
    const char *channel;
    const char *knobs;
    int reports;
    const char *line;
};

std::ostream &operator<<(std::ostream &out, const SplitCase &c) { return out << c.name; }

class SplitTable : public PluginTest, public ::testing::WithParamInterface<SplitCase>
{
};

// With 100-byte blocks the 512 bytes arrive in six parts. The first holds 11 copies and one byte
// of the next; the last, bytes 500 to 511, completes the copy begun at 495. Each part thus
// completes a copy and gives six reports. On X.31 the 9 bytes come as 4, 4 and 1, with one report
// at the end.
TEST_P(SplitTable, SplitEchoBlocks)
{
    const SplitCase &c = GetParam();
    ASSERT_EQ(enter(kCapi, c.knobs), "capi");
    cdev *d = device(c.channel, 0);
    ASSERT_EQ(zqhost_open(d), 1);
    // The number after the equals sign is the size of a block in bytes, not how many there are.
    // The knob text must therefore hold a single setting with a plain number.
    const int blocks = std::atoi(std::strchr(c.knobs, '=') + 1);
    ASSERT_EQ(write(d), 1);
    // Division rounded up: (512 + 99) / 100 is 6 and (9 + 3) / 4 is 3.
    const int expectedBlocks = std::string(c.channel) == "b" ? (512 + blocks - 1) / blocks : (9 + blocks - 1) / blocks;
    // All blocks must have been answered before the reports are counted, or a surplus report from
    // a late block would be missed.
    ASSERT_TRUE(fake.waitCount("PUT DATA_B3_RESP", expectedBlocks)) << fake.decoded();
    EXPECT_TRUE(zqhost_wait_reports(d, c.reports, 5000)) << log();
    EXPECT_EQ(zqhost_report_count(d), c.reports) << log();
    for (int i = 0; i < zqhost_report_count(d); ++i)
        EXPECT_EQ(report(d, i), kPacket) << i;
    EXPECT_TRUE(zqhost_wait_log(c.line, 1000)) << log();
    EXPECT_EQ(fake.breaches(), "");
}

INSTANTIATE_TEST_SUITE_P(Splits, SplitTable,
    ::testing::Values(SplitCase { "BInHundreds", "b", "split=100", 6, "frame incomplete, state out: 3" },
        SplitCase { "DInFours", "d", "split=4", 1, "frame incomplete, state out: 3" }),
    [](const auto &info) { return std::string(info.param.name); });

// A DATA_B3_CONF in error leaves its entry queued: nothing is released.
TEST_F(PluginTest, DataConfirmationInError)
{
    ASSERT_EQ(enter(kCapi, "conf_info=DATA_B3:0x1008"), "capi");
    cdev *d = device("d", 0);
    ASSERT_EQ(zqhost_open(d), 1);
    ASSERT_EQ(write(d), 1);
    // The wait for this line comes first, because the two checks below look for things that must
    // not have happened by then.
    EXPECT_TRUE(zqhost_wait_log("handle 0 NOT sent , error: 0x1008 *****", 5000)) << log();
    EXPECT_EQ(zqhost_report_count(d), 0);
    EXPECT_EQ(log().find("has been sent"), std::string::npos);
}

// The plug-ins export the three entry points and nothing else.
TEST(PluginExports, ExactlyTheThreeEntryPoints)
{
    for (const Flavour *flavour : { &kCapi, &kUsb }) {
        const std::string command = std::string("nm -D --defined-only '") + flavour->file + "'";
        FILE *nm = popen(command.c_str(), "r");
        ASSERT_NE(nm, nullptr);
        std::vector<std::string> names;
        char line[512];
        while (std::fgets(line, sizeof line, nm)) {
            std::istringstream fields(line);
            std::string address, type, name;
            fields >> address >> type >> name;
            // nm normally prints address, type and name. When a line has two fields, the name has
            // ended up in the second variable.
            names.push_back(name.empty() ? type : name);
        }
        // A non-zero exit status, for instance when the file cannot be read, is reported here with
        // the command that was run.
        EXPECT_EQ(pclose(nm), 0) << command;
        std::sort(names.begin(), names.end());
        // The list is in alphabetical order to match the sorted names. A helper that becomes
        // visible outside the plug-in makes this fail.
        EXPECT_EQ(names, (std::vector<std::string> { "comm_driver_enter", "comm_driver_leave", "comm_driver_new" }))
            << flavour->file;
    }
}

// Leave releases while the receive thread is inside a get: the get must
// not run on a released application (the fake's get takes 100 ms here, so
// the release falls into it).
TEST_F(PluginTest, LeaveDoesNotReleaseUnderARunningGet)
{
    ASSERT_EQ(enter(kCapi), "capi");
    cdev *d = device("d", 0);
    ASSERT_EQ(zqhost_open(d), 1) << log();
    // Set after the open, so that the messages of the connection setup are not slowed down.
    fake.set("get_delay_ms=100");
    // Puts a message in the queue so that the thread enters the slow get; leave follows at once,
    // without a wait, to meet it there.
    ASSERT_TRUE(fake.act("stray_conf=1"));
    leave();
    EXPECT_EQ(fake.breaches(), "") << log();
}

} // namespace
