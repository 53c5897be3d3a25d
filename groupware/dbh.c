/*
** Database handles: busy rule, nested transactions, hooks and the cache of
** prepared statements.
**
** The busy rule sleeps through a fixed schedule of 30 pauses (72 s in all)
** because the server and its tools share the files and hold their locks
** only briefly; the sleeper is process-wide and replaceable so that tests
** record the schedule instead of waiting it out.
*/
#include "groupware/dbh.h"

#include "csupport/sfl/sfl_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The busy schedule: these ten pauses three times over. */
static const int busy_schedule[DBH_BUSY_RETRIES]
    = { 1, 2, 4, 1, 3, 2, 1, 2, 6, 2, 1, 2, 4, 1, 3, 2, 1, 2, 6, 2, 1, 2, 4, 1, 3, 2, 1, 2, 6, 2 };

/* Read when a handle is opened, when a statement is first prepared and before some SQL runs.
   Switching it later changes the log lines at once, but SQLite's own trace callback stays as it
   was set at opening. */
static int trace_on;
/* Starts at 0 and is advanced by dbh_new alone; dbh_clone passes its source's number on instead of
   taking a new one. */
static int32_t serial_counter;
/* NULL, the initial state, makes busy_sleep fall back to the real sleep. */
static dbh_sleeper_fn sleeper;

/* A commit or rollback hook. */
typedef struct dbh_hook
{
    ring_link links;
    char *key; /* owned copy of the key word */
    dbh_hook_fn function;
} dbh_hook;

/* Text beyond the buffer is cut: vsnprintf keeps at most 1023 characters and terminates the line,
   so a long SQL text is shortened in the log and not rejected. */
void dbh_log(const char *format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    sfl_console_line(stdout, line);
}

void dbq_set_trace(int on) { trace_on = on != 0; }

int dbq_get_trace(void) { return trace_on; }

void dbh_set_sleeper(dbh_sleeper_fn function) { sleeper = function; }

/* Handles run with extended result codes on, so the reason sits in the higher bits and only the
   low byte holds the primary code. SQLITE_BUSY_SNAPSHOT, for instance, is 517, and 517 & 0xff
   gives 5, which is SQLITE_BUSY. */
int dbh_is_busy(int code) { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }

/* Sleeps step counter of the schedule with the two busy lines around it. */
static void busy_sleep(dbh *db, int counter, int code, const char *operation)
{
    /* counter must lie between 0 and DBH_BUSY_RETRIES - 1, which dbh_busy_wait checks before
       calling. Counter 8, the ninth pause, sleeps 6 seconds. */
    const int seconds = busy_schedule[counter];
    dbh_log("SQLITE BUSY: %p [%2d sleep %d] code: %i - %s", (void *)db->connection, counter, seconds, code, operation);
    if (sleeper != NULL)
        sleeper((unsigned)seconds);
    else
        sleep_seconds((unsigned)seconds);
    dbh_log("SQLITE BUSY: %p try again", (void *)db->connection);
}

/* The caller owns the counter and starts it at 0 for each statement. The calls with 0 to 29 sleep
   and return 1; the next one finds 30, sleeps no more and returns 0, which tells the caller to
   give up with the busy code. */
int dbh_busy_wait(dbh *db, int *counter, int code, const char *operation)
{
    if (*counter >= DBH_BUSY_RETRIES)
        return 0;
    busy_sleep(db, *counter, code, operation);
    ++*counter;
    return 1;
}

/* ---- statement cache ---- */

static uint32_t stmt_hash(const void *element)
{
    /* FNV-1a over the text's bytes. */
    const unsigned char *p = (const unsigned char *)((const dbh_stmt *)element)->sql;
    /* The arithmetic is unsigned and wraps at 32 bits by design. The hash reads the same field
       that stmt_compare compares, so equal texts land in the same bucket; change the two together. */
    uint32_t h = 2166136261u;
    while (*p != 0)
        h = (h ^ *p++) * 16777619u;
    return h;
}

static int stmt_compare(const void *a, const void *b)
{
    return strcmp(((const dbh_stmt *)a)->sql, ((const dbh_stmt *)b)->sql);
}

