// The SOAP client against a real server: php-soap's SoapServer in non-WSDL
// mode (tests/peers/soap_php/server.php under "php -S"). Every conversion
// goes to the server's echo and back; the server's types function shows
// what PHP received. soap_call is run against the same server.
#include "message_capture.h"
#include "peer_process.h"
#include "stderr_capture.h"
#include "test_env.h"

#include "shared/qmrv_soap_client.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Sends calls from the SOAP client and from the soap_call program to a PHP process that the
// fixture starts once per suite on a port the system picks. A row of the conversion table fills a
// client's parameters, the client makes the call, and the row's check reads the answer from that
// same client. The process and its port are static and shared by the tests of a suite, so url() is
// of use only after SetUpTestSuite has read the port. PhpConversion counts as a suite of its own
// in gtest and gets its own start and stop.
class PhpSoapServer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Set-up runs for PhpSoapServer and again for PhpConversion. A port left over from the
        // first run would end the wait below at once, with the number of a stopped server.
        port = 0;
        server = new QProcess;
        // readAll reads one channel; merged, it finds the started line whether PHP writes it to
        // standard output or to standard error.
        server->setProcessChannelMode(QProcess::MergedChannels);
        server->setWorkingDirectory(zq::test::makeTempDir(QStringLiteral("php")));
        server->start(QStringLiteral("/usr/bin/php"),
            { QStringLiteral("-S"), QStringLiteral("127.0.0.1:0"),
                zq::test::sourceDir() + QStringLiteral("/tests/peers/soap_php/server.php") });
        QByteArray output;
        const QRegularExpression started(QStringLiteral("\\(http://127\\.0\\.0\\.1:(\\d+)\\) started"));
        zq::test::waitFor([&] {
            // The line can arrive in pieces, so the match runs over everything read so far. A line
            // that names port 40213 sets port to 40213.
            output += server->readAll();
            const QRegularExpressionMatch match = started.match(QString::fromLatin1(output));
            if (match.hasMatch())
                port = match.captured(1).toInt();
            // A process that has ended or could not be started ends the wait too; port is then
            // still 0 and the assertion prints what PHP said.
            return port > 0 || server->state() == QProcess::NotRunning;
        });
        ASSERT_GT(port, 0) << output.constData();
    }
    static void TearDownTestSuite()
    {
        zq::test::stopPeer(*server);
        delete server;
        server = nullptr;
    }
    static QUrl url() { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)); }

    static QProcess *server;
    static int port;
};

QProcess *PhpSoapServer::server = nullptr;
int PhpSoapServer::port = 0;

struct Conversion
{
    const char *name;
    const char *method;
    std::function<void(QmrvSoapClient &)> fill;
    std::function<void(QmrvSoapClient &)> check;
};

// A letter within Latin-1, a character outside it, two markup characters and a CR LF pair, which
// an XML parser reduces to LF unless the CR is sent as a character reference.
const QString Text = QStringLiteral("\u00fc \u20ac < & \r\n end");
const QDateTime Moment(QDate(2026, 12, 27), QTime(5, 30, 15), Qt::UTC);

