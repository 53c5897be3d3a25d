// SOAP client: request building, transport, retries, response reading and
// the failure log.
#include "shared/qmrv_soap_client.h"

#include "shared/qmrv_soap_client_p.h"
#include "shared/qmrv_soap_failure_box.h"
#include "shared/soap_request_writer.h"
#include "shared/soap_response_reader.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <xmlrpc-epi/xmlrpc.h>

#include <atomic>
#include <cstring>

namespace {

// fetch_add() returns the old value, so the first client gets number 0, which later names its
// failure log.
std::atomic<int> instanceCounter { 0 };
// In milliseconds, shared by all clients; executeSync() uses it when a client has no timeout of
// its own.
std::atomic<int> syncTimeout { 60000 };
// Function-local, so that a registration made before main finds them built.
QmrvSoapClient::FailurePrompt &failurePrompt()
{
    static QmrvSoapClient::FailurePrompt prompt;
    return prompt;
}

// Uses the registered prompt, or the built-in box when none is set. True means that the response
// is to be saved.
bool askFailurePrompt(const QString &title, const QString &text)
{
    const QmrvSoapClient::FailurePrompt &prompt = failurePrompt();
    return prompt ? prompt(title, text) : qmrvSoapFailureBox(title, text);
}

void debugLine(const QString &text) { qDebug().noquote() << QStringLiteral("QmrvSoapClient: ") + text; }

QString shownUrl(const QUrl &url) { return url.toDisplayString(QUrl::RemoveUserInfo); }

// Qt's error strings name the URL in full, user info and all.
QString shownErrorString(const QNetworkReply *reply)
{
    QString text = reply->errorString();
    if (!reply->url().userInfo().isEmpty()) {
        // The error text may hold the URL in readable or in percent-encoded form, so both are
        // replaced.
        text.replace(reply->url().toString(), shownUrl(reply->url()));
        text.replace(reply->url().toString(QUrl::FullyEncoded), shownUrl(reply->url()));
    }
    return text;
}

// The queued connections to the receiver name their argument type as text, and Qt can deliver it
// only if that name is registered.
int registerPointerType() { return qRegisterMetaType<QmrvSoapClient *>("QmrvSoapClient*"); }

} // namespace

// The client gets no parent, and the receiver does not become its owner, so whoever creates it has
// to delete it. Nothing is sent until execute().
QmrvSoapClient::QmrvSoapClient(const QUrl &url, const QString &method, QObject *receiver)
    : QObject(nullptr)
    , d(new QmrvSoapClientPrivate)
{
    // The static makes the registration run once, with the first client, and before any connection
    // below needs it.
    static const int pointerType = registerPointerType();
    Q_UNUSED(pointerType);
    d->manager = new QNetworkAccessManager(this);
    d->url = url;
    d->method = method;
    d->params = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    d->instanceNumber = instanceCounter.fetch_add(1);
    connect(d->manager, &QNetworkAccessManager::finished, this, &QmrvSoapClient::requestFinished);
    if (receiver) {
        // Connected by name, so any QObject with these slots will do, but a missing slot shows
        // only as a warning at run time. Being queued, the slot runs after the call has ended, and
        // the client must still exist then.
        connect(
            this, SIGNAL(result(QmrvSoapClient *)), receiver, SLOT(soapResult(QmrvSoapClient *)), Qt::QueuedConnection);
        connect(
            this, SIGNAL(fault(QmrvSoapClient *)), receiver, SLOT(soapFault(QmrvSoapClient *)), Qt::QueuedConnection);
    }
    // xmlrpc-epi has no error-print hook: the reader in front of it makes sure
    // it never meets a parse error, so it never prints.
}

QmrvSoapClient::~QmrvSoapClient()
{
    // aborted goes first: abort() emits finished at once, and requestFinished() must not report a
    // fault from a client being destroyed.
    if (d->reply) {
        d->aborted = true;
        d->reply->abort();
    }
    if (d->params)
        XMLRPC_CleanupValue(d->params);
    if (d->response)
        XMLRPC_RequestFree(d->response, 1);
}

