// File, environment and console helpers of the SFL layer.
#include "csupport/sfl/sfl_file.h"
#include "csupport/sfl/sfl_mem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<unsigned long> g_counter { 0 };
std::atomic<bool> g_seeded { false };

} // namespace

extern "C" {

const char *sfl_env_value(const char *name)
{
    const char *value = name ? std::getenv(name) : nullptr;
    return value && *value ? value : nullptr;
}

FILE *sfl_temp_create(const char *folder, const char *extension, char **path)
{
    if (path)
        *path = nullptr;
    if (!folder || !extension)
        return nullptr;
    if (!g_seeded.exchange(true))
        g_counter.store(static_cast<unsigned long>(std::rand() % 0x7FFF));
    const size_t size = std::strlen(folder) + std::strlen(extension) + 16;
    char *name = static_cast<char *>(sfl_alloc(size));
    if (!name)
        return nullptr;
    // O_EXCL makes the name check and the creation one step, so no other
    // process can slip a file (or a link) in between.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const unsigned long n = g_counter.fetch_add(1) & 0xFFFFFFFFul;
        std::snprintf(name, size, "%s/%08lX.%s", folder, n, extension);
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        FILE *file = ::fdopen(fd, "wb");
        if (!file) {
            ::close(fd);
            ::unlink(name);
            break;
        }
        if (path)
            *path = name;
        else
            sfl_free(name);
        return file;
    }
    sfl_free(name);
    return nullptr;
}

void sfl_console_line(FILE *stream, const char *text)
{
    std::fputs(text ? text : "", stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // extern "C"
