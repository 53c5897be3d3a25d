/*
 * Draws a busy indicator driven by a timer that exists only while the animation is on. Each tick
 * advances a segment counter and asks for a repaint, which derives the dot shades from that
 * counter. The start and stop calls are counted, whereas setAnimated() and animateForProgress()
 * switch directly and leave the count alone.
 */
#include "shared/chase_widget.h"

#include <QPainter>
#include <QTimerEvent>

ChaseWidget::ChaseWidget(QWidget *parent, const QPixmap &pixmap, bool pixmapEnabled)
    : QWidget(parent)
    , m_pixmap(pixmap)
    , m_pixmapEnabled(pixmapEnabled)
{
}

void ChaseWidget::setPixmapEnabled(bool enable)
{
    m_pixmapEnabled = enable;
    update();
}

QSize ChaseWidget::sizeHint() const { return QSize(32, 32); }

void ChaseWidget::setAnimated(bool animated)
{
    // Repeating the current state must not restart the timer or jump the ring back.
    if (m_animated == animated)
        return;
    m_animated = animated;
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = -1;
    }
    if (m_animated) {
        m_segment = 0;
        m_timerId = startTimer(m_delay);
    }
    update();
}

void ChaseWidget::animateForProgress(int progress) { setAnimated(progress > 0 && progress < 100); }

void ChaseWidget::startAnimation()
{
    ++m_startCount;
    setAnimated(true);
}

// Two starts need two stops; a surplus stop keeps the count at 0.
void ChaseWidget::stopAnimation()
{
    if (m_startCount > 0)
        --m_startCount;
    if (m_startCount == 0)
        setAnimated(false);
}

void ChaseWidget::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId) {
        ++m_segment;
        update();
        return;
    }
    QWidget::timerEvent(event);
}

void ChaseWidget::paintEvent(QPaintEvent *)
{
    if (!m_animated)
        return;
    QPainter p(this);
    if (m_pixmapEnabled && !m_pixmap.isNull()) {
        p.drawPixmap(0, 0, m_pixmap);
        return;
    }
    const int extent = qMin(width() - 2, height() - 2);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::gray);
    p.translate(width() / 2, height() / 2);

    // A step of 40 gives 9 dots, with shades from 255 down to 255 - 8 * 28 = 31.
    const int dots = 360 / m_step;
    const int radius = extent / 4;
    // Dots are laid out against the direction in which the brightest one travels.
    const int turn = layoutDirection() == Qt::RightToLeft ? m_step : -m_step;
    for (int i = 0; i < dots; ++i) {
        p.rotate(turn);
        const int grey = qMax(0, 255 - ((m_segment + i) % dots) * (255 / dots));
        p.setBrush(QColor(grey, grey, grey));
        p.drawEllipse(QRect(radius, -((radius - 1) / 2), radius - 1, radius - 1));
    }
}
