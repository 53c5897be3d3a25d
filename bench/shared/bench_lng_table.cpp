// Loading a 60,000-entry .lng table into the translator, beside the time to
// read the same file into memory (the floor any loader stands on).
#include "shared/lng_table.h"
#include "shared/qmrv_translator.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const QString &tablePath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        QVector<zq::LngEntry> entries;
        entries.reserve(60000);
        for (int i = 0; i < 60000; ++i) {
            entries.push_back({ "Context" + QByteArray::number(i % 40) + ":text_key_" + QByteArray::number(i),
                "A translated text of moderate length, number " + QByteArray::number(i) });
        }
        const QString p = dir.path() + QStringLiteral("/bench_de.lng");
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly) || f.write(zq::lngEncode(entries)) < 0)
            qFatal("cannot write the table");
        return p;
    }();
    return path;
}

void ReadFileIntoMemory(benchmark::State &state)
{
    const QString path = tablePath();
    for (auto _ : state) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            state.SkipWithError("cannot open");
        benchmark::DoNotOptimize(f.readAll());
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}

void ParseTable(benchmark::State &state)
{
    const QString path = tablePath();
    for (auto _ : state) {
        int n = 0;
        zq::lngReadFile(path, [&n](const QByteArray &, const QByteArray &) { ++n; });
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}

// A program loads its table once, into an empty translator; freeing the
// table afterwards is not part of start-up.
void LoadTranslator(benchmark::State &state)
{
    const QString path = tablePath();
    for (auto _ : state) {
        auto tr = std::make_unique<QmrvTranslator>();
        benchmark::DoNotOptimize(tr->load(path));
        state.PauseTiming();
        tr.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}

} // namespace

BENCHMARK(ReadFileIntoMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseTable)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadTranslator)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The translator logs each load; keep the benchmark output a table.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
