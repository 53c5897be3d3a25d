// Database handles: the busy schedule against a second connection holding
// locks, nested transactions with their hooks, the statement cache, the
// synchronous switch, clones, the registry and allocation failures.
#include "groupware/db_registry.h"
#include "groupware/dbh.h"

#include "alloc_sweep.h"
#include "db_report.h"
#include "db_test_util.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstring>

namespace {

using dbtest::DbhPtr;
using dbtest::Peer;
using dbtest::RecordingSleeper;
using dbtest::StatementLog;

// Thirty pauses in all, a run of ten repeated three times. A wait that ends early is compared with
// a prefix of this list, so both the order and the length matter.
const std::vector<unsigned> kSchedule
    = { 1, 2, 4, 1, 3, 2, 1, 2, 6, 2, 1, 2, 4, 1, 3, 2, 1, 2, 6, 2, 1, 2, 4, 1, 3, 2, 1, 2, 6, 2 };

// Works on the raw connection, so it takes no part in the handle's busy waiting or statement
// cache. The table name is pasted into the text, which lets "aux.u" name a table of an attached
// file. A text that does not compile leaves s null; stepping null is a misuse error, so the result
// is -1 and cannot be mistaken for an empty table.
int countRows(dbh *db, const char *table)
{
    sqlite3_stmt *s = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    sqlite3_prepare_v2(dbh_connection(db), sql.c_str(), -1, &s, nullptr);
    const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
}

// ---- busy rule ----

struct BusyCase
{
    const char *name;
    // Pauses count from 1, so a value of 7 is also the number of pauses the test expects.
    int releaseOnPause; // 0: the lock is held throughout
    bool attachedText; // the two-statement text whose second one meets the lock
};

// The peer's lock goes away during a pause, so the attempt after that pause succeeds. Released on
// pause 7, the call sleeps 7 times and makes 8 attempts; held throughout, it sleeps 30 times,
// makes 31 attempts and returns 0.
TEST(DbhBusy, FollowsTheScheduleAndRetriesOnlyTheBusyStatement)
{
    const BusyCase cases[] = {
        { "held throughout", 0, false },
        { "released on the first pause", 1, false },
        { "released on the 7th pause", 7, false },
        { "second statement of two meets a locked attached file", 3, true },
        { "attached file locked throughout", 0, true },
    };
    for (const BusyCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dbtest::tempDb("busy.db");
        const std::string other = path + ".aux";
        DbhPtr db(dbh_new(path.c_str()));
        ASSERT_TRUE(db);
        ASSERT_TRUE(dbh_exec_sql(db.get(), "CREATE TABLE t (v)"));
        std::string sql = "INSERT INTO t VALUES (1)";
        std::string locked = path;
        if (c.attachedText) {
            // Attaching and creating aux.u must come before the peer locks the file, otherwise the
            // setup itself would be busy.
            const std::string attach = "ATTACH DATABASE '" + other + "' AS aux; CREATE TABLE aux.u (v)";
            ASSERT_TRUE(dbh_exec_sql(db.get(), attach.c_str()));
            sql = "INSERT INTO t VALUES (1); INSERT INTO aux.u VALUES (2)";
            // With the lock on the attached file alone, the insert into t goes through and the
            // second statement is the one that has to wait.
            locked = other;
        }
        Peer peer(locked);
        // An exclusive lock is taken at once, whereas a plain BEGIN would lock nothing until its
        // first statement.
        ASSERT_TRUE(peer.exec("BEGIN EXCLUSIVE"));
        RecordingSleeper sleeper([&](int pause) {
            if (pause == c.releaseOnPause)
                peer.exec("COMMIT");
        });
        // Created after the setup so that the CREATE and ATTACH statements stay out of the count.
        StatementLog log(dbh_connection(db.get()));

        const int ok = dbh_exec_sql(db.get(), sql.c_str());

        // The lock is never released when releaseOnPause is 0, so the whole schedule of 30 is used
        // up.
        const size_t pauses = c.releaseOnPause ? c.releaseOnPause : 30;
        EXPECT_EQ(ok, c.releaseOnPause ? 1 : 0);
        EXPECT_EQ(sleeper.pauses, std::vector<unsigned>(kSchedule.begin(), kSchedule.begin() + pauses));
        // The first statement of the two-statement text is logged once; a retry of the whole text
        // would log it again. Released on pause 3 this gives 1 + 3 + 1 = 5 statements, and with
        // the lock held throughout 1 + 30 + 1 = 32.
        const size_t firstRuns = c.attachedText ? 1 : 0;
        EXPECT_EQ(log.statements.size(), firstRuns + pauses + 1) << "attempts";
        // Frees the lock in the cases that hold it throughout, so that the counts below can read
        // the files. Where the peer has already committed there is nothing to roll back, and the
        // result is ignored.
        peer.exec("ROLLBACK");
        // The condition groups as (attachedText || releaseOnPause) ? 1 : 0. The first of two
        // statements commits by itself, so its row stays even when the call as a whole returns 0.
        EXPECT_EQ(countRows(db.get(), "t"), c.attachedText || c.releaseOnPause ? 1 : 0) << "first statement once";
        if (c.attachedText) {
            EXPECT_EQ(countRows(db.get(), "aux.u"), c.releaseOnPause ? 1 : 0);
        }
    }
}

// Drives the wait function directly. Thirty calls pause and return true; the 31st finds the
// schedule used up, returns false and adds no pause.
TEST(DbhBusy, BusyWaitCountsToTheEndOfTheSchedule)
{
    DbhPtr db(dbh_new(dbtest::tempDb("wait.db").c_str()));
    RecordingSleeper sleeper;
    // The caller owns the position in the schedule: it starts at 0 and is moved on by each call
    // that pauses.
    int counter = 0;
    int steps = 0;
    while (dbh_busy_wait(db.get(), &counter, SQLITE_BUSY, "dbq_query_vh_step"))
        ++steps;
    EXPECT_EQ(steps, 30);
    EXPECT_EQ(counter, 30);
    EXPECT_EQ(sleeper.pauses, kSchedule);
    // Extended result codes keep the primary code in the low byte: 261 & 255 and 517 & 255 are 5
    // (busy), 262 & 255 is 6 (locked). Comparing the full code with SQLITE_BUSY would miss these.
    EXPECT_TRUE(dbh_is_busy(261)); // SQLITE_BUSY_RECOVERY
    EXPECT_TRUE(dbh_is_busy(517)); // SQLITE_BUSY_SNAPSHOT
    EXPECT_TRUE(dbh_is_busy(262)); // SQLITE_LOCKED_SHAREDCACHE
    EXPECT_FALSE(dbh_is_busy(SQLITE_ERROR));
}

// ---- transactions ----

std::vector<std::string> g_hooks;
// Both hooks write to the shared g_hooks list with a prefix of their own, so a test sees which
// kind ran, with which key and in what order. Tests clear the list before the part they measure.
void commitHook(dbh *, const char *key) { g_hooks.push_back(std::string("commit:") + key); }
void rollbackHook(dbh *, const char *key) { g_hooks.push_back(std::string("rollback:") + key); }

struct TransactionCase
{
    const char *name;
    // X and F go around the level counter and add no digit to the results.
    const char *steps; // B begin, E exclusive begin, C commit, R rollback,
                       // X raw "BEGIN", F a row violating a deferred key
    const char *results; // '1' / '0' per B, E, C, R step
    std::vector<std::string> sql; // what ran, in order
    std::vector<std::string> hooks;
};

// Only the outermost begin and commit reach SQLite. In BBRC the inner rollback lowers the level
// from 2 to 1 and returns 1, and the last commit then really commits. In BFC the deferred key
// makes COMMIT fail, so a ROLLBACK follows, the result is 0 and the rollback hook runs instead of
// the commit hook. A stray rollback returns 0 yet still runs its hook, while a stray commit runs
// none.
TEST(DbhTransactions, CountNestingAndRunHooksOnlyAfterTheirOutcome)
{
    const TransactionCase cases[] = {
        { "begin begin commit commit", "BBCC", "1111", { "BEGIN", "COMMIT" }, { "commit:k" } },
        { "inner rollback is only counted", "BBRC", "1111", { "BEGIN", "COMMIT" }, { "commit:k" } },
        { "exclusive begin, rollback", "ER", "11", { "BEGIN EXCLUSIVE TRANSACTION ", "ROLLBACK" }, { "rollback:k" } },
        { "stray commit keeps the level at 0", "CBBCC", "01111", { "COMMIT", "BEGIN", "COMMIT" }, { "commit:k" } },
        { "stray rollback keeps the level at 0", "RBC", "011", { "ROLLBACK", "BEGIN", "COMMIT" },
            { "rollback:k", "commit:k" } },
        { "failed BEGIN leaves level 0", "XBR", "01", { "BEGIN", "BEGIN", "ROLLBACK" }, { "rollback:k" } },
        { "failed COMMIT is rolled back", "BFC", "10",
            { "BEGIN", "INSERT INTO child VALUES (99)", "COMMIT", "ROLLBACK" }, { "rollback:k" } },
        { "nested failed COMMIT", "BBFCC", "1110", { "BEGIN", "INSERT INTO child VALUES (99)", "COMMIT", "ROLLBACK" },
            { "rollback:k" } },
    };
    for (const TransactionCase &c : cases) {
        SCOPED_TRACE(c.name);
        DbhPtr db(dbh_new(dbtest::tempDb("tx.db").c_str()));
        ASSERT_TRUE(dbh_exec_sql(db.get(),
            "PRAGMA foreign_keys = ON; CREATE TABLE parent (id PRIMARY KEY);"
            "CREATE TABLE child (p REFERENCES parent (id) DEFERRABLE INITIALLY "
            "DEFERRED)"));
        ASSERT_TRUE(dbh_add_commit_hook(db.get(), commitHook, "k"));
        // Had the second add been accepted, each commit would record "commit:k" twice and the hook
        // lists below would not match.
        ASSERT_FALSE(dbh_add_commit_hook(db.get(), commitHook, "k")) << "same key twice";
        ASSERT_TRUE(dbh_add_rollback_hook(db.get(), rollbackHook, "k"));
        ASSERT_FALSE(dbh_add_rollback_hook(db.get(), rollbackHook, "k"));
        // The list is global and still holds what the previous case recorded.
        g_hooks.clear();
        StatementLog log(dbh_connection(db.get()));
        std::string results;
        for (const char *s = c.steps; *s; ++s) {
            switch (*s) {
            case 'B':
                results += dbh_transaction_begin(db.get(), 0) ? '1' : '0';
                break;
            case 'E':
                results += dbh_transaction_begin(db.get(), 1) ? '1' : '0';
                break;
            case 'C':
                results += dbh_transaction_commit(db.get()) ? '1' : '0';
                break;
            case 'R':
                results += dbh_transaction_rollback(db.get()) ? '1' : '0';
                break;
            case 'X':
                // Opens a transaction that the handle does not count. The next begin therefore
                // sends a BEGIN that SQLite refuses, and the rollback at level 0 ends this one.
                dbh_exec_sql(db.get(), "BEGIN");
                break;
            case 'F':
                dbh_exec_sql(db.get(), "INSERT INTO child VALUES (99)");
                break;
            }
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(log.statements, c.sql);
        EXPECT_EQ(g_hooks, c.hooks);
        // Whatever the steps were, the handle and SQLite must agree at the end: level 0,
        // autocommit on, no owning thread and no child row left behind.
        EXPECT_EQ(db->transaction_level, 0);
        EXPECT_TRUE(sqlite3_get_autocommit(dbh_connection(db.get()))) << "no transaction left open";
        EXPECT_EQ(dbh_transaction_thread(db.get()), pthread_t(0));
        EXPECT_EQ(countRows(db.get(), "child"), 0);
    }
}

// Uses the exclusive form because a plain BEGIN takes no lock and would succeed in spite of the
// peer.
TEST(DbhTransactions, BusyBeginFailsAfterTheScheduleAndLeavesNothingOpen)
{
    const std::string path = dbtest::tempDb("txbusy.db");
    DbhPtr db(dbh_new(path.c_str()));
    ASSERT_TRUE(dbh_exec_sql(db.get(), "CREATE TABLE t (v)"));
    Peer peer(path);
    ASSERT_TRUE(peer.exec("BEGIN EXCLUSIVE"));
    RecordingSleeper sleeper;
    EXPECT_EQ(dbh_transaction_begin(db.get(), 1), 0);
    EXPECT_EQ(sleeper.pauses.size(), 30u);
    EXPECT_EQ(db->transaction_level, 0);
    peer.exec("COMMIT");
    // If the failed begin had raised the level, this one would be counted as nested and no
    // transaction would really be open.
    EXPECT_EQ(dbh_transaction_begin(db.get(), 1), 1) << "a later begin is an outermost one again";
    EXPECT_TRUE(dbh_exec_sql(db.get(), "INSERT INTO t VALUES (1)"));
    EXPECT_EQ(dbh_transaction_commit(db.get()), 1);
    EXPECT_EQ(countRows(db.get(), "t"), 1);
}

// ---- statements ----

TEST(DbhStatements, RewritesPlaceholdersAndBindsInOrder)
{
    // The rewriting rules by example: %% becomes a single %, the letters i, q and s become ? and
    // are noted in order, and another letter after % is dropped together with it, so 'a%d%xb'
    // shrinks to 'ab'. Quotes make no difference. In '%%i' the pair is consumed first, leaving a
    // plain i that binds nothing. A lone % at the end is dropped.
    struct Case
    {
        const char *text, *rewritten, *letters;
    } cases[] = {
        { "SELECT '%%'", "SELECT '%'", "" },
        { "SELECT %i, %q, %s", "SELECT ?, ?, ?", "iqs" },
        { "SELECT 'a%d%xb'", "SELECT 'ab'", "" },
        { "SELECT '%%i', %q", "SELECT '%i', ?", "q" },
        { "SELECT 5 %", "SELECT 5 ", "" },
    };
    DbhPtr db(dbh_new(dbtest::tempDb("stmt.db").c_str()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string letters = c.letters;
        // A variable argument list cannot be built at run time, so the call is picked by the
        // letters. The arguments must match them in number and type: an int for i, texts for q and
        // s.
        dbh_stmt *s = letters == "iqs" ? dbh_prepare_stmt(db.get(), c.text, 1, "a", "b")
            : letters == "q"           ? dbh_prepare_stmt(db.get(), c.text, "a")
                                       : dbh_prepare_stmt(db.get(), c.text);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(sqlite3_sql(s->stmt), c.rewritten);
        EXPECT_STREQ(s->letters, c.letters);
        EXPECT_EQ(sqlite3_step(s->stmt), SQLITE_ROW);
        dbh_stmt_reset(s);
    }
    EXPECT_EQ(dbh_prepare_stmt(db.get(), "SELEC %i", 1), nullptr) << "a text that does not compile";
}

// Values are bound to the ? marks, so the apostrophe in "it's" needs no doubling and a null
// pointer arrives as SQL NULL, which makes the third column 1.
TEST(DbhStatements, BindsIntegersTextsAndNullAndReusesByText)
{
    DbhPtr db(dbh_new(dbtest::tempDb("bind.db").c_str()));
    const char *sql = "SELECT %i + 1, %q, %s IS NULL";
    dbh_stmt *s = dbh_prepare_stmt(db.get(), sql, 7, "it's", nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(sqlite3_step(s->stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s->stmt, 0), 8);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s->stmt, 1)), "it's");
    EXPECT_EQ(sqlite3_column_int(s->stmt, 2), 1);
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset has
    // to come before the text is prepared again.
    dbh_stmt_reset(s);

    // An equal text at another address finds the same statement, rebound.
    std::string copy = sql;
    // The new values show that nothing is left of the first binding: 1 + 1 gives 2, the second
    // column is now NULL and "x" IS NULL gives 0.
    dbh_stmt *again = dbh_prepare_stmt(db.get(), copy.c_str(), 1, nullptr, "x");
    EXPECT_EQ(again, s);
    ASSERT_EQ(sqlite3_step(again->stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(again->stmt, 0), 2);
    EXPECT_EQ(sqlite3_column_type(again->stmt, 1), SQLITE_NULL);
    EXPECT_EQ(sqlite3_column_int(again->stmt, 2), 0);
    dbh_stmt_reset(again);
    EXPECT_EQ(dbh_stmt_cache_count(db.get()), 1);
}

// The buffer keeps its address while its content changes. A cache that compared addresses would
// hand back the statement for 1 when asked for 2.
TEST(DbhStatements, TextsBuiltInTurnInOneBufferRunTheirOwnStatement)
{
    DbhPtr db(dbh_new(dbtest::tempDb("buffer.db").c_str()));
    char buffer[64];
    for (int value : { 1, 2, 3 }) {
        // The %d is replaced here by snprintf, so the cache receives three finished texts without
        // placeholders and keeps three entries.
        std::snprintf(buffer, sizeof buffer, "SELECT %d AS v", value);
        dbh_stmt *s = dbh_prepare_stmt(db.get(), buffer);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(sqlite3_step(s->stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(s->stmt, 0), value);
        dbh_stmt_reset(s);
    }
    EXPECT_EQ(dbh_stmt_cache_count(db.get()), 3);
}

TEST(DbhStatements, CacheIsBoundedAndKeepsAStatementInUse)
{
    DbhPtr db(dbh_new(dbtest::tempDb("bound.db").c_str()));
    dbh_stmt *held = dbh_prepare_stmt(db.get(), "SELECT 'held'");
    ASSERT_NE(held, nullptr);
    // Set by hand to stand for a query that is still stepping. The mark must keep the statement
    // from being dropped while 600 other texts pass through the cache.
    held->in_use = 1;
    ASSERT_EQ(sqlite3_step(held->stmt), SQLITE_ROW);
    for (int i = 0; i < 600; ++i) {
        const std::string text = "SELECT " + std::to_string(i);
        ASSERT_NE(dbh_prepare_stmt(db.get(), text.c_str()), nullptr);
        EXPECT_LE(dbh_stmt_cache_count(db.get()), DBH_STMT_CACHE_LIMIT);
    }
    // Reads the row stepped before the loop. It is still there only if the statement was neither
    // finalized nor reset in between.
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(held->stmt, 0)), "held") << "still stepping";
    EXPECT_EQ(dbh_prepare_stmt(db.get(), "SELECT 'held'"), held);
    held->in_use = 0;
    dbh_stmt_reset(held);
    // The most recently used texts stay; the oldest went first.
    const int before = dbh_stmt_cache_count(db.get());
    // The last text prepared in the loop is found again, so no entry is added.
    dbh_prepare_stmt(db.get(), "SELECT 599");
    EXPECT_EQ(dbh_stmt_cache_count(db.get()), before);
}

// ---- synchronous, clone, trace, delete ----

int synchronousOf(sqlite3 *c)
{
    // Asks SQLite itself, not the value stored in the handle, so a test can tell the two apart.
    // SQLite answers 0 for OFF, 1 for NORMAL and 2 for FULL.
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(c, "PRAGMA synchronous", -1, &s, nullptr);
    const int v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    return v;
}

TEST(DbhHandle, SynchronousRunsThePragmaOnlyOnAChangeAndStoresEvenAFailure)
{
    DbhPtr db(dbh_new(dbtest::tempDb("sync.db").c_str()));
    StatementLog log(dbh_connection(db.get()));
    dbh_set_synchronous(db.get(), 1);
    EXPECT_TRUE(log.statements.empty());
    dbh_set_synchronous(db.get(), 0);
    dbh_set_synchronous(db.get(), 0);
    EXPECT_EQ(log.statements, std::vector<std::string> { "PRAGMA synchronous = OFF;" });
    EXPECT_EQ(synchronousOf(dbh_connection(db.get())), 0);

    // Inside a transaction SQLite refuses the change; the value is stored anyway.
    ASSERT_TRUE(dbh_transaction_begin(db.get(), 0));
    log.statements.clear();
    dbh_set_synchronous(db.get(), 1);
    // From here the stored value and the connection differ: the handle says 1 while SQLite still
    // works with 0.
    EXPECT_EQ(db->synchronous, 1);
    EXPECT_EQ(synchronousOf(dbh_connection(db.get())), 0);
    // The comparison is with the stored value, so this call sees no change, although the
    // connection never took the first one.
    dbh_set_synchronous(db.get(), 1);
    EXPECT_EQ(log.statements.size(), 1u);
    dbh_transaction_commit(db.get());
}

TEST(DbhHandle, CloneKeepsIdPropertiesHooksAndSwitchesItsOwnConnection)
{
    DbhPtr db(dbh_new(dbtest::tempDb("clone.db").c_str()));
    DbhPtr other(dbh_new(dbtest::tempDb("other.db").c_str()));
    EXPECT_EQ(other->serial_id, db->serial_id + 1);
    prop_set(db->properties, "dial_rule_id", "4");
    dbh_add_commit_hook(db.get(), commitHook, "notices");
    dbh_add_rollback_hook(db.get(), rollbackHook, "notices");
    dbh_set_synchronous(db.get(), 0);

    DbhPtr clone(dbh_clone(db.get()));
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->serial_id, db->serial_id);
    EXPECT_STREQ(prop_get(clone->properties, "dial_rule_id"), "4");
    EXPECT_EQ(clone->synchronous, 0);
    EXPECT_EQ(synchronousOf(dbh_connection(clone.get())), 0);
    EXPECT_NE(dbh_connection(clone.get()), dbh_connection(db.get()));
    g_hooks.clear();
    dbh_transaction_begin(clone.get(), 0);
    dbh_transaction_commit(clone.get());
    dbh_transaction_begin(clone.get(), 0);
    dbh_transaction_rollback(clone.get());
    // One commit and one rollback on the clone reach the hooks that were added to the original
    // handle.
    EXPECT_EQ(g_hooks, (std::vector<std::string> { "commit:notices", "rollback:notices" }));
    DbhPtr next(dbh_new(dbtest::tempDb("next.db").c_str()));
    EXPECT_EQ(next->serial_id, other->serial_id + 1) << "a clone takes no new id";
}

