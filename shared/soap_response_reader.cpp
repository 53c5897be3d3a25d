// SOAP 1.1 response reader: QXmlStreamReader in, the xmlrpc-epi form out.
#include "shared/soap_response_reader.h"

#include <QVector>
#include <QXmlStreamReader>

#include <climits>

namespace {

const QString EnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString EncodingNs = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
// Known only so that a 1.2 envelope gets its own refusal text instead of the general namespace
// message.
const QString SoapEnvelope12Ns = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
// Nested values deeper than this are refused rather than followed.
constexpr int MaxDepth = 64;

// Declares the prefixes the rest of the copy uses, so later steps can write xsd:int or
// SOAP-ENC:Struct as they are. A new type prefix has to be declared here too.
const char DocumentHead[]
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
      "<SOAP-ENV:Body>";
const char DocumentTail[] = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";

// Tests the start and a part of the name rather than the whole, so the 1999 and the 2001 schema
// namespaces both count. The -instance ending is ruled out because that namespace holds attributes
// such as xsi:type, not data types.
bool isSchemaNs(QStringView ns)
{
    return ns.startsWith(QLatin1String("http://www.w3.org/")) && ns.contains(QLatin1String("XMLSchema"))
        && !ns.endsWith(QLatin1String("-instance"));
}

bool isSchemaInstanceNs(QStringView ns)
{
    return ns.startsWith(QLatin1String("http://www.w3.org/")) && ns.endsWith(QLatin1String("XMLSchema-instance"));
}

// Works on UTF-8 bytes: the characters compared are ASCII and never occur inside a multi-byte
// sequence. Quotes stay as they are, so the result fits element content but not an attribute
// value.
void appendEscaped(QByteArray &out, QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    for (char c : utf8) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\r':
            out += "&#13;"; // written raw it would arrive as LF
            break;
        default:
            out += c;
        }
    }
}

// What a simple value becomes for xmlrpc-epi: its xsi type and its text.
enum class Simple { Text, Int, Double, Bool, Base64 };

// A pull parser used for one body. Below the envelope, the read methods and skipElement() start
// with m_xml on a start tag and, on success, leave it on the matching end tag, so the caller's
// next token is a sibling or the parent's end. Output is gathered on the way and released by run()
// only at the end.
class Reader
{
public:
    explicit Reader(const QByteArray &body)
        : m_xml(body)
    {
    }

    SoapResponse run();

private:
    bool nextToken();
    bool fail(const QString &why);
    bool readEnvelope();
    bool readBody();
    bool readFault();
    bool readValue(const QString &name, int depth, QByteArray &out);
    bool skipElement();
    QString resolvePrefix(QStringView prefix) const;

    QXmlStreamReader m_xml;
    QString m_error;
    SoapResponse::Kind m_kind = SoapResponse::Invalid;
    QByteArray m_out;
    int m_parts = 0;
    // Namespace declarations in scope, one entry per open element.
    QVector<QXmlStreamNamespaceDeclarations> m_scopes;
};

// Keeps the first reason, so a caller may add its general message after a failed step without
// hiding the exact one. The constant false lets callers fail and return in one statement.
bool Reader::fail(const QString &why)
{
    if (m_error.isEmpty())
        m_error = why;
    return false;
}

// The next token that matters; keeps the namespace scopes. False at the end
// of the document or on a reader error.
bool Reader::nextToken()
{
    for (;;) {
        const QXmlStreamReader::TokenType token = m_xml.readNext();
        switch (token) {
        case QXmlStreamReader::Invalid:
            return fail(m_xml.errorString());
        case QXmlStreamReader::DTD:
            return fail(QStringLiteral("a DTD is not accepted"));
        case QXmlStreamReader::EntityReference:
            return fail(QStringLiteral("undeclared entity"));
        case QXmlStreamReader::StartElement:
            // Added for every start tag, even one without declarations, so that the removal at
            // each end tag stays paired with it.
            m_scopes.append(m_xml.namespaceDeclarations());
            return true;
        case QXmlStreamReader::EndElement:
            m_scopes.removeLast();
            return true;
        case QXmlStreamReader::Characters:
            return true;
        // Leaves m_error unset: after the body run() takes this as the good end, while the read
        // methods turn it into a failure.
        case QXmlStreamReader::EndDocument:
            return false;
        default:
            break; // comments, processing instructions, the XML declaration
        }
    }
}

