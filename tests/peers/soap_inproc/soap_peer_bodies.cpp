// The bodies the SOAP peers play.
#include "soap_peer_bodies.h"

namespace zq::test {

// Builds response texts by joining byte strings in layers: the fault and result functions wrap
// their parts and hand them to the envelope function, and the list function collects named bodies,
// some made this way and some written out in full. No layer escapes or checks its input, so
// callers pass ready markup, and malformed markup goes through unchanged. Nothing is cached: the
// list is built anew for each call, lookups by name included.
QByteArray soapEnvelope(const QByteArray &content, const QByteArray &prefix)
{
    // The colon belongs to the prefix: "soap" gives soap:Envelope declared by xmlns:soap, and an
    // empty prefix gives Envelope declared by a plain xmlns.
    const QByteArray p = prefix.isEmpty() ? QByteArray() : prefix + ':';
    const QByteArray decl = prefix.isEmpty() ? QByteArray("xmlns") : "xmlns:" + prefix;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "Envelope " + decl
        + "=\"http://schemas.xmlsoap.org/soap/envelope/\""
          " xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\" xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\""
          " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">\n<"
        + p + "Body>" + content + "</" + p + "Body>\n</" + p + "Envelope>\n";
}

// The same prefix goes to the Fault element and to the envelope that declares it; a different one
// would leave Fault unbound. The members inside carry no prefix, so with an empty one they fall
// into the envelope's default namespace.
QByteArray soapFault(const QByteArray &code, const QByteArray &text, const QByteArray &prefix)
{
    const QByteArray p = prefix.isEmpty() ? QByteArray() : prefix + ':';
    return soapEnvelope(
        "<" + p + "Fault><faultcode>" + code + "</faultcode><faultstring>" + text + "</faultstring></" + p + "Fault>",
        prefix);
}

QByteArray soapResult(const QByteArray &parts)
{
    return soapEnvelope("<ns1:callResponse xmlns:ns1=\"urn:zqtest\">" + parts + "</ns1:callResponse>");
}

QByteArray soapLargeResult(int members)
{
    QByteArray parts = "<return xsi:type=\"SOAP-ENC:Struct\">";
    // A count of 0 or less leaves an empty struct.
    for (int i = 0; i < members; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Member 3 is named m3 and holds an escaped ampersand, so a reader has an entity to
        // resolve in each member.
        parts += "<m" + n + " xsi:type=\"xsd:string\">value " + n + " of the list &amp; more</m" + n + ">\n";
    }
    return soapResult(parts + "</return>");
}

// A name serves as lookup key and, in soap_bodies, as file name, so it must be unique: a second
// entry would overwrite the first on disk and never be found by name. In "broken" the closing tag
// does not match its opening one; "types" has a long of 9000000000, which does not fit in 32 bits.
QList<QPair<QByteArray, QByteArray>> soapPeerBodies()
{
    const QByteArray html = "<html><body><h1>502 Bad Gateway</h1></body></html>\n";
    return {
        { "int", soapResult("<return xsi:type=\"xsd:int\">5</return>") },
        { "fault", soapFault("SOAP-ENV:Client", "refused: no") },
        { "fault-soap", soapFault("soap:Server", "broken", "soap") },
        { "fault-soapenv", soapFault("soapenv:Server", "broken", "soapenv") },
        { "fault-default-ns", soapFault("Server", "broken", QByteArray()) },
        { "fault-numeric", soapFault("42", "numbered") },
        { "fault-camel",
            soapEnvelope("<SOAP-ENV:Fault><faultCode xsi:type=\"xsd:int\">7</faultCode>"
                         "<faultString xsi:type=\"xsd:string\">camel</faultString></SOAP-ENV:Fault>") },
        { "html", html },
        { "text", "internal error\n" },
        { "empty", QByteArray() },
        { "other-xml", "<?xml version=\"1.0\"?><feed><entry>1</entry></feed>" },
        { "soap12",
            "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
            "<env:Body><r>1</r></env:Body></env:Envelope>" },
        { "dtd",
            "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaa\">]>"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<SOAP-ENV:Body><r><return>&a;</return></r></SOAP-ENV:Body></SOAP-ENV:Envelope>" },
        { "broken", soapResult("<return xsi:type=\"xsd:int\">5</retur>") },
        { "several-parts",
            soapResult("<a xsi:type=\"xsd:int\">1</a><b xsi:type=\"xsd:string\">two</b>"
                       "<c xsi:type=\"xsd:boolean\">true</c>") },
        { "types",
            soapResult("<return xsi:type=\"SOAP-ENC:Struct\">"
                       "<s xsi:type=\"xsd:string\">t&#252;&lt;&#13;&#10;</s>"
                       "<i xsi:type=\"xsd:int\">-7</i>"
                       "<l xsi:type=\"xsd:long\">123</l>"
                       "<big xsi:type=\"xsd:long\">9000000000</big>"
                       "<d xsi:type=\"xsd:double\">1.0E-9</d>"
                       "<t xsi:type=\"xsd:boolean\">true</t>"
                       "<f xsi:type=\"xsd:boolean\">false</f>"
                       "<y xsi:type=\"xsd:base64Binary\">AP8=</y>"
                       "<e xsi:type=\"SOAP-ENC:base64\">AP8=</e>"
                       "<dt xsi:type=\"xsd:dateTime\">2026-12-27T05:30:00Z</dt>"
                       "<day xsi:type=\"xsd:date\">2026-12-27</day>"
                       "<u>untyped</u>"
                       "<a xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:int[2]\">"
                       "<item xsi:type=\"xsd:int\">1</item><item xsi:type=\"xsd:int\">2</item></a>"
                       "</return>") },
    };
}

QByteArray soapPeerBody(const QByteArray &name)
{
    for (const auto &body : soapPeerBodies())
        if (body.first == name)
            return body.second;
    // An unknown name gives the same result as the entry "empty".
    return QByteArray();
}

} // namespace zq::test
