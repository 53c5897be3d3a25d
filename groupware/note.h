/*
** Notes (backend note_db; table note).
** Exports the prefix note_.
*/
#ifndef GROUPWARE_NOTE_H
#define GROUPWARE_NOTE_H

#include "groupware/gw_record.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct note_object
{
    gw_record record; /* id, folder, stamps, properties */
    char *summary; /* column summary */
    char *body; /* column body */
    char *contact_id; /* column contact_id: id of a contact */
} note_object;

/* A new note without id; none when out of memory. */
note_object *note_new(void);
/* Frees the note; none does nothing. */
void note_free(note_object *note);
/* A deep copy; none when out of memory. */
note_object *note_dup(const note_object *note);
/* Replaces the summary with a copy (none clears); 0 when out of memory. */
int note_set_summary(note_object *note, const char *text);
/* Replaces the body with a copy (none clears); 0 when out of memory. */
int note_set_body(note_object *note, const char *text);
/* Replaces the contact id with a copy (none clears); 0 when out of memory. */
int note_set_contact_id(note_object *note, const char *text);
/* The summary, or none. */
const char *note_summary(const note_object *note);
/* The body, or none. */
const char *note_body(const note_object *note);
/* The contact id, or none. */
const char *note_contact_id(const note_object *note);
/* Summary, then body, then contact id by byte order (missing = empty); 0 when equal. */
int note_compare(const note_object *a, const note_object *b);

#ifdef __cplusplus
}
#endif

#endif
