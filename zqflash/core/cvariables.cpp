// Name/value tables and the software table's text form.
#include "zqflash/core/cvariables.h"

#include <QFile>
#include <QSaveFile>

#include <climits>

namespace zq::flash {

// Keeps name/value pairs in a vector in the order they were first set, with a hash from each name
// to its position. Both change together, and since single pairs are not removed, a position stays
// valid until Clear empties the two. SharedCfg reads and writes such a table as lines of text.
// decimalValue turns texts into numbers and has no failure result: "12ab" gives 12, "ab" gives 0.
int decimalValue(const QByteArray &text)
{
    int i = 0;
    const int n = text.size();
    while (i < n
        && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\v'
            || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long v = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i++] - '0');
        // Holding v at 2147483648, one past INT_MAX, keeps long digit strings from overflowing and
        // still lets "-2147483648" come out exactly.
        if (v > 1LL + INT_MAX)
            v = 1LL + INT_MAX;
    }
    v = negative ? -v : v;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

void CVariables::Set(const QByteArray &name, const QByteArray &value)
{
    const auto it = m_index.constFind(name);
    if (it != m_index.constEnd()) {
        m_pairs[static_cast<std::size_t>(*it)].value = value;
        return;
    }
    m_index.insert(name, static_cast<int>(m_pairs.size()));
    m_pairs.push_back({ name, value });
}

void CVariables::SetInt(const QByteArray &name, int value) { Set(name, QByteArray::number(value)); }

QByteArray CVariables::Get(const QByteArray &name) const
{
    const auto it = m_index.constFind(name);
    return it == m_index.constEnd() ? QByteArray() : m_pairs[static_cast<std::size_t>(*it)].value;
}

int CVariables::GetInt(const QByteArray &name) const { return decimalValue(Get(name)); }

bool CVariables::Contains(const QByteArray &name) const { return m_index.contains(name); }

void CVariables::Clear()
{
    m_pairs.clear();
    m_index.clear();
}

namespace {
const char kSharedCfgHeader[] = "ZQ-Soft shared configuration";
const int kSharedCfgLine = 255;
} // namespace

SharedCfg::SharedCfg(const QByteArray &name)
    : m_name(name)
{
}

bool SharedCfg::AcceptPair(const QByteArray &, const QByteArray &) { return true; }

bool SharedCfg::Load(const QString &path, const QByteArray &expectedName)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // A longer line is cut and its rest dropped, never read as a line.
    auto line = [&f](QByteArray *out) {
        if (f.atEnd())
            return false;
        QByteArray l = f.readLine();
        if (l.endsWith('\n'))
            l.chop(1);
        if (l.endsWith('\r'))
            l.chop(1);
        *out = l.left(kSharedCfgLine);
        return true;
    };
    QByteArray header, version, name, countText;
    if (!line(&header) || header != kSharedCfgHeader || !line(&version) || !line(&name) || !line(&countText))
        return false;
    // The old pairs survive a file whose four leading lines cannot be read. From here on they are
    // gone, even when the name then differs.
    Clear();
    m_name = name;
    if (!expectedName.isEmpty() && name != expectedName)
        return false;
    const int count = decimalValue(countText);
    for (int i = 0; i < count; ++i) {
        QByteArray key, value;
        // A file that ends early gives false, but the pairs added so far stay in the table.
        if (!line(&key) || !line(&value))
            return false;
        if (AcceptPair(key, value))
            Set(key, value);
    }
    return true;
}

bool SharedCfg::Save(const QString &path) const
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves the previous file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray out = QByteArray(kSharedCfgHeader) + "\n1\n" + m_name + '\n' + QByteArray::number(count()) + '\n';
    for (const CVariable &v : pairs())
        out += v.name + '\n' + v.value + '\n';
    return f.write(out) == out.size() && f.commit();
}

} // namespace zq::flash
