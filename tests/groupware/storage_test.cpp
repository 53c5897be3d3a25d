// The storage registry and its change notices, on a small backend of the
// test's own over one table: the defaults of a bare backend, the notice
// table of store/delete/commit/rollback sequences (also nested, and a
// COMMIT that fails), which observer receives, removal, ids, and hooks that
// outlive the registry.
#include "groupware/gw_object.h"
#include "groupware/storage.h"
#include "groupware/storage_rows.h"

#include "db_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dbtest::DbhPtr;

// Exercises the storage registry through a backend whose functions mostly forward to the
// storage_rows helpers, over the one-column table t. Each fixture test gets its own handle, a new
// registry and that backend under the name test_db. Stores and deletes go through the registry by
// name, and the observers write what they hear to g_log, while g_idSelections counts how often the
// id selection ran. Both globals outlive a test, so SetUp resets them. A registry has to exist
// before a backend is registered, and a backend before it can be observed.
int g_idSelections = 0;

char *whereFor(dbh *, const void *object)
{
    return storage_rows_where("t", "id", gw_object_id((const gw_object *)object));
}
char *keyOf(dbh *, const void *object) { return storage_rows_key(object); }
storage_iter *selectIds(dbh *db, const char *selection)
{
    // Counted before the helper runs, so a selection that finds nothing counts too.
    ++g_idSelections;
    return storage_rows_select_ids(db, "t", "id", selection);
}
int countRows(dbh *db, const char *selection) { return storage_rows_count(db, selection); }
int storeRow(dbh *db, void *object)
{
    // The value from begin goes back to commit, so a store made inside the caller's transaction
    // leaves the outermost COMMIT to the caller.
    const int begun = storage_rows_begin(db);
    // OR REPLACE lets a test store the same id twice without tripping over the primary key.
    storage_rows_exec(db, "INSERT OR REPLACE INTO t (id) VALUES (%q)", gw_object_id((gw_object *)object));
    storage_rows_commit(db, begun);
    return 1;
}
int deleteRows(dbh *db, const char *selection) { return storage_rows_delete(db, selection); }

void registerTestBackend(const char *name)
{
    // The null leaves test_db without a row select; no test here calls storage_select on it. A
    // failing ASSERT ends only this helper, not the test that called it.
    ASSERT_TRUE(storage_register(name, whereFor, keyOf, selectIds, nullptr, countRows, storeRow, deleteRows,
        storage_same_serial, storage_handle_hooks));
}

// What the observers heard, in order: "<observer argument>:<kind>:<id>".
std::vector<std::string> g_log;
void onStored(storage_observer *o, const char *id)
{
    // The argument is read as a C string. Tests that add an observer with a null argument must
    // therefore not cause a notice for it.
    g_log.push_back(std::string(static_cast<const char *>(o->argument)) + ":stored:" + id);
}
void onDeleted(storage_observer *o, const char *id)
{
    g_log.push_back(std::string(static_cast<const char *>(o->argument)) + ":deleted:" + id);
}

class Storage : public ::testing::Test
{
protected:
    // The order counts: the handle comes before the tables, and the registry before the backend
    // that is put into it.
    void SetUp() override
    {
        g_log.clear();
        g_idSelections = 0;
        // The path is kept because some tests open a second handle on the file or read it from
        // outside the handle.
        path_ = dbtest::tempDb("storage.db");
        db_.reset(dbh_new(path_.c_str()));
        ASSERT_TRUE(db_);
        ASSERT_TRUE(dbh_exec_sql(db_.get(),
            "CREATE TABLE t (id TEXT PRIMARY KEY);"
            "CREATE TABLE parent (id TEXT PRIMARY KEY);"
            "CREATE TABLE child (pid TEXT REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"
            "PRAGMA foreign_keys = ON;"));
        ASSERT_TRUE(storage_registry_create());
        registerTestBackend("test_db");
    }
    void TearDown() override
    {
        // The registry goes first, while the handle is still open: freeing it calls the change
        // hook of each observer left, and that hook is given the handle.
        storage_registry_free();
        db_.reset();
    }
    // The object lives only for this call. A null db means the fixture's own handle; the result is
    // that of storage_store, 1 with the test backend.
    int store(const char *id, dbh *db = nullptr)
    {
        gw_object o;
        gw_object_init(&o);
        gw_object_set_id(&o, id);
        const int result = storage_store("test_db", db ? db : db_.get(), &o);
        gw_object_deinit(&o);
        return result;
    }
    std::string path_;
    DbhPtr db_;
};

