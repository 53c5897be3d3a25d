/*
** Archive operations of the call-data database, through record sets.
*/
#include "groupware/bill_archive.h"

#include "groupware/db_schema.h"
#include "groupware/dbvh.h"

#include <stdio.h>
#include <stdlib.h>

/* Ends the record set's transaction: commit when ok, else roll back. */
static int finish(dbvh *rs, int ok)
{
    /* The commit's own result is returned, so a failed commit reports failure even when every
       earlier step succeeded. */
    if (ok)
        return dbvh_transaction_commit(rs);
    dbvh_transaction_rollback(rs);
    return 0;
}

int bill_archive_new(dbh *db, const char *name)
{
    if (db == NULL || name == NULL)
        return 0;
    dbvh *rs = dbvh_new(db, "archive", "archive", 1, "id");
    if (rs == NULL)
        return 0;
    int ok = dbvh_transaction_begin(rs);
    if (ok) {
        /* The row first: its new id names the table. */
        dbvh_row *row = dbvh_add_row(rs, DBVH_ROW_INSERT);
        /* A null row ends the chain here, and later steps touch row only while ok is set. */
        ok = row != NULL && prop_set(row->values, "archivename", name);
        if (ok) {
            row->dirty = 1;
            ok = dbvh_flush(rs);
        }
        char table[32];
        if (ok) {
            /* The id is readable only after the flush above. Id 7 gives arch_7, and
               bill_archive_drop rebuilds that name from the id, so both formats must stay alike.
               The longest 32-bit id needs 17 bytes with the terminator. */
            snprintf(table, sizeof table, "arch_%i", prop_get_int(row->values, "id"));
            ok = bill_create_table(rs, table);
        }
        if (ok) {
            /* The row was already inserted, so it is switched to an update before the second flush
               stores its table name. */
            ok = prop_set(row->values, "tablename", table) && dbvh_row_begin_update(row);
            row->dirty = 1;
            ok = ok && dbvh_flush(rs);
        }
        ok = finish(rs, ok);
    }
    dbvh_free(rs);
    return ok;
}

int bill_archive_drop(dbh *db, int id)
{
    if (db == NULL)
        return 0;
    dbvh *rs = dbvh_new(db, "archive", "archive", 1, "id");
    if (rs == NULL)
        return 0;
    int ok = dbvh_transaction_begin(rs);
    if (ok) {
        char table[32];
        snprintf(table, sizeof table, "arch_%i", id);
        /* A failed delete skips the drop, and either failure leads to a rollback. */
        ok = dbvh_exec(rs, "DELETE FROM archive WHERE id = %i", id) && dbvh_exec(rs, "DROP TABLE %s", table);
        ok = finish(rs, ok);
    }
    dbvh_free(rs);
    return ok;
}

int bill_move_rows(dbh *db, const char *from, const char *to, const char *condition)
{
    if (db == NULL || from == NULL || to == NULL)
        return 0;
    dbvh *rs = dbvh_new(db, "bill", to, 0, "id");
    if (rs == NULL)
        return 0;
    int ok = dbvh_transaction_begin(rs);
    if (ok) {
        /* The same condition selects the rows to copy and then to delete; null moves the whole
           table. The copy must come first, and a failed one prevents the delete. SELECT * matches
           columns by position, so both tables need the same column order. */
        if (condition != NULL)
            ok = dbvh_exec(rs, "INSERT INTO %s SELECT * FROM %s WHERE %s", to, from, condition)
                && dbvh_exec(rs, "DELETE FROM %s WHERE %s", from, condition);
        else
            ok = dbvh_exec(rs, "INSERT INTO %s SELECT * FROM %s", to, from) && dbvh_exec(rs, "DELETE FROM %s", from);
        /* This covers the whole target table, so rows already there with oldflag 0 change along
           with the moved ones. */
        ok = ok && dbvh_exec(rs, "UPDATE %s SET oldflag=1 WHERE oldflag=0", to);
        ok = finish(rs, ok);
    }
    dbvh_free(rs);
    return ok;
}
