/*
** Schemas of the contact, call_history and bill databases, their upgrade
** steps, and the SQL functions of the contact database.
**
** Every text runs through one record set inside its exclusive transaction.
** Schema statements are not checked one by one: a statement that fails
** (an ALTER TABLE for a column that exists) is logged by the query layer
** and the procedure goes on, since a server may have applied a step by hand.
** Each statement is run on its own so that one failure skips nothing else.
*/
#include "groupware/db_schema.h"

#include "groupware/db_collation.h"

#include "csupport/util_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* STAMP reads the change counter and BUMP moves it on. Writing x fires timestamp_up, which sets v
   to max(v) + 1; that trigger writes v and not x, so it does not fire itself. With the counter at
   1, a new row gets the stamp 1 and the counter becomes 2, so the next change gets a higher stamp. */
#define STAMP "(SELECT v FROM timestamp_get)"
#define BUMP "UPDATE timestamp SET x = '-';"
/* Shared by contact, note and event, so a column added here reaches new databases only through
   those three CREATE texts. Existing files need an ALTER TABLE step of their own. */
#define COMMON_OBJECT_COLUMNS                                                                                          \
    "id TEXT PRIMARY KEY, sync_creation_ts INT, sync_update_ts INT, sync_last_device_id INT DEFAULT 0, "               \
    "creation_ts TEXT, creation_user_id TEXT, modify_ts TEXT, modify_user_id TEXT, folder_id TEXT, "                   \
    "categories TEXT, deleted TEXT, template TEXT"
#define SYNC_COLUMNS "sync_creation_ts INT, sync_update_ts INT, sync_last_device_id INT DEFAULT 0"

/* Triggers that stamp a new row and a rewritten key. */
#define INSERT_STAMP(table, key)                                                                                       \
    "CREATE TRIGGER " table "_insert AFTER INSERT ON " table " BEGIN UPDATE " table " SET sync_update_ts = " STAMP     \
    ", sync_creation_ts = " STAMP " WHERE " key " = NEW." key "; " BUMP " END"
/* Fires only when the key is named in the SET list, even if its value stays the same: "SET id =
   id" stamps a row, while an update of other columns alone does not. It runs before the update, so
   the row is still found under its old key. The inner update writes sync_update_ts and not the
   key, so it does not fire the trigger again. */
#define UPDATE_STAMP(name, table, key)                                                                                 \
    "CREATE TRIGGER " name " BEFORE UPDATE OF " key " ON " table " BEGIN UPDATE " table " SET sync_update_ts = " STAMP \
    " WHERE " key " = OLD." key "; " BUMP " END"

/* The counter and the meta table as a new database starts (version 10: the
** callback then brings it to the current version). */
static const char *const create_meta[] = {
    "CREATE TABLE meta (key TEXT, value TEXT)",
    "INSERT INTO meta (key, value) VALUES ('version', 10)",
    "INSERT INTO meta (key, value) VALUES ('sync_ts', 0)",
    "CREATE TABLE timestamp (v INTEGER PRIMARY KEY, x)",
    "INSERT INTO timestamp (v, x) VALUES (1, '-')",
    "CREATE TRIGGER timestamp_up AFTER UPDATE OF x ON timestamp BEGIN UPDATE timestamp SET v = (SELECT max(v) FROM "
    "timestamp) + 1; END",
    "CREATE VIEW timestamp_get AS SELECT v FROM timestamp",
    NULL,
};

/* A table has to come before its indexes and triggers. Trigger bodies may name tables made by
   later lists, as sync_device_delete names sync_map, because SQLite looks those names up when the
   trigger fires. No foreign keys are declared: child rows such as communication, address,
   event_alarm and folder_acl disappear through the delete triggers. A new child table needs such a
   trigger too. */
