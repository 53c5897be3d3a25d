// The object cache: items register and unregister themselves; the cache's
// update() is debounced by a single-shot timer.
#include "shared/qmrv_object_cache.h"

#include "shared/qmrv_clock.h"

#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QTimer>

class QmrvObjectCachePrivate
{
public:
    QHash<QString, QmrvObjectCacheItem *> items;
    QTimer timer;
    QStringList pendingKeys;
    int updateDelay = 1000;
};

class QmrvObjectCacheItemPrivate
{
public:
    QString key;
    QDateTime created;
    // Guarded: an item forgotten by its cache may outlive it.
    QPointer<QmrvObjectCache> cache;
};

QmrvObjectCache::QmrvObjectCache(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<QmrvObjectCachePrivate>())
{
    d->timer.setParent(this);
    d->timer.setSingleShot(true);
    connect(&d->timer, &QTimer::timeout, this, &QmrvObjectCache::signalUpdate);
}

QmrvObjectCache::~QmrvObjectCache()
{
    // Taken out first: each deleted item's unregistration then finds nothing.
    const QHash<QString, QmrvObjectCacheItem *> items = std::exchange(d->items, {});
    qDeleteAll(items);
}

void QmrvObjectCache::scheduleUpdate(const QString &key)
{
    d->pendingKeys.append(key);
    d->timer.start(d->updateDelay);
}

QmrvObjectCacheItem *QmrvObjectCache::cachedItem(const QString &key) const { return d->items.value(key); }

void QmrvObjectCache::clearCacheForKey(const QString &key)
{
    qDebug().noquote() << QStringLiteral("QmrvObjectCache: clearCacheForKey %1").arg(key);
    d->items.remove(key);
    d->timer.stop();
    signalUpdate();
}

void QmrvObjectCache::clearCache()
{
    qDebug().noquote() << QStringLiteral("QmrvObjectCache: clearCache");
    d->items.clear();
    d->timer.stop();
    signalUpdate();
}

QStringList QmrvObjectCache::pendingKeys() const { return d->pendingKeys; }

int QmrvObjectCache::updateDelay() const { return d->updateDelay; }

void QmrvObjectCache::setUpdateDelay(int milliseconds) { d->updateDelay = milliseconds; }

void QmrvObjectCache::signalUpdate()
{
    QString line = QStringLiteral("QmrvObjectCache: signalUpdate");
    if (!d->pendingKeys.isEmpty())
        line += QLatin1Char(' ') + d->pendingKeys.join(QStringLiteral(", "));
    qDebug().noquote() << line;
    // Only the keys announced so far: one a receiver announces during the
    // emission stays pending for the next update().
    const int announced = d->pendingKeys.size();
    emit update();
    d->pendingKeys.erase(d->pendingKeys.begin(), d->pendingKeys.begin() + qMin(announced, d->pendingKeys.size()));
}

QmrvObjectCacheItem::QmrvObjectCacheItem(QmrvObjectCache *cache, const QString &key)
    : d(std::make_unique<QmrvObjectCacheItemPrivate>())
{
    d->key = key;
    d->created = zq::currentDateTime();
    d->cache = cache;
    if (cache)
        cache->d->items.insert(key, this);
}

QmrvObjectCacheItem::~QmrvObjectCacheItem()
{
    if (d->cache)
        d->cache->d->items.remove(d->key);
}

QString QmrvObjectCacheItem::key() const { return d->key; }

QDateTime QmrvObjectCacheItem::created() const { return d->created; }

QmrvObjectCache *QmrvObjectCacheItem::cache() const { return d->cache; }
