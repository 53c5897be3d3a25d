// Where the proxy dialog takes the system's proxy from. Windows kept it in
// the user's Internet settings; here http_proxy (then HTTP_PROXY) stands in.
#pragma once

#include <QString>

struct QmrvSystemProxySettings
{
    QString proxyServer; // a ProxyServer text
    bool proxyEnable = false;
};

class QmrvSystemProxySource
{
public:
    virtual ~QmrvSystemProxySource() = default;
    virtual QmrvSystemProxySettings read() const = 0;
};

// The proxy of http_proxy, or of HTTP_PROXY when http_proxy is not set;
// enabled when one of them is set. User info in it is never copied.
class QmrvEnvironmentProxySource : public QmrvSystemProxySource
{
public:
    QmrvSystemProxySettings read() const override;
};