// Adds an empty member to the parameter struct and returns a handle through which the caller fills
// it. The struct owns the member, so the handle must not be used after the client is gone.
QmrvSoapValue QmrvSoapClient::param(const QString &name)
{
    const QByteArray id = name.toUtf8();
    XMLRPC_VALUE member = XMLRPC_CreateValueEmpty();
    XMLRPC_SetValueID_Case(member, id.constData(), id.size(), xmlrpc_case_exact);
    XMLRPC_AddValueToVector(d->params, member);
    return QmrvSoapValue(member);
}

// Marks a parameter to be masked in the failure log; names containing "password" are masked
// without it. The request that is sent is not affected.
void QmrvSoapClient::setSecret(const QString &name) { d->secrets.insert(name); }

// Points into the stored response, so it is valid only until the next execute() or the end of the
// client.
QmrvSoapValue QmrvSoapClient::returnData() const { return QmrvSoapValue(d->returnData); }

QmrvSoapValue QmrvSoapClient::returnMember(const QString &name) const { return returnData().member(name); }

// Takes effect with the next execute(); a retry sends the body already built, with the old name.
void QmrvSoapClient::setMethod(const QString &method) { d->method = method; }

QString QmrvSoapClient::method() const { return d->method; }

QString QmrvSoapClient::errorText() const { return d->errorText; }

int QmrvSoapClient::errorCategory() const { return d->errorCategory; }

int QmrvSoapClient::errorCode() const { return d->errorCode; }

QString QmrvSoapClient::faultCodeText() const { return d->faultCodeText; }

QString QmrvSoapClient::errorDescription() const
{
    return QStringLiteral("%1\n\nmethod: %2").arg(d->errorText, d->method);
}

void QmrvSoapClient::setTag(const QString &name, const QVariant &value) { d->tags.insert(name, value); }

QVariant QmrvSoapClient::tag(const QString &name) const { return d->tags.value(name); }

void QmrvSoapClient::setProxy(const QNetworkProxy &proxy) { d->manager->setProxy(proxy); }

// The time allowed for one attempt, not for the whole call: send() starts the timer again for each
// retry. With 5000 ms and two retries, three attempts can take about 15 seconds.
void QmrvSoapClient::setTimeout(int ms)
{
    delete d->timer;
    d->timer = new QTimer(this);
    d->timer->setSingleShot(true);
    d->timer->setInterval(ms);
    connect(d->timer, &QTimer::timeout, this, &QmrvSoapClient::abort);
}

// A response of exactly this many bytes still passes; one byte more ends the call.
void QmrvSoapClient::setMaxResponseSize(qint64 bytes) { d->maxResponseSize = bytes; }

int QmrvSoapClient::defaultSyncTimeout() { return syncTimeout; }

void QmrvSoapClient::setDefaultSyncTimeout(int ms) { syncTimeout = ms; }

// Replaces the prompt for all clients in the process; an empty one brings back the built-in box.
void QmrvSoapClient::setFailurePrompt(const FailurePrompt &prompt) { failurePrompt() = prompt; }

void QmrvSoapClient::execute() { execute(0); }