// A backend may be registered with a name and nothing else. Each call then answers a fixed
// default: null for texts and iterators, -1 for a count, 3 for a store or delete that has no
// function behind it.
TEST_F(Storage, ABackendWithOnlyANameAnswersTheDefaults)
{
    ASSERT_TRUE(
        storage_register("bare_db", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    gw_object o;
    gw_object_init(&o);
    gw_object_set_id(&o, "x");
    EXPECT_EQ(storage_where_for("bare_db", db_.get(), &o), nullptr);
    EXPECT_EQ(storage_key_of("bare_db", db_.get(), &o), nullptr);
    EXPECT_EQ(storage_select("bare_db", db_.get(), "t"), nullptr);
    EXPECT_EQ(storage_select_ids("bare_db", db_.get(), "t"), nullptr);
    EXPECT_EQ(storage_count("bare_db", db_.get(), "t"), -1);
    // 3 differs from the 0 of an unregistered name and from the 1 and 2 that the test backend's
    // store and delete give.
    EXPECT_EQ(storage_store("bare_db", db_.get(), &o), 3);
    EXPECT_EQ(storage_delete("bare_db", db_.get(), "t"), 3);
    EXPECT_EQ(storage_delete_object("bare_db", db_.get(), &o), 0); // no selection text
    // Without a change hook nobody may observe it.
    EXPECT_EQ(storage_observer_add("bare_db", db_.get(), nullptr, onDeleted, onStored), -1);
    gw_object_deinit(&o);
    EXPECT_STREQ(object_storage_backend_type()->name, "object_storage_backend");
    // The iterator functions accept null, so the null of a failed select can be passed on to them.
    EXPECT_EQ(storage_iter_next(nullptr), nullptr);
    EXPECT_EQ(storage_iter_next_id(nullptr), nullptr);
    storage_iter_free(nullptr);
}

TEST_F(Storage, ANameThatIsNotRegisteredTouchesNoBackend)
{
    // This observer is here to show that calls under the wrong name neither reach it nor remove
    // it.
    const int id = storage_observer_add("test_db", db_.get(), (void *)"A", onDeleted, onStored);
    ASSERT_GE(id, 0);
    // The null object shows that the name is looked up before the object is used.
    EXPECT_EQ(storage_store("nope_db", db_.get(), nullptr), 0);
    EXPECT_EQ(storage_delete("nope_db", db_.get(), "t"), 0);
    EXPECT_EQ(storage_count("nope_db", db_.get(), "t"), -1);
    EXPECT_EQ(storage_select("nope_db", db_.get(), "t"), nullptr);
    EXPECT_EQ(storage_observer_add("nope_db", db_.get(), nullptr, onDeleted, onStored), -1);
    EXPECT_EQ(storage_observer_remove("nope_db", id), 0);
    EXPECT_EQ(g_idSelections, 0);
    // An empty transaction runs the commit hook with nothing queued; a notice wrongly queued above
    // would come out here.
    EXPECT_TRUE(dbh_transaction_begin(db_.get(), 1));
    EXPECT_TRUE(dbh_transaction_commit(db_.get()));
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(storage_observer_remove("test_db", id), 1);
}

// One step of a notice sequence on the handle.
void run(dbh *db, const std::string &step, Storage *)
{
    // A step is a letter, a space and an argument: "S a" gives S and a. The size check matters for
    // "B", where substr(2) would throw because it starts beyond the end.
    const std::string op = step.substr(0, 1), arg = step.size() > 2 ? step.substr(2) : std::string();
    if (op == "S") {
        gw_object o;
        gw_object_init(&o);
        gw_object_set_id(&o, arg.c_str());
        EXPECT_EQ(storage_store("test_db", db, &o), 1);
        gw_object_deinit(&o);
    } else if (op == "D") {
        const std::string selection = arg == "*" ? "t" : "t WHERE t.id='" + arg + "'";
        // The answer is 2 even when no row matches, as in the step "D zz".
        EXPECT_EQ(storage_delete("test_db", db, selection.c_str()), 2);
    } else if (op == "B") {
        EXPECT_TRUE(dbh_transaction_begin(db, 1));
    } else if (op == "C") {
        // The result is not checked, since after step F this COMMIT is meant to fail; the log, the
        // rows and the transaction level show the outcome.
        dbh_transaction_commit(db);
    } else if (op == "R") {
        EXPECT_TRUE(dbh_transaction_rollback(db));
    } else if (op == "F") { // a row that makes the outermost COMMIT fail
        EXPECT_TRUE(dbh_exec_sql(db, "INSERT INTO child (pid) VALUES ('missing')"));
    } else if (op == ".") {
        // The dot marks a moment in the log, so the expected log tells notices heard before it
        // from those heard after it.
        g_log.push_back(".");
    }
}

TEST_F(Storage, NoticesReachTheObserverOnlyAfterTheOutermostCommit)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> steps;
        std::vector<std::string> log;
        const char *rows; // ids left in t
    };
    // Trace of the inner rollback: B, B raise the level to 2, S a queues a notice, R takes back
    // one level and keeps both row and notice, the dot is logged, and C at the outermost level
    // delivers. With C before R, the rollback is the outermost end, so the row and its notice are
    // both lost.
    const Case cases[] = {
        { "a store on its own commits at once", { "S a", "." }, { "A:stored:a", "." }, "a" },
        { "inside a transaction it waits for the commit", { "B", "S a", ".", "C" }, { ".", "A:stored:a" }, "a" },
        { "a rollback drops the notice; the next store is heard", { "B", "S a", "R", ".", "B", "S b", "C" },
            { ".", "A:stored:b" }, "b" },
        { "nested: only the outermost commit delivers", { "B", "B", "S a", "C", ".", "C" }, { ".", "A:stored:a" },
            "a" },
        { "an inner rollback drops nothing", { "B", "B", "S a", "R", ".", "C" }, { ".", "A:stored:a" }, "a" },
        { "an outer rollback after an inner commit drops it", { "B", "B", "S a", "C", "R", ".", "S b" },
            { ".", "A:stored:b" }, "b" },
        { "deletes are heard per selected id in order", { "S a", "S b", "S c", ".", "B", "D *", "S d", "C" },
            { "A:stored:a", "A:stored:b", "A:stored:c", ".", "A:deleted:a", "A:deleted:b", "A:deleted:c",
                "A:stored:d" },
            "d" },
        { "a delete selecting nothing is not heard", { "D zz", "." }, { "." }, "" },
        { "a failed COMMIT drops the notices like a rollback", { "B", "S a", "F", "C", ".", "S b" },
            { ".", "A:stored:b" }, "b" },
        { "store and delete in one transaction", { "B", "S a", "D a", "C" }, { "A:stored:a", "A:deleted:a" }, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file and handle. Clearing goes by plain SQL and before the observer
        // is added, so it leaves no notice in the log.
        ASSERT_TRUE(dbh_exec_sql(db_.get(), "DELETE FROM t; DELETE FROM child"));
        g_log.clear();
        const int id = storage_observer_add("test_db", db_.get(), (void *)"A", onDeleted, onStored);
        ASSERT_GE(id, 0);
        for (const std::string &step : c.steps)
            run(db_.get(), step, this);
        EXPECT_EQ(g_log, c.log);
        // The rows are read by path and not through the handle, so only committed ones count; they
        // are sorted and joined with commas to compare with rows.
        EXPECT_EQ(
            dbtest::shell(path_, QStringLiteral("SELECT group_concat(id, ',') FROM (SELECT id FROM t ORDER BY id)"))
                .trimmed(),
            QString::fromLatin1(c.rows));
        // Has to hold after a failed COMMIT as well, or the next case would start inside a
        // leftover transaction.
        EXPECT_EQ(db_->transaction_level, 0);
        EXPECT_EQ(storage_observer_remove("test_db", id), 1);
    }
}

// Naming the deleted rows costs an extra id selection before the delete. The counter shows that it
// is made only while some observer of the backend has a deleted callback.
TEST_F(Storage, SelectionsRunOnlyForObserversThatTakeDeletedNotices)
{
    EXPECT_EQ(store("a"), 1);
    EXPECT_EQ(storage_delete("test_db", db_.get(), "t"), 2);
    EXPECT_EQ(g_idSelections, 0); // no observer
    const int storedOnly = storage_observer_add("test_db", db_.get(), (void *)"A", nullptr, onStored);
    EXPECT_EQ(store("b"), 1);
    EXPECT_EQ(storage_delete("test_db", db_.get(), "t"), 2);
    EXPECT_EQ(g_idSelections, 0);
    EXPECT_EQ(g_log, std::vector<std::string> { "A:stored:b" });
    // B comes second and never receives, yet its deleted callback is enough to switch the
    // selection on.
    const int deletedOnly = storage_observer_add("test_db", db_.get(), (void *)"B", onDeleted, nullptr);
    EXPECT_EQ(store("c"), 1);
    EXPECT_EQ(storage_delete("test_db", db_.get(), "t"), 2);
    EXPECT_EQ(g_idSelections, 1);
    // Both notices went to the first observer, which hears only stores.
    EXPECT_EQ(g_log, (std::vector<std::string> { "A:stored:b", "A:stored:c" }));
    // Flags follow removals: back to no selection.
    EXPECT_EQ(storage_observer_remove("test_db", deletedOnly), 1);
    EXPECT_EQ(storage_delete("test_db", db_.get(), "t"), 2);
    EXPECT_EQ(g_idSelections, 1);
    EXPECT_EQ(storage_observer_remove("test_db", storedOnly), 1);
    EXPECT_EQ(storage_observer_remove("test_db", storedOnly), 0);
}

TEST_F(Storage, OnlyTheFirstMatchingObserverReceives)
{
    // A second handle on the same file, opened separately, counts as another database for the
    // matching.
    DbhPtr other(dbh_new(path_.c_str()));
    const int a = storage_observer_add("test_db", db_.get(), (void *)"A", onDeleted, onStored);
    const int b = storage_observer_add("test_db", db_.get(), (void *)"B", onDeleted, onStored);
    const int c = storage_observer_add("test_db", other.get(), (void *)"C", onDeleted, onStored);
    EXPECT_EQ(store("x"), 1);
    EXPECT_EQ(store("y", other.get()), 1);
    EXPECT_EQ(g_log, (std::vector<std::string> { "A:stored:x", "C:stored:y" }));
    // The hooks went onto each handle once.
    auto ringSize = [](const ring_link *head) {
        // The head is a link of the ring but no entry: the walk ends on coming back to it, and an
        // empty ring gives 0.
        int n = 0;
        for (const ring_link *l = head->next; l != head; l = l->next)
            ++n;
        return n;
    };
    // A and B both observe this handle, and a hook added for each would make this 2.
    EXPECT_EQ(ringSize(&db_->commit_hooks), 1);
    EXPECT_EQ(ringSize(&db_->rollback_hooks), 1);
    // A clone has the same serial number: its notices go to A.
    DbhPtr clone(dbh_clone(db_.get()));
    g_log.clear();
    EXPECT_EQ(store("z", clone.get()), 1);
    EXPECT_EQ(g_log, std::vector<std::string> { "A:stored:z" });
    // With A gone, B is the first.
    EXPECT_EQ(storage_observer_remove("test_db", a), 1);
    g_log.clear();
    // The hooks on the handle still work after the removal of the observer that first brought them
    // there.
    EXPECT_EQ(store("w"), 1);
    EXPECT_EQ(g_log, std::vector<std::string> { "B:stored:w" });
    EXPECT_EQ(storage_observer_remove("test_db", b), 1);
    EXPECT_EQ(storage_observer_remove("test_db", c), 1);
}

TEST_F(Storage, RemovingAnObserverFreesItsQueueWithoutCallbacks)
{
    const int a = storage_observer_add("test_db", db_.get(), (void *)"A", onDeleted, onStored);
    ASSERT_TRUE(dbh_transaction_begin(db_.get(), 1));
    EXPECT_EQ(store("a"), 1);
    EXPECT_EQ(store("b"), 1);
    // The queue belongs to the observer, so removing it in mid-transaction drops the notices but
    // leaves the stored rows to the commit.
    EXPECT_EQ(storage_observer_remove("test_db", a), 1); // ASan sees the two notices freed
    EXPECT_TRUE(dbh_transaction_commit(db_.get()));
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(dbtest::shellRows(path_, QStringLiteral("SELECT id FROM t ORDER BY id")),
        (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
}

TEST_F(Storage, ObserverIdsCountAcrossBackends)
{
    registerTestBackend("second_db");
    const int first = storage_observer_add("test_db", db_.get(), nullptr, onDeleted, onStored);
    const int second = storage_observer_add("second_db", db_.get(), nullptr, onDeleted, onStored);
    const int third = storage_observer_add("test_db", db_.get(), nullptr, onDeleted, onStored);
    // One counter serves the whole registry: if first is n, the observer of the other backend gets
    // n + 1 and the third n + 2.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    EXPECT_EQ(storage_observer_remove("second_db", first), 0); // ids are per backend record
    EXPECT_EQ(storage_observer_remove("test_db", first), 1);
    EXPECT_EQ(storage_observer_remove("second_db", second), 1);
    EXPECT_EQ(storage_observer_remove("test_db", third), 1);
}

TEST_F(Storage, HooksThatOutliveTheRegistryDoNothing)
{
    storage_observer_add("test_db", db_.get(), (void *)"A", onDeleted, onStored);
    ASSERT_TRUE(dbh_transaction_begin(db_.get(), 1));
    EXPECT_EQ(store("a"), 1);
    // The registry goes with the observer and its queued notice; the
    // handle keeps hooks that name the backend.
    storage_registry_free();
    // Plain SQL, because without a registry there is no backend to store through.
    EXPECT_TRUE(dbh_exec_sql(db_.get(), "INSERT INTO t (id) VALUES ('b')"));
    // The commit hook runs here with its backend gone, and the rollback below does the same for
    // the other hook. Both must look the backend up by name and not keep a pointer to it.
    EXPECT_TRUE(dbh_transaction_commit(db_.get()));
    ASSERT_TRUE(dbh_transaction_begin(db_.get(), 1));
    EXPECT_TRUE(dbh_transaction_rollback(db_.get()));
    EXPECT_TRUE(g_log.empty());
    // A new registry with the same name: the old hooks find a backend
    // without observers and stay quiet too.
    ASSERT_TRUE(storage_registry_create());
    registerTestBackend("test_db");
    EXPECT_EQ(store("c"), 1);
    EXPECT_TRUE(g_log.empty());
    // Three rows: a and b from the transaction above, c from the new registry.
    EXPECT_EQ(storage_count("test_db", db_.get(), "t"), 3);
    EXPECT_EQ(storage_count("test_db", db_.get(), "t WHERE id = 'none'"), 0);
}

TEST_F(Storage, FreeingTheRegistryTellsTheChangeHookOfEachObserver)
{
    // Static, so that the lambda needs no capture and converts to a plain function pointer. It is
    // cleared because it would keep its entries if the test ran again in the same process.
    static std::vector<std::pair<int, int>> calls;
    calls.clear();
    auto hook = [](object_storage_backend *, int id, dbh *, int flag) {
        calls.emplace_back(id, flag);
        return flag;
    };
    ASSERT_TRUE(
        storage_register("hooked_db", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, hook));
    const int a = storage_observer_add("hooked_db", db_.get(), nullptr, onDeleted, nullptr);
    const int b = storage_observer_add("hooked_db", db_.get(), nullptr, nullptr, onStored);
    storage_registry_free();
    // Flag 1 reports an added observer and 0 one that goes. Freeing the registry visits the
    // observers in the order in which they were added.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>> { { a, 1 }, { b, 1 }, { a, 0 }, { b, 0 } }));
    ASSERT_TRUE(storage_registry_create()); // for TearDown
}

} // namespace
