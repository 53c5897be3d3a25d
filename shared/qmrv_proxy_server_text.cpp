#include "shared/qmrv_proxy_server_text.h"

#include <QStringList>

QmrvProxyAddress qmrvParseProxyServerText(const QString &text)
{
    QString address;
    const QStringList pieces = text.split(QLatin1Char(';'));
    for (const QString &piece : pieces) {
        const int equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0) {
            address = piece;
            break;
        }
        if (piece.leftRef(equals) == QLatin1String("http")) {
            const int next = piece.indexOf(QLatin1Char('='), equals + 1);
            address = piece.mid(equals + 1, next < 0 ? -1 : next - equals - 1);
            break;
        }
    }
    QmrvProxyAddress result;
    const int colon = address.indexOf(QLatin1Char(':'));
    result.host = address.left(colon);
    if (colon >= 0)
        result.port = qmrvProxyPortFromText(address.mid(colon + 1));
    return result;
}

int qmrvProxyPortFromText(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

QString qmrvProxyServerTextFromUrl(const QString &url)
{
    QString rest = url.trimmed();
    const int scheme = rest.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        rest = rest.mid(scheme + 3);
    // Everything up to the last "@" is user info, even where a password holds
    // an unescaped "/" or "@": none of it may become the host.
    const int at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        rest = rest.mid(at + 1);
    const int slash = rest.indexOf(QLatin1Char('/'));
    return slash < 0 ? rest : rest.left(slash);
}
