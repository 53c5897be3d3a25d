/*
** Queries: table queries with the busy rule, compiled statements stepped
** into a record set, and cached prepared statements run once.
*/
#include "groupware/dbq.h"

#include "groupware/dbvh.h"

#include <stdlib.h>
#include <string.h>

/* The query borrows the handle and never frees it, so the handle must outlive the query. Pair this
   with dbq_free. */
dbq *dbq_new(dbh *db)
{
    dbq *q = (dbq *)sfl_alloc(sizeof *q);
    if (q != NULL)
        dbq_init(q, db);
    return q;
}

/* Also serves queries in memory the caller provides. It must not be run on a query that still
   holds a table or a statement, since the memset would lose the pointers to them. */
void dbq_init(dbq *query, dbh *db)
{
    memset(query, 0, sizeof *query);
    query->db = db;
    /* SQLite's codes are not negative, so -1 marks a query that has no result yet. */
    query->result_code = -1;
}

static void table_free(dbq *q)
{
    if (q->table != NULL) {
        /* The table starts with a row of column names, hence the extra row: 2 rows of 3 columns
           make 9 strings. */
        const int n = (q->row_count + 1) * q->column_count;
        for (int i = 0; i < n; ++i)
            sfl_free(q->table[i]);
    }
    sfl_free(q->table);
    /* Only the array is freed, because its entries point to the strings of the table's first row,
       which the loop has already released. */
    sfl_free(q->column_names);
    q->table = NULL;
    q->column_names = NULL;
    q->row_count = 0;
    q->column_count = 0;
}

void dbq_reset(dbq *query)
{
    if (query == NULL)
        return;
    /* This also clears the owner, so the query is free for another record set. The handle is kept. */
    dbq_finish(query);
    table_free(query);
    query->result_code = -1;
}

void dbq_free(dbq *query)
{
    if (query == NULL)
        return;
    dbq_reset(query);
    sfl_free(query);
}

/* The table being filled by a table query. */
typedef struct table_fill
{
    dbq *q;
    size_t cells; /* cells written */
    size_t capacity; /* cells allocated */
} table_fill;

static int cell_append(table_fill *f, const char *text)
{
    dbq *q = f->q;
    if (f->cells == f->capacity) {
        /* The capacity starts at 64 cells and doubles, so a large result needs few reallocations. */
        const size_t capacity = f->capacity ? f->capacity * 2 : 64;
        char **grown = (char **)sfl_realloc(q->table, capacity * sizeof *grown);
        if (grown == NULL)
            return 0;
        /* Stored at once because the old block is gone after a successful realloc. If it fails,
           the old table stays in place for fill_discard. */
        q->table = grown;
        f->capacity = capacity;
    }
    /* An SQL NULL stays a NULL pointer in the table, which keeps it distinct from an empty text. */
    char *copy = NULL;
    if (text != NULL && (copy = sfl_strdup(text)) == NULL)
        return 0;
    q->table[f->cells++] = copy;
    return 1;
}

/* Adds one result row; the first one also brings the column names. */
static int table_row(void *argument, sqlite3_stmt *stmt)
{
    table_fill *f = (table_fill *)argument;
    const int n = sqlite3_column_count(stmt);
    /* No cells means that this is the first row of the whole text. The names are written ahead of
       its values, and its column count becomes the one that later rows must match. */
    if (f->cells == 0) {
        f->q->column_count = n;
        for (int i = 0; i < n; ++i)
            if (!cell_append(f, sqlite3_column_name(stmt, i)))
                return SQLITE_NOMEM;
    } else if (n != f->q->column_count) {
        return SQLITE_MISMATCH; /* two queries of different shapes in one text */
    }
    for (int i = 0; i < n; ++i)
        if (!cell_append(f, (const char *)sqlite3_column_text(stmt, i)))
            return SQLITE_NOMEM;
    return 0;
}

/* Frees a table that was not completed. */
static void fill_discard(table_fill *f)
{
    /* Counts by cells written and not by rows: row_count is still 0 during the fill, and the last
       row may be incomplete, so table_free would miss strings. */
    for (size_t i = 0; i < f->cells; ++i)
        sfl_free(f->q->table[i]);
    sfl_free(f->q->table);
    f->q->table = NULL;
    f->q->column_count = 0;
    f->q->row_count = 0;
}

