/*
** The note backend "note_db": table note with the property rows of each note.
*/
#ifndef GROUPWARE_NOTE_DB_H
#define GROUPWARE_NOTE_DB_H

#include "groupware/dbh.h"
#include "groupware/note.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "note_db" in the storage registry; 0 when that failed. */
int note_db_register(void);
/* The note of the id, or none. */
note_object *note_db_get(dbh *db, const char *id);
/* Deletes the note of the id through storage_delete; its result. */
int note_db_remove(dbh *db, const char *id);

#ifdef __cplusplus
}
#endif

#endif
