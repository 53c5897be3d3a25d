// Fuzz target of stored secrets: unprotectSecret on any text must neither
// crash nor hand out bytes that did not open under the user's key, and what
// protectSecret wrote must read back. The key lives in a private folder made
// for this run.
//
// Byte 0 picks the case, the rest is the payload:
//   0  the payload as a stored value (clear text of an earlier version)
//   1  the prefix and the payload
//   2  the prefix and the payload in base64 (cipher text under our key)
//   3  protect the payload, then read it back
//   4  a protected value with one character replaced (payload: where, by what)
#include "fuzz/fuzz_check.h"
#include "platform/protected_secret.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace zq::platform;

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

// The protected form of a fixed secret, made once under this run's key.
const QString &sample()
{
    static const QString value = [] {
        static QTemporaryDir config;
        CHECK(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qInstallMessageHandler(quiet);
        const QString v = protectSecret("fuzzed secret");
        CHECK(!v.isEmpty());
        return v;
    }();
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString &good = sample();
    if (size < 1)
        return 0;
    const QByteArray payload(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const QLatin1String prefix(kProtectedSecretPrefix);

    QString stored;
    switch (data[0] % 5) {
    case 0:
        stored = QString::fromUtf8(payload);
        break;
    case 1:
        stored = prefix + QString::fromLatin1(payload);
        break;
    case 2:
        stored = prefix + QString::fromLatin1(payload.toBase64());
        break;
    case 3: {
        const QString mine = protectSecret(payload);
        SecretForm form = SecretForm::Broken;
        CHECK(unprotectSecret(mine, &form) == payload);
        CHECK(form == (payload.isEmpty() ? SecretForm::Empty : SecretForm::Protected));
        return 0;
    }
    default: {
        if (payload.size() < 2)
            return 0;
        stored = good;
        const int at = int(uint8_t(payload.at(0))) % stored.size();
        stored[at] = QLatin1Char(payload.at(1));
        break;
    }
    }

    SecretForm form = SecretForm::Empty;
    const QByteArray clear = unprotectSecret(stored, &form);
    switch (form) {
    case SecretForm::Empty:
        CHECK(stored.isEmpty() && clear.isEmpty());
        break;
    case SecretForm::Clear:
        CHECK(!stored.startsWith(prefix) && clear == stored.toUtf8());
        break;
    case SecretForm::Broken:
        CHECK(clear.isEmpty());
        break;
    case SecretForm::Protected:
        // Only our own value opens; base64 may read past a changed padding.
        CHECK(clear == QByteArray("fuzzed secret"));
        break;
    }
    return 0;
}
