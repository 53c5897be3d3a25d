#include "shared/chase_widget.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

QImage shot(ChaseWidget &w)
{
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// Grey level at the centre of dot i (0-based) of a 32 by 32 widget: the
// painter turns by the step before each dot, the dot's centre lies at
// radius + (radius - 1) / 2 from the middle.
int dotGrey(const QImage &img, int i, bool rightToLeft = false)
{
    const double angle = qDegreesToRadians(40.0 * (i + 1)) * (rightToLeft ? 1 : -1);
    const int radius = 30 / 4;
    const double d = radius + (radius - 1) / 2.0;
    const double x = 16 + d * qCos(angle);
    const double y = 16 + d * qSin(angle);
    return qRed(img.pixel(int(x), int(y)));
}

} // namespace

TEST(ChaseWidget, ProgressRunsTheAnimationOnlyBetweenTheEnds)
{
    const struct
    {
        int progress;
        bool animated;
    } rows[] = { { -1, false }, { 0, false }, { 1, true }, { 50, true }, { 99, true }, { 100, false }, { 101, false } };
    ChaseWidget w;
    for (const auto &row : rows) {
        w.animateForProgress(row.progress);
        EXPECT_EQ(w.isAnimated(), row.animated) << row.progress;
    }
}

TEST(ChaseWidget, StartsAndStopsNest)
{
    ChaseWidget w;
    w.startAnimation();
    w.startAnimation();
    w.stopAnimation();
    EXPECT_TRUE(w.isAnimated());
    w.stopAnimation();
    EXPECT_FALSE(w.isAnimated());
    // An extra stop keeps the count at zero: one start animates again, one stop ends it.
    w.stopAnimation();
    w.startAnimation();
    EXPECT_TRUE(w.isAnimated());
    w.stopAnimation();
    EXPECT_FALSE(w.isAnimated());
}

TEST(ChaseWidget, PaintsNineDotsWhoseShadesRunRound)
{
    ChaseWidget w;
    w.resize(32, 32);
    EXPECT_EQ(w.sizeHint(), QSize(32, 32));
    EXPECT_EQ(qRed(shot(w).pixel(23, 9)), 0) << "nothing is painted while not animated";

    w.setAnimated(true);
    const QImage first = shot(w);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(dotGrey(first, i), 255 - i * 28, 2) << i;

    // The timer moves the shades by one dot per step.
    QElapsedTimer clock;
    clock.start();
    QImage later = first;
    while (dotGrey(later, 0) > 250 && clock.elapsed() < 5000) {
        QTest::qWait(20);
        later = shot(w);
    }
    const int moved = (255 - dotGrey(later, 0) + 14) / 28;
    ASSERT_GE(moved, 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(dotGrey(later, i), 255 - ((moved + i) % 9) * 28, 2) << i;

    // Starting again begins the ring anew.
    w.setAnimated(false);
    w.setAnimated(true);
    EXPECT_NEAR(dotGrey(shot(w), 0), 255, 2);
}

TEST(ChaseWidget, RightToLeftTurnsTheOtherWay)
{
    ChaseWidget w;
    w.resize(32, 32);
    w.setLayoutDirection(Qt::RightToLeft);
    w.setAnimated(true);
    const QImage img = shot(w);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(dotGrey(img, i, true), 255 - i * 28, 2) << i;
}

TEST(ChaseWidget, PixmapReplacesTheDotsWhenEnabled)
{
    QPixmap red(8, 8);
    red.fill(Qt::red);
    ChaseWidget w(nullptr, red, true);
    w.resize(32, 32);
    w.setAnimated(true);
    QImage img = shot(w);
    EXPECT_EQ(img.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(23, 9), qRgb(0, 0, 0));
    w.setPixmapEnabled(false);
    img = shot(w);
    EXPECT_NE(img.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_GT(qRed(img.pixel(23, 9)), 200);

    // A null pixmap falls back to the dots.
    ChaseWidget none(nullptr, QPixmap(), true);
    none.resize(32, 32);
    none.setAnimated(true);
    EXPECT_GT(qRed(shot(none).pixel(23, 9)), 200);
}

TEST(ChaseWidget, SmallWidgetKeepsTheRingInsideItsExtent)
{
    // 10 by 20: extent 8, radius 2, so every dot lies within 4 pixels of the middle.
    ChaseWidget w;
    w.resize(10, 20);
    w.setAnimated(true);
    const QImage img = shot(w);
    int lit = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (qRed(img.pixel(x, y)) == 0)
                continue;
            ++lit;
            EXPECT_LE(qAbs(x - 5), 4) << x << "," << y;
            EXPECT_LE(qAbs(y - 10), 4) << x << "," << y;
        }
    }
    EXPECT_GT(lit, 0);
    // Smaller than the ring itself: painting must not fault.
    ChaseWidget tiny;
    tiny.resize(1, 1);
    tiny.setAnimated(true);
    EXPECT_EQ(shot(tiny).size(), QSize(1, 1));
}
