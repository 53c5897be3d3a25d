/*
** The user sync and the refiling of orphans.
*/
#include "groupware/gw_sync.h"

#include "groupware/cgroup_db.h"
#include "groupware/cuser_db.h"
#include "groupware/gw_user_folders.h"
#include "groupware/storage.h"

#include <stdio.h>
#include <string.h>

/* Brings the cuser rows and the admins group in line with the installed user list, and refiles
   objects that have no folder. The two pointers here are borrowed from the caller of
   gw_sync_install and must stay valid while a sync can run. gw_sync_users reads the stored users
   once, sorting them into deleted, changed and unchanged ones, and records in seen the ids still
   in the list; add_new_users then adds the users missing from seen. Admin changes gather in one
   group object, which is stored once. */
static db_registry *installed_registry;
static user_list *installed_users;

void gw_sync_install(db_registry *registry, user_list *users)
{
    installed_registry = registry;
    installed_users = users;
}

db_registry *gw_sync_registry(void) { return installed_registry; }

user_list *gw_sync_user_list(void) { return installed_users; }

static int same_text(const char *a, const char *b) { return strcmp(a != NULL ? a : "", b != NULL ? b : "") == 0; }

/* Keeps the admins group's membership of the user in line with the right. */
static void sync_admin(cgroup_object *admins, const char *user_id, int is_admin, int *changed)
{
    if (admins == NULL)
        return;
    const int member = cgroup_has_member(admins, user_id);
    /* Only the group in memory changes here. A membership that already fits leaves changed alone,
       so an unchanged group is not written. */
    if (member && !is_admin)
        *changed |= cgroup_remove_member(admins, user_id);
    else if (!member && is_admin)
        *changed |= cgroup_add_member(admins, user_id);
}

static void delete_user(dbh *db, cuser_object *row)
{
    /* Profile rows sit in a database of their own and are matched by login name, not id. The name
       comes from the stored row because the user is no longer in the list. */
    dbh *profile = db_registry_find(installed_registry, "profile");
    if (profile != NULL) {
        /* The login name is bound, never pasted into the text. */
        dbq query;
        dbq_init(&query, profile);
        if (!dbq_execute_p(&query, "DELETE FROM profile WHERE  user = %q", row->login_name ? row->login_name : ""))
            dbh_log("gw_sync_users: the profile rows of %s stay", row->login_name ? row->login_name : "");
        dbq_reset(&query);
    }
    storage_delete_object("cuser_db", db, row);
}

/* Groupware users for the users of the list that have no row yet. */
static void add_new_users(dbh *db, prop_map *seen, cgroup_object *admins, int *changed)
{
    htab_iter *iter = htab_iter_new(installed_users->users);
    if (iter == NULL) {
        dbh_log("gw_sync_users: out of memory, new users are not added");
        return;
    }
    const user_object *user;
    while ((user = htab_iter_next(iter)) != NULL) {
        const char *id = user_user_id(user);
        if (id == NULL || prop_has(seen, id))
            continue;
        cuser_object *row = cuser_new();
        if (row == NULL || !gw_object_set_id(&row->base, id) || !cuser_set_login_name(row, user_name(user))
            || !cuser_set_full_name(row, user_full_name(user))) {
            dbh_log("gw_sync_users: out of memory, the user %s is not added", id);
        } else {
            storage_store("cuser_db", db, row);
            gw_add_user_folders(db, row);
            if (user_is_admin(user))
                sync_admin(admins, id, 1, changed);
        }
        cuser_free(row);
    }
    htab_iter_free(iter);
}