const Conversion conversions[] = {
    { "text", "echoString", [](QmrvSoapClient &c) { c.param(QStringLiteral("v")) = Text; },
        [](QmrvSoapClient &c) { EXPECT_EQ(c.returnData().toString(), Text); } },
    { "int-echo", "echoInt", [](QmrvSoapClient &c) { c.param(QStringLiteral("v")) = -123456; },
        [](QmrvSoapClient &c) {
            EXPECT_EQ(c.returnData().kind(), QmrvSoapValue::IntKind);
            EXPECT_EQ(c.returnData().toInt(), -123456);
        } },
    { "int-text", "echoInt", [](QmrvSoapClient &c) { c.param(QStringLiteral("v")).setIntText(QStringLiteral(" 42")); },
        [](QmrvSoapClient &c) { EXPECT_EQ(c.returnData().toInt(), 42); } },
    { "types-at-server", "types",
        [](QmrvSoapClient &c) {
            c.param(QStringLiteral("a")) = 1;
            c.param(QStringLiteral("b")) = 0.5;
            c.param(QStringLiteral("c")) = true;
            c.param(QStringLiteral("d")) = QStringLiteral("x");
        },
        [](QmrvSoapClient &c) {
            EXPECT_EQ(c.returnData().toString(), QStringLiteral("0:integer 1:double 2:boolean 3:string"));
        } },
    { "bytes", "echoBytes", [](QmrvSoapClient &c) { c.param(QStringLiteral("v")) = QByteArray("\x00\xff", 2); },
        [](QmrvSoapClient &c) {
            EXPECT_EQ(c.returnData().kind(), QmrvSoapValue::BytesKind);
            // The length is given because the first byte is zero: without it the constructor would
            // stop there and make an empty array.
            EXPECT_EQ(c.returnData().toBytes(), QByteArray("\x00\xff", 2));
        } },
    { "true", "echoBool", [](QmrvSoapClient &c) { c.param(QStringLiteral("v")) = true; },
        [](QmrvSoapClient &c) {
            EXPECT_EQ(c.returnData().kind(), QmrvSoapValue::BoolKind);
            EXPECT_TRUE(c.returnData().toBool());
        } },
    { "false", "echoBool", [](QmrvSoapClient &c) { c.param(QStringLiteral("v")) = false; },
        [](QmrvSoapClient &c) {
            EXPECT_EQ(c.returnData().kind(), QmrvSoapValue::BoolKind);
            EXPECT_FALSE(c.returnData().toBool());
        } },
    { "tiny-double", "echoDouble", [](QmrvSoapClient &c) { c.param(QStringLiteral("v")) = 1e-9; },
        [](QmrvSoapClient &c) { EXPECT_EQ(c.returnData().toDouble(), 1e-9); } },
    { "long-double", "echoDouble", [](QmrvSoapClient &c) { c.param(QStringLiteral("v")) = 0.1234567891; },
        [](QmrvSoapClient &c) { EXPECT_EQ(c.returnData().toDouble(), 0.1234567891); } },
    { "date-time", "echoDateTime", [](QmrvSoapClient &c) { c.param(QStringLiteral("v")) = Moment; },
        [](QmrvSoapClient &c) { EXPECT_EQ(c.returnData().toDateTime(), Moment); } },
    { "date", "echoDate", [](QmrvSoapClient &c) { c.param(QStringLiteral("v")) = QDate(2026, 2, 28); },
        [](QmrvSoapClient &c) { EXPECT_EQ(c.returnData().toDate(), QDate(2026, 2, 28)); } },
    { "struct", "getUser", [](QmrvSoapClient &c) { c.param(QStringLiteral("id")) = 7; },
        [](QmrvSoapClient &c) {
            EXPECT_EQ(c.returnMember(QStringLiteral("id")).toInt(), 7);
            EXPECT_EQ(c.returnMember(QStringLiteral("name")).toString(), QStringLiteral("Ada"));
            EXPECT_TRUE(c.returnMember(QStringLiteral("admin")).toBool());
            // Member names are case-sensitive: "name" is found above, "Name" gives a null value.
            EXPECT_TRUE(c.returnMember(QStringLiteral("Name")).isNull());
        } },
    { "fault", "fails", [](QmrvSoapClient &) {},
        [](QmrvSoapClient &c) {
            EXPECT_EQ(c.errorCategory(), 4);
            EXPECT_EQ(c.errorText(), QStringLiteral("refused: no"));
            EXPECT_EQ(c.faultCodeText(), QStringLiteral("SOAP-ENV:Client"));
            EXPECT_EQ(c.errorCode(), 0);
        } },
};

class PhpConversion : public PhpSoapServer, public ::testing::WithParamInterface<Conversion>
{
};

TEST_P(PhpConversion, ThroughTheServerAndBack)
{
    const Conversion &row = GetParam();
    zq::test::MessageCapture debug;
    zq::test::StderrCapture errors;
    QmrvSoapClient client(url(), QString::fromLatin1(row.method));
    row.fill(client);
    const bool ok = client.executeSync(false, 0);
    // The two reports of success must agree; success itself is not demanded here. For the fault
    // row executeSync returns false and the category is 4, so both sides are false and the row
    // goes on to its check.
    EXPECT_EQ(ok, client.errorCategory() == 0) << qPrintable(client.errorDescription());
    row.check(client);
    EXPECT_EQ(errors.text(), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Php, PhpConversion, ::testing::ValuesIn(conversions), [](const ::testing::TestParamInfo<Conversion> &info) {
        // gtest allows only letters, digits and underscores in these names, so "int-echo" becomes
        // "int_echo".
        std::string name = info.param.name;
        for (char &c : name)
            if (c == '-')
                c = '_';
        return name;
    });

struct ToolRun
{
    QStringList args; // after the URL
    int exitCode;
    QByteArray output;
};

TEST_F(PhpSoapServer, SoapCallPrintsResultsAndFaults)
{
    // The letter before the colon chooses the type: i:2 is an integer, x:00ff is bytes in hex.
    // Exit code 0 goes with a printed result, 1 with a printed fault, 2 with arguments that are
    // refused and leave standard output empty.
    const ToolRun runs[] = {
        { { QStringLiteral("add"), QStringLiteral("a=i:2"), QStringLiteral("b=i:3") }, 0, "5\n" },
        { { QStringLiteral("getUser"), QStringLiteral("id=i:7") }, 0, "{id: 7, name: Ada, admin: true}\n" },
        { { QStringLiteral("echoBytes"), QStringLiteral("v=x:00ff") }, 0, "00ff\n" },
        { { QStringLiteral("fails") }, 1, "fault 4: refused: no (SOAP-ENV:Client)\n" },
        { { QStringLiteral("add"), QStringLiteral("a=q:2") }, 2, "" },
        { { QStringLiteral("add"), QStringLiteral("a=i:two") }, 2, "" },
    };
    for (const ToolRun &run : runs) {
        QProcess tool;
        tool.start(zq::test::program(QStringLiteral("soap_call")), QStringList { url().toString() } + run.args);
        // Also false when the program could not be started. The exit code means nothing before the
        // process has finished, so the test stops here.
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), run.exitCode) << qPrintable(run.args.join(QLatin1Char(' ')));
        EXPECT_EQ(tool.readAllStandardOutput(), run.output) << qPrintable(run.args.join(QLatin1Char(' ')));
    }
}

} // namespace