static const char *const create_objects[] = {
    "CREATE TABLE contact (" COMMON_OBJECT_COLUMNS
    ", name TEXT, firstname TEXT, middlename TEXT, title TEXT, company TEXT, position TEXT, customer_no TEXT, note "
    "TEXT, department TEXT, nickname TEXT, lng_id INTEGER, birthday DATE, pb_id INTEGER, name_q TEXT COLLATE BINARY, "
    "firstname_q TEXT COLLATE BINARY, company_q TEXT COLLATE BINARY)",
    INSERT_STAMP("contact", "id"),
    UPDATE_STAMP("contact_update", "contact", "id"),
    "CREATE TRIGGER contact_delete AFTER DELETE ON contact BEGIN DELETE FROM communication WHERE id = OLD.id; DELETE "
    "FROM address WHERE id = OLD.id; END",
    "CREATE TABLE communication (ovm_id TEXT, id TEXT, seq INTEGER, number TEXT, realnumber TEXT, description TEXT, "
    "type INTEGER, kind INTEGER, powerdial INTEGER, rings INTEGER)",
    "CREATE INDEX comunication_id ON communication (id)",
    "CREATE INDEX communication_realnumber ON communication (realnumber)",
    "CREATE TABLE address (ovm_id TEXT, id TEXT, seq INTEGER, kind INTEGER, street TEXT, zip TEXT, city TEXT, "
    "country TEXT, province TEXT, description TEXT)",
    "CREATE INDEX address_id ON address (id)",
    "CREATE TABLE note (" COMMON_OBJECT_COLUMNS ", contact_id TEXT, summary TEXT, body TEXT)",
    "CREATE INDEX note_folder_id ON note (folder_id)",
    INSERT_STAMP("note", "id"),
    UPDATE_STAMP("note_update", "note", "id"),
    "CREATE TABLE event (" COMMON_OBJECT_COLUMNS
    ", type INTEGER, summary TEXT, description TEXT, location TEXT, start_date TIMESTAMP, end_date TIMESTAMP, all_day "
    "INTEGER, rec_exdate TEXT, rec_ref_id INTEGER, rec_rule INTEGER, rec_end_date TIMESTAMP, rec_count INTEGER, "
    "rec_day_mask INTEGER, rec_interval INTEGER, status TEXT, priority INTEGER, completed INTEGER)",
    "CREATE INDEX event_folder_id ON event (folder_id)",
    INSERT_STAMP("event", "id"),
    UPDATE_STAMP("event_update", "event", "id"),
    "CREATE TRIGGER event_delete AFTER DELETE ON event BEGIN DELETE FROM event_alarm WHERE id = OLD.id; DELETE FROM "
    "event_participant WHERE id = OLD.id; END",
    "CREATE TABLE event_alarm (ovm_id TEXT, id TEXT, seq INTEGER, start INTEGER, trigger TIMESTAMP, type TEXT, "
    "user_id TEXT, parameters TEXT, confirmed TEXT)",
    "CREATE TABLE event_participant (ovm_id TEXT, id TEXT, seq INTEGER, type TEXT, value TEXT, name TEXT, preferred "
    "TEXT)",
    "CREATE TABLE folder (folder_id TEXT PRIMARY KEY, " SYNC_COLUMNS
    ", owner_group_id TEXT, object_class TEXT, name TEXT, color TEXT)",
    INSERT_STAMP("folder", "folder_id"),
    UPDATE_STAMP("folder_update", "folder", "folder_id"),
    "CREATE TRIGGER folder_delete AFTER DELETE ON folder BEGIN DELETE FROM folder_acl WHERE folder_id = "
    "OLD.folder_id; END",
    "CREATE TABLE folder_acl (folder_id TEXT, group_id TEXT, right TEXT, PRIMARY KEY (folder_id, group_id, right))",
    "CREATE TABLE cuser (user_id TEXT PRIMARY KEY, " SYNC_COLUMNS ", login_name TEXT, full_name TEXT)",
    UPDATE_STAMP("cuser_before_update", "cuser", "user_id"),
    "CREATE TRIGGER cuser_delete AFTER DELETE ON cuser BEGIN DELETE FROM sync_device WHERE user = OLD.login_name; "
    "DELETE FROM cgroup_member WHERE user_id = OLD.user_id; DELETE FROM cgroup WHERE pg_user_id = OLD.user_id; END",
    "CREATE TRIGGER cuser_after_update AFTER UPDATE ON cuser BEGIN UPDATE cgroup SET name = NEW.full_name WHERE "
    "pg_user_id = NEW.user_id; END",
    "CREATE TABLE cgroup (group_id TEXT PRIMARY KEY, " SYNC_COLUMNS ", pg_user_id TEXT, name TEXT)",
    INSERT_STAMP("cgroup", "group_id"),
    UPDATE_STAMP("cgroup_update", "cgroup", "group_id"),
    "CREATE TRIGGER cgroup_delete AFTER DELETE ON cgroup BEGIN DELETE FROM cgroup_member WHERE group_id = "
    "OLD.group_id; END",
    "CREATE TABLE cgroup_member (group_id TEXT, user_id TEXT)",
    "CREATE UNIQUE INDEX cgroup_member_group_user ON cgroup_member (group_id, user_id)",
    "CREATE TABLE sync_device (device_id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT default NULL, uri TEXT default "
    "NULL, locked INTEGER default 0)",
    "CREATE TRIGGER sync_device_delete AFTER DELETE ON sync_device BEGIN DELETE FROM sync_map WHERE device_id = "
    "OLD.device_id; DELETE FROM sync_anchor WHERE device_id = OLD.device_id; END",
    NULL,
};

/* sync_map as the fast-sync fix rebuilds it, with its two indexes. */
static const char *const create_sync_map[] = {
    "CREATE TABLE sync_map (object_class TEXT, device_id TEXT, guid TEXT, luid TEXT, status TEXT, PRIMARY KEY "
    "(object_class, device_id, guid, luid, status))",
    "CREATE INDEX sync_map_luid ON sync_map (object_class, device_id, luid)",
    "CREATE INDEX sync_map_guid ON sync_map (guid)",
    NULL,
};

/* One row per object class and device. fast_sync starts at 0, and the lock triggers and
   disable_fast_sync put it back to 0. */
static const char *const create_sync_anchor[] = {
    "CREATE TABLE sync_anchor (object_class TEXT, device_id TEXT, local_last_anchor TEXT, remote_last_anchor TEXT, "
    "sync_ts TIMESTAMP, fast_sync INTEGER DEFAULT 0, PRIMARY KEY (object_class, device_id))",
    NULL,
};

/* One table holds the properties of contacts, events, notes and folders, so four delete triggers
   clear it. The value is part of the key: an id may have several values under one name, but not
   the same value twice. */
static const char *const create_property[] = {
    "CREATE TABLE property (id, name, value, PRIMARY KEY (id, name, value))",
    "CREATE TRIGGER contact_property_delete AFTER DELETE ON contact BEGIN DELETE FROM property WHERE id = OLD.id; END",
    "CREATE TRIGGER event_property_delete AFTER DELETE ON event BEGIN DELETE FROM property WHERE id = OLD.id; END",
    "CREATE TRIGGER note_property_delete AFTER DELETE ON note BEGIN DELETE FROM property WHERE id = OLD.id; END",
    "CREATE TRIGGER folder_property_delete AFTER DELETE ON folder BEGIN DELETE FROM property WHERE id = "
    "OLD.folder_id; END",
    NULL,
};

/* A macro because two places need it: the first creation of sync_property, and fast_sync_fix,
   which loses the trigger together with the old sync_map. */
#define SYNC_MAP_DELETE_SYNC_PROPERTY                                                                                  \
    "CREATE TRIGGER sync_map_delete_sync_property AFTER DELETE ON sync_map BEGIN DELETE FROM sync_property WHERE "     \
    "object_class = OLD.object_class AND device_id = OLD.device_id AND guid = OLD.guid; END"

/* Needs sync_device and sync_map to exist, since triggers are put on both. The value is not part
   of the key here, so a key has one value per object and device. */
static const char *const create_sync_property[] = {
    "CREATE TABLE sync_property (object_class TEXT, device_id INT, guid TEXT, key TEXT, value TEXT, PRIMARY KEY "
    "(object_class, device_id, guid, key))",
    "CREATE TRIGGER sync_device_delete_sync_property AFTER DELETE ON sync_device BEGIN DELETE FROM sync_property "
    "WHERE device_id = OLD.device_id; END",
    SYNC_MAP_DELETE_SYNC_PROPERTY,
    NULL,
};

/* Kept apart from create_objects because the step for versions below 11 runs it too, after adding
   the user_id column that the trigger compares. */
