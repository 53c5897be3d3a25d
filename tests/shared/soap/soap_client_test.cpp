// The SOAP client against the in-process peer: one table of scenarios (what
// the peer plays, the signals, the error fields, the requests it saw), the
// request text, and what is refused before sending. Standard error stays
// empty in every row.
#include "message_capture.h"
#include "param_name.h"
#include "peer_process.h"
#include "soap_peer.h"
#include "soap_peer_bodies.h"
#include "stderr_capture.h"

#include "shared/qmrv_soap_client.h"

#include <QDir>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using zq::test::SoapPeer;
using zq::test::soapPeerBody;

namespace {

// A row for a result gives { true } alone, which then also demands category 0 and code 0 through
// the defaults.
struct Outcome
{
    bool result = false; // result (else fault), then done() once
    // As the rows use it: 1 is a timeout or abort, 2 a network failure, 3 an unreadable response
    // or a refused request, 4 a fault sent by the server.
    int category = 0;
    // In category 2 this is the QNetworkReply error, or -1 for a response that is too large; in
    // category 4 it is a numeric fault code, or 0 for a code such as SOAP-ENV:Client. The value
    // -99 in a row means that the code is not compared.
    int code = 0;
    QString text; // errorText starts with this
};

// One row of the table. The test runs prepare before it attaches its spies and starts the call,
// and check after the call has ended; either may be left empty and is then skipped.
struct Scenario
{
    const char *name;
    // Steps are played one per request, and the last one serves any further requests:
    // "drops-beyond-retries" has one drop but expects two requests.
    QList<SoapPeer::Step> script;
    // Counted beyond the first request, so 2 retries allow 3 requests.
    int retries;
    Outcome expected;
    // 0 where the call is refused before sending: a method or member name that is no XML name,
    // bytes that are not UTF-8 (a lone 0xE9), or a control character that XML does not allow
    // (U+0007).
    int requests; // the peer saw this many, all with the same body
    std::function<void(QmrvSoapClient &)> prepare = {};
    std::function<void(QmrvSoapClient &, SoapPeer &)> check = {};
};

// The body stays the same for all framings, so a row that fails points at the transfer and not at
// the parsing.
SoapPeer::Step framed(SoapPeer::Framing framing)
{
    SoapPeer::Step step = SoapPeer::answer(soapPeerBody("int"));
    step.framing = framing;
    return step;
}

// An incomplete answer must count as a lost connection, category 2, and not as broken XML,
// category 3. The difference matters because a lost connection is tried again.
SoapPeer::Step cut(int bytes)
{
    SoapPeer::Step step = SoapPeer::answer(soapPeerBody("int"));
    step.cutShort = bytes;
    return step;
}

// The answer arrives in single bytes, so the client must not parse before it has the whole. The
// row then reads member i as -7.
SoapPeer::Step trickled()
{
    SoapPeer::Step step = SoapPeer::answer(soapPeerBody("types"));
    step.byteByByte = true;
    return step;
}

// Sets status and content type together. The same HTML page ends as a network failure with 502 but
// as a parse error with 200.
SoapPeer::Step typed(const QByteArray &body, int status, const QByteArray &type)
{
    SoapPeer::Step step = SoapPeer::answer(body, status);
    step.contentType = type;
    return step;
}

// Ends in a blank because the client's text goes on with details; the rows compare only this
// beginning.
const QString SocketError = QStringLiteral("SOAP Network: Socket Error ");
const QString ParseError = QStringLiteral("SOAP: Error Parsing Response");

// The kind is checked as well as the value, so a 5 held as text would not pass.
void expectInt5(QmrvSoapClient &client, SoapPeer &)
{
    EXPECT_EQ(client.returnData().kind(), QmrvSoapValue::IntKind);
    EXPECT_EQ(client.returnData().toInt(), 5);
}

// The code is compared with its prefix as the server sent it, for example SOAP-ENV:Client or
// soap:Server.
void expectFaultCode(QmrvSoapClient &client, const char *code)
{
    EXPECT_EQ(client.faultCodeText(), QString::fromLatin1(code));
}

// The rows also fix what is tried again. A dropped or cut connection and a 502 are: with 2
// retries, two drops and an answer make 3 requests and one result. A fault with status 500, an
// empty 200, an oversized response and a timeout end the call at the first request even with
// retries left. The table is built before main runs, so the step and body helpers it calls cannot
// count on a QCoreApplication.
const Scenario scenarios[] = {
    { "content-length", { SoapPeer::answer(soapPeerBody("int")) }, 0, { true }, 1, {}, expectInt5 },
    { "chunked", { framed(SoapPeer::Framing::Chunked) }, 0, { true }, 1, {}, expectInt5 },
    { "gzip-offered", { framed(SoapPeer::Framing::Gzip) }, 0, { true }, 1, {}, expectInt5 },
    { "close-delimited", { framed(SoapPeer::Framing::Close) }, 2, { true }, 1, {}, expectInt5 },
    { "byte-by-byte", { trickled() }, 0, { true }, 1, {},
        [](QmrvSoapClient &c, SoapPeer &) { EXPECT_EQ(c.returnMember(QStringLiteral("i")).toInt(), -7); } },
    { "cut-short", { cut(10) }, 0, { false, 2, int(QNetworkReply::RemoteHostClosedError), SocketError }, 1 },
    { "cut-short-then-answer", { cut(10), SoapPeer::answer(soapPeerBody("int")) }, 1, { true }, 2, {}, expectInt5 },
    { "two-drops-then-result", { SoapPeer::drop(), SoapPeer::drop(), SoapPeer::answer(soapPeerBody("int")) }, 2,
        { true }, 3, {}, expectInt5 },
    { "drops-beyond-retries", { SoapPeer::drop() }, 1,
        { false, 2, int(QNetworkReply::RemoteHostClosedError), SocketError }, 2 },
    { "fault-500-soap-env", { SoapPeer::answer(soapPeerBody("fault"), 500) }, 2,
        { false, 4, 0, QStringLiteral("refused: no") }, 1, {},
        [](QmrvSoapClient &c, SoapPeer &) { expectFaultCode(c, "SOAP-ENV:Client"); } },
    { "fault-500-soap", { SoapPeer::answer(soapPeerBody("fault-soap"), 500) }, 2,
        { false, 4, 0, QStringLiteral("broken") }, 1, {},
        [](QmrvSoapClient &c, SoapPeer &) { expectFaultCode(c, "soap:Server"); } },
    { "fault-500-soapenv", { SoapPeer::answer(soapPeerBody("fault-soapenv"), 500) }, 2,
        { false, 4, 0, QStringLiteral("broken") }, 1 },
    { "fault-500-default-ns", { SoapPeer::answer(soapPeerBody("fault-default-ns"), 500) }, 2,
        { false, 4, 0, QStringLiteral("broken") }, 1 },
    { "fault-200", { SoapPeer::answer(soapPeerBody("fault")) }, 0, { false, 4, 0, QStringLiteral("refused: no") }, 1 },
    { "fault-camel-case", { SoapPeer::answer(soapPeerBody("fault-camel"), 500) }, 0,
        { false, 4, 7, QStringLiteral("camel") }, 1 },
    { "fault-numeric-code", { SoapPeer::answer(soapPeerBody("fault-numeric"), 500) }, 0,
        { false, 4, 42, QStringLiteral("numbered") }, 1 },
    { "html-502", { typed(soapPeerBody("html"), 502, "text/html") }, 1, { false, 2, -99, SocketError }, 2 },
    { "text-500", { typed(soapPeerBody("text"), 500, "text/plain") }, 0,
        { false, 2, int(QNetworkReply::InternalServerError), SocketError }, 1 },
    { "empty-200", { SoapPeer::answer(QByteArray()) }, 1, { false, 3, 0, ParseError }, 1 },
    { "html-200", { typed(soapPeerBody("html"), 200, "text/html") }, 0, { false, 3, 0, ParseError }, 1 },
    { "other-xml", { SoapPeer::answer(soapPeerBody("other-xml")) }, 0, { false, 3, 0, ParseError }, 1 },
    { "soap-1.2", { SoapPeer::answer(soapPeerBody("soap12")) }, 0, { false, 3, 0, ParseError }, 1 },
    { "dtd", { SoapPeer::answer(soapPeerBody("dtd")) }, 0, { false, 3, 0, ParseError }, 1 },
    { "not-well-formed", { SoapPeer::answer(soapPeerBody("broken")) }, 0, { false, 3, 0, ParseError }, 1 },
    { "several-parts", { SoapPeer::answer(soapPeerBody("several-parts")) }, 0, { true }, 1, {},
        [](QmrvSoapClient &c, SoapPeer &) {
            // Three kinds of value from one answer, each fetched by its name and not by its place.
            EXPECT_EQ(c.returnMember(QStringLiteral("a")).toInt(), 1);
            EXPECT_EQ(c.returnMember(QStringLiteral("b")).toString(), QStringLiteral("two"));
            EXPECT_TRUE(c.returnMember(QStringLiteral("c")).toBool());
        } },
    { "every-type", { SoapPeer::answer(soapPeerBody("types")) }, 0, { true }, 1, {},
        [](QmrvSoapClient &c, SoapPeer &) {
            auto m = [&c](const char *name) { return c.returnMember(QString::fromLatin1(name)); };
            // An XML parser turns a literal CR LF into LF alone, so the CR can only get here
            // through a character reference that was decoded.
            EXPECT_EQ(m("s").toString(), QStringLiteral("t\u00fc<\r\n"));
            EXPECT_EQ(m("i").toInt(), -7);
            EXPECT_EQ(m("l").toInt(), 123);
            // Above 2147483647, the largest 32-bit int, so the value is read as text to keep all
            // its digits.
            EXPECT_EQ(m("big").toString(), QStringLiteral("9000000000"));
            EXPECT_DOUBLE_EQ(m("d").toDouble(), 1e-9);
            EXPECT_TRUE(m("t").toBool());
            EXPECT_FALSE(m("f").toBool());
            // The value alone proves little, since false could also come from a value that is no
            // boolean.
            EXPECT_EQ(m("f").kind(), QmrvSoapValue::BoolKind);
            // The length is given because the first byte is zero: without it the array would end
            // before that byte and be empty.
            EXPECT_EQ(m("y").toBytes(), QByteArray("\x00\xff", 2));
            EXPECT_EQ(m("e").toBytes(), QByteArray("\x00\xff", 2));
            // QDateTime compares the moment in time, so what counts is that the zone of the answer
            // was taken into account.
            EXPECT_EQ(m("dt").toDateTime(), QDateTime(QDate(2026, 12, 27), QTime(5, 30), Qt::UTC));
            EXPECT_EQ(m("day").toDate(), QDate(2026, 12, 27));
            EXPECT_EQ(m("u").toString(), QStringLiteral("untyped"));
            EXPECT_EQ(m("a").kind(), QmrvSoapValue::ArrayKind);
            // Stops this lambda before at(1) could reach past the end of a shorter list.
            ASSERT_EQ(m("a").members().size(), 2);
            EXPECT_EQ(m("a").members().at(1).toInt(), 2);
            // A member that is not there reads as null: conversions give the caller's default
            // ("kept") or an invalid date instead of failing.
            EXPECT_TRUE(m("missing").isNull());
            EXPECT_EQ(m("missing").toBytes("kept"), QByteArray("kept"));
            EXPECT_FALSE(m("missing").toDateTime().isValid());
        } },
    { "oversized", { SoapPeer::answer(zq::test::soapLargeResult(200)) }, 2,
        { false, 2, -1, QStringLiteral("SOAP Network: response too large") }, 1,
        [](QmrvSoapClient &c) { c.setMaxResponseSize(4096); } },
    { "no-answer-times-out", { SoapPeer::silent() }, 2, { false, 1, 0, QStringLiteral("SOAP Client: aborted") }, 1,
        [](QmrvSoapClient &c) {
            c.setTimeout(600000);
            // The second value must replace the first: if the timer of 600000 ms stayed in force,
            // the call would not end within the wait.
            c.setTimeout(50); // the first timer goes
        },
        [](QmrvSoapClient &c, SoapPeer &) {
            // setTimeout was called twice, yet one timer is left as a direct child, so a replaced
            // timer does not stay behind.
            EXPECT_EQ(c.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
        } },
    { "injected-method-name", { SoapPeer::answer(soapPeerBody("int")) }, 0,
        { false, 3, 0, QStringLiteral("system: invalid request") }, 0,
        [](QmrvSoapClient &c) { c.setMethod(QStringLiteral("m></m><evil")); } },
    { "injected-member-name", { SoapPeer::answer(soapPeerBody("int")) }, 0,
        { false, 3, 0, QStringLiteral("system: invalid request") }, 0,
        [](QmrvSoapClient &c) { c.param(QStringLiteral("a><b")) = 1; } },
    { "bytes-not-utf8", { SoapPeer::answer(soapPeerBody("int")) }, 0,
        { false, 3, 0, QStringLiteral("system: invalid request") }, 0,
        [](QmrvSoapClient &c) { c.param(QStringLiteral("raw")) = "caf\xe9"; } },
    { "control-character", { SoapPeer::answer(soapPeerBody("int")) }, 0,
        { false, 3, 0, QStringLiteral("system: invalid request") }, 0,
        [](QmrvSoapClient &c) { c.param(QStringLiteral("bell")) = QStringLiteral("a\u0007b"); } },
};

// Holds no state; it only ties the rows to TEST_P, so that each row runs and fails as a test of
// its own.
class SoapScenario : public ::testing::TestWithParam<Scenario>
{
};

// Plays one row from start to end. The order matters: script and parameters first, then prepare,
// then the spies, then execute. The outcome is compared only after done has come and late events
// have had their chance.
TEST_P(SoapScenario, SignalsErrorsAndRequests)
{
    const Scenario &row = GetParam();
    // Both captures are made before the peer and the client, so they are in place for all that
    // those two print.
    zq::test::MessageCapture debug;
    zq::test::StderrCapture errors;
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    peer.setScript(row.script);
    QmrvSoapClient client(peer.url(), QStringLiteral("add"));
    client.param(QStringLiteral("a")) = 2;
    client.param(QStringLiteral("b")) = QStringLiteral("three");
    int prompts = 0;
    // Replaces the question about saving a log: the comma expression counts the call and answers
    // No, so no file is written.
    QmrvSoapClient::setFailurePrompt([&prompts](const QString &, const QString &) { return ++prompts, false; });
    if (row.prepare)
        row.prepare(client);
    // Attached before execute, because a refused request can end while execute is still running
    // and its signals would otherwise be missed.
    QSignalSpy results(&client, &QmrvSoapClient::result);
    QSignalSpy faults(&client, &QmrvSoapClient::fault);
    QSignalSpy done(&client, &QmrvSoapClient::done);
    client.execute(row.retries);
    // Waits for done and not for result or fault, since it ends both kinds of call. If it has
    // already come, the condition holds at once.
    ASSERT_TRUE(zq::test::waitFor([&] { return done.count() > 0; }));
    // Anything late (a retry, a second end) would arrive within these turns.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    // Exactly one of the two signals is allowed: the row "fault-200" expects no result, one fault
    // and one done.
    EXPECT_EQ(results.count(), row.expected.result ? 1 : 0);
    EXPECT_EQ(faults.count(), row.expected.result ? 0 : 1);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(client.errorCategory(), row.expected.category);
    if (row.expected.code != -99)
        EXPECT_EQ(client.errorCode(), row.expected.code);
    EXPECT_TRUE(client.errorText().startsWith(row.expected.text)) << qPrintable(client.errorText());
    // The question is asked only for a response that came but could not be read. A refused request
    // is category 3 too, but has 0 requests and so expects no prompt.
    EXPECT_EQ(prompts, row.expected.category == 3 && row.requests > 0 ? 1 : 0);
    if (row.check)
        row.check(client, peer);

    const QList<SoapPeer::Request> seen = peer.requests();
    // Fatal on a mismatch, because the checks below compare each request with the first.
    ASSERT_EQ(seen.size(), row.requests);
    for (const SoapPeer::Request &request : seen) {
        EXPECT_EQ(request.requestLine, QByteArray("POST /soap HTTP/1.1"));
        EXPECT_EQ(request.headers.value("user-agent"), QByteArray("morvSoap 0.01"));
        // value() returns an empty array for a missing header as well, so presence has to be
        // checked by itself.
        EXPECT_TRUE(request.headers.contains("soapaction"));
        EXPECT_EQ(request.headers.value("soapaction"), QByteArray());
        EXPECT_EQ(request.headers.value("connection"), QByteArray("Close"));
        EXPECT_EQ(request.headers.value("content-type"), QByteArray("text/xml; charset=\"UTF-8\""));
        // Left alone, Qt would offer gzip and deflate here; identity asks for the plain body.
        EXPECT_EQ(request.headers.value("accept-encoding"), QByteArray("identity"));
        // A retry sends the call again, parameters and all.
        EXPECT_EQ(request.body, seen.first().body);
        EXPECT_TRUE(request.body.contains("<a xsi:type=\"xsd:int\">2</a>")) << request.body.constData();
    }
    // Rows that are refused before sending have no request to announce and are let through.
    EXPECT_TRUE(debug.contains(QStringLiteral("QmrvSoapClient: SOAP-Request %1").arg(peer.url().toString()))
        || row.requests == 0);
    // Each request after the first is a retry, announced as one.
    for (int retry = 1; retry < row.requests; ++retry)
        EXPECT_TRUE(debug.contains(QStringLiteral("QmrvSoapClient: SOAP add retry %1 missingData ").arg(retry)));
    // One number past the last retry: with 3 requests, retries 1 and 2 are announced and 3 must
    // not be. With 0 or 1 requests it looks for retry 1. The blank after the number keeps 1 from
    // matching 10.
    EXPECT_FALSE(debug.contains(QStringLiteral("retry %1 ").arg(qMax(row.requests, 1))));
    EXPECT_EQ(errors.text(), QByteArray());
}

// GoogleTest accepts only letters, digits and underscores in these names, so a row called
// "soap-1.2" has to be converted. Converted names must stay unique within the table.
INSTANTIATE_TEST_SUITE_P(Peer, SoapScenario, ::testing::ValuesIn(scenarios),
    [](const ::testing::TestParamInfo<Scenario> &info) { return zq::test::paramName(info.param.name); });

} // namespace

namespace {

// Watches the three signals of one client. Make it before the call under test, or signals sent
// during that call are lost.
struct Spies
{
    explicit Spies(QmrvSoapClient &client)
        : results(&client, &QmrvSoapClient::result)
        , faults(&client, &QmrvSoapClient::fault)
        , done(&client, &QmrvSoapClient::done)
    {
    }
    // Turns the event loop 20 times so that a queued signal or a late retry is counted before a
    // test reads the numbers. It does not wait for time to pass.
    void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    QSignalSpy results;
    QSignalSpy faults;
    QSignalSpy done;
};

// The blank in "bad name" makes the call fail while it is being sent, before executeSync starts to
// wait. The wait has to notice that the call has already ended; otherwise it would sit there for a
// done that has been and gone.
TEST(SoapClient, ExecuteSyncReturnsAfterAFaultDuringSending)
{
    zq::test::StderrCapture errors;
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    QmrvSoapClient client(peer.url(), QStringLiteral("bad name"));
    Spies spies(client);
    EXPECT_FALSE(client.executeSync(true, 3));
    EXPECT_EQ(client.errorText(), QStringLiteral("system: invalid request"));
    EXPECT_EQ(spies.faults.count(), 1);
    EXPECT_EQ(spies.done.count(), 1);
    // Ended: a second wait returns at once and sends nothing.
    client.setMethod(QStringLiteral("good"));
    // The corrected method name does not revive the client: the answer stays false and the peer
    // sees no request.
    EXPECT_FALSE(client.executeSync());
    spies.settle();
    EXPECT_EQ(spies.done.count(), 1);
    EXPECT_TRUE(peer.requests().isEmpty());
    EXPECT_EQ(errors.text(), QByteArray());
}

// No setTimeout is called here, so the limit for synchronous calls is what ends the wait. It ends
// as an abort, category 1, and the 2 retries are not used: the peer sees one request.
TEST(SoapClient, ExecuteSyncEndsAfterTheDefaultWaitWithoutATimeout)
{
    zq::test::MessageCapture debug;
    zq::test::StderrCapture errors;
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    peer.setScript({ SoapPeer::silent() });
    EXPECT_EQ(QmrvSoapClient::defaultSyncTimeout(), 60000);
    // This default is shared by all clients of the process; 100 ms keeps the test short.
    QmrvSoapClient::setDefaultSyncTimeout(100);
    QmrvSoapClient client(peer.url(), QStringLiteral("add"));
    const bool ok = client.executeSync(false, 2);
    // Set back directly after the call and before the checks, so a failing check cannot leave 100
    // ms to the tests that follow.
    QmrvSoapClient::setDefaultSyncTimeout(60000);
    EXPECT_FALSE(ok);
    EXPECT_EQ(client.errorCategory(), 1);
    EXPECT_EQ(client.errorText(), QStringLiteral("SOAP Client: aborted"));
    EXPECT_EQ(peer.requests().size(), 1);
    EXPECT_TRUE(debug.contains(QStringLiteral("QmrvSoapClient: SOAP-Request aborted")));
    EXPECT_EQ(errors.text(), QByteArray());
}

TEST(SoapClient, AbortEndsOnceAndSendsNothingMore)
{
    zq::test::MessageCapture debug;
    zq::test::StderrCapture errors;
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    peer.setScript({ SoapPeer::silent() });
    QmrvSoapClient client(peer.url(), QStringLiteral("add"));
    Spies spies(client);
    client.execute(3);
    // The request must have reached the peer first, so that abort meets a call that is really
    // under way.
    ASSERT_TRUE(zq::test::waitFor([&] { return peer.requests().size() == 1; }));
    client.abort();
    // Read without turning the event loop, so fault and done must have been sent from within abort
    // itself.
    EXPECT_EQ(spies.faults.count(), 1);
    EXPECT_EQ(spies.done.count(), 1);
    // After an abort the client stays ended: this call adds no signal and no request, and the
    // error fields keep their values.
    client.execute(3);
    spies.settle();
    EXPECT_EQ(spies.results.count(), 0);
    EXPECT_EQ(spies.faults.count(), 1);
    EXPECT_EQ(spies.done.count(), 1);
    EXPECT_EQ(client.errorText(), QStringLiteral("SOAP Client: aborted"));
    EXPECT_EQ(client.errorCategory(), 1);
    EXPECT_EQ(client.errorCode(), 0);
    EXPECT_EQ(peer.requests().size(), 1);
    EXPECT_EQ(errors.text(), QByteArray());
}

// A client that has finished normally can send its call again, unlike one that was aborted. The
// signals belong to the first run only; the second run just renews the data.
TEST(SoapClient, SecondExecuteSendsAgainWithoutSignals)
{
    zq::test::MessageCapture debug;
    zq::test::StderrCapture errors;
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    peer.setScript({ SoapPeer::answer(soapPeerBody("int")) });
    QmrvSoapClient client(peer.url(), QStringLiteral("add"));
    client.param(QStringLiteral("a")) = 1;
    Spies spies(client);
    client.execute();
    ASSERT_TRUE(zq::test::waitFor([&] { return spies.done.count() == 1; }));
    client.execute();
    // No signal tells about the second run, so the test polls the peer and the returned data
    // instead.
    ASSERT_TRUE(zq::test::waitFor([&] { return peer.requests().size() == 2; }));
    ASSERT_TRUE(zq::test::waitFor([&] { return client.returnData().toInt() == 5; }));
    spies.settle();
    EXPECT_EQ(spies.results.count(), 1);
    EXPECT_EQ(spies.done.count(), 1);
    // The parameters outlive the first run, so both bodies are the same byte for byte.
    EXPECT_EQ(peer.requests().at(1).body, peer.requests().at(0).body);
    EXPECT_EQ(errors.text(), QByteArray());
}

TEST(SoapClient, WithoutWidgetsTheDefaultAnswerIsNo)
{
    zq::test::MessageCapture debug;
    zq::test::StderrCapture errors;
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    peer.setScript({ SoapPeer::answer(soapPeerBody("html")) });
    // An empty function puts the default prompt back in place of one set by an earlier test; in
    // this program the default answers No.
    QmrvSoapClient::setFailurePrompt({});
    // Listed before and after the call, so that log files already in the home folder do not
    // disturb the check.
    const QStringList before = QDir::home().entryList({ QStringLiteral("soap_failure_*") });
    QmrvSoapClient client(peer.url(), QStringLiteral("add"));
    EXPECT_FALSE(client.executeSync());
    EXPECT_EQ(client.errorText(), QStringLiteral("SOAP: Error Parsing Response"));
    EXPECT_EQ(QDir::home().entryList({ QStringLiteral("soap_failure_*") }), before);
    EXPECT_EQ(errors.text(), QByteArray());
}

// The peer plays the proxy here. Names under .invalid are reserved and never resolve, so the call
// can succeed only if the client leaves the host name to the proxy.
TEST(SoapClient, ProxyCarriesTheCall)
{
    zq::test::MessageCapture debug;
    zq::test::StderrCapture errors;
    SoapPeer proxy;
    ASSERT_TRUE(proxy.listen());
    proxy.setScript({ SoapPeer::answer(soapPeerBody("int")) });
    QmrvSoapClient client(QUrl(QStringLiteral("http://soap.invalid/call")), QStringLiteral("add"));
    client.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.url().port()));
    EXPECT_TRUE(client.executeSync());
    EXPECT_EQ(client.returnData().toInt(), 5);
    ASSERT_EQ(proxy.requests().size(), 1);
    // A proxy is sent the full URL in the request line, where a direct call has only the path, as
    // in "POST /soap".
    EXPECT_EQ(proxy.requests().first().requestLine, QByteArray("POST http://soap.invalid/call HTTP/1.1"));
    EXPECT_EQ(errors.text(), QByteArray());
}