// Two kinds of lines are told apart. The "SQL" line follows the switch at the time of the call;
// the "T:" and "P:" lines depend on the switch when the handle was made.
TEST(DbhHandle, TraceLinesOnlyForHandlesCreatedWithTraceOn)
{
    using zq::fixture::captureStdout;
    for (int traceAtCreation : { 1, 0 }) {
        SCOPED_TRACE(traceAtCreation);
        dbq_set_trace(traceAtCreation);
        DbhPtr db(dbh_new(dbtest::tempDb("trace.db").c_str()));
        // Turned on for both rounds, so that the round created without trace still prints its
        // "SQL" line.
        dbq_set_trace(1);
        const QStringList lines = captureStdout([&] { dbh_exec_sql(db.get(), "SELECT 42"); });
        // The switch is global and would otherwise stay on for the tests that follow.
        dbq_set_trace(0);
        const QString connection = QString::asprintf("%p", static_cast<void *>(dbh_connection(db.get())));
        EXPECT_TRUE(lines.contains(QStringLiteral("SQL (dbh_exec_sql): %1 SELECT 42").arg(connection)));
        EXPECT_EQ(lines.contains(QStringLiteral("T: %1: SELECT 42").arg(connection)), traceAtCreation == 1);
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^P: %1: -?\\d+ns$").arg(connection))).size(),
            traceAtCreation);
    }
}