static const char *const create_cuser_delete_alarm[] = {
    "CREATE TRIGGER cuser_delete_alarm AFTER DELETE ON cuser BEGIN DELETE FROM event_alarm WHERE user_id = "
    "OLD.user_id; END",
    NULL,
};

/* Both locks reset fast_sync for the device. Setting locked to 1 removes the mappings whose status
   is NULL and keeps those marked 'd'; setting it to 2 removes all mappings of the device. Deleting
   these rows also fires sync_map_delete_sync_property, so their sync properties go as well. */
static const char *const create_lock_triggers[] = {
    "CREATE TRIGGER sync_device_lock_soft AFTER UPDATE OF locked ON sync_device WHEN NEW.locked = 1 BEGIN DELETE FROM "
    "sync_map WHERE device_id = NEW.device_id AND status IS NULL; UPDATE sync_anchor SET fast_sync = 0 WHERE "
    "device_id = NEW.device_id; END",
    "CREATE TRIGGER sync_device_lock_hard AFTER UPDATE OF locked ON sync_device WHEN NEW.locked = 2 BEGIN DELETE FROM "
    "sync_map WHERE device_id = NEW.device_id; UPDATE sync_anchor SET fast_sync = 0 WHERE device_id = "
    "NEW.device_id; END",
    NULL,
};

/* Shared by new databases and the fixed_ovm_indexes fix. The delete triggers of event look up both
   tables by id, which these indexes serve. */
static const char *const create_ovm_indexes[] = {
    "CREATE INDEX event_alarm_id ON event_alarm (id)",
    "CREATE INDEX event_participant_id ON event_participant (id)",
    NULL,
};

static const char *const create_customer_no_index[] = {
    "CREATE INDEX contact_customer_no ON contact (customer_no)",
    NULL,
};

/* The first three start with folder_id, for sorted lookups within a folder;
   contact_no_restrictions starts with name_q, for lookups without a folder. The _q columns must
   exist before this list runs. */
static const char *const create_contact_query_indexes[] = {
    "CREATE INDEX contact_folder_id_name_q ON contact (folder_id, name_q)",
    "CREATE INDEX contact_folder_id_firstname_q ON contact (folder_id, firstname_q)",
    "CREATE INDEX contact_folder_id_company_q ON contact (folder_id, company_q)",
    "CREATE INDEX contact_no_restrictions ON contact (name_q, firstname_q, company_q)",
    "CREATE INDEX cgroup_member_user_id ON cgroup_member (user_id)",
    "CREATE INDEX folder_acl_group_id_right ON folder_acl (group_id, right)",
    NULL,
};

/* A deletion is recorded rather than forgotten: the mappings of the deleted object stay and get
   status 'd', for every device that has one. They are found by guid alone, whatever their object
   class. */
#define DELETE_MAPPING(table, key)                                                                                     \
    "CREATE TRIGGER " table "_delete_mapping AFTER DELETE ON " table " BEGIN UPDATE sync_map SET status = 'd' WHERE "  \
    "guid = OLD." key "; END"
#define UPDATE_TS_INDEX(table) "CREATE INDEX " table "_update_ts ON " table " (sync_update_ts)"

/* The same six tables get a mapping trigger and an index on their update stamp. A further table
   that is to be synchronised this way needs both lines. folder, cuser and cgroup are mapped by
   their own key columns, not by id. */
static const char *const create_fast_sync_objects[] = {
    DELETE_MAPPING("contact", "id"),
    DELETE_MAPPING("event", "id"),
    DELETE_MAPPING("note", "id"),
    DELETE_MAPPING("folder", "folder_id"),
    DELETE_MAPPING("cuser", "user_id"),
    DELETE_MAPPING("cgroup", "group_id"),
    UPDATE_TS_INDEX("contact"),
    UPDATE_TS_INDEX("note"),
    UPDATE_TS_INDEX("event"),
    UPDATE_TS_INDEX("folder"),
    UPDATE_TS_INDEX("cuser"),
    UPDATE_TS_INDEX("cgroup"),
    NULL,
};

/* A new folder resets fast_sync in the anchors of its object class on every device; anchors of
   other classes keep their value. */
static const char *const create_disable_fast_sync[] = {
    "CREATE TRIGGER disable_fast_sync AFTER INSERT ON folder BEGIN UPDATE sync_anchor SET fast_sync = 0 WHERE "
    "object_class = NEW.object_class; END",
    NULL,
};

/* The arguments must be string literals, as the statement is joined at compile time. They are not
   escaped, so a quote character in one would break the SQL. */
#define FOLDER(id, object_class, name)                                                                                 \
    "INSERT INTO folder (folder_id, object_class, owner_group_id, name) VALUES ('" id "', '" object_class              \
    "', 'system', '" name "')"
#define ACL(folder, group, right)                                                                                      \
    "INSERT INTO folder_acl (folder_id, group_id, right) VALUES ('" folder "', '" group "', '" right "')"
/* Expands to four list elements, one per right, so it fits only inside an initializer list. Since
   right is part of the key of folder_acl, each right is a row of its own. */
#define ACL_ALL(folder, group)                                                                                         \
    ACL(folder, group, "r"), ACL(folder, group, "w"), ACL(folder, group, "c"), ACL(folder, group, "d")

