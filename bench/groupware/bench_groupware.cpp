// The contact backend beside bare SQLite: 2,500 and 10,000 contacts (two
// communications, one address, one property each) stored in one
// transaction through storage_store("contact_db") beside the same eight
// statements prepared once and bound per contact, and selected back through
// storage_select beside the same four queries per contact. Each rate is
// printed with its ratio to the reference and the limit, and the time per
// contact of 10,000 beside that of 2,500 (growth shows a missing index or
// a statement prepared per row).
#include "csupport/cs_types.h"
#include "groupware/contact_db.h"
#include "groupware/db_collation.h"
#include "groupware/db_schema.h"
#include "groupware/storage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// The directory is made on the first call and its name kept in a static, so the databases of one
// run share it. mkdtemp writes the generated name into pattern itself, which therefore has to be a
// writable array; when it returns null, /tmp is used.
std::string folder()
{
    static const std::string f = [] {
        char pattern[] = "/tmp/bench_groupware_XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return f;
}

// A fresh server contact database; its path.
std::string freshContactDb(const char *name)
{
    const std::string path = folder() + "/" + name;
    std::remove(path.c_str());
    // A rollback journal left beside a deleted database would be taken by SQLite for that of the
    // new file with the same name, so both are removed before the schema is created.
    std::remove((path + "-journal").c_str());
    dbh *db = dbh_new(path.c_str());
    contact_schema_upgrade(db, CS_WORD(1));
    // Closed again here because the callers open the path themselves, one through dbh_new and the
    // other through plain sqlite3_open.
    dbh_delete(db);
    return path;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The texts of contact i.
struct Fields
{
    std::string id, name, firstname, company, number1, number2, street, ovm1, ovm2, ovm3;
    explicit Fields(int i)
    {
        char buffer[40];
        // Zero-padded to 32 digits, which fits the 40-byte buffer with its terminator and gives
        // each contact its own id of equal length.
        std::snprintf(buffer, sizeof buffer, "%032d", i);
        id = buffer;
        name = "Müller " + std::to_string(i);
        firstname = "Jörg";
        // Only 100 different companies occur: contacts 7 and 107 both get "Straße 7 AG", while
        // names and numbers differ from contact to contact.
        company = "Straße " + std::to_string(i % 100) + " AG";
        number1 = "030 " + std::to_string(1000000 + i);
        number2 = "0171 " + std::to_string(2000000 + i);
        street = "Hauptstraße " + std::to_string(i);
        // Three consecutive numbers per contact keep the ids of communications and addresses
        // unique across the database: contact 7 takes 21, 22 and 23, contact 8 starts at 24.
        std::snprintf(buffer, sizeof buffer, "%010d", 3 * i);
        ovm1 = buffer;
        std::snprintf(buffer, sizeof buffer, "%010d", 3 * i + 1);
        ovm2 = buffer;
        std::snprintf(buffer, sizeof buffer, "%010d", 3 * i + 2);
        ovm3 = buffer;
    }
};

// Builds the object tree that storage_store gets: the contact with one property, two
// communications and one address. The caller owns the result and releases it with contact_free.
contact_object *makeContact(const Fields &f)
{
    contact_object *c = contact_new();
    gw_object_set_id(&c->record.base, f.id.c_str());
    gw_record_set_folder_id(&c->record, "everybody_contacts");
    contact_set_name(c, f.name.c_str());
    contact_set_firstname(c, f.firstname.c_str());
    contact_set_company(c, f.company.c_str());
    gw_object_set_property(&c->record.base, "x-source", "bench");
    // k picks the id and number and is also the type, the same values BM_BareStore binds for its
    // two communication rows.
    for (int k = 0; k < 2; ++k) {
        communication_object *n = communication_new();
        gw_subobject_set_id(&n->sub, (k ? f.ovm2 : f.ovm1).c_str());
        communication_set_number(n, (k ? f.number2 : f.number1).c_str());
        communication_set_type(n, k);
        dlist_append(&c->communications, n);
    }
    address_object *a = address_new();
    gw_subobject_set_id(&a->sub, f.ovm3.c_str());
    address_set_street(a, f.street.c_str());
    address_set_city(a, "Berlin");
    dlist_append(&c->addresses, a);
    return c;
}

// Only the span passed to SetIterationTime counts. Creating the file, registering the backend and
// opening the handle stay outside it; building and freeing the contacts, the store calls and the
// commit are inside. Each iteration starts with an empty database.
void BM_ContactDbStore(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const std::string path = freshContactDb("store.db");
        storage_registry_create();
        contact_db_register();
        dbh *db = dbh_new(path.c_str());
        const auto start = std::chrono::steady_clock::now();
        dbh_transaction_begin(db, 1);
        for (int i = 0; i < n; ++i) {
            // The Fields temporary ends with this statement, so the store below works only from
            // what makeContact put into c.
            contact_object *c = makeContact(Fields(i));
            storage_store("contact_db", db, c);
            contact_free(c);
        }
        dbh_transaction_commit(db);
        state.SetIterationTime(seconds(start));
        dbh_delete(db);
        storage_registry_free();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The statements of the contact store with ? for its markers.
const char *const kBare[] = {
    "DELETE FROM communication WHERE id=?",
    "DELETE FROM address WHERE id=?",
    "INSERT OR REPLACE INTO contact (id, folder_id, categories, deleted, creation_user_id, modify_user_id, "
    "creation_ts, modify_ts, name, firstname, middlename, nickname, title, company, department, position, note, "
    "customer_no, birthday, pb_id, name_q, firstname_q, company_q) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "DELETE FROM property WHERE id=?",
    "INSERT INTO property (id, name, value) VALUES (?, ?, ?)",
    "INSERT INTO communication (ovm_id, id, number, realnumber, description, type, kind, rings, powerdial, seq) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "INSERT INTO address (ovm_id, id, kind, street, zip, city, country, province, description, seq) VALUES (?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?)",
};

// SQLITE_TRANSIENT makes SQLite take its own copy. Many calls pass a literal, whose temporary
// std::string is gone before sqlite3_step runs.
void text(sqlite3_stmt *s, int i, const std::string &t) { sqlite3_bind_text(s, i, t.c_str(), -1, SQLITE_TRANSIENT); }

// The reference for BM_ContactDbStore. The seven statements of kBare are prepared once, outside
// the timed span, and run eight times per contact because the communication insert (index 5) runs
// twice. Their order per contact is that of the array: old communications and addresses out,
// contact in, old properties out, new property, communications and address in.
void BM_BareStore(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const std::string path = freshContactDb("bare_store.db");
        sqlite3 *c = nullptr;
        sqlite3_open(path.c_str(), &c);
        // This connection does not come from dbh_new, so the collation is registered by hand,
        // before the statements are prepared.
        db_collation_register(c);
        sqlite3_stmt *s[7];
        for (int k = 0; k < 7; ++k)
            sqlite3_prepare_v2(c, kBare[k], -1, &s[k], nullptr);
        const auto start = std::chrono::steady_clock::now();
        sqlite3_exec(c, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        for (int i = 0; i < n; ++i) {
            const Fields f(i);
            char name_q[128], firstname_q[128], company_q[128];
            // The three _q columns hold keys computed from name, firstname and company. Computing
            // them is part of the timed work, and they are bound as the last three contact values.
            db_collation_key(f.name.c_str(), -1, name_q, sizeof name_q);
            db_collation_key(f.firstname.c_str(), -1, firstname_q, sizeof firstname_q);
            db_collation_key(f.company.c_str(), -1, company_q, sizeof company_q);
            // In a fresh database these deletes match no row, but they still run so that their
            // cost is in the reference.
            for (int k : { 0, 1 }) {
                text(s[k], 1, f.id);
                sqlite3_step(s[k]);
                // A statement that has been stepped must be reset before it takes new bindings;
                // otherwise sqlite3_bind_text fails with SQLITE_MISUSE for the next contact.
                sqlite3_reset(s[k]);
            }
            // The order is that of the column list in kBare[2], and entry v goes to parameter v +
            // 1: the name is entry 8 and parameter 9, the company entry 13 and parameter 14. A
            // column added to the statement needs an entry at the same place here and a higher
            // loop bound.
            const std::string values[] = { f.id, "everybody_contacts", "", "", "", "", "", "", f.name, f.firstname, "",
                "", "", f.company, "", "", "", "", "", "", name_q, firstname_q, company_q };
            // Entries 4, 5 and 19 are creation_user_id, modify_user_id and pb_id, which are stored
            // as NULL; the other unused columns get an empty text.
            for (int v = 0; v < 23; ++v)
                if (v == 4 || v == 5 || v == 19)
                    sqlite3_bind_null(s[2], v + 1);
                else
                    text(s[2], v + 1, values[v]);
            sqlite3_step(s[2]);
            sqlite3_reset(s[2]);
            text(s[3], 1, f.id);
            sqlite3_step(s[3]);
            sqlite3_reset(s[3]);
            text(s[4], 1, f.id);
            text(s[4], 2, "x-source");
            text(s[4], 3, "bench");
            sqlite3_step(s[4]);
            sqlite3_reset(s[4]);
            for (int k = 0; k < 2; ++k) {
                text(s[5], 1, k ? f.ovm2 : f.ovm1);
                text(s[5], 2, f.id);
                text(s[5], 3, k ? f.number2 : f.number1);
                text(s[5], 4, "");
                text(s[5], 5, "");
                // Parameters 6 to 9 are type, kind, rings and powerdial. Only type varies, 0 for
                // the first communication and 1 for the second.
                for (int v = 6; v <= 9; ++v)
                    sqlite3_bind_int(s[5], v, v == 6 ? k : 0);
                // seq records the position in the contact's list, and the select queries sort by
                // it.
                sqlite3_bind_int(s[5], 10, k);
                sqlite3_step(s[5]);
                sqlite3_reset(s[5]);
            }
            text(s[6], 1, f.ovm3);
            text(s[6], 2, f.id);
            sqlite3_bind_int(s[6], 3, 0);
            text(s[6], 4, f.street);
            text(s[6], 5, "");
            text(s[6], 6, "Berlin");
            for (int v = 7; v <= 9; ++v)
                text(s[6], v, "");
            sqlite3_bind_int(s[6], 10, 0);
            sqlite3_step(s[6]);
            sqlite3_reset(s[6]);
        }
        // The commit is timed too, as in BM_ContactDbStore, because that is where the
        // transaction's changes become durable.
        sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
        state.SetIterationTime(seconds(start));
        // sqlite3_close refuses with SQLITE_BUSY while prepared statements exist, so they are
        // finalized first.
        for (sqlite3_stmt *st : s)
            sqlite3_finalize(st);
        sqlite3_close(c);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// A contact database holding n contacts, made once per count.
std::string filled(int n)
{
    static std::map<int, std::string> made;
    auto it = made.find(n);
    if (it != made.end())
        return it->second;
    const std::string path = freshContactDb(("filled_" + std::to_string(n) + ".db").c_str());
    storage_registry_create();
    contact_db_register();
    dbh *db = dbh_new(path.c_str());
    dbh_transaction_begin(db, 1);
    for (int i = 0; i < n; ++i) {
        contact_object *c = makeContact(Fields(i));
        storage_store("contact_db", db, c);
        contact_free(c);
    }
    dbh_transaction_commit(db);
    dbh_delete(db);
    storage_registry_free();
    return made[n] = path;
}

void BM_ContactDbSelect(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    // Has to come before storage_registry_create below: filled() frees the registry when it builds
    // a database.
    const std::string path = filled(n);
    storage_registry_create();
    contact_db_register();
    dbh *db = dbh_new(path.c_str());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        storage_iter *it = storage_select("contact_db", db, "contact");
        int count = 0;
        // The iterator hands out one contact at a time, which is freed here, and a null pointer
        // ends the loop. Contacts are therefore not all held in memory at once.
        while (contact_object *c = static_cast<contact_object *>(storage_iter_next(it))) {
            count += dlist_count(&c->communications) + dlist_count(&c->addresses);
            contact_free(c);
        }
        storage_iter_free(it);
        state.SetIterationTime(seconds(start));
        // Each contact has two communications and one address, so 2,500 contacts must give 7,500.
        // A run that fails this check is left out of the reporter's times and main counts it as
        // not measured.
        if (count != 3 * n)
            state.SkipWithError("contacts missing");
    }
    dbh_delete(db);
    storage_registry_free();
    state.SetItemsProcessed(state.iterations() * n);
}

// The reference for BM_ContactDbSelect: one pass over contact and, for each of its rows, three
// lookups by id with statements prepared once. The values are fetched but no objects are built.
void BM_BareSelect(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string path = filled(n);
    sqlite3 *c = nullptr;
    sqlite3_open(path.c_str(), &c);
    const char *const queries[] = {
        "SELECT contact.id AS id, contact.folder_id AS folder_id, contact.categories AS categories, "
        "contact.creation_user_id AS creation_user_id, contact.modify_user_id AS modify_user_id, contact.creation_ts "
        "AS creation_ts, contact.modify_ts AS modify_ts, contact.deleted AS deleted, contact.name AS name, "
        "contact.firstname AS firstname, contact.middlename AS middlename, contact.title AS title, contact.nickname "
        "AS nickname, contact.company AS company, contact.department AS department, contact.position AS position, "
        "contact.note AS note, contact.customer_no AS customer_no, contact.pb_id AS pb_id, contact.birthday AS "
        "birthday FROM contact",
        "SELECT * FROM property WHERE id=?",
        "SELECT * FROM communication WHERE id=? ORDER BY seq",
        "SELECT * FROM address WHERE id=? ORDER BY seq",
    };
    sqlite3_stmt *s[4];
    for (int k = 0; k < 4; ++k)
        sqlite3_prepare_v2(c, queries[k], -1, &s[k], nullptr);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        size_t bytes = 0;
        int rows = 0;
        while (sqlite3_step(s[0]) == SQLITE_ROW) {
            // Asking for the text makes SQLite produce each value. The sum, passed to
            // DoNotOptimize later, keeps the compiler from dropping these reads.
            for (int col = 0; col < sqlite3_column_count(s[0]); ++col)
                bytes += sqlite3_column_bytes(s[0], col) + (sqlite3_column_text(s[0], col) != nullptr);
            const std::string id = reinterpret_cast<const char *>(sqlite3_column_text(s[0], 0));
            for (int k = 1; k < 4; ++k) {
                // SQLITE_STATIC spares a copy and is possible because id outlives the stepping of
                // all three lookups.
                sqlite3_bind_text(s[k], 1, id.c_str(), -1, SQLITE_STATIC);
                while (sqlite3_step(s[k]) == SQLITE_ROW) {
                    // Property rows (k = 1) are read but not counted, which leaves the same three
                    // per contact that the other select benchmark checks for.
                    rows += k > 1;
                    for (int col = 0; col < sqlite3_column_count(s[k]); ++col)
                        bytes += sqlite3_column_bytes(s[k], col) + (sqlite3_column_text(s[k], col) != nullptr);
                }
                sqlite3_reset(s[k]);
            }
        }
        // Rewinds the outer query so that the next iteration starts at the first contact again.
        sqlite3_reset(s[0]);
        state.SetIterationTime(seconds(start));
        benchmark::DoNotOptimize(bytes);
        if (rows != 3 * n)
            state.SkipWithError("rows missing");
    }
    for (sqlite3_stmt *st : s)
        sqlite3_finalize(st);
    sqlite3_close(c);
    state.SetItemsProcessed(state.iterations() * n);
}

// The iteration count and manual time become part of the run name, as in
// "BM_BareStore/2500/iterations:3/manual_time". main() looks results up by that name, so a change
// to these settings or arguments must be made there as well.
BENCHMARK(BM_BareStore)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ContactDbStore)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_BareSelect)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ContactDbSelect)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Keeps the time per iteration of each run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Prints the usual table through the base class, then keeps the plain iteration runs;
    // aggregates such as means are passed over. Failed runs get no entry, which find() in main
    // reports as 0.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
            else if (r.error_occurred)
                std::printf("%s: %s\n", r.benchmark_name().c_str(), r.error_message.c_str());
    }
    // Milliseconds per iteration, the unit set at registration; the arithmetic in main depends on
    // it.
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int failed = 0;
    auto name = [](const char *base, int n) {
        return std::string(base) + "/" + std::to_string(n) + "/iterations:3/manual_time";
    };
    auto find = [&](const std::string &key) {
        const auto it = reporter.times.find(key);
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    // With 50 ms for ours and 25 ms for the reference at 2,500 contacts, r is 0.5 and the rates
    // print as 50,000 and 100,000 contacts/s. A limit of 0.4 is then met.
    auto ratio = [&](const char *ours, const char *reference, const char *what, double limit) {
        for (int n : { 2500, 10000 }) {
            const double a = find(name(ours, n)), b = find(name(reference, n));
            // A benchmark that failed or was filtered out on the command line counts as a failure,
            // so an incomplete run cannot end with exit code 0.
            if (a <= 0 || b <= 0) {
                std::printf("rate %s, %d contacts: not measured\n", what, n);
                failed += 1;
                continue;
            }
            // Times per run of the same contact count: the rate ratio is their inverse.
            const double r = b / a;
            std::printf("rate %s, %d contacts: %.0f contacts/s beside %.0f contacts/s = %.2fx (limit >= %.1fx) %s\n",
                what, n, n / (a / 1000.0), n / (b / 1000.0), r, limit, r >= limit ? "ok" : "BELOW");
            failed += r < limit;
        }
    };
    // The time per contact may not grow by more than measurement noise.
    auto growth = [&](const char *ours, const char *what) {
        const double small = find(name(ours, 2500)) / 2500, large = find(name(ours, 10000)) / 10000;
        // No failure is added here, because ratio() has already counted the missing run of the
        // same benchmark.
        if (small <= 0 || large <= 0)
            return;
        // For example, 100 ms for 2,500 contacts is 40 us each and 480 ms for 10,000 is 48 us
        // each: a growth of 1.2, within the limit.
        const double g = large / small;
        std::printf("growth %s per contact from 2,500 to 10,000: %.1f us -> %.1f us = %.2fx (limit <= 1.3x) %s\n", what,
            small * 1000, large * 1000, g, g <= 1.3 ? "ok" : "ABOVE");
        failed += g > 1.3;
    };
    ratio("BM_ContactDbStore", "BM_BareStore", "contact_db store / bare statements", 0.4);
    ratio("BM_ContactDbSelect", "BM_BareSelect", "storage_select / bare queries", 0.5);
    growth("BM_ContactDbStore", "contact_db store");
    growth("BM_ContactDbSelect", "storage_select");
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
