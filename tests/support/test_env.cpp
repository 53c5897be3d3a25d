/*
 * Gives the test process its own folder tree and finds programs and sources of the build.
 * setUpEnvironment creates the root that tempRoot and makeTempDir then build on, and redirects the
 * home and XDG variables into it. The path functions let an environment variable override a
 * default compiled in.
 */
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <random>

namespace zq::test {

namespace {
// Owns the root folder: its destructor removes the tree at normal program exit.
std::unique_ptr<QTemporaryDir> g_root;

// A variable set to an empty text counts as unset.
QString envOr(const char *name, const QString &fallback)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : QString::fromLocal8Bit(v);
}
} // namespace

void setUpEnvironment()
{
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zqtest-XXXXXX"));
    const QString root = g_root->path();
    const char *dirs[][2] = {
        { "HOME", "home" },
        { "XDG_CONFIG_HOME", "home/.config" },
        { "XDG_CONFIG_DIRS", "etc-xdg" },
        { "XDG_DATA_HOME", "home/.local/share" },
        { "XDG_CACHE_HOME", "home/.cache" },
        { "XDG_RUNTIME_DIR", "runtime" },
    };
    for (const auto &d : dirs) {
        const QString path = root + QLatin1Char('/') + QLatin1String(d[1]);
        QDir().mkpath(path);
        // The XDG rules want the runtime folder open to its owner only; the other folders get the
        // same mode.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(d[0], QFile::encodeName(path));
    }
}

QString tempRoot() { return g_root ? g_root->path() : QDir::tempPath(); }

QString makeTempDir(const QString &hint)
{
    // Twelve hex digits of a random UUID keep folders with the same hint apart: "sim" gives
    // "t-sim-" and the digits.
    const QString path = tempRoot() + QStringLiteral("/t-") + (hint.isEmpty() ? QString() : hint + QLatin1Char('-'))
        + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(path);
    return path;
}

QString binDir() { return envOr("ZQ_BIN_DIR", QStringLiteral(ZQ_DEFAULT_BIN_DIR)); }

QString sourceDir() { return envOr("ZQ_SOURCE_DIR", QStringLiteral(ZQ_DEFAULT_SOURCE_DIR)); }

QString testsDir() { return envOr("ZQ_TESTS_DIR", QStringLiteral(ZQ_DEFAULT_TESTS_DIR)); }

QString program(const QString &name)
{
    const QString inBin = binDir() + QLatin1Char('/') + name;
    if (QFileInfo::exists(inBin))
        return inBin;
    // Returned without a check, so a program found nowhere shows up only when its start fails.
    return testsDir() + QLatin1Char('/') + name;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b(size, 0);
    // Each byte takes the low eight bits of one generator step, so a shorter result is a prefix of
    // a longer one with the same seed.
    for (char &c : b)
        c = static_cast<char>(rng());
    return b;
}

} // namespace zq::test