/* What only the server's own database has. */
static const char *const create_server[] = {
    "CREATE TRIGGER cuser_insert_on_server AFTER INSERT ON cuser BEGIN UPDATE cuser SET sync_update_ts = " STAMP
    ", sync_creation_ts = " STAMP " WHERE user_id = NEW.user_id; " BUMP
    " INSERT INTO cgroup (group_id, pg_user_id, name) VALUES (NEW.user_id, NEW.user_id, NEW.full_name); INSERT OR "
    "REPLACE INTO cgroup_member (group_id, user_id) VALUES (NEW.user_id, NEW.user_id); INSERT OR REPLACE INTO "
    "cgroup_member (group_id, user_id) VALUES ('users', NEW.user_id); END",
    "CREATE TRIGGER cgroup_delete_on_server AFTER DELETE ON cgroup BEGIN DELETE FROM folder_acl WHERE group_id = "
    "OLD.group_id; DELETE FROM folder WHERE owner_group_id = OLD.group_id; END",
    "INSERT INTO cgroup (group_id, name) VALUES ('users', '@users')",
    "INSERT INTO cgroup (group_id, name) VALUES ('admins', '@admins')",
    "INSERT INTO cgroup (group_id, name) VALUES ('system', '@system')",
    FOLDER("orphaned_contacts", "contact", "@orphaned"),
    ACL_ALL("orphaned_contacts", "admins"),
    FOLDER("orphaned_events", "event", "@orphaned"),
    ACL_ALL("orphaned_events", "admins"),
    FOLDER("orphaned_notes", "note", "@orphaned"),
    ACL_ALL("orphaned_notes", "admins"),
    FOLDER("everybody_contacts", "contact", "@everybody"),
    ACL_ALL("everybody_contacts", "users"),
    ACL("everybody_contacts", "admins", "f"),
    FOLDER("everybody_events", "event", "@everybody"),
    ACL_ALL("everybody_events", "users"),
    ACL("everybody_events", "admins", "f"),
    FOLDER("everybody_notes", "note", "@everybody"),
    ACL_ALL("everybody_notes", "users"),
    ACL("everybody_notes", "admins", "f"),
    NULL,
};

/* The unique index lets a pb_index belong to one id only. A server file gets this table at
   creation or through the step for versions below 4. */
static const char *const create_pb_sync[] = {
    "CREATE TABLE pb_sync (id TEXT PRIMARY KEY, pb_index INTEGER)",
    "CREATE UNIQUE INDEX pb_sync_pb_index ON pb_sync (pb_index)",
    NULL,
};

/* Must run after create_pb_sync, because its trigger sits on pb_sync. The clean-up goes one way:
   deleting a pb_sync row removes its number rows, while deleting a number row leaves pb_sync
   alone. */
static const char *const create_pb_number_sync[] = {
    "CREATE TABLE pb_number_sync (id TEXT, ovm_id TEXT, pb_index INTEGER, PRIMARY KEY (id, ovm_id))",
    "CREATE UNIQUE INDEX pb_number_sync_pb_index ON pb_number_sync (pb_index)",
    "CREATE TRIGGER pb_number_sync_delete_sync_pb AFTER DELETE ON pb_sync BEGIN DELETE FROM pb_number_sync WHERE id "
    "= OLD.id; END",
    NULL,
};

/* The feature keys of the fixes ("feature_" is prefixed by feature_set). */
static const char *const fixed_features[] = {
    "fixed_ovm_indexes",
    "fixed_fast_sync",
    "fixed_customer_no_index",
    "fixed_device_lock",
    "fixed_contact_query_index",
    "fixed_missing_sync_map_guid_index",
    NULL,
};

/* Process-wide, and NULL until set; the upgrade step that would call it is then skipped. */
static contact_trash_folders_fn trash_folders_hook;

/* Has to be called before the contact database is opened for upgrade, since contact_upgrade_steps
   reads the hook during that call. NULL removes it. */
void contact_schema_set_trash_folders_hook(contact_trash_folders_fn hook) { trash_folders_hook = hook; }

/* Runs one statement through the record set: the text is the argument of
** "%s", never the format. */
static int run(dbvh *rs, const char *sql) { return dbvh_exec(rs, "%s", sql); }

/* Begins the callback's exclusive transaction. When that fails (the file
** stays locked), frees the record set and gives 0: the file is left as it
** is, since a version read outside the transaction could fail, pass for a
** new file, and have the creation text stamp an old schema current. */
static int begin_or_leave(dbvh *rs, const char *callback)
{
    /* On 0 the record set is already freed, so the caller must return at once without using or
       freeing it. */
    if (dbvh_transaction_begin(rs))
        return 1;
    dbh_log("%s: no transaction, the database is left as it is", callback);
    dbvh_free(rs);
    return 0;
}

/* Runs every statement of the list; 1 when all succeeded. */
static int run_all(dbvh *rs, const char *const *list)
{
    /* The list ends at its NULL entry. The result is combined with &= and not with a
       short-circuiting &&, so the statements after a failed one still run. */
    int ok = 1;
    for (; *list != NULL; ++list)
        ok &= run(rs, *list);
    return ok;
}

/* ---- meta and features ---- */

int meta_get_int(dbh *db, int default_value, const char *key)
{
    /* The default is returned when the query fails, as with a file that has no meta table yet, or
       when the key has no row. Callers rely on this to recognise a new file: version then reads as
       0. */
    dbq q;
    dbq_init(&q, db);
    int value = default_value;
    if (dbq_query_printf(&q, "SELECT value FROM meta WHERE key='%q'", key) && q.row_count > 0) {
        /* meta has no unique key, so a key may occur more than once; the last row returned counts.
           A NULL value reads as 0 and not as the default, and so does text that does not start
           with a number. */
        const char *text = dbq_value(&q, q.row_count - 1, 0);
        value = text != NULL ? atoi(text) : 0;
    }
    dbq_reset(&q);
    return value;
}

void meta_set_int(dbh *db, const char *key, int value)
{
    /* Deletes before inserting because meta has no unique key to replace on; this also clears
       duplicates. The two statements open no transaction, so the caller's transaction is what
       keeps them together. */
    dbq q;
    dbq_init(&q, db);
    dbq_query_printf(&q, "DELETE FROM meta WHERE key = '%q'", key);
    dbq_query_printf(&q, "INSERT INTO meta (key, value) VALUES ('%q', %i)", key, value);
    dbq_reset(&q);
}

int feature_has(dbh *db, const char *name)
{
    /* The presence of the row decides, not its value. A failed query counts as not set, so the fix
       that asks would run. */
    dbq q;
    dbq_init(&q, db);
    const int found = dbq_query_printf(&q, "SELECT * FROM meta WHERE key='feature_%q'", name) && q.row_count > 0;
    dbq_reset(&q);
    return found;
}

void feature_set(dbh *db, const char *name)
{
    /* Stores the key with its prefix: "fixed_fast_sync" becomes the row "feature_fixed_fast_sync".
       Callers of feature_has and feature_set pass the name without it. */
    dbq q;
    dbq_init(&q, db);
    dbq_query_printf(&q, "DELETE FROM meta WHERE key = 'feature_%q'", name);
    dbq_query_printf(&q, "INSERT INTO meta (value, key) VALUES (1, 'feature_%q')", name);
    dbq_reset(&q);
}

