// Upkeep of the groupware database: the per-user folders, the user sync as
// one scenario of its edge cases (a second run changes nothing, by the
// shell's .dump), the refiling of orphans, and the trash folders that the
// upgrade from version 10 gives every user.
#include "csupport/cs_types.h"
#include "groupware/cgroup_db.h"
#include "groupware/contact_db.h"
#include "groupware/cuser_db.h"
#include "groupware/db_registry.h"
#include "groupware/db_schema.h"
#include "groupware/event_db.h"
#include "groupware/folder_db.h"
#include "groupware/gw_sync.h"
#include "groupware/gw_user_folders.h"
#include "groupware/note_db.h"
#include "groupware/storage.h"

#include "db_test_util.h"
#include "qstring_print.h"
#include "server_db.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <set>

namespace {

using dbtest::shell;
using dbtest::shellRows;

// Each test gets a temporary folder, a database registry and an empty user list, but no open
// database. A test calls openContact itself, so it can first put an old file at that path. The
// checks read the file through a separate shell process and so see only what has been committed.
class Upkeep : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder_ = zq::test::makeTempDir(QStringLiteral("sync")).toStdString();
        contact_ = folder_ + "/contact.db";
        profile_ = folder_ + "/profile.db";
        ASSERT_TRUE(storage_registry_create());
        ASSERT_TRUE(contact_db_register() && note_db_register() && event_db_register() && folder_db_register()
            && cuser_db_register() && cgroup_db_register());
        registry_ = db_registry_new();
        users_ = user_list_new(nullptr);
    }
    void TearDown() override
    {
        // gw_sync_users takes no arguments and works on what was installed last. The registry and
        // the list are therefore taken out before they are freed, or a later call would meet freed
        // pointers. The scenario test also counts on this: its first call expects nothing to be
        // installed.
        gw_sync_install(nullptr, nullptr);
        db_registry_free(registry_);
        user_list_free(users_);
        storage_registry_free();
    }
    // Opens through the registry, because the sync is handed the registry and no database handle.
    // Callers don't free the result; they end it by its name with db_registry_close or leave it to
    // TearDown.
    dbh *openContact()
    {
        return db_registry_open(registry_, "contact", contact_.c_str(), contact_schema_upgrade, CS_WORD(1));
    }
    // The user belongs to the list, so tests drop the returned pointer. The full name may be null:
    // emil is added that way and ends with a NULL full_name in the database.
    user_object *addUser(const char *id, const char *name, const char *full, bool admin)
    {
        user_object *u = user_list_add(users_, name, full);
        user_set_user_id(u, id);
        if (admin)
            prop_set(u->rights, "admin", "");
        return u;
    }
    QStringList rows(const char *sql) const { return shellRows(contact_, QString::fromUtf8(sql)); }
    std::string folder_, contact_, profile_;
    db_registry *registry_ = nullptr;
    user_list *users_ = nullptr;
};

TEST_F(Upkeep, SevenFoldersPerUserInTheSyncOrder)
{
    dbh *db = openContact();
    ASSERT_TRUE(db);
    // Only the id is set and no cuser row is written. That is enough, since the folder ids, the
    // owner and the rights all derive from it.
    cuser_object *u = cuser_new();
    gw_object_set_id(&u->base, "u9");
    gw_add_user_folders(db, u);
    gw_add_user_folder_contacts(db, u); // again: still one folder with five rows
    cuser_free(u);
    // The inner query sorts the rights by rowid, so they are joined in the order they were
    // inserted. The outer sort makes the creation stamps part of the test: two folders with
    // swapped stamps would fail it. A doubled contacts folder would show as an eighth row, doubled
    // rights as a longer last column.
    EXPECT_EQ(rows("SELECT folder_id, name, object_class, owner_group_id, color IS NULL, (SELECT group_concat(g, ' ') "
                   "FROM (SELECT group_id || ':' || right AS g FROM folder_acl a WHERE a.folder_id = f.folder_id ORDER "
                   "BY rowid)) FROM folder f WHERE owner_group_id = 'u9' ORDER BY sync_creation_ts"),
        (QStringList {
            QStringLiteral("u9_private_events|@private|event|u9|1|u9:r u9:w u9:c u9:d u9:f"),
            QStringLiteral("u9_private_notes|@private|note|u9|1|u9:r u9:w u9:c u9:d u9:f"),
            QStringLiteral("u9_reminders|@reminder|event|u9|1|u9:r u9:w u9:c u9:d u9:f users:c"),
            QStringLiteral("u9_private_contacts_trash|@trash|contact|u9|1|u9:r u9:w u9:c u9:d u9:f"),
            QStringLiteral("u9_private_events_trash|@trash|event|u9|1|u9:r u9:w u9:c u9:d u9:f"),
            QStringLiteral("u9_private_notes_trash|@trash|note|u9|1|u9:r u9:w u9:c u9:d u9:f"),
            QStringLiteral("u9_private_contacts|@private|contact|u9|1|u9:r u9:w u9:c u9:d u9:f"),
        }));
}

