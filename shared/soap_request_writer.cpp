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

// Tells whether XML 1.0 can carry the text at all; other control characters have no valid form
// there, not even as a reference. A surrogate pair such as D83D DE00 passes as one character,
// either half alone fails, and empty text passes.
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

// The values in document order (the order xmlrpc-epi writes them).
bool collect(XMLRPC_VALUE vector, QVector<XMLRPC_VALUE> &out, int depth)
{
    // Bounds the recursion on deeply nested input. The parameters themselves are depth 0, so a
    // vector at depth 64 is still read and one at depth 65 fails the whole request.
    if (depth > 64)
        return false;
    for (XMLRPC_VALUE item = XMLRPC_VectorRewind(vector); item; item = XMLRPC_VectorNext(vector)) {
        const char *id = XMLRPC_GetValueID(item);
        if (id && !isSoapElementName(QString::fromUtf8(id)))
            return false;
        // A vector goes in ahead of its members: {a: 1, b: [2, 3]} gives a, b, 2, 3. The entries
        // are borrowed handles, so the parameters must outlive the list.
        out.append(item);
        if (XMLRPC_GetValueType(item) == xmlrpc_vector && !collect(item, out, depth + 1))
            return false;
    }
    return true;
}

void writeText(QXmlStreamWriter &writer, const QString &text)
{
    int start = 0;
    for (int i = 0; i <= text.size(); ++i) {
        // A parser turns a bare CR into a line feed, so CR goes out as a character reference. The
        // extra round at i == size writes the last run: "a\r\nb" becomes "a", the reference, then
        // "\nb".
        if (i == text.size() || text.at(i) == QLatin1Char('\r')) {
            if (i > start)
                writer.writeCharacters(text.mid(start, i - start));
            if (i < text.size())
                writer.writeEntityReference(QStringLiteral("#13"));
            start = i + 1;
        }
    }
}

// Walks the library's document and the collected values in step: the reader supplies the nesting,
// the values supply types and contents, and the library's own text is passed over. m_next counts
// the values used so far. Both references must outlive the object.
class Pass
{
public:
    Pass(QXmlStreamReader &reader, const QVector<XMLRPC_VALUE> &leaves)
        : m_reader(reader)
        , m_leaves(leaves)
    {
    }
    bool run(QByteArray *body);

private:
    bool copyValue();

    QXmlStreamReader &m_reader;
    const QVector<XMLRPC_VALUE> &m_leaves;
    QXmlStreamWriter m_body;
    int m_next = 0;
};

bool Pass::run(QByteArray *body)
{
    QBuffer bodyBuffer(body);
    bodyBuffer.open(QIODevice::WriteOnly);
    // The writer keeps pointing at this local buffer after the return, so a Pass serves for one
    // run only.
    m_body.setDevice(&bodyBuffer);
    m_body.setAutoFormatting(true);
    {
        QXmlStreamWriter &w = m_body;
        w.writeStartDocument();
        // Namespaces written before the first element are declared on it, here the Envelope. The
        // xsi:type values name the prefixes xsd and SOAP-ENC as plain text, so these must stay the
        // same.
        w.writeNamespace(EnvelopeNs, QStringLiteral("SOAP-ENV"));
        w.writeNamespace(EncodingNs, QStringLiteral("SOAP-ENC"));
        w.writeNamespace(InstanceNs, QStringLiteral("xsi"));
        w.writeNamespace(SchemaNs, QStringLiteral("xsd"));
        w.writeStartElement(EnvelopeNs, QStringLiteral("Envelope"));
        w.writeAttribute(EnvelopeNs, QStringLiteral("encodingStyle"), EncodingNs);
        w.writeStartElement(EnvelopeNs, QStringLiteral("Body"));
    }
    // Down to the method element: Envelope, Body, method.
    int level = 0;
    // Only starts are counted, so Envelope, Body and the method must be the first three elements
    // of the document.
    while (!m_reader.atEnd() && level < 3) {
        m_reader.readNext();
        if (m_reader.isStartElement())
            ++level;
    }
    if (level < 3)
        return false;
    const QString method = m_reader.name().toString();
    m_body.writeStartElement(method);
    // Without parameters the library writes a stray empty <item/>: left out.
    if (!m_leaves.isEmpty()) {
        // Each copyValue reads up to and including its own end tag, so an end tag seen here is the
        // method's.
        while (m_reader.readNext() != QXmlStreamReader::Invalid) {
            if (m_reader.isEndElement())
                break;
            if (m_reader.isStartElement() && !copyValue())
                return false;
        }
    }
    // Values left over mean that the document and the tree do not match, for example four
    // collected but only three elements found.
    if (m_reader.hasError() || m_next != m_leaves.size())
        return false;
    m_body.writeEndDocument();
    return true;
}

