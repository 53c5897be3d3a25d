// The failure log of an unreadable response, in a program of its own so that
// the clients' instance numbers start at 0: "soap_failure_%1.log" in the
// home folder with %1 the instance number, written only after Yes, mode
// 0600, secrets masked, and the URL without its user info; the prompt is
// the message box in plain text.
#include "message_capture.h"
#include "modal_answerer.h"
#include "peer_process.h"
#include "soap_peer.h"
#include "soap_peer_bodies.h"
#include "stderr_capture.h"

#include "shared/qmrv_soap_client.h"
#include "shared/qmrv_soap_failure_box.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using zq::test::SoapPeer;

namespace {

// Keeps what one prompt was shown, so the test can compare it after the calls are over.
struct Prompt
{
    QString title;
    QString text;
};

// Sends one open value and two secret ones. adminPassword is masked in the log without being
// marked; pin is masked after setSecret names it, which has to happen before the call.
bool runCall(QmrvSoapClient &client)
{
    client.param(QStringLiteral("user")) = QStringLiteral("ada");
    client.param(QStringLiteral("adminPassword")) = QStringLiteral("pw-one");
    client.param(QStringLiteral("pin")) = 1234;
    client.setSecret(QStringLiteral("pin"));
    return client.executeSync();
}

// Three clients and two calls show that the number in the file name belongs to the client and not
// to the call, and that No leaves nothing on disk.
TEST(SoapFailureLog, ThirdClientWritesItsLogOnlyAfterYes)
{
    zq::test::MessageCapture debug;
    zq::test::StderrCapture errors;
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    peer.setScript({ SoapPeer::answer(zq::test::soapPeerBody("html")) });
    QUrl url = peer.url();
    url.setUserInfo(QStringLiteral("ada:url-secret"));
    const QString home = QDir::homePath();

    QList<Prompt> prompts;
    // The prompt holds this by reference, so changing it later changes the answer without setting
    // the prompt again.
    bool answer = false;
    QmrvSoapClient::setFailurePrompt([&](const QString &title, const QString &text) {
        prompts.append({ title, text });
        return answer;
    });
    QmrvSoapClient first(url, QStringLiteral("login")); // instance 0: answered No
    EXPECT_FALSE(runCall(first));
    // Numbers are given out on construction: this client makes no call but still takes number 1,
    // so the next one writes soap_failure_2.log.
    QmrvSoapClient second(url, QStringLiteral("login")); // instance 1: never runs
    QmrvSoapClient third(url, QStringLiteral("login")); // instance 2: answered Yes
    answer = true;
    EXPECT_FALSE(runCall(third));
    // The prompt refers to local variables of this test, so it is taken out once the calls are
    // done.
    QmrvSoapClient::setFailurePrompt({});

    EXPECT_EQ(first.errorCategory(), 3);
    EXPECT_EQ(third.errorText(), QStringLiteral("SOAP: Error Parsing Response"));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/soap_failure_0.log")));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/soap_failure_1.log")));
    const QString path = home + QStringLiteral("/soap_failure_2.log");
    ASSERT_TRUE(QFileInfo::exists(path));
    struct stat info
    {
    };
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask leaves only the permission bits; 0600 lets the owner read and write and nobody
    // else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The first and the third client asked, so entry 1 is the one answered with Yes.
    ASSERT_EQ(prompts.size(), 2);
    EXPECT_EQ(prompts.at(1).title, QStringLiteral("SOAP Parser Error"));
    // peer.url() has no user info, so the Host line matches only if the client has removed it.
    const QString report = QStringLiteral("SoapCall failed: login\nHost: %1\n").arg(peer.url().toString());
    EXPECT_TRUE(prompts.at(1).text.startsWith(report)) << qPrintable(prompts.at(1).text);
    EXPECT_TRUE(prompts.at(1).text.contains(QStringLiteral("Parser says: ")));
    const QByteArray html = zq::test::soapPeerBody("html");
    // One argument fills both places, since the announced and the received length are both the
    // size of the page.
    EXPECT_TRUE(
        prompts.at(1).text.contains(QStringLiteral("Content-Length Header: %1 Data-Length: %1\n\n").arg(html.size())));
    EXPECT_TRUE(prompts.at(1).text.endsWith(QStringLiteral("Save SOAP response for debugging (%1)?").arg(path)));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.startsWith(report.toUtf8()));
    EXPECT_TRUE(log.contains("\n----- request ------\n"));
    // The response comes last and unchanged, with nothing written after it.
    EXPECT_TRUE(log.endsWith("\n----- response ------\n" + html));
    EXPECT_TRUE(log.contains("<user xsi:type=\"xsd:string\">ada</user>"));
    EXPECT_TRUE(log.contains("<adminPassword xsi:type=\"xsd:string\">***</adminPassword>"));
    // Only the value is masked; name and type stay, so the log still shows the shape of the
    // request.
    EXPECT_TRUE(log.contains("<pin xsi:type=\"xsd:int\">***</pin>"));
    EXPECT_FALSE(log.contains("pw-one"));
    EXPECT_FALSE(log.contains("1234"));
    EXPECT_FALSE(log.contains("url-secret"));
    // The server itself got the real values.
    EXPECT_TRUE(peer.requests().last().body.contains("pw-one"));
    for (const QString &line : debug.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("url-secret"))) << qPrintable(line);
    EXPECT_EQ(errors.text(), QByteArray());
}

// Sets no prompt of its own and relies on the test above having put the default back. That test
// also used up the numbers 0 to 2, so the order of the two matters.
TEST(SoapFailureLog, BoxIsTheDefaultPrompt)
{
    SoapPeer peer;
    ASSERT_TRUE(peer.listen());
    peer.setScript({ SoapPeer::answer(zq::test::soapPeerBody("soap12")) });
    QString title;
    QString text;
    ModalAnswerer answerer;
    // Queued before the call, because the box blocks executeSync until something answers it.
    answerer.push(ModalAnswerer::clickBox(QMessageBox::No, &text, &title));
    QmrvSoapClient client(peer.url(), QStringLiteral("login")); // instance 3
    EXPECT_FALSE(client.executeSync());
    EXPECT_EQ(title, QStringLiteral("SOAP Parser Error"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("SoapCall failed: login\n")));
    EXPECT_EQ(client.errorCategory(), 3);
    EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + QStringLiteral("/soap_failure_3.log")));
}

TEST(SoapFailureLog, BoxIsPlainTextWithYesAndNo)
{
    QString text;
    QString title;
    ModalAnswerer answerer;
    // The assertion leaves only this callback, and without a click the box would stay open.
    answerer.push([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_TRUE(box);
        // The text can hold words from the server; as plain text, tags such as <b> are shown and
        // not applied.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(qmrvSoapFailureBox(QStringLiteral("SOAP Parser Error"), QStringLiteral("<b>server</b> said")));
    answerer.push(ModalAnswerer::clickBox(QMessageBox::No, &text, &title));
    EXPECT_FALSE(qmrvSoapFailureBox(QStringLiteral("SOAP Parser Error"), QStringLiteral("<b>again</b>")));
    // The tags come back as they were passed in, neither removed nor escaped.
    EXPECT_EQ(text, QStringLiteral("<b>again</b>"));
    EXPECT_EQ(title, QStringLiteral("SOAP Parser Error"));
}

} // namespace