// Needed for prefixes inside attribute values, as in an xsi:type of xsd:int, because
// QXmlStreamReader resolves only element and attribute names. Searches from the innermost element
// outwards, so the nearest declaration wins. An empty prefix finds the default namespace; an
// unknown one gives an empty string.
QString Reader::resolvePrefix(QStringView prefix) const
{
    for (int i = m_scopes.size() - 1; i >= 0; --i)
        for (const QXmlStreamNamespaceDeclaration &decl : m_scopes.at(i))
            if (decl.prefix() == prefix)
                return decl.namespaceUri().toString();
    return QString();
}

bool Reader::skipElement()
{
    // Starts at 1 for the element the reader stands on. With one empty child the count goes 2, 1,
    // 0. Going through nextToken() keeps m_scopes in step.
    int depth = 1;
    while (depth > 0) {
        if (!nextToken())
            return fail(QStringLiteral("unexpected end of document"));
        if (m_xml.isStartElement())
            ++depth;
        else if (m_xml.isEndElement())
            --depth;
    }
    return true;
}

SoapResponse Reader::run()
{
    SoapResponse response;
    if (readEnvelope()) {
        // The rest must be well formed too.
        while (nextToken()) { }
        // nextToken() can refuse a token without an error in the XML reader, so both states are
        // checked; until then response stays Invalid.
        if (!m_xml.hasError() && m_error.isEmpty()) {
            response.kind = m_kind;
            response.normalized = m_out;
            response.parts = m_parts;
            return response;
        }
    }
    if (m_xml.hasError() && m_error.isEmpty())
        m_error = m_xml.errorString();
    response.error = m_error.isEmpty() ? QStringLiteral("not a SOAP 1.1 response") : m_error;
    return response;
}

bool Reader::readEnvelope()
{
    while (nextToken() && !m_xml.isStartElement()) {
        if (!m_xml.isWhitespace())
            return fail(QStringLiteral("text before the root element"));
    }
    if (!m_xml.isStartElement())
        return fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("no root element"));
    if (m_xml.name() != QLatin1String("Envelope"))
        return fail(QStringLiteral("the root element is not a SOAP envelope"));
    if (m_xml.namespaceUri() == SoapEnvelope12Ns)
        return fail(QStringLiteral("a SOAP 1.2 envelope is not accepted"));
    if (m_xml.namespaceUri() != EnvelopeNs)
        return fail(QStringLiteral("the envelope is not in the SOAP 1.1 namespace"));
    while (nextToken()) {
        if (m_xml.isEndElement())
            return fail(QStringLiteral("the envelope has no body"));
        if (!m_xml.isStartElement())
            continue;
        if (m_xml.namespaceUri() == EnvelopeNs && m_xml.name() == QLatin1String("Body"))
            return readBody();
        if (!skipElement()) // a header, or anything else before the body
            return false;
    }
    return fail(QStringLiteral("unexpected end of document"));
}

