// Server databases and old contact databases.
//
// An old contact database is made from a current one by taking away what
// each later upgrade step adds, in reverse: so it differs from the current
// schema exactly by those steps, which is what the upgrade must put back.
#include "server_db.h"

#include "csupport/cs_types.h"
#include "groupware/db_registry.h"
#include "groupware/db_schema.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <vector>

namespace zq::fixture {
namespace {

// Runs the statements in order and stops at the first that fails, with its SQL put in front of
// SQLite's message. It undoes nothing itself: statements already run stay in the transaction that
// the caller opened.
bool execAll(sqlite3 *db, const std::vector<const char *> &statements, std::string *error)
{
    for (const char *sql : statements) {
        char *message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            *error = std::string(sql) + ": " + (message ? message : "?");
            // SQLite allocates the message, so it must go back through sqlite3_free; a null
            // pointer is allowed there.
            sqlite3_free(message);
            return false;
        }
    }
    return true;
}

// What the feature fixes add, taken away (every old version lacks them).
const std::vector<const char *> kWithoutFixes = {
    "DROP TRIGGER pb_number_sync_delete_sync_pb",
    "DROP TABLE pb_number_sync",
    "DROP INDEX event_alarm_id",
    "DROP INDEX event_participant_id",
    "DROP INDEX contact_customer_no",
    "DROP INDEX contact_folder_id_name_q",
    "DROP INDEX contact_folder_id_firstname_q",
    "DROP INDEX contact_folder_id_company_q",
    "DROP INDEX contact_no_restrictions",
    "DROP INDEX cgroup_member_user_id",
    "DROP INDEX folder_acl_group_id_right",
    "ALTER TABLE contact DROP COLUMN name_q",
    "ALTER TABLE contact DROP COLUMN firstname_q",
    "ALTER TABLE contact DROP COLUMN company_q",
    "CREATE INDEX contact_namefirstname ON contact (name, firstname)",
    "CREATE INDEX contact_name ON contact (name)",
    "CREATE INDEX contact_firstname ON contact (firstname)",
    "CREATE INDEX contact_company ON contact (company)",
    "CREATE INDEX contact_folder_id ON contact (folder_id)",
    "DROP TRIGGER contact_delete_mapping",
    "DROP TRIGGER event_delete_mapping",
    "DROP TRIGGER note_delete_mapping",
    "DROP TRIGGER folder_delete_mapping",
    "DROP TRIGGER cuser_delete_mapping",
    "DROP TRIGGER cgroup_delete_mapping",
    "DROP INDEX contact_update_ts",
    "DROP INDEX note_update_ts",
    "DROP INDEX event_update_ts",
    "DROP INDEX folder_update_ts",
    "DROP INDEX cuser_update_ts",
    "DROP INDEX cgroup_update_ts",
    "DROP TRIGGER disable_fast_sync",
    "DROP TRIGGER sync_device_lock_soft",
    "DROP TRIGGER sync_device_lock_hard",
    "ALTER TABLE sync_anchor DROP COLUMN fast_sync",
    "ALTER TABLE sync_device DROP COLUMN locked",
    "DROP TABLE sync_map",
    "CREATE TABLE sync_map (object_class TEXT, device_id TEXT, guid TEXT, luid TEXT, PRIMARY KEY (object_class, "
    "device_id, guid, luid))",
    "CREATE INDEX sync_map_luid ON sync_map (object_class, device_id, luid)",
    "DELETE FROM meta WHERE key LIKE 'feature_%' OR key = 'collation_table_version'",
};

// Version 10 also lacks the step to 11.
const std::vector<const char *> kBefore11 = {
    "DROP TRIGGER cuser_delete_alarm",
    "ALTER TABLE event_alarm DROP COLUMN user_id",
};

// Version 7 also lacks the steps to 8, 9 and 10.
const std::vector<const char *> kBefore8 = {
    "ALTER TABLE contact DROP COLUMN nickname",
    "DROP TRIGGER sync_device_delete_sync_property",
    "DROP TABLE sync_property", // with its trigger on sync_map
    "ALTER TABLE event_participant DROP COLUMN ovm_id",
    "ALTER TABLE event_alarm DROP COLUMN ovm_id",
    "ALTER TABLE communication DROP COLUMN ovm_id",
    "ALTER TABLE address DROP COLUMN ovm_id",
    "CREATE INDEX communication_pb ON communication (number)",
};

// Inserted after the schema has been cut back, for both versions, so these statements may name
// only columns that version 7 still has: no nickname, ovm_id or alarm user_id. The alarm's values
// agree with its event: 900 seconds before 10:00 is 09:45.
const std::vector<const char *> kRows = {
    "INSERT INTO cuser (user_id, login_name, full_name) VALUES ('u1', 'anna', 'Anna Berg')",
    "INSERT INTO folder (folder_id, object_class, owner_group_id, name) VALUES ('f1', 'contact', 'u1', 'private')",
    "INSERT INTO folder (folder_id, object_class, owner_group_id, name) VALUES ('f1_conflict', 'contact', 'u1', "
    "'conflicts')",
    "INSERT INTO contact (id, folder_id, name, firstname, company) VALUES ('c1', 'f1', 'Müller-Lüdenscheid', 'Jörg', "
    "'Ärzte AG')",
    "INSERT INTO contact (id, folder_id, name, firstname) VALUES ('c2', 'everybody_contacts', 'Åsa', 'Ángel')",
    "INSERT INTO contact (id, folder_id, name) VALUES ('c3', 'f1_conflict', 'Twin')",
    "INSERT INTO communication (id, seq, number, realnumber, type) VALUES ('c1', 0, '0301234', '+49301234', 1)",
    "INSERT INTO communication (id, seq, number, realnumber, type) VALUES ('c2', 0, '0405678', '+49405678', 2)",
    "INSERT INTO address (id, seq, street, zip, city) VALUES ('c1', 0, 'Hauptstr. 1', '10115', 'Berlin')",
    "INSERT INTO event (id, folder_id, summary, start_date, end_date) VALUES ('e1', 'everybody_events', 'Meeting', "
    "'2026-12-01 10:00:00', '2026-12-01 11:00:00')",
    "INSERT INTO event_alarm (id, seq, start, trigger, type) VALUES ('e1', 0, -900, '2026-12-01 09:45:00', 'display')",
    "INSERT INTO event_participant (id, seq, type, value, name) VALUES ('e1', 0, 'mail', 'anna@example.org', 'Anna')",
    "INSERT INTO note (id, folder_id, summary, body) VALUES ('n1', 'everybody_notes', 'Todo', 'call back')",
    "INSERT INTO sync_device (user, uri) VALUES ('anna', 'phone')",
    "INSERT INTO sync_anchor (object_class, device_id, local_last_anchor, remote_last_anchor) VALUES ('contact', '1', "
    "'10', '20')",
    "INSERT INTO sync_map (object_class, device_id, guid, luid) VALUES ('contact', '1', 'c1', '7')",
};

// A folder that is already there counts as success, so a second run into the same place gets past
// this step. Only the last path level is created, so the parent must exist and callers go from the
// outside in.
bool makeDir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

} // namespace

