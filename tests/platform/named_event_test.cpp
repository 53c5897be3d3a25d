/*
 * Exercises NamedEvent from both ends: the creator, which owns the event and waits, and a handle
 * opened by name, which sets it. createEvent and openEvent turn a failed call into a null pointer;
 * Child runs named_event_helper where the owner must live in another process or be killed. The
 * event shows up as a socket file in a zq-events folder, so the later tests also check that
 * folder's place, mode and leftovers. The place depends on XDG_RUNTIME_DIR and XDG_CACHE_HOME,
 * process-wide state that Folders changes and then puts back.
 */
#include "platform/named_event.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using zq::platform::NamedEvent;

namespace {

// Id128 gives 32 hex digits without braces or hyphens, so the name can serve as a file name and
// does not meet the events of other tests.
QString uniqueName() { return QStringLiteral("test_") + QUuid::createUuid().toString(QUuid::Id128); }

// The event of that name, created (owned) or opened; nothing when that
// failed, with the reason in *error.
std::unique_ptr<NamedEvent> createEvent(
    const QString &name, bool manualReset = true, bool initiallySet = false, QString *error = nullptr)
{
    auto ev = std::make_unique<NamedEvent>(name);
    if (ev->create(manualReset, initiallySet))
        return ev;
    if (error)
        *error = ev->errorString();
    return {};
}

// Null when the open fails, so callers can test the pointer. The move is needed because the
// conditional would otherwise have to copy the unique_ptr.
std::unique_ptr<NamedEvent> openEvent(const QString &name)
{
    auto ev = std::make_unique<NamedEvent>(name);
    return ev->open() ? std::move(ev) : nullptr;
}

// An event owner in a second process. The destructor kills and reaps a helper that still runs, so
// an ASSERT that leaves a test early does not leave it waiting out its 20 seconds.
struct Child
{
    QProcess proc;
    bool start(const QString &name)
    {
        proc.start(zq::test::program(QStringLiteral("named_event_helper")), { name });
        // The helper prints "ready" after its create succeeded, so once this returns true the name
        // can be opened without a race. Reading the line here also takes it out of the buffer,
        // which is why a later readAll gives just "set\n".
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
    auto ev = openEvent(name);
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
    auto ev = openEvent(name);
    ASSERT_TRUE(ev);
    child.proc.kill();
    // The open below must not run before the process is really gone; while it lives, its end of
    // the event could still answer.
    ASSERT_TRUE(child.proc.waitForFinished(10000));
    EXPECT_FALSE(openEvent(name));
    // A handle opened before keeps its name but can no longer reach anyone.
    EXPECT_FALSE(ev->set());
}

TEST(NamedEvent, UnknownOrEmptyNameFails)
{
    EXPECT_FALSE(openEvent(uniqueName()));
    EXPECT_FALSE(openEvent(QString()));
    EXPECT_FALSE(createEvent(QString()));
}

TEST(NamedEvent, NameCanBeOwnedOnlyOnceAndIsFreedWithItsOwner)
{
    const QString name = uniqueName();
    QString error;
    auto first = createEvent(name);
    ASSERT_TRUE(first);
    // The first owner is still alive here, so the same name must be refused with a reason. The
    // reset below ends that owner, and the name can be created again.
    EXPECT_FALSE(createEvent(name, true, false, &error));
    EXPECT_FALSE(error.isEmpty());
    first.reset();
    EXPECT_TRUE(createEvent(name));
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
    // With manual reset a set event stays set, so both waits succeed. With auto reset the first
    // successful wait consumes it: { false, true } gives true, then false. wait(0) just polls, so
    // the unset rows cost no time.
    const Row rows[] = {
        { true, false, false, false },
        { true, true, true, true },
        { false, true, true, false },
        { false, false, false, false },
    };
    for (const Row &r : rows) {
        auto ev = createEvent(uniqueName(), r.manualReset, r.initiallySet);
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->wait(0), r.firstWait) << r.manualReset << r.initiallySet;
        EXPECT_EQ(ev->wait(0), r.secondWait) << r.manualReset << r.initiallySet;
    }
}

TEST(NamedEvent, SetFromAnotherHandleWakesAWaitAndAutoResetClearsIt)
{
    const QString name = uniqueName();
    auto owner = createEvent(name, false, false);
    ASSERT_TRUE(owner);
    auto other = openEvent(name); // the knock of open sets nothing
    ASSERT_TRUE(other);
    EXPECT_FALSE(owner->wait(50));
    ASSERT_TRUE(other->set());
    EXPECT_TRUE(owner->wait(2000));
    // The wait before this one used up the single set, as the event was created with manualReset
    // false.
    EXPECT_FALSE(owner->wait(0));
}

TEST(NamedEvent, LongNamesWork)
{
    // 5 + 32 + 300 = 337 characters, more than a Linux socket address (108 bytes) or a file name
    // (255 bytes) can hold, so the name cannot be used there unchanged. The last check drops one
    // character: a name that was merely cut short would then still find this event.
    const QString name = uniqueName() + QString(300, QLatin1Char('x'));
    auto owner = createEvent(name);
    ASSERT_TRUE(owner);
    auto other = openEvent(name);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->set());
    EXPECT_TRUE(owner->wait(2000));
    EXPECT_FALSE(openEvent(name.left(name.size() - 1)));
}