bool Reader::readBody()
{
    m_out = DocumentHead;
    bool seenFirst = false;
    while (nextToken()) {
        // This is the body's own end, since the branches below consume their entries completely.
        if (m_xml.isEndElement()) {
            if (!seenFirst)
                return fail(QStringLiteral("the body is empty"));
            m_out += DocumentTail;
            return true;
        }
        if (!m_xml.isStartElement())
            continue;
        if (seenFirst) {
            // Further body entries (independent elements) are not part of the answer.
            if (!skipElement())
                return false;
            continue;
        }
        seenFirst = true;
        if (m_xml.namespaceUri() == EnvelopeNs && m_xml.name() == QLatin1String("Fault")) {
            m_kind = SoapResponse::Fault;
            if (!readFault())
                return false;
            continue;
        }
        // The response element: its children are the parts.
        m_kind = SoapResponse::Result;
        QByteArray parts;
        int count = 0;
        while (nextToken() && !m_xml.isEndElement()) {
            if (!m_xml.isStartElement())
                continue;
            if (!readValue(m_xml.name().toString(), 1, parts))
                return false;
            ++count;
        }
        // The loop also ends when nextToken() fails, so the token type tells a complete element
        // from a broken one.
        if (!m_xml.isEndElement())
            return fail(QStringLiteral("unexpected end of document"));
        // xmlrpc-epi keeps only the last part of a "...Response" element (and
        // leaks when that part is a simple value), so the parts travel as the
        // members of one struct.
        m_out += "<soapResponse><return xsi:type=\"SOAP-ENC:Struct\">" + parts + "</return></soapResponse>";
        // Zero when the response element has no children: still a Result, with an empty struct.
        m_parts = count;
    }
    return fail(QStringLiteral("unexpected end of document"));
}

bool Reader::readFault()
{
    QString code;
    QString text;
    while (nextToken() && !m_xml.isEndElement()) {
        if (!m_xml.isStartElement())
            continue;
        // Members without a namespace by the standard; any case, any prefix
        // in practice.
        const QString name = m_xml.name().toString().toLower();
        if (name == QLatin1String("faultcode") || name == QLatin1String("faultstring")) {
            // Joins the text of nested elements too. It moves m_xml without nextToken(), so the
            // children never enter m_scopes and just this element's scope remains to be dropped. A
            // repeated member replaces the earlier value.
            const QString value = m_xml.readElementText(QXmlStreamReader::IncludeChildElements);
            if (m_xml.hasError())
                return fail(m_xml.errorString());
            m_scopes.removeLast(); // readElementText consumed the end element
            (name == QLatin1String("faultcode") ? code : text) = value.trimmed();
        } else if (!skipElement()) {
            return false;
        }
    }
    if (!m_xml.isEndElement())
        return fail(QStringLiteral("unexpected end of document"));
    m_out += "<SOAP-ENV:Fault><faultcode xsi:type=\"xsd:string\">";
    appendEscaped(m_out, code);
    m_out += "</faultcode><faultstring xsi:type=\"xsd:string\">";
    appendEscaped(m_out, text);
    m_out += "</faultstring></SOAP-ENV:Fault>";
    return true;
}

Simple simpleKind(const QString &typeNs, QStringView local)
{
    // A type name counts only within a schema or SOAP encoding namespace. An untyped value, or one
    // with an undeclared prefix, has an empty namespace and becomes text.
    const bool schema = isSchemaNs(typeNs) || typeNs == EncodingNs;
    if (!schema)
        return Simple::Text;
    // The prefix test covers names such as unsignedInt and the suffix test names such as
    // nonNegativeInteger. Case matters, so plain integer needs its own entry.
    if (local == QLatin1String("int") || local == QLatin1String("integer") || local == QLatin1String("long")
        || local == QLatin1String("short") || local == QLatin1String("byte")
        || local.startsWith(QLatin1String("unsigned")) || local.endsWith(QLatin1String("Integer")))
        return Simple::Int;
    if (local == QLatin1String("double") || local == QLatin1String("float") || local == QLatin1String("decimal"))
        return Simple::Double;
    if (local == QLatin1String("boolean"))
        return Simple::Bool;
    if (local == QLatin1String("base64Binary") || local == QLatin1String("base64"))
        return Simple::Base64;
    return Simple::Text;
}

