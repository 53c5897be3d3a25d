// The main window in-process, in a temporary installation whose server is
// the simulator and whose tools are stubs that record how they were started.
#include "platform/protected_secret.h"
#include "server_child_fixture.h"
#include "shared/chase_widget.h"
#include "zqsuite_fe/main_window.h"
#include "zqsuite_fe/port_base.h"
#include "zqsuite_fe/web_browser.h"
#include "zqsuite_fe/zqsock_login.h"

#include "modal_answerer.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QTranslator>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebSettings>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Each start appends one line of program name, working folder and arguments, for example
// "tracescope|<root>/fe|-remoteclient 30000". The log's path comes from the environment, which the
// tools inherit from the test process.
const char *const kStub
    = "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$(basename \"$0\")\" \"$PWD\" \"$*\" >> \"$ZQ_LAUNCH_LOG\"\n";

// A few texts with place holders, to see them filled.
class Texts : public QTranslator
{
public:
    // Installs itself for as long as the object lives. Tests declare it before the window, so that
    // texts fetched in the window's constructor already pass through it.
    Texts() { QCoreApplication::installTranslator(this); }
    ~Texts() override { QCoreApplication::removeTranslator(this); }
    QString translate(const char *, const char *source, const char *, int) const override
    {
        if (qstrcmp(source, "sock_ver") == 0)
            return QStringLiteral("Server %1");
        if (qstrcmp(source, "Could not execute %1") == 0)
            return QStringLiteral("cannot start %1");
        if (qstrcmp(source, "copyright") == 0)
            return QStringLiteral("Frontend %1, %2 %1");
        // A null string means that this translator has no text. Lookups then go on to the source
        // text, which is why the tests can compare with identifiers such as "service_start".
        return QString();
    }
};

// A temporary installation for one window. The layout must stay the first member, because the two
// paths after it are built from its root. The object has to outlive the window, whose quit
// callback writes to it.
struct Install
{
    ServerLayout layout;
    QString fe = layout.root + QStringLiteral("/fe");
    QString log = layout.root + QStringLiteral("/launches.txt");
    int quits = 0;

