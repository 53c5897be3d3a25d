// The C support containers beside their standard counterparts: htab insert
// and find against std::unordered_map, safe_string appends against
// std::string; each pair is printed as a ratio (C support time / standard
// time, below 1 = faster).
#include "csupport/htab.h"
#include "csupport/safe_string.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kKeys = 4096;
// A prime just below the key count, so the table ends with about one key per bucket (4096 / 4093).
constexpr uint32_t kBuckets = 4093;
constexpr int kPieces = 100000;

const std::vector<std::string> &keys()
{
    // Built once and then shared, so both tables see the same distinct keys in the same order:
    // contact_0_field, contact_7919_field, contact_15838_field and so on.
    static const std::vector<std::string> k = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kKeys; ++i)
            v.push_back("contact_" + std::to_string(i * 7919) + "_field");
        return v;
    }();
    return k;
}

void BM_HtabInsertFind(benchmark::State &state)
{
    for (auto _ : state) {
        htab *t = htab_new(kBuckets, cstring_type());
        // The copy made for every insert is part of the measured time, just as emplace copies the
        // key into the map's node.
        for (const std::string &k : keys())
            htab_insert(t, sfl_strdup(k.c_str()));
        int found = 0;
        for (const std::string &k : keys())
            found += htab_find(t, k.c_str()) != nullptr;
        benchmark::DoNotOptimize(found);
        // Freed inside the timed loop, because the map of the counterpart is also destroyed within
        // its iteration.
        htab_free(t);
    }
    // An insert and a find per key: 8,192 items an iteration.
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}

void BM_UnorderedMapInsertFind(benchmark::State &state)
{
    for (auto _ : state) {
        std::unordered_map<std::string, int> m;
        m.reserve(kBuckets);
        for (const std::string &k : keys())
            m.emplace(k, 0);
        int found = 0;
        for (const std::string &k : keys())
            found += m.find(k) != m.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}

void BM_SafeStringAppend(benchmark::State &state)
{
    for (auto _ : state) {
        safe_string *s = safe_string_new(64, 4096);
        // Each piece adds 6 characters and then 1, so a string reaches 700,000 characters; the
        // growth from the small starting size is part of what is measured.
        for (int i = 0; i < kPieces; ++i) {
            safe_string_append(s, "name='");
            safe_string_append_char(s, 'x');
        }
        benchmark::DoNotOptimize(s->buffer);
        safe_string_free(s);
    }
    state.SetItemsProcessed(state.iterations() * kPieces * 2);
}

void BM_StdStringAppend(benchmark::State &state)
{
    for (auto _ : state) {
        std::string s;
        // Starts with room for 64 characters, the first argument given to safe_string_new above.
        s.reserve(64);
        for (int i = 0; i < kPieces; ++i) {
            s.append("name='");
            s.push_back('x');
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * kPieces * 2);
}

BENCHMARK(BM_HtabInsertFind);
BENCHMARK(BM_UnorderedMapInsertFind);
BENCHMARK(BM_SafeStringAppend);
BENCHMARK(BM_StdStringAppend);

// Keeps the time per iteration of each run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // The base call keeps the normal console table. Aggregates such as mean or median are skipped,
    // and with repetitions the last run of a name replaces the earlier ones.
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
    // Prints nothing when a filter left out one of the two benchmarks. The names must equal the
    // registered function names; 80 ns against 100 ns prints as 0.80.
    auto ratio = [&](const char *ours, const char *standard, const char *what) {
        const auto a = reporter.times.find(ours);
        const auto b = reporter.times.find(standard);
        if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            std::printf("ratio %s: %.2f\n", what, a->second / b->second);
    };
    ratio("BM_HtabInsertFind", "BM_UnorderedMapInsertFind", "htab / std::unordered_map (insert and find)");
    ratio("BM_SafeStringAppend", "BM_StdStringAppend", "safe_string / std::string (appends)");
    benchmark::Shutdown();
    return 0;
}