void appendSimple(QByteArray &out, const QString &name, Simple kind, const QString &text)
{
    const QString trimmed = text.trimmed();
    // The text 42 with blanks around it is written as the int 42, while 2147483648 is one above
    // INT_MAX and goes out as a string. Empty or non-numeric text fails the conversion and becomes
    // a string as well.
    if (kind == Simple::Int) {
        bool ok = false;
        const qlonglong number = trimmed.toLongLong(&ok);
        if (!ok || number < INT_MIN || number > INT_MAX)
            kind = Simple::Text; // too wide for xmlrpc-epi's int: keep the digits
    }
    QString value = text;
    if (kind == Simple::Bool) {
        if (trimmed == QLatin1String("true") || trimmed == QLatin1String("1"))
            value = QStringLiteral("1");
        else if (trimmed == QLatin1String("false") || trimmed == QLatin1String("0"))
            value = QStringLiteral("0");
        else
            kind = Simple::Text;
    }
    // Runs after the downgrades above, so a value that fell back to Text keeps its original
    // blanks.
    if (kind == Simple::Int || kind == Simple::Double)
        value = trimmed;
    // Decoding and encoding again drops line breaks and blanks inside the data: QUJD and REVG on
    // two lines become QUJDREVG.
    if (kind == Simple::Base64)
        value = QString::fromLatin1(QByteArray::fromBase64(trimmed.toLatin1()).toBase64());
    // Indexed by the Simple value, so the order must match the enumerators: Text is 0 and gives
    // xsd:string, Base64 is 4 and gives SOAP-ENC:base64.
    static const char *const types[] = { "xsd:string", "xsd:int", "xsd:double", "xsd:boolean", "SOAP-ENC:base64" };
    const QByteArray tag = name.toUtf8();
    out += '<' + tag + " xsi:type=\"" + types[int(kind)] + "\">";
    appendEscaped(out, value);
    out += "</" + tag + '>';
}

// One value element (the reader is at its start): simple content becomes a
// typed leaf, element content a struct or an array.
bool Reader::readValue(const QString &name, int depth, QByteArray &out)
{
    // Parts start at depth 1, so 64 levels are read and the 65th is refused; this bounds the
    // recursion and with it the stack.
    if (depth > MaxDepth)
        return fail(QStringLiteral("values nested too deeply"));
    QString typeNs;
    QString typeLocal;
    bool isArray = false;
    // Attributes are available only while the reader is on the start tag, and their prefixes need
    // this element's scope, so both are settled before the first nextToken().
    for (const QXmlStreamAttribute &attr : m_xml.attributes()) {
        if (attr.name() == QLatin1String("type") && isSchemaInstanceNs(attr.namespaceUri())) {
            const QStringView qname = attr.value();
            // For xsd:int the colon is at 3, giving prefix xsd and local name int. Without a colon
            // the index is -1, so mid(0) keeps the whole name and the default namespace is looked
            // up.
            const int colon = qname.indexOf(QLatin1Char(':'));
            typeLocal = qname.mid(colon + 1).toString();
            typeNs = resolvePrefix(colon < 0 ? QStringView() : qname.left(colon));
        } else if (attr.name() == QLatin1String("arrayType") && attr.namespaceUri() == EncodingNs) {
            isArray = true;
        }
    }
    if (typeNs == EncodingNs && typeLocal == QLatin1String("Array"))
        isArray = true;
    QString text;
    QByteArray children;
    bool complex = false;
    while (nextToken()) {
        if (m_xml.isEndElement()) {
            if (complex) {
                const QByteArray tag = name.toUtf8();
                out += '<' + tag
                    + (isArray ? QByteArray(" xsi:type=\"SOAP-ENC:Array\">")
                               : QByteArray(" xsi:type=\"SOAP-ENC:Struct\">"))
                    + children + "</" + tag + '>';
            } else {
                appendSimple(out, name, simpleKind(typeNs, typeLocal), text);
            }
            return true;
        }
        if (m_xml.isStartElement()) {
            // From the first child on, text is ignored, and whitespace gathered before it is not
            // written.
            complex = true;
            if (!readValue(m_xml.name().toString(), depth + 1, children))
                return false;
        } else if (!complex) {
            text += m_xml.text();
        }
    }
    return fail(QStringLiteral("unexpected end of document"));
}

} // namespace

SoapResponse readSoapResponse(const QByteArray &body) { return Reader(body).run(); }