    explicit Install(const QString &knobs = QStringLiteral("password=Sesam 1"),
        const QStringList &tools
        = { QStringLiteral("fe/zqsuite_backup"), QStringLiteral("fe/tracescope"), QStringLiteral("zqflash/zqflash") })
        : layout(knobs)
    {
        // Tool paths are relative to the root of the installation. A tool left out of the list
        // does not exist there, which is how the edition test makes buttons disappear.
        for (const QString &tool : tools) {
            const QString path = layout.root + QLatin1Char('/') + tool;
            zq::test::writeFile(path, kStub);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Set before any window exists, so that every tool started later finds the log of this
        // installation and not that of an earlier one.
        qputenv("ZQ_LAUNCH_LOG", log.toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
        QCoreApplication::setApplicationName(QStringLiteral("zqsuite_remote"));
        QSettings settings;
        // The settings are shared by all tests that use these names, so each installation starts
        // from empty ones and stores only the password that the default knobs ask for.
        settings.clear();
        zq::platform::writeSecretSetting(settings, QStringLiteral("session/password"), QStringLiteral("Sesam 1"));
    }

    MainWindowOptions options()
    {
        MainWindowOptions o;
        o.programFolder = fe;
        o.server.startPause = 0;
        o.server.stopFallback = 800;
        o.connection.reconnectDelay = 200;
        o.loginRetryInterval = 400;
        // A minute is longer than the waits of these tests, so the periodic check does not disturb
        // them. It also differs clearly from the retry interval of 400, so the timer's interval
        // tells which of the two states the window is in.
        o.sessionCheckInterval = 60000;
        // Counts the request to quit instead of ending the test process. The lambda keeps a
        // pointer to this object, so the object must neither be copied away nor destroyed before
        // the window.
        o.quit = [this] { ++quits; };
        return o;
    }

    QList<QStringList> launches() const
    {
        QList<QStringList> out;
        // The newline at the end of the log gives an empty last piece, which is skipped. Empty
        // fields within a line are kept, so a tool started without arguments still gives three
        // entries, the last one empty.
        for (const QByteArray &line : zq::test::readFile(log).split('\n'))
            if (!line.isEmpty())
                out << QString::fromLocal8Bit(line).split(QLatin1Char('|'));
        return out;
    }
};

// An invalid variant stands for a port base that was never stored, so the free base is searched
// anew for each window. The session tests rely on the search giving 30000.
StartupState edition(bool mini, bool tools)
{
    StartupState s;
    s.miniMode = mini;
    s.toolsMode = tools;
    s.language = QStringLiteral("de");
    s.portBase = choosePortBase(QVariant());
    return s;
}

QStringList toolTexts(MainWindow &w)
{
    QStringList texts;
    // Actions without a text, such as separators, are left out, so the result holds just the
    // buttons in their order on the bar.
    for (QAction *a : w.findChild<QToolBar *>(QStringLiteral("mainToolBar"))->actions())
        if (!a->text().isEmpty())
            texts << a->text();
    return texts;
}

QAction *tool(MainWindow &w, const QString &text)
{
    for (QAction *a : w.findChild<QToolBar *>(QStringLiteral("mainToolBar"))->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// The lamp's colour as it is painted.
QColor lamp(MainWindow &w)
{
    // grab() renders the label even when the window was never shown, which most of these tests
    // rely on. The pixel in the middle keeps clear of any border.
    auto *label = w.findChild<QLabel *>(QStringLiteral("statusLamp"));
    const QImage img = label->grab().toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

const QColor kGreen(QStringLiteral("#019351"));
const QColor kRed(QStringLiteral("#DC2D5C"));

bool showsPage(MainWindow &w) { return w.findChild<QStackedWidget *>()->currentWidget() == w.browser(); }

QString shownMessage(MainWindow &w)
{
    auto *stack = w.findChild<QStackedWidget *>();
    // The result is a null string when the current page is not a label, as when the browser is
    // shown, so comparing it with a message also proves that no web page is in front.
    auto *label = qobject_cast<QLabel *>(stack->currentWidget());
    return label ? label->text() : QString();
}

// A line the server received on connection n that holds part.
bool received(const QByteArray &transcript, int n, const QByteArray &part)
{
    // The space after the number belongs to the match: without it, connection 3 would also be
    // found in the lines of connection 30.
    for (const QByteArray &line : transcript.split('\n'))
        if (line.startsWith("<< " + QByteArray::number(n) + ' ') && line.contains(part))
            return true;
    return false;
}

// The text and the plain-text details of the message box shown, then OK.
ModalAnswerer::Answer readBox(QString *text, QString *details, bool *plain)
{
    // The pointers are copied into the handler, which runs later, while the box is open. The
    // variables they point to must therefore live until the box has been answered.
    return [=](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_TRUE(box);
        *text = box->text();
        *details = box->informativeText();
        // This is the object name Qt itself gives to the label of the informative text. The format
        // is read from it because a message box has no getter for the format of that label alone.
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        *plain = label && label->textFormat() == Qt::PlainText;
        box->button(QMessageBox::Ok)->click();
    };
}

} // namespace

TEST(MainWindowPlacement, SizeAndPlaceOnScreens)
{
    // The rows follow from a size of at most 900 x 800 that leaves 60 pixels of the width and 80
    // of the height free, centred on the screen. For 800 x 600 this gives 740 x 520 at (30, 40).
    // For 961 x 881 the limits apply again, and the half pixel of (961 - 900) / 2 is cut to 30.
    // The last row adds the origin of a second screen.
    const struct
    {
        QRect screen;
        QRect window;
    } rows[] = {
        { QRect(0, 0, 1024, 768), QRect(62, 40, 900, 688) },
        { QRect(0, 0, 1920, 1080), QRect(510, 140, 900, 800) },
        { QRect(0, 0, 800, 600), QRect(30, 40, 740, 520) },
        { QRect(0, 0, 961, 881), QRect(30, 40, 900, 800) },
        { QRect(1920, 0, 1280, 1024), QRect(1920 + 190, 112, 900, 800) },
    };
    for (const auto &row : rows)
        EXPECT_EQ(MainWindow::placement(row.screen), row.window) << row.screen.width() << "x" << row.screen.height();
}

TEST(MainWindowEditions, ButtonsTitlesAndPage)
{
    const QStringList all = { QStringLiteral("menu_quit"), QStringLiteral("menu_zqflash"),
        QStringLiteral("menu_backup"), QStringLiteral("menu_tracescope"), QStringLiteral("about") };
    // Which buttons appear depends on the edition and on the tools that exist: the mini rows show
    // none of the tool buttons even with all tools installed. The title can change once, from the
    // first one to that of the page.
    const struct
    {
        bool mini, tools;
        QStringList toolFiles;
        QStringList buttons;
        QString firstTitle, pageTitle, page;
    } rows[] = {
        { false, false, { "fe/zqsuite_backup", "fe/tracescope", "zqflash/zqflash" }, all, "ZQ-Suite Remote",
            "ZQ Set - ZQ-Suite Remote", "zqset" },
        { false, true, { "fe/zqsuite_backup", "fe/tracescope", "zqflash/zqflash" }, all, "ZQ-Suite Set", "ZQ-Suite Set",
            "zqset" },
        { true, false, { "fe/zqsuite_backup", "fe/tracescope", "zqflash/zqflash" }, { "menu_quit", "about" },
            "ZQ-Suite Mini", "ZQ-Suite Mini", "miniset" },
        { true, true, { "fe/zqsuite_backup" }, { "menu_quit", "about" }, "ZQ-Suite Set", "ZQ-Suite Mini", "miniset" },
        // The tests look in the working folder only: a trace viewer in the
        // program folder alone shows no button.
        { false, false, { "zqflash/zqflash", "prog/tracescope" }, { "menu_quit", "menu_zqflash", "about" },
            "ZQ-Suite Remote", "ZQ Set - ZQ-Suite Remote", "zqset" },
        { false, false, {}, { "menu_quit", "about" }, "ZQ-Suite Remote", "ZQ Set - ZQ-Suite Remote", "zqset" },
    };
    for (const auto &row : rows) {
        Install install(QStringLiteral("password=Sesam 1"), row.toolFiles);
        MainWindowOptions options = install.options();
        if (row.toolFiles.contains(QStringLiteral("prog/tracescope")))
            options.programFolder = install.layout.root + QStringLiteral("/prog");
        MainWindow w(edition(row.mini, row.tools), options);
        EXPECT_EQ(toolTexts(w), row.buttons) << row.mini << row.tools;
        EXPECT_EQ(w.windowTitle(), row.firstTitle);
        EXPECT_EQ(w.browser()->titlePrefix(), row.firstTitle);
        // Where both titles are equal there is no change to wait for, so the condition holds at
        // once. The next wait then makes sure that the page has loaded before the title is
        // compared.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.windowTitle() != row.firstTitle || row.firstTitle == row.pageTitle; }, 15000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return showsPage(w) && !w.browser()->title().isEmpty(); }, 15000));
        EXPECT_EQ(w.windowTitle(), row.pageTitle) << row.mini << row.tools;
        EXPECT_EQ(w.browser()->url().path(), QLatin1Char('/') + row.page);
        // Page titles change the title only in the remote edition.
        w.setTitle(QStringLiteral("Other"));
        // In the remote edition the page title goes in front of the suite's name. The other
        // editions ignore it and keep the title they have.
        EXPECT_EQ(w.windowTitle(),
            row.pageTitle == QStringLiteral("ZQ Set - ZQ-Suite Remote") ? QStringLiteral("Other - ZQ-Suite Remote")
                                                                        : row.pageTitle);
    }
}

TEST(MainWindowSession, LogsInShowsThePageAndKeepsTheSessionAlive)
{
    Texts texts;
    Install install;
    MainWindow w(edition(false, false), install.options());
    // Before the login: the start message, the lamp unpainted, no version.
    EXPECT_EQ(shownMessage(w), QStringLiteral("service_start"));
    // The lamp has three states. Before the first result it must show neither colour, so that a
    // window still starting is not taken for a connected or a failed one.
    EXPECT_NE(lamp(w), kGreen);
    EXPECT_NE(lamp(w), kRed);
    EXPECT_TRUE(w.findChild<QLabel *>(QStringLiteral("versionLabel"))->text().isEmpty());
    EXPECT_EQ(w.geometry(), MainWindow::placement(QGuiApplication::primaryScreen()->geometry()));
    EXPECT_EQ(w.createPopupMenu(), nullptr);
    EXPECT_FALSE(w.findChild<QToolBar *>(QStringLiteral("mainToolBar"))->isMovable());
    EXPECT_EQ(w.findChild<ChaseWidget *>()->size(), QSize(24, 24));
    EXPECT_EQ(w.findChild<QLabel *>(QStringLiteral("statusLamp"))->width(), 10);

    ASSERT_TRUE(QTest::qWaitFor([&] { return showsPage(w) && w.hasValidSession(); }, 15000));
    EXPECT_EQ(lamp(w), kGreen);
    // The browser is brought to the front before its page has finished loading, so the title needs
    // a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.browser()->title() == QStringLiteral("ZQ Set"); }, 10000));
    EXPECT_EQ(w.findChild<QLabel *>(QStringLiteral("versionLabel"))->text(), QStringLiteral("Server 4.4.42-sim"));
    const QUrl url = w.browser()->url();
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(url.port(), 30080);
    EXPECT_EQ(url.path(), QStringLiteral("/zqset"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("ZQSID")), w.login()->sid());

    // The server got the protected password in clear, and its own start line.
    EXPECT_TRUE(install.layout.paths.transcript().contains("key=\"password\" value=\"Sesam 1\""));
    EXPECT_EQ(install.layout.startArguments(),
        QStringList({ "-d", "-b", "30000", "-l", "de", "-E", ServerProcess::stopEventName() }));

    // Once logged in the timer checks the session every minute.
    w.timeout();
    EXPECT_EQ(w.loginTimer()->interval(), 60000);
    EXPECT_TRUE(install.layout.paths.waitForTranscript("check sid=\"" + w.login()->sid().toUtf8() + "\""));
    EXPECT_TRUE(w.loginTimer()->isActive());
}

TEST(MainWindowSession, LampFollowsTheConnection)
{
    // Every connection is dropped after a second; the frontend reconnects
    // by itself and logs in with a new session each time.
    Install install(QStringLiteral("password=Sesam 1;drop_after=1"));
    MainWindow w(edition(false, false), install.options());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lamp(w) == kGreen; }, 15000));
    // Kept to be compared later: a green lamp alone would not show whether the old session was
    // taken up again or a new one was made.
    const QString firstSid = w.login()->sid();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lamp(w) == kRed; }, 10000));
    EXPECT_FALSE(w.hasValidSession());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lamp(w) == kGreen; }, 10000));
    EXPECT_NE(w.login()->sid(), firstSid);
    // Copied, because the next drop comes about a second later and would change the id in the
    // login object while the wait below is still running.
    const QString sid = w.login()->sid();
    // The web user interface is loaded again with the new session.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The requested address is compared, not the loaded one, because the next drop may
            // come before the page has arrived.
            return QUrlQuery(w.browser()->page()->mainFrame()->requestedUrl()).queryItemValue(QStringLiteral("ZQSID"))
                == sid;
        },
        5000));
}

