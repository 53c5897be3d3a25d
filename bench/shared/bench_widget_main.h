// The main of a widget benchmark: a QApplication (offscreen unless a platform
// is chosen), the registered benchmarks, then each ratio against its target.
#pragma once

#include "bench_ratio.h"

#include <QApplication>

namespace zq::bench {

// Returns 1 when a ratio is below its target.
inline int runWidgetBenchmarks(int argc, char **argv, const std::vector<Ratio> &ratios)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return report(ratios);
}

} // namespace zq::bench
