// Speed and memory of the trace viewer on large files: generated .tlog files
// (1,000,000 and 10,000,000 records by default, "--records=N,M,..." for
// others) with a parser table of 300 types, each opened in a view child
// offscreen. Each figure is printed beside the time it takes to read the
// same file into memory, per record, and as its growth from the first size
// to the last.
#include "shared/lng_table.h"
#include "trace_fixtures.h"
#include "tracescope/monitor_event_filter_model.h"
#include "tracescope/monitor_event_model.h"
#include "tracescope/trace_parser.h"
#include "tracescope/trace_view_child.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kTypes = 300;

struct Figure
{
    std::string what;
    double value;
    double limit;
    bool seconds;
};

// What one file size measured.
struct Run
{
    qint64 records = 0;
    double readSeconds = 0;
    std::vector<Figure> figures;
};

struct State
{
    QTemporaryDir dir;
    QByteArray table; // the ordinary parser table
    QByteArray wideTable; // one whose texts expand to about 4 KB
    long rssBase = 0;
    qint64 fileSize = 0;
    QString tlog;
    std::unique_ptr<TraceViewChild> child;
    TraceTreeView *view = nullptr;
    QComboBox *combo = nullptr;
    MonitorEventFilterModel *filter = nullptr;
    std::vector<Run> runs;
};

State *state = nullptr;

Run &run() { return state->runs.back(); }

// The limits the viewer is held to, at up to one million records and at
// ten million (in between and beyond: the nearer).
double limitOf(const char *kind)
{
    const bool large = run().records > 3000000;
    static const std::map<std::string, std::pair<double, double>> limits = {
        { "open", { 0.2, 1.5 } },
        { "value", { 0.5, 4.0 } },
        { "other", { 0.1, 1.0 } },
        { "filter", { 0.1, 0.5 } },
        { "memory", { 48, 48 } },
        { "peak", { 64, 64 } },
    };
    const auto &limit = limits.at(kind);
    return large ? limit.second : limit.first;
}

long statusKiB(const char *field)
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

// Starts a new peak of resident memory.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Resident memory (or its peak) above the baseline and the file's own size,
// per record. The baseline holds a small window of the same kind, so that
// what a window costs whatever its file is not counted.
double bytesPerRecord(const char *field = "VmRSS:")
{
    return ((statusKiB(field) - state->rssBase) * 1024.0 - state->fileSize) / run().records;
}

void memoryFigure(const std::string &what, const char *field = "VmRSS:", const char *kind = "memory")
{
    run().figures.push_back({ what, bytesPerRecord(field), limitOf(kind), false });
}

// Paints the child as the screen would, so the visible rows are made.
void show()
{
    QCoreApplication::processEvents();
    state->child->grab();
}

// Lets events run until the sort asked for is shown.
void waitForSort()
{
    while (state->filter->isSorting())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    show();
}

template <typename Work> void timed(benchmark::State &st, const std::string &what, const char *kind, Work work)
{
    for (auto _ : st) {
        QElapsedTimer timer;
        timer.start();
        work();
        const double seconds = timer.nsecsElapsed() / 1e9;
        st.SetIterationTime(seconds);
        st.counters["limit_s"] = limitOf(kind);
        st.counters["x_read"] = seconds / run().readSeconds;
        run().figures.push_back({ what, seconds, limitOf(kind), true });
    }
}

void makeFile(benchmark::State &st)
{
    for (auto _ : st) {
        state->child.reset();
        state->runs.push_back(Run());
        run().records = st.range(0);
        state->tlog = state->dir.filePath(QStringLiteral("large.tlog"));
        {
            QFile file(state->tlog);
            file.open(QIODevice::WriteOnly);
            file.write(tracefix::tlog(static_cast<int>(run().records), 1, kTypes));
        }
        state->fileSize = QFile(state->tlog).size();
        TraceParser::instance()->loadData(state->table);
        MonitorEventModel::releaseScratchMemory();
        QCoreApplication::processEvents();
        state->rssBase = statusKiB("VmRSS:");
        st.SetIterationTime(1e-9);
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
        run().readSeconds = timer.nsecsElapsed() / 1e9;
        st.SetIterationTime(run().readSeconds);
    }
}

