// Helpers of the C support library's fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace csfuzz {

// The input as a NUL-terminated text (inner NULs end it early, as in C).
inline std::string text(const uint8_t *data, size_t size)
{
    return std::string(reinterpret_cast<const char *>(data), size);
}

// A private folder of this process (mode 0700, made by mkdtemp under
// $TMPDIR or /tmp), removed with its files at exit: scratch names in a
// shared folder could be guessed and replaced by someone's symbolic link.
inline const std::string &scratchFolder()
{
    static std::string folder;
    if (folder.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/csfuzz.XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        folder = pattern;
        std::atexit([] {
            if (DIR *dir = opendir(folder.c_str())) {
                while (const dirent *e = readdir(dir))
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        unlinkat(dirfd(dir), e->d_name, 0);
                closedir(dir);
            }
            rmdir(folder.c_str());
        });
    }
    return folder;
}

// A scratch file in the private folder holding the bytes; its path.
inline const std::string &scratchFile(const uint8_t *data, size_t size, const char *suffix)
{
    static std::string path;
    path = scratchFolder() + "/input" + suffix;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        close(fd);
    }
    return path;
}

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

} // namespace csfuzz
