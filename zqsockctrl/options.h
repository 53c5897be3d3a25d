// zqsockctrl's command line: the arguments joined by blanks (never the
// program's own path), its options found as substrings anywhere in it, so
// that one option may also match inside another argument.
#pragma once

#include <string>

namespace zqctl {

struct Options
{
    bool background = false; // "-w95srv", "-w95start", "-bgrun"
    bool backgroundStop = false; // "-w95stop", "-bgstop"
    bool basicStop = false; // "-basicstop"
    bool runCommand = false; // "-mysql[" command "]"
    std::string command; // between the brackets
    bool install = false; // "-i"
    bool uninstall = false; // "-u"
    bool serviceStart = false; // "-srvstart"
    bool serviceStop = false; // "-srvstop"
    bool quitAll = false; // "-quitall"
    bool silentStart = false; // "-w95silentsrv"
};

// The arguments after the program's path, joined by blanks.
std::string joinArguments(int argc, const char *const *argv);

// The options the command line holds.
Options scanOptions(const std::string &commandLine);

} // namespace zqctl
