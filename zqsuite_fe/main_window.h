// The frontend's only window: the tool bar that launches the suite's tools
// and shows the server version, a busy indicator and the status lamp, and a
// centre that shows a message or the server's web user interface. What it
// shows of the server and the session it is told by its LocalSession.
#pragma once

#include "zqsuite_fe/local_session.h"
#include "zqsuite_fe/startup.h"

#include <QMainWindow>

#include <functional>

class ChaseWidget;
class QLabel;
class QStackedWidget;
class WebBrowser;
class zqsock_login;

struct MainWindowOptions : LocalSessionOptions
{
    QString programFolder; // the tools' folder; empty: this program's folder
    std::function<void()> quit; // ends the application; empty: QCoreApplication::quit
};

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // startup.portBase is the port base of this run (see runFrontend).
    explicit MainWindow(const StartupState &startup, const MainWindowOptions &options = {}, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The first base from first in steps of step (below last) whose ports
    // are all free, or -1. No caller: runFrontend uses choosePortBase.
    static int findFreePortBase(int first, int last, int step);
    // Size and place on a screen: at most 900 by 800, 60 and 80 pixels less
    // than the screen, centred.
    static QRect placement(const QRect &screen);

    // Paints the lamp green (ok) or red.
    void setStatus(bool ok);

    int portBase() const { return m_session->portBase(); }
    WebBrowser *browser() const { return m_browser; }
    LocalSession *session() const { return m_session; }
    zqsock_login *login() const { return m_session->login(); }
    QTimer *loginTimer() { return m_session->loginTimer(); }
    bool hasValidSession() const { return m_session->hasValidSession(); }

public Q_SLOTS:
    // The session stands: its web user interface, the version, the lamp green.
    void sessionReady(const QUrl &address, const QString &version);
    // The lamp red; a refused session check also says so on the message page.
    void sessionLost(LocalSession::LossReason reason);
    // The session client's results, as sessionReady and sessionLost show
    // them. Nothing connects these two: LocalSession's signals reach those.
    void zqsock_login_state(QString version, bool ok);
    void zqsock_protocol_failed(QString reason);
    // Quits the application.
    void zqsock_proc_finished();
    // The login timer's tick. No caller but tests: the timer is the session's.
    void timeout();
    // Drain the server's output. No caller: the session's server does it itself.
    void readFromStdout();
    void readFromStderr();
    void start_zqflash();
    void start_backup();
    void start_tracescope();
    void setTitle(QString title);
    void about();
    // The session connection closed or failed: the lamp turns red. Nothing
    // connects these two; LocalSession reports drops through sessionLost.
    void connectionClosed();
    void connectionError(int socketError);

    // No context menu for the tool bar.
    QMenu *createPopupMenu() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildToolBar();
    void serverEnded(const QString &failure);
    void launch(const QString &program, const QStringList &args, const QString &folder, const QString &failure);
    QString programFolder() const;

    StartupState m_startup;
    Edition m_edition;
    MainWindowOptions m_options;
    LocalSession *m_session = nullptr;

    QStackedWidget *m_stack = nullptr;
    QLabel *m_message = nullptr;
    WebBrowser *m_browser = nullptr;
    QLabel *m_version = nullptr;
    ChaseWidget *m_busy = nullptr;
    QLabel *m_lamp = nullptr;
};

// The frontend after its start-up: the port base of this run (the setting,
// else the first free one; none free: a warning, and 1 to end the process
// with), then the window and the event loop, whose exit code it returns.
int runFrontend(StartupState startup, const MainWindowOptions &options = {});
