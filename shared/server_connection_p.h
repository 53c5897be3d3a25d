/*
 * Holds what a ServerConnection keeps between signals: its current socket, the received bytes,
 * timers and flags.
 */
#pragma once

#include "shared/line_framer.h"
#include "shared/server_connection.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

class ServerConnectionPrivate
{
public:
    QString prefix;
    // Null until the first doConnect, and again once the socket is deleted.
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
