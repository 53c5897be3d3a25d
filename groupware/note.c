/*
** Notes.
*/
#include "groupware/note.h"

/* Creates, copies, compares and frees notes, each a gw_record plus three texts the note owns.
   NOTE_TEXT generates a setter and a getter for each text, and note_dup uses the same
   gw_object_text_set as the setters. The functions that take a note accept NULL. */
note_object *note_new(void)
{
    note_object *note = sfl_calloc(sizeof *note);
    if (note)
        gw_record_init(&note->record);
    return note;
}

void note_free(note_object *note)
{
    if (!note)
        return;
    sfl_free(note->summary);
    sfl_free(note->body);
    sfl_free(note->contact_id);
    gw_record_deinit(&note->record);
    sfl_free(note);
}

note_object *note_dup(const note_object *note)
{
    if (!note)
        return NULL;
    note_object *copy = note_new();
    /* A failure at any step frees the partly filled copy, so the caller gets a whole note or NULL. */
    if (copy
        && (!gw_record_copy(&copy->record, &note->record) || !gw_object_text_set(&copy->summary, note->summary)
            || !gw_object_text_set(&copy->body, note->body)
            || !gw_object_text_set(&copy->contact_id, note->contact_id))) {
        note_free(copy);
        return NULL;
    }
    return copy;
}

/* The argument becomes part of both function names and is also the member name, so it must name a
   text member of note_object. The getter returns the note's own pointer, not a copy. */
#define NOTE_TEXT(field)                                                                                               \
    int note_set_##field(note_object *note, const char *text)                                                          \
    {                                                                                                                  \
        return note ? gw_object_text_set(&note->field, text) : 0;                                                      \
    }                                                                                                                  \
    const char *note_##field(const note_object *note) { return note ? note->field : NULL; }

NOTE_TEXT(summary)
NOTE_TEXT(body)
NOTE_TEXT(contact_id)

int note_compare(const note_object *a, const note_object *b)
{
    /* Two missing notes are equal; with one missing the result is -1, whichever side it is on. */
    if (!a || !b)
        return a == b ? 0 : -1;
    int r = gw_object_text_compare(a->summary, b->summary);
    if (!r)
        r = gw_object_text_compare(a->body, b->body);
    if (!r)
        r = gw_object_text_compare(a->contact_id, b->contact_id);
    return r;
}
