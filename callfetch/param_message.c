/*
** The reply codec. Every read goes through the reader's bounds: a line is a
** private copy with one NUL added, and no attribute may read past it.
*/
#include "callfetch/param_message.h"

#include <string.h>

#include "csupport/prop_map.h"
#include "csupport/sfl/sfl_mem.h"

/* Weights each byte by its position, so the order of letters counts: "ab" gives 97 + (98 << 1) =
   293, "ba" gives 98 + (97 << 1) = 292. The shift starts over every 32 bytes, the unsigned sum may
   wrap, and a NULL key hashes to 0. */
uint32_t param_name_hash(const void *element)
{
    const unsigned char *name = (const unsigned char *)((const kv *)element)->key;
    uint32_t sum = 0;
    for (uint32_t i = 0; name && name[i]; ++i)
        sum += (uint32_t)name[i] << (i % 32);
    return sum;
}

static int attr_compare(const void *a, const void *b) { return strcmp(((const kv *)a)->key, ((const kv *)b)->key); }

static void attr_destroy(void *element) { kv_free((kv *)element); }

/* The initializer is positional, so its entries must stay in the field order of type_desc.
   Comparison and hash both read only the key and must agree: equal names have to give equal
   hashes. */
static const type_desc attr_type = {
    attr_destroy,
    attr_compare,
    param_name_hash,
    NULL,
    NULL,
    "param_attribute",
    sizeof(kv),
};

param_message *param_message_new(void)
{
    /* Zeroed memory lets param_message_free run on a half-built message: a member that was not
       created is NULL there, not a stray pointer. */
    param_message *m = (param_message *)sfl_calloc(sizeof *m);
    if (!m)
        return NULL;
    m->attributes = htab_new(PARAM_BUCKETS, &attr_type);
    m->command = safe_string_new(16, 16);
    if (!m->attributes || !m->command) {
        param_message_free(m);
        last_call_failed = 1;
        return NULL;
    }
    return m;
}

void param_message_free(param_message *m)
{
    if (!m)
        return;
    htab_free(m->attributes);
    safe_string_free(m->command);
    sfl_free(m);
}

const char *param_message_command(const param_message *m) { return safe_string_data(m->command); }

int param_message_set_command(param_message *m, const char *text) { return safe_string_assign_text(m->command, text); }

/* Takes the element; frees it when the table cannot. */
static int insert(param_message *m, kv *element)
{
    /* A NULL element is a failed kv allocation that the add functions pass straight on, so they
       need no check of their own. */
    if (!element)
        return 0;
    if (!htab_insert(m->attributes, element)) {
        kv_free(element);
        return 0;
    }
    return 1;
}

static int add_value(param_message *m, const char *name, const safe_string *value)
{
    return insert(m, kv_new_ss(name, value));
}

int param_message_add_text(param_message *m, const char *name, const char *text)
{
    return insert(m, kv_new(name, text));
}

static const kv *find(const param_message *m, const char *name)
{
    kv key;
    /* The lookup key lives on the stack and borrows name. That is enough because attr_compare and
       param_name_hash never touch the value; the key must not be passed to attr_destroy. */
    key.key = (char *)name;
    key.value = NULL;
    return (const kv *)htab_find(m->attributes, &key);
}

/* The text belongs to the message, so it must not be kept across param_message_parse, which clears
   the table. For a value with NUL bytes use param_message_binary, which also gives the count. */
const char *param_message_text(const param_message *m, const char *name)
{
    const kv *e = find(m, name);
    return e ? safe_string_data(e->value) : NULL;
}

long param_message_int(const param_message *m, const char *name)
{
    const kv *e = find(m, name);
    long n = 0;
    if (!e)
        return 0;
    /* Stops at the first byte that is not a digit, so "12ab" gives 12 and "-5" gives 0. Once n
       exceeds 214748363 the remaining digits are dropped; the result thus stays at or below
       2147483639 and fits a 32-bit long. */
    for (const char *p = safe_string_data(e->value); *p >= '0' && *p <= '9'; ++p) {
        if (n > (0x7fffffffL - 9) / 10)
            break; /* larger than any job number or state; keep it bounded */
        n = n * 10 + (*p - '0');
    }
    return n;
}

const safe_string *param_message_binary(const param_message *m, const char *name)
{
    const kv *e = find(m, name);
    return e ? e->value : NULL;
}

