// Secrets kept in settings files (session password, proxy password, server
// password, access codes) in a per-user protected form.
//
// A protected value is the prefix below followed by base64 of nonce and
// libsodium secretbox cipher text, under a random key kept in a key file of
// the user's config folder (mode 0600). Values without the prefix were stored
// in clear by an earlier version and are read as they are.
#pragma once

#include <QByteArray>
#include <QString>

class QSettings;

namespace zq::platform {

// Marks a protected value.
inline constexpr char kProtectedSecretPrefix[] = "{zqsecret1}";

enum class SecretForm { Empty, Clear, Protected, Broken };

// The protected form of clear; an empty clear value stays empty. Returns an
// empty text when no key can be had (the caller must then store nothing).
QString protectSecret(const QByteArray &clear);

// The clear bytes of a stored value. A value without the prefix is returned as
// it is (form Clear); a prefixed value that does not open under the user's
// key reads as empty with a warning (form Broken).
QByteArray unprotectSecret(const QString &stored, SecretForm *form = nullptr);

// Settings helpers: read a secret (a value found in clear is protected in
// place when the settings are writable) and store one protected.
QString readSecretSetting(QSettings &settings, const QString &key, const QString &defaultValue = QString());
bool writeSecretSetting(QSettings &settings, const QString &key, const QString &clear);

// The key file used (below the user's generic config folder).
QString secretKeyFilePath();

} // namespace zq::platform
