// The converter on previous-generation data sets of 1,000, 4,000 and 16,000
// contacts (two communications and one address each, as many notes, five
// times as many call-list and call-data rows), written by mksqlite2's 2.1
// writer. Prints contacts/s per size and the growth t(16k)/t(4k) (target:
// 4.5 or less; a per-contact sub-select without its index, or a new import
// per query, shows as 10 or more), and beside it the limit: the same new
// rows written by bare prepared INSERTs into the same new schema, triggers
// included (target: the converter at 0.25 of that rate or more).
#include "groupware/db_convert.h"
#include "groupware/db_schema.h"
#include "groupware/dbh.h"
#include "sqlite2_writer.h"

#include "csupport/cs_types.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using zq::sq2tools::WriterTable;
using Value = std::optional<std::string>;

// Root of everything written here: old<n> for the source data, new<n>_<run> and bare<n>_<run> for
// the results. main sets it before the first use and removes the whole tree at the end.
std::string base;
// Fastest time in seconds by number of contacts. The benchmarks fill the maps and main reads them
// once all runs are over.
std::map<int, double> convertSeconds, bareSeconds;

// key is the position of the INTEGER PRIMARY KEY column, or -1 when the table has none. Rows of a
// table with such a key leave that column as std::nullopt and carry its value as the row number.
// columns has to match the number of values in every row.
WriterTable table(const char *name, const char *sql, int columns, int key)
{
    WriterTable t;
    t.name = name;
    t.sql = sql;
    t.columns = columns;
    t.integerPrimaryKey = key;
    return t;
}

