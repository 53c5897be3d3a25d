// Fuzzes what zqsockctrl reads from outside: the input's first line as a
// command line (the option scan, and as a program path for the autostart
// entry), the rest as what "systemctl show" printed and as a system error.
#include "fuzz/fuzz_check.h"

#include "zqsockctrl/autostart_entry.h"
#include "zqsockctrl/last_error.h"
#include "zqsockctrl/options.h"
#include "zqsockctrl/service_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t lf = input.find('\n');
    const std::string line = input.substr(0, lf);
    const std::string rest = lf == std::string::npos ? std::string() : input.substr(lf + 1);

    const zqctl::Options o = zqctl::scanOptions(line);
    if (o.runCommand) {
        CHECK(line.find("-mysql[" + o.command + "]") != std::string::npos);
        CHECK(o.command.find(']') == std::string::npos);
    }
    CHECK(o.install == (line.find("-i") != std::string::npos));

    // An entry never gains lines or field codes from the path.
    std::string entry;
    std::string why;
    if (zqctl::autostartEntry(line, &entry, &why)) {
        CHECK(std::count(entry.begin(), entry.end(), '\n') == 5);
        CHECK(entry.find('%') == std::string::npos);
        CHECK(entry.back() == '\n');
    } else {
        CHECK(!why.empty());
    }

    const zqctl::UnitProperties p = zqctl::parseUnitProperties(rest);
    CHECK(p.loadState.find('\n') == std::string::npos && p.activeState.find('\n') == std::string::npos);
    if (!p.activeState.empty())
        CHECK(rest.find("ActiveState=" + p.activeState) != std::string::npos);
    const int kind = zqctl::kindFromSystemState(rest);
    CHECK(kind == 1 || kind == 2);

    char buffer[64];
    const std::string message = rest.substr(0, std::min<size_t>(rest.size(), 80));
    const size_t n = zqctl::format_last_error(message.c_str(), uint32_t(size), buffer, sizeof buffer);
    CHECK(n < sizeof buffer && std::strlen(buffer) == n);
    return 0;
}
