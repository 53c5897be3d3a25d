/*
** Archive operations of the call-data database "bill": an archive is a row
** of the table archive (id, archivename, tablename) and a call-data table
** arch_<id> of its own; rows move between call-data tables (stdbill, trash,
** the archives) and are marked as moved.
** Exports the prefixes bill_archive_ and bill_move_.
*/
#ifndef GROUPWARE_BILL_ARCHIVE_H
#define GROUPWARE_BILL_ARCHIVE_H

#include "groupware/dbh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds an archive row for the name and creates its table, in one (nested)
** exclusive transaction. 1 on success; 0 when a statement failed, leaving
** nothing behind (unless an outer transaction of the caller goes on). */
int bill_archive_new(dbh *db, const char *name);

/* Deletes the archive row of the id and drops its table arch_<id>; 1 when
** both succeeded, 0 (and the row kept) otherwise. */
int bill_archive_drop(dbh *db, int id);

/* Moves the rows matching the condition (none: all rows) from one call-data
** table into another and sets oldflag 1 on every target row that had 0,
** in one (nested) exclusive transaction. 0, with nothing moved, when a
** statement fails (a target that already holds a row's (id, time)). The
** table names and the condition are SQL of the program, never user input. */
int bill_move_rows(dbh *db, const char *from, const char *to, const char *condition);

#ifdef __cplusplus
}
#endif

#endif
