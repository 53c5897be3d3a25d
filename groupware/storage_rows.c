/*
** The selection texts, iterators, counts, deletes and property rows that
** the groupware backends share.
*/
#include "groupware/storage_rows.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- texts ---- */

char *storage_rows_where(const char *table, const char *key_column, const char *id)
{
    if (table == NULL || key_column == NULL || id == NULL)
        return NULL;
    safe_string *s = safe_string_new(128, 128);
    if (s == NULL)
        return NULL;
    /* The qualified name is built in a fixed buffer, so table and key column together may have at
       most 126 characters; snprintf cuts anything longer. */
    char column[128];
    snprintf(column, sizeof column, "%s.%s", table, key_column);
    /* Each append runs even after an earlier one failed, and the single test below catches a
       failure of any of them. For table note, key id and id a'b the text is note WHERE
       note.id='a''b'. */
    int ok = safe_string_append(s, table);
    ok &= safe_string_append(s, " WHERE");
    ok &= safe_string_append_cond(s, column, "=", id);
    if (!ok) {
        safe_string_free(s);
        return NULL;
    }
    /* The buffer leaves the string object here and belongs to the caller, who frees it with
       sfl_free as storage_rows_get_by does. */
    return safe_string_release(s);
}

char *storage_rows_key(const void *object)
{
    const char *id = object != NULL ? gw_object_id(object) : NULL;
    return id != NULL ? sfl_strdup(id) : NULL;
}

const char *storage_rows_text(dbvh_row *row, const char *column) { return prop_get_str(row->values, column); }

int storage_rows_int(dbvh_row *row, const char *column) { return atoi(prop_get_str(row->values, column)); }

const char *storage_rows_text_or_none(dbvh_row *row, const char *column)
{
    const char *text = prop_get(row->values, column);
    return text != NULL && *text ? text : NULL;
}

const char *storage_rows_datetime_text(s_datetime value, char *buffer, size_t size)
{
    /* The first byte is written without looking at size, so the buffer needs room for at least one
       character. */
    if (!s_datetime_valid(value)) {
        buffer[0] = '\0';
        return buffer;
    }
    return s_datetime_format(value, buffer, size, S_FORMAT_ISO8601);
}

dbvh_row *storage_rows_add(dbvh *rs, int state)
{
    dbvh_row *row = dbvh_add_row(rs, state);
    if (row != NULL) {
        /* A state other than DBVH_ROW_REPLACE is marked as an insert. */
        if (state == DBVH_ROW_REPLACE)
            dbvh_row_mark_replace(row);
        else
            dbvh_row_mark_insert(row);
        row->dirty = 1;
    }
    return row;
}

int storage_rows_set(dbvh_row *row, const char *column, const char *text)
{
    /* A text of just the null byte marker stands for SQL NULL, which keeps a missing value apart
       from an empty text, stored as it is. */
    static const char null_value[] = { DBVH_NULL_BYTE, '\0' };
    return prop_set(row->values, column, text != NULL ? text : null_value);
}

void storage_rows_report(dbh *db, const char *format, ...)
{
    /* The message is formatted once because both the log and the callback take it; text beyond
       1023 characters is cut. It goes to the log through "%s" so that percent signs in it are not
       read as formats. */
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    dbh_log("%s", text);
    if (db != NULL && db->error_callback != NULL)
        db->error_callback(text);
}

/* ---- statements ---- */

int storage_rows_exec(dbh *db, const char *sql, ...)
{
    dbq query;
    dbq_init(&query, db);
    va_list arguments;
    va_start(arguments, sql);
    const int ok = dbq_execute_pv(&query, sql, arguments);
    va_end(arguments);
    /* Reported before the reset, while the handle still describes the failure of this statement. */
    if (!ok)
        dbh_report_error(db);
    dbq_reset(&query);
    return ok;
}

int storage_rows_begin(dbh *db)
{
    if (dbh_transaction_begin(db, 1))
        return 1;
    dbh_report_error(db);
    return 0;
}