/* ---- create_ovm_id ---- */

static void sql_create_ovm_id(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    (void)argc;
    (void)argv;
    /* Room for ten digits and the terminator. */
    char digits[11];
    util_random_digits(digits, 10);
    printf("sqlitefunc_create_ovm_id called: %s\n", digits);
    /* SQLITE_TRANSIENT makes SQLite copy the text before returning, which is needed because the
       buffer is on the stack. */
    sqlite3_result_text(context, digits, 10, SQLITE_TRANSIENT);
}

/* ---- contact ---- */

/* The steps of a database older than the current version. */
static void contact_upgrade_steps(dbvh *rs, int version, int server)
{
    dbh *db = rs->db;
    /* The steps are separate tests, not alternatives, so a file passes through each one above its
       version. A file at version 9 skips everything down to sync_property, then gets nickname,
       user_id with its alarm trigger and, on the server, the trash folders. The order follows the
       versions, since later steps build on earlier ones. */
    if (version < 3)
        run(rs, "DROP TABLE callerlist"); /* the call list has its own database now */
    if (version < 4 && server)
        run_all(rs, create_pb_sync);
    if (version < 5)
        run_all(rs, create_property);
    if (version < 6)
        run(rs, "ALTER TABLE folder ADD COLUMN color TEXT");
    /* The columns are added on server and client alike, but only the server fills them in. */
    if (version < 8) {
        static const char *const ovm_columns[] = {
            "ALTER TABLE event_participant ADD COLUMN ovm_id TEXT",
            "ALTER TABLE event_alarm ADD COLUMN ovm_id TEXT",
            "ALTER TABLE communication ADD COLUMN ovm_id TEXT",
            "ALTER TABLE address ADD COLUMN ovm_id TEXT",
            "DROP INDEX IF EXISTS communication_ov",
            "DROP INDEX IF EXISTS communication_pb",
            NULL,
        };
        run_all(rs, ovm_columns);
        /* The server gives each existing child row an id first and then rewrites the keys of
           events and contacts. The rewrite fires their update triggers, so every object gets a new
           stamp. With the anchors cleared as well, no device keeps a remembered sync position. */
        if (server) {
            static const char *const stamp_all[] = {
                "UPDATE event_participant SET ovm_id = create_ovm_id()",
                "UPDATE event_alarm SET ovm_id = create_ovm_id()",
                "UPDATE communication SET ovm_id = create_ovm_id()",
                "UPDATE address SET ovm_id = create_ovm_id()",
                /* Rewriting the key stamps every object as changed. */
                "UPDATE event SET id = id, sync_last_device_id = 0",
                "UPDATE contact SET id = id, sync_last_device_id = 0",
                "UPDATE sync_anchor SET local_last_anchor = NULL, remote_last_anchor = NULL",
                NULL,
            };
            /* Has to be registered before stamp_all, whose first four statements call it. It is
               not declared deterministic, so SQLite evaluates it anew for each row and the rows do
               not share one value. */
            sqlite3_create_function(
                db->connection, "create_ovm_id", 0, SQLITE_UTF8, NULL, sql_create_ovm_id, NULL, NULL);
            run_all(rs, stamp_all);
        } else {
            /* A client clears only the anchors kept under device_id -1; it assigns no ids and
               stamps nothing. */
            run(rs, "UPDATE sync_anchor SET local_last_anchor = NULL, remote_last_anchor = NULL WHERE device_id = -1");
        }
    }
    if (version < 9)
        run_all(rs, create_sync_property);
    if (version < 10)
        run(rs, "ALTER TABLE contact ADD COLUMN nickname TEXT;");
    if (version < 11) {
        run(rs, "ALTER TABLE event_alarm ADD COLUMN user_id TEXT;");
        run_all(rs, create_cuser_delete_alarm);
    }
    /* Reached only by older files: a newly created database does not go through these steps, so
       the hook is not called for it. */
    if (version < 15 && server && trash_folders_hook != NULL)
        trash_folders_hook(db); /* each user's three trash folders */
}

/* Whether a fix still has to run (its feature is not set). */
static int fix_needed(dbh *db, const char *feature) { return !feature_has(db, feature); }

/* Rebuilds sync_map with status as a column and part of its key, and adds what fast sync depends
   on. It has to run inside the caller's transaction, since between the rename and the copy the new
   table is missing or empty. */
static void fast_sync_fix(dbvh *rs, int server)
{
    /* Removed before the mapping triggers are made below. The '%' in these texts is why run passes
       a statement as an argument: used as a format, "%c" in '%conflict%' would be taken for a
       directive. */
    if (server) {
        static const char *const drop_conflicts[] = {
            "DELETE FROM event WHERE folder_id LIKE '%conflict%'",
            "DELETE FROM contact WHERE folder_id LIKE '%conflict%'",
            "DELETE FROM note WHERE folder_id LIKE '%conflict%'",
            NULL,
        };
        run_all(rs, drop_conflicts);
    }
    run_all(rs, create_fast_sync_objects);
    run(rs, "ALTER TABLE sync_anchor ADD COLUMN fast_sync INTEGER DEFAULT 0");
    /* The rename must not rewrite the triggers that name sync_map (they are
    ** to find the new table), as the server's SQLite never did; the trigger
    ** on sync_map itself goes with the old table and is made again. */
    run(rs, "PRAGMA legacy_alter_table = ON");
    /* Index names are unique within a database, and a renamed table keeps its indexes. Without
       this drop the name would still be taken when create_sync_map makes its own sync_map_luid. */
    run(rs, "DROP INDEX IF EXISTS sync_map_luid");
    run(rs, "ALTER TABLE sync_map RENAME TO sync_map_old");
    run_all(rs, create_sync_map);
    /* Only the four named columns are copied, so status is NULL in every copied row: the value
       that the soft lock looks for, as opposed to 'd'. */
    run(rs,
        "INSERT INTO sync_map (object_class, device_id, guid, luid) SELECT object_class, device_id, guid, luid "
        "FROM sync_map_old");
    /* Dropping a table fires no delete triggers, so the sync_property rows belonging to the
       mappings survive the rebuild. */
    run(rs, "DROP TABLE sync_map_old");
    run(rs, "PRAGMA legacy_alter_table = OFF");
    run(rs, SYNC_MAP_DELETE_SYNC_PROPERTY);
    run_all(rs, create_disable_fast_sync);
}

