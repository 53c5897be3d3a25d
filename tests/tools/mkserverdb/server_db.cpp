// Server databases and old contact databases.
//
// An old contact database is made from a current one by taking away what
// each later upgrade step adds, in reverse: so it differs from the current
// schema exactly by those steps, which is what the upgrade must put back.
#include "server_db.h"

#include "csupport/cs_types.h"
#include "groupware/cgroup_db.h"
#include "groupware/contact_db.h"
#include "groupware/cuser_db.h"
#include "groupware/db_registry.h"
#include "groupware/db_schema.h"
#include "groupware/event_db.h"
#include "groupware/event_rec.h"
#include "groupware/folder_db.h"
#include "groupware/gw_sync.h"
#include "groupware/note_db.h"
#include "groupware/storage.h"
#include "groupware/user_list.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace zq::fixture {
namespace {

bool execAll(sqlite3 *db, const std::vector<const char *> &statements, std::string *error)
{
    for (const char *sql : statements) {
        char *message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            *error = std::string(sql) + ": " + (message ? message : "?");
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

bool makeDir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

} // namespace

bool writeOldContactDb(const std::string &path, int version, std::string *error)
{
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
    dbh_delete(current);

    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        *error = "cannot open " + path;
        sqlite3_close(db);
        return false;
    }
    bool ok = execAll(db, { "BEGIN" }, error) && execAll(db, kWithoutFixes, error) && execAll(db, kBefore11, error)
        && (version != 7 || execAll(db, kBefore8, error)) && execAll(db, kRows, error);
    if (ok && version == 10)
        ok = execAll(db,
            { "UPDATE communication SET ovm_id = '1234567890'", "UPDATE address SET ovm_id = '2345678901'",
                "UPDATE event_alarm SET ovm_id = '3456789012'", "UPDATE event_participant SET ovm_id = '4567890123'",
                "UPDATE contact SET nickname = 'jo' WHERE id = 'c1'" },
            error);
    const std::string setVersion = "UPDATE meta SET value = " + std::to_string(version) + " WHERE key = 'version'";
    ok = ok && execAll(db, { setVersion.c_str(), "COMMIT", "VACUUM" }, error);
    sqlite3_close(db);
    return ok;
}

namespace {

// Names with the letters the search-key fold cares about.
const char *const kNames[] = { "Müller", "Schäfer", "Große", "Öztürk", "Berg", "O'Neil", "Núñez", "Lindström" };
const char *const kFirst[] = { "Jörg", "Anna", "Åsa", "Zoë", "Peter", "Émile", "Mia", "Ürsel" };
const char *const kCompanies[] = { "Ärzte AG", "Tarnwick GmbH", "", "Straßenbau KG", "50% Rabatt e.V." };

bool writeUsers(const std::string &folder, db_registry *registry, int count, std::string *error)
{
    user_list *list = user_list_new((folder + "/users.xml").c_str());
    bool ok = list != nullptr;
    for (int i = 0; ok && i < count; ++i) {
        const std::string name = i == 0 ? "admin" : "user" + std::to_string(i);
        const std::string full = std::string(kFirst[i % 8]) + " " + kNames[(i + 3) % 8];
        user_object *u = user_list_add(list, name.c_str(), full.c_str());
        ok = u && user_set_password(u, ("pw-" + name).c_str()) && (i % 3 != 0 || prop_set(u->rights, "admin", ""))
            && prop_set(u->rights, "pbx", "#1#4#");
        if (ok)
            list->counter = u->number = i + 1; // adding leaves the counter to the caller
    }
    ok = ok && user_list_save(list);
    if (!ok)
        *error = "cannot write " + folder + "/users.xml";
    gw_sync_install(registry, list);
    ok = ok && gw_sync_users();
    gw_sync_install(nullptr, nullptr);
    user_list_free(list);
    if (!ok && error->empty())
        *error = "the user sync failed";
    return ok;
}

// The folders objects of a class may go into: everybody's and each user's private one.
std::vector<std::string> foldersOf(dbh *db, const char *objectClass)
{
    std::vector<std::string> out;
    const std::string selection = std::string("folder WHERE folder.object_class = '") + objectClass
        + "' AND (folder.folder_id LIKE 'everybody_%' OR folder.folder_id LIKE '%_private_" + objectClass + "s')";
    storage_iter *it = storage_select_ids("folder_db", db, selection.c_str());
    while (const char *id = storage_iter_next_id(it))
        out.emplace_back(id);
    storage_iter_free(it);
    return out;
}

s_datetime at(int dayOffset, int hour)
{
    return s_datetime_make(s_date_add_days(s_date_new(2026, 1, 5), dayOffset), s_time_new(hour, 0, 0), S_ZONE_LOCAL);
}

void storeContact(dbh *db, int i, const std::string &folder)
{
    contact_object *c = contact_new();
    gw_object_new_id(&c->record.base);
    gw_record_set_folder_id(&c->record, folder.c_str());
    gw_record_set_creation_ts(&c->record, at(i % 300, 8));
    gw_record_set_modify_ts(&c->record, at(i % 300 + 1, 9));
    contact_set_name(c, kNames[i % 8]);
    contact_set_firstname(c, kFirst[(i / 8) % 8]);
    contact_set_company(c, kCompanies[i % 5]);
    contact_set_customer_no(c, ("K" + std::to_string(10000 + i)).c_str());
    contact_set_birthday(c, s_date_new(1950 + i % 50, 1 + i % 12, 1 + i % 28));
    contact_set_pb_flag(c, i % 2);
    gw_object_set_property(&c->record.base, "x-source", i % 2 ? "import" : "manual");
    const std::string image = "IMG" + std::to_string(i) + std::string(64 + i % 64, static_cast<char>(i % 256));
    safe_string *bytes = safe_string_new(static_cast<uint32_t>(image.size()), 16);
    safe_string_append_bytes(bytes, image.data(), static_cast<uint32_t>(image.size()));
    contact_set_image(c, bytes);
    for (int k = 0; k < 2; ++k) {
        communication_object *n = communication_new();
        communication_set_number(n, ("0" + std::to_string(30 + k * 141) + " " + std::to_string(100000 + i)).c_str());
        communication_set_type(n, k == 0 ? COMMUNICATION_FON : COMMUNICATION_MOBILE);
        communication_set_kind(n, k);
        dlist_append(&c->communications, n);
    }
    address_object *a = address_new();
    address_set_street(a, ("Hauptstraße " + std::to_string(i + 1)).c_str());
    address_set_zip(a, std::to_string(10115 + i % 900).c_str());
    address_set_city(a, i % 2 ? "Berlin" : "München");
    address_set_country(a, "DE");
    dlist_append(&c->addresses, a);
    storage_store("contact_db", db, c);
    contact_free(c);
}

void storeNote(dbh *db, int i, const std::string &folder)
{
    note_object *n = note_new();
    gw_object_new_id(&n->record.base);
    gw_record_set_folder_id(&n->record, folder.c_str());
    note_set_summary(n, ("Rückruf " + std::to_string(i)).c_str());
    note_set_body(n, "Bitte 'morgen' zurückrufen.\nDanke!");
    storage_store("note_db", db, n);
    note_free(n);
}

void storeEvent(dbh *db, int i, const std::string &folder)
{
    event_object *e = event_new();
    gw_object_new_id(&e->record.base);
    gw_record_set_folder_id(&e->record, folder.c_str());
    event_set_summary(e, ("Besprechung " + std::to_string(i)).c_str());
    event_set_location(e, "Raum 2");
    event_set_start(e, at(i % 60, 9 + i % 8));
    event_set_end(e, at(i % 60, 10 + i % 8));
    event_set_rec_rule(e, EVENT_REC_WEEKLY);
    event_set_rec_day_mask(e, 1 << (i % 5));
    event_set_rec_count(e, 10);
    event_add_exdate(e, event_rec_step(e, event_start(e), 2));
    event_alarm_object *alarm = event_alarm_new();
    event_alarm_set_start(alarm, -900);
    event_alarm_set_type(alarm, "display");
    dlist_append(&e->alarms, alarm);
    storage_store("event_db", db, e);
    event_free(e);
}

void storeObjects(dbh *db, int count)
{
    const std::vector<std::string> contacts = foldersOf(db, "contact"), notes = foldersOf(db, "note"),
                                   events = foldersOf(db, "event");
    dbh_transaction_begin(db, 1);
    for (int i = 0; i < count; ++i) {
        storeContact(db, i, contacts[i % contacts.size()]);
        if (i % 2 == 0) {
            storeNote(db, i, notes[i / 2 % notes.size()]);
            storeEvent(db, i, events[i / 2 % events.size()]);
        }
    }
    dbh_transaction_commit(db);
}

} // namespace

bool makeServerDbs(const std::string &folder, const ServerDbOptions &options, std::string *error)
{
    const int fromVersion = options.fromVersion;
    const std::string dbf = folder + "/dbf";
    if (!makeDir(folder) || !makeDir(dbf)) {
        *error = "cannot create " + dbf;
        return false;
    }
    const std::string contact = dbf + "/contact.db";
    if (fromVersion != 0 && !writeOldContactDb(contact, fromVersion, error))
        return false;
    // The backends first: the upgrade of an old file stores folders through them.
    const bool ownBackends = storage_find("folder_db") == nullptr;
    if (ownBackends
        && (!storage_registry_create() || !contact_db_register() || !note_db_register() || !event_db_register()
            || !folder_db_register() || !cuser_db_register() || !cgroup_db_register())) {
        *error = "out of memory";
        return false;
    }
    db_registry *registry = db_registry_new();
    dbh *db = nullptr;
    bool ok = registry
        && (db = db_registry_open(registry, "contact", contact.c_str(), contact_schema_upgrade, CS_WORD(1)))
        && db_registry_open(
            registry, "call_history", (dbf + "/call_history.db").c_str(), call_history_schema_upgrade, CS_WORD(1))
        && db_registry_open(registry, "bill", (dbf + "/bill.db").c_str(), bill_db_init, CS_WORD(1));
    if (!ok)
        *error = "cannot open the databases in " + dbf;
    if (ok) {
        prop_set(db->properties, "image_path", dbf.c_str());
        if (options.users > 0)
            ok = writeUsers(folder, registry, options.users, error);
        if (ok && options.objects > 0)
            storeObjects(db, options.objects);
    }
    db_registry_free(registry);
    if (ownBackends)
        storage_registry_free();
    return ok;
}

} // namespace zq::fixture