void storage_rows_commit(dbh *db, int begun)
{
    /* With begun 0 nothing is committed, so a failed begin cannot end a transaction that an outer
       caller holds. */
    if (begun && !dbh_transaction_commit(db))
        dbh_report_error(db);
}

/* ---- iterators ---- */

static void close_iter(storage_iter *iter)
{
    /* The record set can be none here, when a select function gives up after dbvh_new failed. */
    dbvh_free(iter->rs);
    iter->rs = NULL;
}

static void close_rows_iter(storage_iter *iter)
{
    /* The cast holds because base is the first member of storage_rows_iter. */
    close_iter(iter);
    dbvh_free(((storage_rows_iter *)iter)->rows);
}

static const char *next_id(storage_iter *iter)
{
    dbvh_row *row = dbvh_next(iter->rs);
    return row != NULL ? storage_rows_text(row, iter->key_column) : NULL;
}

static void *next_object(storage_iter *iter)
{
    storage_rows_iter *it = (storage_rows_iter *)iter;
    dbvh_row *row = dbvh_next(iter->rs);
    /* The loader gets the second record set for its own queries, since using iter->rs would
       disturb the stepping. A loader that answers none looks the same to the caller as the end of
       the selection. */
    return row != NULL ? it->load(iter->rs->db, row, it->rows) : NULL;
}

storage_iter *storage_rows_select_ids(dbh *db, const char *table, const char *key_column, const char *selection)
{
    if (db == NULL || selection == NULL)
        return NULL;
    storage_iter *iter = sfl_calloc(sizeof *iter);
    if (iter == NULL)
        return NULL;
    /* The close function is set before anything can fail, so storage_iter_free can clean up a
       half-built iterator; the zeroed allocation keeps the unset members none. */
    iter->close = close_iter;
    iter->next_id = next_id;
    /* Only the pointer is kept, so the column name must outlive the iterator. */
    iter->key_column = key_column;
    iter->rs = dbvh_new(db, table, NULL, 0, key_column);
    /* The alias lets next_id find the value under the bare column name. Table note, key id and
       selection note WHERE note.id='7' give SELECT note.id AS id FROM note WHERE note.id='7'. */
    if (iter->rs == NULL
        || !dbvh_compile(iter->rs, "SELECT %s.%s AS %s FROM %s", table, key_column, key_column, selection)) {
        storage_iter_free(iter);
        return NULL;
    }
    return iter;
}

storage_iter *storage_rows_select(dbh *db, const char *columns, const char *selection, storage_rows_load_fn load)
{
    if (db == NULL || selection == NULL)
        return NULL;
    storage_rows_iter *iter = sfl_calloc(sizeof *iter);
    if (iter == NULL)
        return NULL;
    iter->base.close = close_rows_iter;
    iter->base.next = next_object;
    iter->load = load;
    iter->base.rs = dbvh_new(db, "select", NULL, 0, NULL);
    iter->rows = dbvh_new(db, "rows", NULL, 0, NULL);
    if (iter->base.rs == NULL || iter->rows == NULL || !dbvh_compile(iter->base.rs, "%s%s", columns, selection)) {
        storage_iter_free(&iter->base);
        return NULL;
    }
    return &iter->base;
}

void *storage_rows_get(dbh *db, const char *columns, const char *selection, storage_rows_load_fn load)
{
    storage_iter *iter = storage_rows_select(db, columns, selection, load);
    void *object = storage_iter_next(iter);
    /* The iterator and its rows go before the object is returned, so a loader must copy what it
       keeps from a row. Further rows of the selection are not read. */
    storage_iter_free(iter);
    return object;
}

void *storage_rows_get_by(
    dbh *db, const char *columns, const char *table, const char *column, const char *value, storage_rows_load_fn load)
{
    char *selection = storage_rows_where(table, column, value);
    void *object = selection != NULL ? storage_rows_get(db, columns, selection, load) : NULL;
    sfl_free(selection);
    return object;
}

/* ---- count and delete ---- */

