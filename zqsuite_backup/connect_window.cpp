/*
 * Asks for a server host and password, offering the hosts stored in the settings in a box that
 * also takes typed text. The caller sets the button text, runs exec() and reads host() and
 * password() after it returns Accepted.
 */
#include "zqsuite_backup/connect_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

ConnectWindow::ConnectWindow(QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *fields = new QHBoxLayout;
    fields->addWidget(new QLabel(tr("hostname"), this));
    hostBox = new QComboBox(this);
    hostBox->setEditable(true);
    hostBox->setMinimumWidth(140);
    hostBox->addItems(QSettings().value(QStringLiteral("misc/servers")).toStringList());
    fields->addWidget(hostBox);
    fields->addWidget(new QLabel(tr("password"), this));
    passwordEdit = new QLineEdit(this);
    passwordEdit->setEchoMode(QLineEdit::Password);
    fields->addWidget(passwordEdit);
    layout->addLayout(fields);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *abortButton = new QPushButton(tr("action_abort"), this);
    // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter could
    // trigger the abort button when it has the focus.
    abortButton->setAutoDefault(false);
    acceptButton = new QPushButton(this);
    acceptButton->setDefault(true);
    buttons->addWidget(abortButton);
    buttons->addWidget(acceptButton);
    layout->addLayout(buttons);

    connect(abortButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(acceptButton, &QPushButton::clicked, this, &QDialog::accept);
}

QString ConnectWindow::host() const { return hostBox->currentText(); }

QString ConnectWindow::password() const { return passwordEdit->text(); }

void ConnectWindow::setButtonText(const QString &text) { acceptButton->setText(text); }

// Changes the typed text alone: a host that is not in the list is shown without being added.
void ConnectWindow::setCurrentServer(const QString &host) { hostBox->setEditText(host); }

void ConnectWindow::closeEvent(QCloseEvent *event) { event->accept(); }