/* Serves the cache's type record, detached twins and half-built records alike. The record comes
   zeroed from stmt_prepare, so fields not yet filled are NULL here, and sqlite3_finalize ignores a
   NULL statement. */
static void stmt_destroy(void *element)
{
    dbh_stmt *s = (dbh_stmt *)element;
    if (s == NULL)
        return;
    sfl_ring_unlink(&s->lru);
    sqlite3_finalize(s->stmt);
    sfl_free(s->letters);
    sfl_free(s->sql);
    sfl_free(s);
}

static const type_desc stmt_type = { stmt_destroy, stmt_compare, stmt_hash, NULL, NULL, "dbh_stmt", sizeof(dbh_stmt) };

/* The statement record that holds this lru link. */
static dbh_stmt *stmt_of_lru(ring_link *link) { return (dbh_stmt *)((char *)link - offsetof(dbh_stmt, lru)); }

/* Drops least recently used idle statements until there is room for one. */
static void stmt_cache_make_room(dbh *db)
{
    /* The ring runs from most to least recently used, so the walk starts at its tail and goes
       backwards until it meets the head. */
    ring_link *link = db->stmt_lru.prev;
    while (ihtab_count(db->stmt_cache) >= DBH_STMT_CACHE_LIMIT && link != &db->stmt_lru) {
        /* The neighbour is read first because removing the statement takes its link out of the
           ring and may free it. */
        ring_link *before = link->prev;
        dbh_stmt *s = stmt_of_lru(link);
        /* A statement being stepped is skipped, since its query still holds the pointer. If all
           cached statements are in use, nothing is dropped and the cache grows past the limit for
           a while. */
        if (!s->in_use)
            ihtab_remove(db->stmt_cache, s);
        link = before;
    }
}

/* Rewrites the placeholders to "?" and records their letters; 0 when out of
** memory. */
static int prep_stmt(const char *sql, char **rewritten, char **letters)
{
    const size_t n = strlen(sql);
    /* The output never outgrows the input, as each pair of characters yields at most one. A
       placeholder takes two characters, so half the length is enough for the letters. */
    char *out = (char *)sfl_alloc(n + 1);
    char *kinds = (char *)sfl_alloc(n / 2 + 1);
    size_t o = 0, k = 0, i = 0;
    if (out == NULL || kinds == NULL) {
        sfl_free(out);
        sfl_free(kinds);
        last_call_failed = 1;
        return 0;
    }
    while (i < n) {
        if (sql[i] != '%') {
            out[o++] = sql[i++];
            continue;
        }
        if (i + 1 >= n) /* a trailing "%" is dropped */
            break;
        const char c = sql[i + 1];
        if (c == '%')
            out[o++] = '%';
        else if (c == 'i' || c == 'q' || c == 's') {
            out[o++] = '?';
            kinds[k++] = c;
        }
        /* A percent sign with a letter not handled above leaves nothing in the output and records
           no letter, so it consumes no argument either. */
        i += 2;
    }
    out[o] = 0;
    kinds[k] = 0;
    *rewritten = out;
    *letters = kinds;
    return 1;
}

/* A new statement record for the text, prepared; none on failure. */
static dbh_stmt *stmt_prepare(dbh *db, const char *sql)
{
    if (trace_on)
        dbh_log("dbh_prepare_stmt: preparing new statement: %s", sql);
    /* Zeroed memory lets stmt_destroy clean up from any point of failure below. */
    dbh_stmt *s = (dbh_stmt *)sfl_calloc(sizeof *s);
    if (s == NULL)
        return NULL;
    sfl_ring_init(&s->links);
    /* The link must be valid even if the record never enters the use order, because stmt_destroy
       unlinks it in each case, also for detached twins. */
    sfl_ring_init(&s->lru);
    s->db = db;
    /* The key is the caller's text before rewriting, so later lookups can compare without
       converting it again. */
    s->sql = sfl_strdup(sql);
    char *rewritten = NULL;
    if (s->sql == NULL || !prep_stmt(sql, &rewritten, &s->letters)) {
        stmt_destroy(s);
        last_call_failed = 1;
        return NULL;
    }
    const int rc = sqlite3_prepare_v2(db->connection, rewritten, (int)strlen(rewritten), &s->stmt, NULL);
    /* SQLite reports success with a NULL statement for blank text or a lone comment; that counts
       as a failure here because there would be nothing to step. */
    if (rc != SQLITE_OK || s->stmt == NULL) {
        dbh_log("prep_stmt: %s", rewritten);
        dbh_log("dbh_prepare_stmt: error compiling statement: %s", sqlite3_errmsg(db->connection));
        sfl_free(rewritten);
        stmt_destroy(s);
        return NULL;
    }
    sfl_free(rewritten);
    return s;
}

