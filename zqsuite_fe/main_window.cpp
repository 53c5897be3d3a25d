/*
 * Builds the window around a stack of two pages, a message label and the web view, and steers it
 * by what the server child and the session client report. The constructor settles the port base,
 * starts the server on it and begins a login; a valid session loads the web page and brings it to
 * the front, while a loss turns the lamp red and leaves the retry to the timer. m_sessionOk
 * carries the session's state between those slots and the tick. Closing the window first asks the
 * server to stop, and the server's end then quits the application.
 */
#include "zqsuite_fe/main_window.h"

#include "platform/process.h"
#include "platform/program_file.h"
#include "platform/protected_secret.h"
#include "shared/chase_widget.h"
#include "shared/placeholders.h"
#include "shared/qmrv_about_dialog.h"
#include "suite_facts.h"
#include "zqsuite_fe/port_base.h"
#include "zqsuite_fe/web_browser.h"
#include "zqsuite_fe/zqsock_login.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QToolBar>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSettings>

#include <cstdlib>

static void initFrontendResources()
{
    // The pictures live in a static library: name them so the linker keeps them.
    Q_INIT_RESOURCE(zqsuite_fe);
}

// The order of the steps matters. buildToolBar creates the busy indicator that the web view's
// progress is connected to, as well as the lamp and the version label that the session slots write
// to. All widgets and connections are in place before the server starts and the first login
// begins, so an early signal finds its receiver ready.
MainWindow::MainWindow(const StartupState &startup, const MainWindowOptions &options, QWidget *parent)
    : QMainWindow(parent)
    , m_startup(startup)
    , m_edition(editionFor(startup.miniMode, startup.toolsMode))
    , m_options(options)
{
    // Comes before buildToolBar, whose icons are read from these resources.
    initFrontendResources();
    // The server child and the session client.
    m_server = new ServerProcess(this, m_options.server);
    m_login = new zqsock_login(this, m_options.connection);

    // Web developer tools on request.
    if (QFile::exists(QDir::homePath() + QStringLiteral("/zqsuite_inspector.ini")))
        QWebSettings::globalSettings()->setAttribute(QWebSettings::DeveloperExtrasEnabled, true);

    // 3, 4.
    setWindowTitle(m_edition.windowTitle());
    m_stack = new QStackedWidget(this);
    setCentralWidget(m_stack);

    // The port base; none free ends the process.
    m_portBase = choosePortBase(QSettings().value(QStringLiteral("portbase"), -1));
    // A setting from 1 up to the largest allowed base is taken without probing its ports; a
    // missing, unreadable or out-of-range one leads to a search. So -1 here means that the search
    // found no base with all its ports free.
    if (m_portBase == -1) {
        QMessageBox::warning(this, tr("warning"), tr("Could not open ports for ZQ-Suite Service!"), QMessageBox::Ok);
        // The constructor runs before the event loop, when QCoreApplication::quit() would have no
        // effect.
        std::exit(1);
    }

    buildToolBar();

    // The web view.
    m_browser = new WebBrowser(m_stack);
    m_browser->setTitlePrefix(windowTitle());
    connect(m_browser, &QWebView::titleChanged, this, &MainWindow::setTitle);
    connect(m_browser, &QWebView::loadProgress, m_busy, &ChaseWidget::animateForProgress);
    m_stack->addWidget(m_browser);

    // Login retries until the session stands.
    m_loginTimer.setInterval(m_options.loginRetryInterval);
    connect(&m_loginTimer, &QTimer::timeout, this, &MainWindow::timeout);
    m_loginTimer.start();

    // The message page.
    m_message = new QLabel(tr("service_start"), m_stack);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setTextFormat(Qt::PlainText);
    m_stack->addWidget(m_message);
    // A stacked widget shows the first page it was given, here the still empty web view, so the
    // message has to be chosen explicitly. It stays in front until a session is valid.
    m_stack->setCurrentWidget(m_message);

    // The session's results; a failing connection shows in the lamp.
    connect(m_login, &zqsock_login::zqsock_login_state, this, &MainWindow::zqsock_login_state);
    connect(m_login, &zqsock_login::zqsock_protocol_failed, this, &MainWindow::zqsock_protocol_failed);
    connect(m_login->connection(), &ServerConnection::error, this, &MainWindow::connectionClosed);
    // A refused greeting is handled like a dropped connection; an accepted one needs nothing here,
    // as the session's own result follows.
    connect(m_login->connection(), &ServerConnection::login, this, [this](bool ok) {
        if (!ok)
            connectionClosed();
    });

    // The server.
    connect(m_server, &ServerProcess::finished, this, &MainWindow::zqsock_proc_finished);
    // A server that ignores the stop request must not keep the application alive, so the timeout
    // ends in the same slot as a real exit.
    connect(m_server, &ServerProcess::stopTimedOut, this, &MainWindow::zqsock_proc_finished);
    // A failed start only warns: the login and its timer go on, so a server that answers on this
    // port base later is still found.
    if (!m_server->start(m_portBase, m_startup.language))
        QMessageBox::warning(this, tr("warning"), tr("exec_failed"), QMessageBox::Ok);

    // The first attempt is made at once instead of after a full retry interval.
    startLogin();

    // Size and place from the screen.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect place = placement(screen ? screen->geometry() : QRect(0, 0, 1024, 768));
    resize(place.size());
    move(place.topLeft());
}