int param_message_parse(param_message *m, const char *line, uint32_t length)
{
    param_reader *r;
    safe_string *word, *name, *value;
    int result = 0, got;

    /* Old attributes go first, so they are lost even when the new line turns out blank. The
       command is replaced only after the reader has found a word. */
    htab_clear(m->attributes);
    word = safe_string_new(16, 16);
    if (!word)
        return 0;
    r = param_reader_new(line, length, word);
    if (!r) {
        safe_string_free(word);
        return 0;
    }
    result = safe_string_assign(m->command, word) != NULL;
    safe_string_free(word);
    name = safe_string_new(32, 32);
    value = safe_string_new(64, 64);
    if (!result || !name || !value) {
        result = 0;
        got = -1;
    } else {
        /* Both buffers are reused, since param_reader_next clears them on each call. For ok n="7"
           d|2|ab| the loop adds n and d, then gets 0 at the end of the line; a got of -1, from the
           reader or a failed insert, makes the parse fail. */
        while ((got = param_reader_next(r, name, value)) == 1) {
            if (!add_value(m, safe_string_data(name), value)) {
                got = -1;
                break;
            }
        }
        result = got == 0;
    }
    safe_string_free(name);
    safe_string_free(value);
    param_reader_free(r);
    return result;
}

/* The end of the line is its added NUL (a NUL outside binary data ends the
   line as well). */
static int at_end(const param_reader *r, uint32_t p) { return p >= r->size || r->line[p] == '\0'; }

param_reader *param_reader_new(const char *line, uint32_t length, safe_string *word)
{
    param_reader *r;
    uint32_t p = 0;

    /* A length of UINT32_MAX would make length + 1 wrap to 0, and the copy would then overrun its
       allocation. Word is cleared here because the loop below only appends to it. */
    if (length == UINT32_MAX || !safe_string_clear(word))
        return NULL;
    r = (param_reader *)sfl_calloc(sizeof *r);
    if (!r)
        return NULL;
    r->line = (char *)sfl_alloc(length + 1);
    if (!r->line) {
        sfl_free(r);
        return NULL;
    }
    if (length)
        memcpy(r->line, line, length);
    r->line[length] = '\0';
    r->size = length + 1;
    while (!at_end(r, p) && r->line[p] == ' ')
        ++p;
    if (at_end(r, p)) {
        param_reader_free(r);
        return NULL;
    }
    while (!at_end(r, p) && r->line[p] != ' ') {
        if (!safe_string_append_char(word, r->line[p])) {
            param_reader_free(r);
            return NULL;
        }
        ++p;
    }
    /* The position rests on the space after the word or on the ending NUL; param_reader_next
       accepts both. */
    r->position = p;
    return r;
}

param_reader *param_reader_from_string(const safe_string *s, safe_string *word)
{
    /* The string's own NUL is counted in, so the copy ends in two NULs. at_end stops at the first,
       and the result is the same as without it. */
    return param_reader_new(safe_string_data(s), s->length + 1, word);
}

void param_reader_free(param_reader *r)
{
    if (!r)
        return;
    sfl_free(r->line);
    sfl_free(r);
}

/* Starts at p, just after the bar that ended the name, and moves r->position only on success. It
   tests r->size instead of calling at_end, because a NUL among the data must not end the line. */
static int read_binary(param_reader *r, uint32_t p, safe_string *value)
{
    uint32_t digits = 0, count = 0, bar;
    uint64_t n = 0;

    /* The length: 1 to 15 digits, then a bar within 16 characters. */
    for (bar = p; bar < r->size && bar - p <= PARAM_MAX_LENGTH_DIGITS; ++bar)
        if (r->line[bar] == '|')
            break;
    if (bar >= r->size || r->line[bar] != '|' || bar - p > PARAM_MAX_LENGTH_DIGITS)
        return -1;
    for (; p < bar; ++p, ++digits) {
        if (r->line[p] < '0' || r->line[p] > '9')
            return -1;
        /* At most 15 digits get here, so n stays below 10^15 and cannot overflow 64 bits. */
        n = n * 10 + (uint64_t)(r->line[p] - '0');
    }
    if (digits == 0)
        return -1;
    /* For a|3|xyz| the size is 9 and p becomes 4, which leaves 5 bytes. The check asks for n + 1 =
       4 of them, three data bytes and the closing bar. */
    p = bar + 1;
    /* Each data byte takes at least one byte of the line, and the terminator
       one more: check before allocating. */
    if (n + 1 > (uint64_t)(r->size - p))
        return -1;
    /* The count is in decoded bytes: an 0x03 pair takes two bytes of the line but adds one to
       count. A bar inside the data is plain data, as only the count tells where the value ends. */
    while (count < n) {
        char ch;
        if (p >= r->size)
            return -1;
        ch = r->line[p++];
        if (ch == '\x03') {
            if (p >= r->size)
                return -1;
            switch (r->line[p++]) {
            case '\x01':
                ch = '\n';
                break;
            case '\x02':
                ch = '\r';
                break;
            case '\x03':
                ch = '\x03';
                break;
            case '\x04':
                ch = '\0';
                break;
            default:
                ++count;
                continue; /* counts, yields nothing */
            }
        }
        if (!safe_string_append_char(value, ch))
            return -1;
        ++count;
    }
    if (p >= r->size || r->line[p] != '|')
        return -1;
    r->position = p + 1;
    return 1;
}

