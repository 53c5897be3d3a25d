/*
** The per-user folders.
*/
#include "groupware/gw_user_folders.h"

#include "groupware/folder.h"
#include "groupware/storage.h"

#include <stdio.h>

/* Folder ids are formatted into a buffer of this size. */
#define GW_FOLDER_ID_BUFFER 256

/* Builds a user's folders from seven constant descriptions and stores each through the folder_db
   backend. The gw_add_user_folder_ functions pick one description and pass it to add_folder, which
   formats the id, fills a folder, stores it and frees it. gw_add_user_folders runs all seven for
   one user, while gw_add_trash_folders_of_all_users runs the three trash ones for each user the
   cuser table yields. Nothing is returned to the caller: an id that is too long or a failed
   allocation is only logged. */
typedef struct user_folder
{
    const char *id_format; /* with the user id */
    const char *name;
    const char *object_class;
    int users_may_create; /* the group "users" gets the right "c" */
} user_folder;

static const user_folder private_contacts = { "%s_private_contacts", "@private", "contact", 0 };
static const user_folder contacts_trash = { "%s_private_contacts_trash", "@trash", "contact", 0 };
static const user_folder private_events = { "%s_private_events", "@private", "event", 0 };
static const user_folder events_trash = { "%s_private_events_trash", "@trash", "event", 0 };
static const user_folder private_notes = { "%s_private_notes", "@private", "note", 0 };
static const user_folder notes_trash = { "%s_private_notes_trash", "@trash", "note", 0 };
static const user_folder reminders = { "%s_reminders", "@reminder", "event", 1 };

static void add_folder(dbh *db, const cuser_object *user, const user_folder *kind)
{
    /* A missing user and a user without an id end alike: nothing is stored and nothing is logged. */
    const char *owner = user != NULL ? gw_object_id(&user->base) : NULL;
    if (owner == NULL)
        return;
    char id[GW_FOLDER_ID_BUFFER];
    /* snprintf returns the length the whole id needs without its NUL, so 256 or more means the id
       was cut. A cut id could equal that of another folder, so it is not used. */
    if (snprintf(id, sizeof id, kind->id_format, owner) >= (int)sizeof id) {
        dbh_log("gw_add_user_folders: the user id %.40s... is too long for a folder id", owner);
        return;
    }
    folder_object *folder = folder_new();
    /* The chain stops at the first setter that fails, so a partly filled folder never reaches
       storage_store. */
    if (folder == NULL || !gw_object_set_id(&folder->base, id) || !folder_set_name(folder, kind->name)
        || !folder_set_owner_group_id(folder, owner) || !folder_set_rights(folder, owner, FOLDER_RIGHTS_ALL)
        || (kind->users_may_create && !folder_set_rights(folder, "users", FOLDER_RIGHT_CREATE))
        || !folder_set_object_class(folder, kind->object_class))
        dbh_log("gw_add_user_folders: out of memory, the folder %s is missing", id);
    else
        storage_store("folder_db", db, folder);
    /* Runs after success and failure alike: storing does not hand the folder over, it stays owned
       here. */
    folder_free(folder);
}

void gw_add_user_folder_contacts(dbh *db, const cuser_object *user) { add_folder(db, user, &private_contacts); }

void gw_add_user_folder_contacts_trash(dbh *db, const cuser_object *user) { add_folder(db, user, &contacts_trash); }

void gw_add_user_folder_events(dbh *db, const cuser_object *user) { add_folder(db, user, &private_events); }

void gw_add_user_folder_events_trash(dbh *db, const cuser_object *user) { add_folder(db, user, &events_trash); }

void gw_add_user_folder_notes(dbh *db, const cuser_object *user) { add_folder(db, user, &private_notes); }

void gw_add_user_folder_notes_trash(dbh *db, const cuser_object *user) { add_folder(db, user, &notes_trash); }

void gw_add_user_folder_reminders(dbh *db, const cuser_object *user) { add_folder(db, user, &reminders); }

void gw_add_user_folders(dbh *db, const cuser_object *user)
{
    gw_add_user_folder_contacts(db, user);
    gw_add_user_folder_events(db, user);
    gw_add_user_folder_notes(db, user);
    gw_add_user_folder_reminders(db, user);
    gw_add_user_folder_contacts_trash(db, user);
    gw_add_user_folder_events_trash(db, user);
    gw_add_user_folder_notes_trash(db, user);
}

void gw_add_trash_folders_of_all_users(dbh *db)
{
    storage_iter *users = storage_select("cuser_db", db, "cuser");
    cuser_object *user;
    /* Each user the iterator returns belongs to this loop, which frees it before fetching the
       next. */
    while ((user = storage_iter_next(users)) != NULL) {
        gw_add_user_folder_contacts_trash(db, user);
        gw_add_user_folder_events_trash(db, user);
        gw_add_user_folder_notes_trash(db, user);
        cuser_free(user);
    }
    storage_iter_free(users);
}