MainWindow::~MainWindow() = default;

int MainWindow::findFreePortBase(int first, int last, int step) { return ::findFreePortBase(first, last, step); }

// Worked through for the 1024 by 768 fallback: the width is min(964, 900) = 900 and the height
// min(688, 800) = 688, which puts the corner at 512 - 450 = 62 and 384 - 344 = 40. The screen's
// own origin is added because a screen need not start at 0, 0 on a desktop with several.
QRect MainWindow::placement(const QRect &screen)
{
    const int width = qMin(screen.width() - 60, 900);
    const int height = qMin(screen.height() - 80, 800);
    return QRect(
        screen.x() + screen.width() / 2 - width / 2, screen.y() + screen.height() / 2 - height / 2, width, height);
}

void MainWindow::buildToolBar()
{
    QToolBar *bar = addToolBar(QStringLiteral("main"));
    bar->setObjectName(QStringLiteral("mainToolBar"));
    bar->setMovable(false);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    QAction *quit = bar->addAction(QIcon(QStringLiteral(":/images/quit.png")), tr("menu_quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Goes through close() and not straight to quit(), so that closeEvent gets to stop the server
    // first.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    using zq::platform::programFileName;
    // A tool gets its button only when the edition has launch buttons and its program is found
    // now; one installed later shows up at the next start.
    const bool tools = m_edition.launchButtons;
    if (tools && QFile::exists(programFileName(QStringLiteral("../zqflash/zqflash.exe")))) {
        QAction *a = bar->addAction(QIcon(QStringLiteral(":/images/app_flash_off.png")), tr("menu_zqflash"));
        connect(a, &QAction::triggered, this, &MainWindow::start_zqflash);
    }
    if (tools && QFile::exists(programFileName(QStringLiteral("zqsuite_backup.exe")))) {
        QAction *a = bar->addAction(QIcon(QStringLiteral(":/images/app_backup_off.png")), tr("menu_backup"));
        connect(a, &QAction::triggered, this, &MainWindow::start_backup);
    }
    if (tools && QFile::exists(programFileName(QStringLiteral("tracescope.exe")))) {
        QAction *a = bar->addAction(QIcon(QStringLiteral(":/images/app_tracescope.png")), tr("menu_tracescope"));
        connect(a, &QAction::triggered, this, &MainWindow::start_tracescope);
    }

    m_version = new QLabel(bar);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_version->setMargin(4);
    // The text holds what the server sent as its version; as plain text, nothing in it is taken
    // for markup.
    m_version->setTextFormat(Qt::PlainText);
    // The label takes all the spare width and so pushes the about entry, the busy indicator and
    // the lamp to the right edge.
    m_version->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(m_version);

    QAction *about = bar->addAction(tr("about"));
    connect(about, &QAction::triggered, this, &MainWindow::about);

    m_busy = new ChaseWidget(bar);
    m_busy->setObjectName(QStringLiteral("busyIndicator"));
    m_busy->setFixedSize(24, 24);
    bar->addWidget(m_busy);

    m_lamp = new QLabel(QStringLiteral("  "), bar);
    m_lamp->setObjectName(QStringLiteral("statusLamp"));
    m_lamp->setFixedWidth(10);
    m_lamp->setAutoFillBackground(true);
    bar->addWidget(m_lamp);
}

// The default menu of QMainWindow lets the user hide tool bars, and this one holds the quit entry
// and the lamp; a null pointer means no menu.
QMenu *MainWindow::createPopupMenu() { return nullptr; }

void MainWindow::setStatus(bool ok)
{
    // A style sheet, since styles may draw a tool bar's children over the palette.
    m_lamp->setStyleSheet(
        QStringLiteral("background-color: %1").arg(ok ? QStringLiteral("#019351") : QStringLiteral("#DC2D5C")));
}

void MainWindow::startLogin()
{
    // The settings are read anew on each attempt, so a changed user or password takes effect at
    // the next login without a restart.
    QSettings settings;
    const QString user = settings.value(QStringLiteral("session/user"), QStringLiteral("admin")).toString();
    const QString password = zq::platform::readSecretSetting(settings, QStringLiteral("session/password"));
    // From here until the dialogue reports a result, a tick counts as having no session.
    m_sessionOk = false;
    m_login->startLogin(QStringLiteral("127.0.0.1"), m_portBase, QStringLiteral("ses"), user, password);
}

void MainWindow::timeout()
{
    // Only a standing session is kept alive by checks; a connection that is
    // up without one (a refused or stuck dialogue) logs in anew.
    if (m_login->isLoggedIn() && m_sessionOk) {
        // Setting the interval of a running timer also restarts its countdown, so the next tick
        // comes one full interval from now.
        m_loginTimer.setInterval(m_options.sessionCheckInterval);
        m_login->validate_session();
    } else {
        startLogin();
        m_loginTimer.setInterval(m_options.loginRetryInterval);
    }
}

void MainWindow::zqsock_login_state(QString version, bool ok)
{
    m_sessionOk = ok;
    if (ok) {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(m_portBase + 80);
        url.setPath(QLatin1Char('/') + m_edition.webPage);
        QUrlQuery query;
        // Percent-encoded first, since QUrlQuery would pass a plus in the id through unchanged.
        query.addQueryItem(QStringLiteral("ZQSID"), QString::fromLatin1(QUrl::toPercentEncoding(m_login->sid())));
        url.setQuery(query);
        // The session id opens the web user interface: it stays out of the trace.
        qDebug() << "URL"
                 << QStringLiteral("http://127.0.0.1:%1/%2?ZQSID=***").arg(m_portBase + 80).arg(m_edition.webPage);
        m_browser->load(url);
        m_stack->setCurrentWidget(m_browser);
        setStatus(true);
    } else {
        setStatus(false);
        // Only the label's text changes, not the page in front: a web page that is already showing
        // stays, with the red lamp as the sign of trouble.
        m_message->setText(tr("service_error"));
    }
    m_version->setText(fillPlaceholders(tr("sock_ver"), { version }));
}

void MainWindow::zqsock_protocol_failed(QString reason)
{
    Q_UNUSED(reason)
    m_sessionOk = false;
    setStatus(false);
    // Tried again on the next tick of the login timer.
    m_loginTimer.setInterval(m_options.loginRetryInterval);
}

void MainWindow::connectionClosed()
{
    // Without this the next tick could check a session that went down with its connection instead
    // of logging in anew.
    m_sessionOk = false;
    setStatus(false);
    m_loginTimer.setInterval(m_options.loginRetryInterval);
}

void MainWindow::connectionError(int socketError)
{
    // Chosen for whoever wants to show it; the lamp says enough here.
    const QString text = socketError == 0 ? tr("connection_refused")
        : socketError == 2                ? tr("host_not_found")
                                          : tr("error_reading");
    Q_UNUSED(text)
    connectionClosed();
}

void MainWindow::zqsock_proc_finished()
{
    // Also reached when the server ends by itself, so the window does not stay open without one.
    if (m_options.quit)
        m_options.quit();
    else
        QCoreApplication::quit();
}

void MainWindow::readFromStdout() { m_server->readFromStdout(); }

void MainWindow::readFromStderr() { m_server->readFromStderr(); }

QString MainWindow::programFolder() const
{
    return m_options.programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_options.programFolder;
}

void MainWindow::launch(const QString &program, const QStringList &args, const QString &folder, const QString &failure)
{
    const zq::platform::StartResult started = zq::platform::startDetached(program, args, folder);
    if (!started.ok) {
        // The technical cause goes to the trace only; the user sees the sentence the caller
        // supplied.
        qDebug().noquote() << "MainWindow: start of" << program << "failed:" << started.error;
        QMessageBox::warning(this, tr("warning"), failure, QMessageBox::Ok);
    }
}

void MainWindow::start_zqflash()
{
    // The flash tool lives in a folder beside this program's. absolutePath() resolves the two
    // dots, so /opt/suite/bin becomes /opt/suite/zqflash.
    const QString folder = QDir(programFolder() + QStringLiteral("/../zqflash")).absolutePath();
    launch(folder + QLatin1Char('/') + zq::platform::programFileName(QStringLiteral("zqflash.exe")),
        { QStringLiteral("-s") }, folder, tr("Could not execute zqflash.exe"));
}

void MainWindow::start_backup()
{
    const QString name = zq::platform::programFileName(QStringLiteral("zqsuite_backup.exe"));
    launch(zq::platform::resolveProgram(name, programFolder()), {}, programFolder(),
        fillPlaceholders(tr("Could not execute %1"), { name }));
}

void MainWindow::start_tracescope()
{
    const QString name = zq::platform::programFileName(QStringLiteral("tracescope.exe"));
    // The tool is told the port base of this run, which may come from the search and not from the
    // setting.
    launch(zq::platform::resolveProgram(name, programFolder()),
        { QStringLiteral("-remoteclient"), QString::number(m_portBase) }, programFolder(),
        fillPlaceholders(tr("Could not execute %1"), { name }));
}

void MainWindow::setTitle(QString title) { setWindowTitle(m_edition.windowTitle(title)); }

void MainWindow::about()
{
    QmrvAboutDialog::setWebKitVersion(qWebKitVersion());
    QmrvAboutDialog dialog(QStringLiteral("ZQ-Suite Frontend"), QPixmap(QStringLiteral(":/images/zqsuite_fe.png")),
        fillPlaceholders(
            tr("copyright"), { QStringLiteral(ZQ_SUITE_VERSION), QStringLiteral(ZQ_SUITE_COPYRIGHT_YEARS) }),
        this);
    dialog.exec();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Set before the stop request, so that the user sees why the window is still open while the
    // server shuts down.
    m_message->setText(tr("service_shutdown"));
    m_stack->setCurrentWidget(m_message);
    if (m_server->stop()) {
        // The server's end quits us; the stop fallback does at the latest.
        event->ignore();
        return;
    }
    // With no server to wait for, no end signal would come to quit the application, so the window
    // closes right away.
    event->accept();
}