TEST(MainWindowSession, FailedDialoguesAreTriedAgain)
{
    const struct
    {
        QString knobs;
        QByteArray step; // what the server got before the dialogue broke off
    } rows[] = {
        { QStringLiteral("password=Sesam 1;refuse_create=1"), "create" },
        { QStringLiteral("password=Sesam 1;refuse_set_user=1"), "key=\"user\"" },
        { QStringLiteral("password=Sesam 1;refuse_set_password=1"), "key=\"password\"" },
        { QStringLiteral("password=Sesam 1;mute_create=1"), "create" },
        { QStringLiteral("password=Sesam 1;invalid_check=1"), "check sid=" },
    };
    for (const auto &row : rows) {
        Install install(row.knobs);
        // Connections are counted from 1, so the step arriving on connection 3 proves that two
        // dialogues before it were given up and tried again.
        MainWindow w(edition(false, false), install.options());
        // The greeting stands, the session does not: a new dialogue follows
        // on a new connection, and no bare keep-alive check pretends one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return received(install.layout.paths.transcript(), 3, row.step); }, 15000))
            << qPrintable(row.knobs) << "\n"
            << install.layout.paths.transcript().constData();
        EXPECT_FALSE(w.hasValidSession());
        EXPECT_FALSE(showsPage(w));
        // The lamp stands for the session and not for the connection: a server that greets but
        // gives no session still counts as lost, and the timer stays at the retry interval.
        EXPECT_EQ(lamp(w), kRed) << qPrintable(row.knobs);
        EXPECT_EQ(w.loginTimer()->interval(), 400);
        // The first four rows break off before the check, so no check may have been sent at all.
        // Only the last row gets that far, and its refused check changes the message to the error
        // text.
        if (!row.knobs.contains(QLatin1String("invalid_check"))) {
            EXPECT_FALSE(install.layout.paths.transcript().contains("check sid=")) << qPrintable(row.knobs);
        } else {
            EXPECT_EQ(shownMessage(w), QStringLiteral("service_error"));
        }
    }
}

