// The pixmap factory, the contrast pictures with their bounded cache, and
// the scalable pixmap.
#include "shared/qmrv_pixmap_factory.h"

#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>

#include <deque>

QmrvPixmapFactory::QmrvPixmapFactory(QObject *parent)
    : QObject(parent)
{
}

QmrvPixmapFactory *QmrvPixmapFactory::instance()
{
    static QPointer<QmrvPixmapFactory> factory;
    if (!factory)
        factory = new QmrvPixmapFactory(QCoreApplication::instance());
    return factory;
}

QPixmap QmrvPixmapFactory::pixmapForWidth(const QString &path, int width) const
{
    const QString key = QStringLiteral("PixmapFactory_%1_%2").arg(path, QString::number(width));
    QPixmap result;
    if (QPixmapCache::find(key, &result))
        return result;
    result = QPixmap(path);
    if (!result.isNull())
        result = result.scaledToWidth(width, Qt::SmoothTransformation);
    QPixmapCache::insert(key, result);
    return result;
}

QPixmap QmrvPixmapFactory::icon(const QString &name, int size, int width) const
{
    return pixmapForWidth(QStringLiteral(":/images/%1_%2.png").arg(QString::number(size), name), width);
}

QPixmap QmrvPixmapFactory::icon(const QString &name, int size) const { return icon(name, size, size); }

QPixmap QmrvPixmapFactory::pixmap(const QString &name) const
{
    return QPixmap(QStringLiteral(":/images/%1").arg(name));
}

QPixmap QmrvPixmapFactory::pixmap(const QString &name, int width) const
{
    return pixmapForWidth(QStringLiteral(":/images/%1").arg(name), width);
}

QColor contrastColor(const QColor &color)
{
    const double brightness = 0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue();
    if (brightness > 128)
        return color.darker(300);
    return QColor(Qt::white);
}

namespace {

// Every distinct pixmap would otherwise stay in the cache for good.
struct ContrastCache
{
    QHash<QString, QPixmap> pictures;
    std::deque<QString> order; // oldest first
};

ContrastCache &contrastCache()
{
    static ContrastCache cache;
    // Pixmaps must go before the application object does, not at exit.
    static const bool emptiedWithTheApplication = [] {
        qAddPostRoutine([] {
            cache.pictures.clear();
            cache.order.clear();
        });
        return true;
    }();
    (void)emptiedWithTheApplication;
    return cache;
}

} // namespace

QPixmap contrastPixmap(const QPixmap &pixmap, const QColor &background)
{
    if (pixmap.isNull())
        return QPixmap();
    ContrastCache &cache = contrastCache();
    const QString key = QString::number(pixmap.cacheKey()) + background.name();
    const auto found = cache.pictures.constFind(key);
    if (found != cache.pictures.constEnd())
        return found.value();

    QImage image(pixmap.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(contrastColor(background));
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawPixmap(0, 0, pixmap);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(pixmap.devicePixelRatio());

    while (cache.order.size() >= size_t(contrastPixmapCacheLimit)) {
        cache.pictures.remove(cache.order.front());
        cache.order.pop_front();
    }
    cache.pictures.insert(key, result);
    cache.order.push_back(key);
    return result;
}

class QmrvScalablePixmapPrivate
{
public:
    QPixmap source;
    QImage image; // made from source on first need
    QMap<int, QPixmap> sizeCache;

    const QImage &sourceImage()
    {
        if (image.isNull() && !source.isNull())
            image = source.toImage();
        return image;
    }
};

QmrvScalablePixmap::QmrvScalablePixmap()
    : d(new QmrvScalablePixmapPrivate)
{
}

QmrvScalablePixmap::QmrvScalablePixmap(const QmrvScalablePixmap &other)
    : d(new QmrvScalablePixmapPrivate(*other.d))
{
}

QmrvScalablePixmap &QmrvScalablePixmap::operator=(const QmrvScalablePixmap &other)
{
    *d = *other.d;
    return *this;
}

QmrvScalablePixmap::~QmrvScalablePixmap() = default;

void QmrvScalablePixmap::setPixmap(const QPixmap &pixmap)
{
    d->sizeCache.clear();
    d->image = QImage();
    d->source = pixmap;
}

QPixmap QmrvScalablePixmap::scaled(int size) const
{
    const QImage &image = d->sourceImage();
    if (image.isNull())
        return QPixmap();
    return QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QPixmap QmrvScalablePixmap::cachedScaled(int size) const
{
    const auto found = d->sizeCache.constFind(size);
    if (found != d->sizeCache.constEnd())
        return found.value();
    const QPixmap result = scaled(size);
    d->sizeCache.insert(size, result);
    return result;
}
