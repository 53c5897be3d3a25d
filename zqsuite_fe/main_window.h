// The frontend's only window: the tool bar that launches the suite's tools
// and shows the server version, a busy indicator and the status lamp, and a
// centre that shows a message or the server's web user interface. It owns
// the local server child and the session login.
#pragma once

#include "shared/server_connection.h"
#include "zqsuite_fe/server_process.h"
#include "zqsuite_fe/startup.h"

#include <QMainWindow>
#include <QTimer>

#include <functional>

class ChaseWidget;
class QLabel;
class QStackedWidget;
class WebBrowser;
class zqsock_login;

struct MainWindowOptions
{
    QString programFolder; // the tools' folder; empty: this program's folder
    ServerProcessOptions server; // the server child's timing
    ServerConnectionOptions connection; // the session connection's timing
    int loginRetryInterval = 30000; // ms between login attempts
    int sessionCheckInterval = 60000; // ms between session checks once logged in
    std::function<void()> quit; // ends the application; empty: QCoreApplication::quit
};

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(const StartupState &startup, const MainWindowOptions &options = {}, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The first base from first in steps of step (below last) whose ports
    // are all free, or -1.
    static int findFreePortBase(int first, int last, int step);
    // Size and place on a screen: at most 900 by 800, 60 and 80 pixels less
    // than the screen, centred.
    static QRect placement(const QRect &screen);

    // Paints the lamp green (ok) or red.
    void setStatus(bool ok);

    int portBase() const { return m_portBase; }
    WebBrowser *browser() const { return m_browser; }
    zqsock_login *login() const { return m_login; }
    QTimer *loginTimer() { return &m_loginTimer; }
    bool hasSession() const { return m_sessionOk; }

public Q_SLOTS:
    void zqsock_login_state(QString version, bool ok);
    void zqsock_protocol_failed(QString reason);
    void zqsock_proc_finished();
    void timeout();
    void readFromStdout();
    void readFromStderr();
    void start_zqflash();
    void start_backup();
    void start_tracescope();
    void setTitle(QString title);
    void about();
    // The session connection closed or failed: the lamp turns red.
    void connectionClosed();
    void connectionError(int socketError);

    // No context menu for the tool bar.
    QMenu *createPopupMenu() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildToolBar();
    void startLogin();
    void launch(const QString &program, const QStringList &args, const QString &folder, const QString &failure);
    QString programFolder() const;

    StartupState m_startup;
    Edition m_edition;
    MainWindowOptions m_options;
    ServerProcess *m_server = nullptr;
    zqsock_login *m_login = nullptr;
    int m_portBase = -1;
    bool m_sessionOk = false;

    QStackedWidget *m_stack = nullptr;
    QLabel *m_message = nullptr;
    WebBrowser *m_browser = nullptr;
    QLabel *m_version = nullptr;
    ChaseWidget *m_busy = nullptr;
    QLabel *m_lamp = nullptr;
    QTimer m_loginTimer;
};
