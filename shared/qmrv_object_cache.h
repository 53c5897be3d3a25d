// A keyed set of live objects and a debounced "cached data changed" signal.
// Items register themselves under their key; the cache does not own them
// until it is destroyed, when it deletes those still registered.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <memory>

class QmrvObjectCacheItem;
class QmrvObjectCachePrivate;
class QmrvObjectCacheItemPrivate;

class QmrvObjectCache : public QObject
{
    Q_OBJECT
public:
    explicit QmrvObjectCache(QObject *parent = nullptr);
    ~QmrvObjectCache() override;

    // Announces a changed key; update() follows once, the debounce delay
    // after the last call of a burst.
    void scheduleUpdate(const QString &key);
    // The item registered under key, or null.
    QmrvObjectCacheItem *cachedItem(const QString &key) const;
    // Forgets the entry under key (the item lives on) and signals at once.
    void clearCacheForKey(const QString &key);

    // The keys announced since the last update(); receivers read them while
    // update() is emitted.
    QStringList pendingKeys() const;

    // The debounce delay, 1000 ms by default.
    int updateDelay() const;
    void setUpdateDelay(int milliseconds);

signals:
    void update();

public slots:
    // Forgets every entry (the items live on) and signals at once.
    void clearCache();

protected slots:
    void signalUpdate();

private:
    friend class QmrvObjectCacheItem;
    std::unique_ptr<QmrvObjectCachePrivate> d;
};

class QmrvObjectCacheItem : public QObject
{
    Q_OBJECT
public:
    // Registers the item in cache under key, replacing an earlier entry.
    QmrvObjectCacheItem(QmrvObjectCache *cache, const QString &key);
    // Removes the cache's entry under the key, whatever it holds.
    ~QmrvObjectCacheItem() override;

    QString key() const;
    QDateTime created() const;
    // Null once the cache is gone.
    QmrvObjectCache *cache() const;

private:
    std::unique_ptr<QmrvObjectCacheItemPrivate> d;
};