// Builds the request text from the method and the parameters and hands it to send(). The outcome
// normally arrives later through the signals, but a request that cannot be built ends in a fault
// before this returns.
void QmrvSoapClient::execute(int maxRetryCount)
{
    // An abort is final for the object: no later call sends anything.
    if (d->aborted)
        return;
    d->maxRetries = maxRetryCount;
    if (d->response) {
        // returnData points into this response, so both are dropped together.
        XMLRPC_RequestFree(d->response, 1);
        d->response = nullptr;
        d->returnData = nullptr;
    }

    XMLRPC_REQUEST request = XMLRPC_RequestNew();
    if (!request) {
        setError(1, QStringLiteral("system: out of memory"), 0);
        endWithFault();
        return;
    }
    STRUCT_XMLRPC_REQUEST_OUTPUT_OPTIONS options;
    // Options not set below must be zero, not whatever was on the stack.
    std::memset(&options, 0, sizeof options);
    options.xml_elem_opts.verbosity = xml_elem_pretty;
    options.xml_elem_opts.escaping = xml_elem_markup_escaping;
    options.xml_elem_opts.encoding = "UTF-8";
    options.version = xmlrpc_version_soap_1_1;
    XMLRPC_RequestSetOutputOptions(request, &options);
    const QByteArray method = d->method.toUtf8();
    XMLRPC_RequestSetMethodName(request, method.constData());
    XMLRPC_RequestSetRequestType(request, xmlrpc_request_call);
    // The request gets a copy of its own: the parameters stay for a later
    // execute(), whatever the library does with the references of its data.
    XMLRPC_RequestSetData(request, XMLRPC_DupValueNew(d->params));
    int length = 0;
    // The library allocates the text apart from the request, so the request and its copied data
    // can be freed at once, while the text needs its own XMLRPC_Free().
    char *text = XMLRPC_REQUEST_ToXML(request, &length);
    XMLRPC_RequestFree(request, 1);

    QByteArray body;
    // The text is copied into a QByteArray before it is freed below. A null text skips the
    // amending and counts as a failure.
    const bool written = text && amendSoapRequest(QByteArray(text, length), d->method, d->params, &body);
    if (text)
        XMLRPC_Free(text);
    if (!written) {
        setError(3, QStringLiteral("system: invalid request"), 0);
        endWithFault();
        return;
    }
    send(body);
}

// Posts one attempt, for the first try and for retries alike. It restarts the timeout and clears
// the size flag, so nothing carries over from the attempt before.
void QmrvSoapClient::send(const QByteArray &body)
{
    if (d->timer)
        d->timer->start();
    d->tooLarge = false;
    debugLine(QStringLiteral("SOAP-Request %1").arg(shownUrl(d->url)));
    QNetworkRequest request(d->url);
    request.setRawHeader("User-Agent", "morvSoap 0.01");
    // A null QByteArray would drop the header; it must go, empty.
    request.setRawHeader("SOAPAction", QByteArray(""));
    request.setRawHeader("Connection", "Close");
    request.setRawHeader("Content-Type", "text/xml; charset=\"UTF-8\"");
    // Otherwise Qt asks for gzip and drops the Content-Length after decoding.
    request.setRawHeader("Accept-Encoding", "identity");
    // Kept for resend(), which must send the same bytes, and for the failure log.
    d->lastRequest = body;
    d->reply = d->manager->post(request, body);
    connect(d->reply.data(), &QNetworkReply::readyRead, this, &QmrvSoapClient::checkSize);
}

void QmrvSoapClient::resend()
{
    // The call was queued, so abort() may have run in the meantime; sending now would revive a
    // call that has already reported its fault.
    if (!d->aborted)
        send(d->lastRequest);
}

void QmrvSoapClient::checkSize()
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    // Nothing reads from the reply before it finishes, so bytesAvailable() is the total received
    // so far.
    if (!reply || reply != d->reply || reply->bytesAvailable() <= d->maxResponseSize)
        return;
    // Set before the abort, which runs requestFinished() at once; that method then reports the
    // size, not a cancelled connection.
    d->tooLarge = true;
    reply->abort();
}

