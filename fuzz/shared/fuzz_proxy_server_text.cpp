// Fuzz target of the proxy texts from outside (the ProxyServer text and an
// http_proxy value): no crash, the port always within 0 to 65535, and user
// info of an http_proxy value never reaches the host.
#include "fuzz/fuzz_check.h"
#include "shared/qmrv_proxy_server_text.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));

    const QmrvProxyAddress direct = qmrvParseProxyServerText(text);
    CHECK(direct.port >= 0 && direct.port <= 65535);
    CHECK(!direct.host.contains(QLatin1Char(':')) && !direct.host.contains(QLatin1Char(';')));

    const QString server = qmrvProxyServerTextFromUrl(text);
    CHECK(!server.contains(QLatin1Char('@')) && !server.contains(QLatin1Char('/')));
    const QmrvProxyAddress viaUrl = qmrvParseProxyServerText(server);
    CHECK(viaUrl.port >= 0 && viaUrl.port <= 65535);

    const int port = qmrvProxyPortFromText(text);
    CHECK(port >= 0 && port <= 65535);
    return 0;
}
