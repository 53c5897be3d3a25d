// The tool bar's flat gadgets.
#include "zqflash/flat_gadgets.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cstdlib>

namespace zq::flash {

// Turns mouse events on a tool bar button into a command number or a drop-down menu, and paints an
// etched separator. A finished click comes from QAbstractButton and leaves as commandTriggered.
// The enter, leave, press and release handlers keep m_hot, m_pressed and m_pressPoint, which
// paintEvent reads for the edge and mouseMoveEvent for the drag. Each handler also calls the base
// class, except when a move has opened the menu, so ordinary clicking and checking stay
// QAbstractButton's work.
TFlatButtonGadget::TFlatButtonGadget(
    const QIcon &glyph, int command, bool checkable, bool enabled, bool down, bool repeat, QWidget *parent)
    : QAbstractButton(parent)
    , m_command(command)
{
    setIcon(glyph);
    setIconSize(QSize(16, 16));
    setCheckable(checkable);
    // Has to follow setCheckable, because Qt ignores a check on a button that is not checkable.
    setChecked(checkable && down);
    setEnabled(enabled);
    setAutoRepeat(repeat);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT commandTriggered(m_command); });
}

QSize TFlatButtonGadget::sizeHint() const { return iconSize() + QSize(8, 8); }

// The base gadget has no entries; a subclass fills the menu and returns true to have it shown.
bool TFlatButtonGadget::GetDropDownMenu(QMenu *) { return false; }

void TFlatButtonGadget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().button());
    if (m_hot && isEnabled()) {
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.lineWidth = 1;
        frame.midLineWidth = 0;
        const bool sunken = m_pressed || isDown() || isChecked();
        frame.state |= sunken ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_Frame, &frame, &p, this);
    }
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    QRect target(QPoint(0, 0), iconSize());
    target.moveCenter(rect().center());
    // The glyph moves with the button state alone, so a checked button shows it shifted by one
    // pixel even while no edge is drawn.
    if (isDown() || isChecked())
        target.translate(1, 1);
    icon().paint(&p, target, Qt::AlignCenter, mode);
}

void TFlatButtonGadget::enterEvent(QEvent *event)
{
    m_hot = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TFlatButtonGadget::leaveEvent(QEvent *event)
{
    m_hot = false;
    // Forgets the press as well, so that a later move over the button cannot open the menu without
    // a new press.
    m_pressed = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TFlatButtonGadget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressPoint = event->pos();
        m_pressed = true;
    }
    QAbstractButton::mousePressEvent(event);
}

void TFlatButtonGadget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = false;
    QAbstractButton::mouseReleaseEvent(event);
}

void TFlatButtonGadget::mouseMoveEvent(QMouseEvent *event)
{
    // Each axis is measured by itself: from a press at (10, 10), a move to (14, 14) does nothing,
    // while (15, 10) asks for the menu.
    if (m_pressed
        && (std::abs(event->pos().x() - m_pressPoint.x()) >= kDragDistance
            || std::abs(event->pos().y() - m_pressPoint.y()) >= kDragDistance)) {
        auto *menu = new QMenu(this);
        // Once shown, the menu deletes itself on closing; one that was refused is deleted below
        // instead.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        if (GetDropDownMenu(menu)) {
            // The press ends without a command: the release finds the button up.
            m_pressed = false;
            setDown(false);
            update();
            menu->popup(mapToGlobal(rect().bottomLeft()));
            Q_EMIT dropDownShown(menu);
            return;
        }
        delete menu;
    }
    QAbstractButton::mouseMoveEvent(event);
}

// A width of zero or less takes the style's value: a frame width of 2 gives 10 pixels, and a style
// reporting 0 still gives 5.
TFlatSeparatorGadget::TFlatSeparatorGadget(int width, int command, QWidget *parent)
    : QWidget(parent)
    , m_width(width > 0 ? width : 5 * qMax(1, style()->pixelMetric(QStyle::PM_DefaultFrameWidth)))
    , m_command(command)
{
    setFixedWidth(m_width);
}

QSize TFlatSeparatorGadget::sizeHint() const { return QSize(m_width, 16); }

void TFlatSeparatorGadget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Puts the dark and light lines side by side in the middle: a width of 5 gives x = 1 and 2.
    const int x = width() / 2 - 1;
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(x, 1, x, height() - 2);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(x + 1, 1, x + 1, height() - 2);
}

} // namespace zq::flash