/* Looks the text up, preparing and caching it on a miss. */
static dbh_stmt *stmt_lookup(dbh *db, const char *sql)
{
    /* Only the text is filled in, which is enough because stmt_hash and stmt_compare read no other
       field. A new field in either of them must be set here too. */
    dbh_stmt key;
    key.sql = (char *)sql;
    dbh_stmt *s = (dbh_stmt *)ihtab_find(db->stmt_cache, &key);
    if (s != NULL) {
        /* A hit moves the statement to the front of the use order, which keeps it away from the
           tail where eviction starts. */
        sfl_ring_unlink(&s->lru);
        sfl_ring_link_after(&s->lru, &db->stmt_lru);
        return s;
    }
    s = stmt_prepare(db, sql);
    if (s == NULL)
        return NULL;
    /* Room is made only after the new statement has compiled, so a text with a syntax error pushes
       nothing out of the cache. */
    stmt_cache_make_room(db);
    /* On a failed insert the record still belongs to this function and is destroyed here. */
    if (!ihtab_insert(db->stmt_cache, s)) {
        stmt_destroy(s);
        last_call_failed = 1;
        return NULL;
    }
    sfl_ring_link_after(&s->lru, &db->stmt_lru);
    return s;
}

/* Binds the arguments to the statement's placeholders in order. */
static void stmt_bind(dbh_stmt *s, va_list arguments)
{
    /* SQLite keeps bindings across a reset, so the values of the previous use are cleared before
       the new ones go in. */
    sqlite3_clear_bindings(s->stmt);
    /* Letters count from 0 but SQLite's parameters from 1. With the letters "iq", the int goes to
       parameter 1 and the text to parameter 2. The caller's arguments must match the letters in
       number, order and type. */
    for (int i = 0; s->letters[i] != 0; ++i) {
        if (s->letters[i] == 'i') {
            sqlite3_bind_int(s->stmt, i + 1, va_arg(arguments, int));
        } else {
            /* 'q' and 's' are treated alike: the text is bound as a value and needs no quoting.
               SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string need not
               outlive the call. */
            const char *text = va_arg(arguments, const char *);
            if (text != NULL)
                sqlite3_bind_text(s->stmt, i + 1, text, -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(s->stmt, i + 1);
        }
    }
}

/* The statement stays the cache's property and is not marked in use, so a later lookup of another
   text may evict it: use it before preparing others. After stepping it, call dbh_stmt_reset before
   asking for the same text again, because SQLite refuses to bind a statement that is still
   running. */
dbh_stmt *dbh_prepare_stmt_v(dbh *db, const char *sql, va_list arguments)
{
    if (db == NULL || sql == NULL)
        return NULL;
    dbh_stmt *s = stmt_lookup(db, sql);
    if (s != NULL)
        stmt_bind(s, arguments);
    return s;
}

/* Each statement obtained here must go back through dbh_stmt_release. Without that a cached one
   stays in use, can't be evicted and forces a fresh compilation for each further query of the same
   text. */
dbh_stmt *dbh_stmt_acquire_v(dbh *db, const char *sql, va_list arguments)
{
    if (db == NULL || sql == NULL)
        return NULL;
    dbh_stmt *s = stmt_lookup(db, sql);
    if (s != NULL && s->in_use) {
        /* The twin is compiled outside the cache, so it replaces nothing there and lives only
           until its release. */
        s = stmt_prepare(db, sql);
        if (s != NULL)
            s->detached = 1;
    }
    if (s == NULL)
        return NULL;
    stmt_bind(s, arguments);
    s->in_use = 1;
    return s;
}

void dbh_stmt_release(dbh_stmt *stmt)
{
    if (stmt == NULL)
        return;
    if (stmt->detached) {
        stmt_destroy(stmt);
        return;
    }
    /* The reset ends the statement's run, so that it holds no read lock while idle and can be
       bound again at the next acquire. */
    sqlite3_reset(stmt->stmt);
    stmt->in_use = 0;
}

dbh_stmt *dbh_prepare_stmt(dbh *db, const char *sql, ...)
{
    va_list arguments;
    va_start(arguments, sql);
    dbh_stmt *s = dbh_prepare_stmt_v(db, sql, arguments);
    va_end(arguments);
    return s;
}

void dbh_stmt_reset(dbh_stmt *stmt)
{
    if (stmt != NULL)
        sqlite3_reset(stmt->stmt);
}

int dbh_stmt_cache_count(dbh *db) { return db != NULL ? ihtab_count(db->stmt_cache) : 0; }

/* ---- hooks ---- */

static void hooks_free(ring_link *head)
{
    /* Takes hooks from the front until the ring is empty. The casts from link to hook here and
       below rely on links being the first member of dbh_hook. */
    while (!sfl_ring_empty(head)) {
        dbh_hook *h = (dbh_hook *)head->next;
        sfl_ring_unlink(h);
        sfl_free(h->key);
        sfl_free(h);
    }
}

static int hook_add(ring_link *head, dbh_hook_fn function, const char *key)
{
    /* A missing key is stored as an empty word so that strcmp and the hook have a string to read.
       Two hooks added without a key therefore count as duplicates. */
    if (key == NULL)
        key = "";
    for (ring_link *l = head->next; l != head; l = l->next)
        if (strcmp(((dbh_hook *)l)->key, key) == 0)
            return 0;
    dbh_hook *h = (dbh_hook *)sfl_calloc(sizeof *h);
    if (h == NULL)
        return 0;
    h->key = sfl_strdup(key);
    if (h->key == NULL) {
        sfl_free(h);
        last_call_failed = 1;
        return 0;
    }
    h->function = function;
    sfl_ring_init(h);
    /* Linking before the head appends at the tail, so hooks run in the order they were added. */
    sfl_ring_link_before(h, head);
    return 1;
}

static void hooks_run(dbh *db, ring_link *head)
{
    /* The next link is read after the hook returns, so a hook appended to the same ring during the
       run is still run in this pass. */
    for (ring_link *l = head->next; l != head; l = l->next) {
        dbh_hook *h = (dbh_hook *)l;
        if (h->function != NULL)
            h->function(db, h->key);
    }
}

/* Stops at the first hook that can't be added and leaves the earlier ones in place; dbh_clone then
   deletes the whole new handle. */
static int hooks_copy(ring_link *to, const ring_link *from)
{
    for (const ring_link *l = from->next; l != from; l = l->next)
        if (!hook_add(to, ((const dbh_hook *)l)->function, ((const dbh_hook *)l)->key))
            return 0;
    return 1;
}

int dbh_add_commit_hook(dbh *db, dbh_hook_fn function, const char *key)
{
    return db != NULL && hook_add(&db->commit_hooks, function, key);
}

int dbh_add_rollback_hook(dbh *db, dbh_hook_fn function, const char *key)
{
    return db != NULL && hook_add(&db->rollback_hooks, function, key);
}

/* ---- handles ---- */

static int trace_callback(unsigned type, void *context, void *p, void *x)
{
    (void)context;
    /* For a statement event x is the SQL text; for a profile event it points to a 64-bit duration
       in nanoseconds. In both cases p is the statement, from which the connection is found. */
    if (type == SQLITE_TRACE_STMT) {
        sqlite3_stmt *stmt = (sqlite3_stmt *)p;
        dbh_log("T: %p: %s", (void *)sqlite3_db_handle(stmt), (const char *)x);
    } else if (type == SQLITE_TRACE_PROFILE) {
        sqlite3_stmt *stmt = (sqlite3_stmt *)p;
        const int32_t low = (int32_t)(uint32_t)(*(const sqlite3_int64 *)x);
        dbh_log("P: %p: %dns", (void *)sqlite3_db_handle(stmt), low);
    }
    return 0;
}

/* Frees what a handle holds; the connection must already be closed. */
static void handle_release(dbh *db)
{
    sqlite3_free(db->last_error);
    prop_free(db->properties);
    hooks_free(&db->commit_hooks);
    hooks_free(&db->rollback_hooks);
    mutex_destroy(&db->lock);
    sfl_free(db->path);
    sfl_free(db);
}

/* Opens a handle with the given serial id. */
static dbh *handle_open(const char *path, int32_t serial_id)
{
    if (path == NULL)
        return NULL;
    dbh *db = (dbh *)sfl_calloc(sizeof *db);
    if (db == NULL)
        return NULL;
    db->owner_thread = pthread_self();
    db->serial_id = serial_id;
    /* The rings must be set up before anything can fail, because handle_release walks both hook
       rings and an all-zero ring has no head to stop at. */
    sfl_ring_init(&db->commit_hooks);
    sfl_ring_init(&db->rollback_hooks);
    sfl_ring_init(&db->stmt_lru);
    mutex_init(&db->lock);
    const int rc = sqlite3_open_v2(path, &db->connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL);
    if (rc != SQLITE_OK) {
        dbh_log("fatal sqlite error: %s", db->connection != NULL ? sqlite3_errmsg(db->connection) : "out of memory");
        /* SQLite usually hands out a connection even when opening fails, as its error text is
           needed, so it must be closed here too. Closing NULL does nothing. */
        sqlite3_close(db->connection);
        handle_release(db);
        return NULL;
    }
    db->properties = prop_new();
    db->path = sfl_strdup(path);
    /* The cache is built only if both earlier allocations worked, so the single test below covers
       all three. */
    db->stmt_cache = db->properties != NULL && db->path != NULL ? ihtab_new(43, &stmt_type) : NULL;
    if (db->stmt_cache == NULL) {
        sqlite3_close(db->connection);
        handle_release(db);
        last_call_failed = 1;
        return NULL;
    }
    dbh_log("dbh_new: create db handle %p [%s] (VFS: %s)", (void *)db->connection, path, "default");
    if (trace_on)
        sqlite3_trace_v2(db->connection, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, trace_callback, NULL);
    sqlite3_extended_result_codes(db->connection, 1);
    db->transaction_level = 0;
    db->synchronous = 1;
    return db;
}

/* A number is used up even if the opening fails, so serial ids may have gaps; a NULL path takes
   none. */
dbh *dbh_new(const char *path) { return path != NULL ? handle_open(path, serial_counter++) : NULL; }

void dbh_delete(dbh *db)
{
    if (db == NULL)
        return;
    dbh_log("dbh_delete: deleting db handle %p", (void *)db->connection);
    /* Cached statements have to be finalized before the close, since SQLite refuses to close a
       connection that still has statements. */
    ihtab_free(db->stmt_cache);
    /* This fails when a statement from outside the cache is still open, such as one a query
       compiled and has not finished. Finish queries before deleting their handle. */
    if (sqlite3_close(db->connection) != SQLITE_OK)
        dbh_log("dbh_delete: pending transactions!");
    dbh_log("dbh_delete: delete db handle %p", (void *)db->connection);
    handle_release(db);
}

dbh *dbh_clone(dbh *db)
{
    if (db == NULL)
        return NULL;
    /* The clone has its own connection and starts at transaction level 0, so it doesn't see its
       source's uncommitted changes. */
    dbh *c = handle_open(db->path, db->serial_id);
    if (c == NULL)
        return NULL;
    if (!prop_copy(c->properties, db->properties) || !hooks_copy(&c->commit_hooks, &db->commit_hooks)
        || !hooks_copy(&c->rollback_hooks, &db->rollback_hooks)) {
        dbh_delete(c);
        last_call_failed = 1;
        return NULL;
    }
    c->error_callback = db->error_callback;
    dbh_set_synchronous(c, db->synchronous);
    return c;
}

/* Runs every statement of the text in turn; a busy one alone is retried
** through the schedule. row (may be none) sees each result row and stops
** the run with a non-zero return, which becomes the result. Keeps SQLite's
** error text as the last error. Returns SQLite's code. */
int dbh_run_text(dbh *db, const char *sql, int (*row)(void *, sqlite3_stmt *), void *argument, const char *operation)
{
    const char *next = sql;
    int rc = SQLITE_OK;
    while (rc == SQLITE_OK && next != NULL && *next != 0) {
        sqlite3_stmt *stmt = NULL;
        const char *tail = NULL;
        /* One counter covers preparing and stepping, so a statement waits at most 30 times in
           total, and the next statement starts afresh. */
        int counter = 0;
        /* Cleared for each statement, so that an error text left after the run belongs to the
           statement that failed. */
        sqlite3_free(db->last_error);
        db->last_error = NULL;
        for (;;) {
            rc = sqlite3_prepare_v2(db->connection, next, -1, &stmt, &tail);
            if (!dbh_is_busy(rc) || !dbh_busy_wait(db, &counter, rc, operation))
                break;
        }
        if (rc != SQLITE_OK) {
            db->last_error = sqlite3_mprintf("%s", sqlite3_errmsg(db->connection));
            break;
        }
        /* SQLite compiles one statement at a time and points tail at the rest, which is where the
           next round continues. */
        next = tail;
        if (stmt == NULL) /* blanks or a comment */
            continue;
        for (;;) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const int stop = row != NULL ? row(argument, stmt) : 0;
                if (stop != 0) {
                    /* A stop by the row callback leaves last_error empty, so callers that report
                       it need a text of their own, as dbq_query_vprintf does with sqlite3_errstr. */
                    rc = stop;
                    break;
                }
                continue;
            }
            if (rc == SQLITE_DONE) {
                rc = SQLITE_OK;
                break;
            }
            if (!dbh_is_busy(rc) || counter >= DBH_BUSY_RETRIES) {
                db->last_error = sqlite3_mprintf("%s", sqlite3_errmsg(db->connection));
                break;
            }
            /* The reset comes before the pause so that the statement doesn't hold its locks while
               others need them, and it makes the next step start from the beginning. */
            sqlite3_reset(stmt);
            /* The result needs no check, since the counter was tested just above. */
            dbh_busy_wait(db, &counter, rc, operation);
        }
        sqlite3_finalize(stmt);
    }
    return rc;
}