// The old archive folder of n contacts.
std::string writeOld(int n)
{
    const std::string dir = base + "/old" + std::to_string(n);
    mkdir(dir.c_str(), 0755);
    WriterTable contact = table("contact",
        "CREATE TABLE contact (id INTEGER PRIMARY KEY, name VARCHAR(64), firstname VARCHAR(64), middlename "
        "VARCHAR(64), title VARCHAR(32), company VARCHAR(128), position VARCHAR(64), lng_id INTEGER, greeting_id "
        "INTEGER, birthday DATE, owner VARCHAR(32), permissions INTEGER, pb_id)",
        13, 0);
    WriterTable comm = table("communication",
        "CREATE TABLE communication (id INTEGER, number VARCHAR(64), realnumber VARCHAR(64), description "
        "VARCHAR(64), type_id INTEGER, kind_id INTEGER, standard INTEGER, powerdial INTEGER, rings INTEGER, pb_index "
        "INTEGER, pb_name VARCHAR(16))",
        11, -1);
    WriterTable address = table("address",
        "CREATE TABLE address (id INTEGER, kind_id INTEGER, street VARCHAR(64), zip VARCHAR(16), city VARCHAR(64), "
        "country VARCHAR(64), province VARCHAR(64), description VARCHAR(64))",
        8, -1);
    WriterTable note = table(
        "note", "CREATE TABLE note (owner VARCHAR(32), id INTEGER, title VARCHAR(64), note TEXT, date DATE)", 5, -1);
    // Stays without rows; the old contact file just has the table.
    WriterTable reminder = table("reminder",
        "CREATE TABLE reminder (created_by VARCHAR(32), created_on DATETIME, user VARCHAR(32), id INTEGER, number "
        "VARCHAR(64), due_on DATETIME, comment TEXT)",
        7, -1);
    // Counts from 1 because i is both the contact's row number, which is its id, and the id text
    // that ties its communications, address and note to it.
    for (int i = 1; i <= n; ++i) {
        const std::string id = std::to_string(i);
        // The old texts are Latin-1, where \xfc is the single byte for ü; the bare INSERTs write
        // the same letter as the UTF-8 pair \xc3\xbc. A hex escape runs on over following hex
        // digits, so a changed name may need its literal split after the escape.
        contact.rows.push_back({ i,
            { std::nullopt, Value("M\xfcller " + id), Value("J\xfcrgen"), std::nullopt, Value("Dr."),
                Value("Firma " + id), Value("Leiter"), Value("-1"), Value("1"), Value("1970-05-17"), Value("admin"),
                Value("0"), Value("-1") } });
        // Row numbers run on without gaps: contact 1 gets 1 and 2, contact 2 gets 3 and 4. The
        // phone numbers differ too, 100002 and 100003 for contact 1, then 100004 and 100005. The
        // third value is the second without its blank.
        for (int k = 0; k < 2; ++k)
            comm.rows.push_back({ 2 * i + k - 1,
                { Value(id), Value("0351 " + std::to_string(100000 + 2 * i + k)),
                    Value("0351" + std::to_string(100000 + 2 * i + k)), Value("B\xfcro"), Value(std::to_string(k)),
                    Value("1"), Value("0"), Value("0"), Value("3"), Value("-1"), Value("") } });
        address.rows.push_back({ i,
            { Value(id), Value("1"), Value("Gr\xfcner Weg " + id), Value("01067"), Value("Dresden"),
                Value("Deutschland"), Value("Sachsen"), Value("") } });
        // The body has two lines on purpose of comparison: the bare INSERTs write the same two
        // lines joined by a <br/> tag.
        note.rows.push_back({ i,
            { Value("admin"), Value(id), Value("Notiz " + id), Value("Zeile eins\nZeile zwei"),
                Value("2003-08-07") } });
    }
    // The old server's indexes of the sub-selects.
    comm.indexes.push_back({ "communication_id", "CREATE INDEX communication_id ON communication (id)" });
    address.indexes.push_back({ "address_id", "CREATE INDEX address_id ON address (id)" });
    // Five call-list rows per contact, the same factor as for the call-data rows below and in the
    // bare INSERTs.
    WriterTable calls = zq::sq2tools::callerlistTable(5 * n, 2004);
    if (!zq::sq2tools::writeSqlite2File(
            dir + "/zqsock_dbf_contact.db", { contact, comm, address, note, reminder, calls }, {}))
        std::exit(1);

    // One text for stdbill and trash, so both have the same 17 columns. Their primary key is the
    // pair (id, time), not a single INTEGER column, which is why both tables are made with key -1.
    const char *billSql = "CREATE TABLE %s (id INTEGER, time TIMESTAMP, number TEXT, lineno INTEGER, line TEXT, "
                          "linename TEXT, user INTEGER, username TEXT, carrier TEXT, s0 INTEGER, duration INTEGER, "
                          "costs FLOAT, ucosts FLOAT, incoming INTEGER, oldflag INTEGER, project_id INTEGER, object_id "
                          "INTEGER, PRIMARY KEY (id, time))";
    char sql[512];
    std::snprintf(sql, sizeof sql, billSql, "stdbill");
    WriterTable stdbill = table("stdbill", sql, 17, -1);
    std::snprintf(sql, sizeof sql, billSql, "trash");
    WriterTable trash = table("trash", sql, 17, -1);
    // All rows share one time, so the key (id, time) stays unique through the id alone.
    for (int i = 1; i <= 5 * n; ++i)
        stdbill.rows.push_back({ i,
            { Value(std::to_string(i)), Value("2005-08-01T02:31:13"), Value("0351779795"), Value("4"), Value("Line 1"),
                Value("Fax"), Value("24"), Value("Gro\xdf, Hans"), Value("Telekom"), Value("1"), Value("986"),
                Value("0.07"), Value("0.07"), Value("1"), Value("0"), std::nullopt, Value("0") } });
    WriterTable archive = table("archive",
        "CREATE TABLE archive (id INTEGER PRIMARY KEY, archivename VARCHAR(64), tablename VARCHAR(64))", 3, 0);
    // One entry for each of the two call-data tables, under the table's own name; trash itself
    // stays empty.
    archive.rows.push_back({ 0, { std::nullopt, Value("stdbill"), Value("stdbill") } });
    archive.rows.push_back({ 1, { std::nullopt, Value("trash"), Value("trash") } });
    WriterTable filter = table("filter",
        "CREATE TABLE filter (id INTEGER PRIMARY KEY, owner TEXT, type INTEGER, active INTEGER, p1 TEXT, p2 TEXT, p3 "
        "TEXT, p4 TEXT)",
        8, 0);
    WriterTable lastId
        = table("last_id", "CREATE TABLE last_id (object_id INTEGER PRIMARY KEY, last_id INTEGER)", 2, 0);
    // Object 0 has 5 * n as its last id, the highest id given to stdbill above: 5,000 for 1,000
    // contacts.
    lastId.rows.push_back({ 0, { std::nullopt, Value(std::to_string(5 * n)) } });
    if (!zq::sq2tools::writeSqlite2File(dir + "/zqsock_dbf_bill.db", { archive, stdbill, trash, filter, lastId }, {}))
        std::exit(1);
    // BM_Convert builds this path again from base and n, so the naming has to stay the same in
    // both places.
    return dir;
}

