// The dialog that asks for the exchange and server parameters of a fetch
// run, and the viewer settings it reads and stores.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QSettings;

// The viewer's own settings (organisation "Tarnwick", application "tracescope").
QSettings *newViewerSettings();

struct FetchParameters
{
    QString number; // PBX number; empty: the server's own exchange
    QString msn;
    QString code; // service code, at most 4 characters
    QString host = QStringLiteral("localhost");
    QString user = QStringLiteral("admin");
    QString password; // kept protected in the settings

    static FetchParameters fromSettings();
};

class CallFetchParameter : public QDialog
{
    Q_OBJECT

public:
    explicit CallFetchParameter(QWidget *parent = nullptr);

    // The values accepted, also a password whose protected form could not
    // be stored (a box has said so).
    FetchParameters parameters() const { return m_parameters; }

public slots:
    void accept() override;

private:
    QLineEdit *m_number = nullptr;
    QLineEdit *m_msn = nullptr;
    QLineEdit *m_code = nullptr;
    QLineEdit *m_host = nullptr; // the server edits exist only outside remote mode
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    FetchParameters m_parameters;
};
