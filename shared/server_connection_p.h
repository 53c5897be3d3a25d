#pragma once

#include "shared/server_connection.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

class ServerConnectionPrivate
{
public:
    QString prefix;
    QPointer<QTcpSocket> socket;
    QTimer reconnectTimer;
    QTimer receiveTimer;
    QTimer vitalTimer;
    int instanceId = 0;
    bool autoReconnect = true;
    bool closing = false;
    ServerConnectionOptions options;
};
