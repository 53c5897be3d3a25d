/*
 * Reads the system proxy from the process environment and passes its URL on as a ProxyServer text.
 */
#include "shared/qmrv_system_proxy.h"

#include "shared/qmrv_proxy_server_text.h"

#include <QtGlobal>

QmrvSystemProxySettings QmrvEnvironmentProxySource::read() const
{
    QString url = qEnvironmentVariable("http_proxy");
    // A variable set to an empty text counts as not set.
    if (url.isEmpty())
        url = qEnvironmentVariable("HTTP_PROXY");
    QmrvSystemProxySettings settings;
    settings.proxyEnable = !url.isEmpty();
    settings.proxyServer = qmrvProxyServerTextFromUrl(url);
    return settings;
}
