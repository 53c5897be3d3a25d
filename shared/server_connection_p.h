#pragma once

#include "shared/line_framer.h"
#include "shared/server_connection.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

class ServerConnectionPrivate
{
public:
    ServerConnectionParams params; // of the last connectToServer
    // From the accepted greeting answer.
    QString userId;
    QString oem;
    QString version;
    QStringList apps;
    bool loggedIn = false; // from the accepted greeting until a drop or a new connect
    QString errorString; // why the last drop happened
    bool lossExplained = false; // errorString is about the current socket
    QString prefix;
    QPointer<QTcpSocket> socket;
    LineFramer framer { ServerConnection::MaxLineLength }; // of the current socket
    QTimer reconnectTimer;
    QTimer receiveTimer;
    QTimer vitalTimer;
    int instanceId = 0;
    bool autoReconnect = true;
    bool closing = false;
    ServerConnectionOptions options;
};
