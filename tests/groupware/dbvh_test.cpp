// Queries and record sets: table queries and stepping, prepared statements
// run once, the flush of every row state against the rows the sqlite3 shell
// reads back, transactions, revert, clip and paste, busy and allocation
// failures.
#include "groupware/dbvh.h"

#include "alloc_sweep.h"
#include "db_report.h"
#include "db_test_util.h"

#include <gtest/gtest.h>

namespace {

using dbtest::DbhPtr;
using dbtest::Peer;
using dbtest::RecordingSleeper;
using dbtest::StatementLog;
using zq::fixture::captureStdout;

// Lets RsPtr free a record set at the end of its scope. The tests declare it after the Fixture, so
// it is destroyed first, while its database handle is still open.
struct RsDeleter
{
    void operator()(dbvh *rs) const { dbvh_free(rs); }
};
using RsPtr = std::unique_ptr<dbvh, RsDeleter>;

struct Fixture
{
    // Must stay before db: members are initialized in the order of declaration, and db opens this
    // path.
    std::string path = dbtest::tempDb("rs.db");
    DbhPtr db { dbh_new(path.c_str()) };
    Fixture()
    {
        // Row 7 is the starting point of the tests. As the highest key it makes 8 the next one
        // SQLite assigns.
        dbh_exec_sql(db.get(),
            "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
            "INSERT INTO t VALUES (7, 'old', 'x')");
    }
    QStringList rows()
    {
        // quote() keeps NULL apart from a text: NULL is printed bare and it's as 'it''s'.
        return dbtest::shellRows(path, QStringLiteral("SELECT id, quote(name), quote(note) FROM t ORDER BY id"));
    }
};

// Counts calls of the handle's error callback; a test sets it to 0 before use.
int g_errors;
void countError(const char *) { ++g_errors; }

// ---- the flush ----

struct Values
{
    const char *name;
    std::vector<std::pair<const char *, const char *>> columns; // besides id
    // The two differ when a set has no note column: an insert leaves the note NULL, while an
    // update does not touch the old 'x'.
    const char *nameSql, *noteInserted, *noteUpdated; // quote() of the shell
};

// Runs 3 value sets with 4 row states and 2 key modes, 24 flushes in all, each on a fresh
// database. The expected statement is rebuilt from the row's own map and compared with the logged
// text, then the table is compared as well.
TEST(DbvhFlush, EveryStateFillKeyAndValueGivesItsStatementAndRows)
{
    const Values valueSets[] = {
        { "apostrophe and percent", { { "name", "it's" }, { "note", "100%" } }, "'it''s'", "'100%'", "'100%'" },
        { "0x01 is NULL", { { "name", "\x01" }, { "note", "n" } }, "NULL", "'n'", "'n'" },
        { "tmp_ columns stay out", { { "name", "a" }, { "tmp_x", "1" } }, "'a'", "NULL", "'x'" },
    };
    const int states[] = { DBVH_ROW_INSERT, DBVH_ROW_REPLACE, DBVH_ROW_UPDATE, DBVH_ROW_DELETE };
    for (const Values &v : valueSets)
        for (int state : states)
            for (int fillKey : { 0, 1 }) {
                SCOPED_TRACE(::testing::Message() << v.name << ", state " << state << ", fill key " << fillKey);
                Fixture f;
                RsPtr rs(dbvh_new(f.db.get(), "t", "t", fillKey, "id"));
                dbvh_row *row = dbvh_add_row(rs.get(), state);
                // Without key filling an insert needs a free key, so it takes 8; the other states
                // aim at the existing row 7. With key filling the 99 must not appear anywhere
                // afterwards.
                const bool insert = state == DBVH_ROW_INSERT;
                // With key filling the key value is ignored by INSERTs.
                prop_set(row->values, "id", insert ? (fillKey ? "99" : "8") : "7");
                for (const auto &c : v.columns)
                    prop_set(row->values, c.first, c.second);
                // The flush passes over rows that are not dirty.
                row->dirty = 1;

                // The column order is the map's iteration order.
                std::string names, values, sets;
                htab_iter it;
                htab_iter_init(&it, row->values->table);
                while (const kv *e = static_cast<const kv *>(htab_iter_next(&it))) {
                    const std::string key = e->key;
                    // Temporary columns never reach the statement, and the key is left out when it
                    // is filled in after the insert. Without key filling an update therefore also
                    // sets id='7'.
                    if (key.rfind("tmp_", 0) == 0 || (fillKey && key == "id"))
                        continue;
                    std::string value = e->value->buffer;
                    // The one-character text 0x01 is written as an unquoted NULL, since a quoted
                    // one would store the word.
                    if (value == "\x01")
                        value = "NULL";
                    else {
                        // Doubles each apostrophe and steps over the pair: in "it's" the match is
                        // at 2, the text becomes "it''s" and the search goes on at 4. Moving on by
                        // 1 would find the same apostrophe forever.
                        for (size_t p = 0; (p = value.find('\'', p)) != std::string::npos; p += 2)
                            value.insert(p, 1, '\'');
                        value = "'" + value + "'";
                    }
                    names += (names.empty() ? "" : ",") + key;
                    values += (values.empty() ? "" : ",") + value;
                    sets += (sets.empty() ? "" : ", ") + key + "=" + value;
                }
                std::string want;
                if (state == DBVH_ROW_INSERT || state == DBVH_ROW_REPLACE)
                    want = std::string("INSERT ") + (state == DBVH_ROW_REPLACE ? "OR REPLACE " : "") + "INTO t ("
                        + names + ") VALUES (" + values + ")";
                else if (state == DBVH_ROW_UPDATE)
                    want = "UPDATE t SET " + sets + " WHERE id='7'";
                else
                    want = "DELETE FROM t WHERE id='7'";

                StatementLog log(dbh_connection(f.db.get()));
                EXPECT_EQ(dbvh_flush(rs.get()), 1);
                EXPECT_EQ(log.statements, std::vector<std::string> { want });
                EXPECT_EQ(rs->rows_written, 1);

                const QString name = QString::fromLatin1(v.nameSql);
                const QString old = QStringLiteral("7|'old'|'x'");
                QStringList expected;
                // Row 7 was the only row, so expected stays empty here. The row has left the ring
                // and must not be looked at any more.
                if (state == DBVH_ROW_DELETE) {
                    EXPECT_TRUE(sfl_ring_empty(&rs->rows)) << "a deleted row is unlinked";
                } else {
                    EXPECT_EQ(row->state, DBVH_ROW_NONE);
                    EXPECT_EQ(row->dirty, 0);
                    // Three outcomes: an update changes row 7 in place; a replace that names key 7
                    // swaps the whole row, so an unnamed note turns NULL; an insert, or a replace
                    // without a key, adds row 8 beside the old one.
                    if (state == DBVH_ROW_UPDATE)
                        expected = QStringList { QStringLiteral("7|%1|%2").arg(name, QLatin1String(v.noteUpdated)) };
                    else if (state == DBVH_ROW_REPLACE && !fillKey)
                        expected = QStringList { QStringLiteral("7|%1|%2").arg(name, QLatin1String(v.noteInserted)) };
                    else
                        expected
                            = QStringList { old, QStringLiteral("8|%1|%2").arg(name, QLatin1String(v.noteInserted)) };
                    // The key assigned by SQLite is written back to the row and to the properties
                    // of the record set, replacing the 99 or the 7 given before.
                    if (fillKey && state != DBVH_ROW_UPDATE) {
                        EXPECT_STREQ(prop_get(row->values, "id"), "8");
                        EXPECT_STREQ(prop_get(rs->properties, "id"), "8");
                    }
                }
                EXPECT_EQ(f.rows(), expected);
            }
}

// The duplicate key fails first and the good row comes after it. The good row must still be
// written while the flush as a whole returns 0.
TEST(DbvhFlush, GoesOnAfterAFailedRowAndReportsIt)
{
    for (int quiet : { 0, 1 }) {
        SCOPED_TRACE(quiet);
        Fixture f;
        // The callback belongs to the database handle, while quiet belongs to the record set and
        // suppresses the call for its failures.
        f.db->error_callback = countError;
        g_errors = 0;
        RsPtr rs(dbvh_new(f.db.get(), "t", "t", 0, "id"));
        rs->quiet = quiet;
        dbvh_row *dup = dbvh_add_row(rs.get(), DBVH_ROW_INSERT);
        prop_set(dup->values, "id", "7"); // taken
        dup->dirty = 1;
        dbvh_row *good = dbvh_add_row(rs.get(), DBVH_ROW_INSERT);
        prop_set(good->values, "id", "9");
        prop_set(good->values, "name", "n");
        good->dirty = 1;
        dbvh_row *clean = dbvh_add_row(rs.get(), DBVH_ROW_INSERT); // not dirty: skipped
        prop_set(clean->values, "id", "10");

        EXPECT_EQ(dbvh_flush(rs.get()), 0);
        // Counts the dirty rows handled, the failed one included; the clean row is not counted.
        EXPECT_EQ(rs->rows_written, 2);
        EXPECT_EQ(dup->state, DBVH_ROW_NONE) << "handled rows return to state 0 whatever the result";
        // A skipped row keeps its state, so it can still be inserted once it is made dirty.
        EXPECT_EQ(clean->state, DBVH_ROW_INSERT);
        EXPECT_EQ(g_errors, quiet ? 0 : 1);
        EXPECT_EQ(f.rows(), (QStringList { QStringLiteral("7|'old'|'x'"), QStringLiteral("9|'n'|NULL") }));
    }
}

// Fails allocation 1, then 2, and so on, until a flush finishes before reaching the k-th. If a
// flush makes 5 allocations, round 6 is the first that does not fire, and it must succeed.
TEST(DbvhFlush, AllocationFailuresSetTheFlagAndLeakNothing)
{
    Fixture f;
    RsPtr rs(dbvh_new(f.db.get(), "t", "t", 1, "id"));
    // Each round sets up a fresh row, then fails the k-th allocation of the flush.
    long calls = 0;
    for (long k = 1;; ++k) {
        // Removes the row of the previous round, which may have been left in either state by the
        // failure.
        dbvh_free_rows(rs.get());
        dbvh_row *row = dbvh_add_row(rs.get(), DBVH_ROW_INSERT);
        prop_set(row->values, "name", ("m" + std::to_string(k)).c_str());
        prop_set(row->values, "note", "it's");
        row->dirty = 1;
        // Taken after the row is set up, so that k counts the allocations of the flush alone.
        const long before = sfl_alloc_calls();
        sfl_alloc_fail_at(k);
        const int ok = dbvh_flush(rs.get());
        const bool fired = sfl_alloc_calls() - before >= k;
        // Disarmed before anything else allocates; a failure still pending after the last round
        // would hit unrelated code.
        sfl_alloc_fail_at(0);
        if (!fired) {
            EXPECT_EQ(ok, 1);
            calls = k;
            break;
        }
        EXPECT_EQ(ok, 0) << "allocation " << k;
        EXPECT_EQ(last_call_failed, 1) << "allocation " << k;
    }
    // Guards against a sweep that tests nothing: it must have found an allocation to fail in at
    // least the first three rounds.
    EXPECT_GT(calls, 3);
}

// ---- queries ----

int compileAgain(dbq *q, dbvh *rs, const char *format, ...)
{
    // The compile function takes a va_list, so this wrapper turns ordinary arguments into one and
    // lets a test call it directly.
    va_list arguments;
    va_start(arguments, format);
    const int ok = dbq_query_vh_compile(q, rs, format, arguments);
    va_end(arguments);
    return ok;
}

// %Q puts quotes around its argument, giving LIKE '%', which matches both notes. The cells count
// the row of names, the values do not: cell (1, 1) and value (0, 1) are the same "old". A null
// pointer means either a NULL in the table or a row past the end.
TEST(Dbq, TableQueryKeepsNamesValuesAndNull)
{
    Fixture f;
    dbh_exec_sql(f.db.get(), "INSERT INTO t VALUES (8, NULL, '50%')");
    dbq q;
    dbq_init(&q, f.db.get());
    ASSERT_EQ(dbq_query_printf(&q, "SELECT id, name, note FROM t WHERE note LIKE %Q ORDER BY id", "%"), 1);
    EXPECT_EQ(q.row_count, 2);
    EXPECT_EQ(q.column_count, 3);
    EXPECT_STREQ(dbq_cell(&q, 0, 1), "name") << "row 0 of the cells holds the names";
    EXPECT_STREQ(dbq_cell(&q, 1, 1), "old");
    EXPECT_STREQ(dbq_value(&q, 0, 1), "old");
    EXPECT_EQ(dbq_value(&q, 1, 1), nullptr);
    EXPECT_STREQ(dbq_value_by_name(&q, 1, "note"), "50%");
    EXPECT_EQ(dbq_column_index(&q, "nope"), -1);
    EXPECT_STREQ(dbq_column_name(&q, 2), "note");
    EXPECT_EQ(dbq_value(&q, 2, 0), nullptr);
    ASSERT_EQ(dbq_query_printf(&q, "%s", "SELECT * FROM t WHERE id = 0"), 1);
    EXPECT_EQ(q.row_count, 0);
    EXPECT_EQ(dbq_column_index(&q, "id"), -1) << "no names without rows";
    EXPECT_EQ(dbq_query_printf(&q, "%s", "SELECT * FROM missing"), 0);
    EXPECT_NE(q.result_code, 0);
    dbq_reset(&q);
}

// The record set holds one row at a time while stepping, so values of the first row are checked
// before the second is fetched.
TEST(Dbq, StepsRowsIntoTheRecordSetAndRefusesASecondCompile)
{
    Fixture f;
    dbh_exec_sql(f.db.get(), "INSERT INTO t VALUES (8, NULL, 'y')");
    RsPtr rs(dbvh_new(f.db.get(), "t", "t", 0, "id"));
    ASSERT_EQ(dbvh_compile(rs.get(), "SELECT * FROM t ORDER BY id"), 1);
    dbvh_row *first = dbvh_next(rs.get());
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(prop_get(first->values, "name"), "old");
    dbvh_row *second = dbvh_next(rs.get());
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(prop_get(second->values, "name"), "") << "NULL reads back as the empty text";
    EXPECT_EQ(rs->rows.next, &second->links) << "the record set holds exactly that row";
    // In a ring of one element both links of the head lead to that element.
    EXPECT_EQ(rs->rows.prev, &second->links);
    EXPECT_EQ(dbvh_next(rs.get()), nullptr);

    // Running out of rows does not release the query. Both ways of compiling on it directly are
    // refused with a message until it is finished.
    const QStringList lines = captureStdout([&] {
        EXPECT_EQ(compileAgain(rs->query, rs.get(), "SELECT %d", 1), 0);
        EXPECT_EQ(dbq_compile_p(rs->query, rs.get(), "SELECT 1"), 0);
    });
    EXPECT_EQ(lines.filter(QStringLiteral("query_handler in use!")).size(), 2);

    // Compiling through the record set succeeds where the direct calls were refused, so it lets go
    // of the previous query first.
    ASSERT_EQ(dbvh_compile_p(rs.get(), "SELECT name FROM t WHERE id = %i", 8), 1);
    dbvh_row *row = dbvh_next(rs.get());
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(prop_get(row->values, "name"), "");
    EXPECT_TRUE(rs->query->cached->in_use);
    // Ends the query while its cached statement is still in use. The record set itself remains and
    // is freed by RsPtr.
    dbvh_delete(rs.get());
}

// Both loops use the same text with different keys. Sharing one statement would bind 2 over 1 and
// lose the outer position. With its own twin the inner loop reads x and y for each outer row,
// giving "axy;" and then "bxy;".
TEST(Dbq, TwoRecordSetsSteppingOneTextKeepTheirOwnPlace)
{
    Fixture f;
    ASSERT_TRUE(dbh_exec_sql(f.db.get(),
        "CREATE TABLE g (k, v); INSERT INTO g VALUES (1, 'a'), (1, 'b'), (2, 'x'), "
        "(2, 'y')"));
    const char *sql = "SELECT v FROM g WHERE k = %i ORDER BY v";
    RsPtr outer(dbvh_new(f.db.get(), "g", "g", 0, "k"));
    RsPtr inner(dbvh_new(f.db.get(), "g", "g", 0, "k"));
    ASSERT_EQ(dbvh_compile_p(outer.get(), sql, 1), 1);
    std::string seen;
    while (dbvh_row *row = dbvh_next(outer.get())) {
        seen += prop_get(row->values, "v");
        ASSERT_EQ(dbvh_compile_p(inner.get(), sql, 2), 1);
        while (dbvh_row *in = dbvh_next(inner.get()))
            seen += prop_get(in->values, "v");
        // Ends the inner query before the next outer round compiles the text again.
        dbq_finish(inner->query);
        seen += ';';
    }
    EXPECT_EQ(seen, "axy;bxy;");
    EXPECT_EQ(dbh_stmt_cache_count(f.db.get()), 1) << "the twin stays out of the cache";
    dbq q;
    dbq_init(&q, f.db.get());
    // While the outer query holds the cached statement, a run of the same text
    // through dbq_execute_p works on a twin too.
    ASSERT_EQ(dbvh_compile_p(outer.get(), "INSERT INTO g VALUES (%i, 'z')", 3), 1);
    // The outer insert with key 3 is compiled but never stepped, so the row with 4 is the only one
    // stored.
    EXPECT_EQ(dbq_execute_p(&q, "INSERT INTO g VALUES (%i, 'z')", 4), 1);
    dbvh_delete(outer.get());
    EXPECT_EQ(dbtest::shellRows(f.path, QStringLiteral("SELECT k FROM g WHERE v = 'z'")),
        QStringList { QStringLiteral("4") });
}

// Runs statements that return no rows. A SELECT is refused with a message of its own, and a key
// that is already taken shows up as an error code line; both return 0.
TEST(Dbq, ExecuteRunsPreparedStatementsAndRefusesSelect)
{
    Fixture f;
    dbq q;
    dbq_init(&q, f.db.get());
    EXPECT_EQ(dbq_execute_p(&q, "INSERT INTO t VALUES (%i, %q, %s)", 8, "it's", nullptr), 1);
    // An INTEGER PRIMARY KEY is SQLite's rowid under another name, so the given key comes back
    // here.
    EXPECT_EQ(dbq_last_insert_rowid(&q), 8);
    EXPECT_EQ(dbq_execute_p(&q, "INSERT INTO t VALUES (%i, %q, %s)", 9, "b", "100%"), 1);
    QStringList lines = captureStdout([&] { EXPECT_EQ(dbq_execute_p(&q, "SELECT * FROM t"), 0); });
    EXPECT_EQ(lines.filter(QStringLiteral(": MISUSE FOR SELECT")).size(), 1);
    lines = captureStdout([&] { EXPECT_EQ(dbq_execute_p(&q, "INSERT INTO t VALUES (%i, 'x', 'y')", 7), 0); });
    EXPECT_EQ(lines.filter(QStringLiteral("dbq_execute_p error code: ")).size(), 1);
    EXPECT_EQ(f.rows(),
        (QStringList {
            QStringLiteral("7|'old'|'x'"), QStringLiteral("8|'it''s'|NULL"), QStringLiteral("9|'b'|'100%'") }));
    dbq_reset(&q);
}

// ---- transactions, revert, clip and paste ----

TEST(DbvhTransactions, OneAtATimeFailuresReportedAndRolledBackOnDelete)
{
    Fixture f;
    RsPtr rs(dbvh_new(f.db.get(), "t", "t", 0, "id"));
    QStringList lines = captureStdout([&] { EXPECT_EQ(dbvh_transaction_commit(rs.get()), 0); });
    EXPECT_TRUE(lines.contains(QStringLiteral("dbvh_transaction_commit: no transaction active")));
    EXPECT_EQ(dbvh_transaction_rollback(rs.get()), 0);

    ASSERT_EQ(dbvh_transaction_begin(rs.get()), 1);
    // Handles can nest transactions but a record set cannot: the second begin is refused and
    // leaves the handle's level at 1.
    EXPECT_EQ(dbvh_transaction_begin(rs.get()), 0) << "the record set holds one already";
    EXPECT_EQ(f.db->transaction_level, 1);
    EXPECT_EQ(dbvh_transaction_commit(rs.get()), 1);
    EXPECT_EQ(f.db->transaction_level, 0);

    // A failed BEGIN leaves no transaction marked.
    dbh_exec_sql(f.db.get(), "BEGIN");
    EXPECT_EQ(dbvh_transaction_begin(rs.get()), 0);
    EXPECT_EQ(rs->in_transaction, 0);
    EXPECT_EQ(f.db->transaction_level, 0);
    // Ends the raw transaction; the begin of the next record set would otherwise fail too.
    dbh_exec_sql(f.db.get(), "ROLLBACK");

    // Kept as a plain pointer because the test frees it itself, inside the capture, to see the
    // rollback message.
    dbvh *doomed = dbvh_new(f.db.get(), "t", "t", 0, "id");
    ASSERT_EQ(dbvh_transaction_begin(doomed), 1);
    ASSERT_EQ(dbvh_exec(doomed, "INSERT INTO t VALUES (%i, %Q, NULL)", 8, "gone"), 1);
    lines = captureStdout([&] { dbvh_free(doomed); });
    EXPECT_TRUE(lines.contains(QStringLiteral("dbvh_delete: rollback!")));
    EXPECT_EQ(f.rows(), QStringList { QStringLiteral("7|'old'|'x'") });
}

// Beginning an update saves the values, and revert puts them back. Rows marked for insert have
// nothing to go back to and are removed.
TEST(DbvhRows, RevertRestoresSavedValuesAndDropsNewRows)
{
    Fixture f;
    RsPtr rs(dbvh_new(f.db.get(), "t", "t", 0, "id"));
    ASSERT_EQ(dbvh_select(rs.get()), 1);
    // The ring holds the links of the rows; the cast relies on links standing at the start of
    // dbvh_row.
    dbvh_row *loaded = reinterpret_cast<dbvh_row *>(rs->rows.next);
    ASSERT_EQ(dbvh_row_begin_update(loaded), 1);
    EXPECT_EQ(rs->last_mark, DBVH_MARK_UPDATE);
    prop_set(loaded->values, "name", "changed");
    // Returns the state the row had before the mark: begun here, and none in the later call on the
    // reverted row.
    EXPECT_EQ(dbvh_row_mark_update(loaded), DBVH_ROW_UPDATE_BEGUN);
    dbvh_row *added = dbvh_add_row(rs.get(), DBVH_ROW_NONE);
    dbvh_row_mark_insert(added);
    EXPECT_EQ(rs->last_mark, DBVH_MARK_INSERT);

    // Works for a single revert, which leaves the rows alone and sets the flag back to 0. The next
    // revert restores them.
    rs->keep_changes = 1;
    dbvh_revert(rs.get());
    EXPECT_STREQ(prop_get(loaded->values, "name"), "changed") << "kept once";
    EXPECT_EQ(rs->keep_changes, 0);
    dbvh_revert(rs.get());
    EXPECT_STREQ(prop_get(loaded->values, "name"), "old");
    EXPECT_EQ(loaded->state, DBVH_ROW_NONE);
    EXPECT_EQ(loaded->saved, nullptr);
    EXPECT_EQ(rs->rows.prev, &loaded->links) << "the insert row is gone";
    EXPECT_EQ(rs->last_mark, DBVH_MARK_NONE);

    // Marking an update on a loaded row makes it dirty; a delete mark alone does not.
    EXPECT_EQ(dbvh_row_mark_update(loaded), DBVH_ROW_NONE);
    EXPECT_EQ(loaded->dirty, 1);
    // The row is already dirty from the update mark above, so the flush will handle it, now as a
    // delete.
    dbvh_row_mark_delete(loaded);
    EXPECT_EQ(rs->last_mark, DBVH_MARK_DELETE);
    ASSERT_EQ(dbvh_flush(rs.get()), 1);
    EXPECT_TRUE(f.rows().isEmpty());
}

// The row goes from source to clip as a copy and from clip to target as a move, which leaves the
// clip empty. It arrives marked for insert, so the flush writes it to the other table.
TEST(DbvhRows, ClipAndPasteCarryOneRowIntoAnotherTable)
{
    Fixture f;
    dbh_exec_sql(f.db.get(), "CREATE TABLE u (id INTEGER PRIMARY KEY, name TEXT, note TEXT)");
    // The name and the table differ on purpose: clip_content must record the name "contacts" and
    // not "t".
    RsPtr source(dbvh_new(f.db.get(), "contacts", "t", 1, "id"));
    RsPtr clip(dbvh_new(f.db.get(), "clip", nullptr, 0, "id"));
    RsPtr target(dbvh_new(f.db.get(), "u", "u", 1, "id"));
    ASSERT_EQ(dbvh_select(source.get()), 1);
    prop_set(source->properties, "id", "7");
    dbvh_clip_row(clip.get(), reinterpret_cast<dbvh_row *>(source->rows.next));
    ASSERT_FALSE(sfl_ring_empty(&clip->rows));
    EXPECT_STREQ(prop_get(clip->properties, "clip_content"), "contacts");
    EXPECT_STREQ(prop_get(source->properties, "id"), "7") << "the source keeps its properties";
    dbvh_row *clipped = reinterpret_cast<dbvh_row *>(clip->rows.next);
    EXPECT_EQ(clipped->state, DBVH_ROW_NONE);
    EXPECT_STREQ(prop_get(clipped->values, "name"), "old");

    dbvh_row *pasted = dbvh_paste_row(clip.get(), target.get());
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->state, DBVH_ROW_INSERT);
    EXPECT_TRUE(sfl_ring_empty(&clip->rows));
    EXPECT_EQ(prop_get(clip->properties, "clip_content"), nullptr);
    EXPECT_EQ(dbvh_paste_row(clip.get(), target.get()), nullptr);
    // With key filling the old key 7 is not carried over. Table u is empty, so the pasted row gets
    // key 1.
    ASSERT_EQ(dbvh_flush(target.get()), 1);
    EXPECT_EQ(dbtest::shellRows(f.path, QStringLiteral("SELECT id, name, note FROM u")),
        QStringList { QStringLiteral("1|old|x") });
}

