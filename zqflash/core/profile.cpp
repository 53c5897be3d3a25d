// The ini reader and writer with its record cipher.
#include "zqflash/core/profile.h"

#include <QFile>
#include <QSaveFile>
#include <QTextCodec>

#include <cstring>

namespace zq::flash {

// Each byte is XORed with the low byte of a 32-bit state that wraps on overflow. With seed 5,
// multiplier 3 and addend 1, the cipher byte 0x44 gives 0x41, and the next state is (5 + 0x44) * 3
// + 1 = 220.
QByteArray RecordCipher::decipher(quint32 seed, const QByteArray &cipherText) const
{
    QByteArray out(cipherText.size(), Qt::Uninitialized);
    quint32 state = seed;
    for (int i = 0; i < cipherText.size(); ++i) {
        const quint8 c = static_cast<quint8>(cipherText[i]);
        out[i] = static_cast<char>(c ^ static_cast<quint8>(state));
        // The state takes in the cipher byte, not the plain one: here that is the input, in
        // encipher the output. Both directions so run through the same states; feeding in the
        // plain byte on one side would garble everything after the first byte.
        state = (state + c) * multiplier + addend;
    }
    return out;
}

QByteArray RecordCipher::encipher(quint32 seed, const QByteArray &plainText) const
{
    QByteArray out(plainText.size(), Qt::Uninitialized);
    quint32 state = seed;
    for (int i = 0; i < plainText.size(); ++i) {
        const quint8 c = static_cast<quint8>(static_cast<quint8>(plainText[i]) ^ static_cast<quint8>(state));
        out[i] = static_cast<char>(c);
        state = (state + c) * multiplier + addend;
    }
    return out;
}

Profile::Profile(const QString &path, quint32 multiplier, quint32 addend, quint32 seed)
    : m_path(path)
    , m_cipher { multiplier, addend }
    , m_seed(seed)
{
}

// Gives an index rather than a pointer, since adding a section may move the vector's elements. A
// header that occurs twice finds its first section again, so its pairs are merged there.
int Profile::findOrAdd(const QByteArray &name)
{
    const auto it = m_sectionIndex.constFind(name);
    if (it != m_sectionIndex.constEnd())
        return *it;
    const int index = static_cast<int>(m_sections.size());
    m_sections.push_back({ name, {} });
    m_sectionIndex.insert(name, index);
    return index;
}

// Null when there is no such section. The pointer holds only until a section is added or the file
// is read again.
const ProfileSection *Profile::section(const QByteArray &name) const
{
    const auto it = m_sectionIndex.constFind(name);
    return it == m_sectionIndex.constEnd() ? nullptr : &m_sections[static_cast<std::size_t>(*it)];
}

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
} // namespace

// Handles one line without its line end. current is the caller's index of the open section and
// carries over from line to line.
void Profile::processLine(const QByteArray &line, int *current)
{
    if (line.startsWith('[')) {
        // Without a closing bracket the length -1 takes the rest of the line as the name. In
        // "[abc]x" close is 4, so three characters are taken and the "x" is ignored.
        const int close = line.indexOf(']', 1);
        *current = findOrAdd(line.mid(1, close < 0 ? -1 : close - 1));
        return;
    }
    // Pairs ahead of the first header belong to no section and are dropped.
    if (*current < 0)
        return;
    const int eq = line.indexOf('=');
    if (eq < 0)
        return;
    // Blanks around the first "=" go, others stay: in "key = a b " eq is 4, keyEnd drops to 3 and
    // valueStart rises to 6, giving "key" and "a b " with its last blank. Further "=" signs are
    // part of the value.
    int keyEnd = eq;
    while (keyEnd > 0 && isBlank(line[keyEnd - 1]))
        --keyEnd;
    int valueStart = eq + 1;
    while (valueStart < line.size() && isBlank(line[valueStart]))
        ++valueStart;
    m_sections[static_cast<std::size_t>(*current)].pairs.Set(line.left(keyEnd), line.mid(valueStart));
}

bool Profile::Read()
{
    m_sections.clear();
    m_sectionIndex.clear();
    m_error.clear();
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) {
        m_error = f.errorString();
        return false;
    }
    return Parse(f.readAll());
}