// The table starts with u1, u2 and u3 and the user list holds u2 to u5. One sync thus has to
// delete u1, rename u2, leave the row of u3 alone and create u4 and u5.
TEST_F(Upkeep, UserSyncScenarioAndASecondRunChangesNothing)
{
    EXPECT_EQ(gw_sync_users(), 0); // nothing installed
    dbh *db = openContact();
    ASSERT_TRUE(db);
    {
        // The profile rows carry the login name of u1, not the id, so their removal has to go by
        // name and cope with the apostrophe in it. The block ends this connection before the
        // registry opens the same file.
        dbtest::Peer p(profile_);
        ASSERT_TRUE(p.exec("CREATE TABLE profile (user TEXT, key TEXT);"
                           "INSERT INTO profile VALUES ('gone''s', 'a'), ('gone''s', 'b'), ('keep', 'c')"));
    }
    ASSERT_TRUE(db_registry_open(registry_, "profile", profile_.c_str(), nullptr, nullptr));
    // Rows before the sync: a user the file no longer has, one renamed, one
    // unchanged but wrongly in admins; objects in a folder that is gone.
    for (const char *sql : {
             "INSERT INTO cuser (user_id, login_name, full_name) VALUES ('u1', 'gone''s', 'Gone')",
             "INSERT INTO cuser (user_id, login_name, full_name) VALUES ('u2', 'bob', 'Bob')",
             "INSERT INTO cuser (user_id, login_name, full_name) VALUES ('u3', 'carl', 'Carl')",
             "INSERT INTO cgroup_member (group_id, user_id) VALUES ('admins', 'u3')",
             "INSERT INTO event (id, folder_id) VALUES ('e1', 'lost')",
             "INSERT INTO note (id, folder_id) VALUES ('n1', 'lost')",
             "INSERT INTO contact (id, folder_id) VALUES ('c1', 'lost')",
             "INSERT INTO contact (id, folder_id) VALUES ('c2', 'everybody_contacts')",
         })
        ASSERT_TRUE(dbh_exec_sql(db, sql)) << sql;
    // Carl loses his admins membership in the sync, yet his own row must keep its stamp. Comparing
    // the stamp before and after shows that an unchanged user is not written again.
    const QString carlBefore = rows("SELECT sync_update_ts FROM cuser WHERE user_id = 'u3'").join(QString());
    addUser("u2", "bob2", "Bob", true);
    addUser("u3", "carl", "Carl", false);
    addUser("u4", "dora", "Dora", true);
    addUser("u5", "emil", nullptr, false);
    gw_sync_install(registry_, users_);
    ASSERT_EQ(gw_sync_users(), 1);
    // A transaction left open would also hide the sync's writes from the shell queries below.
    EXPECT_EQ(db->transaction_level, 0);

    EXPECT_EQ(rows("SELECT user_id, login_name, coalesce(full_name, '-') FROM cuser ORDER BY user_id"),
        (QStringList { QStringLiteral("u2|bob2|Bob"), QStringLiteral("u3|carl|Carl"), QStringLiteral("u4|dora|Dora"),
            QStringLiteral("u5|emil|-") }));
    EXPECT_EQ(rows("SELECT sync_update_ts FROM cuser WHERE user_id = 'u3'").join(QString()), carlBefore);
    // No user on either side is called keep, and its row stays. Profile rows are removed for users
    // the sync deletes, not for each name it doesn't know.
    EXPECT_EQ(
        shellRows(profile_, QStringLiteral("SELECT user, key FROM profile")), QStringList { QStringLiteral("keep|c") });
    // Membership follows the admin flag in both directions: u2 and u4 are added, u3 is taken out.
    EXPECT_EQ(rows("SELECT user_id FROM cgroup_member WHERE group_id = 'admins' ORDER BY user_id"),
        (QStringList { QStringLiteral("u2"), QStringLiteral("u4") }));
    // The deleted user's group and memberships went with it.
    EXPECT_EQ(rows("SELECT count(*) FROM cgroup_member WHERE user_id = 'u1' OR group_id = 'u1'"),
        QStringList { QStringLiteral("0") });
    // New users: own group, memberships, seven folders.
    EXPECT_EQ(rows("SELECT group_id || ':' || user_id FROM cgroup_member WHERE user_id IN ('u4', 'u5') AND group_id "
                   "<> 'admins' ORDER BY 1"),
        (QStringList { QStringLiteral("u4:u4"), QStringLiteral("u5:u5"), QStringLiteral("users:u4"),
            QStringLiteral("users:u5") }));
    // u2 and u3 were inserted by plain SQL without folders and are missing here, so only newly
    // created users get the seven. The pattern also matches the group users, which must own no
    // folder.
    EXPECT_EQ(rows("SELECT owner_group_id, count(*) FROM folder WHERE owner_group_id LIKE 'u%' GROUP BY 1 ORDER BY 1"),
        (QStringList { QStringLiteral("u4|7"), QStringLiteral("u5|7") }));
    // Orphans refiled, others left.
    EXPECT_EQ(rows("SELECT id, folder_id FROM event UNION ALL SELECT id, folder_id FROM note UNION ALL SELECT id, "
                   "folder_id FROM contact ORDER BY 1"),
        (QStringList { QStringLiteral("c1|orphaned_contacts"), QStringLiteral("c2|everybody_contacts"),
            QStringLiteral("e1|orphaned_events"), QStringLiteral("n1|orphaned_notes") }));

    // The dump holds the stamps too, so even a row rewritten with equal values and a new stamp
    // would show as a difference.
    const QString dump = shell(contact_, QStringLiteral(".dump"));
    ASSERT_EQ(gw_sync_users(), 1);
    EXPECT_EQ(shell(contact_, QStringLiteral(".dump")), dump);
}

