// The fetch tool's command line: run settings with their defaults, the
// usage text, the usage hint and the banner.
#pragma once

#include <string>
#include <vector>

namespace callfetch {

enum FetchMode { CallDataMode = 0, TraceMode = 1, ErrorLogMode = 2, EraseMode = 3 };

struct RunSettings
{
    std::string pbxNumber; // -n
    bool localPbx = true; // no -n given
    std::string msn = "99"; // -m
    std::string serviceCode = "-"; // -c, exactly 4 characters or "-"
    int lastId = 0; // -l
    int mode = CallDataMode; // -t, -o, -e
    std::string user = "admin"; // -u
    std::string password; // -p, else CALLFETCH_PASSWORD
    std::string server = "127.0.0.1"; // -s
    std::string port = "5081"; // -P
};

struct CommandLine
{
    enum Outcome { Run, Help, Usage } outcome = Usage;
    RunSettings settings;
};

// Longest text value an option may carry.
constexpr std::size_t MaxValueLength = 63;
// The login line "ses<user>:<password>\n" holds at most 31 characters.
constexpr std::size_t MaxCredentialsLength = 26;
// A job text of the create request holds at most 127 characters.
constexpr std::size_t MaxJobLength = 127;

// `args` without the program name. `envPassword` is CALLFETCH_PASSWORD (or
// null), used when -p is absent.
CommandLine parseCommandLine(const std::vector<std::string> &args, const char *envPassword);

// The dial job of the create request (it carries -n and -m).
std::string dialJob(const RunSettings &s);

// True when a value can go into a quoted attribute or a login line as it is:
// no double quote, backslash or control byte.
bool isPlainValue(const std::string &value);

std::string usageHint(const std::string &program);
std::string usageText();
std::string bannerText();

} // namespace callfetch