// Decides what one finished attempt means: a SOAP fault, a retry, a network error or a response to
// parse. Too large a response is not retried.
void QmrvSoapClient::requestFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    // Only the current reply counts; a late one from an earlier attempt is just deleted.
    if (reply != d->reply)
        return;
    d->reply = nullptr;
    if (d->aborted)
        return; // abort() ends the call itself
    if (d->timer)
        d->timer->stop();
    if (d->tooLarge) {
        setError(2, QStringLiteral("SOAP Network: response too large"), -1);
        endWithFault();
        return;
    }
    const QByteArray body = reply->readAll();
    const qint64 received = body.size();
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    // Without a length header there is nothing to compare, so such a response is not taken as
    // incomplete.
    const qint64 expected = lengthHeader.isValid() ? lengthHeader.toLongLong() : 0;
    const QNetworkReply::NetworkError error = reply->error();

    // A SOAP fault is the answer whatever the HTTP status (php-soap sends 500).
    if (error != QNetworkReply::NoError && !body.isEmpty() && readSoapResponse(body).kind == SoapResponse::Fault) {
        // Such a fault ends the call without a retry, since the server has given its answer; an
        // error status with any other body goes on to the retry check.
        parseResponse(reply, body);
        return;
    }
    // A connection can close early without a network error. With 500 bytes announced and 420
    // received, the attempt counts as failed.
    const bool incomplete = lengthHeader.isValid() && received != expected;
    if (error != QNetworkReply::NoError || incomplete) {
        // The limit counts repeats, not attempts: with maxRetries 2 the request goes out at most
        // three times.
        if (d->retryCount < d->maxRetries) {
            ++d->retryCount;
            debugLine(QStringLiteral("SOAP %1 retry %2 missingData %3 / %4 error %5")
                          .arg(d->method)
                          .arg(d->retryCount)
                          .arg(received)
                          .arg(expected)
                          .arg(int(error)));
            // Queued, so that this handler is done with the old reply before the next attempt is
            // posted.
            QMetaObject::invokeMethod(this, "resend", Qt::QueuedConnection);
        } else if (error != QNetworkReply::NoError) {
            setError(2, QStringLiteral("SOAP Network: Socket Error %1").arg(shownErrorString(reply)), int(error));
            endWithFault();
        } else {
            setError(2, QStringLiteral("SOAP Network: Not all data received: %1/%2").arg(received).arg(expected), -1);
            endWithFault();
        }
        return;
    }
    parseResponse(reply, body);
}

// Turns a complete body into a result, a SOAP fault or a parse failure. The project's own reader
// judges the body first, and the library sees only the normalized text of a body it accepted.
void QmrvSoapClient::parseResponse(QNetworkReply *reply, const QByteArray &body)
{
    if (d->timer)
        d->timer->stop();
    if (d->response) {
        XMLRPC_RequestFree(d->response, 1);
        d->response = nullptr;
        d->returnData = nullptr;
    }
    const SoapResponse read = readSoapResponse(body);
    if (read.kind != SoapResponse::Invalid) {
        STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options;
        std::memset(&options, 0, sizeof options);
        options.xml_elem_opts.encoding = "UTF-8";
        d->response = XMLRPC_REQUEST_FromXML(read.normalized.constData(), read.normalized.size(), &options);
    }
    XMLRPC_VALUE data = d->response ? XMLRPC_RequestGetData(d->response) : nullptr;
    if (read.kind == SoapResponse::Fault && data) {
        // Looked up without case, never through the library's process-wide default.
        const QString code
            = QmrvSoapValue(XMLRPC_VectorGetValueWithID_Case(data, "faultCode", xmlrpc_case_insensitive)).toString();
        const QString text
            = QmrvSoapValue(XMLRPC_VectorGetValueWithID_Case(data, "faultString", xmlrpc_case_insensitive)).toString();
        // A fault code need not be a number: "42" gives errorCode 42, while "Server" gives 0. The
        // text itself stays available through faultCodeText().
        bool numeric = false;
        const int number = code.toInt(&numeric);
        setError(4, text, numeric ? number : 0);
        // Must follow setError(), which clears this field.
        d->faultCodeText = code;
        endWithFault();
        return;
    }
    if (read.kind == SoapResponse::Invalid || !d->response) {
        const QString path = QDir::homePath() + QStringLiteral("/soap_failure_%1.log").arg(d->instanceNumber);
        const QByteArray lengthHeader = reply->rawHeader("Content-Length");
        const QString report
            = QStringLiteral("SoapCall failed: %1\nHost: %2\nParser says: %3\n"
                             "Content-Length Header: %4 Data-Length: %5\n\n")
                  .arg(d->method, shownUrl(d->url), read.error.isEmpty() ? QStringLiteral("no response") : read.error,
                      QString::fromLatin1(lengthHeader))
                  .arg(body.size());
        // arg() applies to this literal alone, so a '%' in the report is left as it is.
        const QString question = report + QStringLiteral("Save SOAP response for debugging (%1)?").arg(path);
        // Nothing is written to disk unless the prompt says yes; either way the call ends in the
        // same fault below.
        if (askFailurePrompt(QStringLiteral("SOAP Parser Error"), question)) {
            // QSaveFile replaces the target only on commit(), so a failed write leaves an earlier
            // log of that name intact.
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                // Restricted to the owner before any content is written, because the log holds the
                // request and the response.
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                file.write(report.toUtf8());
                file.write("\n----- request ------\n");
                const QSet<QString> secrets = d->secrets;
                file.write(maskSoapRequest(d->lastRequest, [&secrets](const QString &name) {
                    return secrets.contains(name) || name.contains(QLatin1String("password"), Qt::CaseInsensitive);
                }));
                file.write("\n----- response ------\n");
                file.write(body);
                if (!file.commit())
                    debugLine(QStringLiteral("failure log %1: %2").arg(path, file.errorString()));
            } else {
                debugLine(QStringLiteral("failure log %1: %2").arg(path, file.errorString()));
            }
        }
        setError(3, QStringLiteral("SOAP: Error Parsing Response"), 0);
        endWithFault();
        return;
    }
    // One part is the data itself; several are the members of a struct.
    d->returnData = read.parts == 1 ? XMLRPC_VectorRewind(data) : data;
    // Clears what an earlier failure may have left, before the result signal lets receivers look.
    d->errorText.clear();
    d->errorCategory = 0;
    d->errorCode = 0;
    d->faultCodeText.clear();
    endWithResult();
}

