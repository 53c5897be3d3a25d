// The message table: key -> text from a .lng table file, the key itself when
// missing. A text from a file only becomes a printf format when it asks for
// the same arguments as its key, so a damaged or hostile table cannot make
// the formatter read arguments that were never passed.
#include "csupport/loc.h"
#include "csupport/prop_map.h"
#include "csupport/sfl/sfl_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kLocBuckets = 300;
constexpr size_t kMaxKey = 63;
constexpr size_t kMaxText = 4095;

constexpr int kMaxArguments = 64;
constexpr int kIntArgument = 1;

// The arguments a printf format takes, in order, as small codes (width and
// precision stars are int arguments). Returns their number, or -1 for a
// format the check does not vouch for (%n, positional or unknown
// conversions, a cut conversion, too many arguments).
int argumentCodes(const char *p, int *codes)
{
    int n = 0;
    auto push = [&](int code) {
        if (n == kMaxArguments)
            return false;
        codes[n++] = code;
        return true;
    };
    // A star takes an int argument; digits take none.
    auto widthOrPrecision = [&]() {
        if (*p == '*') {
            ++p;
            if (!push(kIntArgument))
                return false;
        }
        while (*p >= '0' && *p <= '9')
            ++p;
        return true;
    };
    for (;;) {
        while (*p && *p != '%')
            ++p;
        if (!*p)
            return n;
        ++p;
        if (*p == '%') {
            ++p;
            continue;
        }
        while (*p && std::strchr("-+ #0'", *p))
            ++p;
        if (!widthOrPrecision())
            return -1;
        if (*p == '$')
            return -1;
        if (*p == '.') {
            ++p;
            if (!widthOrPrecision())
                return -1;
        }
        int length = 0; // hh, h and none all pass an int
        if (p[0] == 'h') {
            p += p[1] == 'h' ? 2 : 1;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = 2;
            p += 2;
        } else if (p[0] == 'l') {
            length = 1;
            ++p;
        } else if (p[0] == 'L' || p[0] == 'q') {
            length = 3;
            ++p;
        } else if (p[0] == 'j' || p[0] == 'z' || p[0] == 't') {
            length = 4;
            ++p;
        }
        const char c = *p;
        if (!c)
            return -1;
        ++p;
        int kind;
        if (std::strchr("diouxXc", c)) {
            kind = 2;
        } else if (std::strchr("eEfFgGaA", c)) {
            kind = 3;
            if (length != 3)
                length = 0; // %lf is a double too
        } else if (c == 's') {
            kind = 4;
        } else if (c == 'p') {
            kind = 5;
            length = 0;
        } else {
            return -1;
        }
        if (!push(kind * 8 + length))
            return -1;
    }
}

// True when both formats take the same arguments in the same order.
bool sameArguments(const char *a, const char *b)
{
    int x[kMaxArguments], y[kMaxArguments];
    const int n = argumentCodes(a, x);
    return n >= 0 && argumentCodes(b, y) == n && std::memcmp(x, y, sizeof(int) * size_t(n)) == 0;
}

kvc *lookup(loc_table *table, const char *key)
{
    if (!table || !key)
        return nullptr;
    kvc probe;
    probe.key = const_cast<char *>(key);
    probe.value = nullptr;
    return static_cast<kvc *>(htab_find(table->table, &probe));
}

// The format for key: the table's text when it takes the key's arguments.
const char *formatFor(loc_table *table, const char *key)
{
    const kvc *e = lookup(table, key);
    if (e && e->value && sameArguments(e->value, key))
        return e->value;
    return key;
}

bool readU16(FILE *f, unsigned &value)
{
    unsigned char b[2];
    if (std::fread(b, 1, 2, f) != 2)
        return false;
    value = (unsigned(b[0]) << 8) | b[1];
    return true;
}

// Reads n bytes keeping at most max of them (NUL-terminated in out).
bool readField(FILE *f, unsigned n, char *out, size_t max)
{
    const size_t keep = n < max ? n : max;
    if (std::fread(out, 1, keep, f) != keep)
        return false;
    out[keep] = '\0';
    for (unsigned rest = unsigned(n - keep); rest > 0; --rest)
        if (std::fgetc(f) == EOF)
            return false;
    return true;
}

char *vformat(loc_table *table, const char *key, char *buffer, size_t size, va_list args)
{
    if (!buffer || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (!key)
        return buffer;
    const char *format = formatFor(table, key);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    std::vsnprintf(buffer, size, format, args);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return buffer;
}

char g_key[64];

} // namespace

extern "C" {

loc_table *loc_new(void)
{
    loc_table *table = static_cast<loc_table *>(sfl_alloc(sizeof(loc_table)));
    if (!table)
        return nullptr;
    table->table = htab_new(kLocBuckets, kvc_type());
    if (!table->table) {
        sfl_free(table);
        return nullptr;
    }
    return table;
}

void loc_free(loc_table *table)
{
    if (!table)
        return;
    htab_free(table->table);
    sfl_free(table);
}

int loc_load(loc_table *table, const char *base, const char *language)
{
    if (!table || !base || !language)
        return 0;
    char name[256];
    const int n = std::snprintf(name, sizeof name, "%s_%s.lng", base, language);
    FILE *f = nullptr;
    if (n >= 0 && static_cast<size_t>(n) < sizeof name)
        f = std::fopen(name, "rb");
    else
        errno = ENAMETOOLONG;
    if (!f) {
        char line[300];
        std::snprintf(line, sizeof line, "loc_load: %s", std::strerror(errno));
        sfl_console_line(stderr, line);
        return 0;
    }
    unsigned count = 0;
    if (readU16(f, count)) {
        static thread_local char key[kMaxKey + 1];
        static thread_local char text[kMaxText + 1];
        for (unsigned i = 0; i < count; ++i) {
            unsigned keyLength, textLength;
            if (!readU16(f, keyLength) || !readField(f, keyLength, key, kMaxKey) || !readU16(f, textLength)
                || !readField(f, textLength, text, kMaxText))
                break; // the file ends inside an entry: keep what was read
            kvc *e = kvc_new(key, text);
            if (e && !htab_insert(table->table, e))
                kvc_free(e);
        }
    }
    std::fclose(f);
    return 1;
}

const char *loc_get(loc_table *table, const char *key, int empty)
{
    const kvc *e = lookup(table, key);
    if (e)
        return e->value ? e->value : "";
    return empty || !key ? "" : key;
}

char *loc_format(loc_table *table, const char *key, char *buffer, size_t size, ...)
{
    va_list args;
    va_start(args, size);
    char *out = vformat(table, key, buffer, size, args);
    va_end(args);
    return out;
}

const char *loc_printf(loc_table *table, const char *key, ...)
{
    static thread_local char buffer[4096];
    va_list args;
    va_start(args, key);
    vformat(table, key, buffer, sizeof buffer, args);
    va_end(args);
    return buffer;
}

const char *loc_key_int(const char *base, int n)
{
    std::snprintf(g_key, sizeof g_key, "%s_%i", base ? base : "", n);
    return g_key;
}

const char *loc_key_hex8(const char *base, unsigned n)
{
    std::snprintf(g_key, sizeof g_key, "%s_0x%.2x", base ? base : "", n);
    return g_key;
}

const char *loc_key_hex16(const char *base, unsigned n)
{
    std::snprintf(g_key, sizeof g_key, "%s_0x%.4x", base ? base : "", n);
    return g_key;
}

const char *loc_key_hex32(const char *base, unsigned long n)
{
    std::snprintf(g_key, sizeof g_key, "%s_0x%.8lx", base ? base : "", n);
    return g_key;
}

} // extern "C"
