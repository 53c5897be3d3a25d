// The response reader as a codec: bytes in, a result, a fault or a refusal
// out, and what xmlrpc-epi then reads from its copy.
#include "param_name.h"
#include "soap_peer_bodies.h"

#include "shared/soap_response_reader.h"

#include <gtest/gtest.h>

using zq::test::soapEnvelope;
using zq::test::soapPeerBody;
using zq::test::soapResult;

namespace {

// Gives whole response bodies to readSoapResponse and compares the kind, the number of result
// parts and a fragment of text with the table. A row expected to be invalid must leave an error
// and no copy; a result or a fault must leave a normalized copy and no error. Most bodies are put
// into a standard envelope by helpers, while rows about the envelope or the encoding write theirs
// out in full.
struct ReaderCase
{
    const char *name;
    QByteArray body;
    SoapResponse::Kind kind;
    // Compared for Result rows alone; the 0 in fault and invalid rows is not checked.
    int parts; // Result
    const char *copyHolds; // part of the copy for xmlrpc-epi, or of the error
};

// nested(2) puts x inside two n elements, one within the other. However deep it goes, the result
// has a single outermost part. The table expects 63 levels to be read and 65 to be refused.
QByteArray nested(int depth)
{
    QByteArray open;
    QByteArray close;
    for (int i = 0; i < depth; ++i) {
        open += "<n>";
        close += "</n>";
    }
    return soapResult(open + "x" + close);
}

// The copy declares a type only where the value fits it: "yes" as a boolean and 99999999999 as an
// int, which is above 2147483647, become strings with their text unchanged, while true and false
// become 1 and 0. A type's prefix counts by the namespace it is bound to: s:int bound to the XML
// Schema namespace becomes xsd:int, m:int bound to another one becomes a string.
const ReaderCase readerCases[] = {
    { "one-part", soapPeerBody("int"), SoapResponse::Result, 1, "<return xsi:type=\"xsd:int\">5</return>" },
    { "no-parts", soapResult(""), SoapResponse::Result, 0, "<soapResponse>" },
    { "header-first",
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Header><h>1</h></e:Header>"
        "<e:Body><r><a>1</a></r></e:Body></e:Envelope>",
        SoapResponse::Result, 1, "<a xsi:type=\"xsd:string\">1</a>" },
    { "boolean-words", soapResult("<t xsi:type=\"xsd:boolean\">true</t><f xsi:type=\"xsd:boolean\">false</f>"),
        SoapResponse::Result, 2, "<t xsi:type=\"xsd:boolean\">1</t><f xsi:type=\"xsd:boolean\">0</f>" },
    { "boolean-odd", soapResult("<t xsi:type=\"xsd:boolean\">yes</t>"), SoapResponse::Result, 1,
        "<t xsi:type=\"xsd:string\">yes</t>" },
    { "int-too-wide", soapResult("<n xsi:type=\"xsd:int\">99999999999</n>"), SoapResponse::Result, 1,
        "<n xsi:type=\"xsd:string\">99999999999</n>" },
    { "other-prefix-for-schema", soapResult("<n xmlns:s=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"s:int\">4</n>"),
        SoapResponse::Result, 1, "<n xsi:type=\"xsd:int\">4</n>" },
    { "type-outside-schema", soapResult("<n xmlns:m=\"urn:mine\" xsi:type=\"m:int\">4</n>"), SoapResponse::Result, 1,
        "<n xsi:type=\"xsd:string\">4</n>" },
    { "cr-kept", soapResult("<s>a&#13;b</s>"), SoapResponse::Result, 1, "a&#13;b" },
    { "latin1-to-utf8",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><r><s>\xfc</s></r></e:Body>"
        "</e:Envelope>",
        SoapResponse::Result, 1, "<s xsi:type=\"xsd:string\">\xc3\xbc</s>" },
    { "fault-any-case",
        soapEnvelope("<SOAP-ENV:Fault><FaultCode>1</FaultCode><FAULTSTRING>x</FAULTSTRING></SOAP-ENV:Fault>"),
        SoapResponse::Fault, 0, "<faultcode xsi:type=\"xsd:string\">1</faultcode>" },
    { "fault-with-detail",
        soapEnvelope("<SOAP-ENV:Fault><faultcode>c</faultcode><faultstring>s &amp; t</faultstring>"
                     "<detail><why>deep</why></detail></SOAP-ENV:Fault>"),
        SoapResponse::Fault, 0, "<faultstring xsi:type=\"xsd:string\">s &amp; t</faultstring>" },
    { "nested-64", nested(63), SoapResponse::Result, 1, "<n xsi:type=\"SOAP-ENC:Struct\">" },
    { "nested-too-deep", nested(65), SoapResponse::Invalid, 0, "nested too deeply" },
    { "no-body", "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"/>", SoapResponse::Invalid, 0,
        "no body" },
    { "empty-body", soapEnvelope(""), SoapResponse::Invalid, 0, "empty" },
    { "soap-1.2", soapPeerBody("soap12"), SoapResponse::Invalid, 0, "SOAP 1.2" },
    { "dtd", soapPeerBody("dtd"), SoapResponse::Invalid, 0, "DTD" },
    { "envelope-without-namespace", "<Envelope><Body><r/></Body></Envelope>", SoapResponse::Invalid, 0, "namespace" },
    { "trailing-garbage", soapPeerBody("int") + "<x>", SoapResponse::Invalid, 0, "" },
    { "cut-short", soapPeerBody("int").left(120), SoapResponse::Invalid, 0, "" },
    { "not-xml", "HTTP/1.1 200 OK", SoapResponse::Invalid, 0, "" },
    { "empty", QByteArray(), SoapResponse::Invalid, 0, "" },
};

class SoapReader : public ::testing::TestWithParam<ReaderCase>
{
};

TEST_P(SoapReader, KindAndCopy)
{
    const ReaderCase &row = GetParam();
    const SoapResponse read = readSoapResponse(row.body);
    EXPECT_EQ(read.kind, row.kind) << qPrintable(read.error);
    if (row.kind == SoapResponse::Invalid) {
        EXPECT_FALSE(read.error.isEmpty());
        EXPECT_TRUE(read.error.contains(QString::fromLatin1(row.copyHolds))) << qPrintable(read.error);
        // A refused body leaves nothing behind that could be handed on to xmlrpc-epi as if it had
        // been read in full.
        EXPECT_TRUE(read.normalized.isEmpty());
        return;
    }
    EXPECT_TRUE(read.error.isEmpty());
    // The copy is UTF-8 whatever the body declared: in the ISO-8859-1 row the single byte FC comes
    // out as the two bytes C3 BC.
    EXPECT_TRUE(read.normalized.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // The envelope gets this prefix even where the body used another, such as e in the
    // header-first row.
    EXPECT_TRUE(read.normalized.contains("<SOAP-ENV:Envelope xmlns:SOAP-ENV="));
    EXPECT_TRUE(read.normalized.contains(row.copyHolds)) << read.normalized.constData();
    if (row.kind == SoapResponse::Result)
        EXPECT_EQ(read.parts, row.parts);
}

// Row names such as "soap-1.2" hold characters that gtest does not accept in test names, so they
// go through paramName.
INSTANTIATE_TEST_SUITE_P(Bodies, SoapReader, ::testing::ValuesIn(readerCases),
    [](const ::testing::TestParamInfo<ReaderCase> &info) { return zq::test::paramName(info.param.name); });

} // namespace
