/*
** The server's three SQLite databases: the groupware database "contact",
** the call list "call_history" and the call-data database "bill". Each has
** a create/upgrade callback for db_registry_open; the table, index and
** trigger texts are the file format the server and the archives share, so
** every name is kept as the server writes it (comunication_id included).
** Beside them the meta and feature helpers and the full-text tables.
** Exports the prefixes contact_schema_, call_history_schema_, bill_, meta_,
** feature_ and fts_, and the *_SCHEMA_VERSION numbers.
*/
#ifndef GROUPWARE_DB_SCHEMA_H
#define GROUPWARE_DB_SCHEMA_H

#include "groupware/dbvh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Schema version a contact database ends with. */
#define CONTACT_SCHEMA_VERSION 15
/* Version of collation_value that the *_q columns were computed with. */
#define CONTACT_COLLATION_TABLE_VERSION 3
#define CALL_HISTORY_SCHEMA_VERSION 2
#define BILL_SCHEMA_VERSION 2

/* Create/upgrade callback of "contact"; the argument is the server flag as
** a word (CS_WORD(1) for the server's own database, the only use). */
void contact_schema_upgrade(dbh *db, void *server_flag);
/* Create/upgrade callback of "call_history"; the argument is not used. */
void call_history_schema_upgrade(dbh *db, void *argument);
/* Create callback of "bill"; the argument is not used. */
void bill_db_init(dbh *db, void *argument);

/* Creates the per-user trash folders of every user of a server database
** that is upgraded from below version 15. The folders belong to the
** groupware objects, which install it; without it the step does nothing. */
typedef void (*contact_trash_folders_fn)(dbh *db);
void contact_schema_set_trash_folders_hook(contact_trash_folders_fn hook);

/* The integer value of the meta key (the last row wins); the default when
** the query fails or finds no row. */
int meta_get_int(dbh *db, int default_value, const char *key);
/* Replaces the meta key's rows by one with the value. */
void meta_set_int(dbh *db, const char *key, int value);
/* 1 when the meta key "feature_<name>" exists. */
int feature_has(dbh *db, const char *name);
/* Sets the meta key "feature_<name>" to 1. */
void feature_set(dbh *db, const char *name);

/* (Re)creates the full-text tables of contact, event and note in a nested
** exclusive transaction unless meta fts_version is 1; returns the commit's
** result. */
int fts_install(dbh *db);
/* Drops the full-text tables and their triggers; fts_version -1. */
int fts_remove(dbh *db);

/* Creates a call-data table (stdbill, trash, arch_<id>) with its four
** indexes through the record set; 1 when every statement succeeded. */
int bill_create_table(dbvh *rs, const char *name);
/* The same for a table name read from a file: the table and index names
** are written as quoted identifiers, so any text is only a name. */
int bill_create_table_quoted(dbvh *rs, const char *name);

#ifdef __cplusplus
}
#endif

#endif
