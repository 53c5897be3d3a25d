/*
** Record sets: rows in property maps, their marks, and the flush that
** writes the marked rows back as generated SQL.
**
** The flush quotes every value itself and hands the finished text to the
** table query as the argument of "%s", so a percent sign or an apostrophe
** in a value needs no further care.
*/
#include "groupware/dbvh.h"

#include <stdio.h>
#include <string.h>

/* Loads query rows into property maps, tracks the state and dirty flag of each, and turns dirty
   marked rows into SQL statements. A load goes through a query record kept in the set, which hands
   its rows back to the set; dbvh_flush later walks the same ring and sends each marked row to the
   insert, update or delete function stored in the set. Most marking functions set only the state,
   so a row also has to be touched before a flush will write it. The statement builders are shared
   by all rows of a set and hold one statement at a time. */
static int default_select(dbvh *rs);
static int default_insert(dbvh *rs, dbvh_row *row);
static int default_update(dbvh *rs, dbvh_row *row);
static int default_delete(dbvh *rs, dbvh_row *row);

dbvh *dbvh_new(dbh *db, const char *name, const char *table, int fill_key, const char *key_column)
{
    dbvh *rs = (dbvh *)sfl_calloc(sizeof *rs);
    if (rs == NULL)
        return NULL;
    sfl_ring_init(&rs->rows);
    rs->db = db;
    /* The name and key column pointers are kept as they are, so the strings must outlive the
       record set: the flush reads the key column and dbvh_clip_row reads the name. */
    rs->name = name;
    rs->key_column = key_column;
    rs->fill_key = fill_key;
    rs->properties = prop_new();
    rs->table = table != NULL ? sfl_strdup(table) : NULL;
    if (rs->properties == NULL || (table != NULL && rs->table == NULL)) {
        prop_free(rs->properties);
        sfl_free(rs->table);
        sfl_free(rs);
        last_call_failed = 1;
        return NULL;
    }
    rs->select_fn = default_select;
    rs->insert_fn = default_insert;
    rs->update_fn = default_update;
    rs->delete_fn = default_delete;
    return rs;
}

void dbvh_delete(dbvh *rs)
{
    if (rs == NULL)
        return;
    /* The rollback comes first because it still needs the handle and the flag; it clears
       in_transaction itself. */
    if (rs->in_transaction) {
        dbh_log("dbvh_delete: rollback!");
        dbvh_transaction_rollback(rs);
    }
    dbvh_free_rows(rs);
    prop_free(rs->properties);
    /* Freed pointers are set to none so that dbvh_free, or a second dbvh_delete, can run over the
       same record without freeing anything twice. */
    rs->properties = NULL;
    sfl_free(rs->table);
    rs->table = NULL;
    dbq_free(rs->query);
    rs->query = NULL;
    safe_string_free(rs->statement);
    safe_string_free(rs->values);
    rs->statement = NULL;
    rs->values = NULL;
}

void dbvh_free(dbvh *rs)
{
    if (rs == NULL)
        return;
    dbvh_delete(rs);
    sfl_free(rs);
}

void dbvh_set_table(dbvh *rs, const char *table)
{
    /* The copy is made before the old name is freed, so passing the set's own table string works
       too. */
    char *copy = table != NULL ? sfl_strdup(table) : NULL;
    if (table != NULL && copy == NULL)
        return; /* out of memory: the old name stays */
    sfl_free(rs->table);
    rs->table = copy;
}

static void report(dbvh *rs)
{
    if (!rs->quiet)
        dbh_report_error(rs->db);
}

/* A fresh query in place of the record set's current one. */
static dbq *fresh_query(dbvh *rs)
{
    dbq_free(rs->query);
    rs->query = dbq_new(rs->db);
    return rs->query;
}

/* Loads everything at once: dbq_query_all steps to the end and appends each row to this set. The
   query is dropped afterwards, on success or failure, because the rows live in the set and need no
   open statement. Row pointers from an earlier load are invalid after this call. */
