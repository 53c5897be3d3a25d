// Lets the user enter an HTTP proxy (host, port, user name, password), kept in
// the running program's settings, group "proxy", the password protected; the
// host and port can be taken over from the system's proxy.
#pragma once

#include <QDialog>

#include <memory>

class QmrvProxySettingsDialogPrivate;
class QmrvSystemProxySource;

class QmrvProxySettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QmrvProxySettingsDialog(QWidget *parent = nullptr);
    ~QmrvProxySettingsDialog() override;

    // Where the system-settings button reads the system's proxy; the
    // environment's http_proxy unless set.
    void setSystemProxySource(std::unique_ptr<QmrvSystemProxySource> source);

public Q_SLOTS:
    void accept() override;

private Q_SLOTS:
    void useIESettings();

private:
    std::unique_ptr<QmrvProxySettingsDialogPrivate> d;
};
