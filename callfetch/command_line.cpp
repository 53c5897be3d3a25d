// Reading the command line. Each argument is judged by its first two
// characters; values that could change the lines sent to the server (quotes,
// backslashes, control bytes) or that would have to be cut are refused.
#include "callfetch/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace callfetch {

// The value may be empty and still passes, so an option given an empty string is accepted here.
bool isPlainValue(const std::string &value)
{
    // The bytes are compared as unsigned char. With a signed char, the bytes of UTF-8 text from
    // 0x80 up would be negative, fall below 0x20 and be refused.
    for (unsigned char ch : value)
        if (ch < 0x20 || ch == 0x7F || ch == '"' || ch == '\\')
            return false;
    return true;
}

// Both parseCommandLine, for its length check, and createRequest call this, so the text that is
// measured is the text that is sent. With -n 123 and the default MSN it gives "job_connect 0 c
// 123:99".
std::string dialJob(const RunSettings &s)
{
    if (!s.localPbx)
        return "job_connect 0 c " + s.pbxNumber + ":" + s.msn;
    // The MSN defaults to "99", so it is empty only after an explicit empty -m; the job then names
    // no number at all.
    if (!s.msn.empty())
        return "job_connect 0 c 9997:" + s.msn;
    return "job_connect 0 c";
}

namespace {

// A value that can be taken as it is: short enough and plain.
bool isAcceptedValue(const std::string &value) { return value.size() <= MaxValueLength && isPlainValue(value); }

} // namespace

// The outcome starts as Usage and becomes Run only at the very end, so every plain early return is
// a refusal. The settings may be half filled by then and count only with Run.
CommandLine parseCommandLine(const std::vector<std::string> &args, const char *envPassword)
{
    CommandLine result;
    RunSettings &s = result.settings;
    if (args.empty())
        return result;
    // An unknown letter is remembered instead of ending the scan, so "-x -h" still shows the help
    // while "-x" alone is refused.
    bool unknownLetter = false;
    bool passwordGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg.empty() || arg[0] != '-')
            return result;
        // A lone "-" yields a zero letter and lands in the default branch. Only the second
        // character counts: "-trace" is the same as "-t".
        const char letter = arg.size() > 1 ? arg[1] : '\0';
        switch (letter) {
        case 'h':
            result.outcome = CommandLine::Help;
            return result;
        // The mode options overwrite each other, so the last one given wins.
        case 't':
            s.mode = TraceMode;
            continue;
        case 'o':
            s.mode = ErrorLogMode;
            continue;
        case 'e':
            s.mode = EraseMode;
            continue;
        case 'n':
        case 'm':
        case 'c':
        case 'l':
        case 'u':
        case 'p':
        case 's':
        case 'P':
            break;
        default:
            unknownLetter = true;
            continue;
        }
        // This leaves the loop, not the function: the checks below it still run.
        if (i + 1 >= args.size())
            break; // a value option without its value keeps the default
        const std::string &value = args[++i];
        // A leading dash is taken as a forgotten value. A password that starts with one can
        // therefore come only from the environment.
        if (!value.empty() && value[0] == '-')
            return result;
        if (!isAcceptedValue(value))
            return result;
        switch (letter) {
        case 'n':
            s.pbxNumber = value;
            s.localPbx = false;
            break;
        case 'm':
            s.msn = value;
            break;
        case 'c':
            // A code of any other length is not an error; it falls back to "-".
            s.serviceCode = value.size() == 4 ? value : "-";
            break;
        case 'l': {
            // Read like atoi, but an id that does not fit is refused, not wrapped.
            errno = 0;
            const long id = std::strtol(value.c_str(), nullptr, 10);
            if (errno == ERANGE || id > INT_MAX || id < INT_MIN)
                return result;
            s.lastId = int(id);
            break;
        }
        case 'u':
            s.user = value;
            break;
        case 'p':
            s.password = value;
            passwordGiven = true;
            break;
        case 's':
            s.server = value;
            break;
        case 'P':
            s.port = value;
            break;
        }
    }
    if (unknownLetter)
        return result;
    // The flag is tested, not the text, so an explicit empty -p keeps the environment password
    // out.
    if (!passwordGiven && envPassword) {
        const std::string value = envPassword;
        if (!isAcceptedValue(value))
            return result;
        s.password = value;
    }
    // These limits concern combined lengths, which the 63 characters per value don't cover: a
    // number and an MSN of 63 each would make a dial job of 16 + 63 + 1 + 63 = 143 characters.
    if (s.user.size() + s.password.size() > MaxCredentialsLength || dialJob(s).size() > MaxJobLength)
        return result;
    result.outcome = CommandLine::Run;
    return result;
}

std::string usageHint(const std::string &program)
{
    return "Missings arguments! See " + program + " -h for details.\n";
}

std::string usageText()
{
    return "Usage:\n"
           "\n"
           "PBX Settings:\n"
           "-n number [not set -> local pbx]\n"
           "-m own MSN\n"
           "-c 4 digit service-code\n"
           "-l last-id [0 = all records]\n"
           "-t trace data\n"
           "-o error log\n"
           "-e erase log\n"
           "\n"
           "ZQ-Suite-Server Settings:\n"
           "-u user [admin]\n"
           "-p password\n"
           "-s server [localhost]\n"
           "-P port [5081]\n"
           "\n"
           "Column output format (tab separated):\n"
           "id date+time number line extension s0 duration costs incoming project\n";
}

std::string bannerText()
{
    return "callfetch 1.0.7 - fetches call data, traces and the error log of an exchange\n"
           "This program is based in parts on software developed by iMatix corporation.\n"
           "This program uses technology developed by Morvane.\n"
           "\n";
}

} // namespace callfetch
