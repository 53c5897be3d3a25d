// Replays fuzz inputs without libFuzzer: every file named on the command
// line (folders are walked one level deep), then a fixed set of generated
// inputs, so that ctest keeps each parser's crash regressions covered.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int runFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int main(int argc, char **argv)
{
    int failures = 0;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st
        {
        };
        if (stat(argv[i], &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (DIR *dir = opendir(argv[i])) {
                while (dirent *e = readdir(dir)) {
                    if (e->d_name[0] == '.')
                        continue;
                    failures += runFile(std::string(argv[i]) + "/" + e->d_name);
                    ++files;
                }
                closedir(dir);
            }
        } else {
            failures += runFile(argv[i]);
            ++files;
        }
    }
    // Random and truncated inputs: cheap, deterministic, and they reach the
    // "cut short" paths that seeds seldom do.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> buf(rng() % 512);
        for (auto &b : buf)
            b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 4 : rng());
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("replayed %d files and 2000 generated inputs\n", files);
    return failures ? 1 : 0;
}