// ---- busy ----

TEST(DbqBusy, QueryOperationsExhaustTheSchedule)
{
    struct Case
    {
        const char *name;
        // Returns the result of the operation, which must be 0 once the schedule is used up.
        std::function<int(dbh *, dbvh *)> run;
    } cases[] = {
        { "dbq_query_vprintf",
            [](dbh *db, dbvh *) {
                dbq q;
                dbq_init(&q, db);
                const int ok = dbq_query_printf(&q, "%s", "SELECT * FROM t");
                EXPECT_TRUE(dbh_is_busy(q.result_code));
                dbq_reset(&q);
                return ok;
            } },
        { "dbq_query_vh_step", [](dbh *, dbvh *rs) { return dbvh_next(rs) != nullptr ? 1 : 0; } },
        { "dbvh_query", [](dbh *, dbvh *rs) { return dbvh_query(rs, "%s", "SELECT * FROM t"); } },
        { "dbq_execute_p",
            [](dbh *db, dbvh *) {
                dbq q;
                dbq_init(&q, db);
                return dbq_execute_p(&q, "INSERT INTO t VALUES (%i, 'a', 'b')", 8);
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RsPtr rs(dbvh_new(f.db.get(), "t", "t", 0, "id"));
        // Compiled before the peer takes its lock, so that for the step case it is the step that
        // meets the lock.
        ASSERT_EQ(dbvh_compile(rs.get(), "SELECT * FROM t"), 1);
        Peer peer(f.path);
        ASSERT_TRUE(peer.exec("BEGIN EXCLUSIVE"));
        RecordingSleeper sleeper;
        EXPECT_EQ(c.run(f.db.get(), rs.get()), 0);
        // Exactly one pass through the schedule; an operation that waited in two nested places
        // would pause more often.
        EXPECT_EQ(sleeper.pauses.size(), 30u);
        peer.exec("ROLLBACK");
    }
}

} // namespace
