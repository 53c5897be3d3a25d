// The widget view's setModel of 200 rows x 4 columns (editors made by the
// delegate, the grid built), beside the same editors built into a plain
// QGridLayout, the floor of any such form.
#include "bench_widget_main.h"

#include "shared/qmrv_widget_view.h"

#include <QGridLayout>
#include <QItemDelegate>
#include <QStandardItemModel>

#include <memory>

namespace {

constexpr int kRows = 200;
constexpr int kColumns = 4;

QStandardItemModel &model()
{
    static QStandardItemModel m(kRows, kColumns);
    static bool filled = false;
    if (!filled) {
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c)
                m.setData(m.index(r, c), QStringLiteral("cell %1 of row %2").arg(c).arg(r));
        filled = true;
    }
    return m;
}

void WidgetViewSetModel(benchmark::State &state)
{
    // Made outside the timed body, so the cost of an empty view is not counted.
    QmrvWidgetView view;
    zq::bench::timed(state, "view", [&] {
        view.setModel(&model());
        // No event loop runs here, so the layout is activated by hand to bring its pending work
        // into the measured time. The plain grid does the same.
        view.layout()->activate();
    });
    state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}

void PlainGrid(benchmark::State &state)
{
    QItemDelegate delegate;
    // Kept outside the body, so from the second iteration on the assignment also destroys the
    // previous form with its 800 editors within the timed span.
    std::unique_ptr<QWidget> form;
    zq::bench::timed(state, "grid", [&] {
        form = std::make_unique<QWidget>();
        auto *grid = new QGridLayout(form.get());
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                const QModelIndex index = model().index(r, c);
                // The form is the parent and owns the editor. The default delegate chooses the
                // editor type from the cell's edit value, here a string.
                QWidget *editor = delegate.createEditor(form.get(), QStyleOptionViewItem(), index);
                delegate.setEditorData(editor, index);
                grid->addWidget(editor, r, c);
            }
        grid->activate();
    });
    state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}

} // namespace

BENCHMARK(PlainGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(WidgetViewSetModel)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The ratio is grid time over view time, so 0.5 lets setModel take up to twice as long: 40 ms
    // beside a grid of 20 ms still passes.
    return zq::bench::runWidgetBenchmarks(argc, argv, { { "setModel 200 x 4", "view", "grid", 0.5 } });
}