void openAndShow(benchmark::State &st)
{
    resetPeak();
    timed(st, "open the file and show the first rows", "open", [] {
        state->child.reset(new TraceViewChild);
        state->child->resize(1000, 700);
        state->child->show();
        state->child->openFile(state->tlog);
        show();
        state->view = state->child->findChild<TraceTreeView *>();
        state->combo = state->child->findChild<QComboBox *>();
        state->filter = qobject_cast<MonitorEventFilterModel *>(state->view->model());
    });
    memoryFigure("memory per record, opened");
}

void sortBy(benchmark::State &st)
{
    const int column = static_cast<int>(st.range(1));
    const bool descending = st.range(2) != 0;
    static const char *const names[3] = { "sort by time", "sort by type", "sort by value" };
    const std::string what = std::string(names[column]) + (descending ? ", descending" : "");
    resetPeak();
    timed(st, what, column == 2 ? "value" : "other", [column, descending] {
        state->view->sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        waitForSort();
    });
    if (column == 2 && !descending)
        memoryFigure("peak during the sort by value", "VmHWM:", "peak");
    memoryFigure("memory per record, after the " + what);
}

void filterBy(benchmark::State &st)
{
    // Also while the view is sorted by a column of texts, where sorting the
    // rows that the filter lets through anew would be dearest.
    const int which = static_cast<int>(st.range(1));
    const int column = static_cast<int>(st.range(2));
    if (state->view->horizontalHeader()->sortIndicatorSection() != column) {
        state->view->sortByColumn(column, Qt::AscendingOrder);
        waitForSort();
    }
    const std::string what = std::string(which ? "change the type filter to one type" : "change the type filter to any")
        + (column == 2 ? ", by value" : "");
    timed(st, what, "filter", [which] {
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

void wideTexts(benchmark::State &st)
{
    // A table whose texts expand to about 4 KB (four spliced texts of 1000
    // bytes each): the memory of a sort by value must not grow with them.
    for (auto _ : st) {
        state->view->sortByColumn(0, Qt::AscendingOrder);
        waitForSort();
        TraceParser::instance()->loadData(state->wideTable);
        show();
        MonitorEventModel::releaseScratchMemory();
        resetPeak();
        QElapsedTimer timer;
        timer.start();
        state->view->sortByColumn(2, Qt::AscendingOrder);
        waitForSort();
        st.SetIterationTime(timer.nsecsElapsed() / 1e9);
        memoryFigure("peak during the sort by value, 4 KB texts", "VmHWM:", "peak");
        memoryFigure("memory per record, after it");
        TraceParser::instance()->loadData(state->table);
        state->child.reset();
        MonitorEventModel::releaseScratchMemory();
    }
}

QByteArray wideTable()
{
    QVector<zq::LngEntry> entries;
    for (const tracefix::EventType &t : tracefix::catalogue(kTypes)) {
        const QByteArray hex = QByteArray::number(t.type, 16).rightJustified(4, '0');
        entries.append({ "t_" + hex, t.nameEn });
        entries.append({ "f_" + hex, "%d %a0%a0%a0%a0" });
    }
    QByteArray filler;
    for (int k = 0; filler.size() < 1000; ++k)
        filler += "state of line " + QByteArray::number(k) + ", ";
    entries.append({ "a_", filler.left(1000) });
    return zq::lngEncode(entries);
}

QVector<qint64> recordCounts(int *argc, char **argv)
{
    QVector<qint64> counts = { 1000000, 10000000 };
    for (int k = 1; k < *argc; ++k) {
        if (std::strncmp(argv[k], "--records=", 10) != 0)
            continue;
        counts.clear();
        for (const QByteArray &n : QByteArray(argv[k] + 10).split(','))
            counts.append(n.toLongLong());
        for (int j = k; j + 1 < *argc; ++j)
            argv[j] = argv[j + 1];
        --*argc;
        break;
    }
    return counts;
}

void printTable()
{
    const std::vector<Run> &runs = state->runs;
    if (runs.empty())
        return;
    std::printf("\nMemory is resident memory above the file's own size and above a window of 100 records, per "
                "record.\n");
    for (const Run &r : runs)
        std::printf("%lld records: reading the file into memory takes %.3f s\n", static_cast<long long>(r.records),
            r.readSeconds);
    std::printf("\n%-48s", "figure");
    for (const Run &r : runs)
        std::printf(" | %12lld rec: measured   limit  x read   per record", static_cast<long long>(r.records));
    if (runs.size() > 1)
        std::printf(" | growth");
    std::printf("\n");
    bool allWithin = true;
    for (size_t f = 0; f < runs.front().figures.size(); ++f) {
        const Figure &first = runs.front().figures[f];
        std::printf("%-48s", first.what.c_str());
        for (const Run &r : runs) {
            if (f >= r.figures.size())
                continue;
            const Figure &fig = r.figures[f];
            const bool ok = fig.value <= fig.limit;
            allWithin = allWithin && ok;
            if (fig.seconds)
                std::printf(" | %26.3fs %6.1fs %6.1fx %9.0f ns %s", fig.value, fig.limit, fig.value / r.readSeconds,
                    fig.value * 1e9 / r.records, ok ? "ok  " : "OVER");
            else
                std::printf(
                    " | %24.1f B %6.0f B %7s %9.1f B  %s", fig.value, fig.limit, "", fig.value, ok ? "ok  " : "OVER");
        }
        if (runs.size() > 1 && f < runs.back().figures.size()) {
            const Figure &last = runs.back().figures[f];
            const double sizes = static_cast<double>(runs.back().records) / runs.front().records;
            // Seconds: how the time grew beside the records; bytes per record
            // stay flat when the memory grows linearly.
            if (first.seconds)
                std::printf(" | %5.1fx for %.0fx records", last.value / first.value, sizes);
            else
                std::printf(" | %5.2fx per record", last.value / first.value);
        }
        std::printf("\n");
    }
    std::printf("\n%s\n", allWithin ? "all figures within their limits" : "some figures OVER their limits");
}

} // namespace

int main(int argc, char **argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QVector<qint64> counts = recordCounts(&argc, argv);
    benchmark::Initialize(&argc, argv);

    State s;
    state = &s;
    s.table = tracefix::parserInfo("en", kTypes);
    s.wideTable = wideTable();
    TraceParser::instance()->loadData(s.table);
    // What a window costs whatever its file (fonts, glyph caches, the
    // backing store) stays in the baseline, so that the memory figures
    // count only what grows with the records.
    const QString small = s.dir.filePath(QStringLiteral("small.tlog"));
    {
        QFile file(small);
        file.open(QIODevice::WriteOnly);
        file.write(tracefix::tlog(100, 2, kTypes));
    }
    TraceViewChild warmUp;
    warmUp.resize(1000, 700);
    warmUp.show();
    warmUp.openFile(small);
    QCoreApplication::processEvents();
    warmUp.grab();
    warmUp.findChild<TraceTreeView *>()->sortByColumn(2, Qt::AscendingOrder);
    QCoreApplication::processEvents();

    auto reg = [](const std::string &name, void (*fn)(benchmark::State &)) {
        return benchmark::RegisterBenchmark(name.c_str(), fn)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (qint64 n : counts) {
        reg("make_file", makeFile)->Arg(n);
        reg("read_file_into_memory", readFile)->Arg(n);
        reg("open_and_show_first_rows", openAndShow)->Arg(n);
        reg("sort_by_column", sortBy)
            ->Args({ n, 2, 0 })
            ->Args({ n, 1, 0 })
            ->Args({ n, 2, 1 })
            ->Args({ n, 1, 1 })
            ->Args({ n, 0, 1 })
            ->Args({ n, 0, 0 });
        reg("change_type_filter", filterBy)->Args({ n, 1, 0 })->Args({ n, 0, 0 })->Args({ n, 1, 2 })->Args({ n, 0, 2 });
        reg("sort_by_value_4kb_texts", wideTexts)->Arg(n);
    }
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    s.child.reset();
    return 0;
}