TEST(MainWindowTools, LaunchesDetachedWithAbsolutePaths)
{
    Texts texts;
    Install install;
    MainWindow w(edition(false, false), install.options());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.hasValidSession(); }, 15000));
    const struct
    {
        QString button;
        QStringList launch; // program, working folder, arguments
    } rows[] = {
        { QStringLiteral("menu_backup"), { "zqsuite_backup", install.fe, "" } },
        { QStringLiteral("menu_tracescope"), { "tracescope", install.fe, "-remoteclient 30000" } },
        { QStringLiteral("menu_zqflash"), { "zqflash", install.layout.root + QStringLiteral("/zqflash"), "-s" } },
    };
    int n = 0;
    for (const auto &row : rows) {
        ASSERT_TRUE(tool(w, row.button)) << qPrintable(row.button);
        tool(w, row.button)->trigger();
        ++n;
        // The tools run detached and write their line at some later time. Waiting for exactly n
        // lines makes sure that the last one belongs to this button, and a second start by the
        // same click would show up as a wrong count.
        ASSERT_TRUE(QTest::qWaitFor([&] { return install.launches().size() == n; }, 10000)) << qPrintable(row.button);
        EXPECT_EQ(install.launches().last(), row.launch);
    }

    // A tool that is there but cannot be started: a warning, nothing else.
    QFile::setPermissions(install.fe + QStringLiteral("/tracescope"), QFile::ReadOwner | QFile::WriteOwner);
    ModalAnswerer answers;
    QString text, title;
    // Queued before the click, because the warning is modal and trigger() returns only after it
    // has been closed. The title and text are therefore filled when they are compared.
    answers.push(ModalAnswerer::clickBox(QMessageBox::Ok, &text, &title));
    tool(w, QStringLiteral("menu_tracescope"))->trigger();
    EXPECT_EQ(title, QStringLiteral("warning"));
    EXPECT_EQ(text, QStringLiteral("cannot start tracescope"));
    EXPECT_TRUE(showsPage(w));
    EXPECT_EQ(lamp(w), kGreen);
}

