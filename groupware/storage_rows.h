/*
** What the six groupware backends share: selection texts on a key column,
** the id and object iterators over record sets, the count, the delete, the
** property rows of an id, the record fields of contacts, notes and events,
** the statements run on the handle with their failures reported, and the
** handle's error report for failures outside SQLite.
*/
#ifndef GROUPWARE_STORAGE_ROWS_H
#define GROUPWARE_STORAGE_ROWS_H

#include "groupware/gw_record.h"
#include "groupware/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads one object from the record set's current row; the iterator's
** second record set serves the queries of its further rows. */
typedef void *(*storage_rows_load_fn)(dbh *db, dbvh_row *row, dbvh *rows);

/* An object iterator with the loader of its kind. */
typedef struct storage_rows_iter
{
    storage_iter base;
    storage_rows_load_fn load;
    dbvh *rows; /* for the further rows of each object */
} storage_rows_iter;

/* "<table> WHERE <table>.<key>='<id>'" (quotes doubled); new, or none for
** no id or out of memory. */
char *storage_rows_where(const char *table, const char *key_column, const char *id);
/* A copy of the object's id (objects begin with gw_object); none without one. */
char *storage_rows_key(const void *object);

/* "SELECT <table>.<key> AS <key> FROM <selection>" stepped row by row. */
storage_iter *storage_rows_select_ids(dbh *db, const char *table, const char *key_column, const char *selection);
/* The column list (which ends with "FROM ") and the selection stepped row
** by row, each row read by the loader. */
storage_iter *storage_rows_select(dbh *db, const char *columns, const char *selection, storage_rows_load_fn load);
/* The first object of the selection, or none. */
void *storage_rows_get(dbh *db, const char *columns, const char *selection, storage_rows_load_fn load);
/* The first object whose qualified column equals the value, or none. */
void *storage_rows_get_by(
    dbh *db, const char *columns, const char *table, const char *column, const char *value, storage_rows_load_fn load);

/* "SELECT SUM(x) AS s FROM (SELECT COUNT(*) AS x FROM <selection>)"; 0 without a row. */
int storage_rows_count(dbh *db, const char *selection);
/* "DELETE FROM <selection>" in a record-set transaction; answers 2. */
int storage_rows_delete(dbh *db, const char *selection);

/* Runs a cached statement with its arguments bound; a failure goes to the
** handle's error report. 1 on success. */
int storage_rows_exec(dbh *db, const char *sql, ...);
/* Begins an exclusive (nested) transaction; 1 when it was begun. */
int storage_rows_begin(dbh *db);
/* Commits the transaction storage_rows_begin began (begun = its result). */
void storage_rows_commit(dbh *db, int begun);

/* Replaces the id's property rows by the object's properties. */
void storage_rows_write_properties(dbh *db, const char *id, const gw_object *object);
/* Sets the object's properties from the id's property rows. */
void storage_rows_read_properties(dbh *db, dbvh *rows, const char *id, gw_object *object);
/* Reads id, properties and the record fields of a contact, note or event. */
void storage_rows_read_record(dbh *db, dbvh *rows, dbvh_row *row, gw_record *record);

/* The column's text of the row ("" for NULL and for a missing column). */
const char *storage_rows_text(dbvh_row *row, const char *column);
/* The column's integer (C atoi rules, 0 for NULL). */
int storage_rows_int(dbvh_row *row, const char *column);
/* The text, or none when it is empty. */
const char *storage_rows_text_or_none(dbvh_row *row, const char *column);

/* Appends a dirty row of the state (DBVH_ROW_INSERT or _REPLACE) for the
** next flush; none when out of memory. */
dbvh_row *storage_rows_add(dbvh *rs, int state);
/* Sets a column of a record-set row; none is written as NULL. 0 when out of memory. */
int storage_rows_set(dbvh_row *row, const char *column, const char *text);

/* A datetime in date-and-time form 1 into the buffer (the empty text when
** it is not valid); returns the buffer. */
const char *storage_rows_datetime_text(s_datetime value, char *buffer, size_t size);

/* A log line and, when the handle has an error callback, the same text to it. */
void storage_rows_report(dbh *db, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
