/*
** The contact backend "contact_db": table contact with the communication,
** address and property rows of each contact, the image file of a contact
** in the folder of the handle property "image_path" ("con_<id>.img") and,
** when the property "spotlight_path" is set, a meta file per contact
** ("con_<id>.contact_meta") for the desktop search. Beside it the search
** key fold of the *_q columns and the installable dial rule.
**
** Only ids of 1 to 64 characters from [0-9A-Za-z_-] become file names; the
** files of other ids are skipped with a log line, their rows are kept.
*/
#ifndef GROUPWARE_CONTACT_DB_H
#define GROUPWARE_CONTACT_DB_H

#include "groupware/contact.h"
#include "groupware/dbh.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the buffer a dial rule writes into. */
#define CONTACT_DIAL_RULE_BUFFER 512
/* Longest id that gets image and meta files. */
#define CONTACT_FILE_ID_MAX 64

/* Writes the dialable form of the number under the rule id into out. */
typedef void (*contact_dial_rule_fn)(const char *rule_id, const char *number, char *out, size_t size);

/* Registers "contact_db" in the storage registry; 0 when that failed. */
int contact_db_register(void);
/* The contact of the id, or none. */
contact_object *contact_db_get(dbh *db, const char *id);
/* Deletes the contact of the id through storage_delete; its result. */
int contact_db_remove(dbh *db, const char *id);
/* Installs the process-wide dial rule (none: realnumber is kept as it is). */
void contact_set_dial_rule(contact_dial_rule_fn function);
/* 1 when the id may become part of a file name. */
int contact_db_file_id_ok(const char *id);

/* The search key of collation_value (same fold, same stop rules) of the
** UTF-8 text (length bytes, -1 up to the NUL) into out of size bytes,
** NUL-terminated; its length in *out_length when asked. Returns out. */
char *collation_fold(const char *text, int length, char *out, size_t size, size_t *out_length);

#ifdef __cplusplus
}
#endif

#endif
