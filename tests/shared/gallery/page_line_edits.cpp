// The search field (empty and with text) and the growing line edit (empty
// with its placeholder, and typed).
#include "gallery_page.h"

#include "shared/qmrv_growing_line_edit.h"
#include "shared/qmrv_search_line_edit.h"

#include <QFormLayout>
#include <QPainter>

namespace {

// Draws the icon in code, so the page needs no image file. The circle fills the square from (2, 2)
// to (10, 10), and the handle starts at (9, 9), just inside it, so the two strokes join.
QPixmap magnifier()
{
    QPixmap pixmap(16, 16);
    // A new QPixmap holds undefined pixels; without this fill the area around the lens could show
    // garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(80, 80, 80), 2));
    painter.drawEllipse(QRectF(2, 2, 8, 8));
    painter.drawLine(QPointF(9, 9), QPointF(14, 14));
    return pixmap;
}

QWidget *buildSearch(const zq::gallery::PageContext &)
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    auto *empty = new QmrvSearchLineEdit(page);
    empty->setIcon(magnifier());
    auto *filled = new QmrvSearchLineEdit(page);
    filled->setIcon(magnifier());
    filled->setText(QStringLiteral("invoice 2026"));
    // The one field without setIcon, so that the text position can be compared with the two rows
    // above.
    auto *plain = new QmrvSearchLineEdit(page);
    plain->setText(QStringLiteral("without an icon"));
    form->addRow(QStringLiteral("Empty"), empty);
    form->addRow(QStringLiteral("With text"), filled);
    form->addRow(QStringLiteral("No icon"), plain);
    page->resize(360, 120);
    return page;
}

QWidget *buildGrowing(const zq::gallery::PageContext &)
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    auto *empty = new QmrvGrowingLineEdit(page);
    empty->setPlaceholder(QStringLiteral("Surname"));
    auto *typed = new QmrvGrowingLineEdit(page);
    typed->setPlaceholder(QStringLiteral("Surname"));
    typed->setText(QStringLiteral("Miller-Lüdenscheidt"));
    auto *bare = new QmrvGrowingLineEdit(page);
    form->addRow(QStringLiteral("Empty, placeholder"), empty);
    form->addRow(QStringLiteral("Typed"), typed);
    form->addRow(QStringLiteral("Empty, no placeholder"), bare);
    return page;
}

// Built during static initialisation, before main runs. The last field stays empty here; the model
// printer page puts a check of the finished page there.
const zq::gallery::PageRegistration searchPage(
    { QStringLiteral("search_line_edit"), QStringLiteral("Search line edit"), buildSearch, {} });
const zq::gallery::PageRegistration growingPage(
    { QStringLiteral("growing_line_edit"), QStringLiteral("Growing line edit"), buildGrowing, {} });

} // namespace
