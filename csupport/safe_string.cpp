// The growable byte string and its SQL text builders. Every buffer has two bytes beyond the capacity: room for the NUL
// at index length and the guard byte 'D' at index capacity + 1.
#include "csupport/safe_string.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Keeps length-counted byte strings that stay NUL-terminated and builds SQL fragments on top of
// them. Appending goes through reserve, which grows the buffer by whole steps or refuses. The SQL
// builders join the results of their appends with &=, so later pieces are still tried after one
// has failed, and the result is 1 only if all of them fitted. The sign of buffer ownership is
// initial_capacity, and clearing, freeing and copying branch on it. Adapters taking void pointers
// offer the same operations to generic code through a type_desc.
constexpr char kGuard = 'D';

void writeGuard(safe_string *s) { s->buffer[s->capacity + 1] = kGuard; }

bool ownsBuffer(const safe_string *s) { return s->initial_capacity != -1; }

// Grows by whole steps so that n more bytes fit; false when the string is
// fixed, the size would overflow or the allocation fails.
bool reserve(safe_string *s, uint32_t n)
{
    // Summing in 64 bits keeps length + n from wrapping. This test also returns for n = 0, so n -
    // 1 below cannot underflow.
    if (static_cast<uint64_t>(s->length) + n <= s->capacity)
        return true;
    if (s->step == 0)
        return false;
    // The raise is n rounded up to whole steps, ignoring room still free, so it is at least n.
    // With step 16, n = 20 gives 16 * (19 / 16 + 1) = 32.
    const uint64_t raise = static_cast<uint64_t>(s->step) * ((n - 1) / s->step + 1);
    const uint64_t capacity = s->capacity + raise;
    // Leaves room for the two extra bytes, so that capacity + 1 in writeGuard cannot wrap in 32
    // bits.
    if (capacity > UINT32_MAX - 2)
        return false;
    char *grown = static_cast<char *>(sfl_realloc(s->buffer, capacity + 2));
    if (!grown)
        return false;
    // The fields change only after the reallocation succeeded; on failure the string keeps its old
    // buffer and capacity.
    s->buffer = grown;
    s->capacity = static_cast<uint32_t>(capacity);
    writeGuard(s);
    return true;
}

// Adds all n bytes or none. The bytes must not lie in the string's own buffer unless the room is
// already reserved, since growing may move it.
int appendRaw(safe_string *s, const char *bytes, uint32_t n)
{
    if (!reserve(s, n))
        return 0;
    std::memcpy(s->buffer + s->length, bytes, n);
    s->length += n;
    s->buffer[s->length] = '\0';
    return 1;
}

// Appends text with every byte in `doubled` written twice; goes on after a
// byte that did not fit and reports it at the end.
int appendEscaped(safe_string *s, const char *text, size_t n, const char *doubled)
{
    int ok = 1;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        // strchr also finds the terminating NUL of its list, so without the first test a NUL byte
        // in text would be doubled.
        if (c != '\0' && std::strchr(doubled, c)) {
            // Both bytes go in with one append, so a full string never ends up with half of a
            // doubled pair.
            const char pair[2] = { c, c };
            ok &= appendRaw(s, pair, 2);
        } else {
            ok &= safe_string_append_char(s, c);
        }
    }
    return ok;
}

void destroyString(void *e) { safe_string_free(static_cast<safe_string *>(e)); }

int compareString(const void *a, const void *b)
{
    return safe_string_compare(static_cast<const safe_string *>(a), static_cast<const safe_string *>(b));
}

uint32_t hashString(const void *e) { return safe_string_hash(static_cast<const safe_string *>(e)); }

void *copyString(const void *e) { return safe_string_dup(static_cast<const safe_string *>(e)); }

char *stringText(const void *e, char *buffer, size_t size)
{
    const safe_string *s = static_cast<const safe_string *>(e);
    // Without a buffer the caller gets a newly allocated text; otherwise the text is cut to size -
    // 1 bytes and the zero fill terminates it.
    if (!buffer)
        return sfl_strdup(s ? s->buffer : "");
    if (size == 0)
        return buffer;
    std::memset(buffer, 0, size);
    if (s)
        std::strncpy(buffer, s->buffer, size - 1);
    return buffer;
}

