// The SQLite 2 reader on a call list of 200,000 rows written by our 2.1
// writer (mksqlite2's), beside SQLite 3 reading the same rows from an SQLite
// 3 copy in the same run:
// - the b-tree walk alone (decoded rows/s) beside SQLite 3's
//   "SELECT * FROM callerlist" (limit: 0.5 or more),
// - the whole path, open with import and then the same SELECT through the
//   SQLite 2 calls (limit: 0.1 or more),
// - the integrity check (MB/s) beside one read pass over the file's bytes
//   (limit: 0.2 or more).
// ZQ_BENCH_SQLITE2_ROWS overrides the row count.
#include "groupware/sqlite2/sq2_file.h"
#include "groupware/sqlite2/sqlite2.h"
#include "sqlite2_writer.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Filled by main before the benchmarks run and only read by them. Walk and check work on bytes in
// memory; the whole path, the SQLite 3 select and the read pass go through the files.
struct Context
{
    std::string dir;
    std::string sq2Path, sq3Path;
    std::vector<uint8_t> bytes; // the SQLite 2 file
    int rows = 0;
};
Context ctx;
std::map<std::string, double> best; // per benchmark: items per second

// Keeps the fastest iteration under each name, which damps disturbance from other load. The unit
// depends on the caller: rows for the selects and the walk, bytes for the check and the read pass.
// A time of zero is ignored, since it would divide by zero.
void record(const char *name, double items, double seconds)
{
    if (seconds > 0)
        best[name] = std::max(best[name], items / seconds);
}

