// Connect dialog of the backup program: the server host (offering the
// remembered hosts) and its password.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

class ConnectWindow : public QDialog
{
    Q_OBJECT
public:
    explicit ConnectWindow(QWidget *parent = nullptr);

    QString host() const;
    QString password() const;
    void setButtonText(const QString &text);

public Q_SLOTS:
    void setCurrentServer(const QString &host);

Q_SIGNALS:
    // Kept in the dialog's interface; nothing emits it.
    void doAction(QString host, QString password);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QComboBox *hostBox = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QPushButton *acceptButton = nullptr;
};