int dbvh_vquery(dbvh *rs, const char *format, va_list arguments)
{
    dbq *q = fresh_query(rs);
    dbvh_free_rows(rs);
    rs->last_mark = DBVH_MARK_NONE;
    const int ok = q != NULL && dbq_query_all(q, rs, format, arguments);
    if (!ok)
        report(rs);
    dbq_free(rs->query);
    rs->query = NULL;
    return ok;
}

int dbvh_query(dbvh *rs, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int ok = dbvh_vquery(rs, format, arguments);
    va_end(arguments);
    return ok;
}

/* Unlike dbvh_vquery this leaves the loaded rows and last_mark alone, but it does replace a query
   compiled earlier, so dbvh_next cannot continue that one. */
int dbvh_exec(dbvh *rs, const char *format, ...)
{
    dbq *q = fresh_query(rs);
    va_list arguments;
    va_start(arguments, format);
    const int ok = q != NULL && dbq_query_vprintf(q, format, arguments);
    va_end(arguments);
    if (!ok)
        report(rs);
    dbq_free(rs->query);
    rs->query = NULL;
    return ok;
}

/* The compiled query stays in rs->query for dbvh_next to step; the next query, exec or compile on
   the set, or dbvh_delete, frees it. */
int dbvh_compile(dbvh *rs, const char *format, ...)
{
    dbq *q = fresh_query(rs);
    rs->last_mark = DBVH_MARK_NONE;
    va_list arguments;
    va_start(arguments, format);
    const int ok = q != NULL && dbq_query_vh_compile(q, rs, format, arguments);
    va_end(arguments);
    if (!ok)
        report(rs);
    return ok;
}

/* Here sql is a statement with placeholders and not a printf format; the further arguments are
   bound to the placeholders. */
int dbvh_compile_p(dbvh *rs, const char *sql, ...)
{
    dbq *q = fresh_query(rs);
    rs->last_mark = DBVH_MARK_NONE;
    va_list arguments;
    va_start(arguments, sql);
    const int ok = q != NULL && dbq_compile_pv(q, rs, sql, arguments);
    va_end(arguments);
    if (!ok)
        report(rs);
    return ok;
}

/* Stepping with keep_rows 0 replaces the previous row, so a row returned earlier must not be used
   once the next one is loaded. The new row is the last in the ring, hence rows.prev. */
dbvh_row *dbvh_next(dbvh *rs)
{
    if (rs == NULL || rs->query == NULL || !dbq_query_vh_step(rs->query, 0) || sfl_ring_empty(&rs->rows))
        return NULL;
    return (dbvh_row *)rs->rows.prev;
}

int dbvh_select(dbvh *rs) { return rs != NULL && rs->select_fn != NULL && rs->select_fn(rs); }

static int default_select(dbvh *rs) { return rs->table != NULL && dbvh_query(rs, "select * from %s", rs->table); }

/* ---- rows ---- */

dbvh_row *dbvh_add_row(dbvh *rs, int state)
{
    dbvh_row *row = (dbvh_row *)sfl_calloc(sizeof *row);
    if (row == NULL)
        return NULL;
    row->values = prop_new();
    if (row->values == NULL) {
        sfl_free(row);
        last_call_failed = 1;
        return NULL;
    }
    /* saved and dirty are not set here; the row relies on the zeroed allocation for having no
       saved values and not being dirty. */
    sfl_ring_init(row);
    row->state = state;
    row->rs = rs;
    /* The index is the count before the increment: with 3 rows appended so far the new row gets
       index 3 and row_count becomes 4. */
    row->index = rs->row_count++;
    /* Linking before the ring's head appends at the tail, which keeps load order: rows.next is the
       first row and rows.prev the last. */
    sfl_ring_link_before(row, &rs->rows);
    return row;
}

