#include "shared/qmrv_pixmap_factory.h"

#include <QImage>
#include <QPainter>
#include <QPixmapCache>

#include <gtest/gtest.h>

namespace {

// A 6x4 picture: an opaque red left half, a half-transparent right half.
QPixmap twoHalves()
{
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x)
            image.setPixelColor(x, y, x < 3 ? QColor(255, 0, 0, 255) : QColor(0, 0, 255, 128));
    }
    return QPixmap::fromImage(image);
}

} // namespace

TEST(PixmapFactory, IconIsTheResourceScaledAndCached)
{
    QmrvPixmapFactory *factory = QmrvPixmapFactory::instance();
    ASSERT_EQ(factory, QmrvPixmapFactory::instance());
    const QPixmap first = factory->icon(QStringLiteral("0097"), 24, 16);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.width(), 16);
    const QPixmap source(QStringLiteral(":/images/24_0097.png"));
    EXPECT_EQ(first.toImage(), source.scaledToWidth(16, Qt::SmoothTransformation).toImage());

    QPixmap cached;
    ASSERT_TRUE(QPixmapCache::find(QStringLiteral("PixmapFactory_:/images/24_0097.png_16"), &cached));
    EXPECT_EQ(cached.cacheKey(), first.cacheKey());
    EXPECT_EQ(factory->icon(QStringLiteral("0097"), 24, 16).cacheKey(), first.cacheKey());
    EXPECT_EQ(factory->icon(QStringLiteral("0097"), 24).width(), 24);
}

TEST(PixmapFactory, NamedPictures)
{
    QmrvPixmapFactory *factory = QmrvPixmapFactory::instance();
    const QPixmap plain = factory->pixmap(QStringLiteral("factory_dot.xpm"));
    EXPECT_EQ(plain.size(), QSize(3, 2));
    EXPECT_EQ(factory->pixmap(QStringLiteral("factory_dot.xpm"), 9).size(), QSize(9, 6));
    QPixmap cached;
    EXPECT_TRUE(QPixmapCache::find(QStringLiteral("PixmapFactory_:/images/factory_dot.xpm_9"), &cached));
}

TEST(PixmapFactory, AMissingResourceIsNullAndCachedAsSuch)
{
    QmrvPixmapFactory *factory = QmrvPixmapFactory::instance();
    EXPECT_TRUE(factory->icon(QStringLiteral("none"), 24, 16).isNull());
    EXPECT_TRUE(factory->pixmap(QStringLiteral("none.png")).isNull());
    QPixmap cached(1, 1);
    EXPECT_TRUE(QPixmapCache::find(QStringLiteral("PixmapFactory_:/images/24_none.png_16"), &cached));
    EXPECT_TRUE(cached.isNull());
}

TEST(ContrastColor, DarkOnLightWhiteOnDark)
{
    const struct
    {
        QColor in;
        QColor out;
    } rows[] = {
        { QColor(255, 255, 255), QColor(85, 85, 85) }, { QColor(0, 0, 128), QColor(Qt::white) }, // navy
        { QColor(128, 128, 128), QColor(Qt::white) }, // the sum is 128, not more
        { QColor(129, 129, 129), QColor(43, 43, 43) }, { QColor(0, 0, 0), QColor(Qt::white) },
        { QColor(255, 255, 0), QColor(85, 85, 0) }, { QColor(0, 255, 0), QColor(0, 85, 0) }, // 149.7
        { QColor(255, 0, 0), QColor(Qt::white) }, // 76.2
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.in.name().toStdString());
        EXPECT_EQ(contrastColor(row.in).rgb(), row.out.rgb());
    }
}

TEST(ContrastPixmap, TheShapeInTheContrastColour)
{
    const QPixmap source = twoHalves();
    const QImage image = contrastPixmap(source, QColor(Qt::white)).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), source.size());
    EXPECT_EQ(image.pixelColor(0, 0), QColor(85, 85, 85, 255));
    const QColor half = image.pixelColor(5, 3);
    EXPECT_NEAR(half.alpha(), 128, 1);
    EXPECT_NEAR(half.red(), 85, 2);
    EXPECT_EQ(half.red(), half.blue());

    EXPECT_TRUE(contrastPixmap(QPixmap(), QColor(Qt::white)).isNull());

    const QImage onDark = contrastPixmap(source, QColor(Qt::black)).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(onDark.pixelColor(1, 1), QColor(255, 255, 255, 255));
}

TEST(ContrastPixmap, CachedUntilThePixmapChanges)
{
    QPixmap source = twoHalves();
    const QPixmap first = contrastPixmap(source, QColor(Qt::white));
    EXPECT_EQ(contrastPixmap(source, QColor(Qt::white)).cacheKey(), first.cacheKey());
    EXPECT_NE(contrastPixmap(source, QColor(Qt::black)).cacheKey(), first.cacheKey());
    {
        QPainter painter(&source); // a new cache key
        painter.fillRect(0, 0, 1, 1, Qt::green);
    }
    EXPECT_NE(contrastPixmap(source, QColor(Qt::white)).cacheKey(), first.cacheKey());
}

TEST(ContrastPixmap, TheCacheIsBounded)
{
    const QPixmap source = twoHalves();
    const QPixmap oldest = contrastPixmap(source, QColor(1, 2, 3));
    QPixmap newest;
    for (int i = 0; i < contrastPixmapCacheLimit - 1; ++i)
        newest = contrastPixmap(source, QColor(10, 20, i));
    // The limit is reached, nothing dropped yet.
    EXPECT_EQ(contrastPixmap(source, QColor(1, 2, 3)).cacheKey(), oldest.cacheKey());
    for (int i = 0; i < contrastPixmapCacheLimit; ++i)
        contrastPixmap(source, QColor(30, 40, i));
    EXPECT_NE(contrastPixmap(source, QColor(1, 2, 3)).cacheKey(), oldest.cacheKey());
    const QPixmap last = contrastPixmap(source, QColor(30, 40, contrastPixmapCacheLimit - 1));
    EXPECT_EQ(contrastPixmap(source, QColor(30, 40, contrastPixmapCacheLimit - 1)).cacheKey(), last.cacheKey());
}

TEST(ScalablePixmap, FitsASquareAndKeepsCopies)
{
    QmrvScalablePixmap empty;
    EXPECT_TRUE(empty.scaled(10).isNull());
    EXPECT_TRUE(empty.cachedScaled(10).isNull());

    QmrvScalablePixmap scalable;
    scalable.setPixmap(twoHalves());
    EXPECT_EQ(scalable.scaled(12).size(), QSize(12, 8));
    EXPECT_EQ(scalable.scaled(3).size(), QSize(3, 2));
    EXPECT_NE(scalable.scaled(12).cacheKey(), scalable.scaled(12).cacheKey());
    const QPixmap cached = scalable.cachedScaled(12);
    EXPECT_EQ(scalable.cachedScaled(12).cacheKey(), cached.cacheKey());

    const QmrvScalablePixmap copy = scalable;
    EXPECT_EQ(copy.cachedScaled(12).cacheKey(), cached.cacheKey());
    QmrvScalablePixmap assigned;
    assigned = scalable;
    scalable.setPixmap(QPixmap(2, 8));
    EXPECT_EQ(scalable.cachedScaled(12).size(), QSize(3, 12));
    EXPECT_EQ(assigned.cachedScaled(12).cacheKey(), cached.cacheKey());
    EXPECT_EQ(copy.scaled(6).size(), QSize(6, 4));
}
