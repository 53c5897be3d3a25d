// Prints the rows of an item model as a table onto any painter (a printer
// page, a pixmap, a PDF page). The caller drives it row by row and starts a
// new page with begin() whenever a row is refused because the page is full.
#pragma once

#include <QObject>
#include <QRectF>

#include <memory>

class QAbstractItemModel;
class QFont;
class QPainter;
class QmrvModelPrinterPrivate;

class QmrvModelPrinter : public QObject
{
    Q_OBJECT
public:
    // What printHeader() and printRow() return.
    enum { Printed = 0, PageFull = 2 };

    explicit QmrvModelPrinter(QObject *parent = nullptr);
    ~QmrvModelPrinter() override;

    // Columns start with width 0 and visible; columns the model gains later
    // count as hidden.
    void setModel(QAbstractItemModel *model);
    // A width of 0 hides the column for good; a column outside the model is
    // ignored.
    void setColumnWidth(int column, int width);
    void setColumnSpacing(int spacing);
    void setMeasureOnly(bool measureOnly);
    void setHeaderLine(bool headerLine);
    void setTextFont(const QFont &font);
    void setHeaderFont(const QFont &font);

    // Starts a page: the painter is not owned.
    void begin(QPainter *painter, const QRectF &pageRect);
    int printHeader();
    int printRow(int row);
    int usedHeight() const;

    int columnX(int n) const;
    int tableWidth() const;

private:
    std::unique_ptr<QmrvModelPrinterPrivate> d;
};