TEST(MainWindowStop, CloseSignalsTheStopEventAndQuitsWhenTheServerEnds)
{
    const struct
    {
        QString knobs;
        QByteArray serverSaw;
    } rows[] = {
        { QStringLiteral("password=Sesam 1"), "-- stop event" },
        // A server that ignores the event: the fallback quits all the same.
        { QStringLiteral("password=Sesam 1;ignore_stop=1"), "-- stop event ignored" },
    };
    for (const auto &row : rows) {
        Install install(row.knobs);
        MainWindow w(edition(false, false), install.options());
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.hasValidSession(); }, 15000));
        // The first close is refused: it asks the server to stop and shows the shutdown message.
        // Quitting follows through the callback, either when the server ends or when the fallback
        // time of 800 is over.
        EXPECT_FALSE(w.close()) << "the close waits for the server";
        EXPECT_EQ(shownMessage(w), QStringLiteral("service_shutdown"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return install.quits > 0; }, 10000)) << qPrintable(row.knobs);
        EXPECT_TRUE(install.layout.paths.transcript().contains(row.serverSaw));
    }
}

TEST(MainWindowStop, WithoutServerTheWindowWarnsStaysAndClosesAtOnce)
{
    Install install;
    QFile::remove(install.layout.root + QStringLiteral("/zqserver/zqsock"));
    ModalAnswerer answers;
    QString text;
    // The warning appears while the window is being constructed, so its answer has to be queued
    // first. The text can be checked directly after the constructor.
    answers.push(ModalAnswerer::clickBox(QMessageBox::Ok, &text));
    MainWindow w(edition(false, false), install.options());
    EXPECT_EQ(text, QStringLiteral("exec_failed"));
    w.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lamp(w) == kRed; }, 10000));
    EXPECT_EQ(shownMessage(w), QStringLiteral("service_start"));
    // No server is running that the window would have to wait for, so this close is accepted at
    // once and the quit callback is not used.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(install.quits, 0);
}

