// The model printer measuring 10,000 rows x 5 columns (measure-only pass, as
// a caller counting pages does), beside QPainter::boundingRect of the same
// texts alone, the floor of any measuring.
#include "bench_widget_main.h"

#include "shared/qmrv_model_printer.h"

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTextOption>

namespace {

constexpr int kRows = 10000;
constexpr int kColumns = 5;
// The widths sum to 660, which leaves room for column gaps inside the 800 wide page. Both
// benchmarks wrap to these same widths, so change them here and not in one loop.
const int kWidths[kColumns] = { 120, 80, 160, 100, 200 };

QStandardItemModel &model()
{
    static QStandardItemModel m(kRows, kColumns);
    static bool filled = false;
    if (!filled) {
        const QString words = QStringLiteral("call forwarded to the switchboard outside office hours on weekdays");
        // Text lengths vary from cell to cell but repeat on each run. The sentence has 66
        // characters, so the remainder is taken by 58 and lengths run from 8 to 65: row 1, column
        // 2 gives 8 + 33 = 41 characters.
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c)
                m.setData(m.index(r, c), words.left(8 + (r * 7 + c * 13) % (words.size() - 8)));
        filled = true;
    }
    return m;
}

QImage &canvas()
{
    static QImage image(800, 1100, QImage::Format_RGB32);
    return image;
}

void PrinterMeasureRows(benchmark::State &state)
{
    QPainter painter(&canvas());
    QmrvModelPrinter printer;
    printer.setModel(&model());
    for (int c = 0; c < kColumns; ++c)
        printer.setColumnWidth(c, kWidths[c]);
    printer.setColumnSpacing(10);
    printer.setHeaderLine(true);
    printer.setMeasureOnly(true);
    const QRectF page(0, 0, 800, 1100);
    int pages = 0;
    zq::bench::timed(state, "printer", [&] {
        printer.begin(&painter, page);
        for (int r = 0; r < kRows; ++r)
            if (printer.printRow(r) != QmrvModelPrinter::Printed) {
                // Any result but Printed begins the page anew and asks for the same row again, so
                // no row is passed over. The counter therefore holds restarts summed over the
                // iterations, without the first page of each.
                printer.begin(&painter, page);
                printer.printRow(r);
                ++pages;
            }
    });
    benchmark::DoNotOptimize(pages);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BoundingRectAlone(benchmark::State &state)
{
    QVector<QString> texts;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            texts << model().index(r, c).data().toString();
    // The texts are already fetched here, so the timed loop holds no model reads and stays a floor
    // for the measuring alone.
    QPainter painter(&canvas());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    qreal sum = 0;
    zq::bench::timed(state, "boundingRect", [&] {
        // The flat list is indexed by row * 5 + column, so row 2, column 3 is text 13. The height
        // of 99999 leaves wrapping bounded by the column width only.
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c)
                sum += painter.boundingRect(QRectF(0, 0, kWidths[c], 99999), texts.at(r * kColumns + c), option)
                           .height();
    });
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

BENCHMARK(BoundingRectAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(PrinterMeasureRows)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The two short names must equal those passed to timed(), or the ratio is skipped. A
    // boundingRect time of 80 ms beside a printer time of 100 ms gives 0.80, which passes 0.7.
    return zq::bench::runWidgetBenchmarks(
        argc, argv, { { "printRow measure-only, 10,000 x 5", "printer", "boundingRect", 0.7 } });
}
