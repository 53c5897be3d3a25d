// Latin-1/UTF-8 copies of texts and the comparisons of UTF-8 texts whose
// characters have at most two bytes.
#include "csupport/utf8_text.h"

#include "csupport/cs_types.h"
#include "csupport/sfl/sfl_mem.h"

#include <array>
#include <climits>
#include <cstring>

namespace {

// Copies text between Latin-1 and UTF-8 and compares UTF-8 texts character by character. The four
// comparison functions differ only in the flags they pass to compareTexts, which decodes both
// sides through utf8_char_latin1. That decoder stops on the last byte of a character, so its
// caller has to step once more. The weighted variants then map each value through a table built at
// compile time, which also fills the exported array. The copies come from sfl_alloc and belong to
// the caller.
constexpr std::array<int32_t, 256> makeWeights()
{
    std::array<int32_t, 256> w {};
    auto set = [&w](unsigned char upper, unsigned char lower, int32_t weight) {
        w[upper] = weight;
        w[lower] = weight;
    };
    set('A', 'a', 1);
    set(0xC4, 0xE4, 2);
    // B to O take 3 to 16, which leaves 17 for the umlaut that follows O.
    for (int i = 0; i <= 'O' - 'B'; ++i)
        set(static_cast<unsigned char>('B' + i), static_cast<unsigned char>('b' + i), 3 + i);
    set(0xD6, 0xF6, 17);
    set('P', 'p', 18);
    // Q to U take 20 to 24, so the umlaut after U gets 25 and V to Z get 26 to 30.
    for (int i = 0; i <= 'U' - 'Q'; ++i)
        set(static_cast<unsigned char>('Q' + i), static_cast<unsigned char>('q' + i), 20 + i);
    set(0xDC, 0xFC, 25);
    for (int i = 0; i <= 'Z' - 'V'; ++i)
        set(static_cast<unsigned char>('V' + i), static_cast<unsigned char>('v' + i), 26 + i);
    // Sharp s has no upper-case partner in Latin-1, so it is set alone and ranks after Z.
    w[0xDF] = 31;
    return w;
}

constexpr std::array<int32_t, 256> kWeights = makeWeights();

// Walks both texts like strcmp, the terminator included, reading two-byte
// characters as one value; prefixStar ends with 0 at a '*' of b.
int compareTexts(const char *a, const char *b, bool weighted, bool prefixStar)
{
    // An absent text sorts before a present one, and two absent texts are equal.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    for (;;) {
        // Tested before decoding, so "ab*" matches both "ab" and "abc". A '*' in a is an ordinary
        // character.
        if (prefixStar && *b == '*')
            return 0;
        int ca = utf8_char_latin1(&a);
        int cb = utf8_char_latin1(&b);
        if (weighted) {
            // Characters without a weight all become 0, so "a1" and "a2" compare equal here.
            ca = kWeights[static_cast<unsigned char>(ca)];
            cb = kWeights[static_cast<unsigned char>(cb)];
        }
        // The NUL test also stops equal texts here, before the increments could step past their
        // ends.
        if (ca != cb || *a == '\0' || *b == '\0')
            return ca - cb;
        ++a;
        ++b;
    }
}

} // namespace

