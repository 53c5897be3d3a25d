// mkserverdb <folder> [--from-version 7|10]: writes the server's contact,
// call_history and bill databases into <folder>/dbf as the database layer
// creates them, or upgrades a contact database of the given old version.
#include "server_db.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    std::string folder;
    int fromVersion = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--from-version") == 0 && i + 1 < argc) {
            const std::string v = argv[++i];
            fromVersion = v == "7" ? 7 : v == "10" ? 10 : -1;
        } else if (folder.empty() && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            fromVersion = -1;
        }
    }
    if (folder.empty() || fromVersion < 0) {
        std::fprintf(stderr, "usage: mkserverdb <folder> [--from-version 7|10]\n");
        return 2;
    }
    std::string error;
    if (!zq::fixture::makeServerDbs(folder, fromVersion, &error)) {
        std::fprintf(stderr, "mkserverdb: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