/* The text is formatted by SQLite's printf, so %q and %Q escape quotes here, unlike in the
   prepared statements, where %q marks a bound parameter. A compiled statement of the same query is
   left alone. */
int dbq_query_vprintf(dbq *query, const char *format, va_list arguments)
{
    if (query == NULL || format == NULL)
        return 0;
    /* The old table goes before the new text is formatted, so the arguments must not point to
       values taken from this query's previous result. */
    table_free(query);
    query->result_code = -1;
    char *sql = sqlite3_vmprintf(format, arguments);
    if (sql == NULL) {
        last_call_failed = 1;
        return 0;
    }
    dbh *db = query->db;
    if (dbq_get_trace())
        dbh_log("SQL (dbq_query_vprintf): %p %s", (void *)db->connection, sql);
    table_fill fill = { query, 0, 0 };
    const int rc = dbh_run_text(db, sql, table_row, &fill, "dbq_query_vprintf");
    sqlite3_free(sql);
    query->result_code = rc;
    if (rc != SQLITE_OK) {
        if (rc == SQLITE_NOMEM)
            last_call_failed = 1;
        /* Busy failures are not logged again, since each wait has already written its own lines. */
        if (!dbh_is_busy(rc))
            dbh_log("dbq_query_vprintf: error %s", db->last_error != NULL ? db->last_error : sqlite3_errstr(rc));
        fill_discard(&fill);
        return 0;
    }
    /* The names row is taken off: 12 cells in 3 columns are 4 rows, of which 3 hold data. A result
       without rows never reaches table_row, so it has no cells and no table. */
    query->row_count = fill.cells > 0 ? (int)(fill.cells / (size_t)query->column_count) - 1 : 0;
    if (query->row_count > 0) {
        query->column_names = (char **)sfl_alloc((size_t)query->column_count * sizeof(char *) + 1);
        if (query->column_names == NULL) {
            /* row_count is set by now, so table_free releases each cell. */
            table_free(query);
            query->result_code = SQLITE_NOMEM;
            last_call_failed = 1;
            return 0;
        }
        /* Copies the pointers and not the strings, so the names live exactly as long as the table.
           They exist only for a result with at least one row. */
        memcpy(query->column_names, query->table, (size_t)query->column_count * sizeof(char *));
    }
    return 1;
}

int dbq_query_printf(dbq *query, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int ok = dbq_query_vprintf(query, format, arguments);
    va_end(arguments);
    return ok;
}

/* Compiles for stepping with dbq_query_vh_step. A query that serves a record set is refused until
   dbq_finish clears its owner, so one record set can't take away another's statement. */
int dbq_query_vh_compile(dbq *query, struct dbvh *owner, const char *format, va_list arguments)
{
    if (query == NULL || format == NULL)
        return 0;
    if (query->owner != NULL) {
        dbh_log("query_handler in use!");
        return 0;
    }
    /* A statement compiled without an owner passes the check above and is ended here before its
       pointer is overwritten. */
    dbq_finish(query);
    char *sql = sqlite3_vmprintf(format, arguments);
    if (sql == NULL) {
        last_call_failed = 1;
        return 0;
    }
    dbh *db = query->db;
    if (dbq_get_trace())
        dbh_log("SQL (dbq_query_vh_compile): %p %s", (void *)db->connection, sql);
    query->result_code = sqlite3_prepare_v2(db->connection, sql, -1, &query->stmt, NULL);
    if (query->result_code != SQLITE_OK)
        dbh_log("dbq_query_vh_compile: %s", sqlite3_errmsg(db->connection));
    sqlite3_free(sql);
    /* Blank text compiles without error to a NULL statement and is refused, as there is nothing to
       step. */
    if (query->result_code != SQLITE_OK || query->stmt == NULL) {
        sqlite3_finalize(query->stmt);
        query->stmt = NULL;
        return 0;
    }
    query->owner = owner;
    return 1;
}

int dbq_compile_pv(dbq *query, struct dbvh *owner, const char *sql, va_list arguments)
{
    if (query == NULL || sql == NULL)
        return 0;
    if (query->owner != NULL) {
        dbh_log("query_handler in use!");
        return 0;
    }
    dbq_finish(query);
    dbh_stmt *s = dbh_stmt_acquire_v(query->db, sql, arguments);
    if (s == NULL)
        return 0;
    /* Remembering the cache record tells dbq_finish to release the statement and not finalize it. */
    query->cached = s;
    query->stmt = s->stmt;
    query->owner = owner;
    query->result_code = SQLITE_OK;
    return 1;
}

