// The proxy texts that come from outside the program: the system's
// "ProxyServer" text (an address, or a ";" list of "scheme=address"), the
// http_proxy variable that stands in for it here, and typed port numbers.
#pragma once

#include <QString>

struct QmrvProxyAddress
{
    QString host;
    int port = 0; // 0 when absent, not a number, or outside 1 to 65535
};

// Host and port of the HTTP proxy named by a ProxyServer text.
QmrvProxyAddress qmrvParseProxyServerText(const QString &text);

// A port typed or stored as text; 0 unless it is a number from 1 to 65535
// (a larger one would wrap in a 16-bit port).
int qmrvProxyPortFromText(const QString &text);

// The ProxyServer text (host:port) of an http_proxy value such as
// "http://user:password@proxy:3128/": scheme, user info and path dropped.
QString qmrvProxyServerTextFromUrl(const QString &url);
