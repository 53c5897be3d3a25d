// The server dialogue agent fed a server's bytes: the version of the login
// replies, the interface profile, the job states of the progress replies and
// the records. The first byte picks the mode (bits 0-1) and whether an
// exchange number was given (bit 2); the rest is what the server sends, all
// at once, before it closes. The dialogue must end, with exit code 1 exactly
// when it printed an error line.
#include "callfetch/getbill.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    // Fuzz inputs are a few KiB: they fit in the socket buffer.
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    size_t left = size - 1;
    while (left > 0) {
        const ssize_t n = ::write(ends[1], bytes, left);
        if (n <= 0)
            break;
        bytes += n;
        left -= size_t(n);
    }
    ::shutdown(ends[1], SHUT_WR);

    callfetch::RunSettings s;
    s.mode = data[0] & 3;
    if (data[0] & 4) {
        s.localPbx = false;
        s.pbxNumber = "0815";
    }
    s.password = "pw";
    callfetch::GetbillOptions o;
    o.pollCentiseconds = 0;
    int serverEnd = ends[0];
    o.connect = [&serverEnd](const std::string &, const std::string &) {
        const int fd = serverEnd;
        serverEnd = -1; // one connection only
        return fd;
    };
    o.output = [](const char *, std::size_t) { return true; };
    bool errorLine = false;
    o.error = [&errorLine](const std::string &line) {
        if (line.compare(0, 4, ">>> ") == 0)
            errorLine = true;
    };
    const int code = callfetch::runGetbill(s, o);
    check(code == (errorLine ? 1 : 0));
    if (serverEnd >= 0)
        ::close(serverEnd);
    ::close(ends[1]);
    return 0;
}