// Refiling runs twice with the valid table name: once while the note's folder exists, which must
// change nothing, and once after the folder is removed.
TEST_F(Upkeep, RefilingMovesTheObjectsOfADeletedFolder)
{
    dbh *db = openContact();
    ASSERT_TRUE(db);
    cuser_object *u = cuser_new();
    gw_object_set_id(&u->base, "u1");
    gw_add_user_folder_notes(db, u);
    cuser_free(u);
    ASSERT_TRUE(dbh_exec_sql(db, "INSERT INTO note (id, folder_id) VALUES ('n1', 'u1_private_notes')"));
    const int before = rows("SELECT sync_update_ts FROM note").join(QString()).toInt();
    gw_refile_orphans("note", db);
    EXPECT_EQ(rows("SELECT folder_id FROM note"), QStringList { QStringLiteral("u1_private_notes") });
    // Removing the folder leaves the note behind with the old folder id, which is the state the
    // next refiling has to find.
    EXPECT_EQ(folder_db_remove(db, "u1_private_notes"), 2);
    gw_refile_orphans("note", db);
    EXPECT_EQ(rows("SELECT folder_id FROM note"), QStringList { QStringLiteral("orphaned_notes") });
    // The comparison is strict, so a moved note needs a higher stamp even when the whole test
    // takes only a moment.
    EXPECT_GT(rows("SELECT sync_update_ts FROM note").join(QString()).toInt(), before);
    gw_refile_orphans("note; DROP TABLE note", db); // not a table of objects: nothing runs
    EXPECT_EQ(rows("SELECT count(*) FROM note"), QStringList { QStringLiteral("1") });
}

TEST_F(Upkeep, UpgradeFromTenAddsTheTrashFoldersOfEveryUser)
{
    std::string error;
    ASSERT_TRUE(zq::fixture::writeOldContactDb(contact_, 10, &error)) << error;
    ASSERT_TRUE(openContact());
    EXPECT_EQ(rows("SELECT folder_id, name, object_class FROM folder WHERE owner_group_id = 'u1' AND folder_id LIKE "
                   "'%trash' ORDER BY 1"),
        (QStringList { QStringLiteral("u1_private_contacts_trash|@trash|contact"),
            QStringLiteral("u1_private_events_trash|@trash|event"),
            QStringLiteral("u1_private_notes_trash|@trash|note") }));
    // Three trash folders with five rights each, r, w, c, d and f, give 15 rows.
    EXPECT_EQ(
        rows("SELECT count(*) FROM folder_acl WHERE folder_id LIKE 'u1_%trash'"), QStringList { QStringLiteral("15") });
    // A second open of the version-15 file adds nothing.
    db_registry_close(registry_, "contact");
    // The handle is closed before the dump, so the next openContact opens the file anew and passes
    // it through the schema upgrade again.
    const QString dump = shell(contact_, QStringLiteral(".dump"));
    ASSERT_TRUE(openContact());
    db_registry_close(registry_, "contact");
    EXPECT_EQ(shell(contact_, QStringLiteral(".dump")), dump);
}

