// The database layer beside what it stands on, 100,000 call-data rows of 17
// columns each: dbq_execute_p INSERTs and the dbvh_flush of a record set
// beside a bare prepare-once/bind/step/reset loop, and bill_move_rows beside
// the same statements run by the sqlite3 shell. Each rate is printed with
// its ratio to the reference and the limit it must reach; ours and the
// reference run in turn, so both meet the same load of the shared machine.
#include "groupware/bill_archive.h"
#include "groupware/db_schema.h"
#include "groupware/dbvh.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRows = 100000;

// The placeholders follow the column order of stdbill and fix the type of each variadic argument:
// an int for %i, a C string for %q. Both calls that use this text have to keep to that order.
const char *const kInsertFormat = "INSERT INTO stdbill VALUES (%i, %q, %q, %i, %q, %q, %i, %q, %q, %i, %i, %q, %q, "
                                  "%i, %i, %i, %i)";
const char *const kInsertBound = "INSERT INTO stdbill VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::string folder()
{
    // Made at the first call and then shared by all databases of the run. The pattern is an array
    // because mkdtemp writes the name into it; if that fails, the files go to /tmp itself.
    static const std::string f = [] {
        char pattern[] = "/tmp/bench_db_XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return f;
}

// A fresh call-data database file; its path.
std::string freshBill(const char *name)
{
    const std::string path = folder() + "/" + name;
    std::remove(path.c_str());
    // A journal left from an earlier run has to go with its database, since SQLite could take it
    // for an unfinished transaction and roll it back into the new file.
    std::remove((path + "-journal").c_str());
    dbh *db = dbh_new(path.c_str());
    bill_db_init(db, nullptr);
    // Closed again at once, so the caller can open the file through the layer or through plain
    // SQLite, with the schema in place either way.
    dbh_delete(db);
    return path;
}

// The texts of row i, as the server stores them.
struct Row
{
    // Every text depends on i alone, so all insert routes write the same data. Row 9, for example,
    // has number 03012349, line L1, carrier "carrier 1" and costs 9.25.
    std::string time, number, line, linename, username, carrier, costs, ucosts;
    explicit Row(int i)
        : time("2026-12-" + std::to_string(i % 28 + 10) + " 10:" + std::to_string(i % 50 + 10) + ":00")
        , number("0301234" + std::to_string(i))
        , line("L" + std::to_string(i % 8))
        , linename("Line " + std::to_string(i % 8))
        , username("user" + std::to_string(i % 30))
        , carrier("carrier " + std::to_string(i % 4))
        , costs(std::to_string(i % 100) + ".25")
        , ucosts(std::to_string(i % 90) + ".5")
    {
    }
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The reference for three of the four pairs. The file is made and opened before the clock starts
// and closed after it stops, so the time covers the transaction, the statement and the building of
// the row texts.
double runBareInsertLoop()
{
    double took = 0;
    const std::string path = freshBill("bare.db");
    sqlite3 *c = nullptr;
    sqlite3_open(path.c_str(), &c);
    const auto start = std::chrono::steady_clock::now();
    // One transaction around all rows; without it each INSERT would commit on its own, and the
    // commits would outweigh everything else.
    sqlite3_exec(c, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(c, kInsertBound, -1, &s, nullptr);
    for (int i = 0; i < kRows; ++i) {
        const Row r(i);
        sqlite3_bind_int(s, 1, i);
        // -1 lets SQLite measure the text up to its terminating zero. The copy made by
        // SQLITE_TRANSIENT keeps the binding valid after r is destroyed at the end of the round.
        sqlite3_bind_text(s, 2, r.time.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, r.number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 4, i % 8);
        sqlite3_bind_text(s, 5, r.line.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 6, r.linename.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 7, i % 30);
        sqlite3_bind_text(s, 8, r.username.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 9, r.carrier.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 10, i % 2);
        sqlite3_bind_int(s, 11, i % 600);
        sqlite3_bind_text(s, 12, r.costs.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 13, r.ucosts.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 14, i % 2);
        sqlite3_bind_int(s, 15, 0);
        sqlite3_bind_int(s, 16, i % 5);
        sqlite3_bind_int(s, 17, i % 7);
        sqlite3_step(s);
        // Readies the statement for the next row. The old bindings survive a reset, but the next
        // round replaces all 17 before it steps again.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    took = seconds(start);
    sqlite3_close(c);
    return took;
}

// Same rows, same single transaction and same clock limits as the bare loop, so the ratio shows
// what the layer costs per row.
double runDbqExecuteInsert()
{
    double took = 0;
    const std::string path = freshBill("execute.db");
    dbh *db = dbh_new(path.c_str());
    const auto start = std::chrono::steady_clock::now();
    dbh_transaction_begin(db, 1);
    dbq q;
    dbq_init(&q, db);
    for (int i = 0; i < kRows; ++i) {
        const Row r(i);
        // The format text is handed over anew for every row, where the bare loop prepares its
        // statement once.
        dbq_execute_p(&q, kInsertFormat, i, r.time.c_str(), r.number.c_str(), i % 8, r.line.c_str(), r.linename.c_str(),
            i % 30, r.username.c_str(), r.carrier.c_str(), i % 2, i % 600, r.costs.c_str(), r.ucosts.c_str(), i % 2, 0,
            i % 5, i % 7);
    }
    dbh_transaction_commit(db);
    took = seconds(start);
    // Comes before dbh_delete because q was set up on that handle, and after the clock, so
    // clean-up is not counted.
    dbq_reset(&q);
    dbh_delete(db);
    return took;
}

// The floor of any flush: each row's INSERT as a built text with its column
// names and quoted values, run by sqlite3_exec without the record set.
double runBuiltTextLoop()
{
    const std::string path = freshBill("built.db");
    sqlite3 *c = nullptr;
    sqlite3_open(path.c_str(), &c);
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(c, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
        const Row r(i);
        // %q doubles single quotes inside a value, while the quotes around it are part of the
        // format. The flag 0 is written into the text, so 16 arguments fill 17 columns.
        char *sql = sqlite3_mprintf(
            "INSERT INTO stdbill (id,time,number,lineno,line,linename,user,username,carrier,s0,duration,costs,ucosts,"
            "incoming,oldflag,project_id,object_id) VALUES "
            "('%d','%q','%q','%d','%q','%q','%d','%q','%q','%d','%d','%q',"
            "'%q','%d','0','%d','%d')",
            i, r.time.c_str(), r.number.c_str(), i % 8, r.line.c_str(), r.linename.c_str(), i % 30, r.username.c_str(),
            r.carrier.c_str(), i % 2, i % 600, r.costs.c_str(), r.ucosts.c_str(), i % 2, i % 5, i % 7);
        sqlite3_exec(c, sql, nullptr, nullptr, nullptr);
        // The text comes from SQLite's allocator and has to go back to it, not to free.
        // sqlite3_exec has finished with it by then.
        sqlite3_free(sql);
    }
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    const double took = seconds(start);
    sqlite3_close(c);
    return took;
}

double runDbvhFlush()
{
    double took = 0;
    const std::string path = freshBill("flush.db");
    dbh *db = dbh_new(path.c_str());
    dbvh *rs = dbvh_new(db, "stdbill", "stdbill", 0, "id");
    // The record set is filled before the clock starts. This pair therefore leaves out the
    // building of the row texts, which the bare loop includes.
    for (int i = 0; i < kRows; ++i) {
        const Row r(i);
        dbvh_row *row = dbvh_add_row(rs, DBVH_ROW_INSERT);
        prop_set_int(row->values, "id", i);
        prop_set(row->values, "time", r.time.c_str());
        prop_set(row->values, "number", r.number.c_str());
        prop_set_int(row->values, "lineno", i % 8);
        prop_set(row->values, "line", r.line.c_str());
        prop_set(row->values, "linename", r.linename.c_str());
        prop_set_int(row->values, "user", i % 30);
        prop_set(row->values, "username", r.username.c_str());
        prop_set(row->values, "carrier", r.carrier.c_str());
        prop_set_int(row->values, "s0", i % 2);
        prop_set_int(row->values, "duration", i % 600);
        prop_set(row->values, "costs", r.costs.c_str());
        prop_set(row->values, "ucosts", r.ucosts.c_str());
        prop_set_int(row->values, "incoming", i % 2);
        prop_set_int(row->values, "oldflag", 0);
        prop_set_int(row->values, "project_id", i % 5);
        prop_set_int(row->values, "object_id", i % 7);
        row->dirty = 1;
    }
    // Measures the way from the filled record set to the committed file: begin, flush and commit.
    const auto start = std::chrono::steady_clock::now();
    dbvh_transaction_begin(rs);
    dbvh_flush(rs);
    dbvh_transaction_commit(rs);
    took = seconds(start);
    // The record set was made on db, so it is released first.
    dbvh_free(rs);
    dbh_delete(db);
    return took;
}

// A call-data database whose stdbill holds the rows; copied per run.
std::string filledBill()
{
    // Filled once, at the first request. A move empties stdbill, so every run needs a full
    // database again, and copying a file is much quicker than inserting 100,000 rows.
    static const std::string path = [] {
        const std::string p = freshBill("filled.db");
        dbh *db = dbh_new(p.c_str());
        dbh_transaction_begin(db, 1);
        dbq q;
        dbq_init(&q, db);
        for (int i = 0; i < kRows; ++i) {
            const Row r(i);
            dbq_execute_p(&q, kInsertFormat, i, r.time.c_str(), r.number.c_str(), i % 8, r.line.c_str(),
                r.linename.c_str(), i % 30, r.username.c_str(), r.carrier.c_str(), i % 2, i % 600, r.costs.c_str(),
                r.ucosts.c_str(), i % 2, 0, i % 5, i % 7);
        }
        dbh_transaction_commit(db);
        dbq_reset(&q);
        // Committed and closed before the path is handed out, so cp finds a complete file.
        dbh_delete(db);
        return p;
    }();
    return path;
}

std::string copyOfFilled(const char *name)
{
    const std::string to = folder() + "/" + name;
    // Overwrites the copy of the previous run. The single quotes keep the paths whole in the
    // shell.
    const std::string command = "cp '" + filledBill() + "' '" + to + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "bench_db: cannot copy the call-data database\n");
    return to;
}

double runBillMoveRows()
{
    double took = 0;
    const std::string path = copyOfFilled("move.db");
    // Opening and closing lie inside the timed part here, unlike in the insert runs, because the
    // shell on the other side also opens and closes the file. The copy is made before the clock
    // starts.
    const auto start = std::chrono::steady_clock::now();
    dbh *db = dbh_new(path.c_str());
    if (!bill_move_rows(db, "stdbill", "trash", nullptr))
        std::fprintf(stderr, "bench_db: bill_move_rows failed\n");
    dbh_delete(db);
    took = seconds(start);
    return took;
}

double runShellMoveRows()
{
    double took = 0;
    const std::string path = copyOfFilled("shell.db");
    // The SQL stands in single quotes for the shell, so it must not contain any itself; its only
    // literals are numbers. The measured time includes starting the shell and sqlite3.
    const std::string command = "sqlite3 '" + path
        + "' 'BEGIN EXCLUSIVE TRANSACTION; INSERT INTO trash SELECT * FROM stdbill; DELETE FROM stdbill; "
          "UPDATE trash SET oldflag=1 WHERE oldflag=0; COMMIT;'";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "bench_db: the sqlite3 shell failed\n");
    took = seconds(start);
    return took;
}

// Each iteration runs the reference and ours in turn, so both see the same
// load on the shared machine; the ratio is the median of the iterations'.
struct Pair
{
    // ours and reference return seconds, and limit is the lowest accepted ratio of the rates. The
    // vectors grow by one entry per iteration and are read in main.
    const char *what;
    double limit;
    double (*ours)();
    double (*reference)();
    std::vector<double> ratios, oursRates, referenceRates;
};

// The position in this table is the benchmark's argument, so a new pair also needs a wider
// DenseRange below.
Pair g_pairs[] = {
    { "dbq_execute_p INSERT / bare bind loop", 0.8, runDbqExecuteInsert, runBareInsertLoop, {}, {}, {} },
    { "dbvh_flush / bare bind loop", 0.4, runDbvhFlush, runBareInsertLoop, {}, {}, {} },
    { "bill_move_rows / sqlite3 shell", 0.9, runBillMoveRows, runShellMoveRows, {}, {}, {} },
    // Not a limit of ours: how far a built text can get at all (limit 0).
    { "built-text sqlite3_exec / bare bind loop", 0.0, runBuiltTextLoop, runBareInsertLoop, {}, {}, {} },
};

void BM_Pair(benchmark::State &state)
{
    // A reference, not a copy: main reads the collected figures from the table after the runs.
    Pair &p = g_pairs[state.range(0)];
    for (auto _ : state) {
        const double reference = p.reference();
        const double ours = p.ours();
        // The library is told our time alone; the reference shows up just in the lines printed by
        // main.
        state.SetIterationTime(ours);
        // For equal rows the ratio of the rates is the inverse ratio of the times. A reference of
        // 1.0 s against 1.25 s of ours gives 0.80, that is 80,000 beside 100,000 rows/s.
        p.ratios.push_back(reference / ours);
        p.oursRates.push_back(kRows / ours);
        p.referenceRates.push_back(kRows / reference);
    }
    state.SetLabel(p.what);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Five iterations leave five ratios per pair, so the median is a measured value and one disturbed
// run does not decide the result.
BENCHMARK(BM_Pair)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// Takes a copy because sorting would break the order in which the runs were stored. Of five values
// it returns the third, of an even number the upper of the middle two, and 0 for none.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    int failed = 0;
    for (const Pair &p : g_pairs) {
        // A pair left out by a filter has no ratios and must not count as a failure.
        if (p.ratios.empty())
            continue;
        // The median of the ratios, not the ratio of the two median rates printed beside it; the
        // figures can differ slightly, because the medians may come from different iterations.
        const double r = median(p.ratios);
        std::printf("rate %s: %.0f rows/s beside %.0f rows/s = %.2fx (limit >= %.1fx) %s\n", p.what,
            median(p.oursRates), median(p.referenceRates), r, p.limit, r >= p.limit ? "ok" : "BELOW");
        // The built-text pair cannot fail here, since its limit is 0 and a ratio of two times is
        // not below that.
        failed += r < p.limit;
    }
    benchmark::Shutdown();
    // One pair below its limit is enough for exit code 1, so a script can act on the result.
    return failed ? 1 : 0;
}
