/*
** collation_value: the folding table and the SQL function.
*/
#include "groupware/db_collation.h"

#include <string.h>

/* The piece written for one code point. */
static const char *fold(unsigned cp)
{
    /* NULL tells db_collation_key to write the character itself, so digits, punctuation and small
       letters survive. Code 127 and the controls below 32 miss this range and end as "_". */
    if ((cp >= 32 && cp <= 64) || (cp >= 91 && cp <= 126))
        return NULL; /* the character itself */
    if (cp >= 'A' && cp <= 'Z')
        return NULL; /* lower-cased by the caller */
    switch (cp) {
    case 192:
    case 194:
    case 195:
    case 197:
    case 224:
    case 226:
    case 227:
    case 229:
    case 8491:
        return "a";
    case 196:
    case 198:
    case 228:
    case 230:
    case 478:
    case 479:
    case 482:
    case 483:
    case 508:
    case 509:
        return "ae";
    case 199:
    case 231:
    case 262:
    case 263:
    case 7688:
    case 7689:
        return "c";
    case 209:
    case 241:
        return "n";
    case 210:
    case 211:
    case 212:
    case 213:
    case 243:
    case 245:
        return "o";
    case 214:
    case 216:
    case 246:
    case 248:
    case 338:
    case 339:
    case 554:
    case 555:
        return "oe";
    case 217:
    case 218:
    case 249:
    case 250:
        return "u";
    case 220:
    case 252:
        return "ue";
    case 223:
        return "ss";
    default:
        break;
    }
    if (cp >= 266 && cp <= 269)
        return "c";
    if ((cp >= 200 && cp <= 203) || (cp >= 232 && cp <= 235) || (cp >= 274 && cp <= 283) || (cp >= 516 && cp <= 519)
        || cp == 552 || cp == 553 || (cp >= 7700 && cp <= 7709) || (cp >= 7864 && cp <= 7879))
        return "e";
    if ((cp >= 204 && cp <= 207) || (cp >= 236 && cp <= 239))
        return "i";
    if (cp >= 469 && cp <= 476)
        return "ue";
    /* One unknown character gives one "_", however many bytes it took in the text. */
    return "_";
}

/* Decodes one code point of one to three bytes at p (end excluded); 0 when
** none starts there. */
static size_t decode(const unsigned char *p, const unsigned char *end, unsigned *cp)
{
    const unsigned c = p[0];
    size_t n;
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    if (c >= 0xC0 && c < 0xE0) {
        n = 2;
        *cp = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
        n = 3;
        *cp = c & 0x0F;
    } else {
        return 0; /* a stray continuation byte, or a lead of four bytes or more */
    }
    /* A sequence cut off by the end of the text counts as none, so the loop below never reads past
       end. */
    if ((size_t)(end - p) < n)
        return 0;
    /* Six bits come from each following byte: C3 A4 starts as 3, becomes 3 * 64 + 36 = 228, and
       fold turns that into "ae". */
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        *cp = (*cp << 6) | (p[i] & 0x3F);
    }
    return n;
}

size_t db_collation_key(const char *text, int length, char *out, size_t size)
{
    size_t used = 0;
    /* Without room for the NUL nothing is written to out. */
    if (size == 0)
        return 0;
    if (text != NULL) {
        const unsigned char *p = (const unsigned char *)text;
        const unsigned char *end = p + (length < 0 ? strlen(text) : (size_t)length);
        while (p < end) {
            unsigned cp;
            const size_t n = decode(p, end, &cp);
            /* The key built so far is kept; text after the bad byte is dropped. */
            if (n == 0)
                break;
            p += n;
            char single[2] = { 0, 0 };
            const char *piece = fold(cp);
            if (piece == NULL) {
                single[0] = (char)(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
                piece = single;
            }
            const size_t m = strlen(piece);
            /* The 1 reserves the closing NUL, and a two-letter piece goes in whole or not at all:
               with size 4 and used 2, "ae" needs 5 and ends the key. */
            if (used + m + 1 > size)
                break;
            memcpy(out + used, piece, m);
            used += m;
        }
    }
    out[used] = 0;
    return used;
}

static void collation_value(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    char key[DB_COLLATION_KEY_MAX + 1];
    /* sqlite3_value_text comes first because it may convert the value to UTF-8, and
       sqlite3_value_bytes then counts the bytes of that form. An SQL NULL gives the empty key, not
       NULL. */
    const char *text = argc > 0 ? (const char *)sqlite3_value_text(argv[0]) : NULL;
    const int length = text != NULL ? sqlite3_value_bytes(argv[0]) : 0;
    const size_t n = db_collation_key(text, length, key, sizeof key);
    /* SQLITE_TRANSIENT makes SQLite copy the key, which lives on this stack frame. */
    sqlite3_result_text(context, key, (int)n, SQLITE_TRANSIENT);
}

int db_collation_register(sqlite3 *connection)
{
    /* SQLITE_DETERMINISTIC promises equal results for equal input, so fold must keep no state. */
    return sqlite3_create_function(
               connection, "collation_value", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, NULL, collation_value, NULL, NULL)
        == SQLITE_OK;
}
