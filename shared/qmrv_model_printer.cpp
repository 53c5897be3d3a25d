#include "shared/qmrv_model_printer.h"

#include <QAbstractItemModel>
#include <QDebug>
#include <QFont>
#include <QPainter>
#include <QPointer>
#include <QTextOption>
#include <QVector>
#include <QtMath>

namespace {

// Texts are measured in a column of their width and practically unbounded
// height, so that they wrap but are never cut while measuring.
constexpr qreal kMeasureHeight = 99999;
// Room under the header text for its line.
constexpr int kHeaderLineRoom = 40;

} // namespace

class QmrvModelPrinterPrivate
{
public:
    QPainter *painter = nullptr;
    QPointer<QAbstractItemModel> model; // not owned

    bool measureOnly = false;
    QFont textFont;
    QFont headerFont;
    QVector<int> columnWidths;
    QVector<bool> columnHidden;
    int columnSpacing = 0;
    QRectF pageRect;
    int usedHeight = 0;
    bool headerLine = false;

    int columnCount() const { return model ? model->columnCount() : 0; }
    // Columns outside the vectors (gained after setModel) are hidden.
    bool isVisible(int column) const { return column >= 0 && column < columnHidden.size() && !columnHidden.at(column); }
    QString text(int row, int column, bool header) const
    {
        if (header)
            return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        return model->data(model->index(row, column), Qt::DisplayRole).toString();
    }
    QTextOption option(int column) const
    {
        // The first row's alignment holds for the whole column.
        const QVariant align = model->data(model->index(0, column), Qt::TextAlignmentRole);
        QTextOption option(Qt::Alignment(align.toInt()));
        option.setWrapMode(QTextOption::WordWrap);
        return option;
    }
    QRectF measure(int column, const QString &text, const QTextOption &option) const
    {
        return painter->boundingRect(QRectF(0, 0, columnWidths.at(column), kMeasureHeight), text, option);
    }
    int textHeight(int row, bool header) const;
    void draw(int row, bool header, int tallest) const;
    int print(int row, bool header);
};

int QmrvModelPrinterPrivate::textHeight(int row, bool header) const
{
    qreal tallest = 0;
    const int count = columnCount();
    for (int column = 0; column < count; ++column) {
        if (!isVisible(column))
            continue;
        tallest = qMax(tallest, measure(column, text(row, column, header), option(column)).height());
    }
    return int(tallest);
}

void QmrvModelPrinterPrivate::draw(int row, bool header, int tallest) const
{
    painter->translate(0, usedHeight);
    painter->save();
    const int count = columnCount();
    for (int column = 0; column < count; ++column) {
        if (!isVisible(column))
            continue;
        painter->setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(Qt::white);
        const QString cell = text(row, column, header);
        const QTextOption textOption = option(column);
        painter->drawText(measure(column, cell, textOption).adjusted(0, 0, 1, 1), cell, textOption);
        painter->translate(columnWidths.at(column) + columnSpacing, 0);
    }
    painter->restore();
    if (header && headerLine) {
        painter->setPen(QPen(Qt::black, 8, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->drawLine(0, tallest, int(pageRect.width()), tallest);
    }
}

int QmrvModelPrinterPrivate::print(int row, bool header)
{
    // Nothing to print on: the row is passed over, never refused, as a
    // refusal would send the caller's "new page and retry" loop on for ever.
    if (!painter || !model)
        return QmrvModelPrinter::Printed;
    painter->save();
    painter->setClipRect(pageRect, Qt::ReplaceClip);
    painter->translate(pageRect.topLeft());
    painter->setFont(header ? headerFont : textFont);
    const int tallest = textHeight(row, header);
    const int h = tallest + (header && headerLine ? kHeaderLineRoom : 0);
    const bool fits = pageRect.height() - usedHeight > h;
    // A row that does not fit even on an empty page would be refused on every
    // new page too, and the caller would start pages for ever: it is printed
    // cut at the bottom edge instead and fills the page.
    const bool cut = !fits && usedHeight == 0;
    if (fits || cut) {
        if (!measureOnly)
            draw(row, header, tallest);
        if (cut) {
            usedHeight = qCeil(pageRect.height());
            qDebug().noquote() << (header ? QStringLiteral("QmrvModelPrinter: printHeader cut to the page")
                                          : QStringLiteral("QmrvModelPrinter: printRow %1 cut to the page").arg(row));
        } else {
            usedHeight += h;
        }
    }
    painter->restore();
    return fits || cut ? QmrvModelPrinter::Printed : QmrvModelPrinter::PageFull;
}

QmrvModelPrinter::QmrvModelPrinter(QObject *parent)
    : QObject(parent)
    , d(new QmrvModelPrinterPrivate)
{
}

QmrvModelPrinter::~QmrvModelPrinter() = default;

void QmrvModelPrinter::setModel(QAbstractItemModel *model)
{
    d->model = model;
    const int count = d->columnCount();
    d->columnWidths = QVector<int>(count, 0);
    d->columnHidden = QVector<bool>(count, false);
}

void QmrvModelPrinter::setColumnWidth(int column, int width)
{
    if (column < 0 || column >= d->columnWidths.size())
        return;
    d->columnWidths[column] = width;
    if (width == 0)
        d->columnHidden[column] = true;
}

void QmrvModelPrinter::setColumnSpacing(int spacing) { d->columnSpacing = spacing; }
void QmrvModelPrinter::setMeasureOnly(bool measureOnly) { d->measureOnly = measureOnly; }
void QmrvModelPrinter::setHeaderLine(bool headerLine) { d->headerLine = headerLine; }
void QmrvModelPrinter::setTextFont(const QFont &font) { d->textFont = font; }
void QmrvModelPrinter::setHeaderFont(const QFont &font) { d->headerFont = font; }

void QmrvModelPrinter::begin(QPainter *painter, const QRectF &pageRect)
{
    d->painter = painter;
    d->pageRect = pageRect;
    d->usedHeight = 0;
}

int QmrvModelPrinter::printHeader() { return d->print(-1, true); }
int QmrvModelPrinter::printRow(int row) { return d->print(row, false); }
int QmrvModelPrinter::usedHeight() const { return d->usedHeight; }

int QmrvModelPrinter::columnX(int n) const
{
    int x = int(d->pageRect.left());
    const int end = qMin(n, d->columnWidths.size());
    for (int column = 0; column < end; ++column)
        if (d->isVisible(column))
            x += d->columnWidths.at(column) + d->columnSpacing;
    return x;
}

int QmrvModelPrinter::tableWidth() const { return columnX(d->columnCount()) - d->columnSpacing; }