// The client cannot know this class, so it depends on the slot names soapResult and soapFault,
// which must be kept. Q_OBJECT makes them known to Qt and needs the .moc include at the end.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<QmrvSoapClient *> results;
    QList<QmrvSoapClient *> faults;
public slots:
    void soapResult(QmrvSoapClient *client) { results << client; }
    void soapFault(QmrvSoapClient *client) { faults << client; }
};

// The call is refused inside execute, yet the slot runs only once the event loop turns. A receiver
// is therefore not called back before execute has returned.
TEST(SoapClient, ReceiverSlotsGetTheClientQueued)
{
    zq::test::StderrCapture errors;
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    Receiver receiver;
    QmrvSoapClient client(peer.url(), QStringLiteral("bad name"), &receiver);
    // Tags are the caller's own data and travel with the client, so a slot can tell which call it
    // got. A name that was never set gives an invalid QVariant.
    client.setTag(QStringLiteral("row"), 3);
    client.execute();
    EXPECT_TRUE(receiver.faults.isEmpty()); // queued, not yet delivered
    ASSERT_TRUE(zq::test::waitFor([&] { return !receiver.faults.isEmpty(); }));
    EXPECT_EQ(receiver.faults.first(), &client);
    EXPECT_TRUE(receiver.results.isEmpty());
    EXPECT_EQ(client.tag(QStringLiteral("row")).toInt(), 3);
    EXPECT_FALSE(client.tag(QStringLiteral("none")).isValid());
    // The description is the error text, a blank line and then the method that was called.
    EXPECT_EQ(client.errorDescription(), QStringLiteral("system: invalid request\n\nmethod: bad name"));
    EXPECT_EQ(errors.text(), QByteArray());
}

