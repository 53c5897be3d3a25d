// The command line: each row an argument list and what it must give.
#include "callfetch/command_line.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace callfetch;

namespace {

// Pairs an argument list and an environment password with what parseCommandLine must make of them.
// The outcome is compared for each row, the remaining fields only when it is Run. Their defaults
// are the program's own, so a row names just the settings it changes, up to the last one that
// differs.
struct Row
{
    std::vector<std::string> args;
    // The password from the environment; nullptr stands for a variable that is not set.
    const char *env;
    CommandLine::Outcome outcome;
    // Checked only for Run: mode, local flag, service code, port, password, dial job.
    int mode = 0;
    bool local = true;
    std::string code = "-";
    std::string port = "5081";
    std::string password;
    // Built from the number and the MSN, here the defaults for a local exchange. An empty MSN
    // removes the number part too, leaving "job_connect 0 c".
    std::string dial = "job_connect 0 c 9997:99";
};

// Makes values of an exact length for the rows on either side of a limit.
std::string s(std::size_t n, char c = 'x') { return std::string(n, c); }

} // namespace

TEST(CommandLine, Table)
{
    // An option is known by its first letter ("-otherwise" is -o), and the last mode given wins.
    // -u followed by another option is Usage even with -h behind it, but -P at the very end just
    // keeps port 5081. A service code that is not four characters long leaves "-". User and
    // password share 26 characters: 13 + 13 fits, while 13 + 14 and 20 + 7 do not, the latter with
    // the password from the environment. The dial text has 16 fixed characters, so 16 + 55 + 1 +
    // 55 = 127 just fits.
    const std::vector<Row> rows = {
        { {}, nullptr, CommandLine::Usage },
        { { "-h" }, nullptr, CommandLine::Help },
        { { "-x", "-h" }, nullptr, CommandLine::Help },
        { { "-o", "-h", "bogus" }, nullptr, CommandLine::Help },
        { { "-x", "-o" }, nullptr, CommandLine::Usage },
        { { "-u", "-p", "pw" }, nullptr, CommandLine::Usage },
        { { "-u", "-p", "-h" }, nullptr, CommandLine::Usage },
        { { "plain" }, nullptr, CommandLine::Usage },
        { { "-" }, nullptr, CommandLine::Usage },
        { { "-o", "-P" }, nullptr, CommandLine::Run, ErrorLogMode },
        { { "-t", "-o" }, nullptr, CommandLine::Run, ErrorLogMode },
        { { "-otherwise" }, nullptr, CommandLine::Run, ErrorLogMode },
        { { "-e", "-Port", "6000" }, nullptr, CommandLine::Run, EraseMode, true, "-", "6000" },
        { { "-t", "-c", "12345" }, nullptr, CommandLine::Run, TraceMode },
        { { "-t", "-c", "12" }, nullptr, CommandLine::Run, TraceMode },
        { { "-t", "-c", "1234" }, nullptr, CommandLine::Run, TraceMode, true, "1234" },
        { { "-n", "0301234", "-m", "55" }, nullptr, CommandLine::Run, 0, false, "-", "5081", "",
            "job_connect 0 c 0301234:55" },
        { { "-m", "" }, nullptr, CommandLine::Run, 0, true, "-", "5081", "", "job_connect 0 c" },
        // The password: -p wins over the environment; the environment over the default.
        { { "-o" }, "envpw", CommandLine::Run, ErrorLogMode, true, "-", "5081", "envpw" },
        { { "-o", "-p", "given" }, "envpw", CommandLine::Run, ErrorLogMode, true, "-", "5081", "given" },
        { { "-o" }, "bad\"pw", CommandLine::Usage },
        // Values that could add jobs or lines, or would have to be cut.
        { { "-n", "1\" job9=\"x" }, nullptr, CommandLine::Usage },
        { { "-m", "9\\" }, nullptr, CommandLine::Usage },
        { { "-p", "pw\nnext pool=\"x\"" }, nullptr, CommandLine::Usage },
        { { "-u", "ad\rmin" }, nullptr, CommandLine::Usage },
        { { "-s", "host\x01" }, nullptr, CommandLine::Usage },
        { { "-s", s(64) }, nullptr, CommandLine::Usage },
        { { "-s", s(63) }, nullptr, CommandLine::Run },
        { { "-u", s(13), "-p", s(13) }, nullptr, CommandLine::Run, 0, true, "-", "5081", s(13) },
        { { "-u", s(13), "-p", s(14) }, nullptr, CommandLine::Usage },
        { { "-u", s(20) }, "1234567", CommandLine::Usage },
        // The dial job "job_connect 0 c <n>:<m>" must fit 127 characters.
        { { "-n", s(55), "-m", s(55) }, nullptr, CommandLine::Run, 0, false, "-", "5081", "",
            "job_connect 0 c " + s(55) + ":" + s(55) },
        { { "-n", s(63), "-m", s(63) }, nullptr, CommandLine::Usage },
        // A last id that does not fit is refused rather than wrapped.
        { { "-l", "2147483647" }, nullptr, CommandLine::Run },
        { { "-l", "2147483648" }, nullptr, CommandLine::Usage },
        { { "-l", "99999999999999999999" }, nullptr, CommandLine::Usage },
    };
    for (const Row &r : rows) {
        std::string what;
        // Brackets around each argument keep empty ones and those with blanks visible in a failure
        // message.
        for (const auto &a : r.args)
            what += "[" + a + "]";
        const CommandLine cl = parseCommandLine(r.args, r.env);
        // ASSERT, because the settings mean nothing if the outcome is already wrong.
        ASSERT_EQ(cl.outcome, r.outcome) << what;
        if (r.outcome != CommandLine::Run)
            continue;
        EXPECT_EQ(cl.settings.mode, r.mode) << what;
        EXPECT_EQ(cl.settings.localPbx, r.local) << what;
        EXPECT_EQ(cl.settings.serviceCode, r.code) << what;
        EXPECT_EQ(cl.settings.port, r.port) << what;
        EXPECT_EQ(cl.settings.password, r.password) << what;
        // dialJob is checked on the parsed settings, so the row covers -n and -m together with the
        // text made from them.
        EXPECT_EQ(dialJob(cl.settings), r.dial) << what;
    }
}

TEST(CommandLine, DefaultsAndValues)
{
    // The modes stand in the reverse order of the table's "-t -o" row: now -t is last and must
    // win.
    const CommandLine cl = parseCommandLine({ "-l", "4711", "-u", "bob", "-s", "pbx.local", "-o", "-t" }, nullptr);
    ASSERT_EQ(cl.outcome, CommandLine::Run);
    EXPECT_EQ(cl.settings.lastId, 4711);
    EXPECT_EQ(cl.settings.user, "bob");
    EXPECT_EQ(cl.settings.server, "pbx.local");
    EXPECT_EQ(cl.settings.mode, TraceMode);
    // No -m was given, so this is the default.
    EXPECT_EQ(cl.settings.msn, "99");
    EXPECT_EQ(usageHint("./callfetch"), "Missings arguments! See ./callfetch -h for details.\n");
}
