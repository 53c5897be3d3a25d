// The model printer on a QImage painter with a fixed font, and end to end: a
// caller loop printing into a PDF read back with pdfinfo and pdftotext.
#include "shared/qmrv_model_printer.h"

#include "message_capture.h"
#include "model_print_run.h"
#include "qstring_print.h"
#include "test_env.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardItemModel>

#include <gtest/gtest.h>

namespace {

// A pixel size does not depend on the resolution of the paint device, which keeps row heights
// comparable.
QFont fixedFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    return font;
}

// rows x columns, cell texts "R<row>C<column>" unless given.
std::unique_ptr<QStandardItemModel> makeModel(int rows, int columns)
{
    auto model = std::make_unique<QStandardItemModel>(rows, columns);
    for (int c = 0; c < columns; ++c)
        model->setHeaderData(c, Qt::Horizontal, QStringLiteral("Head%1").arg(c));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            model->setData(model->index(r, c), QStringLiteral("R%1C%2").arg(r).arg(c));
    return model;
}

// A white page with an active painter. The image is declared before the painter and so is
// destroyed after it.
struct Canvas
{
    // Rectangles given to inked() must stay within these 400 x 300 pixels, as QImage::pixel() has
    // no valid answer outside.
    QImage image { 400, 300, QImage::Format_RGB32 };
    QPainter painter;
    Canvas()
    {
        image.fill(Qt::white);
        painter.begin(&image);
        painter.setFont(fixedFont());
    }
    ~Canvas() { painter.end(); }
    // Whether anything but white was drawn inside rect.
    bool inked(const QRect &rect)
    {
        // Painting is ended so that the image can be read, then started anew. That resets the
        // painter's state, including the font set in the constructor; the printers carry fonts of
        // their own from setUp().
        painter.end();
        bool found = false;
        for (int y = rect.top(); y <= rect.bottom() && !found; ++y)
            for (int x = rect.left(); x <= rect.right() && !found; ++x)
                found = image.pixel(x, y) != qRgb(255, 255, 255);
        painter.begin(&image);
        return found;
    }
};

void setUp(QmrvModelPrinter &printer, QAbstractItemModel *model, const QList<int> &widths, int spacing = 10)
{
    // The model goes in first: a width for a column the model did not have at that moment is
    // ignored, as ColumnsOutsideTheVectorsAreLeftAlone shows. A width of 0 hides the column.
    printer.setModel(model);
    for (int c = 0; c < widths.size(); ++c)
        printer.setColumnWidth(c, widths.at(c));
    printer.setColumnSpacing(spacing);
    printer.setTextFont(fixedFont());
    printer.setHeaderFont(fixedFont());
    // Off, so that the 40 units of the header line enter a height only where a test asks for them.
    printer.setHeaderLine(false);
}

// Height of one printed row, measured on a page of ample height.
int rowHeight(QmrvModelPrinter &printer, QPainter &painter, int row)
{
    // On a fresh page the used height after one row is that row's height. The printer is left on
    // this tall page with measuring switched off, so a caller must call begin() again before it
    // prints.
    printer.setMeasureOnly(true);
    printer.begin(&painter, QRectF(0, 0, 400, 10000));
    EXPECT_EQ(printer.printRow(row), QmrvModelPrinter::Printed);
    printer.setMeasureOnly(false);
    return printer.usedHeight();
}

TEST(ModelPrinter, FitTestIsStrictAndAFreshPageTakesTheRow)
{
    Canvas canvas;
    auto model = makeModel(2, 2);
    QmrvModelPrinter printer;
    setUp(printer, model.get(), { 100, 100 });
    const int h = rowHeight(printer, canvas.painter, 0);
    ASSERT_GT(h, 0);

    // Two rows' room: the second row needs exactly what is left.
    printer.begin(&canvas.painter, QRectF(0, 0, 300, 2 * h));
    EXPECT_EQ(printer.printRow(0), QmrvModelPrinter::Printed);
    EXPECT_EQ(printer.usedHeight(), h);
    // With h of 2 * h used, the row needs h and h is left. An exact fit counts as full, and the
    // refusal leaves the used height as it was.
    EXPECT_EQ(printer.printRow(1), QmrvModelPrinter::PageFull);
    EXPECT_EQ(printer.usedHeight(), h);
    // begin() sets the used height back to 0, so the refused row now has twice the room it needs.
    printer.begin(&canvas.painter, QRectF(0, 0, 300, 2 * h));
    EXPECT_EQ(printer.printRow(1), QmrvModelPrinter::Printed);
    EXPECT_EQ(printer.usedHeight(), h);
}

