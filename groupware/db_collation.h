/*
** The sort key of names in the contact database ("collation_value"): a
** lower-case ASCII text in which accented Latin letters are folded to their
** base letters (umlauts to two letters) and every other character is "_".
** The contact table keeps the key of its name, first name and company in
** the *_q columns, and the server compares them byte by byte.
** Exports the prefixes db_collation_ and DB_COLLATION_.
*/
#ifndef GROUPWARE_DB_COLLATION_H
#define GROUPWARE_DB_COLLATION_H

#include <sqlite3.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest key in bytes (the server's buffer holds 512 with the NUL). */
#define DB_COLLATION_KEY_MAX 511

/* Writes the key of the UTF-8 text (length bytes, or up to its NUL when
** length is negative; none gives the empty key) into out, which holds size
** bytes (at least 1), NUL-terminated. Decoding stops at a byte that starts
** no sequence of one to three bytes, and the key stops where the next piece
** does not fit. Returns the key's length. */
size_t db_collation_key(const char *text, int length, char *out, size_t size);

/* Registers the SQL function collation_value(text) on the connection. */
int db_collation_register(sqlite3 *connection);

#ifdef __cplusplus
}
#endif

#endif
