// The texts zqsockctrl reads and writes without I/O: the system error's
// text, what systemctl prints.
#include "zqsockctrl/last_error.h"
#include "zqsockctrl/options.h"
#include "zqsockctrl/service_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fixed input texts go through zqctl functions, and the results are compared with the texts,
// numbers or flags written beside them. One test covers the message built into a caller's buffer,
// two cover what is read out of systemctl's output, and the last covers a command line that is
// joined and then scanned for options. The tests share no state and can run in any order; in the
// table loops SCOPED_TRACE tells which row failed.
TEST(LastError, stripsOnlyTheLineBreakThatIsThere)
{
    struct Case
    {
        std::string message;
        unsigned code;
        size_t size;
        std::string expected;
    };
    // The size test leaves room for the longest code text, " (0xffffffff)" with 13 characters,
    // plus the terminator, even when the code is short. So 1010 + 14 = 1024 just fits, while 1011
    // characters give an empty result although code 5 would need only 1018 bytes. Likewise "a"
    // needs a size of 15, not 8.
    const std::string long1010(1010, 'm');
    const Case cases[] = {
        { "", 5, 1024, "" },
        { "x", 5, 1024, "x (0x5)" },
        { "\n", 5, 1024, " (0x5)" },
        { "\r", 5, 1024, "\r (0x5)" },
        { "Access denied\r\n", 5, 1024, "Access denied (0x5)" },
        { "Access denied\n", 0x2a, 1024, "Access denied (0x2a)" },
        { "Access denied", 5, 1024, "Access denied (0x5)" },
        { "two\n\n", 1, 1024, "two\n (0x1)" },
        { long1010, 0xffffffffu, 1024, long1010 + " (0xffffffff)" },
        { long1010 + "m", 5, 1024, "" },
        { "a", 5, 14, "" },
        { "a", 5, 15, "a (0x5)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("message of " + std::to_string(c.message.size()) + " bytes, size " + std::to_string(c.size));
        std::string buffer(c.size, '#');
        const size_t n = zqctl::format_last_error(c.message.c_str(), c.code, buffer.data(), c.size);
        // Reading stops at the first NUL, so a missing terminator would show as trailing '#'
        // characters.
        EXPECT_EQ(std::string(buffer.c_str()), c.expected);
        EXPECT_EQ(n, c.expected.size());
    }
    char none[4] = "###";
    EXPECT_EQ(zqctl::format_last_error(nullptr, 1, none, sizeof none), 0u);
    EXPECT_STREQ(none, "");
    EXPECT_EQ(zqctl::format_last_error("x", 1, nullptr, 0), 0u);
}

TEST(SystemctlText, unitProperties)
{
    struct Case
    {
        const char *text;
        const char *load;
        const char *active;
    };
    // The lines may come in either order and other keys are passed over. A value starts after the
    // first '=', so "ActiveState=a=b" gives "a=b"; a key without '=' leaves its property empty.
    const Case cases[] = {
        { "LoadState=loaded\nActiveState=active\n", "loaded", "active" },
        { "ActiveState=activating\r\nLoadState=loaded\r\n", "loaded", "activating" },
        { "LoadState=not-found\nActiveState=inactive", "not-found", "inactive" },
        { "Id=zqsock.service\nLoadState=loaded\nSubState=dead\nActiveState=failed\n", "loaded", "failed" },
        { "LoadState=\nActiveState", "", "" },
        { "", "", "" },
        { "garbage\n=\n==\nActiveState=a=b\n", "", "a=b" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const zqctl::UnitProperties p = zqctl::parseUnitProperties(c.text);
        EXPECT_EQ(p.loadState, c.load);
        EXPECT_EQ(p.activeState, c.active);
    }
}

TEST(SystemctlText, kindAndErrors)
{
    // Surrounding blanks and line breaks do not count, and empty output falls into the same kind
    // as "offline" and "unknown".
    for (const auto &[text, kind] :
        std::initializer_list<std::pair<const char *, int>> { { "running\n", 2 }, { "degraded\n", 2 },
            { "starting", 2 }, { "offline\n", 1 }, { "unknown\n", 1 }, { "", 1 }, { " offline \r\n", 1 } }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(zqctl::kindFromSystemState(text), kind);
    }
    EXPECT_TRUE(zqctl::isUnreachableText("Failed to connect to bus: No medium found\n"));
    EXPECT_TRUE(zqctl::isUnreachableText("Failed to connect to user scope bus via local transport: x"));
    EXPECT_FALSE(zqctl::isUnreachableText("Failed to start zqsock.service: Access denied"));
    EXPECT_TRUE(zqctl::isDeniedText("Failed to start zqsock.service: Access denied"));
    EXPECT_TRUE(zqctl::isDeniedText("Failed to stop zqsock.service: Interactive authentication required."));
    EXPECT_FALSE(zqctl::isDeniedText("Job for zqsock.service failed."));
}

TEST(CommandLine, theArgumentsWithoutTheProgramsPath)
{
    const char *withArgs[] = { "/opt/zq-install/x-user/zqsockctrl", "-bgstop", "two words", "" };
    // Arguments are joined by one space without quotes, so the empty last one shows only as the
    // trailing space.
    EXPECT_EQ(zqctl::joinArguments(4, withArgs), "-bgstop two words ");
    // This path contains "-install", so the scan could take a folder name for an option if the
    // path were left in.
    const char *alone[] = { "/opt/zq-install/x-user/zqsockctrl" };
    EXPECT_EQ(zqctl::joinArguments(1, alone), "");
    const zqctl::Options none = zqctl::scanOptions(zqctl::joinArguments(1, alone));
    EXPECT_FALSE(none.install || none.uninstall);
}

} // namespace