TEST(ModelPrinter, HiddenColumnsAreNeitherMeasuredDrawnNorCounted)
{
    Canvas canvas;
    auto model = makeModel(1, 3);
    // A tall middle cell: counted, it would make the row much taller.
    model->setData(model->index(0, 1), QStringLiteral("a\nb\nc\nd\ne\nf"));
    QmrvModelPrinter printer;
    // The width 0 hides the middle column for good; the 50 set afterwards does not bring it back.
    setUp(printer, model.get(), { 100, 0, 60 });
    printer.setColumnWidth(1, 50); // stays hidden
    EXPECT_EQ(printer.columnX(0), 0);
    // 100 for the first column plus one spacing of 10: the hidden column adds neither its width
    // nor a spacing. The table then ends at 110 + 60 = 170.
    EXPECT_EQ(printer.columnX(2), 110);
    EXPECT_EQ(printer.tableWidth(), 170);

    const int h = rowHeight(printer, canvas.painter, 0);
    printer.begin(&canvas.painter, QRectF(0, 0, 400, 300));
    ASSERT_EQ(printer.printRow(0), QmrvModelPrinter::Printed);
    // The hidden cell holds six lines, so a height below three lines shows that it was not
    // measured.
    EXPECT_LT(h, QFontMetrics(fixedFont()).height() * 3);
    // The third column is drawn where the hidden one would have been.
    EXPECT_TRUE(canvas.inked(QRect(0, 0, 100, h)));
    EXPECT_TRUE(canvas.inked(QRect(110, 0, 60, h)));
    // Everything to the right of the table, up to the last pixel column 399.
    EXPECT_FALSE(canvas.inked(QRect(171, 0, 229, 300)));
}

TEST(ModelPrinter, MeasureOnlyAdvancesWithoutDrawing)
{
    Canvas canvas;
    auto model = makeModel(3, 2);
    QmrvModelPrinter printer;
    setUp(printer, model.get(), { 100, 100 });
    printer.setMeasureOnly(true);
    printer.begin(&canvas.painter, QRectF(0, 0, 400, 300));
    EXPECT_EQ(printer.printHeader(), QmrvModelPrinter::Printed);
    EXPECT_EQ(printer.printRow(0), QmrvModelPrinter::Printed);
    EXPECT_EQ(printer.printRow(1), QmrvModelPrinter::Printed);
    // The used height grows as in a real print, which is what lets a caller count pages before
    // printing.
    EXPECT_GT(printer.usedHeight(), 0);
    EXPECT_FALSE(canvas.inked(canvas.image.rect()));
}

TEST(ModelPrinter, HeaderLineAddsFortyAndIsDrawnUnderTheText)
{
    Canvas canvas;
    auto model = makeModel(1, 2);
    QmrvModelPrinter printer;
    setUp(printer, model.get(), { 100, 100 });
    printer.begin(&canvas.painter, QRectF(0, 0, 400, 300));
    ASSERT_EQ(printer.printHeader(), QmrvModelPrinter::Printed);
    // Height of the header without its line, the base for the comparison below.
    const int plain = printer.usedHeight();

    printer.setHeaderLine(true);
    // Starts at y = 100, clear of the header already drawn at the top. The used height counts from
    // the page's own top, so the 100 does not appear in it.
    printer.begin(&canvas.painter, QRectF(0, 100, 400, 200));
    ASSERT_EQ(printer.printHeader(), QmrvModelPrinter::Printed);
    EXPECT_EQ(printer.usedHeight(), plain + 40);
    // An 8-unit line right under the text, across the page's width.
    EXPECT_TRUE(canvas.inked(QRect(390, 100 + plain, 5, 2)));
    // The rest of the 40 units, from 10 to 39 below the text, stays blank as a gap before the
    // first row.
    EXPECT_FALSE(canvas.inked(QRect(0, 100 + plain + 10, 400, 30)));
}

