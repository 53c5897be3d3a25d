// mkserverdb <folder> [--from-version 7|10] [--users N] [--objects N]:
// writes the server's contact, call_history and bill databases into
// <folder>/dbf as the database layer creates them, or upgrades a contact
// database of the given old version; then, when asked, a users file of N
// users synced into the database, and N contacts with notes and events.
#include "server_db.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    std::string folder;
    zq::fixture::ServerDbOptions options;
    bool bad = false;
    // A count of 0 to 1,000,000 in decimal, else -1.
    auto count = [](const char *text) {
        char *end = nullptr;
        const long n = std::strtol(text, &end, 10);
        return *text && *end == '\0' && n >= 0 && n <= 1000000 ? static_cast<int>(n) : -1;
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--from-version") == 0 && i + 1 < argc) {
            const std::string v = argv[++i];
            options.fromVersion = v == "7" ? 7 : v == "10" ? 10 : -1;
            bad |= options.fromVersion < 0;
        } else if (std::strcmp(argv[i], "--users") == 0 && i + 1 < argc) {
            bad |= (options.users = count(argv[++i])) < 0;
        } else if (std::strcmp(argv[i], "--objects") == 0 && i + 1 < argc) {
            bad |= (options.objects = count(argv[++i])) < 0;
        } else if (folder.empty() && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            bad = true;
        }
    }
    if (folder.empty() || bad) {
        std::fprintf(stderr, "usage: mkserverdb <folder> [--from-version 7|10] [--users N] [--objects N]\n");
        return 2;
    }
    std::string error;
    if (!zq::fixture::makeServerDbs(folder, options, &error)) {
        std::fprintf(stderr, "mkserverdb: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