int dbh_exec_sql(dbh *db, const char *sql)
{
    if (db == NULL || sql == NULL)
        return 0;
    if (trace_on)
        dbh_log("SQL (dbh_exec_sql): %p %s", (void *)db->connection, sql);
    const int rc = dbh_run_text(db, sql, NULL, NULL, "dbh_exec_sql");
    if (rc != SQLITE_OK) {
        dbh_log("SQL (dbh): error %d", rc);
        return 0;
    }
    return 1;
}

int dbh_exec_with_callback(
    dbh *db, const char *sql, int (*row)(void *, int, char **, char **), void *argument, char **error_text)
{
    if (db == NULL || sql == NULL)
        return SQLITE_MISUSE;
    /* The error text comes from SQLite's allocator, so the caller frees it with sqlite3_free. */
    return sqlite3_exec(db->connection, sql, row, argument, error_text);
}

int dbh_get_table(dbh *db, const char *sql, char ***result, int *rows, int *columns, char **error_text)
{
    if (db == NULL || sql == NULL)
        return SQLITE_MISUSE;
    /* The caller frees the table with sqlite3_free_table and the error text with sqlite3_free. */
    return sqlite3_get_table(db->connection, sql, result, rows, columns, error_text);
}

void dbh_clear_error(dbh *db)
{
    if (db == NULL)
        return;
    sqlite3_free(db->last_error);
    db->last_error = NULL;
}

