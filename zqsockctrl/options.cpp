/*
 * Joins the arguments into one string and looks for each option in that string, so the order in
 * which options are given has no effect on the result.
 */
#include "zqsockctrl/options.h"

namespace zqctl {

std::string joinArguments(int argc, const char *const *argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        // The joining blank loses the argument boundaries: a command passed as several arguments,
        // such as "-mysql[prog" and "x]", is whole again here as "-mysql[prog x]".
        line += argv[i];
    }
    return line;
}

Options scanOptions(const std::string &commandLine)
{
    const auto has = [&](const char *option) { return commandLine.find(option) != std::string::npos; };
    Options o;
    o.background = has("-w95srv") || has("-w95start") || has("-bgrun");
    o.backgroundStop = has("-w95stop") || has("-bgstop");
    o.basicStop = has("-basicstop");
    static const std::string open = "-mysql[";
    if (const size_t at = commandLine.find(open); at != std::string::npos) {
        // The command runs up to the first closing bracket: "-mysql[prog x] -i" gives "prog x".
        const size_t begin = at + open.size();
        // Without its closing bracket the option starts nothing.
        if (const size_t end = commandLine.find(']', begin); end != std::string::npos) {
            o.runCommand = true;
            o.command = commandLine.substr(begin, end - begin);
        }
    }
    o.install = has("-i");
    o.uninstall = has("-u");
    o.serviceStart = has("-srvstart");
    o.serviceStop = has("-srvstop");
    o.quitAll = has("-quitall");
    o.silentStart = has("-w95silentsrv");
    return o;
}

} // namespace zqctl
