/*
** Database handles: one open SQLite 3 file with the busy-retry schedule,
** nested transactions counted per handle, commit and rollback hooks, the
** synchronous switch and a bounded cache of prepared statements.
**
** Every SQL access of the database layer goes through a handle. A handle
** has no lock of its own inside: one thread at a time (dbh_lock is for
** callers that share one).
** Exports the prefixes dbh_ and DBH_, and dbq_set_trace / dbq_get_trace.
*/
#ifndef GROUPWARE_DBH_H
#define GROUPWARE_DBH_H

#include "csupport/cs_thread.h"
#include "csupport/htab.h"
#include "csupport/prop_map.h"

#include <sqlite3.h>
#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dbh dbh;

/* A commit or rollback hook: runs with the handle and the key word it was
** added under. */
typedef void (*dbh_hook_fn)(dbh *db, const char *key);

/* Receives SQLite's error text when a record set reports a failure. */
typedef void (*dbh_error_fn)(const char *text);

/* Sleeps the given number of seconds between two busy attempts. */
typedef void (*dbh_sleeper_fn)(unsigned seconds);

/* Most statements the cache keeps; the least recently used idle one goes. */
#define DBH_STMT_CACHE_LIMIT 256

/* Attempts after the first one before a busy statement fails. */
#define DBH_BUSY_RETRIES 30

struct dbh
{
    int32_t serial_id; /* program-wide counter at creation; a clone keeps its source's */
    int32_t transaction_level; /* 0 outside transactions, never below 0 */
    char *path; /* copy of the file path */
    sqlite3 *connection;
    prop_map *properties; /* free-form properties for the handle's users */
    char *last_error; /* SQLite's text of the last failed dbh_exec_sql attempt */
    pthread_t owner_thread; /* thread that created or took over the handle */
    pthread_t transaction_thread; /* thread of the outermost transaction; 0 outside */
    int32_t synchronous; /* mode the handle believes is set: 1 FULL, 0 OFF */
    ring_link commit_hooks; /* dbh_hook records, run after each successful outermost COMMIT */
    dbh_error_fn error_callback; /* none at creation; set directly by the owner */
    ihtab *stmt_cache; /* dbh_stmt by SQL text */
    cs_mutex lock; /* for callers that share the handle */
    ring_link rollback_hooks; /* dbh_hook records, run after each outermost ROLLBACK */
    ring_link stmt_lru; /* cached statements, most recently used first */
};

/* A cached prepared statement. */
typedef struct dbh_stmt
{
    ring_link links; /* bucket ring of the cache */
    dbh *db;
    char *sql; /* the cache's own copy of the caller's text: the key */
    char *letters; /* 'i', 'q' or 's' per placeholder, in order */
    sqlite3_stmt *stmt;
    ring_link lru; /* place in the handle's use order */
    int in_use; /* 1 while a query steps it: never evicted then */
    int detached; /* 1: a twin outside the cache, made while the cached one was in use */
} dbh_stmt;

/* Opens (creating when missing) the file read/write with extended result
** codes on. None on failure; an allocation failure sets last_call_failed. */
dbh *dbh_new(const char *path);
/* Finalizes every cached statement, closes the connection, frees all. */
void dbh_delete(dbh *db);
/* A new handle on the same path: copies of the properties and hooks, the
** same synchronous mode and the source's serial id. */
dbh *dbh_clone(dbh *db);

/* Runs the text statement by statement with the busy rule (a busy statement
** alone is retried). 1 when every statement succeeded. */
int dbh_exec_sql(dbh *db, const char *sql);
/* Runs every statement of the text in turn, retrying a busy one alone
** through the schedule (operation names it in the busy lines). row, when
** given, sees each result row; a non-zero return stops the run and becomes
** the result. Keeps SQLite's error text as the last error. Returns SQLite's
** code. */
int dbh_run_text(dbh *db, const char *sql, int (*row)(void *, sqlite3_stmt *), void *argument, const char *operation);
/* The same for a text of length bytes followed by its NUL. */
int dbh_run_text_n(
    dbh *db, const char *sql, size_t length, int (*row)(void *, sqlite3_stmt *), void *argument, const char *operation);
