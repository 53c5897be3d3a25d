// A small busy indicator: a ring of grey dots whose shades run round while
// animated, or a fixed pixmap instead.
#pragma once

#include <QPixmap>
#include <QWidget>

class ChaseWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ChaseWidget(QWidget *parent = nullptr, const QPixmap &pixmap = QPixmap(), bool pixmapEnabled = false);

    void setPixmapEnabled(bool enable);
    bool isAnimated() const { return m_animated; }
    QSize sizeHint() const override;

public Q_SLOTS:
    void setAnimated(bool animated);
    void animateForProgress(int progress);
    void startAnimation();
    void stopAnimation();

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_segment = 0;
    int m_delay = 100;
    int m_step = 40;
    int m_timerId = -1;
    bool m_animated = false;
    QPixmap m_pixmap;
    bool m_pixmapEnabled = false;
    int m_startCount = 0;
};