// Runs a program to its end; its exit code, -1 when it did not end normally.
int runTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(300000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The tool runs as a process of its own and its files are read back from outside, so this test
// needs no storage registry and no fixture.
TEST(ServerDataSet, MkserverdbWritesUsersFoldersAndObjects)
{
    // Only the temporary folder exists at this point; the tool has to create the server folder
    // below it.
    const QString folder = zq::test::makeTempDir(QStringLiteral("dataset")) + QStringLiteral("/server");
    const QString tool = zq::test::program(QStringLiteral("mkserverdb"));
    // Both wrong calls must end with code 2: a count that is not a number, and an option without
    // its value.
    EXPECT_EQ(runTool(tool, { folder, QStringLiteral("--users"), QStringLiteral("x") }), 2);
    EXPECT_EQ(runTool(tool, { folder, QStringLiteral("--objects") }), 2);
    ASSERT_EQ(runTool(tool,
                  { QStringLiteral("--users"), QStringLiteral("5"), QStringLiteral("--objects"), QStringLiteral("200"),
                      folder }),
        0);
    const std::string db = (folder + QStringLiteral("/dbf/contact.db")).toStdString();
    const QString usersFile = folder + QStringLiteral("/users.xml");
    // With --noout xmllint prints no document, and it returns 0 when the file parses as
    // well-formed XML.
    EXPECT_EQ(runTool(QStringLiteral("xmllint"), { QStringLiteral("--noout"), usersFile }), 0);
    // The users of the file, read back through the user list.
    user_list *list = user_list_new(usersFile.toUtf8().constData());
    ASSERT_TRUE(user_list_load(list));
    dlist users;
    dlist_init(&users, nullptr);
    ASSERT_TRUE(user_list_snapshot(list, &users));
    EXPECT_EQ(dlist_count(&users), 5);
    QStringList admins, all;
    // The list is a ring closed by its head, so the walk ends when it is back at users, and an
    // empty list gives no step. The ids are copied into strings because the snapshot and the list
    // are freed before the comparisons.
    for (dlist_node *n = users.next; n != reinterpret_cast<dlist_node *>(&users); n = n->next) {
        const user_object *u = static_cast<const user_object *>(n->element);
        all << QString::fromLatin1(user_user_id(u));
        if (user_is_admin(u))
            admins << QString::fromLatin1(user_user_id(u));
    }
    user_list_snapshot_free(&users);
    user_list_free(list);
    // The lists are compared item by item with sorted query results, so they must be in the same
    // order.
    admins.sort();
    all.sort();
    EXPECT_EQ(admins.size(), 2);
    EXPECT_EQ(shellRows(db, QStringLiteral("SELECT user_id FROM cgroup_member WHERE group_id = 'admins' ORDER BY 1")),
        admins);
    EXPECT_EQ(shellRows(db, QStringLiteral("SELECT user_id FROM cuser ORDER BY 1")), all);
    // Per user: the own group, its memberships and seven folders.
    EXPECT_EQ(shellRows(db,
                  QStringLiteral("SELECT DISTINCT (SELECT count(*) FROM cgroup g WHERE g.group_id = "
                                 "u.user_id AND g.pg_user_id = u.user_id) || ',' || (SELECT count(*) FROM "
                                 "cgroup_member m WHERE m.user_id = u.user_id AND m.group_id IN (u.user_id, "
                                 "'users')) || ',' || (SELECT count(*) FROM folder f WHERE f.owner_group_id "
                                 "= u.user_id) FROM cuser u")),
        QStringList { QStringLiteral("1,2,7") });
    const QStringList ids = shellRows(db, QStringLiteral("SELECT id FROM contact"));
    EXPECT_EQ(ids.size(), 200);
    // Each contact has an image file beside the database, named after its id.
    for (const QString &id : ids)
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/dbf/con_") + id + QStringLiteral(".img")))
            << id.toStdString();
    // The counts scale with the 200 objects: two communication rows and one address for each
    // contact make 400 and 200, while notes, matching events and alarms come to half the number,
    // 100 each.
    EXPECT_EQ(shellRows(db,
                  QStringLiteral("SELECT (SELECT count(*) FROM communication) || ',' || (SELECT count(*) "
                                 "FROM address) || ',' || (SELECT count(*) FROM note) || ',' || (SELECT "
                                 "count(*) FROM event WHERE rec_rule = 2 AND rec_exdate <> '') || ',' || "
                                 "(SELECT count(*) FROM event_alarm)")),
        QStringList { QStringLiteral("400,200,100,100,100") });
    // SQLite answers with the single line ok when it finds no damage. The raw shell output is
    // compared here, hence the line end.
    EXPECT_EQ(shell(db, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok\n"));
}

} // namespace