template <typename F> double timed(F &&f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class CountingVisitor : public sq2f::TreeVisitor
{
public:
    // A row counts only if its key has 4 bytes and its data decodes into the 14 columns of
    // callerlist. Anything else leaves rows short of the expected number, which the benchmark
    // reports as an error.
    bool entry(sq2f::Bytes key, sq2f::Bytes data) override
    {
        if (key.size != 4 || !sq2f::decodeRecord(data, 14, values_))
            return false;
        ++rows;
        for (const sq2f::Value &v : values_)
            bytes += v.size;
        return true;
    }
    long rows = 0;
    long bytes = 0;

private:
    // A member, so that the vector's storage can be used again from row to row.
    std::vector<sq2f::Value> values_;
};

// Opening the image and reading the schema happen once, outside the timing. The file is written
// with a single table, so the first schema row gives the root page of callerlist.
void BM_Sqlite2TreeWalk(benchmark::State &state)
{
    sq2f::File file;
    if (file.open(ctx.bytes.data(), ctx.bytes.size()) != sq2f::Status::Ok) {
        state.SkipWithError("not a 2.1 file");
        return;
    }
    std::vector<sq2f::SchemaRow> schema;
    sq2f::readSchema(file, schema);
    for (auto _ : state) {
        // A new visitor per iteration starts the count at zero.
        CountingVisitor v;
        const double s = timed([&] { sq2f::walkTree(file, schema.at(0).rootPage, v); });
        if (v.rows != ctx.rows)
            state.SkipWithError("rows missing");
        state.SetIterationTime(s);
        record("walk", double(v.rows), s);
    }
}

// Opening, preparing and closing are timed together with the rows, as in the SQLite 2 whole-path
// benchmark that is compared with it.
void BM_Sqlite3Select(benchmark::State &state)
{
    for (auto _ : state) {
        long rows = 0, bytes = 0;
        const double s = timed([&] {
            sqlite3 *db = nullptr;
            sqlite3_open_v2(ctx.sq3Path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "SELECT * FROM callerlist", -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW) {
                ++rows;
                for (int i = 0; i < 14; ++i)
                    if (sqlite3_column_text(st, i) != nullptr)
                        bytes += sqlite3_column_bytes(st, i);
            }
            sqlite3_finalize(st);
            sqlite3_close(db);
        });
        if (rows != ctx.rows)
            state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(bytes);
        state.SetIterationTime(s);
        record("sqlite3", double(rows), s);
    }
}

// Each iteration opens the file anew, so the import is paid for every time and not just once. A
// failed open or compile aborts the program, as there would be nothing to measure.
void BM_Sqlite2OpenImportSelect(benchmark::State &state)
{
    for (auto _ : state) {
        long rows = 0, bytes = 0;
        const double s = timed([&] {
            char *error = nullptr;
            sq2 *db = sq2_open(ctx.sq2Path.c_str(), 0666, &error);
            sq2_vm *vm = nullptr;
            if (db == nullptr || sq2_compile(db, "SELECT * FROM callerlist", nullptr, &vm, &error) != SQ2_OK)
                std::abort();
            int n = 0;
            const char **values = nullptr, **names = nullptr;
            while (sq2_step(vm, &n, &values, &names) == SQ2_ROW) {
                ++rows;
                // Values arrive as C strings with a null pointer for NULL, so each length has to
                // be found by scanning.
                for (int i = 0; i < n; ++i)
                    if (values[i] != nullptr)
                        bytes += long(std::char_traits<char>::length(values[i]));
            }
            sq2_finalize(vm, nullptr);
            sq2_close(db);
        });
        if (rows != ctx.rows)
            state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(bytes);
        state.SetIterationTime(s);
        record("sqlite2", double(rows), s);
    }
}

void BM_Sqlite2Check(benchmark::State &state)
{
    sq2f::File file;
    file.open(ctx.bytes.data(), ctx.bytes.size());
    for (auto _ : state) {
        size_t messages = 0;
        const double s = timed([&] { messages = sq2f::checkIntegrity(file).size(); });
        // One message is enough to fail the run: the file was just written and has to pass, and a
        // check of a damaged file would not be a comparable time.
        if (messages != 0)
            state.SkipWithError("the check found damage");
        state.SetIterationTime(s);
        record("check", double(ctx.bytes.size()), s);
    }
}

void BM_ReadPass(benchmark::State &state)
{
    // Allocated outside the timing, so that the pass measures reading and summing only.
    std::vector<uint8_t> buffer(ctx.bytes.size());
    for (auto _ : state) {
        uint64_t sum = 0;
        const double s = timed([&] {
            const int fd = ::open(ctx.sq2Path.c_str(), O_RDONLY);
            size_t at = 0;
            ssize_t n;
            // read may return less than was asked for, so it continues at the offset reached. Once
            // the buffer is full the requested size is 0, read returns 0 and the loop ends.
            while ((n = ::read(fd, buffer.data() + at, buffer.size() - at)) > 0)
                at += size_t(n);
            ::close(fd);
            // Touches every byte, as the least work a check of the whole file could do;
            // DoNotOptimize keeps the sum alive.
            for (size_t i = 0; i < at; ++i)
                sum += buffer[i];
        });
        benchmark::DoNotOptimize(sum);
        state.SetIterationTime(s);
        record("read", double(ctx.bytes.size()), s);
    }
}

BENCHMARK(BM_Sqlite2TreeWalk)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3Select)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite2OpenImportSelect)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite2Check)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPass)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The SQLite 3 copy: the same rows, as TEXT, in a table of the same columns.
bool writeSqlite3Copy(const zq::sq2tools::WriterTable &t, const std::string &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    // The BEGIN at the end of the script puts all inserts into one transaction. Without it SQLite
    // would commit each row separately, which is very slow for 200,000 rows.
    sqlite3_exec(db,
        "CREATE TABLE callerlist (entry_id INTEGER PRIMARY KEY, time TEXT, source TEXT, pbx_user TEXT, number TEXT,"
        " incoming TEXT, internal TEXT, line TEXT, id TEXT, comm_id TEXT, state TEXT, mark TEXT, duration TEXT,"
        " winner TEXT); BEGIN",
        nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO callerlist VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    for (const auto &r : t.rows) {
        sqlite3_reset(st);
        // entry_id comes from the row's key, so the loop below starts at column 1; column i is
        // parameter i + 1.
        sqlite3_bind_int(st, 1, r.first);
        for (int i = 1; i < 14; ++i) {
            // A column without a value becomes NULL and stays distinct from an empty text.
            // SQLITE_STATIC works because t outlives the statement.
            if (r.second[size_t(i)])
                sqlite3_bind_text(
                    st, i + 1, r.second[size_t(i)]->data(), int(r.second[size_t(i)]->size()), SQLITE_STATIC);
            else
                sqlite3_bind_null(st, i + 1);
        }
        if (sqlite3_step(st) != SQLITE_DONE)
            return false;
    }
    sqlite3_finalize(st);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const char *env = std::getenv("ZQ_BENCH_SQLITE2_ROWS");
    // atoi gives 0 for a text that does not start with a number.
    ctx.rows = env != nullptr ? std::atoi(env) : 200000;
    char tmpl[] = "/tmp/zq_bench_sqlite2_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    ctx.dir = tmpl;
    ctx.sq2Path = ctx.dir + "/zqsock_dbf_contact.db";
    ctx.sq3Path = ctx.dir + "/callerlist3.db";
    std::fprintf(stderr, "writing %d call-list rows...\n", ctx.rows);
    const zq::sq2tools::WriterTable table = zq::sq2tools::callerlistTable(ctx.rows, 2004);
    // Both files are written from the same table, so one expected row count holds for either
    // reader.
    if (!zq::sq2tools::writeSqlite2File(ctx.sq2Path, { table }, {}) || !writeSqlite3Copy(table, ctx.sq3Path))
        return 1;
    // The walk and the check use this image in memory, which keeps file access out of their times.
    ctx.bytes = zq::sq2tools::writeSqlite2({ table }, {});

    benchmark::RunSpecifiedBenchmarks();

    // Looks before indexing, because best[k] would add an entry for a benchmark that was filtered
    // out.
    auto rate = [](const char *k) { return best.count(k) ? best[k] : 0.0; };
    // With the walk at 600,000 rows/s and SQLite 3 at 1,000,000 the ratio is 0.60. It is 0 when
    // the reference did not run. The limits are only printed beside it and do not affect the exit
    // code.
    auto ratio = [&](const char *a, const char *b) { return rate(b) > 0 ? rate(a) / rate(b) : 0.0; };
    std::printf("file: %d rows, %.1f MB\n", ctx.rows, double(ctx.bytes.size()) / 1e6);
    std::printf("b-tree walk: %.0f rows/s; SQLite 3 select: %.0f rows/s; ratio %.2f (limit: 0.50 or more)\n",
        rate("walk"), rate("sqlite3"), ratio("walk", "sqlite3"));
    std::printf("whole path (open, import, select): %.0f rows/s; ratio %.2f (limit: 0.10 or more)\n", rate("sqlite2"),
        ratio("sqlite2", "sqlite3"));
    std::printf("integrity check: %.1f MB/s; one read pass: %.1f MB/s; ratio %.2f (limit: 0.20 or more)\n",
        rate("check") / 1e6, rate("read") / 1e6, ratio("check", "read"));
    benchmark::Shutdown();
    // rmdir removes only an empty directory, so both files go first.
    unlink(ctx.sq2Path.c_str());
    unlink(ctx.sq3Path.c_str());
    rmdir(ctx.dir.c_str());
    return 0;
}