/* Creates the contact database or brings it up to date in one transaction: read the version,
   create everything or run the version steps, record the version, then apply the fixes whose
   feature is not set. Both ways meet at the fixes, so a new file and an upgraded one should end
   with the same objects. Can be called on each opening; a current file changes little. */
void contact_schema_upgrade(dbh *db, void *server_flag)
{
    if (db == NULL)
        return;
    /* Only whether the pointer is NULL matters; it is never read through. */
    const int server = server_flag != NULL;
    dbvh *rs = dbvh_new(db, "contact", NULL, 0, NULL);
    if (rs == NULL)
        return;
    /* Needed before the collation update further down, which calls collation_value in SQL.
       Registration belongs to the connection and not to the file, so it is repeated on each
       opening. */
    db_collation_register(db->connection);
    if (!begin_or_leave(rs, "contact_schema_upgrade"))
        return;
    /* Both values are read before anything is created. In a new file version stays 0 in this
       variable even after create_meta has stored 10, and the test against CONTACT_SCHEMA_VERSION
       below depends on that. */
    const int version = meta_get_int(db, 0, "version");
    const int collation_version = meta_get_int(db, 0, "collation_table_version");

    if (version < 1) {
        /* The order counts: create_meta supplies the counter used by the stamp triggers,
           create_objects the tables that later triggers and indexes sit on, and create_sync_map
           must precede create_sync_property, which puts a trigger on it. */
        static const char *const *const create[] = {
            create_meta,
            create_objects,
            create_sync_map,
            create_sync_anchor,
            create_property,
            create_sync_property,
            create_cuser_delete_alarm,
            create_lock_triggers,
            create_ovm_indexes,
            create_customer_no_index,
            create_contact_query_indexes,
            create_fast_sync_objects,
            create_disable_fast_sync,
            NULL,
        };
        for (const char *const *const *list = create; *list != NULL; ++list)
            run_all(rs, *list);
        /* Comes after the common lists because its inserts already fire triggers: the groups and
           folders are stamped, and each new folder updates sync_anchor. */
        if (server) {
            run_all(rs, create_server);
            run_all(rs, create_pb_sync);
        }
        /* The lists above already contain the result of these fixes, so they are marked as done.
           Otherwise fast_sync_fix, for one, would rebuild the new sync_map and try to add columns
           that exist. A new fix needs its objects in the creation lists and its name in
           fixed_features. */
        for (const char *const *f = fixed_features; *f != NULL; ++f)
            feature_set(db, *f);
    } else {
        contact_upgrade_steps(rs, version, server);
    }
    /* A file with a higher version than this program knows keeps its number. */
    if (version < CONTACT_SCHEMA_VERSION)
        meta_set_int(db, "version", CONTACT_SCHEMA_VERSION);

    /* Not in fixed_features, so this also runs for a new server database and is where its table
       comes from. By now pb_sync exists, either from the creation or from the step for versions
       below 4. */
    if (server && !feature_has(db, "pb_number_sync")) {
        run_all(rs, create_pb_number_sync);
        feature_set(db, "pb_number_sync");
    }
    if (fix_needed(db, "fixed_ovm_indexes")) {
        run_all(rs, create_ovm_indexes);
        feature_set(db, "fixed_ovm_indexes");
    }
    if (fix_needed(db, "fixed_customer_no_index")) {
        run_all(rs, create_customer_no_index);
        feature_set(db, "fixed_customer_no_index");
    }
    /* Replaces older single-purpose indexes. The _q columns are added before the new indexes
       because three of those pair folder_id with one of them and another spans all three. */
    if (fix_needed(db, "fixed_contact_query_index")) {
        static const char *const prepare[] = {
            "DROP INDEX IF EXISTS contact_namefirstname",
            "DROP INDEX IF EXISTS contact_name",
            "DROP INDEX IF EXISTS contact_firstname",
            "DROP INDEX IF EXISTS contact_company",
            "DROP INDEX IF EXISTS contact_folder_id",
            "ALTER TABLE contact ADD COLUMN name_q TEXT COLLATE BINARY",
            "ALTER TABLE contact ADD COLUMN firstname_q TEXT COLLATE BINARY",
            "ALTER TABLE contact ADD COLUMN company_q TEXT COLLATE BINARY",
            NULL,
        };
        run_all(rs, prepare);
        run_all(rs, create_contact_query_indexes);
        feature_set(db, "fixed_contact_query_index");
    }
    /* Recomputes the stored search values whenever the collation table has changed in either
       direction, as the test is for inequality. It follows the fix above, which adds the _q
       columns to older files. In a new file it finds no contacts and just records the version. */
    if (collation_version != CONTACT_COLLATION_TABLE_VERSION) {
        run(rs,
            "UPDATE contact SET name_q = collation_value(name), firstname_q = collation_value(firstname), "
            "company_q = collation_value(company)");
        meta_set_int(db, "collation_table_version", CONTACT_COLLATION_TABLE_VERSION);
    }
    /* Runs after the version steps, so an old file already has sync_property when the trigger on
       the rebuilt sync_map is made again. */
    if (fix_needed(db, "fixed_fast_sync")) {
        fast_sync_fix(rs, server);
        feature_set(db, "fixed_fast_sync");
    }
    /* The column comes first because both triggers watch it. An added column gives existing
       devices the default 0, which matches neither trigger. */
    if (fix_needed(db, "fixed_device_lock")) {
        run(rs, "ALTER TABLE sync_device ADD COLUMN locked INTEGER DEFAULT 0; ");
        run_all(rs, create_lock_triggers);
        feature_set(db, "fixed_device_lock");
    }
    /* Usually create_sync_map has made this index already; IF NOT EXISTS then turns the statement
       into a no-op instead of a logged failure. */
    if (fix_needed(db, "fixed_missing_sync_map_guid_index")) {
        run(rs, "CREATE INDEX IF NOT EXISTS sync_map_guid ON sync_map (guid);");
        feature_set(db, "fixed_missing_sync_map_guid_index");
    }
    /* Ends the transaction before the ATTACH, which SQLite can refuse while one is open. The
       attached database belongs to this connection and is empty at first, so it is attached on
       each opening. */
    dbvh_transaction_commit(rs);
    /* A scratch database for later queries, and no stale planner statistics. */
    run(rs, "ATTACH DATABASE ':memory:' AS tdb");
    run(rs, "DROP TABLE IF EXISTS sqlite_stat1;");
    dbvh_free(rs);
}

