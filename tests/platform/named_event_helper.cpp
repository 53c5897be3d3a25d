// Child side of the named-event tests: "named_event_helper <name>" creates the
// event, prints "ready", and exits 0 with "set" once it is set (1 after 20 s).
#include "platform/named_event.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    zq::platform::NamedEvent ev(QString::fromLocal8Bit(argv[1]));
    if (!ev.create(true, false)) {
        std::printf("error %s\n", qPrintable(ev.errorString()));
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (!ev.wait(20000))
        return 1;
    std::printf("set\n");
    return 0;
}
