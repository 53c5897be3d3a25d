#include "platform/protected_secret.h"
#include "test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zq::platform;

namespace {

QString settingsFile() { return zq::test::makeTempDir(QStringLiteral("secret")) + QStringLiteral("/s.conf"); }

} // namespace

TEST(ProtectedSecret, RoundTripsAndNeverShowsTheClearText)
{
    const QList<QByteArray> values = { "x", "pa\"ss word", QByteArray("\x00\xff\n\xc3\xa4", 5), QByteArray(5000, 'k') };
    for (const QByteArray &clear : values) {
        const QString stored = protectSecret(clear);
        ASSERT_TRUE(stored.startsWith(QLatin1String(kProtectedSecretPrefix)));
        if (clear.size() > 3) {
            EXPECT_FALSE(stored.toLatin1().contains(clear));
        }
        // A fresh nonce each time: the same secret never gives the same text.
        EXPECT_NE(stored, protectSecret(clear));
        SecretForm form = SecretForm::Empty;
        EXPECT_EQ(unprotectSecret(stored, &form), clear);
        EXPECT_EQ(form, SecretForm::Protected);
    }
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
    EXPECT_EQ(st.st_mode & 077, 0u);

    // A widened mode is narrowed again on the next use, and the key still works.
    const QString stored = protectSecret("abc");
    ::chmod(path.constData(), 0644);
    EXPECT_EQ(unprotectSecret(stored), QByteArray("abc"));
    ::stat(path.constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ProtectedSecret, UnreadableValuesCountAsEmpty)
{
    const QString good = protectSecret("secret");
    const QString body = good.mid(int(qstrlen(kProtectedSecretPrefix)));
    QByteArray raw = QByteArray::fromBase64(body.toLatin1());
    QByteArray flipped = raw;
    flipped[flipped.size() - 1] = char(flipped.at(flipped.size() - 1) ^ 1);
    QByteArray nonceFlipped = raw;
    nonceFlipped[0] = char(nonceFlipped.at(0) ^ 0x80);
    const QString pre = QLatin1String(kProtectedSecretPrefix);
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
    EXPECT_TRUE(unprotectSecret(stored).isEmpty());
    QFile::remove(keyPath);
    ASSERT_TRUE(zq::test::writeFile(keyPath, oldKey));
    QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(unprotectSecret(stored), QByteArray("mine"));
}

TEST(ProtectedSecret, ClearSettingIsReadThenStoredProtected)
{
    const QString file = settingsFile();
    {
        QSettings s(file, QSettings::NativeFormat);
        s.setValue(QStringLiteral("session/password"), QStringLiteral("old clear"));
    }
    QSettings s(file, QSettings::NativeFormat);
    EXPECT_EQ(readSecretSetting(s, QStringLiteral("session/password")), QStringLiteral("old clear"));
    EXPECT_FALSE(zq::test::readFile(file).contains("old clear"));
    const QString now = s.value(QStringLiteral("session/password")).toString();
    EXPECT_TRUE(now.startsWith(QLatin1String(kProtectedSecretPrefix)));
    EXPECT_EQ(readSecretSetting(s, QStringLiteral("session/password")), QStringLiteral("old clear"));

    EXPECT_EQ(readSecretSetting(s, QStringLiteral("none"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    ASSERT_TRUE(writeSecretSetting(s, QStringLiteral("p2"), QStringLiteral("n\u00e9w")));
    EXPECT_EQ(readSecretSetting(s, QStringLiteral("p2")), QStringLiteral("n\u00e9w"));
    ASSERT_TRUE(writeSecretSetting(s, QStringLiteral("p2"), QString()));
    EXPECT_EQ(readSecretSetting(s, QStringLiteral("p2"), QStringLiteral("dflt")), QString());
}
