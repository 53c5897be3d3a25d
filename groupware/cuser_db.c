/*
** cuser_db: the groupware users.
*/
#include "groupware/cuser_db.h"

#include "groupware/storage_rows.h"

/* Maps users to rows of the table cuser and back. cuser_db_register hands the functions to the
   storage registry; load_cuser builds an object from a row for selections and for both lookups,
   and store_cuser writes one row through a row set. The aliases here must match the names
   load_cuser asks for. */
static const char *const cuser_columns = "SELECT cuser.user_id AS user_id, cuser.login_name AS login_name, "
                                         "cuser.full_name AS full_name FROM ";

static void *load_cuser(dbh *db, dbvh_row *row, dbvh *rows)
{
    (void)db;
    (void)rows;
    cuser_object *u = cuser_new();
    if (u == NULL)
        return NULL;
    gw_object_set_id(&u->base, storage_rows_text(row, "user_id"));
    cuser_set_login_name(u, storage_rows_text(row, "login_name"));
    cuser_set_full_name(u, storage_rows_text(row, "full_name"));
    return u;
}

static char *where_cuser(dbh *db, const void *object)
{
    (void)db;
    /* The user is passed on as a base object, which works because base is the first member of
       cuser_object. */
    return object != NULL ? storage_rows_where("cuser", "user_id", gw_object_id(object)) : NULL;
}

static char *key_cuser(dbh *db, const void *object)
{
    (void)db;
    return storage_rows_key(object);
}

static storage_iter *select_cuser_ids(dbh *db, const char *selection)
{
    return storage_rows_select_ids(db, "cuser", "user_id", selection);
}

static storage_iter *select_cusers(dbh *db, const char *selection)
{
    return storage_rows_select(db, cuser_columns, selection, load_cuser);
}

static int store_cuser(dbh *db, void *object)
{
    cuser_object *u = object;
    const char *id = u != NULL ? gw_object_id(&u->base) : NULL;
    if (db == NULL || id == NULL) {
        storage_rows_report(db, "cuser_db: a user without id is not stored");
        return 0;
    }
    dbvh *rs = dbvh_new(db, "cuser", "cuser", 0, "user_id");
    if (rs == NULL) {
        storage_rows_report(db, "cuser_db: out of memory storing %s", id);
        return 0;
    }
    const int begun = dbvh_transaction_begin(rs);
    /* The row is added in replace mode, so saving a user whose id already exists updates that
       user. */
    dbvh_row *row = storage_rows_add(rs, DBVH_ROW_REPLACE);
    /* Only a row with all three fields set is flushed; if one fails nothing is written and the
       failure is reported. */
    if (row != NULL && storage_rows_set(row, "user_id", id) && storage_rows_set(row, "login_name", u->login_name)
        && storage_rows_set(row, "full_name", u->full_name))
        dbvh_flush(rs);
    else
        storage_rows_report(db, "cuser_db: out of memory storing %s", id);
    /* Commits only a transaction begun here, leaving one opened by the caller to the caller. */
    if (begun)
        dbvh_transaction_commit(rs);
    dbvh_free(rs);
    return 1;
}

int cuser_db_register(void)
{
    return storage_register("cuser_db", where_cuser, key_cuser, select_cuser_ids, select_cusers, storage_rows_count,
        store_cuser, storage_rows_delete, storage_same_serial, storage_handle_hooks);
}

cuser_object *cuser_db_get(dbh *db, const char *id)
{
    return storage_rows_get_by(db, cuser_columns, "cuser", "user_id", id, load_cuser);
}

cuser_object *cuser_db_get_by_login(dbh *db, const char *login_name)
{
    /* Same query and loader as cuser_db_get, with login_name as the column compared. */
    return storage_rows_get_by(db, cuser_columns, "cuser", "login_name", login_name, load_cuser);
}

int cuser_db_remove(dbh *db, const char *id)
{
    /* The selection text belongs to this function and is freed after the delete; without one the
       result is 0. */
    char *selection = storage_rows_where("cuser", "user_id", id);
    const int result = selection != NULL ? storage_delete("cuser_db", db, selection) : 0;
    sfl_free(selection);
    return result;
}
