// CVariables: a table of name/value pairs (names compared with case), the
// unit of the flasher's ini sections and of SharedCfg, the software table
// per exchange type. Values are bytes as the files hold them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace zq::flash {

struct CVariable
{
    QByteArray name;
    QByteArray value;
};

// atoi's reading of a text: leading blanks, a sign, digits; else 0. Values
// beyond the int range are held at its ends.
int decimalValue(const QByteArray &text);

class CVariables
{
public:
    virtual ~CVariables() = default;

    // Replaces the value of an existing pair, or adds one.
    void Set(const QByteArray &name, const QByteArray &value);
    void SetInt(const QByteArray &name, int value);
    // The value, or an empty text.
    QByteArray Get(const QByteArray &name) const;
    int GetInt(const QByteArray &name) const;
    bool Contains(const QByteArray &name) const;
    void Clear();

    int count() const { return static_cast<int>(m_pairs.size()); }
    // The pairs in the order they were first set.
    const std::vector<CVariable> &pairs() const { return m_pairs; }

private:
    std::vector<CVariable> m_pairs;
    QHash<QByteArray, int> m_index;
};

// The software table the main window fills per exchange type (<type>_COUNT,
// <type>_LIST, <type>_CLASS_<class>) and the update procedure reads. It also
// has a text file form, which no procedure uses.
class SharedCfg : public CVariables
{
public:
    explicit SharedCfg(const QByteArray &name = QByteArray());

    const QByteArray &name() const { return m_name; }
    void setName(const QByteArray &name) { m_name = name; }

    // Loading asks this for every pair; a refused pair is not added.
    virtual bool AcceptPair(const QByteArray &name, const QByteArray &value);

    // Text form: "ZQ-Soft shared configuration", "1", the name, the number
    // of pairs, then name and value a line each (lines of at most 255
    // characters). With an expected name that differs from the file's, the
    // table takes the file's name and loads no pairs (false).
    bool Load(const QString &path, const QByteArray &expectedName = QByteArray());
    bool Save(const QString &path) const;

private:
    QByteArray m_name;
};

} // namespace zq::flash
