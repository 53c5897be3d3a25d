// The proxy dialog with host and port taken from a stand-in system proxy, a
// user name and a password typed (shown masked).
#include "gallery_page.h"

#include "fake_system_proxy.h"
#include "shared/qmrv_proxy_settings_dialog.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

const zq::gallery::PageRegistration proxyPage({ QStringLiteral("proxy_dialog"), QStringLiteral("Proxy settings"),
    [](const zq::gallery::PageContext &) -> QWidget * {
        auto *dialog = new QmrvProxySettingsDialog;
        dialog->setSystemProxySource(
            zq::test::FakeSystemProxy::make(QStringLiteral("ftp=ftp.example:21;http=proxy.example:3128"), true));
        dialog->findChild<QPushButton *>(QStringLiteral("useIESettingsButton"))->click();
        dialog->findChild<QLineEdit *>(QStringLiteral("editProxyUsername"))->setText(QStringLiteral("alice"));
        dialog->findChild<QLineEdit *>(QStringLiteral("editProxyPassword"))->setText(QStringLiteral("not shown"));
        return dialog;
    },
    {} });

} // namespace