int storage_rows_count(dbh *db, const char *selection)
{
    if (db == NULL || selection == NULL)
        return 0;
    dbvh *rs = dbvh_new(db, "count", NULL, 0, NULL);
    int count = 0;
    /* The outer SUM folds a grouped selection into one number: groups of 2 and 3 rows count as 5.
       Without any group the sum is NULL, which reads as 0. A failed query also answers 0. */
    if (rs != NULL && dbvh_query(rs, "SELECT SUM(x) AS s FROM (SELECT COUNT(*) AS x FROM %s)", selection)
        && !sfl_ring_empty(&rs->rows))
        count = storage_rows_int((dbvh_row *)rs->rows.next, "s");
    dbvh_free(rs);
    return count;
}

int storage_rows_delete(dbh *db, const char *selection)
{
    dbvh *rs = db != NULL && selection != NULL ? dbvh_new(db, "delete", NULL, 0, NULL) : NULL;
    if (rs != NULL) {
        const int begun = dbvh_transaction_begin(rs);
        dbvh_exec(rs, "DELETE FROM %s", selection);
        if (begun)
            dbvh_transaction_commit(rs);
        dbvh_free(rs);
    }
    /* The answer is the same when the handle or selection is none, so it does not tell whether
       rows were deleted. */
    return 2;
}

/* ---- property rows and record fields ---- */

static const char *const delete_properties = "DELETE FROM property WHERE id=%s";
static const char *const insert_property = "INSERT INTO property (id, name, value) VALUES (%q, %q, %q)";
static const char *const select_properties = "SELECT * FROM property WHERE id=%q";

void storage_rows_write_properties(dbh *db, const char *id, const gw_object *object)
{
    storage_rows_exec(db, delete_properties, id);
    if (object->properties == NULL)
        return;
    htab_iter *iter = prop_iter_new(object->properties);
    if (iter == NULL) {
        storage_rows_report(db, "storage: out of memory writing the properties of %s", id);
        return;
    }
    const kv *entry;
    /* No transaction is opened here, so the rows are written as a unit only inside one the caller
       holds. A failed insert is reported by storage_rows_exec and the loop goes on. */
    while ((entry = htab_iter_next(iter)) != NULL)
        storage_rows_exec(db, insert_property, id, entry->key, safe_string_text(entry->value));
    htab_iter_free(iter);
}

void storage_rows_read_properties(dbh *db, dbvh *rows, const char *id, gw_object *object)
{
    (void)db;
    /* Compiling again lets one record set serve object after object. When it fails, the object
       keeps the properties it had. */
    if (!dbvh_compile_p(rows, select_properties, id))
        return;
    dbvh_row *row;
    while ((row = dbvh_next(rows)) != NULL)
        gw_object_set_property(object, storage_rows_text(row, "name"), storage_rows_text(row, "value"));
}

void storage_rows_read_record(dbh *db, dbvh *rows, dbvh_row *row, gw_record *record)
{
    const char *id = storage_rows_text(row, "id");
    gw_object_set_id(&record->base, id);
    /* The id and the columns read below are texts of the current row, so rows must be a different
       record set from the one that row belongs to. */
    storage_rows_read_properties(db, rows, id, &record->base);
    /* NULL stays NULL for the columns a store binds as NULL when missing. */
    gw_record_set_folder_id(record, storage_rows_text_or_none(row, "folder_id"));
    gw_record_set_categories(record, storage_rows_text(row, "categories"));
    gw_record_set_deleted(record, storage_rows_text(row, "deleted"));
    gw_record_set_creation_user_id(record, storage_rows_text_or_none(row, "creation_user_id"));
    gw_record_set_modify_user_id(record, storage_rows_text_or_none(row, "modify_user_id"));
    /* The timestamps are parsed from the same text form that storage_rows_datetime_text writes; a
       NULL column is parsed as empty text. */
    gw_record_set_creation_ts(record, s_datetime_parse(storage_rows_text(row, "creation_ts"), S_FORMAT_ISO8601));
    gw_record_set_modify_ts(record, s_datetime_parse(storage_rows_text(row, "modify_ts"), S_FORMAT_ISO8601));
}
