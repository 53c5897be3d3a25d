// Request pass: xmlrpc-epi's document read back and written anew.
#include "shared/soap_request_writer.h"

#include <QBuffer>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <xmlrpc-epi/xmlrpc.h>

#include <cmath>

namespace {

const QString EnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString EncodingNs = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
const QString SchemaNs = QStringLiteral("http://www.w3.org/2001/XMLSchema");
const QString InstanceNs = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

bool isXmlText(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD)
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

struct Leaf
{
    XMLRPC_VALUE value;
    bool secret;
};

// The values in document order (the order xmlrpc-epi writes them), each with
// whether it lies below a secret member.
bool collect(XMLRPC_VALUE vector, bool secret, const std::function<bool(const QString &)> &isSecret, QVector<Leaf> &out,
    int depth)
{
    if (depth > 64)
        return false;
    for (XMLRPC_VALUE item = XMLRPC_VectorRewind(vector); item; item = XMLRPC_VectorNext(vector)) {
        const char *id = XMLRPC_GetValueID(item);
        const QString name = id ? QString::fromUtf8(id) : QString();
        if (id && (!isSoapElementName(name) || name.toUtf8() != QByteArray(id)))
            return false;
        const bool itemSecret = secret || (id && isSecret(name));
        out.append({ item, itemSecret });
        if (XMLRPC_GetValueType(item) == xmlrpc_vector && !collect(item, itemSecret, isSecret, out, depth + 1))
            return false;
    }
    return true;
}

void writeText(QXmlStreamWriter &writer, const QString &text)
{
    int start = 0;
    for (int i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i) == QLatin1Char('\r')) {
            if (i > start)
                writer.writeCharacters(text.mid(start, i - start));
            if (i < text.size())
                writer.writeEntityReference(QStringLiteral("#13"));
            start = i + 1;
        }
    }
}

class Pass
{
public:
    Pass(QXmlStreamReader &reader, const QVector<Leaf> &leaves)
        : m_reader(reader)
        , m_leaves(leaves)
    {
    }
    bool run(QByteArray *body, QByteArray *masked);

private:
    bool copyValue();
    void writeBoth(const std::function<void(QXmlStreamWriter &, bool masked)> &f)
    {
        f(m_body, false);
        f(m_masked, true);
    }

    QXmlStreamReader &m_reader;
    const QVector<Leaf> &m_leaves;
    QXmlStreamWriter m_body;
    QXmlStreamWriter m_masked;
    int m_next = 0;
};

bool Pass::run(QByteArray *body, QByteArray *masked)
{
    QBuffer bodyBuffer(body);
    QBuffer maskedBuffer(masked);
    bodyBuffer.open(QIODevice::WriteOnly);
    maskedBuffer.open(QIODevice::WriteOnly);
    m_body.setDevice(&bodyBuffer);
    m_masked.setDevice(&maskedBuffer);
    m_body.setAutoFormatting(true);
    m_masked.setAutoFormatting(true);
    writeBoth([](QXmlStreamWriter &w, bool) {
        w.writeStartDocument();
        w.writeNamespace(EnvelopeNs, QStringLiteral("SOAP-ENV"));
        w.writeNamespace(EncodingNs, QStringLiteral("SOAP-ENC"));
        w.writeNamespace(InstanceNs, QStringLiteral("xsi"));
        w.writeNamespace(SchemaNs, QStringLiteral("xsd"));
        w.writeStartElement(EnvelopeNs, QStringLiteral("Envelope"));
        w.writeAttribute(EnvelopeNs, QStringLiteral("encodingStyle"), EncodingNs);
        w.writeStartElement(EnvelopeNs, QStringLiteral("Body"));
    });
    // Down to the method element: Envelope, Body, method.
    int level = 0;
    while (!m_reader.atEnd() && level < 3) {
        m_reader.readNext();
        if (m_reader.isStartElement())
            ++level;
    }
    if (level < 3)
        return false;
    const QString method = m_reader.name().toString();
    writeBoth([&](QXmlStreamWriter &w, bool) { w.writeStartElement(method); });
    // Without parameters the library writes a stray empty <item/>: left out.
    if (!m_leaves.isEmpty()) {
        while (m_reader.readNext() != QXmlStreamReader::Invalid) {
            if (m_reader.isEndElement())
                break;
            if (m_reader.isStartElement() && !copyValue())
                return false;
        }
    }
    if (m_reader.hasError() || m_next != m_leaves.size())
        return false;
    writeBoth([](QXmlStreamWriter &w, bool) { w.writeEndDocument(); });
    return true;
}

