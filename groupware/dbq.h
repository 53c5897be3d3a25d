/*
** Queries: one SQL statement on a database handle, printf-style through
** SQLite's own formatter (its %q quoting) or as a cached prepared statement
** with bound arguments, and the result table of a table query.
**
** A fixed or built SQL text never goes in as the format: pass it as the
** argument of "%s" (or run it with dbh_exec_sql).
** Exports the prefix dbq_.
*/
#ifndef GROUPWARE_DBQ_H
#define GROUPWARE_DBQ_H

#include "groupware/dbh.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dbvh;

typedef struct dbq
{
    dbh *db;
    sqlite3_stmt *stmt; /* the statement being stepped, or none */
    dbh_stmt *cached; /* its cache record when it came from the cache */
    int result_code; /* SQLite code of the last compile or table query; -1 before any */
    char **table; /* the column names, then the values row by row (NULL stays NULL) */
    char **column_names; /* the names part of the table; only when it has rows */
    int row_count;
    int column_count;
    struct dbvh *owner; /* the record set stepping the query; refuses a new compile */
} dbq;

/* An empty query on the handle; none when out of memory. */
dbq *dbq_new(dbh *db);
/* Prepares a query record the caller holds (release with dbq_reset). */
void dbq_init(dbq *query, dbh *db);
/* Finishes the statement and frees the table; result code -1. */
void dbq_reset(dbq *query);
/* dbq_reset and the record. */
void dbq_free(dbq *query);

/* Table query of the formatted text, with the busy rule per statement.
** 1 on success; the table then holds the rows. */
int dbq_query_vprintf(dbq *query, const char *format, va_list arguments);
int dbq_query_printf(dbq *query, const char *format, ...);
/* The same table query of a finished text of length bytes (its NUL after
** them), as dbq_query_printf(query, "%s", sql) runs it without the copy. */
int dbq_query_text(dbq *query, const char *sql, size_t length);
/* Compiles the formatted statement for stepping into the record set. */
int dbq_query_vh_compile(dbq *query, struct dbvh *owner, const char *format, va_list arguments);
/* Takes the cached statement of the text with its placeholders bound. */
int dbq_compile_pv(dbq *query, struct dbvh *owner, const char *sql, va_list arguments);
int dbq_compile_p(dbq *query, struct dbvh *owner, const char *sql, ...);
/* Steps once; a row goes to the owner (its rows are emptied first unless
** keep_rows). 1 for a row, 0 at the end or on an error. */
int dbq_query_vh_step(dbq *query, int keep_rows);
/* Compiles, steps to the end keeping every row, finishes. */
int dbq_query_all(dbq *query, struct dbvh *owner, const char *format, va_list arguments);
/* Runs a cached prepared statement that returns no rows; 0 for a SELECT. */
int dbq_execute_pv(dbq *query, const char *sql, va_list arguments);
int dbq_execute_p(dbq *query, const char *sql, ...);
/* Resets a cached statement or finalizes an own one; 0 when none. */
int dbq_finish(dbq *query);

/* A value of the table (row and column from 0); none outside it. */
const char *dbq_value(dbq *query, int row, int column);
/* The same with row 0 holding the column names. */
const char *dbq_cell(dbq *query, int row, int column);
/* Index of a column name, -1 when there is no table or no such column. */
int dbq_column_index(dbq *query, const char *name);
/* Name of a column, none outside the table. */
const char *dbq_column_name(dbq *query, int index);
const char *dbq_value_by_name(dbq *query, int row, const char *name);
/* SQLite's last insert row id of the handle. */
sqlite3_int64 dbq_last_insert_rowid(dbq *query);

#ifdef __cplusplus
}
#endif

#endif
