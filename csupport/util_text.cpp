// Text utilities of the C support library: digits, hex, integers, quotes,
// argument splitting, wildcards.
#include "csupport/util_text.h"
#include "csupport/sfl/sfl_mem.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <random>
#include <sys/random.h>

namespace {

// Works on C texts and byte runs; a result is a new text from the sfl allocator or an edit in the
// caller's own buffer. Only the random path keeps state: util_random_digits draws through
// randomByteBelow250 from systemRandomByte, which holds one block per thread and a fork counter
// shared by the process. The table here serves util_hex_encode and util_itoa, where a digit's
// value is its index.
const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bumped in a forked child, so that it never hands out the bytes its
// parent had buffered (the two would make equal ids).
std::atomic<unsigned> forkGeneration { 0 };

void afterForkInChild() { forkGeneration.fetch_add(1); }

// The next byte of the system source, read in blocks: one system call per
// random byte made the id of every new object cost a kernel entry.
bool systemRandomByte(unsigned char &b)
{
    static const int registered = pthread_atfork(nullptr, nullptr, afterForkInChild);
    (void)registered;
    static thread_local unsigned char block[256];
    static thread_local size_t used = sizeof block;
    static thread_local unsigned generation = 0;
    // A forked child inherits block and used as they stood at the fork; the counter bumped by
    // afterForkInChild makes it drop the inherited rest and read anew.
    if (generation != forkGeneration.load())
        used = sizeof block;
    if (used == sizeof block) {
        // On failure used stays at the block's end, so no stale byte goes out and the next call
        // tries the system again.
        if (::getrandom(block, sizeof block, 0) != static_cast<ssize_t>(sizeof block))
            return false;
        used = 0;
        generation = forkGeneration.load();
    }
    b = block[used++];
    return true;
}

// One random byte below 250, so that mod 10 stays uniform.
unsigned char randomByteBelow250()
{
    for (;;) {
        unsigned char b;
        if (systemRandomByte(b)) {
            // Of 250 values each digit gets 25; letting 250 to 255 through would give 0 to 5 a
            // 26th. Those bytes are thrown away and another is drawn.
            if (b < 250)
                return b;
            continue;
        }
        // No system source (very old kernel): a generator seeded once.
        static thread_local std::mt19937 fallback { std::random_device {}() };
        return static_cast<unsigned char>(fallback() % 250);
    }
}

// Case-insensitive glob: '?' one character, '*' any run (also empty).
bool wildcard(const unsigned char *t, const unsigned char *p)
{
    const unsigned char *starP = nullptr;
    const unsigned char *starT = nullptr;
    while (*t) {
        if (*p == '*') {
            // Lets the '*' match nothing at first and notes where to resume. A later '*' replaces
            // the note, since an earlier one need not grow again once the text up to here has
            // matched.
            starP = ++p;
            starT = t;
        } else if (*p == '?' || (*p && std::toupper(*p) == std::toupper(*t))) {
            ++p;
            ++t;
        } else if (starP) {
            // After a mismatch the last '*' swallows one more character and the pattern restarts
            // behind it. For aab against *ab, the second a fails against b, so matching restarts
            // at that second a and succeeds.
            p = starP;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

} // namespace

extern "C" {

void util_random_digits(char *buffer, int n)
{
    if (!buffer || n < 0)
        return;
    for (int i = 0; i < n; ++i)
        buffer[i] = static_cast<char>('0' + randomByteBelow250() % 10);
    buffer[n] = '\0';
}

char *util_filter_chars(const char *text, const char *allowed, int utf8)
{
    if (!text || !allowed)
        return nullptr;
    char *out = static_cast<char *>(sfl_alloc(std::strlen(text) + 1));
    if (!out)
        return nullptr;
    size_t o = 0;
    for (size_t i = 0; text[i];) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const unsigned char next = static_cast<unsigned char>(text[i + 1]);
        if (utf8 && b >= 0xC0 && (next & 0xC0) == 0x80) {
            const char pair[3] = { text[i], text[i + 1], '\0' };
            if (std::strstr(allowed, pair)) {
                out[o++] = pair[0];
                out[o++] = pair[1];
            }
            i += 2;
            continue;
        }
        if (std::strchr(allowed, text[i]))
            out[o++] = text[i];
        ++i;
    }
    out[o] = '\0';
    return out;
}

char *util_hex_encode(const void *bytes, int32_t length, char separator)
{
    if (length < 0 || length > INT32_MAX / 3)
        return nullptr;
    const size_t n = static_cast<size_t>(length);
    // Three bytes with a separator need 2 * 3 + 2 = 8 characters. Zero is handled apart because n
    // - 1 would wrap.
    const size_t size = n == 0 ? 0 : 2 * n + (separator ? n - 1 : 0);
    char *out = static_cast<char *>(sfl_alloc(size + 1));
    if (!out)
        return nullptr;
    if (!bytes) {
        std::memset(out, '0', size);
        out[size] = '\0';
        return out;
    }
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    char *p = out;
    for (size_t i = 0; i < n; ++i) {
        if (i && separator)
            *p++ = separator;
        *p++ = kDigits[in[i] >> 4];
        *p++ = kDigits[in[i] & 15];
    }
    *p = '\0';
    return out;
}

unsigned char *util_hex_decode(const char *text, int32_t maximum, int32_t *count)
{
    if (count)
        *count = 0;
    if (!text || maximum < 0)
        return nullptr;
    // The extra zeroed byte leaves a NUL after the last decoded byte and gives the caller a block
    // to free even when no digit is found.
    unsigned char *out = static_cast<unsigned char *>(sfl_calloc(static_cast<size_t>(maximum) + 1));
    if (!out)
        return nullptr;
    int32_t n = 0;
    const char *p = text;
    while (n < maximum) {
        while (*p == ' ')
            ++p;
        const int hi = hexValue(p[0]);
        if (hi < 0)
            break;
        const int lo = hexValue(p[1]);
        if (lo < 0) {
            // A lone last digit still counts; anything else ends the text.
            out[n++] = static_cast<unsigned char>(hi);
            break;
        }
        // The text "4a 5" gives 74 here, then 5 by the branch above, so *count becomes 2.
        out[n++] = static_cast<unsigned char>(hi * 16 + lo);
        p += 2;
    }
    if (count)
        *count = n;
    return out;
}

int util_itoa(long value, char *buffer, size_t size, int base)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    if (size < 2 || base < 2 || base > 35)
        return 0;
    // Negating in unsigned arithmetic keeps the smallest long defined, as its positive value fits
    // in no long.
    unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    char digits[72];
    size_t n = 0;
    do {
        digits[n++] = kDigits[magnitude % static_cast<unsigned>(base)];
        magnitude /= static_cast<unsigned>(base);
    } while (magnitude);
    if (value < 0)
        digits[n++] = '-';
    // Checked before copying, so a value that does not fit leaves the empty text set above; 123
    // needs a size of at least 4.
    if (n > size - 1)
        return 0;
    for (size_t i = 0; i < n; ++i)
        buffer[i] = digits[n - 1 - i];
    buffer[n] = '\0';
    return 1;
}

size_t util_strnlen(const char *text, size_t maximum) { return text ? ::strnlen(text, maximum) : 0; }

char *util_strip_quotes(char *text)
{
    if (!text)
        return nullptr;
    if (text[0] == '"' || text[0] == '\'')
        std::memmove(text, text + 1, std::strlen(text));
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '"' || text[n - 1] == '\''))
        text[--n] = '\0';
    return text;
}