/* ---- call_history ---- */

void call_history_schema_upgrade(dbh *db, void *argument)
{
    (void)argument;
    if (db == NULL)
        return;
    /* Already contains call_id, the column that version 1 lacks, so a new file does not need the
       ALTER TABLE step. The version 0 stored here is replaced before the commit. */
    static const char *const create[] = {
        "CREATE TABLE meta (key TEXT, value TEXT)",
        "INSERT INTO meta (key, value) VALUES ('version', 0)",
        "INSERT INTO meta (key, value) VALUES ('sync_ts', 0)",
        "CREATE TABLE callerlist (entry_id INTEGER PRIMARY KEY AUTOINCREMENT, time TIMESTAMP, source INTEGER, pbx_user "
        "INTEGER, number TEXT, incoming INTEGER, internal INTEGER, line TEXT, id INTEGER, comm_id INTEGER, state "
        "INTEGER, mark INTEGER, duration INTEGER, winner INTEGER, call_id TEXT)",
        "CREATE INDEX callerlist_time ON callerlist (time)",
        "CREATE INDEX callerlist_pbx_user ON callerlist (pbx_user)",
        NULL,
    };
    dbvh *rs = dbvh_new(db, "call_history", NULL, 0, NULL);
    if (rs == NULL)
        return;
    if (!begin_or_leave(rs, "call_history_schema_upgrade"))
        return;
    const int version = meta_get_int(db, 0, "version");
    /* Version 0, which includes a file without meta, gets the full creation; version 1 gets just
       the missing column; from 2 on the file is left alone. The creation and the new version
       number are committed together, so no half-made file is taken for a current one. */
    if (version <= 1) {
        if (version == 1)
            run(rs, "ALTER TABLE callerlist ADD column call_id TEXT; ");
        else
            run_all(rs, create);
        meta_set_int(db, "version", CALL_HISTORY_SCHEMA_VERSION);
    }
    dbvh_transaction_commit(rs);
    dbvh_free(rs);
}

/* ---- bill ---- */

/* The columns of every call-data table. */
#define BILL_TABLE_COLUMNS                                                                                             \
    "(id INTEGER, time TIMESTAMP, number TEXT, lineno INTEGER, line TEXT, "                                            \
    "linename TEXT, user INTEGER, username TEXT, carrier TEXT, s0 INTEGER, duration INTEGER, costs "                   \
    "FLOAT, ucosts FLOAT, incoming INTEGER, oldflag INTEGER, project_id INTEGER, object_id INTEGER, "                  \
    "PRIMARY KEY (id, time))"

/* The name goes into the SQL unquoted and also forms the index names, as in stdbill_number, so it
   must be a plain identifier; bill_create_table_quoted takes other names. The arguments are the
   empty qualifier and nine copies of the name: one for the table and two for each of the four
   indexes. */
int bill_create_table(dbvh *rs, const char *name)
{
    /* The first %s is a table qualifier, empty for every table here. */
    return dbvh_exec(rs,
        "CREATE %s TABLE %s " BILL_TABLE_COLUMNS ";"
        "CREATE INDEX %s_number ON %s (number);"
        "CREATE INDEX %s_time ON %s (time);"
        "CREATE INDEX %s_user ON %s (user);"
        "CREATE INDEX %s_carrier ON %s (carrier);",
        "", name, name, name, name, name, name, name, name, name);
}

/* Has the same columns and indexes as bill_create_table, for names with blanks, quotes or other
   special characters. The name a"b gives the table "a""b" and the index "a""b_number". The suffix
   stands inside the quotes, so it becomes part of the index name. */
int bill_create_table_quoted(dbvh *rs, const char *name)
{
    /* %w doubles the quote characters of the name inside the quotes. */
    return dbvh_exec(rs,
        "CREATE TABLE \"%w\" " BILL_TABLE_COLUMNS ";"
        "CREATE INDEX \"%w_number\" ON \"%w\" (number);"
        "CREATE INDEX \"%w_time\" ON \"%w\" (time);"
        "CREATE INDEX \"%w_user\" ON \"%w\" (user);"
        "CREATE INDEX \"%w_carrier\" ON \"%w\" (carrier);",
        name, name, name, name, name, name, name, name, name);
}

/* Fills a new bill database and leaves one with a nonzero version untouched; there are no upgrade
   steps here. */
void bill_db_init(dbh *db, void *argument)
{
    (void)argument;
    if (db == NULL)
        return;
    /* The two archive rows refer to the call-data tables by name, so stdbill and trash must match
       the names passed to bill_create_table below. */
    static const char *const create[] = {
        "CREATE TABLE filter (id INTEGER PRIMARY KEY, owner TEXT, type INTEGER, active INTEGER, p1 TEXT, p2 TEXT, p3 "
        "TEXT, p4 TEXT)",
        "CREATE TABLE meta (key TEXT, value TEXT)",
        "INSERT INTO meta (key, value) VALUES ('version', 2)",
        "CREATE TABLE archive (id INTEGER PRIMARY KEY, archivename TEXT, tablename TEXT)",
        "INSERT INTO archive (id, archivename, tablename) VALUES (0, 'stdbill', 'stdbill')",
        "INSERT INTO archive (id, archivename, tablename) VALUES (1, 'trash', 'trash')",
        "CREATE TABLE last_id (object_id INTEGER PRIMARY KEY, last_id INTEGER)",
        "INSERT INTO last_id (object_id, last_id) VALUES (0, 0)",
        "CREATE TABLE objects (object_id INTEGER PRIMARY KEY, name TEXT, desc TEXT, number TEXT)",
        NULL,
    };
    dbvh *rs = dbvh_new(db, "bill", NULL, 0, NULL);
    if (rs == NULL)
        return;
    if (!begin_or_leave(rs, "bill_db_init"))
        return;
    const int version = meta_get_int(db, 0, "version"); /* a missing meta counts as 0 */
    /* The tables and the meta row with version 2 are committed in one transaction, so a later
       opening finds either all of that work or version 0 again. */
    if (version == 0) {
        bill_create_table(rs, "stdbill");
        bill_create_table(rs, "trash");
        run_all(rs, create);
    }
    dbvh_transaction_commit(rs);
    dbvh_free(rs);
}

