// Ready-made descriptors for plain values and C strings, and the string hash
// most descriptors share.
#include "csupport/cs_types.h"

#include <cstdio>
#include <cstring>

namespace {

// Supplies constant type_desc tables through which containers handle plain values and C strings.
// Plain values sit in the pointer word itself, so they need no freeing and a copy is simply the
// same word; C strings are heap blocks that are duplicated and freed. The numeric and character
// text functions narrow the word to their type and print through printValue. A null entry in a
// table marks an operation the type lacks, and callers must test for it. The accessors at the end
// return addresses of static tables, which nobody frees.
uint32_t word32(const void *w) { return static_cast<uint32_t>(CS_VALUE(w)); }

// Both values compared as unsigned 32-bit numbers, also for the signed types.
int compareWord(const void *a, const void *b)
{
    // An int32_t of -1 becomes 4294967295 here and therefore sorts after 1.
    const uint32_t x = word32(a);
    const uint32_t y = word32(b);
    return x == y ? 0 : (x < y ? -1 : 1);
}

// Uses the same 32 bits as compareWord, so values that compare equal hash alike.
uint32_t hashWord(const void *e) { return word32(e); }

// The value 0 gives a null result, which is a valid copy; dlist_copy tells it from a failure by
// looking at the source word.
void *copyWord(const void *e) { return const_cast<void *>(e); }

// Clears the caller's buffer and prints into it, or allocates `alloc` bytes.
template <typename... Args> char *printValue(char *buffer, size_t size, size_t alloc, const char *format, Args... args)
{
    if (!buffer) {
        buffer = static_cast<char *>(sfl_alloc(alloc));
        if (!buffer)
            return nullptr;
        // The caller's size means nothing without a buffer, so the allocated size replaces it.
        size = alloc;
    }
    // No room even for the terminating NUL, so the buffer is returned untouched.
    if (size == 0)
        return buffer;
    std::memset(buffer, 0, size);
    // Text that is too long is cut to size - 1 characters and still terminated.
    std::snprintf(buffer, size, format, args...);
    return buffer;
}

char *int32Text(const void *e, char *b, size_t n)
{
    return printValue(b, n, 64, "%i", static_cast<int32_t>(word32(e)));
}
char *uint32Text(const void *e, char *b, size_t n) { return printValue(b, n, 64, "%u", word32(e)); }
char *int16Text(const void *e, char *b, size_t n)
{
    // Only the low 16 bits count: 0xFFFF prints as -1 here and as 65535 in uint16Text.
    return printValue(b, n, 64, "%hi", static_cast<short>(static_cast<int16_t>(word32(e) & 0xFFFF)));
}
char *uint16Text(const void *e, char *b, size_t n)
{
    return printValue(b, n, 64, "%hu", static_cast<unsigned short>(word32(e) & 0xFFFF));
}
char *byteText(const void *e, char *b, size_t n)
{
    // Prints the byte as a number from 0 to 255, not as a character.
    return printValue(b, n, 16, "%d", static_cast<int>(word32(e) & 0xFF));
}
char *charText(const void *e, char *b, size_t n)
{
    // A zero character writes a NUL, so the text reads as empty.
    return printValue(b, n, 16, "%c", static_cast<int>(static_cast<char>(word32(e))));
}

void freeBlock(void *e) { sfl_free(e); }

// A null pointer compares equal to the empty string. The result is reduced to -1, 0 or 1, since
// strcmp promises only the sign.
int compareCString(const void *a, const void *b)
{
    const int r = std::strcmp(a ? static_cast<const char *>(a) : "", b ? static_cast<const char *>(b) : "");
    return r == 0 ? 0 : (r < 0 ? -1 : 1);
}

// Null and the empty string both hash to 0, in step with compareCString.
uint32_t hashCString(const void *e) { return text_hash(static_cast<const char *>(e)); }

void *copyCString(const void *e) { return sfl_strdup(static_cast<const char *>(e)); }

char *cstringText(const void *e, char *buffer, size_t size)
{
    const char *text = e ? static_cast<const char *>(e) : "";
    if (!buffer)
        return sfl_strdup(text);
    // The buffer is present here, so the allocation size of 0 is never used.
    return printValue(buffer, size, 0, "%s", text);
}

// Compares the whole word and returns 1 for unequal values in either order, so the result cannot
// be used for ordering.
int compareEqualOnly(const void *a, const void *b) { return CS_VALUE(a) == CS_VALUE(b) ? 0 : 1; }

const type_desc kInt32 = { nullptr, compareWord, hashWord, copyWord, int32Text, "cint32", sizeof(int32_t) };
const type_desc kUint32 = { nullptr, compareWord, hashWord, copyWord, uint32Text, "cuint32", sizeof(uint32_t) };
const type_desc kInt16 = { nullptr, compareWord, hashWord, copyWord, int16Text, "cint16", sizeof(int16_t) };
const type_desc kUint16 = { nullptr, compareWord, hashWord, copyWord, uint16Text, "cuint16", sizeof(uint16_t) };
const type_desc kByte = { nullptr, compareWord, hashWord, copyWord, byteText, "cbyte", 1 };
const type_desc kChar = { nullptr, compareWord, hashWord, copyWord, charText, "cchar", 1 };
const type_desc kCString
    = { freeBlock, compareCString, hashCString, copyCString, cstringText, "cstring", sizeof(char *) };
// Without compare, dlist matches such records by address; without copy, dlist_copy refuses a
// non-empty list of them.
const type_desc kCStruct = { freeBlock, nullptr, nullptr, nullptr, nullptr, "cstruct", 0 };
const type_desc kDate = { nullptr, compareEqualOnly, nullptr, copyWord, nullptr, "s_date", sizeof(uint32_t) };
const type_desc kTime = { nullptr, compareEqualOnly, nullptr, copyWord, nullptr, "s_time", sizeof(int32_t) };

} // namespace

extern "C" {

// Position matters: "AB" gives 65 + (66 << 1) = 197, while "BA" gives 66 + (65 << 1) = 196.
uint32_t text_hash(const char *text)
{
    uint32_t h = 0;
    if (!text)
        return 0;
    for (uint32_t i = 0; text[i]; ++i)
        h += static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (i % 32);
    return h;
}

const type_desc *cint32_type(void) { return &kInt32; }
const type_desc *cuint32_type(void) { return &kUint32; }
const type_desc *cint16_type(void) { return &kInt16; }
const type_desc *cuint16_type(void) { return &kUint16; }
const type_desc *cbyte_type(void) { return &kByte; }
const type_desc *cchar_type(void) { return &kChar; }
const type_desc *cstring_type(void) { return &kCString; }
const type_desc *cstruct_type(void) { return &kCStruct; }
const type_desc *s_date_type(void) { return &kDate; }
const type_desc *s_time_type(void) { return &kTime; }

} // extern "C"