namespace {

// Points $XDG_RUNTIME_DIR (and the cache folder) elsewhere for one test.
struct Folders
{
    // Member initialisers run before the constructor body, so both old values are kept before the
    // body overwrites them.
    QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    Folders(const QString &runtime, const QString &cache)
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    }
    ~Folders()
    {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("XDG_CACHE_HOME", savedCache);
    }
};

// lstat does not follow a symlink, so a link to a socket does not pass for one. A path that cannot
// be read gives 0, which is neither a socket nor mode 0700.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

bool isSocket(const QString &path) { return S_ISSOCK(modeOf(path)); }

} // namespace

// The sockets lie in a private folder of the user: the runtime folder when it
// is set and ours, else the cache folder.
TEST(NamedEvent, SocketsLieInAPrivateFolderOfTheUser)
{
    const QString base = zq::test::makeTempDir(QStringLiteral("ev"));
    const QString runtime = base + QStringLiteral("/run");
    const QString cache = base + QStringLiteral("/cache");
    QDir().mkpath(runtime);
    const struct
    {
        const char *what;
        QString runtime; // as set in the environment
        QFile::Permissions runtimeMode;
        QString folder; // where the events go
    } rows[] = {
        { "runtime folder", runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner,
            runtime + QStringLiteral("/zq-events") },
        { "runtime folder open to others", runtime,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteOther | QFile::ExeOther,
            cache + QStringLiteral("/zq-events") },
        { "no runtime folder", QString(), {}, cache + QStringLiteral("/zq-events") },
        { "relative runtime folder", QStringLiteral("run"), {}, cache + QStringLiteral("/zq-events") },
        { "missing runtime folder", base + QStringLiteral("/gone"), {}, cache + QStringLiteral("/zq-events") },
    };
    // The second row leaves the runtime folder at mode 0703; that does not disturb the later rows,
    // as they name other folders or none.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Rows with empty permissions have no folder to prepare and skip this.
        if (row.runtimeMode)
            QFile::setPermissions(runtime, row.runtimeMode);
        // Must come before createEvent, which finds its folder through the environment. It is
        // declared before the events, so it is destroyed after them.
        Folders folders(row.runtime, cache);
        const QString name = uniqueName();
        QString error;
        auto ev = createEvent(name, true, false, &error);
        ASSERT_TRUE(ev) << qPrintable(error);
        EXPECT_TRUE(isSocket(row.folder + QLatin1Char('/') + name));
        EXPECT_EQ(modeOf(row.folder) & 0777, mode_t(0700));
        auto other = openEvent(name);
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->set());
        EXPECT_TRUE(ev->wait(2000));
        ev.reset();
        EXPECT_FALSE(QFileInfo::exists(row.folder + QLatin1Char('/') + name)) << "an ended owner leaves no socket";
    }
}

