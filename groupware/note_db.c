/*
** note_db: notes with their properties.
*/
#include "groupware/note_db.h"

#include "groupware/storage_rows.h"

/* Plugs notes into the storage registry as note_db by supplying the callbacks for selecting,
   loading, storing and deleting. Reading completes this SELECT with a selection after FROM, and
   load_note picks the values out of each row by the column aliases. Storing replaces the note's
   row and then writes its properties, both between storage_rows_begin and storage_rows_commit.
   note_db_get reads the table directly, while note_db_remove goes through the registry by name and
   so relies on note_db_register having run. */
static const char *const note_columns
    = "SELECT note.id AS id, note.folder_id AS folder_id, note.categories AS categories, note.creation_user_id AS "
      "creation_user_id, note.modify_user_id AS modify_user_id, note.creation_ts AS creation_ts, note.modify_ts AS "
      "modify_ts, note.deleted AS deleted, note.summary AS summary, note.body AS body, note.contact_id AS contact_id "
      "FROM ";

/* The arguments in store_note must follow this column order, in which body stands before summary,
   unlike in the SELECT. OR REPLACE lets a second store of the same id take the place of the first
   row. */
static const char *const insert_note
    = "INSERT OR REPLACE INTO note (id, folder_id, categories, deleted, creation_user_id, modify_user_id, "
      "creation_ts, modify_ts, body, summary, contact_id) VALUES (%q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q)";

static void *load_note(dbh *db, dbvh_row *row, dbvh *rows)
{
    note_object *n = note_new();
    if (n == NULL)
        return NULL;
    storage_rows_read_record(db, rows, row, &n->record);
    note_set_summary(n, storage_rows_text(row, "summary"));
    note_set_body(n, storage_rows_text(row, "body"));
    note_set_contact_id(n, storage_rows_text(row, "contact_id"));
    return n;
}

static char *where_note(dbh *db, const void *object)
{
    (void)db;
    return object != NULL ? storage_rows_where("note", "id", gw_object_id(object)) : NULL;
}

static char *key_note(dbh *db, const void *object)
{
    (void)db;
    return storage_rows_key(object);
}

static storage_iter *select_note_ids(dbh *db, const char *selection)
{
    return storage_rows_select_ids(db, "note", "id", selection);
}

static storage_iter *select_notes(dbh *db, const char *selection)
{
    return storage_rows_select(db, note_columns, selection, load_note);
}

static const char *or_empty(const char *text) { return text != NULL ? text : ""; }

static int store_note(dbh *db, void *object)
{
    note_object *n = object;
    /* The id keys the note's row and ties the property rows to it, so a note without one is
       reported and refused. */
    const char *id = n != NULL ? gw_object_id(&n->record.base) : NULL;
    if (db == NULL || id == NULL) {
        storage_rows_report(db, "note_db: a note without id is not stored");
        return 0;
    }
    const gw_record *r = &n->record;
    char created[32], modified[32];
    const int begun = storage_rows_begin(db);
    /* Missing categories, deleted, body, summary and contact id are written as empty strings,
       while the folder and user ids are passed on as they are. The two dates need separate buffers
       because both texts are in use during the same call. */
    storage_rows_exec(db, insert_note, id, r->folder_id, or_empty(r->categories), or_empty(r->deleted),
        r->creation_user_id, r->modify_user_id, storage_rows_datetime_text(r->creation_ts, created, sizeof created),
        storage_rows_datetime_text(r->modify_ts, modified, sizeof modified), or_empty(n->body), or_empty(n->summary),
        or_empty(n->contact_id));
    storage_rows_write_properties(db, id, &r->base);
    storage_rows_commit(db, begun);
    return 1;
}

int note_db_register(void)
{
    return storage_register("note_db", where_note, key_note, select_note_ids, select_notes, storage_rows_count,
        store_note, storage_rows_delete, storage_same_serial, storage_handle_hooks);
}

note_object *note_db_get(dbh *db, const char *id)
{
    return storage_rows_get_by(db, note_columns, "note", "id", id, load_note);
}

int note_db_remove(dbh *db, const char *id)
{
    char *selection = storage_rows_where("note", "id", id);
    /* Without a selection nothing is deleted and the result is 0. The selection string belongs to
       this function. */
    const int result = selection != NULL ? storage_delete("note_db", db, selection) : 0;
    sfl_free(selection);
    return result;
}