// SQLite does not close a connection that still has an unfinalized statement. The handle goes
// away, the connection stays open, and the test has to close it.
TEST(DbhHandle, DeleteWithAnOpenStatementReportsPendingTransactions)
{
    dbh *db = dbh_new(dbtest::tempDb("pending.db").c_str());
    // Fetched before the delete, because the handle can no longer be asked afterwards.
    sqlite3 *connection = dbh_connection(db);
    sqlite3_stmt *open = nullptr;
    sqlite3_prepare_v2(connection, "SELECT 1", -1, &open, nullptr);
    const QStringList lines = zq::fixture::captureStdout([&] { dbh_delete(db); });
    EXPECT_TRUE(lines.contains(QStringLiteral("dbh_delete: pending transactions!")));
    sqlite3_finalize(open);
    EXPECT_EQ(sqlite3_close(connection), SQLITE_OK);
}

// SQLite creates a missing database file but no missing folders, so this path cannot be opened.
TEST(DbhHandle, OpenFailureGivesNone)
{
    const std::string path = dbtest::tempDb("x") + "/missing/folder/x.db";
    const QStringList lines = zq::fixture::captureStdout([&] { EXPECT_EQ(dbh_new(path.c_str()), nullptr); });
    EXPECT_TRUE(lines.filter(QStringLiteral("fatal sqlite error: ")).size() == 1);
}

