/*
** The registry of a program's open databases: handles under names
** ("contact", "call_history", "bill", "profile") with the create/upgrade
** callback that prepared each file right after it was opened.
** Exports the prefix db_registry.
*/
#ifndef GROUPWARE_DB_REGISTRY_H
#define GROUPWARE_DB_REGISTRY_H

#include "groupware/dbh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates or upgrades the schema of a freshly opened database. */
typedef void (*db_registry_callback)(dbh *db, void *argument);

typedef struct db_registry
{
    htab *entries; /* kvg: name -> db_registry_entry, duplicates kept in order */
} db_registry;

/* An empty registry; none when out of memory. */
db_registry *db_registry_new(void);
/* Closes every handle and frees the registry. */
void db_registry_free(db_registry *registry);
/* Closes every handle; the registry stays usable. */
void db_registry_clear(db_registry *registry);
/* Opens the file, registers the handle under the name (also when the name
** is taken) and runs the callback (may be none) with (handle, argument).
** None when the file cannot be opened or memory ran out. */
dbh *db_registry_open(
    db_registry *registry, const char *name, const char *path, db_registry_callback callback, void *argument);
/* The first handle registered under the name, or none. */
dbh *db_registry_find(db_registry *registry, const char *name);
/* Removes the first entry of the name and closes its handle; 0 when none. */
int db_registry_close(db_registry *registry, const char *name);

#ifdef __cplusplus
}
#endif

#endif
