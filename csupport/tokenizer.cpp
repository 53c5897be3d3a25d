// The in-place tokenizer, the bounded output buffer and the UTF-8 reader.
#include "csupport/tokenizer.h"

#include <cstring>

namespace {

// Byte-wise search for the separator from `from`; -1 when absent.
int32_t findSeparator(const tokenizer *t, int32_t from)
{
    const int32_t n = t->separator_length;
    // Only starts where the whole separator fits before length are tried, so memcmp stays inside
    // the text.
    for (int32_t i = from; i + n <= t->length; ++i)
        if (t->text[i] == t->separator[0] && std::memcmp(t->text + i, t->separator, n) == 0)
            return i;
    return -1;
}

tokenizer *makeTokenizer(char *text, size_t length, const char *separator)
{
    // Lengths and cut positions are kept as int32_t, so a longer text is refused rather than
    // truncated.
    if (!text || !separator || !*separator || length > INT32_MAX)
        return nullptr;
    const size_t sepLength = std::strlen(separator);
    if (sepLength > INT32_MAX)
        return nullptr;
    tokenizer *t = static_cast<tokenizer *>(sfl_alloc(sizeof(tokenizer)));
    if (!t)
        return nullptr;
    t->separator = sfl_strdup(separator);
    if (!t->separator) {
        sfl_free(t);
        return nullptr;
    }
    t->text = text;
    t->length = static_cast<int32_t>(length);
    t->position = -2;
    t->saved = '\0';
    t->separator_length = static_cast<int32_t>(sepLength);
    return t;
}

} // namespace

extern "C" {

tokenizer *tokenizer_new(char *text, const char *separator)
{
    return text ? makeTokenizer(text, std::strlen(text), separator) : nullptr;
}

tokenizer *tokenizer_create(char *text, const char *separator) { return tokenizer_new(text, separator); }

tokenizer *tokenizer_new_ss(safe_string *s, const char *separator)
{
    return s ? makeTokenizer(s->buffer, s->length, separator) : nullptr;
}

char *tokenizer_next(tokenizer *t)
{
    if (!t || t->position == -1)
        return nullptr;
    if (t->position == -2) {
        t->position = 0;
        if (t->length == 0) {
            t->position = -1;
            return nullptr;
        }
    } else {
        // Undo the previous cut and step over its separator.
        t->text[t->position] = t->saved;
        // For "a,b" with separator ",", the first call cuts at 1; this call restores the comma and
        // starts the next token at 2.
        t->position += t->separator_length;
    }
    // Equality is let through on purpose: "a," leaves position 2 with length 2 and yields a last,
    // empty token.
    if (t->position > t->length) {
        t->position = -1;
        return nullptr;
    }
    char *token = t->text + t->position;
    const int32_t at = findSeparator(t, t->position);
    // The last token runs to the text's own end, so nothing is cut and -1 leaves nothing to
    // restore.
    if (at < 0) {
        t->position = -1;
        return token;
    }
    // Only the separator's first byte is overwritten, so one saved byte is enough to restore it.
    // The token ends at this NUL only until the next call or tokenizer_free.
    t->saved = t->text[at];
    t->text[at] = '\0';
    t->position = at;
    return token;
}

void tokenizer_free(tokenizer *t)
{
    if (!t)
        return;
    // A position of 0 or more means a cut is still in the text, as when the caller stops early.
    // The text must therefore outlive the tokenizer.
    if (t->position >= 0)
        t->text[t->position] = t->saved;
    sfl_free(t->separator);
    sfl_free(t);
}

int buf_put_text(const char *text, char **out, int32_t *room)
{
    if (!text || !out || !room)
        return 0;
    // Bytes already written stay in the buffer when the room runs out; *out and *room reflect
    // them.
    for (; *text; ++text)
        if (!buf_put_char(*text, out, room))
            return 0;
    return 1;
}

int buf_put_char(char byte, char **out, int32_t *room)
{
    if (!out || !room || *room < 2)
        return 0;
    *(*out)++ = byte;
    --*room;
    return 1;
}

int32_t utf8_next(const char *text, int32_t length, int32_t *position)
{
    if (!text || !position || *position < 0 || *position >= length)
        return -1;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text) + *position;
    const int32_t left = length - *position;
    const unsigned lead = p[0];
    if (lead < 0x80) {
        *position += 1;
        return static_cast<int32_t>(lead);
    }
    if (lead >= 0xC0 && lead <= 0xDF && left >= 2) {
        *position += 2;
        // The mask strips the lead's marker bits: C3 A9 gives 0x0C0 | 0x29 = 0xE9.
        return static_cast<int32_t>(((lead << 6) & 0x7FF) | (p[1] & 0x3F));
    }
    if (lead >= 0xE0 && lead <= 0xEF && left >= 3) {
        *position += 3;
        // E2 82 AC gives 0x2000 | 0x080 | 0x2C = 0x20AC.
        return static_cast<int32_t>(((lead << 12) & 0xFFFF) | ((p[1] << 6) & 0xFFF) | (p[2] & 0x3F));
    }
    return -1;
}

} // extern "C"