// The initializer is positional, so the functions must stay in the member order of type_desc.
const type_desc kSafeString
    = { destroyString, compareString, hashString, copyString, stringText, "safe_string", sizeof(safe_string) };

} // namespace

extern "C" {

const type_desc *safe_string_type(void) { return &kSafeString; }

safe_string *safe_string_new(uint32_t capacity, uint32_t step)
{
    // The limit also keeps initial_capacity non-negative after the cast, so an owned string can
    // never carry the -1 that marks a caller's buffer.
    if (capacity > INT32_MAX - 2) {
        last_call_failed = 1; // a size no allocation can serve
        return nullptr;
    }
    safe_string *s = static_cast<safe_string *>(sfl_alloc(sizeof(safe_string)));
    if (!s)
        return nullptr;
    s->buffer = static_cast<char *>(sfl_alloc(static_cast<size_t>(capacity) + 2));
    if (!s->buffer) {
        sfl_free(s);
        return nullptr;
    }
    s->length = 0;
    s->capacity = capacity;
    s->step = step;
    s->initial_capacity = static_cast<int32_t>(capacity);
    s->buffer[0] = '\0';
    writeGuard(s);
    return s;
}

safe_string *safe_string_new_fixed(char *buffer, uint32_t size)
{
    // Below two bytes there is no room for the NUL and the guard.
    if (!buffer || size < 2)
        return nullptr;
    safe_string *s = static_cast<safe_string *>(sfl_alloc(sizeof(safe_string)));
    if (!s)
        return nullptr;
    s->length = 0;
    // A buffer of 10 bytes holds 8 bytes of text; the NUL may then take index 8 and the guard
    // takes index 9.
    s->capacity = size - 2;
    // Step 0 makes reserve refuse any growth, so the caller's buffer never reaches sfl_realloc.
    s->step = 0;
    s->initial_capacity = -1;
    s->buffer = buffer;
    s->buffer[0] = '\0';
    writeGuard(s);
    return s;
}

int safe_string_clear(safe_string *s)
{
    if (!s)
        return 0;
    // An owned buffer is replaced by one of the first capacity, which gives back grown memory and
    // invalidates pointers from safe_string_data. A caller's buffer is kept and only emptied.
    if (ownsBuffer(s)) {
        // Allocate first so a failure leaves a usable (emptied) string.
        const uint32_t capacity = static_cast<uint32_t>(s->initial_capacity);
        char *fresh = static_cast<char *>(sfl_alloc(static_cast<size_t>(capacity) + 2));
        if (!fresh) {
            s->length = 0;
            s->buffer[0] = '\0';
            return 0;
        }
        sfl_free(s->buffer);
        s->buffer = fresh;
        s->capacity = capacity;
    }
    s->length = 0;
    s->buffer[0] = '\0';
    writeGuard(s);
    return 1;
}

void safe_string_free(safe_string *s)
{
    if (!s)
        return;
    if (ownsBuffer(s))
        sfl_free(s->buffer);
    sfl_free(s);
}

char *safe_string_release(safe_string *s)
{
    if (!s)
        return nullptr;
    char *buffer = s->buffer;
    sfl_free(s);
    return buffer;
}

// The pointer is borrowed: an append that grows the string, a clear or a free can leave it
// dangling.
char *safe_string_data(const safe_string *s) { return s ? s->buffer : nullptr; }

char *safe_string_text(const safe_string *s) { return safe_string_data(s); }

void safe_string_zero(safe_string *s)
{
    // Stops before index capacity, so the guard byte survives.
    if (s)
        std::memset(s->buffer, 0, s->capacity);
}

char safe_string_char_at(const safe_string *s, uint32_t index)
{
    return s && index < s->length ? s->buffer[index] : '\0';
}

int safe_string_set_char(safe_string *s, uint32_t index, char byte)
{
    // Index length is refused too, which protects the terminating NUL.
    if (!s || index >= s->length)
        return 0;
    s->buffer[index] = byte;
    return 1;
}

char *safe_string_copy_out(char *buffer, const safe_string *s, size_t size)
{
    if (!buffer || size < 1)
        return buffer;
    std::memset(buffer, 0, size);
    if (s) {
        // One byte is held back for the NUL that the zero fill supplies: "hello" into 4 bytes
        // gives "hel".
        const size_t n = s->length < size - 1 ? s->length : size - 1;
        std::memcpy(buffer, s->buffer, n);
    }
    return buffer;
}

safe_string *safe_string_dup(const safe_string *s)
{
    if (!s)
        return nullptr;
    safe_string *copy = static_cast<safe_string *>(sfl_alloc(sizeof(safe_string)));
    if (!copy)
        return nullptr;
    if (ownsBuffer(s)) {
        copy->capacity = s->capacity;
        copy->step = s->step;
        copy->initial_capacity = s->initial_capacity;
    } else {
        // The copy of a wrapped string owns its memory, so it gets a real initial_capacity in
        // place of -1 and the current length as its growth step.
        copy->capacity = s->length;
        copy->step = s->length;
        copy->initial_capacity = static_cast<int32_t>(s->length);
    }
    copy->length = s->length;
    copy->buffer = static_cast<char *>(sfl_alloc(static_cast<size_t>(copy->capacity) + 2));
    if (!copy->buffer) {
        sfl_free(copy);
        return nullptr;
    }
    std::memcpy(copy->buffer, s->buffer, s->length);
    copy->buffer[copy->length] = '\0';
    writeGuard(copy);
    return copy;
}

safe_string *safe_string_assign(safe_string *s, const safe_string *other)
{
    if (s && s == other)
        return s; // clearing first would lose the text to copy
    if (!s || !safe_string_clear(s))
        return nullptr;
    // With no other string, s is left empty and still returned.
    if (other && !safe_string_append(s, other->buffer))
        return nullptr;
    return s;
}

int safe_string_assign_text(safe_string *s, const char *text)
{
    // Clearing comes first and may free the buffer, so text must not point into s. A null text
    // leaves s empty and returns 0.
    if (!safe_string_clear(s))
        return 0;
    return safe_string_append(s, text);
}

int safe_string_assign_int(safe_string *s, int value)
{
    if (!safe_string_clear(s))
        return 0;
    return safe_string_append_int(s, value);
}

int safe_string_append_bytes(safe_string *s, const void *bytes, uint32_t length)
{
    if (!s)
        return 0;
    // Nothing to add counts as success, whereas safe_string_append reports a null text as 0.
    if (!bytes || length == 0)
        return 1;
    return appendRaw(s, static_cast<const char *>(bytes), length);
}

int safe_string_append(safe_string *s, const char *text)
{
    if (!s || !text)
        return 0;
    const size_t n = std::strlen(text);
    if (n > UINT32_MAX)
        return 0;
    return safe_string_append_bytes(s, text, static_cast<uint32_t>(n));
}

int safe_string_append_ss(safe_string *s, const safe_string *other)
{
    if (!s || !other)
        return 0;
    if (s == other) {
        // Appending to itself: the source buffer may move while growing.
        if (!reserve(s, other->length))
            return 0;
    }
    // The buffer pointer is read after the reserve above, and the append then finds enough room
    // and does not move it. Source and target do not overlap, as the copy starts at the old
    // length.
    return safe_string_append_bytes(s, other->buffer, other->length);
}

int safe_string_append_char(safe_string *s, char byte)
{
    if (!s || !reserve(s, 1))
        return 0;
    s->buffer[s->length++] = byte;
    s->buffer[s->length] = '\0';
    return 1;
}

int safe_string_append_int(safe_string *s, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%i", value);
    return safe_string_append(s, text);
}

int safe_string_append_sep(safe_string *s, const char *text)
{
    // The 0 for an empty string means only that no separator was due, so callers cannot read it as
    // a failed allocation.
    if (!s || s->length == 0)
        return 0;
    return safe_string_append(s, text);
}

int safe_string_compare(const safe_string *a, const safe_string *b)
{
    // Two nulls are equal, and a null sorts before any string.
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    if (a->length != b->length)
        return 1;
    const int r = std::memcmp(a->buffer, b->buffer, a->length);
    return r == 0 ? 0 : (r < 0 ? -1 : 1);
}

uint32_t safe_string_hash(const safe_string *s)
{
    uint32_t h = 5381;
    if (!s)
        return h;
    for (uint32_t i = 0; i < s->length; ++i)
        h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s->buffer[i])));
    return h;
}