// ---- registry ----

std::vector<std::pair<dbh *, void *>> g_callbacks;
void recordCallback(dbh *db, void *argument) { g_callbacks.emplace_back(db, argument); }

// One name may be opened several times. Find and close both take the earliest entry, so closing
// "contact" uncovers the second handle, and a third close finds nothing and returns 0.
TEST(DbRegistry, KeepsDuplicatesFindsTheFirstAndClosesIt)
{
    db_registry *r = db_registry_new();
    int argument = 1;
    g_callbacks.clear();
    dbh *first = db_registry_open(r, "contact", dbtest::tempDb("a.db").c_str(), recordCallback, &argument);
    dbh *second = db_registry_open(r, "contact", dbtest::tempDb("b.db").c_str(), recordCallback, nullptr);
    dbh *bill = db_registry_open(r, "bill", dbtest::tempDb("c.db").c_str(), nullptr, nullptr);
    ASSERT_TRUE(first && second && bill);
    // The callback runs once per open with the argument passed on as it is, null included. The
    // "bill" entry was opened without a callback and leaves no record.
    EXPECT_EQ(g_callbacks, (std::vector<std::pair<dbh *, void *>> { { first, &argument }, { second, nullptr } }));
    EXPECT_EQ(db_registry_find(r, "contact"), first);
    EXPECT_EQ(db_registry_find(r, "profile"), nullptr);
    EXPECT_EQ(db_registry_close(r, "contact"), 1);
    EXPECT_EQ(db_registry_find(r, "contact"), second);
    EXPECT_EQ(db_registry_close(r, "contact"), 1);
    EXPECT_EQ(db_registry_close(r, "contact"), 0);
    EXPECT_EQ(db_registry_find(r, "bill"), bill);
    db_registry_clear(r);
    // Clearing empties the registry but keeps it usable, so it can still be searched before it is
    // freed.
    EXPECT_EQ(db_registry_find(r, "bill"), nullptr);
    db_registry_free(r);
    db_registry_free(nullptr);
    dbh_delete(nullptr);
}

