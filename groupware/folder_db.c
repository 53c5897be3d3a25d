/*
** folder_db: folders with their access entries and properties.
*/
#include "groupware/folder_db.h"

#include "groupware/db_schema.h"
#include "groupware/gw_user_folders.h"
#include "groupware/storage_rows.h"

/* Reads and writes folders, each made of a folder row, its property rows and its folder_acl rows.
   Registration hands the static functions to the storage layer as callbacks, and load_folder turns
   a selected row into a folder_object for both select_folders and folder_db_get. Rights are a bit
   set in memory but one letter per row in folder_acl: loading merges the rows of a group, storing
   deletes and rewrites them. */
static const char *const folder_columns
    = "SELECT folder.folder_id AS folder_id, folder.owner_group_id AS owner_group_id, folder.object_class AS "
      "object_class, folder.name AS name, folder.color AS color FROM ";

static const char *const select_acl = "SELECT group_id, right FROM folder_acl WHERE folder_id=%q";

/* Values are fetched by the alias names in folder_columns, so an alias and its reader here must
   change together. The result is a new folder, or none when folder_new fails. */
static void *load_folder(dbh *db, storage_row *row, dbvh *rows)
{
    folder_object *f = folder_new();
    if (f == NULL)
        return NULL;
    const char *id = storage_rows_text(row, "folder_id");
    gw_object_set_id(&f->base, id);
    storage_rows_read_properties(db, rows, id, &f->base);
    folder_set_owner_group_id(f, storage_rows_text_or_none(row, "owner_group_id"));
    folder_set_object_class(f, storage_rows_text(row, "object_class"));
    folder_set_name(f, storage_rows_text(row, "name"));
    folder_set_color(f, storage_rows_text_or_none(row, "color"));
    if (dbvh_compile_p(rows, select_acl, id)) {
        storage_row *acl;
        while ((acl = storage_rows_next(rows)) != NULL) {
            /* Only the first character of the column counts, made into a text of its own for
               acl_right_bit. A letter that gives bit 0 is skipped, and the rows of one group add
               up: two letters with bits 1 and 2 leave it with rights 3. */
            const char letter[2] = { storage_rows_text(acl, "right")[0], '\0' };
            const int bit = acl_right_bit(letter);
            if (bit != 0)
                folder_change_rights(f, storage_rows_text(acl, "group_id"), bit, 1);
        }
    }
    return f;
}

static char *where_folder(dbh *db, const void *object)
{
    (void)db;
    return object != NULL ? storage_rows_where("folder", "folder_id", gw_object_id(object)) : NULL;
}

static char *key_folder(dbh *db, const void *object)
{
    (void)db;
    return storage_rows_key(object);
}

static storage_iter *select_folder_ids(dbh *db, const char *selection)
{
    return storage_rows_select_ids(db, "folder", "folder_id", selection);
}

static storage_iter *select_folders(dbh *db, const char *selection)
{
    return storage_rows_select(db, folder_columns, selection, load_folder);
}

static int store_folder(dbh *db, void *object)
{
    folder_object *f = object;
    const char *id = f != NULL ? gw_object_id(&f->base) : NULL;
    if (db == NULL || id == NULL) {
        storage_rows_report(db, "folder_db: a folder without id is not stored");
        return 0;
    }
    dbvh *rs = dbvh_new(db, "folder", "folder", 0, "folder_id");
    dbvh *acl = dbvh_new(db, "folder_acl", "folder_acl", 0, "folder_id");
    if (rs == NULL || acl == NULL) {
        dbvh_free(rs);
        dbvh_free(acl);
        storage_rows_report(db, "folder_db: out of memory storing %s", id);
        return 0;
    }
    const int begun = dbvh_transaction_begin(rs);
    /* Old access rows go first, inside the transaction, so that a right taken away in memory does
       not survive in the table and the plain inserts below meet no earlier rows. */
    dbvh_exec(rs, "DELETE FROM folder_acl WHERE folder_id=%Q", id);
    dbvh_row *row = storage_rows_add(rs, DBVH_ROW_REPLACE);
    int ok = row != NULL && storage_rows_set(row, "folder_id", id)
        && storage_rows_set(row, "owner_group_id", f->owner_group_id)
        && storage_rows_set(row, "object_class", f->object_class) && storage_rows_set(row, "name", f->name)
        && storage_rows_set(row, "color", f->color);
    storage_rows_write_properties(db, id, &f->base);
    /* A failing folder row does not stop the access rows: they were just
    ** deleted and would otherwise be lost. */
    if (ok)
        dbvh_flush(rs);
    for (const dlist_node *n = f->acl.next; ok && n != (const dlist_node *)&f->acl; n = n->next) {
        const acl_object *entry = n->element;
        /* Each set bit becomes a row of its own. FOLDER_RIGHT_FOLDER is the highest bit tried, so
           a new right above it needs this bound raised. */
        for (int bit = 1; ok && bit <= FOLDER_RIGHT_FOLDER; bit <<= 1) {
            if (!(entry->rights & bit))
                continue;
            dbvh_row *r = storage_rows_add(acl, DBVH_ROW_INSERT);
            ok = r != NULL && storage_rows_set(r, "folder_id", id) && storage_rows_set(r, "group_id", entry->group_id)
                && storage_rows_set(r, "right", acl_right_letter(bit));
        }
    }
    if (!ok)
        storage_rows_report(db, "folder_db: the folder %s was not stored whole", id);
    /* The access rows are flushed before the commit so that they land in the same transaction as
       the delete above. */
    dbvh_flush(acl);
    if (begun)
        dbvh_transaction_commit(rs);
    dbvh_free(acl);
    dbvh_free(rs);
    return 1;
}

int folder_db_register(void)
{
    /* The contact upgrade from below version 15 adds every user's trash
    ** folders through this backend. */
    contact_schema_set_trash_folders_hook(gw_add_trash_folders_of_all_users);
    return storage_register("folder_db", where_folder, key_folder, select_folder_ids, select_folders,
        storage_rows_count, store_folder, storage_rows_delete, storage_same_serial, storage_handle_hooks);
}

folder_object *folder_db_get(dbh *db, const char *id)
{
    return storage_rows_get_by(db, folder_columns, "folder", "folder_id", id, load_folder);
}

int folder_db_remove(dbh *db, const char *id)
{
    char *selection = storage_rows_where("folder", "folder_id", id);
    /* The backend is reached by its registered name, so folder_db_register has to run first. */
    const int result = selection != NULL ? storage_delete("folder_db", db, selection) : 0;
    sfl_free(selection);
    return result;
}
