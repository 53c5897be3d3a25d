/*
 * Checks the path of a secret from clear text through protectSecret to a prefixed base64 string
 * and back through unprotectSecret, and the settings helpers built on it. All of it depends on one
 * key file at secretKeyFilePath, which protectSecret creates when it is missing. Several tests
 * widen, replace or remove that file, and they put a working key back before they end. Failures
 * come back as empty values, so the tests also look at the SecretForm or at captured log messages
 * to tell why.
 */
#include "message_capture.h"
#include "platform/protected_secret.h"
#include "test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace zq::platform;

namespace {

QString settingsFile() { return zq::test::makeTempDir(QStringLiteral("secret")) + QStringLiteral("/s.conf"); }

} // namespace

TEST(ProtectedSecret, RoundTripsAndNeverShowsTheClearText)
{
    // One byte, a quote with a blank, raw bytes and a long value. The third needs its length of 5
    // spelled out, because a plain literal would end at its leading zero byte.
    const QList<QByteArray> values = { "x", "pa\"ss word", QByteArray("\x00\xff\n\xc3\xa4", 5), QByteArray(5000, 'k') };
    for (const QByteArray &clear : values) {
        const QString stored = protectSecret(clear);
        ASSERT_TRUE(stored.startsWith(QLatin1String(kProtectedSecretPrefix)));
        // Something as short as "x" can turn up in the base64 text by chance, so the check is made
        // for longer values only.
        if (clear.size() > 3) {
            EXPECT_FALSE(stored.toLatin1().contains(clear));
        }
        // A fresh nonce each time: the same secret never gives the same text.
        EXPECT_NE(stored, protectSecret(clear));
        // Starts at another value than the expected one, so the check below fails if
        // unprotectSecret leaves it alone.
        SecretForm form = SecretForm::Empty;
        EXPECT_EQ(unprotectSecret(stored, &form), clear);
        EXPECT_EQ(form, SecretForm::Protected);
    }
    // An empty secret is stored as empty text, without prefix or nonce.
    EXPECT_TRUE(protectSecret(QByteArray()).isEmpty());
}

TEST(ProtectedSecret, KeyFileIsPrivateToTheUser)
{
    protectSecret("make sure the key exists");
    const QByteArray path = QFile::encodeName(secretKeyFilePath());
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(secretKeyFilePath()).absolutePath()).constData(), &st), 0);
    // Only the bits of group and others matter for the folder; the owner's may be as they are.
    EXPECT_EQ(st.st_mode & 077, 0u);

    // A widened mode is narrowed again on the next use, and the key still
    // works; the warning says the key may have been read meanwhile.
    const QString stored = protectSecret("abc");
    // 0700 gives nobody else access, yet it too is narrowed and warned about: the mode must be
    // exactly 0600.
    for (const mode_t wide : { mode_t(0644), mode_t(0700), mode_t(0604) }) {
        ::chmod(path.constData(), wide);
        zq::test::MessageCapture messages;
        EXPECT_EQ(unprotectSecret(stored), QByteArray("abc"));
        ::stat(path.constData(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(messages.contains(QStringLiteral("may have been read"))) << std::oct << wide;
    }
    // The last use above has already narrowed the file, so this one finds nothing to warn about.
    zq::test::MessageCapture quiet;
    EXPECT_EQ(unprotectSecret(stored), QByteArray("abc"));
    EXPECT_FALSE(quiet.contains(QStringLiteral("may have been read")));
}

TEST(ProtectedSecret, KeyFileThatIsNoRegularFileIsRefusedAtOnce)
{
    const QString stored = protectSecret("kept");
    const QString keyPath = secretKeyFilePath();
    const QByteArray path = QFile::encodeName(keyPath);
    const QByteArray key = zq::test::readFile(keyPath);
    // The link's target is a copy of the real key with mode 0600, so a refusal can only come from
    // the link itself.
    const QString other = zq::test::makeTempDir(QStringLiteral("otherkey")) + QStringLiteral("/key");
    ASSERT_TRUE(zq::test::writeFile(other, key));
    QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner);

    const struct
    {
        const char *what;
        bool (*plant)(const QByteArray &path, const QByteArray &other);
    } rows[] = {
        { "fifo", [](const QByteArray &p, const QByteArray &) { return ::mkfifo(p.constData(), 0600) == 0; } },
        { "symlink to a good key",
            [](const QByteArray &p, const QByteArray &o) { return ::symlink(o.constData(), p.constData()) == 0; } },
        { "folder", [](const QByteArray &p, const QByteArray &) { return ::mkdir(p.constData(), 0700) == 0; } },
    };
    ASSERT_TRUE(QFile::remove(keyPath));
    // Each row puts one thing at the key path and clears it at the end: rmdir takes the folder,
    // unlink the fifo or the link. The call that does not fit simply fails.
    for (const auto &row : rows) {
        ASSERT_TRUE(row.plant(path, QFile::encodeName(other))) << row.what;
        zq::test::MessageCapture messages;
        // Run aside, so that a read that blocks fails the test instead of
        // hanging it: a writer is then opened to let the read go.
        auto attempt = std::async(
            std::launch::async, [&] { return std::make_pair(unprotectSecret(stored), protectSecret("new")); });
        const bool prompt = attempt.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // The future's destructor waits for its thread, so a blocked read has to be released
        // before the test can end. A nonblocking open for writing succeeds on a fifo once a reader
        // has it open, and closing it again gives that reader its end of file.
        while (attempt.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            const int w = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0)
                ::close(w);
        }
        const auto got = attempt.get();
        EXPECT_TRUE(prompt) << row.what;
        EXPECT_TRUE(got.first.isEmpty()) << row.what;
        EXPECT_TRUE(got.second.isEmpty()) << row.what << ": nothing is stored without a key";
        EXPECT_TRUE(messages.contains(QStringLiteral("not a regular file"))) << row.what;
        ::rmdir(path.constData());
        ::unlink(path.constData());
    }
    // Puts back the same key bytes, so the value protected at the start must open again.
    ASSERT_TRUE(zq::test::writeFile(keyPath, key));
    QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(unprotectSecret(stored), QByteArray("kept"));
}