// The reader is at the element of the next value in document order; writes
// it and its members.
bool Pass::copyValue()
{
    if (m_next >= m_leaves.size())
        return false;
    const Leaf &item = m_leaves.at(m_next++);
    const char *id = XMLRPC_GetValueID(item.value);
    if (id && m_reader.name() != QString::fromUtf8(id))
        return false;
    // Array items have no name; the library names them by their type.
    const QString name = id ? QString::fromUtf8(id) : QStringLiteral("item");
    QString xsiType;
    QString text;
    const char *bytes = nullptr;
    switch (XMLRPC_GetValueType(item.value)) {
    case xmlrpc_string: {
        xsiType = QStringLiteral("xsd:string");
        const char *s = XMLRPC_GetValueString(item.value);
        const QByteArray utf8(s ? s : "", XMLRPC_GetValueStringLen(item.value));
        text = QString::fromUtf8(utf8);
        if (text.toUtf8() != utf8 || !isXmlText(text))
            return false;
        break;
    }
    case xmlrpc_int:
        xsiType = QStringLiteral("xsd:int");
        text = QString::number(XMLRPC_GetValueInt(item.value));
        break;
    case xmlrpc_boolean:
        xsiType = QStringLiteral("xsd:boolean");
        text = XMLRPC_GetValueBoolean(item.value) ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case xmlrpc_double: {
        const double d = XMLRPC_GetValueDouble(item.value);
        xsiType = QStringLiteral("xsd:double");
        // The schema's spellings of the values without digits.
        if (std::isnan(d))
            text = QStringLiteral("NaN");
        else if (std::isinf(d))
            text = d > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
        else
            text = QString::number(d, 'g', 17);
        break;
    }
    case xmlrpc_base64:
        xsiType = QStringLiteral("xsd:base64Binary");
        bytes = XMLRPC_GetValueBase64(item.value);
        text = QString::fromLatin1(
            QByteArray(bytes ? bytes : "", bytes ? XMLRPC_GetValueStringLen(item.value) : 0).toBase64());
        break;
    case xmlrpc_vector:
        xsiType = XMLRPC_GetVectorType(item.value) == xmlrpc_vector_array ? QStringLiteral("SOAP-ENC:Array")
                                                                          : QStringLiteral("SOAP-ENC:Struct");
        break;
    default:
        break; // a member never filled: nil
    }
    const bool isArray = xsiType == QLatin1String("SOAP-ENC:Array");
    const int count = isArray ? XMLRPC_VectorSize(item.value) : 0;
    writeBoth([&](QXmlStreamWriter &w, bool masked) {
        w.writeStartElement(name);
        if (xsiType.isEmpty())
            w.writeAttribute(InstanceNs, QStringLiteral("nil"), QStringLiteral("true"));
        else
            w.writeAttribute(QStringLiteral("xsi:type"), xsiType);
        if (isArray)
            w.writeAttribute(EncodingNs, QStringLiteral("arrayType"), QStringLiteral("xsd:anyType[%1]").arg(count));
        if (XMLRPC_GetValueType(item.value) != xmlrpc_vector)
            writeText(w, masked && item.secret ? QStringLiteral("***") : text);
    });
    while (m_reader.readNext() != QXmlStreamReader::Invalid) {
        if (m_reader.isEndElement())
            break;
        if (m_reader.isStartElement() && (XMLRPC_GetValueType(item.value) != xmlrpc_vector || !copyValue()))
            return false;
    }
    if (m_reader.hasError())
        return false;
    writeBoth([](QXmlStreamWriter &w, bool) { w.writeEndElement(); });
    return true;
}

} // namespace

bool isSoapElementName(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char(':')))
        return false;
    // QXmlStreamReader knows the XML name rules: let it read the name.
    QXmlStreamReader probe(QStringLiteral("<%1/>").arg(name));
    while (!probe.atEnd())
        probe.readNext();
    return !probe.hasError();
}

bool amendSoapRequest(const QByteArray &libraryText, const QString &method, XMLRPC_VALUE params,
    const std::function<bool(const QString &)> &isSecret, SoapRequestText *out)
{
    if (!isSoapElementName(method) || !params)
        return false;
    QVector<Leaf> leaves;
    if (!collect(params, false, isSecret, leaves, 0))
        return false;
    QXmlStreamReader reader(libraryText);
    SoapRequestText text;
    Pass pass(reader, leaves);
    if (!pass.run(&text.body, &text.masked))
        return false;
    *out = text;
    return true;
}
