// Lines with expanded tabs.
#include "zqflash/app/tab_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextOption>

namespace zq::flash {

// Paints item text itself, because the stop distance has to be set on the text layout, while the
// style still draws everything around it. Both paint and sizeHint take the distance from tabStop
// with the font that initStyleOption settled, so the measured width follows the drawn columns.
TabStopDelegate::TabStopDelegate(int dialogUnits, int extent, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_dialogUnits(dialogUnits)
    , m_extent(extent)
{
}

qreal TabStopDelegate::tabStop(const QFont &font) const
{
    // 40 units with an average character width of 6 pixels give 40 * 6 / 4 = 60 pixels.
    return m_dialogUnits * QFontMetricsF(font).averageCharWidth() / 4;
}

void TabStopDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // Without its text the style draws only the rest of the item, such as background and
    // selection; otherwise the line would appear twice.
    opt.text.clear();
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    QTextOption layout(Qt::AlignLeft | Qt::AlignVCenter);
    layout.setWrapMode(QTextOption::NoWrap);
    layout.setTabStopDistance(tabStop(opt.font));
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(
        opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    // The text margin the style keeps on each side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    painter->drawText(QRectF(rect.adjusted(margin, 0, -margin, 0)), text, layout);
    painter->restore();
}

QSize TabStopDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    const QFontMetrics metrics(opt.font);
    // The measurement takes whole pixels, so the stop is rounded; a line narrower than the extent
    // still reports the extent.
    const int width = metrics.size(Qt::TextExpandTabs, opt.text, qRound(tabStop(opt.font))).width() + 8;
    return QSize(qMax(width, m_extent), base.height());
}

} // namespace zq::flash
