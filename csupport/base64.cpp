// base64 into and out of safe_strings, and the byte value s_blob.
#include "csupport/base64.h"

#include <cstring>

namespace {

// The position of a character is its 6-bit value; symbolValue must stay the exact inverse.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol value of a byte: 0..63, 64 for '=', -1 outside the alphabet.
int symbolValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return 64;
    return -1;
}

struct LineWriter
{
    safe_string *target;
    int32_t lineLength;
    int32_t column = 0;
    int ok = 1;

    // The line break is written only when another character follows a full line, so the text never
    // ends in CR LF. A lineLength of 0 or less gives one unbroken line. A failed append leaves ok
    // at 0 for good, though later characters are still tried.
    void put(char c)
    {
        if (lineLength > 0 && column == lineLength) {
            ok &= safe_string_append_bytes(target, "\r\n", 2);
            column = 0;
        }
        ok &= safe_string_append_char(target, c);
        ++column;
    }
};

} // namespace

extern "C" {

int base64_encode(safe_string *target, const void *bytes, int32_t length, int32_t line_length)
{
    if (!target || length < 0 || (!bytes && length > 0))
        return 0;
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    LineWriter out { target, line_length };
    int32_t i = 0;
    for (; length - i >= 3; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out.put(kAlphabet[(v >> 18) & 63]);
        out.put(kAlphabet[(v >> 12) & 63]);
        out.put(kAlphabet[(v >> 6) & 63]);
        out.put(kAlphabet[v & 63]);
    }
    const int32_t rest = length - i;
    if (rest > 0) {
        // The missing bytes count as zero bits and the output is padded to four characters. The
        // single byte 0x4D gives v = 0x4D0000, hence the values 19 and 16 and the text TQ==.
        const uint32_t v = (uint32_t(in[i]) << 16) | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        out.put(kAlphabet[(v >> 18) & 63]);
        out.put(kAlphabet[(v >> 12) & 63]);
        out.put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.put('=');
    }
    return out.ok;
}

int base64_decode(safe_string *target, const char *text, int32_t length)
{
    if (!target || !text)
        return 0;
    // A negative length means that text ends at its NUL.
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    int symbols[4];
    int filled = 0;
    int ok = 1;
    for (size_t i = 0; i < n; ++i) {
        const int v = symbolValue(static_cast<unsigned char>(text[i]));
        if (v < 0)
            continue;
        // Symbols are gathered in fours across skipped characters such as line breaks. Only full
        // groups are decoded, so one to three symbols left at the end add nothing.
        symbols[filled++] = v;
        if (filled < 4)
            continue;
        filled = 0;
        unsigned char out[3];
        // The mask turns the 64 of a padding sign into 0 bits. TQ== has the symbols 19, 16, 64,
        // 64, so word is 0x4D0000 and count is 1: only the byte 0x4D is appended.
        const uint32_t word = (uint32_t(symbols[0] & 63) << 18) | (uint32_t(symbols[1] & 63) << 12)
            | (uint32_t(symbols[2] & 63) << 6) | uint32_t(symbols[3] & 63);
        out[0] = static_cast<unsigned char>(word >> 16);
        out[1] = static_cast<unsigned char>(word >> 8);
        out[2] = static_cast<unsigned char>(word);
        const uint32_t count = symbols[2] == 64 ? 1 : (symbols[3] == 64 ? 2 : 3);
        ok &= safe_string_append_bytes(target, out, count);
        // A padded group ends the data; what follows it is not read.
        if (count < 3)
            break;
    }
    return ok;
}

s_blob *s_blob_new(void)
{
    s_blob *value = static_cast<s_blob *>(sfl_alloc(sizeof(s_blob)));
    if (value) {
        value->data = nullptr;
        value->type = 0;
    }
    return value;
}

s_blob *s_blob_dup(const s_blob *value)
{
    if (!value)
        return nullptr;
    s_blob *copy = s_blob_new();
    if (!copy)
        return nullptr;
    copy->type = value->type;
    // The copy gets its own bytes, so either value can be freed first. If that fails, the
    // half-built copy is freed with its data still NULL.
    if (value->data && !(copy->data = safe_string_dup(value->data))) {
        s_blob_free(copy);
        return nullptr;
    }
    return copy;
}

void s_blob_free(s_blob *value)
{
    if (!value)
        return;
    safe_string_free(value->data);
    sfl_free(value);
}

int s_blob_set(s_blob *value, int32_t ignored, const void *bytes, int32_t length)
{
    (void)ignored;
    if (!value || length < 0 || length == INT32_MAX || (!bytes && length > 0))
        return 0;
    // The new bytes are complete before the old ones are freed. A failure thus leaves the value as
    // it was, and bytes may even point into the value's current data.
    safe_string *data = safe_string_new(static_cast<uint32_t>(length) + 1, 0);
    if (!data || !safe_string_append_bytes(data, bytes, static_cast<uint32_t>(length))) {
        safe_string_free(data);
        return 0;
    }
    safe_string_free(value->data);
    value->data = data;
    return 1;
}

int s_blob_set_base64(s_blob *value, int32_t type, const char *text, int32_t length)
{
    // Unlike in base64_decode, a negative length is refused here, because it also sets the buffer
    // size.
    if (!value || !text || length < 0)
        return 0;
    // Decoding never yields more bytes than it reads characters.
    safe_string *data = safe_string_new(static_cast<uint32_t>(length), static_cast<uint32_t>(length));
    if (!data || !base64_decode(data, text, length)) {
        safe_string_free(data);
        return 0;
    }
    // Bytes and type change together, and only after decoding has succeeded.
    safe_string_free(value->data);
    value->data = data;
    value->type = type;
    return 1;
}

int s_blob_to_base64(const s_blob *value, safe_string *target)
{
    if (!value || !target)
        return 0;
    if (!value->data)
        return 1;
    // The length comes from the string and not from a NUL, so zero bytes in the data are encoded
    // as well.
    return base64_encode(target, value->data->buffer, static_cast<int32_t>(value->data->length), -1);
}

} // extern "C"
