/*
** Upkeep of the groupware database: the user sync brings the groupware
** users (table cuser), the membership of "admins", the per-user folders and
** the users' profile rows in line with the program's user list; refiling
** moves objects whose folder is gone into the "orphaned" folders.
**
** The sync works on the program-wide database registry and user list that
** the program installs (the converter does, after writing the users file).
*/
#ifndef GROUPWARE_GW_SYNC_H
#define GROUPWARE_GW_SYNC_H

#include "groupware/db_registry.h"
#include "groupware/user_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the program-wide registry and user list (none: uninstalls);
** both stay the caller's. */
void gw_sync_install(db_registry *registry, user_list *users);
/* The installed registry, or none. */
db_registry *gw_sync_registry(void);
/* The installed user list, or none. */
user_list *gw_sync_user_list(void);

/* Syncs the database registered as "contact" with the user list inside one
** nested exclusive transaction, then refiles orphans of events, notes and
** contacts; 0 when no "contact" database or no user list is installed. */
int gw_sync_users(void);
/* Moves the rows of "event", "note" or "contact" whose folder_id names no
** folder into orphaned_<table>s. Failures are only logged. */
void gw_refile_orphans(const char *table, dbh *db);

#ifdef __cplusplus
}
#endif

#endif
