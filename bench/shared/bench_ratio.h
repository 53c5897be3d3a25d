// Pairs of benchmarks, a measured one beside its limit: each run records its
// time per iteration, and at the end the ratio limit / measured is printed
// against its target.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zq::bench {

inline std::map<std::string, double> &secondsPerIteration()
{
    static std::map<std::string, double> all;
    return all;
}

// Times the loop body of a benchmark and records it under name.
template <typename Body> void timed(benchmark::State &state, const std::string &name, Body body)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (state.iterations() > 0)
        secondsPerIteration()[name] = total / double(state.iterations());
}

struct Ratio
{
    std::string what;
    std::string measured;
    std::string limit;
    double target;
};

// Prints each ratio; returns 1 when one is below its target.
inline int report(const std::vector<Ratio> &ratios)
{
    int below = 0;
    std::printf("\n");
    for (const Ratio &r : ratios) {
        const auto m = secondsPerIteration().find(r.measured);
        const auto l = secondsPerIteration().find(r.limit);
        if (m == secondsPerIteration().end() || l == secondsPerIteration().end() || m->second <= 0)
            continue;
        const double ratio = l->second / m->second;
        const bool ok = ratio >= r.target;
        below += ok ? 0 : 1;
        std::printf("%-60s limit/measured %.2f (target at least %.2f) %s\n", r.what.c_str(), ratio, r.target,
            ok ? "ok" : "BELOW");
    }
    return below ? 1 : 0;
}

} // namespace zq::bench
