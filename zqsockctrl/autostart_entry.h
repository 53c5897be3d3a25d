// The XDG autostart entry that starts the resident at log-on: its file name
// and its text, with the program's path quoted by the Desktop Entry rules.
#pragma once

#include <string>

namespace zqctl {

// "zqsockctrl.desktop", in the autostart folder of the user's config folder.
extern const char *const kAutostartFileName;

// The path as one quoted argument of an Exec key, escaped for a string
// value: inside double quotes '"', '`', '$' and '\' get a backslash, and
// every backslash of that is doubled again for the key file.
std::string desktopExecArgument(const std::string &path);

// The entry starting programPath with "-w95srv". False with *why when the
// path cannot be written into one safely: empty, a control character
// (it would add lines) or a '%' (a field code to launchers).
bool autostartEntry(const std::string &programPath, std::string *entry, std::string *why);

} // namespace zqctl
