// A handle on one xmlrpc-epi value of a SOAP call: the conversions between
// the program's types and the library's values, into a parameter and out of
// returned data. The handle does not own the value; the client does.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <string>

typedef struct _xmlrpc_value *XMLRPC_VALUE;

class QmrvSoapValue
{
public:
    enum Kind { NoneKind, StringKind, IntKind, BoolKind, DoubleKind, BytesKind, StructKind, ArrayKind };

    QmrvSoapValue() = default;
    explicit QmrvSoapValue(XMLRPC_VALUE value)
        : m_value(value)
    {
    }

    bool isNull() const { return m_value == nullptr; }
    XMLRPC_VALUE value() const { return m_value; }
    Kind kind() const;
    QString name() const;

    // Into the value. Texts go as UTF-8 strings, dates as ISO 8601 strings,
    // bytes as base64.
    QmrvSoapValue &operator=(const QString &text);
    QmrvSoapValue &operator=(const std::string &text);
    QmrvSoapValue &operator=(const char *text);
    QmrvSoapValue &operator=(int number);
    QmrvSoapValue &operator=(double number);
    QmrvSoapValue &operator=(bool truth);
    QmrvSoapValue &operator=(const QByteArray &bytes);
    QmrvSoapValue &operator=(const QDateTime &moment);
    QmrvSoapValue &operator=(const QDate &day);
    // An integer given as decimal text becomes an int of its value.
    void setIntText(const QString &decimal);

    // Out of the value.
    QString toString() const; // empty when the value has no string
    int toInt() const;
    double toDouble() const;
    bool toBool() const; // non-zero is true
    QByteArray toBytes(const QByteArray &unchanged = QByteArray()) const; // unchanged when none
    QDateTime toDateTime() const; // null for a missing or empty string
    QDate toDate() const; // likewise

    // Members of a struct or array, in order; member(name) compares the
    // name exactly (null when absent).
    QVector<QmrvSoapValue> members() const;
    QmrvSoapValue member(const QString &name) const;

private:
    XMLRPC_VALUE m_value = nullptr;
};
