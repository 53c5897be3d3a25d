/*
 * Shows the stored proxy host, port, user name and password in a form and writes them back when
 * the user accepts. The constructor fills the fields from QSettings, and accept() is the step that
 * saves what was edited. The system-settings button only copies host and port from the proxy
 * source into the fields, so a cancelled dialog keeps none of that. The password goes through the
 * platform's secret helpers in both directions, unlike the other values.
 */
#include "shared/qmrv_proxy_settings_dialog.h"

#include "platform/protected_secret.h"
#include "shared/qmrv_proxy_server_text.h"
#include "shared/qmrv_system_proxy.h"
#include "ui_qmrv_proxy_settings_dialog.h"

#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace {

// The constructor and accept() share these keys; changing one orphans the values already stored
// under it.
const QString kHostKey = QStringLiteral("proxy/host");
const QString kPortKey = QStringLiteral("proxy/port");
const QString kUsernameKey = QStringLiteral("proxy/username");
const QString kPasswordKey = QStringLiteral("proxy/password");

} // namespace

class QmrvProxySettingsDialogPrivate
{
public:
    Ui::QmrvProxySettingsDialog ui;
    // Not null at any time, because the setter ignores a null source; useIESettings() relies on
    // this and reads without a check.
    std::unique_ptr<QmrvSystemProxySource> source = std::make_unique<QmrvEnvironmentProxySource>();
};

QmrvProxySettingsDialog::QmrvProxySettingsDialog(QWidget *parent)
    : QDialog(parent)
    , d(new QmrvProxySettingsDialogPrivate)
{
    // Creates the widgets, so it has to come before any use of the fields below.
    d->ui.setupUi(this);
    QSettings settings;
    d->ui.editProxyHost->setText(settings.value(kHostKey).toString());
    // A port that was not stored leaves the field as the form set it up, instead of showing 0.
    if (settings.contains(kPortKey))
        d->ui.editHttpProxyPort->setText(QString::number(settings.value(kPortKey).toInt()));
    d->ui.editProxyUsername->setText(settings.value(kUsernameKey).toString());
    // A password found in clear is protected in place as it is read.
    d->ui.editProxyPassword->setText(zq::platform::readSecretSetting(settings, kPasswordKey));
    connect(d->ui.buttonBox, &QDialogButtonBox::accepted, this, &QmrvProxySettingsDialog::accept);
    connect(d->ui.buttonBox, &QDialogButtonBox::rejected, this, &QmrvProxySettingsDialog::reject);
    connect(d->ui.useIESettingsButton, &QPushButton::clicked, this, &QmrvProxySettingsDialog::useIESettings);
}

// Defined here, where the private class is complete; the unique_ptr in the header could not delete
// a forward-declared type.
QmrvProxySettingsDialog::~QmrvProxySettingsDialog() = default;

// Takes ownership of the source. A null one is ignored and the present source stays in use.
void QmrvProxySettingsDialog::setSystemProxySource(std::unique_ptr<QmrvSystemProxySource> source)
{
    if (source)
        d->source = std::move(source);
}

// Saves the fields and then closes as accepted, even after a failure: the user gets a warning, not
// a second try in the same dialog.
void QmrvProxySettingsDialog::accept()
{
    QSettings settings;
    settings.setValue(kHostKey, d->ui.editProxyHost->text());
    settings.setValue(kPortKey, qmrvProxyPortFromText(d->ui.editHttpProxyPort->text()));
    settings.setValue(kUsernameKey, d->ui.editProxyUsername->text());
    const bool secretStored = zq::platform::writeSecretSetting(settings, kPasswordKey, d->ui.editProxyPassword->text());
    if (!secretStored) {
        // Never in clear: an old clear value goes too.
        zq::platform::SecretForm form = zq::platform::SecretForm::Empty;
        // Called only to learn the form of the stored value; the text it returns is dropped.
        zq::platform::unprotectSecret(settings.value(kPasswordKey).toString(), &form);
        if (form == zq::platform::SecretForm::Clear)
            settings.remove(kPasswordKey);
        qWarning().noquote() << QStringLiteral("QmrvProxySettingsDialog:accept the password cannot be protected "
                                               "and is not stored");
    }
    // Writes out now, so that status() below tells whether this save worked; otherwise QSettings
    // may write later, after the check.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning().noquote()
            << QStringLiteral("QmrvProxySettingsDialog:accept cannot write %1").arg(settings.fileName());
        QMessageBox::warning(
            this, tr("title"), tr("The proxy settings could not be saved to %1.").arg(settings.fileName()));
    } else if (!secretStored) {
        // Shown only when the write itself succeeded, since the text promises that the other
        // settings were saved.
        QMessageBox::warning(this, tr("title"),
            tr("The password could not be stored protected, so it was not saved. The other settings were saved."));
    }
    QDialog::accept();
}

void QmrvProxySettingsDialog::useIESettings()
{
    const QmrvSystemProxySettings system = d->source->read();
    // A server text alone is not enough: the system may keep one while its proxy is switched off.
    // The fields then stay as they are.
    if (system.proxyServer.isEmpty() || !system.proxyEnable) {
        qDebug().noquote() << QStringLiteral("QmrvProxySettingsDialog:useIESettings no system proxy");
        return;
    }
    const QmrvProxyAddress address = qmrvParseProxyServerText(system.proxyServer);
    d->ui.editHttpProxyPort->setText(QString::number(address.port));
    d->ui.editProxyHost->setText(address.host);
}
