#pragma once

#include "shared/qmrv_soap_client.h"

#include <QMap>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QTimer>

typedef struct _xmlrpc_request *XMLRPC_REQUEST;

class QmrvSoapClientPrivate
{
public:
    QNetworkAccessManager *manager = nullptr; // child of the client
    QPointer<QNetworkReply> reply; // the running one
    QUrl url;
    QString method;
    XMLRPC_VALUE params = nullptr; // struct of the call's parameters, kept for repeated attempts
    QSet<QString> secrets;
    QMap<QString, QVariant> tags;
    XMLRPC_VALUE returnData = nullptr; // owned by response
    XMLRPC_REQUEST response = nullptr;
    QString errorText;
    int errorCategory = 0;
    int errorCode = 0;
    QString faultCodeText;
    bool finished = false; // ended by result or fault
    bool succeeded = false; // ended by result
    bool aborted = false; // abort() ran: nothing more is sent
    bool tooLarge = false; // the running reply passed maxResponseSize
    int instanceNumber = 0;
    QTimer *timer = nullptr; // child of the client
    QByteArray lastRequest;
    int maxRetries = 0;
    int retryCount = 0;
    qint64 maxResponseSize = 16 * 1024 * 1024;
};