// ---- allocation failures ----

TEST(DbhAllocation, EveryFailureIsReportedAndFreesWhatWasMade)
{
    const std::string path = dbtest::tempDb("alloc.db");
    // The callable tells the sweep whether its round succeeded. It must clean up after itself
    // either way, so dbh_delete is also called with the null result of a failed round.
    cstest::sweepAllocations("dbh_new", [&] {
        dbh *db = dbh_new(path.c_str());
        const bool ok = db != nullptr;
        if (!ok) {
            EXPECT_EQ(last_call_failed, 1);
        }
        dbh_delete(db);
        return ok;
    });
    DbhPtr db(dbh_new(path.c_str()));
    int n = 0;
    cstest::sweepAllocations("dbh_prepare_stmt", [&] {
        // The counter makes a new text for each round; a repeated one could be found in the cache
        // and skip the allocations under test.
        const std::string text = "SELECT %i, " + std::to_string(n++);
        dbh_stmt *s = dbh_prepare_stmt(db.get(), text.c_str(), 1);
        if (!s) {
            EXPECT_EQ(last_call_failed, 1);
        }
        return s != nullptr;
    });
    cstest::sweepAllocations("dbh_add_commit_hook", [&] {
        // A key that is already present is refused with 0, which would look like a failed
        // allocation, so each round uses a fresh one.
        const std::string key = "k" + std::to_string(n++);
        return dbh_add_commit_hook(db.get(), commitHook, key.c_str()) == 1;
    });
    db_registry *r = db_registry_new();
    cstest::sweepAllocations("db_registry_open", [&] {
        dbh *h = db_registry_open(r, "contact", path.c_str(), nullptr, nullptr);
        // Drops what the round opened, so that handles do not pile up under the same name.
        db_registry_clear(r);
        return h != nullptr;
    });
    db_registry_free(r);
}

} // namespace