template <typename F> double timed(F &&f)
{
    // The steady clock does not jump when the system time is set, so a difference cannot come out
    // negative.
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The database layer's console lines would dominate the timing on a terminal.
template <typename F> void quiet(F &&f)
{
    // Text already buffered must leave before the switch, or it would end up in /dev/null. The
    // second flush, after f, does the reverse: it empties the buffer while descriptor 1 still
    // leads to /dev/null.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    // Redirects the descriptor and not the stream, so output written past stdio is caught as well.
    // stderr stays as it is.
    dup2(null, 1);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
}

void BM_Convert(benchmark::State &state)
{
    const int n = int(state.range(0));
    const std::string old = base + "/old" + std::to_string(n);
    int run = 0;
    for (auto _ : state) {
        // A new target folder per iteration, such as new4000_0 and new4000_1, so no conversion
        // meets the result of an earlier one.
        const std::string made = base + "/new" + std::to_string(n) + "_" + std::to_string(run++);
        FILE *log = std::fopen((old + "/convert_4.log").c_str(), "w");
        int rc = 1;
        // The clock encloses the redirection too, a handful of system calls beside a whole
        // conversion. Opening and closing the log stays outside.
        const double s = timed([&] { quiet([&] { rc = convert_databases(old.c_str(), made.c_str(), 1, log); }); });
        std::fclose(log);
        if (rc != 0)
            state.SkipWithError("conversion failed");
        state.SetIterationTime(s);
        // Keeps the faster run. The count test is needed because operator[] would create a missing
        // entry as 0, and no time is below that.
        if (convertSeconds.count(n) == 0 || s < convertSeconds[n])
            convertSeconds[n] = s;
    }
    // Contacts of all iterations over their summed manual time: two runs of 1,000 contacts at 0.5
    // s each give 2,000 contacts/s.
    state.counters["contacts/s"]
        = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Bare prepared INSERTs of the same new rows into the new schemas.
void BM_BareInserts(benchmark::State &state)
{
    const int n = int(state.range(0));
    int run = 0;
    for (auto _ : state) {
        const std::string dir = base + "/bare" + std::to_string(n) + "_" + std::to_string(run++);
        mkdir(dir.c_str(), 0755);
        double s = 0;
        // The redirection covers the opening and the schema set-up as well, since the database
        // layer prints there too. s is filled from inside.
        quiet([&] {
            dbh *contact = dbh_new((dir + "/contact.db").c_str());
            dbh *calls = dbh_new((dir + "/call_history.db").c_str());
            dbh *bill = dbh_new((dir + "/bill.db").c_str());
            contact_schema_upgrade(contact, CS_WORD(1));
            call_history_schema_upgrade(calls, nullptr);
            bill_db_init(bill, nullptr);
            // The clock starts with the empty schemas in place, so it measures the rows with their
            // triggers and commits, not the creation of tables.
            s = timed([&] {
                // Fills one table in one transaction with one statement. value(r, k) supplies the
                // text for row r, column k, both counted from 0. Everything is bound as text;
                // SQLite's column affinity turns it into numbers where the column is declared
                // numeric.
                auto exec = [](dbh *db, const char *sql, int rows, int columns, auto value) {
                    sqlite3 *c = dbh_connection(db);
                    sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
                    sqlite3_stmt *st = nullptr;
                    sqlite3_prepare_v2(c, sql, -1, &st, nullptr);
                    for (int r = 0; r < rows; ++r) {
                        for (int k = 0; k < columns; ++k) {
                            const std::string v = value(r, k);
                            // Parameters count from 1, hence k + 1. SQLITE_TRANSIENT makes SQLite
                            // take its own copy, which it needs because v is gone before the
                            // statement is stepped.
                            sqlite3_bind_text(st, k + 1, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
                        }
                        sqlite3_step(st);
                        // A stepped statement has to be reset before it can take the next row's
                        // values.
                        sqlite3_reset(st);
                    }
                    sqlite3_finalize(st);
                    // Within the timed part, so the cost of bringing the transaction to the file
                    // is counted.
                    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
                };
                // Fixed-width ids of 32 characters: 24 ones and 8 digits. The largest r passed in
                // is 31,999, which gives 10031999, so the width holds at every size used here.
                auto id = [](int r) { return std::string(24, '1') + std::to_string(10000000 + r); };
                exec(contact,
                    "INSERT INTO contact (id, folder_id, creation_ts, modify_ts, name, firstname, title, company, "
                    "position, birthday) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    n, 10, [&](int r, int k) {
                        // Indexed by column. The empty strings at 0, 4 and 7 only hold the places
                        // of id, name and company, which are worked out below.
                        static const char *const v[] = { "", "everybody_contacts", "2026-12-27T01:00:00",
                            "2026-12-27T01:00:00", "", "J\xc3\xbcrgen", "Dr.", "", "Leiter", "1970-05-17" };
                        return k == 0 ? id(r)
                            : k == 4  ? "M\xc3\xbcller " + std::to_string(r)
                            : k == 7  ? "Firma"
                                      : std::string(v[k]);
                    });
                // Two rows per contact: r / 2 sends rows 0 and 1 to contact 0 and rows 2 and 3 to
                // contact 1. The suffix "c" keeps the row's own id apart from the contact ids, as
                // "a" and "n" do for addresses and notes.
                exec(contact,
                    "INSERT INTO communication (ovm_id, id, number, realnumber, description, type, kind, rings, "
                    "powerdial, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    2 * n, 10, [&](int r, int k) {
                        return k == 0 ? id(r) + "c"
                            : k == 1  ? id(r / 2)
                            : k < 4   ? "0351 " + std::to_string(r)
                                      : std::string("1");
                    });
                exec(contact,
                    "INSERT INTO address (ovm_id, id, kind, street, zip, city, country, province, description, seq) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    n, 10, [&](int r, int k) {
                        return k == 0 ? id(r) + "a" : k == 1 ? id(r) : std::string("Dresden");
                    });
                // Columns 2 to 4 share the date text, so the summary gets it as well; its content
                // does not matter for the rate.
                exec(contact,
                    "INSERT INTO note (id, folder_id, creation_ts, modify_ts, summary, body) VALUES (?, ?, ?, ?, ?, ?)",
                    n, 6, [&](int r, int k) {
                        return k == 0 ? id(r) + "n"
                            : k == 1  ? std::string("everybody_notes")
                            : k == 5  ? std::string("<html><body>Zeile eins<br/>Zeile zwei</body></html>")
                                      : std::string("2003-08-07T00:00:00");
                    });
                // The 14 has to match both the column list and the question marks; the same goes
                // for the counts in the other calls.
                exec(calls,
                    "INSERT INTO callerlist (entry_id, time, source, pbx_user, number, incoming, internal, line, id, "
                    "comm_id, state, mark, duration, winner) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    5 * n, 14, [&](int r, int k) {
                        return k == 0 ? std::to_string(r + 1)
                            : k == 1  ? std::string("2004-01-01T00:47:38")
                                      : std::string("1");
                    });
                // Names no columns, so the 17 values must match the new stdbill exactly in number
                // and order.
                exec(bill, "INSERT INTO stdbill VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", 5 * n, 17,
                    [&](int r, int k) {
                        return k == 0 ? std::to_string(r + 1)
                            : k == 1  ? std::string("2005-08-01T02:31:13")
                                      : std::string("1");
                    });
            });
            // The handles are closed after the clock has stopped; the rows were committed before
            // that.
            dbh_delete(contact);
            dbh_delete(calls);
            dbh_delete(bill);
        });
        state.SetIterationTime(s);
        if (bareSeconds.count(n) == 0 || s < bareSeconds[n])
            bareSeconds[n] = s;
    }
    state.counters["contacts/s"]
        = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Manual time makes the library use what SetIterationTime reports. The three sizes also appear in
