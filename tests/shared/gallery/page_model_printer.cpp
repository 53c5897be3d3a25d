// The model printer: a 300-row list written into model_printer.pdf with
// QPrinter, its page count read back with pdfinfo (the page is never ready
// when it differs from the count the printer measured), and its first page
// rendered by pdftoppm into model_printer_page1.png and shown.
#include "gallery_page.h"

#include "model_print_run.h"
#include "shared/qmrv_model_printer.h"

#include <QDebug>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

// The name under which buildPrinterPage leaves its verdict on the page. The check registered at
// the end of the file gets just the widget, so the result has to travel with it.
const char kOkProperty[] = "gallery_pdf_ok";

// Runs a program to its end and returns its standard output. On failure it returns a null string
// and fills *error; on success it leaves *error alone, so callers have to start with an empty one.
QString run(const QString &program, const QStringList &args, QString *error)
{
    QProcess process;
    process.start(program, args);
    // waitForFinished is false after 60 seconds and also when the program could not be started.
    // The exit code means something only after a normal exit, hence the order of the tests.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + process.errorString() + QLatin1Char(' ')
            + QString::fromLocal8Bit(process.readAllStandardError());
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QWidget *buildPrinterPage(const zq::gallery::PageContext &context)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *summary = new QLabel(page);
    auto *picture = new QLabel(page);
    layout->addWidget(summary);
    layout->addWidget(picture);

    // Outside --shots the files go to a folder of the page's own.
    auto *scratch = new QTemporaryDir;
    // Deleting the QTemporaryDir also removes its folder, so the PDF and the picture last as long
    // as the page does.
    QObject::connect(page, &QObject::destroyed, [scratch] { delete scratch; });
    const QDir dir(context.shotsDir.isEmpty() ? scratch->path() : context.shotsDir);
    const QString pdf = dir.filePath(QStringLiteral("model_printer.pdf"));

    const int rows = 300;
    auto *model = new QStandardItemModel(rows, 4, page);
    const QStringList heads { QStringLiteral("Name"), QStringLiteral("Extension"), QStringLiteral("Department"),
        QStringLiteral("Note") };
    const QStringList departments { QStringLiteral("Sales"), QStringLiteral("Workshop"), QStringLiteral("Accounts") };
    model->setHorizontalHeaderLabels(heads);
    for (int r = 0; r < rows; ++r) {
        model->setData(model->index(r, 0), QStringLiteral("Subscriber %1").arg(r + 1));
        // Stored as a number, 100 to 399, with the alignment set under its own role.
        model->setData(model->index(r, 1), 100 + r);
        model->setData(model->index(r, 1), int(Qt::AlignRight), Qt::TextAlignmentRole);
        model->setData(model->index(r, 2), departments.at(r % departments.size()));
        // Rows 0, 7, 14 up to 294 get a long note, 43 in all; the others have an empty cell.
        model->setData(model->index(r, 3),
            r % 7 == 0 ? QStringLiteral("Forwarded to the switchboard outside office hours") : QString());
    }
    QmrvModelPrinter printer;
    printer.setModel(model);
    const int widths[] = { 180, 90, 140, 260 };
    for (int c = 0; c < 4; ++c)
        printer.setColumnWidth(c, widths[c]);
    printer.setColumnSpacing(12);
    printer.setHeaderLine(true);
    QFont headerFont;
    headerFont.setBold(true);
    printer.setHeaderFont(headerFont);
    const zq::test::PdfRun written = zq::test::printToPdf(printer, rows, pdf);

    QString error;
    // -1 means that no count was read. It can't equal a measured count, which must be above 0 to
    // pass.
    int pdfPages = -1;
    if (!written.written) {
        error = QStringLiteral("the PDF could not be written");
    } else {
        const QString info = run(QStringLiteral("pdfinfo"), { pdf }, &error);
        // The match is tied to the start of a line, so "Pages:" in the middle of another field
        // doesn't count. Without a match error stays empty, and it is the -1 that makes the page
        // fail.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(?:^|\\n)Pages:\\s+(\\d+)")).match(info);
        if (m.hasMatch())
            pdfPages = m.captured(1).toInt();
    }
    // Has no suffix, because pdftoppm adds ".png" itself; with -singlefile it puts no page number
    // in the name either.
    const QString first = dir.filePath(QStringLiteral("model_printer_page1"));
    // Skipped after an earlier failure, so that error keeps the first cause.
    if (error.isEmpty())
        run(QStringLiteral("pdftoppm"),
            { QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-f"), QStringLiteral("1"),
                QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-r"), QStringLiteral("60"), pdf, first },
            &error);
    // Null when the file is missing or can't be read, which the check below treats as a failure.
    const QPixmap rendered(first + QStringLiteral(".png"));
    picture->setPixmap(rendered);

    // Three counts have to agree: measured, printed and read back by pdfinfo. With 7 measured, 7
    // printed and 6 read back the page is not ready. The test for more than 0 keeps a run that
    // measured nothing from passing.
    const bool ok = error.isEmpty() && !rendered.isNull() && written.measuredPages > 0
        && written.printedPages == written.measuredPages && pdfPages == written.measuredPages;
    summary->setText(QStringLiteral("%1 rows: %2 pages measured, %3 printed, pdfinfo %4")
                         .arg(rows)
                         .arg(written.measuredPages)
                         .arg(written.printedPages)
                         .arg(pdfPages));
    QTextStream(stdout) << pdf << ": " << summary->text() << "\n";
    // error can be empty here when just the counts differ, so the summary goes into the warning
    // too.
    if (!ok)
        qWarning().noquote() << QStringLiteral("model printer page: ") + summary->text() + QLatin1Char(' ') + error;
    page->setProperty(kOkProperty, ok);
    return page;
}

const zq::gallery::PageRegistration printerPage({ QStringLiteral("model_printer"), QStringLiteral("Model printer"),
    buildPrinterPage, [](QWidget *page) { return page->property(kOkProperty).toBool(); } });

} // namespace
