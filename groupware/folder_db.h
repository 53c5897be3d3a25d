/*
** The folder backend "folder_db": table folder with one folder_acl row per
** right bit of each access entry, and the property rows of each folder.
*/
#ifndef GROUPWARE_FOLDER_DB_H
#define GROUPWARE_FOLDER_DB_H

#include "groupware/dbh.h"
#include "groupware/folder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "folder_db" in the storage registry and installs the trash
** folders step of the contact upgrade; 0 when the registration failed. */
int folder_db_register(void);
/* The folder of the id, or none. */
folder_object *folder_db_get(dbh *db, const char *id);
/* Deletes the folder of the id through storage_delete; its result. */
int folder_db_remove(dbh *db, const char *id);

#ifdef __cplusplus
}
#endif

#endif