extern "C" {

// A C array cannot be initialised from a std::array, so the macros spell out all 256 elements.
const int32_t utf8_collation_weights[256] = {
#define W(i) kWeights[i]
#define W8(i) W(i), W(i + 1), W(i + 2), W(i + 3), W(i + 4), W(i + 5), W(i + 6), W(i + 7)
#define W64(i) W8(i), W8(i + 8), W8(i + 16), W8(i + 24), W8(i + 32), W8(i + 40), W8(i + 48), W8(i + 56)
    W64(0), W64(64), W64(128), W64(192)
#undef W64
#undef W8
#undef W
};

char *text_dup_utf8(const char *text, int32_t length, int32_t *out_length, int convert)
{
    if (!text)
        return nullptr;
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    // Converting can double the length, so the limit is halved to keep the result within int32_t.
    if (n > (convert ? INT32_MAX / 2 - 1 : INT32_MAX - 1)) {
        // The allocator is not reached on this path, so the flag is set by hand.
        last_call_failed = 1;
        return nullptr;
    }
    char *out = static_cast<char *>(sfl_alloc(convert ? 2 * n + 1 : n + 1));
    if (!out)
        return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (convert && b >= 0x80) {
            // 0xE4 becomes C3 A4: the top two bits go into the lead, the low six into the second
            // byte.
            out[o++] = static_cast<char>(0xC0 | (b >> 6));
            out[o++] = static_cast<char>(0x80 | (b & 0x3F));
        } else {
            out[o++] = static_cast<char>(b);
        }
    }
    out[o] = '\0';
    if (out_length)
        *out_length = static_cast<int32_t>(o);
    return out;
}

char *text_dup_latin1(const char *text, int32_t length, int32_t *out_length, int convert)
{
    if (!text)
        return nullptr;
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (n > INT32_MAX - 1) {
        last_call_failed = 1;
        return nullptr;
    }
    // Conversion never lengthens the text, so n + 1 bytes are enough.
    char *out = static_cast<char *>(sfl_alloc(n + 1));
    if (!out)
        return nullptr;
    size_t o = 0;
    size_t i = 0;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (!convert || b < 0x80) {
            out[o++] = static_cast<char>(b);
            ++i;
            continue;
        }
        size_t need = 0;
        if (b >= 0xC0 && b <= 0xDF)
            need = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            need = 3;
        else if (b >= 0xF0 && b <= 0xF7)
            need = 4;
        else if (b >= 0xF8 && b <= 0xFB)
            need = 5;
        else if (b >= 0xFC && b <= 0xFD)
            need = 6;
        if (need == 0) { // stray continuation byte, 0xFE, 0xFF
            ++i;
            continue;
        }
        if (n - i < need)
            break;
        if (need == 2) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if ((next & 0xC0) == 0x80) {
                // C3 A4 gives 0xE4 and is kept; C4 80 gives 0x100 and is dropped.
                const unsigned cp = ((b & 0x1Fu) << 6) | (next & 0x3Fu);
                if (cp <= 0xFF)
                    out[o++] = static_cast<char>(cp);
            }
        }
        // Longer characters lie beyond Latin-1, so they are skipped whole without output.
        i += need;
    }
    out[o] = '\0';
    if (out_length)
        *out_length = static_cast<int32_t>(o);
    return out;
}

unsigned char utf8_char_latin1(const char **position)
{
    const unsigned char lead = static_cast<unsigned char>(**position);
    if (lead < 0x80)
        return lead;
    const unsigned char next = static_cast<unsigned char>((*position)[1]);
    if (next == 0) // a lead byte at the end: stay on it, never past the NUL
        return lead;
    ++*position;
    // The cast drops the lead's marker bits: C3 A4 gives 0x30E4, cut to 0xE4.
    return static_cast<unsigned char>((lead << 6) | (next & 0x3F));
}

int utf8_compare(const char *a, const char *b) { return compareTexts(a, b, false, false); }

int utf8_compare_weighted(const char *a, const char *b) { return compareTexts(a, b, true, false); }

int utf8_match_prefix(const char *a, const char *b) { return compareTexts(a, b, false, true); }

int utf8_match_prefix_weighted(const char *a, const char *b) { return compareTexts(a, b, true, true); }

int32_t utf8_length(const char *text)
{
    int32_t count = 0;
    if (!text)
        return 0;
    for (size_t i = 0; text[i];) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        ++count;
        // A high byte right before the NUL advances by one only, so the loop still sees the
        // terminator.
        i += (b >= 0x80 && text[i + 1]) ? 2 : 1;
    }
    return count;
}

} // extern "C"