// Lets the database layer build the current schema in the file, then reopens the file with plain
// SQLite and takes the later steps away, adds the rows and sets the old version number. All edits
// after the reopening share one transaction, so a failure among them leaves the file with the
// current schema and without the rows.
bool writeOldContactDb(const std::string &path, int version, std::string *error)
{
    // Refused before the file is touched, so an unknown version creates nothing.
    if (version != 7 && version != 10) {
        *error = "no old schema for version " + std::to_string(version);
        return false;
    }
    dbh *current = dbh_new(path.c_str());
    if (!current) {
        *error = "cannot create " + path;
        return false;
    }
    contact_schema_upgrade(current, CS_WORD(1));
    // Closed before the second connection opens the same file, so that the schema edits meet no
    // other open handle.
    dbh_delete(current);

    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        *error = "cannot open " + path;
        // sqlite3_open usually hands back a handle even when it fails, and that handle must be
        // closed too.
        sqlite3_close(db);
        return false;
    }
    // The lists run from the newest additions to the oldest, and the && chain keeps the error of
    // the first failure. Within the lists, indexes and triggers go before the columns they use,
    // because SQLite refuses to drop a column that is still referenced. The rows come last, so
    // they land in the old tables.
    bool ok = execAll(db, { "BEGIN" }, error) && execAll(db, kWithoutFixes, error) && execAll(db, kBefore11, error)
        && (version != 7 || execAll(db, kBefore8, error)) && execAll(db, kRows, error);
    // Version 10 still has the ovm_id and nickname columns, so they get values that an upgrade has
    // to carry over. For version 7 those columns are already gone and the updates would fail.
    if (ok && version == 10)
        ok = execAll(db,
            { "UPDATE communication SET ovm_id = '1234567890'", "UPDATE address SET ovm_id = '2345678901'",
                "UPDATE event_alarm SET ovm_id = '3456789012'", "UPDATE event_participant SET ovm_id = '4567890123'",
                "UPDATE contact SET nickname = 'jo' WHERE id = 'c1'" },
            error);
    // Kept in a named string because the list below holds only its c_str() pointer, which must
    // stay valid during the call. For version 7 the text reads UPDATE meta SET value = 7 WHERE key
    // = 'version'.
    const std::string setVersion = "UPDATE meta SET value = " + std::to_string(version) + " WHERE key = 'version'";
    // VACUUM cannot run inside a transaction, so it has to follow COMMIT. When an earlier step
    // failed this is skipped, and closing the connection rolls the open transaction back.
    ok = ok && execAll(db, { setVersion.c_str(), "COMMIT", "VACUUM" }, error);
    sqlite3_close(db);
    return ok;
}

// Makes the folders, optionally puts an old contact database in place, then opens all three files
// through one registry with their schema callbacks.
bool makeServerDbs(const std::string &folder, int fromVersion, std::string *error)
{
    const std::string dbf = folder + "/dbf";
    if (!makeDir(folder) || !makeDir(dbf)) {
        *error = "cannot create " + dbf;
        return false;
    }
    const std::string contact = dbf + "/contact.db";
    // The old file must be in place before the registry opens contact.db, so that
    // contact_schema_upgrade meets the old schema. With 0 the step is left out; a value other than
    // 0, 7 or 10 fails here with the message from writeOldContactDb.
    if (fromVersion != 0 && !writeOldContactDb(contact, fromVersion, error))
        return false;
    db_registry *registry = db_registry_new();
    // The chain stops at the first database that does not open, so a bad contact upgrade means
    // call_history.db and bill.db are not opened at all.
    const bool ok = registry
        && db_registry_open(registry, "contact", contact.c_str(), contact_schema_upgrade, CS_WORD(1))
        && db_registry_open(
            registry, "call_history", (dbf + "/call_history.db").c_str(), call_history_schema_upgrade, CS_WORD(1))
        && db_registry_open(registry, "bill", (dbf + "/bill.db").c_str(), bill_db_init, CS_WORD(1));
    // One message covers the registry and all three databases, so it does not tell which of them
    // failed.
    if (!ok)
        *error = "cannot open the databases in " + dbf;
    // Reached on success and failure alike, so the registry does not outlive the call; what the
    // caller gets is the files on disk.
    db_registry_free(registry);
    return ok;
}

} // namespace zq::fixture