int dbq_compile_p(dbq *query, struct dbvh *owner, const char *sql, ...)
{
    va_list arguments;
    va_start(arguments, sql);
    const int ok = dbq_compile_pv(query, owner, sql, arguments);
    va_end(arguments);
    return ok;
}

/* Appends the statement's current row to the record set; 0 when out of memory. */
static int append_row(dbvh *rs, sqlite3_stmt *stmt)
{
    dbvh_row *row = dbvh_add_row(rs, DBVH_ROW_NONE);
    if (row == NULL)
        return 0;
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
        const char *text = (const char *)sqlite3_column_text(stmt, i);
        /* An SQL NULL is stored as an empty text, so a record set can't tell the two apart, unlike
           a table query. */
        if (!prop_set(row->values, sqlite3_column_name(stmt, i), text != NULL ? text : "")) {
            /* Takes the half-filled row out again and corrects the count, so the record set keeps
               only complete rows. */
            dbvh_row_free(row);
            rs->row_count -= 1;
            last_call_failed = 1;
            return 0;
        }
    }
    return 1;
}

/* Must be called right after the failing step, because the extended code and the text belong to
   the connection's latest call. */
static void step_error(dbq *q, int rc)
{
    sqlite3 *c = q->db->connection;
    dbh_log("dbq_query_vh_step error code: %p %i (ex %i) %s", (void *)c, rc & 0xff, sqlite3_extended_errcode(c),
        sqlite3_errmsg(c));
}

/* Gives 1 for a row and 0 for the end, an error or a lack of memory. The statement stays compiled
   afterwards, and the caller ends it with dbq_finish. */
int dbq_query_vh_step(dbq *query, int keep_rows)
{
    if (query == NULL || query->stmt == NULL)
        return 0;
    dbvh *rs = query->owner;
    /* Without keep_rows the record set holds at most the current row, so a long result can be read
       in constant space. */
    if (!keep_rows && rs != NULL)
        dbvh_free_rows(rs);
    int counter = 0;
    for (;;) {
        const int rc = sqlite3_step(query->stmt);
        if (rc == SQLITE_ROW)
            return rs == NULL || append_row(rs, query->stmt);
        if (rc == SQLITE_DONE)
            return 0;
        if (dbh_is_busy(rc) && counter < DBH_BUSY_RETRIES) {
            sqlite3_reset(query->stmt);
            dbh_busy_wait(query->db, &counter, rc, "dbq_query_vh_step");
            continue;
        }
        step_error(query, rc);
        return 0;
    }
}

int dbq_query_all(dbq *query, struct dbvh *owner, const char *format, va_list arguments)
{
    if (!dbq_query_vh_compile(query, owner, format, arguments))
        return 0;
    int rc;
    int counter = 0;
    /* Step to the end keeping the rows; a busy step is retried from the start
    ** only before the first row (a reset would otherwise repeat rows). */
    for (;;) {
        rc = sqlite3_step(query->stmt);
        if (rc == SQLITE_ROW) {
            if (owner != NULL && !append_row(owner, query->stmt)) {
                rc = SQLITE_NOMEM;
                break;
            }
            continue;
        }
        /* Rows already in the record set before the call block the retry as well, so start with an
           empty one to benefit from the busy rule. */
        if (dbh_is_busy(rc) && (owner == NULL || sfl_ring_empty(&owner->rows)) && counter < DBH_BUSY_RETRIES) {
            sqlite3_reset(query->stmt);
            dbh_busy_wait(query->db, &counter, rc, "dbq_query_vh_step");
            continue;
        }
        break;
    }
    /* Running out of memory while storing a row is not SQLite's error, so its current text would
       mislead in the log. */
    if (rc != SQLITE_DONE && rc != SQLITE_NOMEM)
        step_error(query, rc);
    /* Finishing releases the statement and the owner on success and failure alike, so the query
       can be used again at once. */
    dbq_finish(query);
    query->result_code = rc == SQLITE_DONE ? SQLITE_OK : rc;
    return rc == SQLITE_DONE;
}

/* For statements that return no rows. The statement is kept in a local variable, so it leaves the
   query's own statement, table and result code untouched. */
