// gen_tlog: writes a .tlog file of generated event records.
// usage: gen_tlog [-n count] [-s seed] [-y types] [-t tail-bytes] out.tlog
#include "trace_fixtures.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    int count = 1000;
    unsigned seed = 1;
    int types = 300;
    int tail = 0;
    const char *out = nullptr;
    // Each option takes the next argument as its value even if that starts with a dash, so "-t -5"
    // sets tail to -5 and is turned down by the range check. Anything unexpected, such as a second
    // output name, clears out and ends the loop.
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "-n") && hasValue)
            count = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-s") && hasValue)
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "-y") && hasValue)
            types = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-t") && hasValue)
            tail = std::atoi(argv[++i]);
        else if (argv[i][0] != '-' && !out)
            out = argv[i];
        else
            out = nullptr, i = argc;
    }
    // A count of 0 is accepted, but types must be at least 1.
    if (!out || count < 0 || tail < 0 || tail > 19 || types < 1) {
        std::fprintf(stderr, "usage: gen_tlog [-n count] [-s seed] [-y types] [-t tail-bytes 0..19] out.tlog\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(out));
    // All the bytes are built in memory before the file is opened, and so before an existing one
    // is truncated.
    const QByteArray bytes = tracefix::tlog(count, seed, types, tail);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "gen_tlog: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
