#include "platform/protected_secret.h"

#include "suite_facts.h"
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::platform {

namespace {

constexpr int kKeyBytes = crypto_secretbox_KEYBYTES;

QLatin1String prefix() { return QLatin1String(kProtectedSecretPrefix); }

// Runs a read or write until len bytes are moved (EINTR retried).
template <typename Transfer> bool transferAll(Transfer transfer, size_t len)
{
    size_t done = 0;
    while (done < len) {
        const ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool readAll(int fd, unsigned char *buf, size_t len)
{
    return transferAll([&](size_t done) { return ::read(fd, buf + done, len - done); }, len);
}

bool writeAll(int fd, const unsigned char *buf, size_t len)
{
    return transferAll([&](size_t done) { return ::write(fd, buf + done, len - done); }, len);
}

// Reads an existing key file: a regular file of ours holding exactly one key.
// Returns 1 on success, 0 when there is no file, -1 when it is unusable.
int readKeyFile(const QByteArray &path, unsigned char *key)
{
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    // A FIFO or device in its place would block the read, a link could lead
    // anywhere: neither is a key of ours.
    if (!S_ISREG(st.st_mode)) {
        qWarning("protected secrets: the key file is not a regular file and is not used");
        return -1;
    }
    // O_NONBLOCK: should a FIFO take the file's place after the check, the
    // open returns at once instead of waiting for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        qWarning("protected secrets: the key file cannot be opened");
        return -1;
    }
    int result = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == kKeyBytes) {
        // Someone widened the mode: narrow it again. The key still works, but
        // whoever could read the file may hold it.
        if ((st.st_mode & 07777 & ~mode_t(0600)) != 0) {
            qWarning("protected secrets: the key file had mode %04o, wider than 0600; mode reset to 0600, "
                     "but its key may have been read by others",
                unsigned(st.st_mode & 07777));
            ::fchmod(fd, 0600);
        }
        if (readAll(fd, key, kKeyBytes))
            result = 1;
    } else {
        qWarning("protected secrets: the key file is not a key of this user and is not used");
    }
    ::close(fd);
    return result;
}

// The user's key, created on first use. The new key is written to a private
// temporary file and linked into place, so two programs starting at once
// agree on one key and nobody reads a half-written file.
bool loadKey(unsigned char *key, bool create)
{
    if (sodium_init() < 0)
        return false;
    const QString filePath = secretKeyFilePath();
    const QByteArray path = QFile::encodeName(filePath);
    int r = readKeyFile(path, key);
    if (r != 0 || !create)
        return r == 1;

    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    unsigned char fresh[kKeyBytes];
    randombytes_buf(fresh, sizeof fresh);
    const QByteArray tmp
        = path + ".tmp." + QByteArray::number(qint64(::getpid())) + '.' + QByteArray::number(randombytes_random());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        sodium_memzero(fresh, sizeof fresh);
        return false;
    }
    const bool written = writeAll(fd, fresh, sizeof fresh) && ::fsync(fd) == 0;
    ::close(fd);
    sodium_memzero(fresh, sizeof fresh);
    if (written && ::link(tmp.constData(), path.constData()) != 0 && errno != EEXIST) {
        ::unlink(tmp.constData());
        return false;
    }
    ::unlink(tmp.constData());
    if (!written)
        return false;
    // Either our key or the one another program linked first.
    return readKeyFile(path, key) == 1;
}

} // namespace

QString secretKeyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/" ZQ_SUITE_ORGANISATION "/zqsuite_secret.key");
}

QString protectSecret(const QByteArray &clear)
{
    if (clear.isEmpty())
        return QString();
    unsigned char key[kKeyBytes];
    if (!loadKey(key, true)) {
        qWarning("protected secrets: no key file could be had; the secret is not stored");
        return QString();
    }
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size(), '\0');
    auto *out = reinterpret_cast<unsigned char *>(box.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(clear.constData()),
        size_t(clear.size()), out, key);
    sodium_memzero(key, sizeof key);
    return prefix() + QString::fromLatin1(box.toBase64());
}

QByteArray unprotectSecret(const QString &stored, SecretForm *form)
{
    auto setForm = [form](SecretForm f) {
        if (form)
            *form = f;
    };
    if (stored.isEmpty()) {
        setForm(SecretForm::Empty);
        return QByteArray();
    }
    if (!stored.startsWith(prefix())) {
        setForm(SecretForm::Clear);
        return stored.toUtf8();
    }
    setForm(SecretForm::Broken);
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(prefix().size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const int overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    unsigned char key[kKeyBytes];
    if (!decoded || decoded.decoded.size() < overhead || !loadKey(key, false)) {
        qWarning("protected secrets: a stored secret cannot be read and counts as empty");
        return QByteArray();
    }
    const QByteArray &box = decoded.decoded;
    const auto *in = reinterpret_cast<const unsigned char *>(box.constData());
    QByteArray clear(box.size() - overhead, '\0');
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(clear.data()),
        in + crypto_secretbox_NONCEBYTES, size_t(box.size() - crypto_secretbox_NONCEBYTES), in, key);
    sodium_memzero(key, sizeof key);
    if (rc != 0) {
        qWarning("protected secrets: a stored secret was altered or belongs to another key; it counts as empty");
        return QByteArray();
    }
    setForm(SecretForm::Protected);
    return clear;
}

QString readSecretSetting(QSettings &settings, const QString &key, const QString &defaultValue)
{
    if (!settings.contains(key))
        return defaultValue;
    SecretForm form = SecretForm::Empty;
    const QString clear = QString::fromUtf8(unprotectSecret(settings.value(key).toString(), &form));
    if (form == SecretForm::Clear && settings.isWritable())
        writeSecretSetting(settings, key, clear);
    return clear;
}

bool writeSecretSetting(QSettings &settings, const QString &key, const QString &clear)
{
    if (clear.isEmpty()) {
        settings.setValue(key, QString());
        return true;
    }
    const QString stored = protectSecret(clear.toUtf8());
    if (stored.isEmpty())
        return false;
    settings.setValue(key, stored);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace zq::platform