// A server program in a folder that others can write to is not run: the
// warning says why, and the window stays as without a server.
TEST(MainWindowStop, PlantedServerIsRefusedWithTheReason)
{
    Install install;
    const QString folder = install.layout.root + QStringLiteral("/zqserver");
    QFile::remove(folder + QStringLiteral("/zqsock"));
    // The script is a program that could run, and it would stay alive for a minute. That way the
    // refusal can only come from the permissions of its folder, set below.
    ASSERT_TRUE(zq::test::writeFile(folder + QStringLiteral("/zqsock"), "#!/bin/sh\nsleep 60\n"));
    QFile::setPermissions(folder + QStringLiteral("/zqsock"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(
        folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup | QFile::ExeGroup);
    ModalAnswerer answers;
    QString text, details;
    bool plain = false;
    answers.push(readBox(&text, &details, &plain));
    MainWindow w(edition(false, false), install.options());
    EXPECT_EQ(text, QStringLiteral("exec_failed"));
    EXPECT_TRUE(details.contains(folder + QStringLiteral(" is writable by group or others"))) << qPrintable(details);
    // The details contain a path from the file system. As plain text it is shown as it stands and
    // not read as markup.
    EXPECT_TRUE(plain);
    EXPECT_EQ(shownMessage(w), QStringLiteral("service_start"));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(MainWindowStartDeathTest, NoFreePortBaseWarnsAndEnds)
{
    // The window's threads rule out a plain fork.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // The statement runs in a child process, from which only the exit code and the standard error
    // come back. What is seen in the box must therefore be printed to be checked.
    EXPECT_EXIT(
        {
            Install install;
            // One port of every base of the search is taken.
            std::vector<PortProbe> held;
            for (int base = 30000; base < 50000; base += 1000) {
                PortProbe probe;
                if (!probePort(base + 1, &probe))
                    std::fprintf(stderr, "could not hold %d\n", base + 1);
                held.push_back(probe);
            }
            ModalAnswerer answers;
            answers.push([](QWidget *w) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (!box)
                    return;
                // The bar between title and text is escaped in the expected pattern, where it
                // would otherwise separate two alternatives.
                std::fprintf(stderr, "box %s|%s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
                box->button(QMessageBox::Ok)->click();
            });
            const int code = runFrontend(edition(false, false), install.options());
            std::fprintf(stderr, "the frontend ran\n");
            std::exit(code);
        },
        ::testing::ExitedWithCode(1), "box warning\\|Could not open ports for ZQ-Suite Service!");
}

TEST(MainWindowStop, ServerEndQuits)
{
    // An end with code 0 quits without a box, so no answer is queued here. The 2 seconds leave the
    // window time to come up first.
    Install install(QStringLiteral("password=Sesam 1;exit_after=2;exit_code=0"));
    MainWindow w(edition(false, false), install.options());
    ASSERT_TRUE(QTest::qWaitFor([&] { return install.quits > 0; }, 15000));
}

// A server that fails says why before the frontend goes: its exit code and
// the last lines of its standard error, in the box and in the log.
TEST(MainWindowStop, FailingServerEndIsShownWithItsReason)
{
    const struct
    {
        const char *what;
        QString knobs;
        bool plantAtEvent; // something lies where the server's stop event goes
        QString code;
        QString line; // from the server's standard error
    } rows[] = {
        { "exit code", QStringLiteral("password=Sesam 1;exit_after=1;exit_code=3"), false,
            QStringLiteral("exit code 3"), QString() },
        { "no stop event", QStringLiteral("password=Sesam 1"), true, QStringLiteral("exit code 4"),
            QStringLiteral("zqsock_sim: cannot create event stop_pid_") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Install install(row.knobs);
        // The event is a path below the runtime folder, named after this process. All rows
        // therefore share one name, and whatever is put there has to be removed again at the end
        // of the row.
        const QString eventPath = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/zq-events/")
            + ServerProcess::stopEventName();
        if (row.plantAtEvent) {
            // The subfolder makes the event's path a folder that is not empty, which neither a
            // file can replace nor a plain remove can clear. The simulator then cannot create its
            // event and ends with code 4.
            ASSERT_TRUE(QDir().mkpath(eventPath + QStringLiteral("/x")));
        }
        ModalAnswerer answers;
        QString text, details;
        bool plain = false;
        answers.push(readBox(&text, &details, &plain));
        MainWindow w(edition(false, false), install.options());
        ASSERT_TRUE(QTest::qWaitFor([&] { return install.quits > 0; }, 15000));
        EXPECT_EQ(text, QStringLiteral("service_ended"));
        // The box must name the exit code in both rows. Only the second one also expects a line
        // from the standard error, cut off before the process id because that changes with each
        // run.
        EXPECT_TRUE(details.contains(row.code)) << qPrintable(details);
        EXPECT_TRUE(details.contains(row.line)) << qPrintable(details);
        EXPECT_TRUE(plain);
        QDir(eventPath).removeRecursively();
    }
}

TEST(MainWindowAbout, AboutBoxAndDeveloperTools)
{
    Texts texts;
    Install install;
    // The web inspector is offered when the user asks for it by a file.
    ASSERT_TRUE(zq::test::writeFile(QDir::homePath() + QStringLiteral("/zqsuite_inspector.ini"), ""));
    // The attribute belongs to the whole process and may still be set from elsewhere, so it is
    // cleared first. Finding it set afterwards shows that the window's constructor did it.
    QWebSettings::globalSettings()->setAttribute(QWebSettings::DeveloperExtrasEnabled, false);
    MainWindow w(edition(false, false), install.options());
    EXPECT_TRUE(QWebSettings::globalSettings()->testAttribute(QWebSettings::DeveloperExtrasEnabled));
    // The constructor has already looked for the file. It is removed at once so that windows of
    // later tests do not find it.
    QFile::remove(QDir::homePath() + QStringLiteral("/zqsuite_inspector.ini"));

    ModalAnswerer answers;
    QString title, text;
    bool picture = false;
    // The handler runs while the dialog is open and copies what the checks need before it closes
    // it. After that, the labels may no longer exist.
    answers.push([&](QWidget *dialog) {
        title = dialog->windowTitle();
        text = dialog->findChild<QLabel *>(QStringLiteral("copyrightLabel"))->text();
        picture = !dialog->findChild<QLabel *>(QStringLiteral("iconLabel"))->pixmap(Qt::ReturnByValue).isNull();
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    });
    tool(w, QStringLiteral("about"))->trigger();
    EXPECT_EQ(title, QStringLiteral("ZQ-Suite Frontend"));
    EXPECT_TRUE(picture);
    // The test's own text "Frontend %1, %2 %1" uses the version twice, so it must appear both at
    // the start and just before the line breaks.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Frontend 4.4.42, "))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral(" 4.4.42<br><br>"))) << qPrintable(text);
    // The frontend carries the web view: two licence lines, Qt and WebKit.
    EXPECT_EQ(text.count(QStringLiteral("lgpl_lib")), 2) << qPrintable(text);
}
