// The object cache (debounced update, items registering themselves, items
// outliving their cache) and the delayed delete (which folders it removes).
#include "shared/qmrv_delayed_delete.h"
#include "shared/qmrv_object_cache.h"

#include "message_capture.h"
#include "qstring_print.h"
#include "test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ObjectCache, BurstGivesOneUpdateWithAllKeysPending)
{
    // The default delay of 1 s leaves room for a loaded machine between the calls.
    QmrvObjectCache cache;
    EXPECT_EQ(cache.updateDelay(), 1000);
    QStringList seen;
    int updates = 0;
    QObject::connect(&cache, &QmrvObjectCache::update, [&] {
        ++updates;
        seen = cache.pendingKeys();
    });
    zq::test::MessageCapture capture;
    cache.scheduleUpdate(QStringLiteral("a"));
    QTest::qWait(50);
    cache.scheduleUpdate(QStringLiteral("b"));
    QTest::qWait(50);
    QElapsedTimer sinceLast;
    cache.scheduleUpdate(QStringLiteral("c"));
    sinceLast.start();
    QSignalSpy spy(&cache, &QmrvObjectCache::update);
    ASSERT_TRUE(spy.wait(5000));
    // The timer restarts with each call: nothing until about the delay after
    // the last (a coarse timer may fire up to 5 % early).
    EXPECT_GE(sinceLast.elapsed(), 900);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(seen, QStringList({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
    EXPECT_TRUE(cache.pendingKeys().isEmpty());
    EXPECT_TRUE(capture.contains(QStringLiteral("QmrvObjectCache: signalUpdate a, b, c")));
    QTest::qWait(100);
    EXPECT_EQ(updates, 1);
}

TEST(ObjectCache, ClearingSignalsAtOnceAndCancelsTheTimer)
{
    const struct
    {
        const char *name;
        std::function<void(QmrvObjectCache &)> clear;
        const char *debugLine;
    } rows[] = {
        { "key without entry", [](QmrvObjectCache &c) { c.clearCacheForKey(QStringLiteral("none")); },
            "QmrvObjectCache: clearCacheForKey none" },
        { "whole cache", [](QmrvObjectCache &c) { c.clearCache(); }, "QmrvObjectCache: clearCache" },
    };
    for (const auto &row : rows) {
        QmrvObjectCache cache;
        cache.setUpdateDelay(50);
        QStringList seen;
        QSignalSpy spy(&cache, &QmrvObjectCache::update);
        QObject::connect(&cache, &QmrvObjectCache::update, [&] { seen = cache.pendingKeys(); });
        zq::test::MessageCapture capture;
        cache.scheduleUpdate(QStringLiteral("k"));
        row.clear(cache);
        EXPECT_EQ(spy.count(), 1) << row.name;
        EXPECT_EQ(seen, QStringList(QStringLiteral("k"))) << row.name;
        EXPECT_TRUE(capture.contains(QLatin1String(row.debugLine))) << row.name;
        QTest::qWait(150);
        EXPECT_EQ(spy.count(), 1) << row.name << ": the running timer was not cancelled";
    }
}

TEST(ObjectCache, KeyAnnouncedDuringAnUpdateIsPendingForTheNext)
{
    QmrvObjectCache cache;
    cache.setUpdateDelay(10);
    QList<QStringList> seen;
    QObject::connect(&cache, &QmrvObjectCache::update, [&] {
        seen << cache.pendingKeys();
        // A receiver that changes data again while it is told of the last change.
        if (seen.size() == 1)
            cache.scheduleUpdate(QStringLiteral("late"));
    });
    cache.scheduleUpdate(QStringLiteral("a"));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 5000);
    EXPECT_EQ(seen.at(0), QStringList(QStringLiteral("a")));
    EXPECT_EQ(seen.at(1), QStringList(QStringLiteral("late")));
    EXPECT_TRUE(cache.pendingKeys().isEmpty());
}

TEST(ObjectCache, ItemsRegisterAndUnregisterUnderTheirKey)
{
    QmrvObjectCache cache;
    EXPECT_EQ(cache.cachedItem(QStringLiteral("never")), nullptr);
    auto first = std::make_unique<QmrvObjectCacheItem>(&cache, QStringLiteral("k"));
    EXPECT_EQ(cache.cachedItem(QStringLiteral("k")), first.get());
    EXPECT_EQ(first->cache(), &cache);
    auto second = std::make_unique<QmrvObjectCacheItem>(&cache, QStringLiteral("k"));
    EXPECT_EQ(cache.cachedItem(QStringLiteral("k")), second.get());
    // The first takes the entry with it, although it holds the second.
    first.reset();
    EXPECT_EQ(cache.cachedItem(QStringLiteral("k")), nullptr);
    auto other = std::make_unique<QmrvObjectCacheItem>(&cache, QStringLiteral("o"));
    cache.clearCacheForKey(QStringLiteral("o"));
    EXPECT_EQ(cache.cachedItem(QStringLiteral("o")), nullptr);
    EXPECT_EQ(other->cache(), &cache);
    zq::test::MessageCapture capture;
    cache.clearCache();
    EXPECT_EQ(capture.lines(),
        QStringList(
            { QStringLiteral("QmrvObjectCache: clearCache"), QStringLiteral("QmrvObjectCache: signalUpdate") }));
}

TEST(ObjectCache, DestroyedCacheDeletesRegisteredItemsOnly)
{
    auto cache = std::make_unique<QmrvObjectCache>();
    // Forgotten three ways: by a replacement under its key, by key, by clearing.
    auto replaced = std::make_unique<QmrvObjectCacheItem>(cache.get(), QStringLiteral("a"));
    QPointer<QmrvObjectCacheItem> replacement = new QmrvObjectCacheItem(cache.get(), QStringLiteral("a"));
    auto byKey = std::make_unique<QmrvObjectCacheItem>(cache.get(), QStringLiteral("c"));
    cache->clearCacheForKey(QStringLiteral("c"));
    auto cleared = std::make_unique<QmrvObjectCacheItem>(cache.get(), QStringLiteral("d"));
    cache->clearCache();
    // Registered after the clear, so the cache deletes them.
    QPointer<QmrvObjectCacheItem> owned1 = new QmrvObjectCacheItem(cache.get(), QStringLiteral("a"));
    QPointer<QmrvObjectCacheItem> owned2 = new QmrvObjectCacheItem(cache.get(), QStringLiteral("c"));
    cache.reset();
    EXPECT_TRUE(owned1.isNull());
    EXPECT_TRUE(owned2.isNull());
    ASSERT_FALSE(replacement.isNull()); // forgotten by clearCache
    // The forgotten items outlive the cache and unregister from nothing; under
    // AddressSanitizer a touch of the freed cache fails the test.
    for (QmrvObjectCacheItem *item : { replaced.get(), byKey.get(), cleared.get(), replacement.data() })
        EXPECT_EQ(item->cache(), nullptr) << item->key().toStdString();
    replaced.reset();
    byKey.reset();
    cleared.reset();
    delete replacement.data();
}

TEST(DelayedDelete, RemovesTheFileAndOnlyAnEmptyFolderInsideHome)
{
    const QString home = QDir::homePath();
    const QString outside = zq::test::makeTempDir(QStringLiteral("outside"));
    const QString outsideRel = QDir(home).relativeFilePath(outside);
    // A link inside home to another folder outside it.
    const QString linked = zq::test::makeTempDir(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(linked, home + QStringLiteral("/dl_link")));
    const struct
    {
        QString folder; // as given
        QString made; // the folder the test makes (absolute)
        bool otherFile; // a second file stays in it
        bool removed; // the folder is gone afterwards
    } rows[] = {
        { QStringLiteral("dl_plain"), home + QStringLiteral("/dl_plain"), false, true },
        { QStringLiteral("dl_deep/inner"), home + QStringLiteral("/dl_deep/inner"), false, true },
        { QStringLiteral("dl_dots/./x/.."), home + QStringLiteral("/dl_dots"), false, true },
        { QStringLiteral("dl_busy"), home + QStringLiteral("/dl_busy"), true, false },
        { outsideRel, outside, false, false },
        { QStringLiteral("dl_plain2/../") + outsideRel, outside, false, false },
        { outside, outside, false, false },
        { QStringLiteral("dl_link/inner"), linked + QStringLiteral("/inner"), false, false },
        { QString(), home + QStringLiteral("/dl_home"), false, false },
        { QStringLiteral("."), home + QStringLiteral("/dl_dot"), false, false },
    };
    for (const auto &row : rows) {
        ASSERT_TRUE(QDir().mkpath(row.made));
        const QString file = row.made + QStringLiteral("/temp.bin");
        ASSERT_TRUE(zq::test::writeFile(file, "x"));
        if (row.otherFile)
            ASSERT_TRUE(zq::test::writeFile(row.made + QStringLiteral("/keep.bin"), "y"));
        zq::test::MessageCapture capture;
        QPointer<QmrvDelayedDelete> remover = new QmrvDelayedDelete(row.folder, file, 0);
        QTRY_VERIFY_WITH_TIMEOUT(remover.isNull(), 5000);
        const std::string name = row.folder.toStdString();
        EXPECT_FALSE(QFile::exists(file)) << name;
        EXPECT_EQ(!QFileInfo::exists(row.made), row.removed) << name;
        EXPECT_TRUE(QFileInfo::exists(home)) << name;
        if (!row.removed && !row.otherFile)
            EXPECT_TRUE(capture.contains(QStringLiteral("QmrvDelayedDelete: doDelete"))) << name;
        if (row.removed)
            EXPECT_TRUE(QFileInfo::exists(QFileInfo(row.made).absolutePath())) << name << ": not recursive";
    }
}

TEST(DelayedDelete, WaitsForItsDelay)
{
    const QString dir = QDir::homePath() + QStringLiteral("/dl_wait");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + QStringLiteral("/f");
    ASSERT_TRUE(zq::test::writeFile(file, "x"));
    QElapsedTimer clock;
    clock.start();
    QPointer<QmrvDelayedDelete> remover = new QmrvDelayedDelete(QStringLiteral("dl_wait"), file, 500);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFile::exists(file));
    QTRY_VERIFY_WITH_TIMEOUT(remover.isNull(), 5000);
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_FALSE(QFileInfo::exists(dir));
}

} // namespace