int util_split_args(char *text, char **arguments, int count)
{
    if (!arguments || count <= 0)
        return 0;
    for (int i = 0; i < count; ++i)
        arguments[i] = nullptr;
    if (!text)
        return 0;
    int n = 0;
    // The slots fill without gaps, since n moves on only after a successful copy. Once they are
    // full, further parts are dropped although the text is still cut.
    auto store = [&](const char *start) {
        if (n >= count)
            return;
        char *copy = sfl_strdup(start);
        if (copy)
            arguments[n++] = copy;
    };
    char *start = text;
    char *p = text;
    bool quoted = false;
    // For a "b c" d the first blank stores a, the closing quote stores b c and skips the blank
    // behind it, and d is stored after the loop.
    while (*p) {
        if (quoted) {
            if (*p == '"') {
                *p++ = '\0';
                store(start);
                quoted = false;
                if (*p) // the character after the closing quote is skipped
                    ++p;
                start = p;
                continue;
            }
        } else if (*p == ' ') {
            *p++ = '\0';
            store(start);
            start = p;
            continue;
        } else if (*p == '"') {
            quoted = true;
            start = ++p;
            continue;
        }
        ++p;
    }
    if (*start)
        store(start);
    return n;
}

void util_free_args(char **arguments, int count)
{
    if (!arguments)
        return;
    for (int i = 0; i < count; ++i) {
        sfl_free(arguments[i]);
        arguments[i] = nullptr;
    }
}

int util_wildcard_match(const char *text, const char *pattern)
{
    if (!text || !pattern)
        return 0;
    return wildcard(reinterpret_cast<const unsigned char *>(text), reinterpret_cast<const unsigned char *>(pattern));
}

void util_reverse(char *last, char *first)
{
    if (!last || !first)
        return;
    // Both ends are swapped, so last must be the last character and not the NUL, which would land
    // in front and empty the text.
    char *lo = first < last ? first : last;
    char *hi = first < last ? last : first;
    while (lo < hi) {
        const char t = *lo;
        *lo++ = *hi;
        *hi-- = t;
    }
}

} // extern "C"
