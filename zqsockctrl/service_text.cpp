/*
 * Plain text functions that turn systemctl's output into the few answers the service control
 * needs. They keep no state, and the comparisons are case-sensitive and rely on systemctl's
 * English wording.
 */
#include "zqsockctrl/service_text.h"

namespace zqctl {

namespace {

std::string trimmed(const std::string &s)
{
    const char *blank = " \t\r\n";
    const size_t b = s.find_first_not_of(blank);
    if (b == std::string::npos)
        return {};
    // The length counts both ends: " ok\n" has b = 1 and its last character at 2, which gives 2
    // characters.
    return s.substr(b, s.find_last_not_of(blank) - b + 1);
}

} // namespace

UnitProperties parseUnitProperties(const std::string &text)
{
    UnitProperties p;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // One past the line break, or past the end of the text after a last line without one,
        // which ends the loop.
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Split at the first "=", so a value may contain more of them. If a key comes twice, the
        // later line wins.
        const std::string key = line.substr(0, eq);
        if (key == "LoadState")
            p.loadState = line.substr(eq + 1);
        else if (key == "ActiveState")
            p.activeState = line.substr(eq + 1);
    }
    return p;
}

int kindFromSystemState(const std::string &text)
{
    const std::string first = trimmed(text.substr(0, text.find('\n')));
    // Only the first line counts: "running" and "degraded" give 2, since a manager with failed
    // units still takes requests.
    return first.empty() || first == "offline" || first == "unknown" ? 1 : 2;
}

bool isUnreachableText(const std::string &text)
{
    // "Failed to connect to bus: ..." and, newer, "... to user scope bus ...".
    return text.find("Failed to connect to bus") != std::string::npos
        || text.find("Failed to connect to user scope bus") != std::string::npos;
}

bool isDeniedText(const std::string &text)
{
    return text.find("Access denied") != std::string::npos
        || text.find("Interactive authentication required") != std::string::npos;
}

// No state is in more than one of these three groups. One that is in none, such as an empty text,
// ends a wait as failed.
bool isRunningState(const std::string &state) { return state == "active" || state == "reloading"; }

bool isPendingState(const std::string &state) { return state == "activating" || state == "deactivating"; }

bool isStoppedState(const std::string &state) { return state == "inactive" || state == "failed"; }

} // namespace zqctl
