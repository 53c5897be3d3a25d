#include "tracescope/call_fetch_parameter.h"

#include "platform/protected_secret.h"
#include "tracescope/remote_mode.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <memory>

QSettings *newViewerSettings()
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                         QStringLiteral("tracescope"));
}

FetchParameters FetchParameters::fromSettings()
{
    std::unique_ptr<QSettings> s(newViewerSettings());
    FetchParameters p;
    p.number = s->value(QStringLiteral("number")).toString();
    p.msn = s->value(QStringLiteral("msn")).toString();
    p.code = s->value(QStringLiteral("code")).toString();
    p.host = s->value(QStringLiteral("host"), p.host).toString();
    p.user = s->value(QStringLiteral("user"), p.user).toString();
    p.password = zq::platform::readSecretSetting(*s, QStringLiteral("password"));
    return p;
}

namespace {

QLineEdit *addRow(QGridLayout *grid, const QString &label, const QString &value)
{
    const int row = grid->rowCount();
    auto *edit = new QLineEdit(value);
    auto *text = new QLabel(label);
    text->setBuddy(edit);
    grid->addWidget(text, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

} // namespace

CallFetchParameter::CallFetchParameter(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("title"));
    const FetchParameters p = FetchParameters::fromSettings();
    auto *layout = new QVBoxLayout(this);

    auto *pbx = new QGroupBox(tr("pbx"));
    pbx->setObjectName(QStringLiteral("pbx"));
    auto *pbxGrid = new QGridLayout(pbx);
    m_number = addRow(pbxGrid, tr("number"), p.number);
    m_msn = addRow(pbxGrid, tr("msn"), p.msn);
    m_code = addRow(pbxGrid, tr("code"), p.code);
    m_code->setMaxLength(4);
    m_number->setObjectName(QStringLiteral("number"));
    m_msn->setObjectName(QStringLiteral("msn"));
    m_code->setObjectName(QStringLiteral("code"));
    layout->addWidget(pbx);

    if (!tracescope::isRemoteClient()) {
        auto *server = new QGroupBox(tr("zqsuite"));
        server->setObjectName(QStringLiteral("zqsuite"));
        auto *serverGrid = new QGridLayout(server);
        m_host = addRow(serverGrid, tr("host"), p.host);
        m_user = addRow(serverGrid, tr("user"), p.user);
        m_password = addRow(serverGrid, tr("password"), p.password);
        m_password->setEchoMode(QLineEdit::Password);
        m_host->setObjectName(QStringLiteral("host"));
        m_user->setObjectName(QStringLiteral("user"));
        m_password->setObjectName(QStringLiteral("password"));
        layout->addWidget(server);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(tr("ok"));
    ok->setAutoDefault(true);
    ok->setDefault(true);
    auto *cancel = new QPushButton(tr("cancel"));
    connect(ok, &QPushButton::clicked, this, &CallFetchParameter::accept);
    connect(cancel, &QPushButton::clicked, this, &CallFetchParameter::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void CallFetchParameter::accept()
{
    std::unique_ptr<QSettings> s(newViewerSettings());
    s->setValue(QStringLiteral("number"), m_number->text());
    s->setValue(QStringLiteral("msn"), m_msn->text());
    s->setValue(QStringLiteral("code"), m_code->text());
    if (m_host) {
        s->setValue(QStringLiteral("host"), m_host->text());
        s->setValue(QStringLiteral("user"), m_user->text());
        zq::platform::writeSecretSetting(*s, QStringLiteral("password"), m_password->text());
    }
    s->sync();
    QDialog::accept();
}
