/*
** The group backend "cgroup_db": table cgroup with the cgroup_member rows of
** each group. A selection of none stands for every group ("cgroup").
*/
#ifndef GROUPWARE_CGROUP_DB_H
#define GROUPWARE_CGROUP_DB_H

#include "groupware/cgroup.h"
#include "groupware/dbh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "cgroup_db" in the storage registry; 0 when that failed. */
int cgroup_db_register(void);
/* The group of the id, or none. */
cgroup_object *cgroup_db_get(dbh *db, const char *id);
/* Deletes the group of the id through storage_delete; its result. */
int cgroup_db_remove(dbh *db, const char *id);

#ifdef __cplusplus
}
#endif

#endif
