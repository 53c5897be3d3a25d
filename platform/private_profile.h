// Private-profile ini files shared with the maker's programs ("zqsoft.ini",
// "zqset.ini"): the Windows private-profile functions' reading, where section
// and key names are compared without case, and a write that changes only its
// own line and keeps every other byte, through a temporary file and a rename.
//
// The file is read anew for every call, as another program may have changed
// it. Values are the file's bytes.
#pragma once

#include <QByteArray>
#include <QString>

namespace zq::platform {

class PrivateProfile
{
public:
    explicit PrivateProfile(const QString &path);

    const QString &path() const { return m_path; }

    // The value of key in section, blanks around it removed and a pair of
    // enclosing double quotes taken off; the default when the file, the
    // section or the key is missing.
    QByteArray readString(const QByteArray &section, const QByteArray &key, const QByteArray &def = QByteArray()) const;
    // The leading decimal number of the value (0 when it has none); the
    // default when the key is missing.
    int readInt(const QByteArray &section, const QByteArray &key, int def) const;
    bool contains(const QByteArray &section, const QByteArray &key) const;

    // Sets key=value: the key's line is replaced (a missing key is added at
    // the end of its section, a missing section at the end of the file);
    // every other line stays byte for byte. False with errorString() when
    // the file cannot be written; the old file then stays as it was.
    bool writeString(const QByteArray &section, const QByteArray &key, const QByteArray &value);
    bool writeInt(const QByteArray &section, const QByteArray &key, int value);

    QString errorString() const { return m_error; }

    // The same reading and editing over a file's bytes in memory.
    static bool findValue(const QByteArray &data, const QByteArray &section, const QByteArray &key, QByteArray *value);
    static QByteArray withValue(
        const QByteArray &data, const QByteArray &section, const QByteArray &key, const QByteArray &value);

private:
    QString m_path;
    QString m_error;
};

// Where "zqset.ini" (the configuration program's settings, in the system's
// private-profile folder on Windows) is found: "$XDG_CONFIG_HOME/Tarnwick",
// then "Tarnwick" below each folder of "$XDG_CONFIG_DIRS". When none holds
// the file, the first place, so that a write lands there.
QString privateProfileFolderFile(const QString &fileName);
QString zqsetIniPath();

} // namespace zq::platform
