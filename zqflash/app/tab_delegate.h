// TabStopDelegate: draws a list's lines with their tabs expanded to stops a
// fixed number of dialog units apart (a quarter of the font's average
// character width each), as the flasher's lists line up their columns.
#pragma once

#include <QStyledItemDelegate>

namespace zq::flash {

class TabStopDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // extent: the least width of a line in pixels, the list's horizontal
    // extent (a list of uniform lines takes its width from the first one).
    TabStopDelegate(int dialogUnits, int extent, QObject *parent = nullptr);

    // The stop distance in pixels for this font.
    qreal tabStop(const QFont &font) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_dialogUnits;
    int m_extent;
};

} // namespace zq::flash
