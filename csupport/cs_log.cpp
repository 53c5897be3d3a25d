// The program-wide logging hook. Off at start; the backup program leaves it
// off, the database registry writes through it.
#include "csupport/cs_log.h"

#include <cstdarg>
#include <cstdio>

namespace {

int g_enabled = 0;
FILE *g_file = nullptr;
bool g_opened = false; // g_file came from log_open, so replacing it closes it
cs_log_callback g_callback = nullptr;
char g_line[1024]; // the one buffer handed to the callback

} // namespace

extern "C" {

int log_enable(int on)
{
    g_enabled = on ? 1 : 0;
    return 0;
}

FILE *log_open(const char *path)
{
    if (!path)
        return nullptr;
    FILE *file = std::fopen(path, "a");
    if (file) {
        if (g_file && g_opened)
            std::fclose(g_file);
        g_file = file;
        g_opened = true;
    }
    return file;
}

void log_set_file(FILE *file)
{
    g_file = file;
    g_opened = false;
}

void log_close(void)
{
    if (g_file)
        std::fclose(g_file);
    g_file = nullptr;
    g_opened = false;
}

void log_set_callback(cs_log_callback callback) { g_callback = callback; }

int log_write(const char *format, ...)
{
    if (!g_enabled || !format)
        return 0;
    va_list args;
    va_start(args, format);
    int n;
    if (g_file) {
        n = std::vfprintf(g_file, format, args);
        std::fflush(g_file);
    } else if (!g_callback) {
        n = std::vprintf(format, args);
    } else {
        n = std::vsnprintf(g_line, sizeof g_line, format, args);
        if (n >= 0)
            g_callback(g_line);
        if (n >= static_cast<int>(sizeof g_line))
            n = static_cast<int>(sizeof g_line) - 1;
    }
    va_end(args);
    return n < 0 ? 0 : n;
}

void log_write_text(const char *text)
{
    if (!g_enabled || !text)
        return;
    if (g_callback)
        g_callback(text);
    else
        std::fputs(text, stdout);
}

} // extern "C"
