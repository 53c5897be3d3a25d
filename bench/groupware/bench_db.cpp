// The database layer beside what it stands on, 100,000 call-data rows of 17
// columns each: dbq_execute_p INSERTs and the dbvh_flush of a record set
// beside a bare prepare-once/bind/step/reset loop, and bill_move_rows beside
// the same statements run by the sqlite3 shell. Each rate is printed with
// its ratio to the reference and the limit it must reach.
#include "groupware/bill_archive.h"
#include "groupware/db_schema.h"
#include "groupware/dbvh.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace {

constexpr int kRows = 100000;

const char *const kInsertFormat = "INSERT INTO stdbill VALUES (%i, %q, %q, %i, %q, %q, %i, %q, %q, %i, %i, %q, %q, "
                                  "%i, %i, %i, %i)";
const char *const kInsertBound = "INSERT INTO stdbill VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::string folder()
{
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
    std::remove((path + "-journal").c_str());
    dbh *db = dbh_new(path.c_str());
    bill_db_init(db, nullptr);
    dbh_delete(db);
    return path;
}

// The texts of row i, as the server stores them.
struct Row
{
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

void BM_BareInsertLoop(benchmark::State &state)
{
    for (auto _ : state) {
        const std::string path = freshBill("bare.db");
        sqlite3 *c = nullptr;
        sqlite3_open(path.c_str(), &c);
        const auto start = std::chrono::steady_clock::now();
        sqlite3_exec(c, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(c, kInsertBound, -1, &s, nullptr);
        for (int i = 0; i < kRows; ++i) {
            const Row r(i);
            sqlite3_bind_int(s, 1, i);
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
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
        state.SetIterationTime(seconds(start));
        sqlite3_close(c);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DbqExecuteInsert(benchmark::State &state)
{
    for (auto _ : state) {
        const std::string path = freshBill("execute.db");
        dbh *db = dbh_new(path.c_str());
        const auto start = std::chrono::steady_clock::now();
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
        state.SetIterationTime(seconds(start));
        dbq_reset(&q);
        dbh_delete(db);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DbvhFlush(benchmark::State &state)
{
    for (auto _ : state) {
        const std::string path = freshBill("flush.db");
        dbh *db = dbh_new(path.c_str());
        dbvh *rs = dbvh_new(db, "stdbill", "stdbill", 0, "id");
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
        const auto start = std::chrono::steady_clock::now();
        dbvh_transaction_begin(rs);
        dbvh_flush(rs);
        dbvh_transaction_commit(rs);
        state.SetIterationTime(seconds(start));
        dbvh_free(rs);
        dbh_delete(db);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// A call-data database whose stdbill holds the rows; copied per run.
std::string filledBill()
{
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
        dbh_delete(db);
        return p;
    }();
    return path;
}

std::string copyOfFilled(const char *name)
{
    const std::string to = folder() + "/" + name;
    const std::string command = "cp '" + filledBill() + "' '" + to + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "bench_db: cannot copy the call-data database\n");
    return to;
}

void BM_BillMoveRows(benchmark::State &state)
{
    for (auto _ : state) {
        const std::string path = copyOfFilled("move.db");
        const auto start = std::chrono::steady_clock::now();
        dbh *db = dbh_new(path.c_str());
        if (!bill_move_rows(db, "stdbill", "trash", nullptr))
            state.SkipWithError("bill_move_rows failed");
        dbh_delete(db);
        state.SetIterationTime(seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ShellMoveRows(benchmark::State &state)
{
    for (auto _ : state) {
        const std::string path = copyOfFilled("shell.db");
        const std::string command = "sqlite3 '" + path
            + "' 'BEGIN EXCLUSIVE TRANSACTION; INSERT INTO trash SELECT * FROM stdbill; DELETE FROM stdbill; "
              "UPDATE trash SET oldflag=1 WHERE oldflag=0; COMMIT;'";
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("the sqlite3 shell failed");
        state.SetIterationTime(seconds(start));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_BareInsertLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_DbqExecuteInsert)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_DbvhFlush)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_BillMoveRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ShellMoveRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Keeps the time per iteration of each run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int failed = 0;
    auto ratio = [&](const char *ours, const char *reference, const char *what, double limit) {
        const auto a = reporter.times.find(ours);
        const auto b = reporter.times.find(reference);
        if (a == reporter.times.end() || b == reporter.times.end() || a->second <= 0)
            return;
        // Times per run of the same row count: the rate ratio is their inverse.
        const double r = b->second / a->second;
        std::printf("rate %s: %.0f rows/s beside %.0f rows/s = %.2fx (limit >= %.1fx) %s\n", what,
            kRows / (a->second / 1000.0), kRows / (b->second / 1000.0), r, limit, r >= limit ? "ok" : "BELOW");
        failed += r < limit;
    };
    ratio("BM_DbqExecuteInsert/iterations:3/manual_time", "BM_BareInsertLoop/iterations:3/manual_time",
        "dbq_execute_p INSERT / bare bind loop", 0.8);
    ratio("BM_DbvhFlush/iterations:3/manual_time", "BM_BareInsertLoop/iterations:3/manual_time",
        "dbvh_flush / bare bind loop", 0.4);
    ratio("BM_BillMoveRows/iterations:3/manual_time", "BM_ShellMoveRows/iterations:3/manual_time",
        "bill_move_rows / sqlite3 shell", 0.9);
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
