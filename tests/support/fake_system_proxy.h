// A system proxy source that returns what the test set, for the proxy dialog.
#pragma once

#include "shared/qmrv_system_proxy.h"

#include <memory>

namespace zq::test {

class FakeSystemProxy : public QmrvSystemProxySource
{
public:
    FakeSystemProxy(const QString &proxyServer, bool proxyEnable)
    {
        m_settings.proxyServer = proxyServer;
        m_settings.proxyEnable = proxyEnable;
    }
    QmrvSystemProxySettings read() const override { return m_settings; }

    static std::unique_ptr<QmrvSystemProxySource> make(const QString &proxyServer, bool proxyEnable)
    {
        return std::make_unique<FakeSystemProxy>(proxyServer, proxyEnable);
    }

private:
    QmrvSystemProxySettings m_settings;
};

} // namespace zq::test