uint32_t safe_string_djb2(const safe_string *s) { return safe_string_hash(s); }

int safe_string_append_sql(safe_string *s, const char *text, int32_t length, int wrap)
{
    if (!s || !text)
        return 0;
    // An explicit length may run across NUL bytes, which are copied singly.
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    int ok = 1;
    if (wrap)
        ok &= safe_string_append_char(s, '\'');
    ok &= appendEscaped(s, text, n, "'%");
    if (wrap)
        ok &= safe_string_append_char(s, '\'');
    return ok;
}

int safe_string_append_cond(safe_string *s, const char *column, const char *op, const char *value)
{
    if (!s || !column || !op)
        return 0;
    int ok = safe_string_append_char(s, ' ');
    ok &= safe_string_append(s, column);
    ok &= safe_string_append(s, op);
    if (!value)
        return ok & safe_string_append(s, "NULL");
    ok &= safe_string_append_char(s, '\'');
    // Only quotes are doubled here and percent signs stay single, unlike in
    // safe_string_append_sql. Column id, op = and value O'Brien give " id='O''Brien'".
    ok &= appendEscaped(s, value, std::strlen(value), "'");
    ok &= safe_string_append_char(s, '\'');
    return ok;
}

int safe_string_append_cond_int(safe_string *s, const char *column, const char *op, int value)
{
    if (!s || !column || !op)
        return 0;
    int ok = safe_string_append_char(s, ' ');
    ok &= safe_string_append(s, column);
    ok &= safe_string_append(s, op);
    ok &= safe_string_append_int(s, value);
    return ok;
}

