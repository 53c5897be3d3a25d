// The caller's side of the model printer: the page loop that prints every row
// with the header on top of each page, and a run into a PDF through QPrinter
// that first counts the pages in measure-only mode.
#pragma once

#include "shared/qmrv_model_printer.h"

#include <QPainter>
#include <QPrinter>
#include <QRectF>

#include <functional>

namespace zq::test {

// Prints rows 0 to rows - 1 onto pages of pageRect, calling newPage() between
// pages (nothing to call in a measure-only pass). A row that does not fit
// under the header of a fresh page gets a page of its own without header,
// where the printer cuts it. Returns the page count, or -1 when a row is
// refused on an empty page.
inline int printAllRows(QmrvModelPrinter &printer, QPainter &painter, const QRectF &pageRect, int rows,
    const std::function<void()> &newPage = {})
{
    int pages = 1;
    printer.begin(&painter, pageRect);
    printer.printHeader();
    bool rowsOnPage = false;
    bool header = true;
    for (int row = 0; row < rows; ++row) {
        if (printer.printRow(row) == QmrvModelPrinter::Printed) {
            rowsOnPage = true;
            continue;
        }
        if (!rowsOnPage && !header)
            return -1;
        if (newPage)
            newPage();
        ++pages;
        printer.begin(&painter, pageRect);
        // Under the header of a fresh page it did not fit: alone it is cut.
        header = rowsOnPage;
        if (header)
            printer.printHeader();
        rowsOnPage = false;
        --row;
    }
    return pages;
}

struct PdfRun
{
    bool written = false;
    int measuredPages = 0;
    int printedPages = 0;
};

// Writes the printer's model (rows 0 to rows - 1) as an A4 PDF at screen
// resolution: a measure-only pass counts the pages, then they are printed.
inline PdfRun printToPdf(QmrvModelPrinter &printer, int rows, const QString &file)
{
    PdfRun run;
    QPrinter device(QPrinter::ScreenResolution);
    device.setOutputFormat(QPrinter::PdfFormat);
    device.setOutputFileName(file);
    device.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter;
    if (!painter.begin(&device))
        return run;
    const QRectF page(QPointF(0, 0), device.pageRect(QPrinter::DevicePixel).size());
    printer.setMeasureOnly(true);
    run.measuredPages = printAllRows(printer, painter, page, rows);
    printer.setMeasureOnly(false);
    run.printedPages = printAllRows(printer, painter, page, rows, [&device] { device.newPage(); });
    run.written = painter.end();
    return run;
}

} // namespace zq::test
