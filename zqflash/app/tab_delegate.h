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
    TabStopDelegate(int dialogUnits, QObject *parent = nullptr);

    // The stop distance in pixels for this font.
    qreal tabStop(const QFont &font) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_dialogUnits;
};

} // namespace zq::flash
