/*
 * Loads the fetch parameters from the viewer settings, shows them in a dialog and writes the
 * edited values back when the user accepts. Loading and storing use the same keys, and the
 * password goes through the platform's secret functions in both directions. In remote mode the
 * server group is not built, and the stored server values then stay as they were. Cancelling
 * writes nothing.
 */
#include "tracescope/call_fetch_parameter.h"

#include "platform/protected_secret.h"
#include "suite_facts.h"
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

// The caller owns the returned object; the callers here hold it in a unique_ptr.
QSettings *newViewerSettings()
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral(ZQ_SUITE_ORGANISATION),
        QStringLiteral("tracescope"));
}

FetchParameters FetchParameters::fromSettings()
{
    std::unique_ptr<QSettings> s(newViewerSettings());
    FetchParameters p;
    p.number = s->value(QStringLiteral("number")).toString();
    p.msn = s->value(QStringLiteral("msn")).toString();
    p.code = s->value(QStringLiteral("code")).toString();
    // The member's initial value serves as the default, so a missing key gives "localhost", while
    // a key that is present wins even if its text is empty.
    p.host = s->value(QStringLiteral("host"), p.host).toString();
    p.user = s->value(QStringLiteral("user"), p.user).toString();
    p.password = zq::platform::readSecretSetting(*s, QStringLiteral("password"));
    return p;
}

namespace {

// A group box titled by its key, with one labelled edit per row; the edits
// are named by their keys.
QList<QLineEdit *> addGroup(QVBoxLayout *layout, const char *key, const QList<QPair<const char *, QString>> &rows)
{
    auto *box = new QGroupBox(CallFetchParameter::tr(key));
    box->setObjectName(QLatin1String(key));
    auto *grid = new QGridLayout(box);
    QList<QLineEdit *> edits;
    for (const auto &row : rows) {
        auto *edit = new QLineEdit(row.second);
        edit->setObjectName(QLatin1String(row.first));
        auto *label = new QLabel(CallFetchParameter::tr(row.first));
        label->setBuddy(edit);
        // Read once, before the label goes in, because adding the label raises the count. An empty
        // grid already reports 1, so the first pair lands in row 1 and the next in row 2.
        const int at = grid->rowCount();
        grid->addWidget(label, at, 0);
        grid->addWidget(edit, at, 1);
        edits << edit;
    }
    layout->addWidget(box);
    return edits;
}

} // namespace

CallFetchParameter::CallFetchParameter(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("title"));
    const FetchParameters p = FetchParameters::fromSettings();
    auto *layout = new QVBoxLayout(this);

    const QList<QLineEdit *> pbx
        = addGroup(layout, "pbx", { { "number", p.number }, { "msn", p.msn }, { "code", p.code } });
    // The edits come back in the order of the rows above, so a new or moved row shifts these
    // indexes.
    m_number = pbx.at(0);
    m_msn = pbx.at(1);
    m_code = pbx.at(2);
    // The limit also cuts text already in the edit: a stored "12345" appears as "1234" and is
    // saved that way on accept.
    m_code->setMaxLength(4);

    if (!tracescope::isRemoteClient()) {
        const QList<QLineEdit *> server
            = addGroup(layout, "zqsuite", { { "host", p.host }, { "user", p.user }, { "password", p.password } });
        m_host = server.at(0);
        m_user = server.at(1);
        m_password = server.at(2);
        m_password->setEchoMode(QLineEdit::Password);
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
    // The three server edits are created together, so testing one pointer covers them all; in
    // remote mode they are null.
    if (m_host) {
        s->setValue(QStringLiteral("host"), m_host->text());
        s->setValue(QStringLiteral("user"), m_user->text());
        zq::platform::writeSecretSetting(*s, QStringLiteral("password"), m_password->text());
    }
    s->sync();
    QDialog::accept();
}
