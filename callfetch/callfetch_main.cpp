#include "callfetch/callfetch_main.h"

#include "callfetch/command_line.h"
#include "callfetch/getbill.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace callfetch {

namespace {

bool writeAll(int fd, const char *bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t put = ::write(fd, bytes, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A caller may hand us a non-blocking stream: a full one is
            // waited for, not a failed write.
            pollfd p { fd, POLLOUT, 0 };
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (put <= 0)
            return false;
        bytes += put;
        count -= std::size_t(put);
    }
    return true;
}

void toStderr(const std::string &text) { writeAll(STDERR_FILENO, text.data(), text.size()); }

// A standard input or error that the caller left closed would be taken by
// the server connection, and our progress and error lines would go to the
// server as requests.
void holdClosedStream(int fd)
{
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
        return;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
    }
}

} // namespace

int callfetchMain(int argc, char **argv)
{
    // A reader that goes away must give a failed write (and exit code 1),
    // not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    holdClosedStream(STDIN_FILENO);
    holdClosedStream(STDERR_FILENO);
    toStderr(bannerText());
    // There is no text mode to leave here; what must hold is an open output.
    if (::fcntl(STDOUT_FILENO, F_GETFL) < 0) {
        toStderr("Couldn't set stdout to binary mode.\n");
        return 1;
    }
    const std::string program = argc > 0 && argv[0] ? argv[0] : "callfetch";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine cl = parseCommandLine(args, std::getenv("CALLFETCH_PASSWORD"));
    if (cl.outcome == CommandLine::Help) {
        const std::string text = usageText();
        return writeAll(STDOUT_FILENO, text.data(), text.size()) ? 0 : 1;
    }
    if (cl.outcome == CommandLine::Usage) {
        toStderr(usageHint(program));
        return 1;
    }
    GetbillOptions options;
    options.output = [](const char *bytes, std::size_t count) { return writeAll(STDOUT_FILENO, bytes, count); };
    options.error = toStderr;
    return runGetbill(cl.settings, std::move(options));
}

} // namespace callfetch