/* Leaves the set's row_count alone, so indexes are not handed out again until dbvh_free_rows
   resets the count. */
void dbvh_row_free(dbvh_row *row)
{
    if (row == NULL)
        return;
    sfl_ring_unlink(row);
    prop_free(row->values);
    prop_free(row->saved);
    sfl_free(row);
}

void dbvh_free_rows(dbvh *rs)
{
    if (rs == NULL)
        return;
    while (!sfl_ring_empty(&rs->rows))
        dbvh_row_free((dbvh_row *)rs->rows.next);
    rs->row_count = 0;
}

static void set_mark(dbvh_row *row, int mark)
{
    if (row->rs != NULL)
        row->rs->last_mark = mark;
}

/* Sets the state only; dbvh_flush skips the row until dbvh_row_touch makes it dirty. */
void dbvh_row_mark_insert(dbvh_row *row)
{
    row->state = DBVH_ROW_INSERT;
    set_mark(row, DBVH_MARK_INSERT);
}

void dbvh_row_mark_replace(dbvh_row *row)
{
    row->state = DBVH_ROW_REPLACE;
    set_mark(row, DBVH_MARK_INSERT);
}

/* Copies the values before the state changes, so when memory runs out the row keeps its old state.
   The row is not made dirty here; that is left to dbvh_row_touch. */
int dbvh_row_begin_update(dbvh_row *row)
{
    if (row->saved == NULL && (row->saved = prop_new()) == NULL) {
        last_call_failed = 1;
        return 0;
    }
    if (!prop_copy(row->saved, row->values)) {
        last_call_failed = 1;
        return 0;
    }
    row->state = DBVH_ROW_UPDATE_BEGUN;
    set_mark(row, DBVH_MARK_UPDATE);
    return 1;
}

/* A loaded row goes from state 0 to 4, becomes dirty, and 0 is returned. For an insert or a begun
   update nothing changes, dirty included, so such a row still needs dbvh_row_touch. */
int dbvh_row_mark_update(dbvh_row *row)
{
    const int old = row->state;
    if (old != DBVH_ROW_INSERT && old != DBVH_ROW_UPDATE_BEGUN) {
        row->state = DBVH_ROW_UPDATE;
        row->dirty = 1;
    }
    return old;
}

void dbvh_row_mark_delete(dbvh_row *row)
{
    row->state = DBVH_ROW_DELETE;
    set_mark(row, DBVH_MARK_DELETE);
}

void dbvh_row_delete_now(dbvh_row *row)
{
    row->state = DBVH_ROW_DELETE;
    row->dirty = 1;
    set_mark(row, DBVH_MARK_NONE);
}

/* Saved values, if there are some, are overwritten with the current ones, so a later revert
   returns to the values as touched and not to those from before the edit. */
void dbvh_row_touch(dbvh_row *row)
{
    if (row->saved != NULL)
        prop_copy(row->saved, row->values);
    row->dirty = 1;
    set_mark(row, DBVH_MARK_NONE);
}

void dbvh_row_revert(dbvh_row *row)
{
    set_mark(row, DBVH_MARK_NONE);
    /* The saved map takes the place of the edited one and ownership moves with it; saved is
       cleared so the map has one owner. Without saved values the current ones stay. */
    if (row->saved != NULL) {
        prop_map *values = row->values;
        row->values = row->saved;
        row->saved = NULL;
        prop_free(values);
    }
    /* An insert or replace row is freed here, so the caller must not use the pointer after
       reverting one. */
    if (row->state == DBVH_ROW_INSERT || row->state == DBVH_ROW_REPLACE)
        dbvh_row_free(row);
    else
        row->state = DBVH_ROW_NONE;
}

/* State, dirty flag and place in the ring stay as they are; only the contents go. */
void dbvh_row_reset(dbvh_row *row)
{
    prop_clear(row->values);
    prop_free(row->saved);
    row->saved = NULL;
}