/* ---- full-text tables ---- */

/* The content of one object: its lower-cased fields joined by blanks. */
#define FTS_CONTACT(r)                                                                                                 \
    "lower(ifnull(" r ".firstname, '') || ' ' || ifnull(" r ".name, '') || ' ' || ifnull(" r ".nickname, '') || ' ' "  \
    "|| ifnull(" r ".company, '') || ' ' || ifnull(" r ".categories, ''))"
/* ifnull is needed because joining with NULL gives NULL in SQL: one empty field would wipe out the
   whole content. With the summary 'Call', the location 'Rome' and the others NULL, the content is
   "call", two blanks, "rome" and one blank. */
#define FTS_EVENT(r)                                                                                                   \
    "lower(ifnull(" r ".summary, '') || ' ' || ifnull(" r ".description, '') || ' ' || ifnull(" r ".location, '') "    \
    "|| ' ' || ifnull(" r ".categories, ''))"
#define FTS_NOTE(r)                                                                                                    \
    "lower(ifnull(" r ".summary, '') || ' ' || ifnull(" r ".body, '') || ' ' || ifnull(" r ".categories, ''))"

/* Keeps the index in step by rowid: an update removes the old text before the row changes and
   inserts the new text afterwards. The content argument is the name of a macro, such as
   FTS_CONTACT, and is expanded only when it meets ("NEW"). The word content inside the string
   literals is not replaced; there it is the column name. */
#define FTS_TRIGGERS(table, content)                                                                                   \
    "CREATE TRIGGER " table "_fts_bu BEFORE UPDATE ON " table " BEGIN DELETE FROM " table "_fts WHERE rowid = "        \
    "OLD.rowid; END",                                                                                                  \
        "CREATE TRIGGER " table "_fts_bd BEFORE DELETE ON " table " BEGIN DELETE FROM " table "_fts WHERE rowid = "    \
        "OLD.rowid; END",                                                                                              \
        "CREATE TRIGGER " table "_fts_au AFTER UPDATE ON " table " BEGIN INSERT INTO " table "_fts (rowid, "           \
        "content) VALUES (NEW.rowid, " content("NEW") "); END",                                                        \
        "CREATE TRIGGER " table "_fts_ai AFTER INSERT ON " table " BEGIN INSERT INTO " table "_fts (rowid, "           \
        "content) VALUES (NEW.rowid, " content("NEW") "); END"

/* Expands to five list elements. IF EXISTS lets the list run on a database without full-text
   tables, or with only some of them. A trigger added to FTS_TRIGGERS must be dropped here too, or
   a reinstall would find its name taken. */
#define FTS_DROP(table)                                                                                                \
    "DROP TABLE IF EXISTS " table "_fts", "DROP TRIGGER IF EXISTS " table "_fts_bu",                                   \
        "DROP TRIGGER IF EXISTS " table "_fts_bd", "DROP TRIGGER IF EXISTS " table "_fts_au",                          \
        "DROP TRIGGER IF EXISTS " table "_fts_ai"

static const char *const fts_drop[] = { FTS_DROP("contact"), FTS_DROP("event"), FTS_DROP("note"), NULL };

/* fts4() without arguments makes a table with a single column named content. Rows that already
   exist are copied in first; after that the triggers take over. The same macro builds the text in
   both places, so copied and later rows are indexed alike. */
static const char *const fts_create[] = {
    "CREATE VIRTUAL TABLE contact_fts USING fts4()",
    "INSERT INTO contact_fts (rowid, content) SELECT rowid, " FTS_CONTACT("contact") " FROM contact",
    FTS_TRIGGERS("contact", FTS_CONTACT),
    "CREATE VIRTUAL TABLE event_fts USING fts4()",
    "INSERT INTO event_fts (rowid, content) SELECT rowid, " FTS_EVENT("event") " FROM event",
    FTS_TRIGGERS("event", FTS_EVENT),
    "CREATE VIRTUAL TABLE note_fts USING fts4()",
    "INSERT INTO note_fts (rowid, content) SELECT rowid, " FTS_NOTE("note") " FROM note",
    FTS_TRIGGERS("note", FTS_NOTE),
    NULL,
};

/* Expects contact, event and note to exist already. The result tells whether the transaction could
   be begun and committed; failures of single statements are not part of it. */
int fts_install(dbh *db)
{
    if (db == NULL)
        return 0;
    dbvh *rs = dbvh_new(db, "fts", NULL, 0, NULL);
    if (rs == NULL)
        return 0;
    int ok = dbh_transaction_begin(db, 1);
    if (ok) {
        /* A missing entry reads as -1, the value that fts_remove stores, so both lead to an
           installation. Dropping first clears leftovers of another version. When the indexed
           fields or triggers change, the number here and in the meta_set_int call must change
           together, or existing files keep their old index. */
        if (meta_get_int(db, -1, "fts_version") != 1) {
            run_all(rs, fts_drop);
            run_all(rs, fts_create);
            meta_set_int(db, "fts_version", 1);
        }
        ok = dbh_transaction_commit(db);
    }
    dbvh_free(rs);
    return ok;
}

/* Can be called when nothing is installed. Tables and triggers go in one transaction, so no other
   connection sees a trigger whose full-text table is already gone. */
int fts_remove(dbh *db)
{
    if (db == NULL)
        return 0;
    dbvh *rs = dbvh_new(db, "fts", NULL, 0, NULL);
    if (rs == NULL)
        return 0;
    int ok = dbh_transaction_begin(db, 1);
    if (ok) {
        run_all(rs, fts_drop);
        /* Anything other than 1 makes the next fts_install build the index again from the current
           rows. */
        meta_set_int(db, "fts_version", -1);
        ok = dbh_transaction_commit(db);
    }
    dbvh_free(rs);
    return ok;
}