// main, which writes their old folders and looks up their results by the same numbers.
BENCHMARK(BM_Convert)->Arg(1000)->Arg(4000)->Arg(16000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInserts)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    char tmpl[] = "/tmp/zq_bench_convert_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    // mkdtemp has put the real name into tmpl. This has to come before writeOld, which builds its
    // paths from base.
    base = tmpl;
    // All three data sets are written before any benchmark runs, even when a filter selects just
    // one size.
    for (int n : { 1000, 4000, 16000 })
        writeOld(n);
    benchmark::RunSpecifiedBenchmarks();
    // Prints a size once both sides have a time. As n is the same on both, the ratio of the rates
    // is the inverse ratio of the times: 0.6 s bare against 2 s converted gives 0.30x.
    for (int n : { 1000, 4000, 16000 })
        if (convertSeconds.count(n) && bareSeconds.count(n))
            std::printf("%6d contacts: converter %.0f contacts/s, bare INSERTs %.0f contacts/s, ratio %.2fx (target >= "
                        "0.25x)\n",
                n, n / convertSeconds[n], n / bareSeconds[n], bareSeconds[n] / convertSeconds[n]);
    // Four times the contacts in four times the time would print 4.00, so the target leaves a
    // little room above linear growth.
    if (convertSeconds.count(4000) && convertSeconds.count(16000))
        std::printf("growth t(16k)/t(4k) = %.2f (target <= 4.5)\n", convertSeconds[16000] / convertSeconds[4000]);
    std::string rm = "rm -rf '" + base + "'";
    // The exit code tells whether the clean-up worked. The targets are printed for the reader and
    // do not affect it.
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
