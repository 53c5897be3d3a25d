// Profile: the flasher's ini reader and writer. It holds a whole file in
// memory as sections of name/value pairs and reads and writes either the
// plain form or the enciphered one, in which every line is a record of a
// 16-bit little-endian length and that many enciphered bytes.
//
// Values are kept as the file's bytes; text() decodes one for showing
// (UTF-8 when valid, else Windows-1252, the maker's files' code page).
#pragma once

#include "zqflash/core/cvariables.h"
#include "zqflash/core/descriptor_cipher.h"

#include <QString>

#include <vector>

namespace zq::flash {

struct ProfileSection
{
    QByteArray name;
    CVariables pairs;
};

class Profile
{
public:
    static constexpr int kMaxPlainLine = 1023;
    static constexpr int kMaxRecord = 1024;

    // seed 0: plain text.
    explicit Profile(const QString &path, quint32 multiplier = kDescriptorMultiplier,
        quint32 addend = kDescriptorAddend, quint32 seed = 0);

    // Loads the file, replacing what was held. False when it cannot be
    // opened (the Profile stays empty) or an enciphered record is longer
    // than 1024 bytes or cut by the end of the file (what came before stays).
    bool Read();
    // The same over bytes already in memory (what Read does after loading).
    bool Parse(const QByteArray &data);
    // Writes all sections (through a temporary file); false when the file
    // cannot be written or a line is too long for an enciphered record.
    bool Write() const;

    // The value; a missing section or key or an empty value gives the default.
    QByteArray GetString(const QByteArray &section, const QByteArray &key, const QByteArray &def = QByteArray()) const;
    // The same copied into a caller's buffer of size bytes (cut, always
    // terminated); returns the length copied.
    int GetString(
        const QByteArray &section, const QByteArray &key, const QByteArray &def, char *buffer, int size) const;
    // The decimal value of GetString, or the default when that is empty.
    int GetInt(const QByteArray &section, const QByteArray &key, int def) const;
    // GetString decoded for showing.
    QString text(const QByteArray &section, const QByteArray &key, const QString &def = QString()) const;

    void SetString(const QByteArray &section, const QByteArray &key, const QByteArray &value);
    void SetInt(const QByteArray &section, const QByteArray &key, int value);

    const QString &path() const { return m_path; }
    quint32 seed() const { return m_seed; }
    const std::vector<ProfileSection> &sections() const { return m_sections; }
    const ProfileSection *section(const QByteArray &name) const;
    QString errorString() const { return m_error; }

    // Bytes of the file as shown to users: UTF-8 when valid, else Windows-1252.
    static QString decodeText(const QByteArray &bytes);

private:
    void processLine(const QByteArray &line, int *current);
    int findOrAdd(const QByteArray &name);

    QString m_path;
    RecordCipher m_cipher;
    quint32 m_seed;
    std::vector<ProfileSection> m_sections;
    QHash<QByteArray, int> m_sectionIndex;
    mutable QString m_error;
};

} // namespace zq::flash