// Qt's error strings name the URL; the client's texts never show its user info.
TEST(SoapClient, ErrorTextsHideTheUserInfo)
{
    zq::test::MessageCapture debug;
    zq::test::StderrCapture errors;
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    // The 502 is tried again and the 500 ends the call, so one retry is enough to cover the texts
    // of both failures.
    peer.setScript({ SoapPeer::answer(soapPeerBody("html"), 502), SoapPeer::answer(soapPeerBody("text"), 500) });
    QUrl url = peer.url();
    url.setUserInfo(QStringLiteral("ada:url-secret"));
    QmrvSoapClient client(url, QStringLiteral("add"));
    EXPECT_FALSE(client.executeSync(false, 1));
    EXPECT_EQ(client.errorCategory(), 2);
    EXPECT_TRUE(client.errorText().startsWith(QStringLiteral("SOAP Network: Socket Error ")));
    // The address itself must still be there, which shows that the user info was removed and not
    // the whole URL left out.
    EXPECT_TRUE(client.errorText().contains(peer.url().toString())) << qPrintable(client.errorText());
    EXPECT_FALSE(client.errorDescription().contains(QStringLiteral("url-secret"))) << qPrintable(client.errorText());
    // A URL stripped of its password alone would still read "ada@" before the host, so the user
    // name is looked for as well.
    EXPECT_FALSE(client.errorText().contains(QStringLiteral("ada@"))) << qPrintable(client.errorText());
    for (const QString &line : debug.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("url-secret"))) << qPrintable(line);
    EXPECT_EQ(errors.text(), QByteArray());
}

