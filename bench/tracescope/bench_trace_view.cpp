// Speed and memory of the trace viewer on a large file: a generated .tlog of
// 1,000,000 records with a parser table of 300 types, opened in a view child
// offscreen. Each figure is printed beside the time it takes to read the
// file into memory, so that the ratio shows.
#include "trace_fixtures.h"
#include "tracescope/trace_parser.h"
#include "tracescope/trace_view_child.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

const int kRecords = 1000000;
const int kTypes = 300;

struct Figure
{
    const char *what;
    double value;
    double limit;
    const char *unit;
};

struct State
{
    QTemporaryDir dir;
    QString tlog;
    qint64 fileSize = 0;
    double readSeconds = 0;
    long rssBefore = 0;
    std::unique_ptr<TraceViewChild> child;
    QTreeView *view = nullptr;
    QComboBox *combo = nullptr;
    QVector<Figure> figures;
};

State *state = nullptr;

long rssKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray wanted(field);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Resident memory above the file's own size, per record.
double bytesPerRecord(const char *field = "VmRSS:")
{
    return ((rssKiB(field) - state->rssBefore) * 1024.0 - state->fileSize) / kRecords;
}

// Paints the child as the screen would, so the visible rows are made.
void show()
{
    QCoreApplication::processEvents();
    state->child->grab();
}

template <typename Work> void timed(benchmark::State &st, const char *what, double limit, Work work)
{
    for (auto _ : st) {
        QElapsedTimer timer;
        timer.start();
        work();
        const double seconds = timer.nsecsElapsed() / 1e9;
        st.SetIterationTime(seconds);
        st.counters["limit_s"] = limit;
        st.counters["read_s"] = state->readSeconds;
        st.counters["x_read"] = seconds / state->readSeconds;
        state->figures.append({ what, seconds, limit, "s" });
    }
}

void readFile(benchmark::State &st)
{
    for (auto _ : st) {
        QElapsedTimer timer;
        timer.start();
        QFile file(state->tlog);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        benchmark::DoNotOptimize(bytes.constData());
        state->readSeconds = timer.nsecsElapsed() / 1e9;
        st.SetIterationTime(state->readSeconds);
    }
}

void openAndShow(benchmark::State &st)
{
    timed(st, "open the file and show the first rows", 0.5, [] {
        state->child.reset(new TraceViewChild);
        state->child->resize(1000, 700);
        state->child->show();
        state->child->openFile(state->tlog);
        show();
        state->view = state->child->findChild<QTreeView *>();
        state->combo = state->child->findChild<QComboBox *>();
    });
    state->figures.append({ "memory per record, opened", bytesPerRecord(), 64, "bytes" });
    const long rss = rssKiB("VmRSS:");
    std::fprintf(stderr, "after open: %.1f bytes per record\n",
        ((rss - state->rssBefore) * 1024.0 - state->fileSize) / kRecords);
}

void sortBy(benchmark::State &st)
{
    const int column = static_cast<int>(st.range(0));
    const bool descending = st.range(1) != 0;
    static const char *const names[2][3] = {
        { "sort by time", "sort by type", "sort by value" },
        { "sort by time, descending", "sort by type, descending", "sort by value, descending" },
    };
    timed(st, names[descending][column], 2.0, [column, descending] {
        state->view->sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        show();
    });
    const long rss = rssKiB("VmRSS:");
    std::fprintf(stderr, "after sort: %.1f bytes per record\n",
        ((rss - state->rssBefore) * 1024.0 - state->fileSize) / kRecords);
}

void filterBy(benchmark::State &st)
{
    // Also while the view is sorted by a column of texts, where sorting the
    // rows that the filter lets through anew would be dearest.
    const int which = static_cast<int>(st.range(0));
    const int column = static_cast<int>(st.range(1));
    static const char *const names[2][3] = {
        { "change the type filter to any", "", "change the type filter to any, by value" },
        { "change the type filter to one type", "", "change the type filter to one type, by value" },
    };
    if (state->view->header()->sortIndicatorSection() != column) {
        state->view->sortByColumn(column, Qt::AscendingOrder);
        show();
    }
    timed(st, names[which][column], 0.3, [which] {
        int index = 0;
        if (which) {
            index = state->combo->findText(QStringLiteral("port_state"));
            if (index < 0)
                index = 1;
        }
        state->combo->setCurrentIndex(index);
        state->child->selectType(index);
        show();
    });
}

void memory(benchmark::State &st)
{
    for (auto _ : st) {
        const double perRecord = bytesPerRecord();
        st.counters["bytes_per_record"] = perRecord;
        st.counters["peak_bytes_per_record"] = bytesPerRecord("VmHWM:");
        st.counters["limit"] = 64;
        state->figures.append({ "memory per record, after sorts and filters", perRecord, 64, "bytes" });
        st.SetIterationTime(1e-9);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    State s;
    state = &s;
    s.tlog = s.dir.filePath(QStringLiteral("large.tlog"));
    {
        QFile file(s.tlog);
        file.open(QIODevice::WriteOnly);
        file.write(tracefix::tlog(kRecords, 1, kTypes));
    }
    s.fileSize = QFile(s.tlog).size();
    TraceParser::instance()->loadData(tracefix::parserInfo("en", kTypes));
    {
        // What a window costs whatever its file (fonts, glyph caches, the
        // backing store) is paid before the baseline, so that the memory
        // figure counts only what grows with the records.
        const QString small = s.dir.filePath(QStringLiteral("small.tlog"));
        QFile file(small);
        file.open(QIODevice::WriteOnly);
        file.write(tracefix::tlog(100, 2, kTypes));
        file.close();
        TraceViewChild warmUp;
        warmUp.resize(1000, 700);
        warmUp.show();
        warmUp.openFile(small);
        QCoreApplication::processEvents();
        warmUp.grab();
    }
    QCoreApplication::processEvents();
    s.rssBefore = rssKiB("VmRSS:");

    auto reg = [](const char *name, void (*fn)(benchmark::State &)) {
        return benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    reg("read_file_into_memory", readFile);
    reg("open_and_show_first_rows", openAndShow);
    reg("sort_by_column", sortBy)
        ->Args({ 2, 0 })
        ->Args({ 1, 0 })
        ->Args({ 2, 1 })
        ->Args({ 1, 1 })
        ->Args({ 0, 1 })
        ->Args({ 0, 0 });
    reg("change_type_filter", filterBy)->Args({ 1, 0 })->Args({ 0, 0 })->Args({ 1, 2 })->Args({ 0, 2 });
    reg("memory_above_file_size", memory);
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\nMemory is resident memory above the file's own size; while sorting by value it peaks at %.0f bytes "
                "per record.\n",
        bytesPerRecord("VmHWM:"));
    std::printf("%d records, %lld bytes; reading the file into memory takes %.3f s\n", kRecords,
        static_cast<long long>(s.fileSize), s.readSeconds);
    std::printf("%-44s %10s %10s %12s\n", "figure", "measured", "limit", "x read time");
    for (const Figure &f : qAsConst(s.figures)) {
        if (f.unit[0] == 's')
            std::printf("%-44s %9.3fs %9.3fs %11.1fx %s\n", f.what, f.value, f.limit, f.value / s.readSeconds,
                f.value < f.limit ? "ok" : "OVER");
        else
            std::printf("%-44s %6.1f %s %6.0f %s %12s %s\n", f.what, f.value, f.unit, f.limit, f.unit, "",
                f.value < f.limit ? "ok" : "OVER");
    }
    s.child.reset();
    return 0;
}