// The reader is at the element of the next value in document order; writes
// it and its members.
bool Pass::copyValue()
{
    // The document has more elements than the tree has values.
    if (m_next >= m_leaves.size())
        return false;
    XMLRPC_VALUE item = m_leaves.at(m_next++);
    const char *id = XMLRPC_GetValueID(item);
    if (id && m_reader.name() != QString::fromUtf8(id))
        return false;
    // Array items have no name; the library names them by their type.
    const QString name = id ? QString::fromUtf8(id) : QStringLiteral("item");
    QString xsiType;
    QString text;
    const char *bytes = nullptr;
    switch (XMLRPC_GetValueType(item)) {
    case xmlrpc_string: {
        xsiType = QStringLiteral("xsd:string");
        const char *s = XMLRPC_GetValueString(item);
        const QByteArray utf8(s ? s : "", XMLRPC_GetValueStringLen(item));
        text = QString::fromUtf8(utf8);
        // Bytes that are not UTF-8 decode to a replacement character and do not survive the way
        // back: a lone E9 returns as EF BF BD, and the request is refused rather than altered.
        if (text.toUtf8() != utf8 || !isXmlText(text))
            return false;
        break;
    }
    case xmlrpc_int:
        xsiType = QStringLiteral("xsd:int");
        text = QString::number(XMLRPC_GetValueInt(item));
        break;
    case xmlrpc_boolean:
        xsiType = QStringLiteral("xsd:boolean");
        text = XMLRPC_GetValueBoolean(item) ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case xmlrpc_double: {
        // Finite values get 17 significant digits, enough to read back the same double: 0.1 goes
        // out as 0.10000000000000001.
        const double d = XMLRPC_GetValueDouble(item);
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
        bytes = XMLRPC_GetValueBase64(item);
        text = QString::fromLatin1(
            QByteArray(bytes ? bytes : "", bytes ? XMLRPC_GetValueStringLen(item) : 0).toBase64());
        break;
    case xmlrpc_vector:
        xsiType = XMLRPC_GetVectorType(item) == xmlrpc_vector_array ? QStringLiteral("SOAP-ENC:Array")
                                                                    : QStringLiteral("SOAP-ENC:Struct");
        break;
    default:
        break; // a member never filled: nil
    }
    const bool isArray = xsiType == QLatin1String("SOAP-ENC:Array");
    // Counts direct members only: [2, [3, 4]] is written as xsd:anyType[2].
    const int count = isArray ? XMLRPC_VectorSize(item) : 0;
    {
        QXmlStreamWriter &w = m_body;
        w.writeStartElement(name);
        if (xsiType.isEmpty())
            w.writeAttribute(InstanceNs, QStringLiteral("nil"), QStringLiteral("true"));
        else
            w.writeAttribute(QStringLiteral("xsi:type"), xsiType);
        if (isArray)
            w.writeAttribute(EncodingNs, QStringLiteral("arrayType"), QStringLiteral("xsd:anyType[%1]").arg(count));
        if (XMLRPC_GetValueType(item) != xmlrpc_vector)
            writeText(w, text);
    }
    // Reads to this value's end tag. For a vector, each start tag is a member and recurses, taking
    // the next value from the list; inside any other type a child element is a mismatch and fails.
    while (m_reader.readNext() != QXmlStreamReader::Invalid) {
        if (m_reader.isEndElement())
            break;
        if (m_reader.isStartElement() && (XMLRPC_GetValueType(item) != xmlrpc_vector || !copyValue()))
            return false;
    }
    if (m_reader.hasError())
        return false;
    m_body.writeEndElement();
    return true;
}

} // namespace

bool isSoapElementName(const QString &name)
{
    // Names are compared with the reader's local name, which has no prefix, so a colon could never
    // match.
    if (name.isEmpty() || name.contains(QLatin1Char(':')))
        return false;
    // The common case, plain ASCII names, without the reader below.
    bool ascii = true;
    // A digit, hyphen or dot may not come first: "item1" passes, "1item" and "a b" are refused
    // here.
    for (int i = 0; i < name.size() && ascii; ++i) {
        const ushort c = name.at(i).unicode();
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (c >= 0x80)
            ascii = false;
        else if (!letter && (i == 0 || !other))
            return false;
    }
    if (ascii)
        return true;
    // QXmlStreamReader knows the XML name rules: let it read the name.
    QXmlStreamReader probe(QStringLiteral("<%1/>").arg(name));
    while (!probe.atEnd())
        probe.readNext();
    return !probe.hasError();
}

bool amendSoapRequest(const QByteArray &libraryText, const QString &method, XMLRPC_VALUE params, QByteArray *out)
{
    if (!isSoapElementName(method) || !params)
        return false;
    QVector<XMLRPC_VALUE> leaves;
    if (!collect(params, leaves, 0))
        return false;
    QXmlStreamReader reader(libraryText);
    // Filled apart from *out, so a failure halfway leaves the caller's buffer as it was.
    QByteArray body;
    Pass pass(reader, leaves);
    if (!pass.run(&body))
        return false;
    *out = body;
    return true;
}

QByteArray maskSoapRequest(const QByteArray &body, const std::function<bool(const QString &)> &isSecret)
{
    QXmlStreamReader reader(body);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    int secretDepth = 0; // open elements from the outermost secret one down
    while (!reader.atEnd()) {
        reader.readNext();
        // Malformed input ends the copy here, and the result holds just what was written up to
        // that point.
        if (reader.hasError())
            break;
        if (reader.isStartElement() && (secretDepth > 0 || isSecret(reader.name().toString()))) {
            // With key secret, <key><a>x</a></key> becomes <key>***</key>: key raises the depth to
            // 1 and writes the stars, a raises it to 2 unseen, its end lowers it to 1, and the end
            // of key reaches 0 and is written. isSecret is not asked about elements inside a
            // secret one.
            if (secretDepth++ == 0) {
                writer.writeCurrentToken(reader);
                writer.writeCharacters(QStringLiteral("***"));
                continue;
            }
        } else if (reader.isEndElement() && secretDepth > 0) {
            if (--secretDepth == 0)
                writer.writeCurrentToken(reader);
            continue;
        }
        if (secretDepth == 0)
            writer.writeCurrentToken(reader);
    }
    return out;
}
