/*
** The groupware user backend "cuser_db": table cuser.
*/
#ifndef GROUPWARE_CUSER_DB_H
#define GROUPWARE_CUSER_DB_H

#include "groupware/cuser.h"
#include "groupware/dbh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "cuser_db" in the storage registry; 0 when that failed. */
int cuser_db_register(void);
/* The user of the id, or none. */
cuser_object *cuser_db_get(dbh *db, const char *id);
/* The user with the login name, or none. */
cuser_object *cuser_db_get_by_login(dbh *db, const char *login_name);
/* Deletes the user of the id through storage_delete; its result. */
int cuser_db_remove(dbh *db, const char *id);

#ifdef __cplusplus
}
#endif

#endif