int gw_sync_users(void)
{
    dbh *db = db_registry_find(installed_registry, "contact");
    if (db == NULL || installed_users == NULL)
        return 0;
    /* Only a transaction begun here is committed or rolled back here. */
    const int begun = dbh_transaction_begin(db, 1);
    cgroup_object *admins = cgroup_db_get(db, "admins");
    int changed = 0;
    prop_map *seen = prop_new();
    dlist deletes, updates;
    dlist_init(&deletes, cuser_object_type());
    dlist_init(&updates, cuser_object_type());
    if (seen == NULL) {
        dbh_log("gw_sync_users: out of memory");
        cgroup_free(admins);
        if (begun)
            dbh_transaction_rollback(db);
        return 0;
    }
    /* Rows are gathered in lists and applied only after the iterator is freed, so cuser is not
       changed while it is being read. */
    storage_iter *rows = storage_select("cuser_db", db, "cuser");
    cuser_object *row;
    while ((row = storage_iter_next(rows)) != NULL) {
        const char *id = gw_object_id(&row->base);
        const user_object *user = user_list_find_by_id(installed_users, id);
        if (user == NULL) {
            /* A row the list has taken is released with the list; one it refused must be freed
               here. */
            if (!dlist_append(&deletes, row))
                cuser_free(row);
            continue;
        }
        sync_admin(admins, id, user_is_admin(user), &changed);
        prop_set(seen, id, "1");
        /* A missing name equals an empty one here, so that difference alone causes no write. */
        if (same_text(row->full_name, user_full_name(user)) && same_text(row->login_name, user_name(user))) {
            cuser_free(row);
            continue;
        }
        cuser_set_full_name(row, user_full_name(user));
        cuser_set_login_name(row, user_name(user));
        if (!dlist_append(&updates, row))
            cuser_free(row);
    }
    storage_iter_free(rows);
    for (dlist_node *n = deletes.next; n != (dlist_node *)&deletes; n = n->next)
        delete_user(db, n->element);
    for (dlist_node *n = updates.next; n != (dlist_node *)&updates; n = n->next)
        storage_store("cuser_db", db, n->element);
    add_new_users(db, seen, admins, &changed);
    if (changed && admins != NULL)
        storage_store("cgroup_db", db, admins);
    /* Refiling comes last so that it judges objects by the folders as they stand after users were
       deleted and added. */
    gw_refile_orphans("event", db);
    gw_refile_orphans("note", db);
    gw_refile_orphans("contact", db);
    dlist_deinit(&deletes);
    dlist_deinit(&updates);
    prop_free(seen);
    cgroup_free(admins);
    if (begun)
        dbh_transaction_commit(db);
    return 1;
}

void gw_refile_orphans(const char *table, dbh *db)
{
    /* A table name cannot be bound like a value and is pasted into the SQL, so only these three
       names pass. Their short length also keeps both statements within the buffers. */
    if (table == NULL || db == NULL
        || (strcmp(table, "event") != 0 && strcmp(table, "note") != 0 && strcmp(table, "contact") != 0)) {
        dbh_log("gw_refile_orphans: no table of objects: %s", table ? table : "(none)");
        return;
    }
    char view[1024], trigger[1024];
    /* The outer join keeps the rows without a matching folder, among them those whose folder_id is
       NULL, since NULL equals nothing in a join. */
    snprintf(view, sizeof view,
        "CREATE TEMPORARY VIEW orphaned_view AS SELECT %s.id AS id, %s.folder_id AS folder_id FROM %s LEFT OUTER "
        "JOIN folder ON %s.folder_id = folder.folder_id WHERE folder.folder_id IS NULL;",
        table, table, table, table);
    /* The update on the view fires this trigger for each orphan, and the trigger writes to the
       real table. The NULL in that update is never stored: an orphan in note gets orphaned_notes. */
    snprintf(trigger, sizeof trigger,
        "CREATE TEMPORARY TRIGGER refile_orphaned_objects INSTEAD OF UPDATE ON orphaned_view BEGIN UPDATE %s SET "
        "folder_id='orphaned_%ss', id=id WHERE %s.id=OLD.id; END;",
        table, table, table);
    /* The order matters: the trigger needs the view, and dropping the view removes its trigger
       too, which frees both names for the next table's call. */
    const char *const statements[]
        = { view, trigger, "UPDATE orphaned_view SET folder_id=NULL", "DROP VIEW orphaned_view" };
    dbq query;
    dbq_init(&query, db);
    for (size_t i = 0; i < sizeof statements / sizeof statements[0]; ++i)
        dbq_query_printf(&query, "%s", statements[i]);
    dbq_reset(&query);
}
