/*
** Record sets: the editable view of rows of the database layer. Rows are
** loaded into property maps (column name -> text; NULL reads as the empty
** text), marked for insertion, replacement, update or deletion, and written
** back by dbvh_flush as generated SQL in which every value is a quoted
** literal and a value beginning with the byte 0x01 stands for NULL.
** Exports the prefixes dbvh_ and DBVH_.
*/
#ifndef GROUPWARE_DBVH_H
#define GROUPWARE_DBVH_H

#include "groupware/dbq.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row states. */
enum {
    DBVH_ROW_NONE = 0, /* loaded, unchanged */
    DBVH_ROW_INSERT = 1,
    DBVH_ROW_REPLACE = 2, /* insert or replace */
    DBVH_ROW_UPDATE_BEGUN = 3, /* with saved values */
    DBVH_ROW_UPDATE = 4,
    DBVH_ROW_DELETE = 5
};

/* What the last row-marking operation did. */
enum {
    DBVH_MARK_NONE = 0, /* none, or written */
    DBVH_MARK_UPDATE = 1,
    DBVH_MARK_INSERT = 2,
    DBVH_MARK_DELETE = 3
};

/* The byte that, as a value's first byte, stands for SQL NULL. */
#define DBVH_NULL_BYTE '\x01'

typedef struct dbvh dbvh;

typedef struct dbvh_row
{
    ring_link links; /* place in the record set's rows */
    prop_map *values; /* column name -> text */
    prop_map *saved; /* the values before an update began, or none */
    int state; /* DBVH_ROW_* */
    int dirty; /* 1: the next flush writes the row */
    dbvh *rs; /* the record set it belongs to */
    int index; /* the record set's row count when it was appended */
} dbvh_row;

struct dbvh
{
    ring_link rows; /* in load or append order */
    int row_count; /* rows appended since the last emptying; the next index */
    dbh *db;
    const char *name; /* label, often the table name; not copied */
    const char *key_column; /* not copied */
    char *table; /* copied, or none */
    prop_map *properties; /* after a key-filling insert: the key column with the new row id */
    int fill_key; /* 1: the key is left out of INSERT/UPDATE and filled from the new row id */
    int last_mark; /* DBVH_MARK_* */
    int keep_changes; /* 1: the next dbvh_revert keeps the rows */
    int in_transaction; /* 1 while the record set holds a transaction of the handle */
    int rows_written; /* marked rows the last flush handled */
    int quiet; /* 1: failures are not passed to the handle's error callback */
    dbq *query; /* the query in use, or none */
    int (*select_fn)(dbvh *rs); /* dbvh_select */
    int (*delete_fn)(dbvh *rs, dbvh_row *row); /* row statements of the flush */
    int (*insert_fn)(dbvh *rs, dbvh_row *row);
    int (*update_fn)(dbvh *rs, dbvh_row *row);
    safe_string *statement; /* where the row statements are built, kept between rows */
    safe_string *values; /* the VALUES list of an INSERT being built */
};

/* A record set on the handle; name and key column are not copied, the table
** is. None when out of memory. */
dbvh *dbvh_new(dbh *db, const char *name, const char *table, int fill_key, const char *key_column);
/* Rolls back a transaction still held ("dbvh_delete: rollback!"), frees the
** rows, properties, table name and query; the record stays. */
void dbvh_delete(dbvh *rs);
/* dbvh_delete and the record. */
void dbvh_free(dbvh *rs);
void dbvh_set_table(dbvh *rs, const char *table);

/* Empties the rows and loads every row of the formatted query. */
int dbvh_query(dbvh *rs, const char *format, ...);
int dbvh_vquery(dbvh *rs, const char *format, va_list arguments);
/* Runs the formatted statement as a table query; rows are not loaded. */
int dbvh_exec(dbvh *rs, const char *format, ...);
/* Prepare a query for row-by-row reading with dbvh_next. */
int dbvh_compile(dbvh *rs, const char *format, ...);
int dbvh_compile_p(dbvh *rs, const char *sql, ...);
/* Steps the prepared query; the record set then holds exactly that row. */
dbvh_row *dbvh_next(dbvh *rs);
/* "select * from <table>" through the select function; 0 without a table. */
int dbvh_select(dbvh *rs);

/* Appends an empty row with the state; none (last_call_failed) when out of memory. */
dbvh_row *dbvh_add_row(dbvh *rs, int state);
void dbvh_free_rows(dbvh *rs);
/* Writes every dirty marked row; 1 when all of them succeeded. */
int dbvh_flush(dbvh *rs);
/* Reverts every row unless keep changes is set; clears keep changes. */
void dbvh_revert(dbvh *rs);

/* Begins an exclusive (nested) transaction of the handle for the record
** set; 0 when it holds one already or the BEGIN failed. */
int dbvh_transaction_begin(dbvh *rs);
int dbvh_transaction_commit(dbvh *rs);
int dbvh_transaction_rollback(dbvh *rs);

/* Makes rs a clip of the row: the row's values as its one unmarked row,
** the row's record set's properties and its name as "clip_content". */
void dbvh_clip_row(dbvh *rs, dbvh_row *row);
/* Appends to target a dirty insert row with the source's first row's
** values and empties the source; none when the source has no row. */
dbvh_row *dbvh_paste_row(dbvh *source, dbvh *target);

/* Row marking. */
void dbvh_row_mark_insert(dbvh_row *row);
void dbvh_row_mark_replace(dbvh_row *row);
/* Saves a copy of the values; 0 when out of memory. */
int dbvh_row_begin_update(dbvh_row *row);
/* State 4 and dirty unless the row is a new insert or an update begun;
** returns the old state. */
int dbvh_row_mark_update(dbvh_row *row);
void dbvh_row_mark_delete(dbvh_row *row);
void dbvh_row_delete_now(dbvh_row *row);
void dbvh_row_touch(dbvh_row *row);
/* Restores saved values; an insert row is unlinked and freed, others get state 0. */
void dbvh_row_revert(dbvh_row *row);
void dbvh_row_reset(dbvh_row *row);
void dbvh_row_free(dbvh_row *row);

#ifdef __cplusplus
}
#endif

#endif