TEST(ProtectedSecret, UnreadableValuesCountAsEmpty)
{
    const QString good = protectSecret("secret");
    const QString body = good.mid(int(qstrlen(kProtectedSecretPrefix)));
    QByteArray raw = QByteArray::fromBase64(body.toLatin1());
    QByteArray flipped = raw;
    // One changed bit in the last byte must be noticed, not give slightly different clear text.
    // The next copy does the same to the first byte, which belongs to the nonce.
    flipped[flipped.size() - 1] = char(flipped.at(flipped.size() - 1) ^ 1);
    QByteArray nonceFlipped = raw;
    nonceFlipped[0] = char(nonceFlipped.at(0) ^ 0x80);
    const QString pre = QLatin1String(kProtectedSecretPrefix);
    // Besides the two flipped copies: data cut to 20 bytes, text that is not base64, a prefix with
    // nothing after it, and a value that lost its last four characters, one base64 group.
    const QStringList broken = {
        pre + QString::fromLatin1(flipped.toBase64()),
        pre + QString::fromLatin1(nonceFlipped.toBase64()),
        pre + QString::fromLatin1(raw.left(20).toBase64()),
        pre + QStringLiteral("not*base64!"),
        pre,
        good.left(good.size() - 4),
    };
    for (const QString &value : broken) {
        SecretForm form = SecretForm::Empty;
        EXPECT_TRUE(unprotectSecret(value, &form).isEmpty()) << qPrintable(value);
        // Broken tells a damaged value from one that was never set, although both read as empty.
        EXPECT_EQ(form, SecretForm::Broken) << qPrintable(value);
    }
}

TEST(ProtectedSecret, AnotherUsersKeyDoesNotOpenTheValue)
{
    const QString stored = protectSecret("mine");
    const QString keyPath = secretKeyFilePath();
    const QByteArray oldKey = zq::test::readFile(keyPath);
    QFile::remove(keyPath);
    EXPECT_TRUE(unprotectSecret(stored).isEmpty());
    // Reading never creates a key; the next protect does, and it is a new one.
    EXPECT_FALSE(QFile::exists(keyPath));
    protectSecret("other");
    EXPECT_NE(zq::test::readFile(keyPath), oldKey);
    // A key exists again, but it is not the one that protected this value, so having some key is
    // not enough.
    EXPECT_TRUE(unprotectSecret(stored).isEmpty());
    QFile::remove(keyPath);
    ASSERT_TRUE(zq::test::writeFile(keyPath, oldKey));
    QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(unprotectSecret(stored), QByteArray("mine"));
}

TEST(ProtectedSecret, ClearSettingIsReadThenStoredProtected)
{
    // The first QSettings lives in a block of its own: its destructor writes the clear value out,
    // so the second one starts from what an older setup would have on disk.
    const QString file = settingsFile();
    {
        QSettings s(file, QSettings::NativeFormat);
        s.setValue(QStringLiteral("session/password"), QStringLiteral("old clear"));
    }
    QSettings s(file, QSettings::NativeFormat);
    EXPECT_EQ(readSecretSetting(s, QStringLiteral("session/password")), QStringLiteral("old clear"));
    // The read itself replaced the clear text, and the file is checked directly because the value
    // in memory could be newer than the one on disk.
    EXPECT_FALSE(zq::test::readFile(file).contains("old clear"));
    const QString now = s.value(QStringLiteral("session/password")).toString();
    EXPECT_TRUE(now.startsWith(QLatin1String(kProtectedSecretPrefix)));
    // This second read goes through the protected form and must give the same text.
    EXPECT_EQ(readSecretSetting(s, QStringLiteral("session/password")), QStringLiteral("old clear"));

    EXPECT_EQ(readSecretSetting(s, QStringLiteral("none"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    ASSERT_TRUE(writeSecretSetting(s, QStringLiteral("p2"), QStringLiteral("n\u00e9w")));
    EXPECT_EQ(readSecretSetting(s, QStringLiteral("p2")), QStringLiteral("n\u00e9w"));
    ASSERT_TRUE(writeSecretSetting(s, QStringLiteral("p2"), QString()));
    // A stored empty secret is a value, so it comes back empty; the default is for keys that do
    // not exist, as with "none" above.
    EXPECT_EQ(readSecretSetting(s, QStringLiteral("p2"), QStringLiteral("dflt")), QString());
}
