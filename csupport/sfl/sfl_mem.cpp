// The library's allocator over the system heap, with the failure hook the
// tests use to reach every out-of-memory path.
#include "csupport/sfl/sfl_mem.h"
#include "csupport/cs_types.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

int16_t last_call_failed = 0;

namespace {

std::atomic<long> g_calls { 0 };
std::atomic<long> g_fail_at { 0 }; // absolute call number that fails; 0 = none

// Counts the call and says whether the hook makes it fail.
bool hookSaysFail()
{
    const long n = g_calls.fetch_add(1) + 1;
    const long at = g_fail_at.load();
    if (at != 0 && n == at) {
        g_fail_at.store(0);
        return true;
    }
    return false;
}

void *report(void *block)
{
    last_call_failed = block ? 0 : 1;
    return block;
}

} // namespace

extern "C" {

void *sfl_alloc(size_t size)
{
    if (hookSaysFail())
        return report(nullptr);
    return report(std::malloc(size ? size : 1));
}

void *sfl_calloc(size_t size)
{
    if (hookSaysFail())
        return report(nullptr);
    return report(std::calloc(1, size ? size : 1));
}

void *sfl_realloc(void *block, size_t size)
{
    if (hookSaysFail())
        return report(nullptr);
    return report(std::realloc(block, size ? size : 1));
}

void sfl_free(void *block) { std::free(block); }

char *sfl_strdup(const char *text)
{
    if (!text)
        return nullptr;
    return sfl_strndup(text, std::strlen(text));
}

char *sfl_strndup(const char *text, size_t n)
{
    if (!text)
        return nullptr;
    const size_t len = strnlen(text, n);
    char *copy = static_cast<char *>(sfl_alloc(len + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

void sfl_alloc_fail_at(long n) { g_fail_at.store(n > 0 ? g_calls.load() + n : 0); }

long sfl_alloc_calls(void) { return g_calls.load(); }

} // extern "C"