static int read_text(param_reader *r, uint32_t p, safe_string *value)
{
    /* Whatever stands between the equals sign and the opening quote is skipped. */
    while (!at_end(r, p) && r->line[p] != '"')
        ++p;
    if (at_end(r, p))
        return -1;
    ++p;
    for (;;) {
        if (at_end(r, p))
            return -1;
        if (r->line[p] == '"')
            break;
        /* Backslash and quote together give a quote, so "x\"y" reads as x"y. A backslash before
           another character is kept as it is. */
        if (r->line[p] == '\\' && p + 1 < r->size && r->line[p + 1] == '"') {
            if (!safe_string_append_char(value, '"'))
                return -1;
            p += 2;
            continue;
        }
        if (!safe_string_append_char(value, r->line[p]))
            return -1;
        ++p;
    }
    r->position = p + 1;
    return 1;
}

int param_reader_next(param_reader *r, safe_string *name, safe_string *value)
{
    /* Works on a local copy of the position, which is stored back only at the end of the line or
       after a complete attribute. After -1 the position is unchanged, and name and value may hold
       a partial read. */
    uint32_t p = r->position;

    if (!safe_string_clear(name) || !safe_string_clear(value))
        return -1;
    while (!at_end(r, p) && r->line[p] == ' ')
        ++p;
    if (at_end(r, p)) {
        r->position = p;
        return 0;
    }
    while (!at_end(r, p) && r->line[p] != '=' && r->line[p] != '|') {
        /* Spaces inside a name are dropped, so a b="1" is read as the name ab. */
        if (r->line[p] != ' ' && !safe_string_append_char(name, r->line[p]))
            return -1;
        ++p;
    }
    if (at_end(r, p))
        return -1;
    if (r->line[p] == '|')
        return read_binary(r, p + 1, value);
    return read_text(r, p + 1, value);
}

int param_append_text(safe_string *b, const char *name, const char *value)
{
    /* Once an append fails, ok stops the loop and the closing quote, but what was already written
       stays in the buffer. The trailing space separates this attribute from the next. */
    int ok = safe_string_append(b, name) && safe_string_append(b, "=\"");
    for (const char *p = value; ok && *p; ++p)
        ok = (*p != '"' || safe_string_append_char(b, '\\')) && safe_string_append_char(b, *p);
    return ok && safe_string_append(b, "\" ");
}

int param_append_int(safe_string *b, const char *name, long value)
{
    char digits[24];
    /* Negating in unsigned arithmetic also works for the smallest long, whose positive value does
       not fit a long. For -42, u is 42; the digits are filled in from the right as 2, then 4, then
       the minus sign. */
    unsigned long u = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
    int i = (int)sizeof digits - 1;
    digits[i] = '\0';
    do {
        digits[--i] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (value < 0)
        digits[--i] = '-';
    return param_append_text(b, name, digits + i);
}

int param_append_binary(safe_string *b, const char *name, const void *bytes, uint32_t count)
{
    const unsigned char *data = (const unsigned char *)bytes;
    char digits[16];
    int i = (int)sizeof digits - 1;
    uint32_t n = count;
    int ok;

    /* The digits are filled in from the right, and the do loop writes a single 0 for an empty
       value. */
    digits[i] = '\0';
    do {
        digits[--i] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    ok = safe_string_append(b, name) && safe_string_append_char(b, '|') && safe_string_append(b, digits + i)
        && safe_string_append_char(b, '|');
    /* LF must be escaped because it ends a reply line, and 0x03 because it starts an escape. The
       count written above is that of the raw bytes, as read_binary expects: the two bytes A and LF
       become 2|A, 0x03, 0x01 and the bar. */
    for (uint32_t k = 0; ok && k < count; ++k) {
        switch (data[k]) {
        case '\n':
            ok = safe_string_append_bytes(b, "\x03\x01", 2);
            break;
        case '\r':
            ok = safe_string_append_bytes(b, "\x03\x02", 2);
            break;
        case 0x03:
            ok = safe_string_append_bytes(b, "\x03\x03", 2);
            break;
        case 0x00:
            ok = safe_string_append_bytes(b, "\x03\x04", 2);
            break;
        default:
            ok = safe_string_append_char(b, (char)data[k]);
        }
    }
    return ok && safe_string_append(b, "| ");
}
