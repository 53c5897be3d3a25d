// One SOAP 1.1 call over HTTP: the caller names the endpoint and the method,
// fills named parameters, executes, and receives the return data or a fault
// by signal or by waiting. xmlrpc-epi builds and reads the XML (behind a
// reader and a request pass of ours); Qt's network access manager carries it.
// Made for one call: it signals its end once.
#pragma once

#include "shared/qmrv_soap_value.h"

#include <QNetworkProxy>
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QNetworkReply;
class QmrvSoapClientPrivate;

class QmrvSoapClient : public QObject
{
    Q_OBJECT
public:
    // Asked whether to save an unreadable response (title, plain text);
    // true saves it.
    using FailurePrompt = std::function<bool(const QString &title, const QString &text)>;

    QmrvSoapClient(const QUrl &url, const QString &method, QObject *receiver = nullptr);
    ~QmrvSoapClient() override;

    // A new empty member of the parameter struct, for filling.
    QmrvSoapValue param(const QString &name);
    // Parameters whose value the failure log shows as "***" (besides every
    // name that contains "password").
    void setSecret(const QString &name);

    QmrvSoapValue returnData() const;
    QmrvSoapValue returnMember(const QString &name) const;

    void setMethod(const QString &method);
    QString method() const;
    QString errorText() const;
    int errorCategory() const;
    int errorCode() const;
    // The fault's code as the server wrote it ("SOAP-ENV:Client"); empty
    // unless the call ended with a SOAP fault.
    QString faultCodeText() const;
    // "%1\n\nmethod: %2" with errorText and method.
    QString errorDescription() const;

    void setTag(const QString &name, const QVariant &value);
    QVariant tag(const QString &name) const;
    void setProxy(const QNetworkProxy &proxy);
    // Every attempt starts a single-shot timer of ms whose end aborts the call.
    void setTimeout(int ms);
    // Replies larger than this are aborted (default 16 MiB).
    void setMaxResponseSize(qint64 bytes);

    // Runs the call and waits for its end; true when it ended with a result.
    // Without setTimeout the wait ends after defaultSyncTimeout(). On a
    // client that has ended already it returns at once and sends nothing.
    bool executeSync(bool excludeUserInput = false, int maxRetryCount = 0);

    static int defaultSyncTimeout();
    static void setDefaultSyncTimeout(int ms);
    // Asked (on the client's thread) before a failure log is written. An
    // empty prompt restores the default: the message box of
    // qmrv_soap_failure_box.h, which answers No without a QApplication.
    static void setFailurePrompt(const FailurePrompt &prompt);

signals:
    void result(QmrvSoapClient *client);
    void fault(QmrvSoapClient *client);
    void done();

public slots:
    void execute(int maxRetryCount);
    void execute();
    void abort();

protected slots:
    void requestFinished(QNetworkReply *reply);

private slots:
    void resend();
    void checkSize();

private:
    void send(const QByteArray &body);
    void parseResponse(QNetworkReply *reply, const QByteArray &body);
    void endWithResult();
    void endWithFault();
    void setError(int category, const QString &text, int code);

    std::unique_ptr<QmrvSoapClientPrivate> d;
};

Q_DECLARE_METATYPE(QmrvSoapClient *)