// The events folder itself gets mode 0705 while its parent stays at 0700, so the refusal comes
// from the inner folder. Passing the same path as runtime and cache folder leaves no good second
// place to fall back to.
TEST(NamedEvent, FolderOpenToOthersIsRefusedWithTheReason)
{
    const QString runtime = zq::test::makeTempDir(QStringLiteral("ev"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(runtime + QStringLiteral("/zq-events"));
    QFile::setPermissions(runtime + QStringLiteral("/zq-events"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    Folders folders(runtime, runtime);
    QString error;
    EXPECT_FALSE(createEvent(uniqueName(), true, false, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("open to others"))) << qPrintable(error);
}

// What a killed owner leaves behind, or anything else lying at the name,
// does not keep a new owner from the name.
TEST(NamedEvent, LeftoversAtTheNameDoNotBlockANewOwner)
{
    const QString name = uniqueName();
    {
        Child child;
        ASSERT_TRUE(child.start(name));
        // kill sends SIGKILL, so the helper runs no destructor and its socket file stays on disk
        // for the next owner to deal with.
        child.proc.kill();
        ASSERT_TRUE(child.proc.waitForFinished(10000));
    }
    const QString folder = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/zq-events");
    ASSERT_TRUE(isSocket(folder + QLatin1Char('/') + name)) << "the killed owner's socket stays";
    // The file alone is not enough: with no process listening behind it, the open fails.
    EXPECT_FALSE(openEvent(name));
    auto ev = createEvent(name);
    ASSERT_TRUE(ev);
    ev.reset();

    const QString planted = uniqueName();
    // An ordinary file at the name has to give way just like a dead socket.
    ASSERT_TRUE(zq::test::writeFile(folder + QLatin1Char('/') + planted, "not a socket"));
    EXPECT_TRUE(createEvent(planted));
}

// Another user cannot take the names of the events we are about to make:
// neither the abstract names of old nor anything in our folder.
TEST(NamedEvent, NamesSquattedByAnotherUserStillWork)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as a second user needs root (a private user namespace maps only our own uid)";
    const QString folder = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/zq-events");
    // Our folder exists before the other user tries it.
    ASSERT_TRUE(createEvent(uniqueName()));
    // The names follow from our process id, so they can be worked out in advance: with pid 100
    // they run from stop_pid_101 to stop_pid_108.
    const qint64 pid = QCoreApplication::applicationPid();
    QList<QString> names;
    QList<QByteArray> abstractNames;
    QList<QByteArray> paths;
    for (int i = 1; i <= 8; ++i) {
        names << QStringLiteral("stop_pid_%1").arg(pid + i);
        abstractNames << "zq-event-" + QByteArray::number(uint(::getuid())) + '-' + names.last().toLatin1();
        paths << QFile::encodeName(folder + QLatin1Char('/') + names.last());
    }
    // The pipe makes the parent wait until the squatter has tried every name. Without it the
    // creates below could win the race and prove nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        // Only system calls from here: the parent has threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        // One byte carries both counts: 1 for each abstract name held, 100 for each path bound in
        // our folder. Eight names and no path give 8, while a single path would already give 108.
        char held = 0;
        for (const QByteArray &n : abstractNames) {
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            // The zero byte left at sun_path[0] puts the name in the abstract namespace. There
            // each byte within the address length counts, so bind gets the exact length instead of
            // sizeof(addr), which would add trailing zeros to the name.
            std::memcpy(addr.sun_path + 1, n.constData(), size_t(n.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&addr),
                    socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(n.size())))
                    == 0
                && ::listen(fd, 1) == 0)
                ++held;
        }
        for (const QByteArray &p : paths) {
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
                held += 100;
        }
        (void)::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    // The parent has closed its own write end, so if the child exits early the read returns 0 and
    // the test fails instead of hanging. After its write the child pauses, which keeps its sockets
    // held during the loop below.
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 8) << "the other user holds every abstract name and nothing in our folder";
    for (const QString &name : names) {
        QString error;
        auto ev = createEvent(name, true, false, &error);
        EXPECT_TRUE(ev) << qPrintable(name) << ": " << qPrintable(error);
        auto other = openEvent(name);
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->set());
        EXPECT_TRUE(ev && ev->wait(2000));
    }
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
}
