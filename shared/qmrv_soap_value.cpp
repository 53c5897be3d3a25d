// Conversions between program values and xmlrpc-epi values.
#include "shared/qmrv_soap_value.h"

#include <xmlrpc-epi/xmlrpc.h>

// A null handle and a library type without a counterpart here both come out as NoneKind.
QmrvSoapValue::Kind QmrvSoapValue::kind() const
{
    if (!m_value)
        return NoneKind;
    switch (XMLRPC_GetValueTypeEasy(m_value)) {
    case xmlrpc_type_string:
        return StringKind;
    case xmlrpc_type_int:
        return IntKind;
    case xmlrpc_type_boolean:
        return BoolKind;
    case xmlrpc_type_double:
        return DoubleKind;
    case xmlrpc_type_base64:
        return BytesKind;
    case xmlrpc_type_struct:
    // A mixed vector has members with and without names; treated as a struct, its named members
    // stay reachable through member().
    case xmlrpc_type_mixed:
        return StructKind;
    case xmlrpc_type_array:
        return ArrayKind;
    default:
        return NoneKind;
    }
}

QString QmrvSoapValue::name() const
{
    const char *id = m_value ? XMLRPC_GetValueID(m_value) : nullptr;
    return id ? QString::fromUtf8(id) : QString();
}

// Writes into the library value the handle points to, so copies of the handle see the new text
// too. Assigning another QmrvSoapValue instead makes the handle point elsewhere. Through a null
// handle nothing is written.
QmrvSoapValue &QmrvSoapValue::operator=(const QString &text)
{
    // The length passed on counts UTF-8 bytes, not characters: "é" has size 1 as a QString and 2
    // here.
    const QByteArray utf8 = text.toUtf8();
    if (m_value)
        XMLRPC_SetValueString(m_value, utf8.constData(), utf8.size());
    return *this;
}

// The bytes go out unconverted, so the caller must supply UTF-8.
QmrvSoapValue &QmrvSoapValue::operator=(const std::string &text)
{
    if (m_value)
        XMLRPC_SetValueString(m_value, text.data(), int(text.size()));
    return *this;
}

// Without this overload a string literal would end in operator=(bool), because a pointer converts
// to bool in preference to QString.
QmrvSoapValue &QmrvSoapValue::operator=(const char *text)
{
    // Length 0 makes the library measure the text up to its terminating NUL; a null pointer is
    // stored as an empty string.
    if (m_value)
        XMLRPC_SetValueString(m_value, text ? text : "", 0);
    return *this;
}

QmrvSoapValue &QmrvSoapValue::operator=(int number)
{
    if (m_value)
        XMLRPC_SetValueInt(m_value, number);
    return *this;
}

QmrvSoapValue &QmrvSoapValue::operator=(double number)
{
    if (m_value)
        XMLRPC_SetValueDouble(m_value, number);
    return *this;
}

QmrvSoapValue &QmrvSoapValue::operator=(bool truth)
{
    if (m_value)
        XMLRPC_SetValueBoolean(m_value, truth ? 1 : 0);
    return *this;
}

QmrvSoapValue &QmrvSoapValue::operator=(const QByteArray &bytes)
{
    if (m_value)
        XMLRPC_SetValueBase64(m_value, bytes.constData(), bytes.size());
    return *this;
}

// ISODate drops the milliseconds. An invalid moment becomes an empty string, which toDateTime()
// reads back as a null one.
QmrvSoapValue &QmrvSoapValue::operator=(const QDateTime &moment) { return *this = moment.toString(Qt::ISODate); }

QmrvSoapValue &QmrvSoapValue::operator=(const QDate &day) { return *this = day.toString(Qt::ISODate); }

// " 42 " becomes 42; text that is no number, or one too large such as "3000000000", becomes 0.
void QmrvSoapValue::setIntText(const QString &decimal) { *this = decimal.trimmed().toInt(); }

QString QmrvSoapValue::toString() const
{
    const char *text = m_value ? XMLRPC_GetValueString(m_value) : nullptr;
    if (!text)
        return QString();
    return QString::fromUtf8(text, XMLRPC_GetValueStringLen(m_value));
}

// A null handle reads as 0, so member("a").member("b").toInt() needs no checks even when a is
// absent.
int QmrvSoapValue::toInt() const { return m_value ? XMLRPC_GetValueInt(m_value) : 0; }

double QmrvSoapValue::toDouble() const { return m_value ? XMLRPC_GetValueDouble(m_value) : 0.0; }

bool QmrvSoapValue::toBool() const { return m_value && XMLRPC_GetValueBoolean(m_value) != 0; }

QByteArray QmrvSoapValue::toBytes(const QByteArray &unchanged) const
{
    const char *bytes = m_value ? XMLRPC_GetValueBase64(m_value) : nullptr;
    if (!bytes)
        return unchanged;
    // The bytes may contain zeros, so their end comes from the stored length and not from a
    // terminator.
    return QByteArray(bytes, XMLRPC_GetValueStringLen(m_value));
}

QDateTime QmrvSoapValue::toDateTime() const
{
    const QString text = toString();
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate);
}

QDate QmrvSoapValue::toDate() const
{
    const QString text = toString();
    return text.isEmpty() ? QDate() : QDate::fromString(text, Qt::ISODate);
}

QVector<QmrvSoapValue> QmrvSoapValue::members() const
{
    QVector<QmrvSoapValue> out;
    if (!m_value || XMLRPC_GetValueType(m_value) != xmlrpc_vector)
        return out;
    // The library keeps the walk's position inside the vector itself, so two interleaved walks
    // over one value would disturb each other. Collecting the handles first leaves callers free to
    // nest loops.
    for (XMLRPC_VALUE item = XMLRPC_VectorRewind(m_value); item; item = XMLRPC_VectorNext(m_value))
        out.append(QmrvSoapValue(item));
    return out;
}

QmrvSoapValue QmrvSoapValue::member(const QString &name) const
{
    if (!m_value || XMLRPC_GetValueType(m_value) != xmlrpc_vector)
        return QmrvSoapValue();
    const QByteArray id = name.toUtf8();
    return QmrvSoapValue(XMLRPC_VectorGetValueWithID_Case(m_value, id.constData(), xmlrpc_case_sensitive));
}