int dbq_execute_pv(dbq *query, const char *sql, va_list arguments)
{
    if (query == NULL || sql == NULL)
        return 0;
    if (query->owner != NULL) {
        dbh_log("query_handler in use!");
        return 0;
    }
    dbh_stmt *s = dbh_stmt_acquire_v(query->db, sql, arguments);
    if (s == NULL)
        return 0;
    sqlite3 *c = query->db->connection;
    int counter = 0;
    int ok = 0;
    for (;;) {
        const int rc = sqlite3_step(s->stmt);
        if (rc == SQLITE_DONE) {
            ok = 1;
            break;
        }
        /* A row means that the text was a SELECT or the like; it counts as a failure, and the
           release below ends the run. */
        if (rc == SQLITE_ROW) {
            dbh_log("dbq_execute_p %p: MISUSE FOR SELECT", (void *)c);
            break;
        }
        if (dbh_is_busy(rc) && counter < DBH_BUSY_RETRIES) {
            /* A reset keeps the bindings, so the retry runs with the same arguments. */
            sqlite3_reset(s->stmt);
            dbh_busy_wait(query->db, &counter, rc, "dbq_query_vh_step");
            continue;
        }
        dbh_log("dbq_execute_p error code: %p %i (ex %i) %s", (void *)c, rc & 0xff, sqlite3_extended_errcode(c),
            sqlite3_errmsg(c));
        break;
    }
    /* Each way out of the loop ends here, so the statement always goes back to the cache or, as a
       twin, is freed. */
    dbh_stmt_release(s);
    return ok;
}

int dbq_execute_p(dbq *query, const char *sql, ...)
{
    va_list arguments;
    va_start(arguments, sql);
    const int ok = dbq_execute_pv(query, sql, arguments);
    va_end(arguments);
    return ok;
}

/* Can be called repeatedly: the second call finds no statement and returns 0. A table from an
   earlier table query survives it. */
int dbq_finish(dbq *query)
{
    if (query == NULL)
        return 0;
    const int had = query->stmt != NULL;
    /* For a cached statement query->stmt is just a second pointer to what the record owns;
       finalizing it would leave the cache with a dead statement. */
    if (query->cached != NULL) {
        dbh_stmt_release(query->cached);
    } else if (query->stmt != NULL) {
        sqlite3_finalize(query->stmt);
    }
    query->stmt = NULL;
    query->cached = NULL;
    query->owner = NULL;
    return had;
}

const char *dbq_value(dbq *query, int row, int column)
{
    if (query == NULL || query->table == NULL || row < 0 || row >= query->row_count || column < 0
        || column >= query->column_count)
        return NULL;
    /* Row 0 is the first data row, so the names row is skipped: with 3 columns, row 1 and column 2
       give cell (1 + 1) * 3 + 2 = 8. The string belongs to the table and is valid until the next
       table query, reset or free. */
    return query->table[(row + 1) * query->column_count + column];
}

/* Counts the names as row 0, so row 1 here is row 0 of dbq_value, and row_count itself is still a
   valid row. */
const char *dbq_cell(dbq *query, int row, int column)
{
    if (query == NULL || query->table == NULL || row < 0 || row > query->row_count || column < 0
        || column >= query->column_count)
        return NULL;
    return query->table[row * query->column_count + column];
}

/* The match is case-sensitive, and the first of several equal names wins. A result without rows
   has no names and gives -1. */
int dbq_column_index(dbq *query, const char *name)
{
    if (query == NULL || query->column_names == NULL || name == NULL)
        return -1;
    for (int i = 0; i < query->column_count; ++i)
        if (strcmp(query->column_names[i], name) == 0)
            return i;
    return -1;
}

const char *dbq_column_name(dbq *query, int index)
{
    if (query == NULL || query->column_names == NULL || index < 0 || index >= query->column_count)
        return NULL;
    return query->column_names[index];
}

const char *dbq_value_by_name(dbq *query, int row, const char *name)
{
    /* An unknown name arrives as column -1, which dbq_value rejects with NULL, so no separate
       check is needed. */
    return dbq_value(query, row, dbq_column_index(query, name));
}

/* SQLite keeps this value per connection, so it reflects the latest insert through the handle,
   also one made by another query. Read it before anything else inserts. */
sqlite3_int64 dbq_last_insert_rowid(dbq *query)
{
    return query != NULL ? sqlite3_last_insert_rowid(query->db->connection) : 0;
}