TEST(ModelPrinter, TableWidthAndColumnPositions)
{
    auto model = makeModel(1, 3);
    QmrvModelPrinter printer;
    setUp(printer, model.get(), { 100, 80, 60 });
    // 100 + 80 + 60 for the columns and two spacings of 10; no spacing follows the last column.
    EXPECT_EQ(printer.tableWidth(), 260);
    EXPECT_EQ(printer.columnX(1), 110);
    Canvas canvas;
    printer.begin(&canvas.painter, QRectF(25.7, 0, 300, 300));
    // The page's left edge of 25.7 is cut to 25, not rounded to 26.
    EXPECT_EQ(printer.columnX(0), 25);
    // After begin() the result includes the left edge: 25 + 260. It is thus the table's right end
    // on the page, equal to the plain width only for a page at x = 0.
    EXPECT_EQ(printer.tableWidth(), 285);
}

TEST(ModelPrinter, ColumnsOutsideTheVectorsAreLeftAlone)
{
    Canvas canvas;
    auto model = makeModel(1, 2);
    QmrvModelPrinter printer;
    setUp(printer, model.get(), { 100, 100 });
    // The model had columns 0 and 1 at setModel(), so 2 and -1 are both out of range and the width
    // stays 100 + 10 + 100.
    printer.setColumnWidth(2, 500);
    printer.setColumnWidth(-1, 500);
    EXPECT_EQ(printer.tableWidth(), 210);
    // Gained after setModel: hidden, neither measured nor drawn.
    model->insertColumns(0, 2);
    // Inserting two columns at the front moved the old cells to columns 2 and 3, while the printer
    // keeps to 0 and 1. Eight lines in column 3 would push the row past three line heights if it
    // were measured.
    model->setData(model->index(0, 3), QStringLiteral("x\nx\nx\nx\nx\nx\nx\nx"));
    model->setData(model->index(0, 0), QStringLiteral("short"));
    printer.begin(&canvas.painter, QRectF(0, 0, 400, 300));
    EXPECT_EQ(printer.printRow(0), QmrvModelPrinter::Printed);
    EXPECT_LT(printer.usedHeight(), QFontMetrics(fixedFont()).height() * 3);
    EXPECT_EQ(printer.tableWidth(), 210);
    EXPECT_FALSE(canvas.inked(QRect(211, 0, 189, 300)));
}

TEST(ModelPrinter, ModelDeletedUnderThePrinterPrintsNothing)
{
    Canvas canvas;
    auto model = makeModel(1, 2);
    QmrvModelPrinter printer;
    setUp(printer, model.get(), { 100, 100 });
    // Destroys the model while the printer still refers to it.
    model.reset();
    printer.begin(&canvas.painter, QRectF(0, 0, 400, 300));
    // Passed over, not refused: a caller's new-page loop would never end.
    EXPECT_EQ(printer.printRow(0), QmrvModelPrinter::Printed);
    EXPECT_EQ(printer.usedHeight(), 0);
    // The widths belong to the printer and survive the model: 2 * (100 + 10), the position just
    // behind the last column.
    EXPECT_EQ(printer.columnX(2), 220);
    EXPECT_FALSE(canvas.inked(canvas.image.rect()));
}

