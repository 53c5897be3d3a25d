// Schemas: new databases against the golden .schema texts, contact
// databases upgraded from versions 7 and 10 against a new one, the
// call_history and bill callbacks, the meta helpers, the full-text tables,
// collation_value and create_ovm_id. The sqlite3 shell reads every result.
#include "groupware/db_collation.h"
#include "groupware/db_registry.h"
#include "groupware/db_schema.h"

#include "db_report.h"
#include "db_test_util.h"
#include "qstring_print.h"
#include "server_db.h"
#include "test_env.h"

#include <QProcess>

#include <QRegularExpression>
#include <functional>

#include <gtest/gtest.h>

namespace {

using dbtest::DbhPtr;
using dbtest::shell;
using dbtest::shellRows;
using dbtest::StatementLog;
using zq::fixture::captureStdout;

// Reads the expected text as it stands in the source tree. It is compared with the shell's whole
// output, so line breaks and the final newline count too.
QString golden(const char *name)
{
    return QString::fromUtf8(zq::test::readFile(
        zq::test::sourceDir() + QStringLiteral("/tests/groupware/") + QLatin1String(name) + QStringLiteral(".schema")));
}

// Runs the built tool; its exit code.
int mkserverdb(const QStringList &arguments)
{
    QProcess p;
    p.start(zq::test::program(QStringLiteral("mkserverdb")), arguments);
    p.waitForFinished(120000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Everything of a schema that an upgrade must match: per table its column
// names (as a sorted set), per index its table, uniqueness and columns, per
// trigger and view its text.
QStringList structure(const std::string &path)
{
    // The result is one flat list, so a single EXPECT_EQ compares two schemas. SQLite's own tables
    // count as well: a sqlite_stat1 left over from ANALYZE would show up as an extra entry.
    QStringList out;
    for (const QString &table : shellRows(path,
             QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                            "ORDER BY name"))) {
        QStringList columns = shellRows(path, QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
        // ALTER TABLE adds a column at the end, while a new table has it where the creation text
        // puts it; sorting makes both compare equal. Types and defaults are not compared.
        columns.sort();
        out << QStringLiteral("table %1 (%2)").arg(table, columns.join(QLatin1Char(',')));
        // Origin 'c' keeps the indexes made by CREATE INDEX and leaves out those SQLite makes
        // itself for UNIQUE and PRIMARY KEY. Each row is a name and its unique flag, as in "x|1",
        // hence the split below.
        for (const QString &index : shellRows(path,
                 QStringLiteral("SELECT name || '|' || \"unique\" FROM pragma_index_list('%1') WHERE "
                                "origin = 'c' ORDER BY name")
                     .arg(table))) {
            const QString name = index.section(QLatin1Char('|'), 0, 0);
            // Unlike the table's columns these stay in index order, since an index on (a, b) is
            // not the same as one on (b, a).
            const QStringList cols
                = shellRows(path, QStringLiteral("SELECT name FROM pragma_index_info('%1') ORDER BY seqno").arg(name));
            out << QStringLiteral("index %1 on %2 %3 (%4)").arg(index, table, cols.join(QLatin1Char(',')));
        }
    }
    // SQLite keeps this text as it was written, so an upgrade has to create its triggers and views
    // with the spelling and spacing of a new database. Text of several lines becomes several
    // entries, on both sides alike.
    out << shellRows(path,
        QStringLiteral("SELECT type || ' ' || name || ': ' || sql FROM sqlite_master WHERE type IN "
                       "('trigger', 'view') ORDER BY name"));
    return out;
}

QStringList metaRows(const std::string &path)
{
    // sync_ts is left out, so that databases which differ only in its value still compare equal.
    return shellRows(
        path, QStringLiteral("SELECT key || '=' || value FROM meta WHERE key NOT IN ('sync_ts') ORDER BY key"));
}

// ---- new databases ----

TEST(Schemas, NewDatabasesMatchTheGoldenSchemasAndContent)
{
    const QString folder = zq::test::makeTempDir(QStringLiteral("new")) + QStringLiteral("/server");
    ASSERT_EQ(mkserverdb({ folder }), 0);
    for (const char *name : { "contact", "call_history", "bill" }) {
        SCOPED_TRACE(name);
        const std::string path
            = (folder + QStringLiteral("/dbf/") + QLatin1String(name) + QStringLiteral(".db")).toStdString();
        EXPECT_EQ(shell(path, QStringLiteral(".schema")), golden(name));
        EXPECT_EQ(shell(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok\n"));
    }
    const std::string contact = (folder + QStringLiteral("/dbf/contact.db")).toStdString();
    EXPECT_EQ(metaRows(contact),
        (QStringList { QStringLiteral("collation_table_version=3"),
            QStringLiteral("feature_fixed_contact_query_index=1"), QStringLiteral("feature_fixed_customer_no_index=1"),
            QStringLiteral("feature_fixed_device_lock=1"), QStringLiteral("feature_fixed_fast_sync=1"),
            QStringLiteral("feature_fixed_missing_sync_map_guid_index=1"),
            QStringLiteral("feature_fixed_ovm_indexes=1"), QStringLiteral("feature_pb_number_sync=1"),
            QStringLiteral("version=15") }));
    EXPECT_EQ(shellRows(contact, QStringLiteral("SELECT group_id, name FROM cgroup ORDER BY group_id")),
        (QStringList {
            QStringLiteral("admins|@admins"), QStringLiteral("system|@system"), QStringLiteral("users|@users") }));
    // Each folder's rights become one text of group:right pairs. The inner SELECT sorts them
    // before group_concat joins them, so the text does not depend on the order of insertion. The
    // everybody folders give admins f and users c, d, r and w; the orphaned ones have no entry for
    // users at all.
    EXPECT_EQ(shellRows(contact,
                  QStringLiteral("SELECT folder_id, object_class, owner_group_id, name, (SELECT "
                                 "group_concat(group_id || ':' || right, ' ') FROM (SELECT * FROM "
                                 "folder_acl a WHERE a.folder_id = f.folder_id ORDER BY group_id, "
                                 "right)) FROM folder f ORDER BY folder_id")),
        (QStringList {
            QStringLiteral("everybody_contacts|contact|system|@everybody|admins:f users:c users:d users:r users:w"),
            QStringLiteral("everybody_events|event|system|@everybody|admins:f users:c users:d users:r users:w"),
            QStringLiteral("everybody_notes|note|system|@everybody|admins:f users:c users:d users:r users:w"),
            QStringLiteral("orphaned_contacts|contact|system|@orphaned|admins:c admins:d admins:r admins:w"),
            QStringLiteral("orphaned_events|event|system|@orphaned|admins:c admins:d admins:r admins:w"),
            QStringLiteral("orphaned_notes|note|system|@orphaned|admins:c admins:d admins:r admins:w") }));
    const std::string bill = (folder + QStringLiteral("/dbf/bill.db")).toStdString();
    // UNION ALL needs the same number of columns in each part, so last_id gets a label in front
    // and meta an empty third column, which is why its row ends in "|".
    EXPECT_EQ(shellRows(bill,
                  QStringLiteral("SELECT * FROM archive UNION ALL SELECT 'last_id', object_id, last_id FROM "
                                 "last_id UNION ALL SELECT key, value, '' FROM meta")),
        (QStringList { QStringLiteral("0|stdbill|stdbill"), QStringLiteral("1|trash|trash"),
            QStringLiteral("last_id|0|0"), QStringLiteral("version|2|") }));
    const std::string history = (folder + QStringLiteral("/dbf/call_history.db")).toStdString();
    EXPECT_EQ(shellRows(history, QStringLiteral("SELECT key || '=' || value FROM meta ORDER BY key")),
        (QStringList { QStringLiteral("sync_ts=0"), QStringLiteral("version=2") }));
}

TEST(Schemas, CreationTextWritesTenAndTheCallbackFifteen)
{
    DbhPtr db(dbh_new(dbtest::tempDb("versions.db").c_str()));
    StatementLog log(dbh_connection(db.get()));
    contact_schema_upgrade(db.get(), CS_WORD(1));
    std::vector<std::string> versions;
    // The quotes are part of the search text: 'collation_table_version' ends in version' but does
    // not contain 'version' with both quotes, so its row is passed over. Only INSERTs count, which
    // leaves out reads and deletes of the same key.
    for (const std::string &s : log.statements)
        if (s.find("'version'") != std::string::npos && s.rfind("INSERT", 0) == 0)
            versions.push_back(s);
    EXPECT_EQ(versions,
        (std::vector<std::string> { "INSERT INTO meta (key, value) VALUES ('version', 10)",
            "INSERT INTO meta (key, value) VALUES ('version', 15)" }));
    // A new file gets the scratch database too, and once only: SQLite refuses to attach a second
    // one under the same name.
    EXPECT_EQ(std::count(log.statements.begin(), log.statements.end(), "ATTACH DATABASE ':memory:' AS tdb"), 1);
}

TEST(Schemas, ToolUpgradesAnOldContactDatabaseAndRefusesBadArguments)
{
    const QString folder = zq::test::makeTempDir(QStringLiteral("seven")) + QStringLiteral("/server");
    ASSERT_EQ(mkserverdb({ QStringLiteral("--from-version"), QStringLiteral("7"), folder }), 0);
    const std::string contact = (folder + QStringLiteral("/dbf/contact.db")).toStdString();
    EXPECT_EQ(shellRows(contact, QStringLiteral("SELECT value FROM meta WHERE key = 'version'")),
        QStringList { QStringLiteral("15") });
    // GLOB has to match the whole text, so ten digit classes accept exactly ten digits: 0123456789
    // counts, a shorter or longer id or NULL does not.
    EXPECT_EQ(shellRows(contact,
                  QStringLiteral("SELECT count(*) FROM communication WHERE ovm_id GLOB "
                                 "'[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'")),
        QStringList { QStringLiteral("2") });
    for (const char *name : { "contact", "call_history", "bill" })
        EXPECT_EQ(shell((folder + QStringLiteral("/dbf/") + QLatin1String(name) + QStringLiteral(".db")).toStdString(),
                      QStringLiteral("PRAGMA integrity_check")),
            QStringLiteral("ok\n"));

    // Wrong usage gives 2: no folder at all, or a starting version the tool does not accept. A
    // folder that cannot be made gives 1; under /proc that fails even for root.
    EXPECT_EQ(mkserverdb({}), 2);
    EXPECT_EQ(mkserverdb({ zq::test::makeTempDir(), QStringLiteral("--from-version"), QStringLiteral("9") }), 2);
    EXPECT_EQ(mkserverdb({ QStringLiteral("/proc/none/x") }), 1);
}

// ---- upgrades ----

std::vector<std::string> g_trashCalls;
// The hook gets only the handle and no context, so the calls go into a global list. The path is
// copied, because the handle is gone by the time the list is checked.
void recordTrash(dbh *db) { g_trashCalls.push_back(db->path); }

TEST(Schemas, ContactUpgradesFromSevenAndTenMatchANewDatabase)
{
    const std::string fresh = dbtest::tempDb("fresh.db");
    {
        DbhPtr db(dbh_new(fresh.c_str()));
        contact_schema_upgrade(db.get(), CS_WORD(1));
    }
    const QStringList want = structure(fresh);
    contact_schema_set_trash_folders_hook(recordTrash);
    for (int version : { 7, 10 }) {
        SCOPED_TRACE(version);
        const std::string path = dbtest::tempDb("old.db");
        std::string error;
        ASSERT_TRUE(zq::fixture::writeOldContactDb(path, version, &error)) << error;
        // ANALYZE makes sqlite_stat1, so that the check further down proves the upgrade drops it;
        // otherwise the table would be missing from the start.
        ASSERT_EQ(shell(path, QStringLiteral("ANALYZE")), QString());
        const QStringList stampsBefore = shellRows(path,
            QStringLiteral("SELECT id, sync_update_ts FROM contact UNION ALL SELECT id, "
                           "sync_update_ts FROM event ORDER BY 1"));
        g_trashCalls.clear();

        QStringList lines;
        {
            DbhPtr db(dbh_new(path.c_str()));
            lines = captureStdout([&] { contact_schema_upgrade(db.get(), CS_WORD(1)); });
            EXPECT_EQ(shellRows(path, QStringLiteral("SELECT 1")), QStringList { QStringLiteral("1") });
            sqlite3_stmt *s = nullptr;
            // An attached database belongs to one connection, so this must be asked through the
            // handle itself; the shell opens a connection of its own and would never list tdb.
            sqlite3_prepare_v2(
                dbh_connection(db.get()), "SELECT name FROM pragma_database_list WHERE name = 'tdb'", -1, &s, nullptr);
            EXPECT_EQ(sqlite3_step(s), SQLITE_ROW) << "the scratch database is attached";
            sqlite3_finalize(s);
        }
        EXPECT_EQ(g_trashCalls, std::vector<std::string> { path });
        EXPECT_EQ(structure(path), want);
        EXPECT_EQ(shell(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok\n"));
        EXPECT_EQ(metaRows(path), metaRows(fresh));
        EXPECT_TRUE(
            shellRows(path, QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'sqlite_stat1'")).isEmpty());

        // ovm ids: ten digits everywhere; after 7 each made by create_ovm_id with its line.
        const QStringList ids = shellRows(path,
            QStringLiteral("SELECT ovm_id FROM communication UNION ALL SELECT ovm_id "
                           "FROM address UNION ALL SELECT ovm_id FROM event_alarm "
                           "UNION ALL SELECT ovm_id FROM event_participant"));
        EXPECT_EQ(ids.size(), 5);
        for (const QString &id : ids)
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{10}$")).match(id).hasMatch()) << id.toStdString();
        const QStringList made
            = lines.filter(QRegularExpression(QStringLiteral("^sqlitefunc_create_ovm_id called: [0-9]{10}$")));
        // From 7 all five ids are made during the upgrade and give five lines; from 10 the
        // function must not run at all.
        EXPECT_EQ(made.size(), version == 7 ? 5 : 0);

        // After 7 every contact and event is stamped anew; the conflict folder's contact is gone.
        const QStringList stampsAfter = shellRows(path,
            QStringLiteral("SELECT id, sync_update_ts FROM contact UNION ALL "
                           "SELECT id, sync_update_ts FROM event ORDER BY 1"));
        // The sizes are checked first, so that the loop cannot pass on too few rows. One row is
        // lost from either starting version.
        ASSERT_EQ(stampsBefore.size(), 4);
        ASSERT_EQ(stampsAfter.size(), 3);
        for (const QString &row : stampsAfter) {
            const QString id = row.section(QLatin1Char('|'), 0, 0);
            // The id is anchored at the start and closed by the separator, so c1 does not match
            // c10. first() needs a hit, so it relies on the upgrade inventing no ids.
            const int before = stampsBefore.filter(QRegularExpression(QStringLiteral("^%1\\|").arg(id)))
                                   .first()
                                   .section(QLatin1Char('|'), 1)
                                   .toInt();
            const int after = row.section(QLatin1Char('|'), 1).toInt();
            // Both directions in one check: from 7 each remaining stamp has to grow, from 10 none
            // may.
            EXPECT_EQ(after > before, version == 7) << row.toStdString();
        }
        // The search keys are folded as in the collation test below: ü becomes ue, and a letter
        // with no folding of its own becomes _, as in _ngel. The second contact's last key is
        // empty, so its row ends in "|".
        EXPECT_EQ(shellRows(path, QStringLiteral("SELECT name_q, firstname_q, company_q FROM contact ORDER BY id")),
            (QStringList { QStringLiteral("mueller-luedenscheid|joerg|aerzte ag"), QStringLiteral("asa|_ngel|") }));
        // quote() tells NULL from an empty text; the shell prints both as nothing.
        EXPECT_EQ(
            shellRows(path, QStringLiteral("SELECT object_class, device_id, guid, luid, quote(status) FROM sync_map")),
            QStringList { QStringLiteral("contact|1|c1|7|NULL") });
        // The triggers that name sync_map still reach the rebuilt table.
        EXPECT_EQ(shell(path, QStringLiteral("DELETE FROM contact WHERE id = 'c1'; SELECT status FROM sync_map")),
            QStringLiteral("d\n"));

        // A second open changes nothing.
        const QString dump = shell(path, QStringLiteral(".dump"));
        g_trashCalls.clear();
        {
            DbhPtr db(dbh_new(path.c_str()));
            contact_schema_upgrade(db.get(), CS_WORD(1));
        }
        EXPECT_EQ(shell(path, QStringLiteral(".dump")), dump);
        EXPECT_TRUE(g_trashCalls.empty());
    }
    // The hook would outlive this test, so it is cleared for those that follow.
    contact_schema_set_trash_folders_hook(nullptr);
}

TEST(Schemas, CallHistoryAndBillLeaveCurrentFilesAlone)
{
    // call_history at version 1 gets only the ALTER; at version 2 nothing.
    const std::string history = dbtest::tempDb("history.db");
    ASSERT_EQ(shell(history,
                  QStringLiteral("CREATE TABLE meta (key TEXT, value TEXT); INSERT INTO meta VALUES "
                                 "('version', 1); CREATE TABLE callerlist (entry_id INTEGER PRIMARY KEY "
                                 "AUTOINCREMENT, time TIMESTAMP, number TEXT)")),
        QString());
    {
        DbhPtr db(dbh_new(history.c_str()));
        StatementLog log(dbh_connection(db.get()));
        call_history_schema_upgrade(db.get(), nullptr);
        // Statements are told apart by their first word. A count of one means that the missing
        // column was added to the existing table and that no table was created again.
        EXPECT_EQ(std::count_if(log.statements.begin(), log.statements.end(),
                      [](const std::string &s) { return s.rfind("ALTER", 0) == 0 || s.rfind("CREATE", 0) == 0; }),
            1);
    }
    EXPECT_EQ(shellRows(history, QStringLiteral("SELECT name FROM pragma_table_info('callerlist')")),
        (QStringList {
            QStringLiteral("entry_id"), QStringLiteral("time"), QStringLiteral("number"), QStringLiteral("call_id") }));
    EXPECT_EQ(shellRows(history, QStringLiteral("SELECT value FROM meta WHERE key = 'version'")),
        QStringList { QStringLiteral("2") });
    const QString historyDump = shell(history, QStringLiteral(".dump"));
    {
        DbhPtr db(dbh_new(history.c_str()));
        call_history_schema_upgrade(db.get(), nullptr);
    }
    EXPECT_EQ(shell(history, QStringLiteral(".dump")), historyDump);

    const std::string bill = dbtest::tempDb("bill.db");
    // The file says version 2 but has no bill tables. The callback must go by the version alone:
    // if it created what is missing, the dump would differ.
    ASSERT_EQ(
        shell(bill, QStringLiteral("CREATE TABLE meta (key TEXT, value TEXT); INSERT INTO meta VALUES ('version', 2)")),
        QString());
    const QString billDump = shell(bill, QStringLiteral(".dump"));
    {
        DbhPtr db(dbh_new(bill.c_str()));
        bill_db_init(db.get(), nullptr);
    }
    EXPECT_EQ(shell(bill, QStringLiteral(".dump")), billDump);
}

// A file that stays locked while it is opened is left as it is: a version
// read that failed must not pass for a new file (whose creation text would
// then run over the old schema and stamp it current).
TEST(Schemas, FileLockedAtOpenIsLeftAsItIs)
{
    // The three callbacks share one signature, so a single loop can drive them all; only the
    // contact one is given an argument.
    struct Case
    {
        const char *name;
        void (*callback)(dbh *, void *);
        void *argument;
        std::function<void(const std::string &)> write; // the file as it stood
        // With 61 the lock holds through the first 60 pauses and goes during the next; with 31 it
        // holds through 30.
        int releaseOnPause; // the lock goes after the first reads gave up
        const char *versionAfterward;
    } cases[] = {
        { "contact at 10", contact_schema_upgrade, CS_WORD(1),
            [](const std::string &path) {
                std::string error;
                ASSERT_TRUE(zq::fixture::writeOldContactDb(path, 10, &error)) << error;
            },
            61, "15" },
        { "call_history at 1", call_history_schema_upgrade, nullptr,
            [](const std::string &path) {
                ASSERT_EQ(shell(path,
                              QStringLiteral("CREATE TABLE meta (key TEXT, value TEXT); INSERT INTO meta VALUES "
                                             "('version', 1); CREATE TABLE callerlist (entry_id INTEGER, time)")),
                    QString());
            },
            31, "2" },
        { "bill at 2", bill_db_init, nullptr,
            [](const std::string &path) {
                ASSERT_EQ(shell(path,
                              QStringLiteral("CREATE TABLE meta (key TEXT, value TEXT); INSERT INTO meta VALUES "
                                             "('version', 2); CREATE TABLE stdbill (id)")),
                    QString());
            },
            31, "2" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dbtest::tempDb("locked.db");
        c.write(path);
        const QString before = shell(path, QStringLiteral(".dump"));
        {
            DbhPtr db(dbh_new(path.c_str()));
            // The lock is taken after dbh_new and before the callback, so it is the callback's own
            // reads that meet it.
            dbtest::Peer peer(path);
            ASSERT_TRUE(peer.exec("BEGIN EXCLUSIVE"));
            // The release runs inside the pause, on the same thread, so the next try finds the
            // file free. No real sleeping is done, so dozens of pauses cost no time.
            dbtest::RecordingSleeper sleeper([&](int pause) {
                if (pause == c.releaseOnPause)
                    peer.exec("COMMIT");
            });
            c.callback(db.get(), c.argument);
            // A callback that gives up must not leave a transaction open on the handle.
            EXPECT_EQ(db->transaction_level, 0);
        }
        // The lock went while the callback was still running, so later writes could have
        // succeeded. An unchanged dump shows that the failed version read ended the work, even
        // though the file had become free.
        EXPECT_EQ(shell(path, QStringLiteral(".dump")), before);
        {
            // A new handle, with no lock and the sleeper removed: nothing of the failed try may
            // stand in its way. For bill the version is 2 before and after.
            DbhPtr db(dbh_new(path.c_str()));
            c.callback(db.get(), c.argument);
        }
        EXPECT_EQ(shellRows(path, QStringLiteral("SELECT value FROM meta WHERE key = 'version'")),
            QStringList { QLatin1String(c.versionAfterward) })
            << "a later open upgrades as usual";
    }
}

// ---- meta, features, full text ----

TEST(Schemas, MetaAndFeatureHelpersQuoteTheirKeys)
{
    DbhPtr db(dbh_new(dbtest::tempDb("meta.db").c_str()));
    EXPECT_EQ(meta_get_int(db.get(), -7, "version"), -7) << "no meta table";
    ASSERT_TRUE(dbh_exec_sql(db.get(),
        "CREATE TABLE meta (key TEXT, value TEXT);"
        "INSERT INTO meta VALUES ('version', '3'), ('version', '5'), ('it''s', '9')"));
    EXPECT_EQ(meta_get_int(db.get(), 0, "version"), 5) << "the last row wins";
    EXPECT_EQ(meta_get_int(db.get(), 0, "it's"), 9);
    EXPECT_EQ(meta_get_int(db.get(), 4, "value"), 4) << "a key is a literal, never a column";
    meta_set_int(db.get(), "version", 15);
    EXPECT_EQ(meta_get_int(db.get(), 0, "version"), 15);
    EXPECT_FALSE(feature_has(db.get(), "x"));
    StatementLog log(dbh_connection(db.get()));
    feature_set(db.get(), "x");
    // The name gets the prefix feature_. The delete comes first, so that setting a feature twice
    // leaves one row and not two.
    EXPECT_EQ(log.statements,
        (std::vector<std::string> {
            "DELETE FROM meta WHERE key = 'feature_x'", "INSERT INTO meta (value, key) VALUES (1, 'feature_x')" }));
    EXPECT_TRUE(feature_has(db.get(), "x"));
    // If the quote were not doubled, the condition would become key = 'feature_x' OR '1'='1', true
    // for each row, and the answer would be yes. As one literal it matches no key.
    EXPECT_FALSE(feature_has(db.get(), "x' OR '1'='1"));
}

TEST(Schemas, FullTextTablesFollowTheObjectsAndGoAway)
{
    const std::string path = dbtest::tempDb("fts.db");
    DbhPtr db(dbh_new(path.c_str()));
    contact_schema_upgrade(db.get(), CS_WORD(1));
    // This contact is there before the full-text tables are, and the note comes after them, so the
    // searches below cover both cases.
    ASSERT_TRUE(dbh_exec_sql(db.get(), "INSERT INTO contact (id, name, firstname) VALUES ('c1', 'Berg', 'Anna')"));
    ASSERT_EQ(fts_install(db.get()), 1);
    EXPECT_EQ(meta_get_int(db.get(), 0, "fts_version"), 1);
    ASSERT_TRUE(dbh_exec_sql(db.get(),
        "INSERT INTO note (id, summary, body) VALUES ('n1', 'Call', 'Ring BACK');"
        "UPDATE contact SET name = 'Lind' WHERE id = 'c1'"));
    // The stored text is in lower case with the first name before the name, and its trailing
    // blanks are part of the comparison. The count of 0 for berg shows that the update replaced
    // the old text instead of adding to it.
    EXPECT_EQ(shellRows(path,
                  QStringLiteral("SELECT content FROM contact_fts WHERE contact_fts MATCH 'lind' UNION ALL "
                                 "SELECT count(*) FROM contact_fts WHERE contact_fts MATCH 'berg' UNION ALL "
                                 "SELECT content FROM note_fts WHERE note_fts MATCH 'back'")),
        (QStringList { QStringLiteral("anna lind   "), QStringLiteral("0"), QStringLiteral("call ring back ") }));
    StatementLog log(dbh_connection(db.get()));
    ASSERT_EQ(fts_install(db.get()), 1);
    EXPECT_EQ(log.statements.size(), 3u) << "installed already: begin, the version read, commit";
    ASSERT_EQ(fts_remove(db.get()), 1);
    // -1 is the default handed in, so the key itself is gone and not merely set to 0.
    EXPECT_EQ(meta_get_int(db.get(), 0, "fts_version"), -1);
    EXPECT_TRUE(shellRows(path, QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE '%fts%'")).isEmpty());
}

// ---- collation_value ----

std::string collate(sqlite3 *c, const char *text, int length = -1)
{
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(c, "SELECT collation_value(?)", -1, &s, nullptr);
    if (text)
        sqlite3_bind_text(s, 1, text, length, SQLITE_TRANSIENT);
    sqlite3_step(s);
    // Copied before finalize, which frees the text. The type check after it shows that even NULL
    // input gives a text value and not NULL.
    std::string out = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    EXPECT_EQ(sqlite3_column_type(s, 0), SQLITE_TEXT);
    sqlite3_finalize(s);
    return out;
}

TEST(Collation, FoldsNamesStopsAtBadBytesAndKeepsTheLimit)
{
    sqlite3 *c = nullptr;
    sqlite3_open(":memory:", &c);
    ASSERT_TRUE(db_collation_register(c));
    const struct
    {
        // Upper case goes to lower, ä, ö and ü to two letters, ß to ss. A character with no
        // folding of its own becomes one _, however many bytes it has: ÷ takes two and gives one.
        // A broken or four-byte sequence ends the key, which keeps what came before. Literals such
        // as "\x80" "cd" are split because c and d would otherwise be read as further hex digits.
        const char *in, *out;
    } cases[] = {
        { "Müller-Lüdenscheid", "mueller-luedenscheid" },
        { "Åsa", "asa" },
        { "\xE2\x84\xAB"
          "sa",
            "asa" }, // U+212B ANGSTROM SIGN
        { "Ángel", "_ngel" },
        { "Straße 12!", "strasse 12!" },
        { "Œuvre Ḉ ẹ ǖ ǣ ȩ Ȫ", "oeuvre c e ue ae e oe" },
        { "ÀÂÃàâãå ÈÉÊËèéêë ÌÍÎÏìíîï Ññ ÒÓÔÕóõ ÖØöø ÙÚùú Üü",
            "aaaaaaa eeeeeeee iiiiiiii nn oooooo oeoeoeoe uuuu ueue" },
        { "Áá òô Ûû ÿ Ð × ÷", "__ __ __ _ _ _ _" },
        { "tab\there\x7f", "tab_here_" },
        { "[a]{b}~`^_@", "[a]{b}~`^_@" },
        { "ab\xF0\x9F\x98\x80"
          "cd",
            "ab" }, // a four-byte sequence stops the key
        { "ab\x80"
          "cd",
            "ab" }, // a stray continuation byte
        { "ab\xC3", "ab" }, // cut by the end
        { "ab\xC3(cd", "ab" }, // a lead byte without its continuation
        { "", "" },
    };
    for (const auto &t : cases)
        EXPECT_EQ(collate(c, t.in), t.out) << t.in;
    EXPECT_EQ(collate(c, nullptr), "") << "NULL gives the empty key";
    // The key holds at most 511 bytes; pieces of one byte fill it completely.
    EXPECT_EQ(collate(c, std::string(600, 'A').c_str()), std::string(511, 'a'));
    std::string umlauts;
    // 300 umlauts would need 600 bytes. 255 of them fill 510; the next needs two and only one is
    // left, so it is dropped whole and not cut to a single a.
    for (int i = 0; i < 300; ++i)
        umlauts += "ä";
    std::string ae;
    for (int i = 0; i < 255; ++i)
        ae += "ae";
    EXPECT_EQ(collate(c, umlauts.c_str()), ae) << "a piece that does not fit ends the key";
    // The same edge with ß: after 510 bytes ss would reach 512, so nothing of it is written.
    EXPECT_EQ(collate(c, (std::string(510, 'x') + "ß").c_str()), std::string(510, 'x'));
    sqlite3_close(c);

    char small[4];
    // Four bytes hold three characters and the terminator: m takes one, ue two, and l no longer
    // fits. The result is the length without the terminator.
    EXPECT_EQ(db_collation_key("Müller", -1, small, sizeof small), 3u);
    EXPECT_STREQ(small, "mue");
    char one[1];
    EXPECT_EQ(db_collation_key("x", -1, one, 1), 0u);
    EXPECT_EQ(one[0], 0);
}

} // namespace
