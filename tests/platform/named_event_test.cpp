#include "platform/named_event.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using zq::platform::NamedEvent;

namespace {

QString uniqueName() { return QStringLiteral("test_") + QUuid::createUuid().toString(QUuid::Id128); }

struct Child
{
    QProcess proc;
    bool start(const QString &name)
    {
        proc.start(zq::test::program(QStringLiteral("named_event_helper")), { name });
        return proc.waitForStarted() && proc.waitForReadyRead(10000) && proc.readLine() == "ready\n";
    }
    ~Child()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished();
        }
    }
};

} // namespace

TEST(NamedEvent, ChildCreatesParentOpensAndSets)
{
    const QString name = uniqueName();
    Child child;
    ASSERT_TRUE(child.start(name));
    auto ev = NamedEvent::open(name);
    ASSERT_TRUE(ev);
    EXPECT_FALSE(ev->isOwner());
    EXPECT_TRUE(ev->set());
    ASSERT_TRUE(child.proc.waitForFinished(10000));
    EXPECT_EQ(child.proc.exitCode(), 0);
    EXPECT_EQ(child.proc.readAll(), QByteArray("set\n"));
}

TEST(NamedEvent, OpenFailsOnceTheOwnerIsGone)
{
    const QString name = uniqueName();
    Child child;
    ASSERT_TRUE(child.start(name));
    auto ev = NamedEvent::open(name);
    ASSERT_TRUE(ev);
    child.proc.kill();
    ASSERT_TRUE(child.proc.waitForFinished(10000));
    EXPECT_FALSE(NamedEvent::open(name));
    // A handle opened before keeps its name but can no longer reach anyone.
    EXPECT_FALSE(ev->set());
}

TEST(NamedEvent, UnknownOrEmptyNameFails)
{
    EXPECT_FALSE(NamedEvent::open(uniqueName()));
    EXPECT_FALSE(NamedEvent::open(QString()));
    EXPECT_FALSE(NamedEvent::create(QString()));
}

TEST(NamedEvent, NameCanBeOwnedOnlyOnceAndIsFreedWithItsOwner)
{
    const QString name = uniqueName();
    QString error;
    auto first = NamedEvent::create(name);
    ASSERT_TRUE(first);
    EXPECT_FALSE(NamedEvent::create(name, true, false, &error));
    EXPECT_FALSE(error.isEmpty());
    first.reset();
    EXPECT_TRUE(NamedEvent::create(name));
}

TEST(NamedEvent, ResetModes)
{
    struct Row
    {
        bool manualReset;
        bool initiallySet;
        bool firstWait;
        bool secondWait;
    };
    const Row rows[] = {
        { true, false, false, false },
        { true, true, true, true },
        { false, true, true, false },
        { false, false, false, false },
    };
    for (const Row &r : rows) {
        auto ev = NamedEvent::create(uniqueName(), r.manualReset, r.initiallySet);
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->wait(0), r.firstWait) << r.manualReset << r.initiallySet;
        EXPECT_EQ(ev->wait(0), r.secondWait) << r.manualReset << r.initiallySet;
    }
}

TEST(NamedEvent, SetFromAnotherHandleWakesAWaitAndAutoResetClearsIt)
{
    const QString name = uniqueName();
    auto owner = NamedEvent::create(name, false, false);
    ASSERT_TRUE(owner);
    auto other = NamedEvent::open(name); // the knock of open sets nothing
    ASSERT_TRUE(other);
    EXPECT_FALSE(owner->wait(50));
    ASSERT_TRUE(other->set());
    EXPECT_TRUE(owner->wait(2000));
    EXPECT_FALSE(owner->wait(0));
}

TEST(NamedEvent, LongNamesWork)
{
    const QString name = uniqueName() + QString(300, QLatin1Char('x'));
    auto owner = NamedEvent::create(name);
    ASSERT_TRUE(owner);
    auto other = NamedEvent::open(name);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->set());
    EXPECT_TRUE(owner->wait(2000));
    EXPECT_FALSE(NamedEvent::open(name.left(name.size() - 1)));
}