void dbvh_revert(dbvh *rs)
{
    if (!rs->keep_changes) {
        ring_link *l = rs->rows.next;
        while (l != &rs->rows) {
            /* The next link is read first because reverting an insert row frees it. */
            ring_link *next = l->next;
            dbvh_row_revert((dbvh_row *)l);
            l = next;
        }
    }
    /* Keeping changes works once: the flag is cleared even when it has just spared the rows. */
    rs->keep_changes = 0;
}

/* ---- the flush ---- */

static int is_null_value(const safe_string *value) { return value->length > 0 && value->buffer[0] == DBVH_NULL_BYTE; }

/* Appends 'text' with every single quote doubled. */
static int append_quoted(safe_string *s, const char *text, uint32_t length)
{
    int ok = safe_string_append_char(s, '\'');
    const char *end = text + length;
    /* Each pass copies up to and including the next quote, then adds a second one. For O'Hara the
       first pass writes O' and another ', the second writes Hara, and the result is 'O''Hara'. */
    while (ok && text < end) {
        const char *quote = (const char *)memchr(text, '\'', (size_t)(end - text));
        const char *stop = quote != NULL ? quote + 1 : end;
        ok = safe_string_append_bytes(s, text, (uint32_t)(stop - text))
            && (quote == NULL || safe_string_append_char(s, '\''));
        text = stop;
    }
    return ok && safe_string_append_char(s, '\'');
}

static int append_value(safe_string *s, const safe_string *value)
{
    if (is_null_value(value))
        return safe_string_append(s, "NULL");
    return append_quoted(s, value->buffer, value->length);
}

/* Whether the column is written into INSERT and UPDATE texts. */
static int column_written(const dbvh *rs, const char *column)
{
    if (column[0] == 't' && strncmp(column, "tmp_", 4) == 0)
        return 0;
    return !(rs->fill_key && rs->key_column != NULL && strcmp(column, rs->key_column) == 0);
}

/* The key value comes from the row's current values, so a key left out of SET must still be
   present in the row. With key column id and value 42 this appends WHERE id='42'. */
static int append_key_condition(safe_string *s, const dbvh *rs, dbvh_row *row)
{
    const char *key = rs->key_column != NULL ? rs->key_column : "";
    const char *value = prop_get(row->values, key);
    if (value == NULL)
        value = "";
    return safe_string_append(s, " WHERE ") && safe_string_append(s, key) && safe_string_append(s, "=")
        && append_quoted(s, value, (uint32_t)strlen(value));
}

/* An emptied builder kept in *slot (made on first use: 2048 bytes, growing
** by 1024); none when out of memory. Reusing it spares every row of a large
** flush two allocations of a few kilobytes. */
static safe_string *builder(safe_string **slot)
{
    if (*slot == NULL)
        *slot = safe_string_new(2048, 1024);
    else {
        (*slot)->length = 0;
        (*slot)->buffer[0] = 0;
    }
    return *slot;
}

/* Runs one generated statement; reports a failure unless quiet. */
static int run_statement(dbvh *rs, const safe_string *sql)
{
    /* A query record of its own keeps rs->query untouched, so a flush does not disturb a query
       compiled for dbvh_next. */
    dbq q;
    dbq_init(&q, rs->db);
    const int ok = dbq_query_printf(&q, "%s", sql->buffer);
    dbq_reset(&q);
    if (!ok)
        report(rs);
    return ok;
}