int safe_string_append_words(safe_string *s, const char *a, const char *b, const char *c)
{
    if (!s || !a || !b || !c)
        return 0;
    int ok = 1;
    for (const char *word : { a, b, c }) {
        ok &= safe_string_append_char(s, ' ');
        ok &= safe_string_append(s, word);
    }
    return ok;
}

int safe_string_append_once(safe_string *s, const char *text, int *flag)
{
    if (!s || !text)
        return 0;
    int ok = 1;
    // With a flag given, only the value 1 appends; any other value is just reset to 0.
    if (!flag || *flag == 1) {
        ok &= safe_string_append_char(s, ' ');
        ok &= safe_string_append(s, text);
        ok &= safe_string_append_char(s, ' ');
    }
    // The flag is cleared even when an append failed, so a second call does not write the text
    // again.
    if (flag)
        *flag = 0;
    return ok;
}

int safe_string_append_dquoted(safe_string *s, const char *value)
{
    if (!s)
        return 0;
    // A missing value becomes the bare word NULL, distinct from the quoted text "NULL".
    if (!value)
        return safe_string_append(s, "NULL");
    int ok = safe_string_append_char(s, '"');
    ok &= appendEscaped(s, value, std::strlen(value), "\"");
    ok &= safe_string_append_char(s, '"');
    return ok;
}

int safe_string_append_like(safe_string *s, const char *column, const char *pattern, int flags)
{
    if (!s || !column || !pattern)
        return 0;
    // The pattern's percent signs are doubled for the formatter the text
    // passes through, so the wildcards are too; read unformatted, "%%" still
    // matches what "%" matches.
    int ok = safe_string_append(s, column);
    ok &= safe_string_append(s, " LIKE '");
    if (flags & 1)
        ok &= safe_string_append(s, "%%");
    // For column name, pattern 50% and flags 3 the result is name LIKE '%%50%%%%': the leading
    // pair, the text with its own sign doubled, then the trailing pair.
    ok &= appendEscaped(s, pattern, std::strlen(pattern), "'%");
    if (flags & 2)
        ok &= safe_string_append(s, "%%");
    ok &= safe_string_append_char(s, '\'');
    return ok;
}

} // extern "C"
