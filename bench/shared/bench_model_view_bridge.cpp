// copyAllRows of 100,000 rows x 5 columns through a sorted proxy, beside a
// plain data() walk over the same cells into the same text (the limit): the
// walk visits the source rows in the sorted order, found before it starts,
// since that order's scattered reads are part of any copy of the view.
// Target: the copy reaches at least 0.5 of the walk's speed. A walk in the
// source's own order is shown too, for the cost of the scattered reads.
#include "shared/qmrv_model_view_bridge.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVector>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

const int rowTotal = 100000;
const int columnTotal = 5;

// Texts made once, so both sides pay the same for data().
class TextTable : public QAbstractTableModel
{
public:
    TextTable()
    {
        cells.reserve(rowTotal * columnTotal);
        for (int r = 0; r < rowTotal; ++r) {
            for (int c = 0; c < columnTotal; ++c)
                cells.append(QStringLiteral("cell %1/%2").arg((r * 7919) % rowTotal).arg(c));
        }
    }
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : rowTotal; }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : columnTotal; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        return cells.at(index.row() * columnTotal + index.column());
    }
    QVector<QString> cells;
};

struct Setup
{
    Setup()
    {
        bridge.reset(QmrvModelViewBridge::create(&view, &table, nullptr, &view));
        view.sortByColumn(0, Qt::DescendingOrder);
        const QAbstractItemModel *proxy = view.model();
        for (int r = 0; r < rowTotal; ++r)
            sortedRows.append(bridge->mapToSource(proxy->index(r, 0)).row());
    }
    QVector<int> sortedRows;
    TextTable table;
    QTreeView view;
    std::unique_ptr<QmrvModelViewBridge> bridge;
};

Setup *setup = nullptr;
double walkSeconds = 0;
double copySeconds = 0;

void walk(benchmark::State &state, bool sorted)
{
    const TextTable &table = setup->table;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QString text;
        for (int i = 0; i < rowTotal; ++i) {
            const int r = sorted ? setup->sortedRows.at(i) : i;
            for (int c = 0; c < columnTotal; ++c) {
                if (c > 0)
                    text += QLatin1Char('\t');
                text += table.data(table.index(r, c), Qt::DisplayRole).toString();
            }
            text += QLatin1Char('\n');
        }
        benchmark::DoNotOptimize(text);
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        if (sorted && (walkSeconds == 0 || seconds < walkSeconds))
            walkSeconds = seconds;
    }
}

void DataWalkSorted(benchmark::State &state) { walk(state, true); }
void DataWalkSourceOrder(benchmark::State &state) { walk(state, false); }

void CopyAllRows(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        setup->bridge->copyAllRows();
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        if (copySeconds == 0 || seconds < copySeconds)
            copySeconds = seconds;
    }
    if (QGuiApplication::clipboard()->text().count(QLatin1Char('\n')) != rowTotal)
        state.SkipWithError("the copied text lacks rows");
}

} // namespace

int main(int argc, char **argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup s;
    setup = &s;
    benchmark::RegisterBenchmark("data_walk_source_order_100000x5", DataWalkSourceOrder)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("data_walk_sorted_order_100000x5", DataWalkSorted)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("copy_all_rows_sorted_100000x5", CopyAllRows)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    if (walkSeconds > 0 && copySeconds > 0) {
        const double ratio = walkSeconds / copySeconds;
        std::printf("copyAllRows at %.2f of the sorted-order data() walk (target at least 0.5): %s\n", ratio,
            ratio >= 0.5 ? "within" : "OVER the limit");
    }
    return 0;
}
