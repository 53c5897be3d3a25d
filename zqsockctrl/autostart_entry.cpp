/*
 * Builds the text of the autostart entry: the path is checked character by character, then quoted
 * in two passes, and *entry is written only after the checks have passed.
 */
#include "zqsockctrl/autostart_entry.h"
#include "zqsockctrl/program_facts.h"

namespace zqctl {

const char *const kAutostartFileName = "zqsockctrl.desktop";

std::string desktopExecArgument(const std::string &path)
{
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    // The key file's escape is undone before the Exec quoting, so it must be applied last: /a$b is
    // "/a\$b" after the first pass and "/a\\$b" after this one.
    for (const char c : quoted) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool autostartEntry(const std::string &programPath, std::string *entry, std::string *why)
{
    if (programPath.empty()) {
        *why = "the program's path is empty";
        return false;
    }
    for (const char c : programPath) {
        // Without the cast a UTF-8 byte could be negative where char is signed, and so count as a
        // control character.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            *why = "the program's path holds a control character";
            return false;
        }
        if (c == '%') {
            *why = "the program's path holds a '%', which desktop launchers cannot start";
            return false;
        }
    }
    *entry = std::string("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=")
        + kProgramDescription
        + "\n"
          "Exec="
        + desktopExecArgument(programPath) + " -w95srv\n" + "NoDisplay=true\n";
    return true;
}

} // namespace zqctl