static int default_insert(dbvh *rs, dbvh_row *row)
{
    safe_string *sql = builder(&rs->statement);
    safe_string *values = builder(&rs->values);
    htab_iter iter;
    int ok = sql != NULL && values != NULL && rs->table != NULL;
    ok = ok && safe_string_append(sql, "INSERT ")
        && (row->state != DBVH_ROW_REPLACE || safe_string_append(sql, "OR REPLACE "))
        && safe_string_append(sql, "INTO ") && safe_string_append(sql, rs->table) && safe_string_append(sql, " (");
    if (ok) {
        int first = 1;
        htab_iter_init(&iter, row->values->table);
        /* Names and values are appended in the same pass, to two builders, so both lists have the
           same order whatever order the map yields. With a filled key id, a row of id and title A
           in table notes gives INSERT INTO notes (title) VALUES ('A'). Names go in unquoted and
           must already be valid SQL. */
        for (const kv *e; ok && (e = (const kv *)htab_iter_next(&iter)) != NULL;) {
            if (!column_written(rs, e->key))
                continue;
            ok = (first || (safe_string_append(sql, ",") && safe_string_append(values, ",")))
                && safe_string_append(sql, e->key) && append_value(values, e->value);
            first = 0;
        }
    }
    ok = ok && safe_string_append(sql, ") VALUES (") && safe_string_append_ss(sql, values)
        && safe_string_append(sql, ")");
    /* last_call_failed marks a statement that could not be built; one that was built but failed in
       SQLite is reported by run_statement. */
    if (!ok)
        last_call_failed = 1;
    ok = ok && run_statement(rs, sql);
    if (ok && rs->fill_key && rs->key_column != NULL) {
        char id[32];
        /* The row id belongs to the connection and changes with its next insert, so it is read
           straight after this one. A 64-bit number needs at most 20 characters and the NUL, which
           fit in 32. */
        snprintf(id, sizeof id, "%lld", (long long)sqlite3_last_insert_rowid(rs->db->connection));
        if (!prop_set(row->values, rs->key_column, id) || !prop_set(rs->properties, rs->key_column, id)) {
            last_call_failed = 1;
            ok = 0;
        }
    }
    return ok;
}

static int default_update(dbvh *rs, dbvh_row *row)
{
    safe_string *sql = builder(&rs->statement);
    htab_iter iter;
    int ok = sql != NULL && rs->table != NULL;
    ok = ok && safe_string_append(sql, "UPDATE ") && safe_string_append(sql, rs->table)
        && safe_string_append(sql, " SET ");
    if (ok) {
        int first = 1;
        htab_iter_init(&iter, row->values->table);
        for (const kv *e; ok && (e = (const kv *)htab_iter_next(&iter)) != NULL;) {
            if (!column_written(rs, e->key))
                continue;
            ok = (first || safe_string_append(sql, ", ")) && safe_string_append(sql, e->key)
                && (is_null_value(e->value) ? safe_string_append(sql, "=NULL")
                                            : safe_string_append(sql, "=") && append_value(sql, e->value));
            first = 0;
        }
    }
    ok = ok && append_key_condition(sql, rs, row);
    if (!ok)
        last_call_failed = 1;
    ok = ok && run_statement(rs, sql);
    return ok;
}

static int default_delete(dbvh *rs, dbvh_row *row)
{
    safe_string *sql = builder(&rs->statement);
    int ok = sql != NULL && rs->table != NULL && safe_string_append(sql, "DELETE FROM ")
        && safe_string_append(sql, rs->table) && append_key_condition(sql, rs, row);
    if (!ok)
        last_call_failed = 1;
    return ok && run_statement(rs, sql);
}

/* Opens no transaction itself: a caller who wants all rows written or none begins one first and
   decides by the result. A set with nothing to write returns 1. */