/* SQLite's exec with a row callback, no retry; returns SQLite's code. */
int dbh_exec_with_callback(
    dbh *db, const char *sql, int (*row)(void *, int, char **, char **), void *argument, char **error_text);
/* SQLite's get_table, no retry; returns SQLite's code. */
int dbh_get_table(dbh *db, const char *sql, char ***result, int *rows, int *columns, char **error_text);
/* Frees the last error text. */
void dbh_clear_error(dbh *db);

/* Begins (exclusive != 0: BEGIN EXCLUSIVE) or nests a transaction. 0 when
** the outermost BEGIN failed; the level is then back at 0. */
int dbh_transaction_begin(dbh *db, int exclusive);
/* Ends one level; the outermost runs COMMIT and then the commit hooks. A
** failed COMMIT is rolled back (rollback hooks run) and gives 0. Without a
** transaction it runs COMMIT and the level stays 0. */
int dbh_transaction_commit(dbh *db);
/* Ends one level; the outermost runs ROLLBACK and then the rollback hooks;
** inner ones are only counted. */
int dbh_transaction_rollback(dbh *db);

/* Runs the PRAGMA only when on differs from the stored mode; stores on. */
void dbh_set_synchronous(dbh *db, int on);

/* Appends a hook run after every successful outermost COMMIT; 0 and nothing
** added when a commit hook with the same key exists or memory ran out. The
** key is copied. */
int dbh_add_commit_hook(dbh *db, dbh_hook_fn function, const char *key);
/* Appends a hook run after every outermost ROLLBACK, also the one that ends
** a failed COMMIT (pending work of the transaction is then to be dropped);
** 0 and nothing added when a rollback hook with the same key exists or
** memory ran out. The key is copied. */
int dbh_add_rollback_hook(dbh *db, dbh_hook_fn function, const char *key);

/* Calls the error callback, if any, with SQLite's current error text. */
void dbh_report_error(dbh *db);

/* Accessors. */
sqlite3 *dbh_connection(dbh *db);
pthread_t dbh_owner_thread(dbh *db);
pthread_t dbh_transaction_thread(dbh *db);
/* The calling thread becomes the owner; returns it. */
pthread_t dbh_take_ownership(dbh *db);
void dbh_lock(dbh *db);
void dbh_unlock(dbh *db);

/* The cached statement of the text (prepared on first use, "%i", "%q" and
** "%s" as parameters, "%%" a percent sign) with the arguments bound: an int
** per %i, a text or NULL per %q and %s. None when it does not compile. */
dbh_stmt *dbh_prepare_stmt(dbh *db, const char *sql, ...);
dbh_stmt *dbh_prepare_stmt_v(dbh *db, const char *sql, va_list arguments);
/* SQLite reset of the statement. */
void dbh_stmt_reset(dbh_stmt *stmt);
/* Takes the statement for stepping: the cached one, or, when another query
** steps that one, a detached twin prepared from the same text (binding the
** cached one anew would reset the other query). Marks it in use. */
dbh_stmt *dbh_stmt_acquire_v(dbh *db, const char *sql, va_list arguments);
/* Ends a use begun by dbh_stmt_acquire_v: resets a cached statement and
** frees a detached twin. */
void dbh_stmt_release(dbh_stmt *stmt);
/* Number of statements in the handle's cache. */
int dbh_stmt_cache_count(dbh *db);

/* One step of the busy rule for callers that retry themselves: 0 when the
** counter reached the end of the schedule, else sleeps, counts and gives 1. */
int dbh_busy_wait(dbh *db, int *counter, int code, const char *operation);
/* 1 when a (possibly extended) SQLite code means busy or locked. */
int dbh_is_busy(int code);

/* The process-wide sleeper of the busy rule; none restores the real sleep. */
void dbh_set_sleeper(dbh_sleeper_fn sleeper);

/* The program-wide trace switch (off at start); handles created while it is
** on also log every statement and its duration. */
void dbq_set_trace(int on);
int dbq_get_trace(void);

/* One console line of the database layer (at most 1024 bytes). */
void dbh_log(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