// A row as tall as the page or taller is printed cut on a fresh page instead
// of being refused on every page.
TEST(ModelPrinter, RowThatNeverFitsIsCutOnAFreshPage)
{
    Canvas canvas;
    auto model = makeModel(2, 1);
    QmrvModelPrinter printer;
    setUp(printer, model.get(), { 100 });
    const int h = rowHeight(printer, canvas.painter, 0);
    model->setData(model->index(1, 0), QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"));
    // Ten lines high; half of this height serves below as a page the row cannot fit on.
    const int tall = rowHeight(printer, canvas.painter, 1);

    const struct
    {
        const char *name;
        int row;
        int pageHeight;
    } cases[] = {
        { "exactly the page", 0, h },
        { "taller than the page", 1, tall / 2 },
        { "page of no height", 0, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Measuring and printing must agree, or a page count taken beforehand would be wrong.
        for (bool measureOnly : { false, true }) {
            zq::test::MessageCapture messages;
            printer.setMeasureOnly(measureOnly);
            printer.begin(&canvas.painter, QRectF(0, 0, 300, c.pageHeight));
            EXPECT_EQ(printer.printRow(c.row), QmrvModelPrinter::Printed);
            // A cut row uses up the page exactly, whatever its full height.
            EXPECT_EQ(printer.usedHeight(), c.pageHeight);
            EXPECT_TRUE(messages.contains(QStringLiteral("QmrvModelPrinter: printRow %1 cut to the page").arg(c.row)));
            // A used page still refuses it.
            if (c.pageHeight > 0) {
                // The page of no height is left out, as its used height is 0 both before and after
                // the row.
                EXPECT_EQ(printer.printRow(c.row), QmrvModelPrinter::PageFull);
            }
        }
    }
    // Drawn only down to the page's bottom edge.
    printer.setMeasureOnly(false);
    // The cases above drew on the same image, so it is wiped before looking for ink.
    canvas.image.fill(Qt::white);
    printer.begin(&canvas.painter, QRectF(0, 0, 300, tall / 2));
    ASSERT_EQ(printer.printRow(1), QmrvModelPrinter::Printed);
    EXPECT_TRUE(canvas.inked(QRect(0, 0, 100, tall / 2)));
    EXPECT_FALSE(canvas.inked(QRect(0, tall / 2, 400, 300 - tall / 2)));
}

TEST(ModelPrinter, HugeCellFinishesWithABoundedPageCount)
{
    auto model = makeModel(3, 2);
    QStringList words;
    for (int i = 0; i < 5000; ++i)
        words << QStringLiteral("word%1").arg(i);
    // Wrapped into a column 150 wide, this text is many times taller than the 300 of a page.
    model->setData(model->index(1, 1), words.join(QLatin1Char(' ')));
    QmrvModelPrinter printer;
    setUp(printer, model.get(), { 100, 150 });
    Canvas canvas;
    // Measured first, then drawn; both passes must come to the same number of pages.
    for (bool measureOnly : { true, false }) {
        printer.setMeasureOnly(measureOnly);
        const int pages = zq::test::printAllRows(printer, canvas.painter, QRectF(0, 0, 300, 300), 3);
        // Row 0 under the header; row 1 refused under a fresh header, then
        // cut on a page of its own; row 2 under the header again.
        EXPECT_EQ(pages, 4);
    }
}

// Returns an empty string if the tool does not start, runs longer than a minute or exits with an
// error. Callers have to treat empty output as failure.
QString runTool(const QString &tool, const QStringList &args)
{
    QProcess process;
    process.start(tool, args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(ModelPrinter, ThreeHundredRowsIntoAPdf)
{
    const int rows = 300;
    const int columns = 5;
    auto model = makeModel(rows, columns);
    QmrvModelPrinter printer;
    setUp(printer, model.get(), { 120, 120, 120, 120, 120 });
    printer.setHeaderLine(true);
    const QString pdf = zq::test::makeTempDir() + QStringLiteral("/table.pdf");
    const zq::test::PdfRun run = zq::test::printToPdf(printer, rows, pdf);
    ASSERT_TRUE(run.written);
    // More than one page, otherwise page breaks and repeated headers would go untested.
    EXPECT_GT(run.measuredPages, 1);
    EXPECT_EQ(run.printedPages, run.measuredPages);

    const QString info = runTool(QStringLiteral("pdfinfo"), { pdf });
    ASSERT_FALSE(info.isEmpty()) << "pdfinfo failed";
    // The line break after the number keeps 1 from matching 12.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("\\nPages:\\s+%1\\n").arg(run.measuredPages))))
        << info.toStdString();

    // -layout keeps the cells of a row on one line, which the header pattern below relies on; "-"
    // sends the text to standard output.
    const QString text = runTool(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") });
    QStringList pages = text.split(QLatin1Char('\f'));
    // pdftotext ends each page with a form feed, so three pages split into four pieces, the last
    // one empty. If the tool failed, the only piece is removed and the size check below reports 0
    // pages.
    if (pages.last().trimmed().isEmpty())
        pages.removeLast();
    ASSERT_EQ(pages.size(), run.measuredPages);
    for (int p = 0; p < pages.size(); ++p)
        EXPECT_TRUE(
            pages.at(p).contains(QRegularExpression(QStringLiteral("Head0\\s+Head1\\s+Head2\\s+Head3\\s+Head4"))))
            << "page " << p + 1;
    const QStringList cells = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // No cell text contains a blank, so each is one word of the output, and the set makes the 1500
    // lookups cheap.
    const QSet<QString> found(cells.begin(), cells.end());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            ASSERT_TRUE(found.contains(QStringLiteral("R%1C%2").arg(r).arg(c))) << r << "," << c;
}

} // namespace