int dbvh_flush(dbvh *rs)
{
    if (rs == NULL)
        return 0;
    int handled = 0, succeeded = 0;
    ring_link *l = rs->rows.next;
    while (l != &rs->rows) {
        /* The next link is taken before the row is handled because a deleted row is freed below. */
        ring_link *next = l->next;
        dbvh_row *row = (dbvh_row *)l;
        l = next;
        /* Both conditions are needed: a row marked but not dirty is still being edited, and a
           dirty row in state 0 has no statement to run. */
        if (!row->dirty || row->state < DBVH_ROW_INSERT || row->state > DBVH_ROW_DELETE)
            continue;
        int ok;
        ++handled;
        if (row->state == DBVH_ROW_DELETE) {
            ok = rs->delete_fn(rs, row);
            dbvh_row_free(row);
        } else {
            /* States 1 and 2 go to the insert function, which tells them apart by adding OR
               REPLACE; 3 and 4 are updates. */
            ok = row->state <= DBVH_ROW_REPLACE ? rs->insert_fn(rs, row) : rs->update_fn(rs, row);
            row->state = DBVH_ROW_NONE;
            row->dirty = 0;
        }
        succeeded += ok != 0;
    }
    /* Counts rows tried, not rows written: with three marked rows of which one fails, rows_written
       is 3 and the result 0. */
    rs->rows_written = handled;
    return succeeded == handled;
}

/* ---- transactions ---- */

int dbvh_transaction_begin(dbvh *rs)
{
    /* in_transaction shows that this set began the transaction; commit and rollback act only while
       it is set, and dbvh_delete rolls back one still open. */
    if (rs == NULL || rs->in_transaction)
        return 0;
    if (!dbh_transaction_begin(rs->db, 1)) {
        report(rs);
        return 0;
    }
    rs->in_transaction = 1;
    return 1;
}

int dbvh_transaction_commit(dbvh *rs)
{
    if (rs == NULL || !rs->in_transaction) {
        dbh_log("dbvh_transaction_commit: no transaction active");
        return 0;
    }
    const int ok = dbh_transaction_commit(rs->db);
    if (!ok)
        report(rs);
    rs->in_transaction = 0;
    return ok;
}

int dbvh_transaction_rollback(dbvh *rs)
{
    if (rs == NULL || !rs->in_transaction)
        return 0;
    const int ok = dbh_transaction_rollback(rs->db);
    if (!ok)
        report(rs);
    rs->in_transaction = 0;
    return ok;
}

/* ---- clip and paste ---- */

void dbvh_clip_row(dbvh *rs, dbvh_row *row)
{
    if (rs == NULL || row == NULL)
        return;
    dbvh *source = row->rs;
    prop_map *values = prop_new();
    prop_map *properties = prop_new();
    /* All copies are made before anything in rs is changed, since the row may belong to rs, and so
       that a failed copy leaves the old clip whole. */
    if (values == NULL || properties == NULL || !prop_copy(values, row->values)
        || (source != NULL && !prop_copy(properties, source->properties))) {
        prop_free(values);
        prop_free(properties);
        last_call_failed = 1;
        return;
    }
    const char *name = source != NULL && source->name != NULL ? source->name : "?";
    dbvh_free_rows(rs); /* may free the row itself */
    prop_copy(rs->properties, properties);
    prop_free(properties);
    prop_set(rs->properties, "clip_content", name);
    dbvh_row *clip = dbvh_add_row(rs, DBVH_ROW_NONE);
    if (clip == NULL) {
        prop_free(values);
        return;
    }
    /* The new row's empty map is swapped for the copy, which the row then owns. */
    prop_free(clip->values);
    clip->values = values;
}

dbvh_row *dbvh_paste_row(dbvh *source, dbvh *target)
{
    if (source == NULL || target == NULL || sfl_ring_empty(&source->rows))
        return NULL;
    dbvh_row *row = dbvh_add_row(target, DBVH_ROW_INSERT);
    if (row != NULL) {
        row->dirty = 1;
        if (!prop_copy(row->values, ((dbvh_row *)source->rows.next)->values)) {
            dbvh_row_free(row);
            /* Freeing a row does not lower the count, so it is taken back here and the failed
               paste leaves no gap in the indexes. */
            target->row_count -= 1;
            last_call_failed = 1;
            row = NULL;
        }
    }
    /* The source is emptied even when the copy failed, so a clip can be pasted once. */
    dbvh_free_rows(source);
    prop_clear(source->properties);
    return row;
}
