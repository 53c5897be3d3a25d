/*
** cgroup_db: groups with their members.
*/
#include "groupware/cgroup_db.h"

#include "groupware/storage_rows.h"

/* The text ends in FROM on purpose: the selection is appended and supplies the table name with an
   optional condition. The aliases are the column names load_cgroup reads, so both must change
   together. */
static const char *const cgroup_columns = "SELECT cgroup.group_id AS group_id, cgroup.pg_user_id AS pg_user_id, "
                                          "cgroup.name AS name FROM ";

static const char *const select_members = "SELECT user_id FROM cgroup_member WHERE group_id=%q";

/* Row callback of select_cgroups and cgroup_db_get: it builds one group from the current row, then
   runs a second query on rows to collect that group's members. The caller owns the returned group. */
static void *load_cgroup(dbh *db, storage_row *row, dbvh *rows)
{
    (void)db;
    cgroup_object *g = cgroup_new();
    if (g == NULL)
        return NULL;
    const char *id = storage_rows_text(row, "group_id");
    gw_object_set_id(&g->base, id);
    cgroup_set_pg_user_id(g, storage_rows_text_or_none(row, "pg_user_id"));
    cgroup_set_name(g, storage_rows_text(row, "name"));
    if (dbvh_compile_p(rows, select_members, id)) {
        storage_row *member;
        while ((member = storage_rows_next(rows)) != NULL)
            cgroup_add_member(g, storage_rows_text(member, "user_id"));
    }
    return g;
}

/* The condition text is newly allocated and the caller frees it, as cgroup_db_remove does with the
   same kind of text. */
static char *where_cgroup(dbh *db, const void *object)
{
    (void)db;
    return object != NULL ? storage_rows_where("cgroup", "group_id", gw_object_id(object)) : NULL;
}

static char *key_cgroup(dbh *db, const void *object)
{
    (void)db;
    return storage_rows_key(object);
}

static storage_iter *select_cgroup_ids(dbh *db, const char *selection)
{
    /* Without a selection the bare table name stands in, which selects every group. */
    return storage_rows_select_ids(db, "cgroup", "group_id", selection != NULL ? selection : "cgroup");
}

static storage_iter *select_cgroups(dbh *db, const char *selection)
{
    return storage_rows_select(db, cgroup_columns, selection != NULL ? selection : "cgroup", load_cgroup);
}

static int store_cgroup(dbh *db, void *object)
{
    cgroup_object *g = object;
    const char *id = g != NULL ? gw_object_id(&g->base) : NULL;
    /* The id is the key of both tables, so a group without one is refused before a handle is
       opened or a row touched. */
    if (db == NULL || id == NULL) {
        storage_rows_report(db, "cgroup_db: a group without id is not stored");
        return 0;
    }
    /* Two row handles are used: rs writes the group row and carries the transaction and the
       delete, members collects the new cgroup_member rows. */
    dbvh *rs = dbvh_new(db, "cgroup", "cgroup", 0, "group_id");
    dbvh *members = dbvh_new(db, "cgroup_member", "cgroup_member", 0, "group_id");
    /* One handle may exist while the other is missing, so both are released on this path. */
    if (rs == NULL || members == NULL) {
        dbvh_free(rs);
        dbvh_free(members);
        storage_rows_report(db, "cgroup_db: out of memory storing %s", id);
        return 0;
    }
    /* The result is kept because the commit at the end runs only if this call reported a begun
       transaction. */
    const int begun = dbvh_transaction_begin(rs);
    /* Replace mode lets a group that is already stored be written again under its id. The member
       rows can use plain inserts, since the old ones are deleted first. */
    dbvh_row *row = storage_rows_add(rs, DBVH_ROW_REPLACE);
    int ok = row != NULL && storage_rows_set(row, "group_id", id) && storage_rows_set(row, "name", g->name)
        && storage_rows_set(row, "pg_user_id", g->pg_user_id);
    /* A failing group row does not stop the member rows: the delete below
    ** runs either way and would otherwise empty the group. */
    if (ok)
        dbvh_flush(rs);
    /* This must run before the members are flushed, or it would delete the new rows too. With 1
       and 2 stored and 2 and 3 in the object, the delete clears 1 and 2 and the flush then writes
       2 and 3. */
    dbvh_exec(rs, "DELETE FROM cgroup_member WHERE group_id=%Q", id);
    /* The list is circular with its head as end mark, so an empty list ends the loop at once. The
       rows are only gathered here; dbvh_flush sends them. */
    for (const dlist_node *n = g->members.next; ok && n != (const dlist_node *)&g->members; n = n->next) {
        dbvh_row *m = storage_rows_add(members, DBVH_ROW_INSERT);
        ok = m != NULL && storage_rows_set(m, "group_id", id) && storage_rows_set(m, "user_id", n->element);
    }
    if (!ok)
        storage_rows_report(db, "cgroup_db: the group %s was not stored whole", id);
    dbvh_flush(members);
    if (begun)
        dbvh_transaction_commit(rs);
    dbvh_free(members);
    dbvh_free(rs);
    return 1;
}

int cgroup_db_register(void)
{
    /* The callbacks are passed by position. Those named storage_ are shared helpers, the others
       are specific to groups. The name must stay equal to the one cgroup_db_remove passes to
       storage_delete. */
    return storage_register("cgroup_db", where_cgroup, key_cgroup, select_cgroup_ids, select_cgroups,
        storage_rows_count, store_cgroup, storage_rows_delete, storage_same_serial, storage_handle_hooks);
}

cgroup_object *cgroup_db_get(dbh *db, const char *id)
{
    return storage_rows_get_by(db, cgroup_columns, "cgroup", "group_id", id, load_cgroup);
}

int cgroup_db_remove(dbh *db, const char *id)
{
    /* The delete goes through the registry by backend name instead of straight to the table, so
       cgroup_db_register must have run before. Without a selection text nothing is deleted and the
       result is 0. */
    char *selection = storage_rows_where("cgroup", "group_id", id);
    const int result = selection != NULL ? storage_delete("cgroup_db", db, selection) : 0;
    sfl_free(selection);
    return result;
}