/* ---- transactions ---- */

/* Runs the outermost ROLLBACK and then the rollback hooks. */
static int outermost_rollback(dbh *db)
{
    db->transaction_thread = (pthread_t)0;
    const int ok = dbh_exec_sql(db, "ROLLBACK");
    /* The hooks run even if the ROLLBACK itself reported an error, for example because SQLite had
       already ended the transaction on its own. */
    hooks_run(db, &db->rollback_hooks);
    return ok;
}

int dbh_transaction_begin(dbh *db, int exclusive)
{
    if (db == NULL)
        return 0;
    /* Only the step from 0 to 1 reaches SQLite. Two begins and two commits take the level through
       1, 2, 1 and 0, with BEGIN at the first and COMMIT at the last. The exclusive flag has no
       effect on a nested begin. */
    db->transaction_level += 1;
    if (db->transaction_level > 1) {
        if (trace_on)
            dbh_log("dbh_transaction_begin: nested transaction (level %i)", db->transaction_level);
        return 1;
    }
    db->transaction_thread = pthread_self();
    if (!dbh_exec_sql(db, exclusive ? "BEGIN EXCLUSIVE TRANSACTION " : "BEGIN")) {
        /* Nothing was begun: a later commit must not count it. */
        db->transaction_level = 0;
        db->transaction_thread = (pthread_t)0;
        return 0;
    }
    return 1;
}

