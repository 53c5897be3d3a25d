// Private-profile reading and one-line writing.
#include "platform/private_profile.h"

#include "suite_facts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

namespace zq::platform {

namespace {

// Offsets instead of copies let an edit touch exact bytes. "a=1\r\nb" gives {0, 3, 5} and {5, 6,
// 6}.
struct Line
{
    int begin; // offset of the line in the file
    int end; // offset of its line end (or of the file's end)
    int next; // offset of the next line
};

std::vector<Line> splitLines(const QByteArray &data)
{
    std::vector<Line> lines;
    int pos = 0;
    while (pos < data.size()) {
        int nl = data.indexOf('\n', pos);
        const int next = nl < 0 ? data.size() : nl + 1;
        int end = nl < 0 ? data.size() : nl;
        // The test against pos keeps an empty line from looking at the byte before it.
        if (end > pos && data[end - 1] == '\r')
            --end;
        lines.push_back({ pos, end, next });
        pos = next;
    }
    return lines;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray trimmed(const QByteArray &b)
{
    int s = 0;
    int e = b.size();
    while (s < e && isBlank(b[s]))
        ++s;
    while (e > s && isBlank(b[e - 1]))
        --e;
    return b.mid(s, e - s);
}

// True for a "[name]" line, with the name.
bool sectionOf(const QByteArray &line, QByteArray *name)
{
    const QByteArray t = trimmed(line);
    if (!t.startsWith('['))
        return false;
    // Without a "]" the rest of the line is the name; text after a "]" is ignored.
    const int close = t.indexOf(']');
    *name = trimmed(t.mid(1, close < 0 ? -1 : close - 1));
    return true;
}

bool sameName(const QByteArray &a, const QByteArray &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

struct Found
{
    int sectionLine = -1; // index of the section's head line
    int lastInSection = -1; // last non-blank line of the section
    int keyLine = -1;
    QByteArray value;
};

// The first section of that name counts, and in it the first line with the key. Indexes stay -1
// for what is not found, which is how withValue() chooses between replacing, inserting and
// appending.
Found find(const QByteArray &data, const std::vector<Line> &lines, const QByteArray &section, const QByteArray &key)
{
    Found f;
    bool inSection = false;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const QByteArray line = data.mid(lines[i].begin, lines[i].end - lines[i].begin);
        QByteArray name;
        if (sectionOf(line, &name)) {
            // A second head of the same name gives false here, as sectionLine is already set, so
            // keys below it are not seen.
            inSection = f.sectionLine < 0 && sameName(name, section);
            if (inSection) {
                f.sectionLine = i;
                f.lastInSection = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        // Blank lines are passed over, so that a new key lands before the gap ahead of the next
        // section. Comment lines do count.
        if (!trimmed(line).isEmpty())
            f.lastInSection = i;
        const QByteArray t = trimmed(line);
        if (t.startsWith(';'))
            continue;
        const int eq = line.indexOf('=');
        if (eq < 0 || f.keyLine >= 0)
            continue;
        if (sameName(trimmed(line.left(eq)), key)) {
            f.keyLine = i;
            QByteArray v = trimmed(line.mid(eq + 1));
            // The size test keeps a lone quote from being taken for a pair. Blanks inside the
            // quotes survive: "\" a \"" gives " a ".
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
                v = v.mid(1, v.size() - 2);
            f.value = v;
        }
    }
    return f;
}

// A missing file and an unreadable one both give ok = false; writeString() tells them apart
// itself.
QByteArray readAll(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

} // namespace

PrivateProfile::PrivateProfile(const QString &path)
    : m_path(path)
{
}

bool PrivateProfile::findValue(
    const QByteArray &data, const QByteArray &section, const QByteArray &key, QByteArray *value)
{
    const Found f = find(data, splitLines(data), section, key);
    if (f.keyLine < 0)
        return false;
    *value = f.value;
    return true;
}

QByteArray PrivateProfile::readString(const QByteArray &section, const QByteArray &key, const QByteArray &def) const
{
    bool ok = false;
    const QByteArray data = readAll(m_path, &ok);
    QByteArray value;
    // An existing key with nothing after "=" gives an empty value, not def.
    return ok && findValue(data, section, key, &value) ? value : def;
}

int PrivateProfile::readInt(const QByteArray &section, const QByteArray &key, int def) const
{
    // Asked separately because readString() gives an empty value for a missing key and for an
    // empty one; only the missing key takes def, the empty one reads as 0.
    if (!contains(section, key))
        return def;
    const QByteArray v = readString(section, key);
    int i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+'))
        negative = v[i++] == '-';
    long long n = 0;
    // Stopping once n reaches 0x7FFFFFFF keeps the long long from overflowing, however many digits
    // follow. "12ab" gives 12, and "99999999999" stops after ten digits and is cut to 2147483647.
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && n < 0x7FFFFFFF)
        n = n * 10 + (v[i++] - '0');
    return static_cast<int>(negative ? -qMin(n, 0x80000000LL) : qMin(n, 0x7FFFFFFFLL));
}

bool PrivateProfile::contains(const QByteArray &section, const QByteArray &key) const
{
    bool ok = false;
    const QByteArray data = readAll(m_path, &ok);
    return ok && find(data, splitLines(data), section, key).keyLine >= 0;
}

QByteArray PrivateProfile::withValue(
    const QByteArray &original, const QByteArray &section, const QByteArray &key, const QByteArray &value)
{
    QByteArray data = original;
    // These offsets belong to the unedited bytes, so each branch below makes its edit without
    // splitting again.
    const std::vector<Line> lines = splitLines(data);
    // New lines take the file's own line end.
    QByteArray eol = "\n";
    // Two bytes between end and next can only be "\r\n"; the first line decides for the whole
    // file.
    if (!lines.empty() && lines[0].next - lines[0].end == 2)
        eol = "\r\n";
    const Found f = find(data, lines, section, key);
    if (f.keyLine >= 0) {
        // Keep the key as the file spells it, and what stands before "=".
        const Line &l = lines[static_cast<std::size_t>(f.keyLine)];
        // The search cannot run past this line, since find() accepts a key only from a line
        // holding "=". Blanks and quotes around the old value go with it: "Key = 1" set to 5
        // becomes "Key =5".
        const int eq = data.indexOf('=', l.begin);
        data.replace(eq + 1, l.end - eq - 1, value);
    } else if (f.sectionLine >= 0) {
        // With "[A]\nx=1\n\n[B]\n", adding y=2 to A puts it right after x=1 and leaves the blank
        // line before [B].
        const Line &l = lines[static_cast<std::size_t>(f.lastInSection)];
        QByteArray insert = key + '=' + value + eol;
        // Without this the new key would run on from the old last line. A line ending in a bare
        // "\r" needs only the "\n" to complete it.
        if (data.at(l.next - 1) != '\n') // the last line of the file has no line end
            insert.prepend(data.at(l.next - 1) == '\r' ? QByteArray("\n") : eol);
        data.insert(l.next, insert);
    } else {
        if (!data.isEmpty() && !data.endsWith('\n'))
            data += data.endsWith('\r') ? QByteArray("\n") : eol;
        data += '[' + section + ']' + eol + key + '=' + value + eol;
    }
    return data;
}

bool PrivateProfile::writeString(const QByteArray &section, const QByteArray &key, const QByteArray &value)
{
    m_error.clear();
    // A line end inside any part would add lines of its own: the value "1\n[x]" would open a new
    // section.
    if (key.contains('\n') || key.contains('\r') || value.contains('\n') || value.contains('\r')
        || section.contains('\n') || section.contains('\r')) {
        m_error = QStringLiteral("line ends are not allowed in a private-profile value");
        return false;
    }
    bool ok = false;
    QByteArray data = readAll(m_path, &ok);
    // A missing file starts out empty, but one that exists and cannot be read must stop the write,
    // or its contents would be replaced by this single key.
    if (!ok && QFileInfo::exists(m_path)) {
        m_error = QStringLiteral("cannot read %1").arg(m_path);
        return false;
    }
    data = withValue(data, section, key, value);
    QSaveFile out(m_path);
    // The old file is replaced only by commit(); a failed open or a short write returns before
    // that and leaves it alone.
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
        m_error = out.errorString();
        return false;
    }
    return true;
}

bool PrivateProfile::writeInt(const QByteArray &section, const QByteArray &key, int value)
{
    return writeString(section, key, QByteArray::number(value));
}

QString privateProfileFolderFile(const QString &fileName)
{
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    // An empty variable counts as unset, here and for XDG_CONFIG_DIRS below.
    const QString first = (home.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : QFile::decodeName(home))
        + QStringLiteral("/" ZQ_SUITE_ORGANISATION "/") + fileName;
    if (QFileInfo::exists(first))
        return first;
    QByteArray dirs = qgetenv("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = "/etc/xdg";
    // The order of the list is the order of preference. An empty entry is skipped, as it would
    // give a path directly below the root folder.
    for (const QByteArray &dir : dirs.split(':')) {
        if (dir.isEmpty())
            continue;
        const QString candidate = QFile::decodeName(dir) + QStringLiteral("/" ZQ_SUITE_ORGANISATION "/") + fileName;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return first;
}

QString zqsetIniPath() { return privateProfileFolderFile(QStringLiteral("zqset.ini")); }

} // namespace zq::platform