bool Profile::Parse(const QByteArray &data)
{
    m_sections.clear();
    m_sectionIndex.clear();
    m_error.clear();
    int current = -1;
    // The seed picks the form: 0 means plain lines, any other value enciphered records.
    if (m_seed == 0) {
        int pos = 0;
        while (pos < data.size()) {
            int nl = data.indexOf('\n', pos);
            if (nl < 0)
                nl = data.size();
            QByteArray line = data.mid(pos, nl - pos);
            if (line.endsWith('\r'))
                line.chop(1);
            // The rest of a long line is dropped, never read as a line of its
            // own: a long value must not smuggle in a key.
            processLine(line.left(kMaxPlainLine), &current);
            // Steps over the newline. For a last line without one, nl is the data's size, so pos
            // passes the end and the loop stops.
            pos = nl + 1;
        }
        return true;
    }
    int pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 2) {
            m_error = QStringLiteral("record length cut by the end of the file");
            return false;
        }
        // The low byte comes first: 05 01 is 5 + 256 = 261. The casts to quint8 keep bytes from
        // 0x80 up from being sign-extended; a length from 0x8000 up turns negative and is refused
        // below.
        const qint16 n
            = static_cast<qint16>(static_cast<quint8>(data[pos]) | (static_cast<quint8>(data[pos + 1]) << 8));
        if (n < 0 || n > kMaxRecord) {
            m_error = QStringLiteral("record of %1 bytes").arg(n);
            return false;
        }
        // Checked before mid(), which would quietly return a shorter record.
        if (data.size() - pos - 2 < n) {
            m_error = QStringLiteral("record cut by the end of the file");
            return false;
        }
        // Every record starts again from the seed, so each can be deciphered without the ones
        // before it.
        processLine(m_cipher.decipher(m_seed, data.mid(pos + 2, n)), &current);
        pos += 2 + n;
    }
    return true;
}

// Builds the whole output in memory first, so a line too long for a record fails before the file
// on disk is touched.
bool Profile::Write() const
{
    QByteArray out;
    bool first = true;
    auto record = [this, &out](const QByteArray &line) {
        // The same limit Parse enforces, so a written record is never refused for its length when
        // read back.
        if (line.size() > kMaxRecord)
            return false;
        out += static_cast<char>(line.size() & 0xFF);
        out += static_cast<char>(line.size() >> 8);
        out += m_cipher.encipher(m_seed, line);
        return true;
    };
    for (const ProfileSection &s : m_sections) {
        const QByteArray head = '[' + s.name + ']';
        // In plain form an empty line separates the sections; none precedes the first.
        if (m_seed == 0) {
            if (!first)
                out += '\n';
            out += head + '\n';
        } else if (!record(head)) {
            m_error = QStringLiteral("line too long for a record");
            return false;
        }
        first = false;
        for (const CVariable &v : s.pairs.pairs()) {
            // Empty values are left out. GetString treats an empty value like a missing one, so
            // lookups give the same result after reading back; the section's header is written
            // even if no pair follows.
            if (v.value.isEmpty())
                continue;
            const QByteArray line = v.name + '=' + v.value;
            if (m_seed == 0) {
                out += line + '\n';
            } else if (!record(line)) {
                m_error = QStringLiteral("line too long for a record");
                return false;
            }
        }
    }
    QSaveFile f(m_path);
    // QSaveFile replaces the target only in commit(), so a failed or short write leaves the old
    // file as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit()) {
        m_error = f.errorString();
        return false;
    }
    return true;
}

QByteArray Profile::GetString(const QByteArray &sectionName, const QByteArray &key, const QByteArray &def) const
{
    const ProfileSection *s = section(sectionName);
    if (!s)
        return def;
    const QByteArray v = s->pairs.Get(key);
    return v.isEmpty() ? def : v;
}

int Profile::GetString(
    const QByteArray &sectionName, const QByteArray &key, const QByteArray &def, char *buffer, int size) const
{
    if (!buffer || size <= 0)
        return 0;
    const QByteArray v = GetString(sectionName, key, def);
    // One byte is kept for the terminating zero: with size 4, "abcde" is copied as "abc" and 3 is
    // returned.
    const int n = qMin(v.size(), size - 1);
    std::memcpy(buffer, v.constData(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

int Profile::GetInt(const QByteArray &sectionName, const QByteArray &key, int def) const
{
    const QByteArray v = GetString(sectionName, key);
    return v.isEmpty() ? def : decimalValue(v);
}

QString Profile::text(const QByteArray &sectionName, const QByteArray &key, const QString &def) const
{
    const QByteArray v = GetString(sectionName, key);
    return v.isEmpty() ? def : decodeText(v);
}

void Profile::SetString(const QByteArray &sectionName, const QByteArray &key, const QByteArray &value)
{
    // Creates the section if needed. The change stays in memory until Write is called.
    m_sections[static_cast<std::size_t>(findOrAdd(sectionName))].pairs.Set(key, value);
}

void Profile::SetInt(const QByteArray &sectionName, const QByteArray &key, int value)
{
    SetString(sectionName, key, QByteArray::number(value));
}

QString Profile::decodeText(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    const QString utf8 = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches a sequence cut off at the end: a last byte 0xE4 still waits for more
    // bytes and is not counted as invalid, yet the text is not valid UTF-8.
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return utf8;
    // The codec may be absent from a Qt build; Latin-1 is built in and takes every byte.
    if (QTextCodec *cp1252 = QTextCodec::codecForName("Windows-1252"))
        return cp1252->toUnicode(bytes);
    return QString::fromLatin1(bytes);
}

} // namespace zq::flash