// One value and the bytes it must turn into. The test searches for expected anywhere in the body,
// so a row names only the part it cares about.
struct RequestText
{
    const char *name;
    std::function<void(QmrvSoapClient &)> fill;
    QByteArray expected; // part of the body sent
};

// How values are written. A CR becomes &#13; because the receiving parser would drop a literal one
// before LF. A double gets 17 significant digits, enough to read back the same number. The bytes
// 00 FF are split into the 6-bit groups 0, 15 and 60, which are A, P and 8, plus one "=" as
// padding. Naming a member without giving it a value creates it as nil, while a call without
// members is a bare <add/>.
const RequestText requestTexts[] = {
    { "cr-as-reference", [](QmrvSoapClient &c) { c.param(QStringLiteral("t")) = QStringLiteral("a\r\nb<&"); },
        "<t xsi:type=\"xsd:string\">a&#13;\nb&lt;&amp;</t>" },
    { "utf8", [](QmrvSoapClient &c) { c.param(QStringLiteral("t")) = QStringLiteral("\u00fc\u20ac"); },
        "<t xsi:type=\"xsd:string\">\xc3\xbc\xe2\x82\xac</t>" },
    { "double-full", [](QmrvSoapClient &c) { c.param(QStringLiteral("d")) = 1e-9; },
        "<d xsi:type=\"xsd:double\">1.0000000000000001e-09</d>" },
    { "bytes", [](QmrvSoapClient &c) { c.param(QStringLiteral("y")) = QByteArray("\x00\xff", 2); },
        "<y xsi:type=\"xsd:base64Binary\">AP8=</y>" },
    { "bool", [](QmrvSoapClient &c) { c.param(QStringLiteral("b")) = true; }, "<b xsi:type=\"xsd:boolean\">true</b>" },
    { "infinity", [](QmrvSoapClient &c) { c.param(QStringLiteral("d")) = -std::numeric_limits<double>::infinity(); },
        "<d xsi:type=\"xsd:double\">-INF</d>" },
    { "int-text", [](QmrvSoapClient &c) { c.param(QStringLiteral("n")).setIntText(QStringLiteral("-17")); },
        "<n xsi:type=\"xsd:int\">-17</n>" },
    { "std-string", [](QmrvSoapClient &c) { c.param(QStringLiteral("s")) = std::string("std"); },
        "<s xsi:type=\"xsd:string\">std</s>" },
    { "c-string", [](QmrvSoapClient &c) { c.param(QStringLiteral("s")) = "plain"; },
        "<s xsi:type=\"xsd:string\">plain</s>" },
    { "empty-member", [](QmrvSoapClient &c) { c.param(QStringLiteral("e")); }, "<e xsi:nil=\"true\"/>" },
    { "namespaces", [](QmrvSoapClient &) {}, "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"" },
    { "no-stray-item", [](QmrvSoapClient &) {}, "<add/>" },
};

class SoapRequestText : public ::testing::TestWithParam<RequestText>
{
};

// Sends the call for real and looks at the body the peer received, not at text taken from the
// client. The answer is always a readable one, so only the request side can fail.
TEST_P(SoapRequestText, BodyHoldsTheValue)
{
    zq::test::MessageCapture debug;
    zq::test::StderrCapture errors;
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    peer.setScript({ SoapPeer::answer(soapPeerBody("int")) });
    QmrvSoapClient client(peer.url(), QStringLiteral("add"));
    GetParam().fill(client);
    EXPECT_TRUE(client.executeSync());
    ASSERT_EQ(peer.requests().size(), 1);
    const QByteArray body = peer.requests().first().body;
    EXPECT_TRUE(body.contains(GetParam().expected)) << body.constData();
    EXPECT_FALSE(body.contains("1999"));
    EXPECT_EQ(errors.text(), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Values, SoapRequestText, ::testing::ValuesIn(requestTexts), [](const ::testing::TestParamInfo<RequestText> &info) {
        // Hyphens are not allowed in GoogleTest names, so "cr-as-reference" becomes
        // "cr_as_reference".
        std::string name = info.param.name;
        // Taken by reference, so the change is made in name itself.
        for (char &c : name)
            if (c == '-')
                c = '_';
        return name;
    });

} // namespace

#include "soap_client_test.moc"