// Ends the call with a fault of category 1; the timeouts also end here. It can come while a reply
// is running, or between two attempts when there is none.
void QmrvSoapClient::abort()
{
    debugLine(QStringLiteral("SOAP-Request aborted"));
    // Set before the reply is aborted: that runs requestFinished() at once, which must return
    // without reporting a network error of its own.
    d->aborted = true;
    if (d->timer)
        d->timer->stop();
    if (d->reply)
        d->reply->abort();
    setError(1, QStringLiteral("SOAP Client: aborted"), 0);
    endWithFault();
}

// Runs the call in a local event loop and returns whether it succeeded. Other events are handled
// meanwhile, so slots and timers of the program can run before this returns.
bool QmrvSoapClient::executeSync(bool excludeUserInput, int maxRetryCount)
{
    // A call that is already over returns its known outcome, since no further done() would come to
    // end the loop.
    if (d->finished || d->aborted)
        return d->succeeded;
    QEventLoop loop;
    // Queued because execute() can fail before the loop starts; a direct quit() would then be lost
    // and the loop would not end.
    connect(this, &QmrvSoapClient::done, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer fallback;
    // Started once, so it limits the whole call including retries, whereas a timer from
    // setTimeout() starts anew with each attempt.
    if (!d->timer) {
        fallback.setSingleShot(true);
        connect(&fallback, &QTimer::timeout, this, &QmrvSoapClient::abort);
        fallback.start(defaultSyncTimeout());
    }
    execute(maxRetryCount);
    // Excluded user input is held back, not discarded; it is delivered once the loop has ended.
    loop.exec(excludeUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    return d->succeeded;
}

// Category 1 is lack of memory or an abort, 2 the network, including too large or incomplete
// responses, 3 a request that cannot be built or a response that cannot be parsed, and 4 a SOAP
// fault from the server.
void QmrvSoapClient::setError(int category, const QString &text, int code)
{
    d->errorCategory = category;
    d->errorText = text;
    d->errorCode = code;
    d->faultCodeText.clear();
}

// The first ending wins: once finished is set, a later result or fault emits nothing, so receivers
// hear of one outcome.
void QmrvSoapClient::endWithResult()
{
    if (d->finished)
        return;
    // The flags are set before the signals, so a directly connected slot already sees the final
    // state.
    d->finished = true;
    d->succeeded = true;
    emit result(this);
    emit done();
}

void QmrvSoapClient::endWithFault()
{
    if (d->finished)
        return;
    d->finished = true;
    // The outcome comes first and done() second, so the loop in executeSync() is told to quit only
    // after direct receivers of the fault have run.
    emit fault(this);
    emit done();
}

// The meta-object code in this object file, so that a program that does not
// use the client does not link it through the library's shared moc file.
#include "moc_qmrv_soap_client.cpp"
