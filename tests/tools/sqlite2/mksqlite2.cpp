// mksqlite2 <out> <rows> [--big-endian] [--cells-per-page n]: writes a
// SQLite 2.1 file holding a call-list table of that many generated rows.
// The file is an input for tests and benchmarks, never an oracle.
#include "sqlite2_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: mksqlite2 <out> <rows> [--big-endian] [--cells-per-page n]\n");
        return 2;
    }
    zq::sq2tools::WriterOptions options;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--big-endian") == 0) {
            options.bigEndian = true;
        } else if (std::strcmp(argv[i], "--cells-per-page") == 0 && i + 1 < argc) {
            options.maxCellsPerPage = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "mksqlite2: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    const int rows = std::atoi(argv[2]);
    if (rows < 0) {
        std::fprintf(stderr, "mksqlite2: bad row count %s\n", argv[2]);
        return 2;
    }
    if (!zq::sq2tools::writeSqlite2File(argv[1], { zq::sq2tools::callerlistTable(rows, 2004) }, options)) {
        std::fprintf(stderr, "mksqlite2: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