int dbh_transaction_commit(dbh *db)
{
    if (db == NULL)
        return 0;
    if (db->transaction_level > 1) {
        if (trace_on)
            dbh_log("dbh_transaction_commit: nested transaction (level %i)", db->transaction_level);
        db->transaction_level -= 1;
        return 1;
    }
    /* The level is cleared before the hooks run, so a hook that begins a transaction gets a real
       BEGIN and not a nested one. */
    db->transaction_level = 0;
    db->transaction_thread = (pthread_t)0;
    if (dbh_exec_sql(db, "COMMIT")) {
        hooks_run(db, &db->commit_hooks);
        return 1;
    }
    /* A COMMIT that failed (busy to the end, a deferred constraint) leaves
    ** SQLite's transaction open while the level says none. */
    if (!sqlite3_get_autocommit(db->connection))
        outermost_rollback(db);
    return 0;
}

int dbh_transaction_rollback(dbh *db)
{
    if (db == NULL)
        return 0;
    /* An inner rollback undoes nothing by itself: if the outermost level then commits, the inner
       changes are committed too. To discard the work, the outermost level must roll back. */
    if (db->transaction_level > 1) {
        if (trace_on)
            dbh_log("dbh_transaction_rollback: nested transaction (level %i)", db->transaction_level);
        db->transaction_level -= 1;
        return 1;
    }
    db->transaction_level = 0;
    return outermost_rollback(db);
}

void dbh_set_synchronous(dbh *db, int on)
{
    if (db == NULL)
        return;
    on = on != 0;
    if (on != db->synchronous)
        dbh_exec_sql(db, on ? "PRAGMA synchronous = FULL;" : "PRAGMA synchronous = OFF;");
    db->synchronous = on;
}

void dbh_report_error(dbh *db)
{
    /* SQLite's text describes the latest call on the connection, so report before making another
       one. */
    if (db != NULL && db->error_callback != NULL)
        db->error_callback(sqlite3_errmsg(db->connection));
}

sqlite3 *dbh_connection(dbh *db) { return db != NULL ? db->connection : NULL; }

pthread_t dbh_owner_thread(dbh *db) { return db != NULL ? db->owner_thread : (pthread_t)0; }

pthread_t dbh_transaction_thread(dbh *db) { return db != NULL ? db->transaction_thread : (pthread_t)0; }

pthread_t dbh_take_ownership(dbh *db)
{
    /* Unlike the accessors above, this and the two lock functions need a handle that is not NULL. */
    db->owner_thread = pthread_self();
    return db->owner_thread;
}

void dbh_lock(dbh *db) { mutex_lock(&db->lock); }

void dbh_unlock(dbh *db) { mutex_unlock(&db->lock); }
