// The flasher's application and frame offscreen: the DDE command walk, the
// execute texts a client of ours sends to the running service, the tool
// bar by probes and "zqsoft.ini", hints, help, and the tool start against
// fake_tool playing the configuration program and the LCR server.
#include "fake_capi_control.h"
#include "flash_language.h"
#include "modal_answerer.h"
#include "peer_process.h"
#include "test_env.h"
#include "zqflash_fakes.h"

#include "platform/dde.h"
#include "zqflash/about_dialog.h"
#include "zqflash/app/app.h"
#include "zqflash/app/control_bar.h"
#include "zqflash/app/dde_commands.h"
#include "zqflash/app/startup.h"
#include "zqflash/comm/comm_device.h"
#include "zqflash/core/language_module.h"
#include "zqflash/flat_gadgets.h"
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/fehler_meldung.h"
#include "zqflash/zqisdn/isdn_link.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <poll.h>

using namespace zq::flash;
using zq::platform::dde_conversation;
using Gadget = TFlatControlBar::Gadget;

namespace {

// The texts a language module would hold, marked so a test sees which.
const MapTextTable &texts()
{
    // Built at the first call and kept until the program ends, because the contexts hold only a
    // pointer to it.
    static const MapTextTable table = [] {
        MapTextTable t;
        t.insert(5000, QStringLiteral("DDE caption"));
        t.insert(5002, QStringLiteral("Unknown DDE command:"));
        t.insert(22000, QStringLiteral("About ZQ-Flash"));
        t.insert(32001, QStringLiteral("&File"));
        // Each command id yields two keys: 101 gives 30101 for the menu text "menu 101" and 31101
        // for the status line "hint 101".
        for (int id : { 101, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 166, 2009 }) {
            t.insert(30000 + id, QStringLiteral("menu %1").arg(id));
            t.insert(31000 + id, QStringLiteral("hint %1").arg(id));
        }
        return t;
    }();
    return table;
}

// A program folder with "zqsoft.ini" holding ini.
zqflashWindow::Context context(const QByteArray &ini, bool usb = false, bool standard = true)
{
    // A new folder for each call, so two contexts never share their settings files.
    const QString folder = zq::test::makeTempDir(QStringLiteral("prog"));
    EXPECT_TRUE(zq::test::writeFile(folder + QStringLiteral("/zqsoft.ini"), ini));
    zqflashWindow::Context c;
    // Only the path of the program matters here; the folder holds no file named zqflash.
    c.paths = ProgramPaths::fromProgram(folder + QStringLiteral("/zqflash"), QString());
    c.texts = &texts();
    c.usbCapi = usb;
    c.standardCapi = standard;
    return c;
}

QStringList recordLines(const QString &path)
{
    // The line break at the end of the record leaves an empty piece, which is removed so that
    // callers can compare the list and its size exactly.
    QStringList lines = QString::fromLocal8Bit(zq::test::readFile(path)).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

// Ends a tool that we started and waits until its service is gone.
void stopTool(qint64 pid, const QString &service)
{
    ::kill(pid_t(pid), SIGTERM);
    // The same probe tries to connect until it fails. A service still up would make the next test
    // find the tool running instead of starting it.
    dde_conversation probe;
    EXPECT_TRUE(zq::test::waitFor([&] { return !probe.connect(service, QStringLiteral("System")); }));
}

// A clock whose 10 s pass in a fraction of a second of waiting.
class FastClock : public zq::platform::DdeClock
{
public:
    qint64 now() const override { return m_now; }
    // Each call moves the time on by 250 ms but blocks for 2 ms at most, so 10 s pass after 40
    // calls, in about 80 ms of polling. A negative ms becomes 0 and cannot block for ever.
    void wait(int fd, int ms) override
    {
        // Events are handled first, so that what shares this thread gets its turn between two
        // looks at the descriptor.
        QCoreApplication::processEvents();
        pollfd p { fd, POLLIN, 0 };
        ::poll(&p, 1, qBound(0, ms, 2));
        m_now += 250;
    }

private:
    qint64 m_now = 0;
};

} // namespace

// The walk hands each number to the callback as it meets it and reports at the end whether there
// was at least one group and every group was known. A false result therefore does not mean that no
// number was set.
TEST(DdeCommandWalk, Table)
{
    struct Row
    {
        QByteArray text;
        bool done;
        // nullopt means the callback was never called, an empty string that it was called with no
        // number: "[setnumber]" gives the second, "[dial]" the first.
        std::optional<QString> number; // the last number set
    };
    // Leading text is judged by which bracket comes first. In xx[setnumber "5"] the "[" does, and
    // 5 is set; in setnumber "1"][setnumber "2"] the "]" does, and the walk ends without reaching
    // the 2.
    const Row rows[] = {
        { "[setnumber \"0815\"]", true, QStringLiteral("0815") },
        { "[SetNumber \"12\"][setnumber \"34\"]", true, QStringLiteral("34") },
        { "[  SETNUMBER   \"7\"]", true, QStringLiteral("7") },
        { "[setnumber]", true, QString() },
        { "[setnumber \"1\"", true, QStringLiteral("1") }, // the last "]" may be missing
        { "xx[setnumber \"5\"]", true, QStringLiteral("5") }, // text before "[" is skipped
        { "[setnumber \"1\"]\0[dial]", true, QStringLiteral("1") }, // ends at its zero
        { "[dial \"1\"]", false, std::nullopt },
        { "", false, std::nullopt }, // no group at all
        { "]]]", false, std::nullopt },
        { "[\"0815\"]", false, std::nullopt }, // no command word
        { "[dial \"1\"][setnumber \"5\"]", false, QStringLiteral("5") }, // an unknown word: the walk goes on
        { "setnumber \"1\"][setnumber \"2\"]", false, std::nullopt }, // no "[": the walk ends
        { "[setnumber \"3\"]tail", false, QStringLiteral("3") },
    };
    for (const Row &r : rows) {
        // Declared inside the loop, so a number from the row before cannot pass for this row's.
        std::optional<QString> number;
        const bool done = walkDdeCommands(r.text, [&](const QString &n) { number = n; });
        EXPECT_EQ(done, r.done) << r.text.constData();
        EXPECT_EQ(number, r.number) << r.text.constData();
    }
    // A number set twice keeps the last; an embedded zero ends the text.
    std::optional<QString> number;
    // The length is given because a QByteArray made from a plain char pointer stops at the first
    // zero. 15 characters, the zero and the 6 of "[dial]" make 22, so the unknown word really lies
    // behind the zero.
    EXPECT_TRUE(walkDdeCommands(QByteArray("[setnumber \"1\"]\0[dial]", 22), [&](const QString &n) { number = n; }));
    EXPECT_EQ(number, QStringLiteral("1"));
}

TEST(ControlBar, GadgetsByProbesAndTools)
{
    struct Row
    {
        QByteArray ini;
        bool usb, standard;
        // 166 follows the USB flag, 108 the standard library, 112 and 113 their paths in the
        // settings.
        std::vector<int> optional; // the buttons beyond the fixed ones, in order
        // The wide separator comes with 112 alone: a bar with 113 but without 112 has none.
        bool wideSeparator;
    };
    const QByteArray both = "[applications]\nPathZQRem=/opt/zqset\nPathZQLCRsrv=/opt/lcr\n";
    // The row with "pathzqrem = " shows that a key without a value counts as no tool, so neither
    // the button nor its separator appears.
    const Row rows[] = {
        { both, false, true, { 108, 112, 113 }, true },
        { "[applications]\nPathZQRem=/opt/zqset\n", false, true, { 108, 112 }, true },
        { "[applications]\nPathZQLCRsrv=/opt/lcr\n", false, true, { 108, 113 }, false },
        { "[Applications]\npathzqrem = \n", false, true, { 108 }, false }, // set but empty
        { "", true, false, { 166 }, false }, // "-u": USB, not the standard library
        { both, true, true, { 166, 108, 112, 113 }, true }, { "", false, false, {}, false }, // serial only
    };
    for (const Row &r : rows) {
        SDIDecFrame frame(context(r.ini, r.usb, r.standard), false);
        std::vector<int> optional;
        bool wide = false;
        // The gadgets are visited in bar order, so the comparison checks the order of the optional
        // buttons as well as their presence.
        for (const Gadget &g : frame.controlBar()->gadgets()) {
            if (g.command == 166 || g.command == 108 || g.command == 112 || g.command == 113)
                optional.push_back(g.command);
            // Ordinary separators are 6 wide; a width of 10 marks the one before the tools.
            wide = wide || g.separatorWidth == 10;
        }
        EXPECT_EQ(optional, r.optional) << r.ini.constData();
        EXPECT_EQ(wide, r.wideSeparator) << r.ini.constData();
        // The menu offers the tools the bar offers.
        EXPECT_EQ(frame.action(112) != nullptr, r.wideSeparator) << r.ini.constData();
        // Searching the settings text is enough here, because each row that names PathZQLCRsrv
        // also gives it a value.
        EXPECT_EQ(frame.action(113) != nullptr, r.ini.contains("PathZQLCRsrv")) << r.ini.constData();
    }
    // The whole bar, left to right.
    const std::vector<Gadget> all = TFlatControlBar::gadgetsFor({ true, true, true, true });
    // A pair holds a command and a separator width, one of them 0. The 15 entries are 11 buttons
    // and 4 separators.
    const std::vector<Gadget> expected { { 103, 0 }, { 0, 6 }, { 101, 0 }, { 106, 0 }, { 109, 0 }, { 111, 0 }, { 0, 6 },
        { 107, 0 }, { 166, 0 }, { 108, 0 }, { 0, 6 }, { 110, 0 }, { 0, 10 }, { 112, 0 }, { 113, 0 } };
    EXPECT_EQ(all, expected);
}

TEST(ControlBar, DashUFromTheCommandLineShowsTheUsbButtonOnly)
{
    const QString folder = zq::test::makeTempDir(QStringLiteral("startup"));
    zq::test::writeLanguageModule(folder);
    // The current directory belongs to the whole process, so it is noted here and put back after
    // the start-ups for the later tests.
    const QString before = QDir::currentPath();
    // The same start with both spellings: only the lower-case one may change the bar.
    for (const QString &option : { QStringLiteral("-u"), QStringLiteral("-U") }) {
        FlashStartup startup;
        ASSERT_TRUE(startup.run({ folder + QStringLiteral("/zqflash"), option, QStringLiteral("-s") }, folder,
            [](const QString &) { return true; }))
            << qPrintable(startup.errorString());
        SDIDecFrame frame(startup.context(), startup.alternateIcon());
        // Both rounds pass "-s" and both must show the alternate icon, whichever spelling of the
        // other option stands before it.
        EXPECT_EQ(frame.iconGroup(), 1002);
        const std::vector<Gadget> &g = frame.controlBar()->gadgets();
        const auto has = [&](int command) { return std::find(g.begin(), g.end(), Gadget { command, 0 }) != g.end(); };
        EXPECT_TRUE(has(166)) << qPrintable(option);
        // 166 is present in both rounds: "-u" does not add it but takes 108 away, and "-U" leaves
        // 108 in place.
        EXPECT_EQ(has(108), option == QLatin1String("-U")) << "-U is no option";
    }
    QDir::setCurrent(before);
}

TEST(Frame, TitleIconsMenuAndHints)
{
    // The flag changes the icon group alone; title and object name stay the same.
    for (bool alternate : { false, true }) {
        SDIDecFrame frame(context(""), alternate);
        EXPECT_EQ(frame.windowTitle(), QStringLiteral("ZQ-Flash"));
        EXPECT_EQ(frame.objectName(), QStringLiteral("ZQFLASH"));
        EXPECT_EQ(frame.iconGroup(), alternate ? 1002 : 1001);
        EXPECT_FALSE(frame.windowIcon().isNull());
    }
    SDIDecFrame frame(context(""), false);
    frame.show();
    ASSERT_NE(frame.action(101), nullptr);
    EXPECT_EQ(frame.action(101)->text(), QStringLiteral("menu 101"));
    EXPECT_EQ(frame.action(2009)->statusTip(), QStringLiteral("hint 2009"));
    EXPECT_EQ(frame.menuBar()->actions().value(0)->text(), QStringLiteral("&File"));
    // Hovering a gadget shows its hint, leaving clears it.
    TFlatButtonGadget *update = frame.controlBar()->button(101);
    ASSERT_NE(update, nullptr);
    // The events are made by hand, as there is no mouse offscreen. sendEvent delivers them at
    // once, so the status bar can be read on the following line.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(update, &enter);
    EXPECT_EQ(frame.statusBar()->currentMessage(), QStringLiteral("hint 101"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(update, &leave);
    EXPECT_TRUE(frame.statusBar()->currentMessage().isEmpty());
    // A missing glyph gets a drawn placeholder.
    EXPECT_FALSE(update->icon().isNull());
}

TEST(Frame, TextsAndGlyphsFromTheLanguageModule)
{
    LanguageModule module;
    // The module is declared before the frame and so destroyed after it, which matters because the
    // context keeps a pointer to it.
    ASSERT_TRUE(
        module.load(zq::test::writeLanguageModule(zq::test::makeTempDir(QStringLiteral("ln3")), QStringLiteral("e"))))
        << qPrintable(module.errorString());
    // Both libraries and both tools are present, so that the bar shows each button it can have and
    // each glyph gets compared.
    zqflashWindow::Context c = context("[applications]\nPathZQRem=/opt/zqset\nPathZQLCRsrv=/opt/lcr\n", true, true);
    c.texts = &module;
    SDIDecFrame frame(c, false);
    frame.show();
    int buttons = 0;
    for (const Gadget &g : frame.controlBar()->gadgets()) {
        // A separator has command 0 and neither a button nor a glyph.
        if (g.command == 0)
            continue;
        ++buttons;
        TFlatButtonGadget *b = frame.controlBar()->button(g.command);
        const QImage glyph = QImage::fromData(module.glyph(g.command), "PNG");
        // With the icon size equal to the glyph's, the pixmap below is taken unscaled and can be
        // compared pixel by pixel.
        EXPECT_EQ(b->iconSize(), glyph.size());
        const QImage shown = b->icon().pixmap(b->iconSize()).toImage();
        // QImage also compares the pixel format, so both sides are brought to ARGB32 first.
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), glyph.convertToFormat(QImage::Format_ARGB32))
            << g.command;
    }
    // The 15 gadgets of a full bar less its 4 separators. The count also keeps the loop from
    // passing on a bar without buttons.
    EXPECT_EQ(buttons, 11);
    for (int command : menuCommands()) {
        ASSERT_NE(frame.action(command), nullptr) << command;
        EXPECT_EQ(frame.action(command)->text(), module.text(LanguageKey::kMenuText + command));
        EXPECT_EQ(frame.action(command)->statusTip(), module.text(LanguageKey::kMenuHint + command));
    }
    EXPECT_EQ(frame.menuBar()->actions().value(2)->text(), module.text(LanguageKey::kHelpMenu));
    // The File menu's last item closes the frame.
    frame.action(LanguageKey::kExitCommand)->trigger();
    EXPECT_FALSE(frame.isVisible());
}

TEST(Frame, MenuAndBarFollowTheWindowsStates)
{
    // USB is there and the standard library is not, so 166 can be chosen while 108 must stay grey.
    SDIDecFrame frame(context("", true, false), false);
    // In place before setUp, which opens a modal box: unanswered, that box would hold the test up.
    ModalAnswerer answerer([](QWidget *) { return false; }); // "no descriptors"
    ASSERT_TRUE(frame.clientWindow()->setUp());
    // The actions and buttons copy their states from the window, so they are refreshed after its
    // set-up before any is read.
    frame.updateCommandStates();
    const auto checked = [&](int id) { return frame.action(id)->isChecked(); };
    EXPECT_FALSE(frame.action(108)->isEnabled()) << "no standard CAPI library";
    EXPECT_TRUE(frame.action(166)->isEnabled());
    EXPECT_TRUE(checked(107)) << "serial by default";
    EXPECT_FALSE(checked(104));
    frame.command(104);
    EXPECT_TRUE(checked(104));
    // 107 and 166 exclude each other: choosing one clears the other, in the menu and on the bar
    // alike.
    frame.command(166);
    EXPECT_TRUE(checked(166));
    EXPECT_FALSE(checked(107));
    // The bar is checked on its own, because its buttons are separate objects from the menu's
    // actions.
    EXPECT_TRUE(frame.controlBar()->button(166)->isChecked());
    EXPECT_FALSE(frame.controlBar()->button(107)->isChecked());
    // A click on a bar button only asks: the state stays the window's.
    frame.controlBar()->button(166)->click();
    // 166 was already on, and a checkable button left to itself would switch off at this click. It
    // stays on because its state is taken from the window again.
    EXPECT_TRUE(frame.controlBar()->button(166)->isChecked());
    // Called directly, past the grey menu item, so the command itself has to refuse.
    frame.command(108); // disabled: nothing happens
    EXPECT_TRUE(checked(166));
    // trigger takes the way of a menu click, unlike the direct calls above.
    frame.action(107)->trigger();
    EXPECT_TRUE(checked(107));
    EXPECT_FALSE(checked(166));
    // The choice of USB is static and would outlive this frame, so it is reset for the later
    // tests.
    CAPIFunctions::SetUseUsb(false);
}

TEST(Frame, HelpIsRememberedOnlyWhenItOpened)
{
    // The language letter in the settings selects the help file: "e" leads to zqflsh_e.hlp.
    zqflashWindow::Context c = context("[i8n]\nlng_zqflsh=e\n");
    QList<QUrl> opened;
    bool viewerWorks = true;
    SDIDecFrame::Options options;
    // Captures by reference, so that the test can let the viewer fail later without building a new
    // frame.
    options.openUrl = [&](const QUrl &url) {
        opened << url;
        return viewerWorks;
    };
    SDIDecFrame frame(c, false, options);
    frame.command(SDIDecFrame::kHelp);
    // Without the file the viewer is not even asked, hence the empty list of addresses.
    EXPECT_FALSE(frame.helpOpened()) << "no help file";
    EXPECT_TRUE(opened.isEmpty());
    const QString help = c.paths.programFolder + QStringLiteral("/zqflsh_e.hlp");
    ASSERT_TRUE(zq::test::writeFile(help, "help"));
    frame.command(SDIDecFrame::kHelp);
    EXPECT_TRUE(frame.helpOpened());
    EXPECT_EQ(opened, (QList<QUrl> { QUrl::fromLocalFile(help) }));
    // The file is still there but the viewer now refuses. The flag was true and has to fall back
    // to false: it tells of the last attempt, not of an earlier one.
    viewerWorks = false;
    frame.command(SDIDecFrame::kHelp);
    EXPECT_FALSE(frame.helpOpened());
}

TEST(Frame, AboutShowsTheAboutDialog)
{
    SDIDecFrame frame(context(""), false);
    QString title;
    ModalAnswerer answerer;
    // The answer is queued beforehand, because the command below returns only when the modal
    // dialog has closed. The title is copied while the dialog is still open.
    answerer.push([&](QWidget *w) {
        auto *about = qobject_cast<zqflashAboutDlg *>(w);
        ASSERT_NE(about, nullptr) << w->metaObject()->className();
        title = about->windowTitle();
        about->accept();
    });
    frame.command(SDIDecFrame::kAbout);
    EXPECT_EQ(title, QStringLiteral("About ZQ-Flash"));
}

// The running service as a DDE client of ours sees it.
class FrameDde : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application is built first, as it provides the service that the client then connects
        // to. Either failure ends the test here.
        app = std::make_unique<zqflashApp>(context(""), false);
        ASSERT_TRUE(app->ddeServer().isServing()) << qPrintable(app->ddeServer().errorString());
        ASSERT_TRUE(client.connect(QStringLiteral("zqflash"), QStringLiteral("System"))) << qPrintable(client.detail());
    }
    QLineEdit *field() const { return app->frame()->clientWindow()->numberField(); }

    // Members are destroyed in reverse order, so the client's conversation ends before the
    // application and its service go.
    std::unique_ptr<zqflashApp> app;
    dde_conversation client;
};

TEST_F(FrameDde, SetNumberFillsTheField)
{
    ModalAnswerer answerer([](QWidget *) { return false; });
    struct Row
    {
        QByteArray command;
        QString field;
    };
    // An empty number is a valid command: it clears the 34 left by the row before.
    const Row rows[] = {
        { "[setnumber \"0815\"]", QStringLiteral("0815") },
        { "[SetNumber \"12\"][setnumber \"34\"]", QStringLiteral("34") },
        { "[setnumber \"\"]", QString() },
        // Longer than the field takes when typed: kept whole, never cut.
        { "[setnumber \"" + QByteArray(120, '7') + "\"]", QString(120, QLatin1Char('7')) },
    };
    for (const Row &r : rows) {
        ASSERT_TRUE(client.execute(r.command)) << r.command.constData() << qPrintable(client.detail());
        // Read straight after execute returns: the field has to be filled by the time the client
        // has its acknowledgement.
        EXPECT_EQ(field()->text(), r.field) << r.command.constData();
    }
    // A box posted for later would open only now; without this step the check for no boxes would
    // prove little.
    QCoreApplication::processEvents();
    EXPECT_TRUE(answerer.boxes.isEmpty()) << qPrintable(answerer.boxes.join(QLatin1Char('|')));
    // The state items answer an empty text.
    for (const char *item : { "State", "StateId", "PBXId" }) {
        const auto data = client.requestData(QLatin1String(item));
        ASSERT_TRUE(data) << item;
        // Cut at the first zero, so a terminating zero in the data does not count as content.
        EXPECT_EQ(QByteArray(data->constData()), QByteArray()) << item;
    }
}

TEST_F(FrameDde, AnErrorShowsItsTextAfterTheAcknowledgement)
{
    // A number is put in beforehand to show that a refused command leaves the field as it was.
    field()->setText(QStringLiteral("4711"));
    QList<QWidget *> owners;
    QStringList captions;
    // Owner and caption are noted while the box is open, since it may be gone when they are
    // compared.
    ModalAnswerer answerer([&](QWidget *w) {
        owners << w->parentWidget();
        captions << w->windowTitle();
        return false;
    });
    for (const QByteArray &command : { QByteArray("[dial \"1\"]"), QByteArray() }) {
        answerer.boxes.clear();
        // The acknowledgement says only that the text arrived. The client is not kept waiting for
        // the box, which opens later and is therefore waited for.
        EXPECT_TRUE(client.execute(command)) << "still acknowledged: " << qPrintable(client.detail());
        ASSERT_TRUE(zq::test::waitFor([&] { return !answerer.texts.isEmpty(); })) << command.constData();
        // takeFirst empties the list again, so the second command waits for its own box and does
        // not find the first one's.
        EXPECT_EQ(answerer.texts.takeFirst(), QStringLiteral("Unknown DDE command:\r\n\r\n") + QLatin1String(command));
    }
    EXPECT_EQ(captions, (QStringList { QStringLiteral("DDE caption"), QStringLiteral("DDE caption") }));
    EXPECT_EQ(owners.value(0), app->frame()->clientWindow());
    EXPECT_EQ(field()->text(), QStringLiteral("4711"));
}

TEST(App, SigtermSavesAndEndsWithOneAClosedWindowWithZero)
{
    ModalAnswerer answerer([](QWidget *) { return false; }); // "no descriptors"
    for (bool term : { true, false }) {
        // A new folder per round: the settings checked at the end cannot be those saved by the
        // other round.
        const zqflashWindow::Context c = context("");
        zqflashApp app(c, true);
        // Emptied so that the timer below waits for this round's set-up box.
        answerer.texts.clear();
        // Once the set-up's box is gone, so the main loop runs.
        QTimer after;
        QObject::connect(&after, &QTimer::timeout, [&] {
            // Two conditions show that the main loop has taken over: the box has been seen, and no
            // modal window is open any more. Acting sooner would hit the box's own inner loop.
            if (answerer.texts.isEmpty() || QApplication::activeModalWidget())
                return;
            // Stopped before acting, so that the signal or the close comes only once.
            after.stop();
            if (term)
                ::raise(SIGTERM);
            else
                app.frame()->close();
        });
        after.start(10);
        // exec must return the session end code for the signal and 0 for the closed window; the
        // settings are saved either way.
        EXPECT_EQ(app.exec(), term ? zqflashApp::kSessionEndCode : 0);
        EXPECT_EQ(app.sessionEnding(), term);
        EXPECT_TRUE(zq::test::readFile(c.paths.flasherSettingsFile()).contains("[Mode]")) << "settings saved";
    }
}

// A session end while the legal text is asked for ("-m") is a session end
// still: code 1 with the settings saved, not the refusal's -1.
TEST(App, SessionEndDuringTheLegalTextEndsWithOne)
{
    zqflashWindow::Context c = context("");
    c.legalRequired = true;
    // Gives the required legal question a text to show; it goes to the working directory of this
    // context.
    ASSERT_TRUE(zq::test::writeFile(c.paths.workingDirectory + QStringLiteral("/legal_de.txt"), "Terms\r\n"));
    zqflashApp app(c, false);
    bool asked = false;
    ModalAnswerer answerer([&](QWidget *w) {
        // Message boxes are left to the answerer. Any other modal window is taken for the legal
        // text, and only the first of them ends the session.
        if (qobject_cast<QMessageBox *>(w))
            return false; // "no descriptors"
        if (!asked) {
            asked = true;
            app.endSession();
        }
        return true;
    });
    EXPECT_EQ(app.exec(), zqflashApp::kSessionEndCode);
    // Proves that the session end came from inside the question and not from a start that never
    // asked.
    EXPECT_TRUE(asked);
    EXPECT_TRUE(zq::test::readFile(c.paths.flasherSettingsFile()).contains("[Mode]")) << "settings saved";
    // The quit came before the main loop ran: one short run takes it back,
    // so that the later tests' loops run.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
}

// A job that runs until its test lets it end.
class WaitingJob : public zqflashFile
{
public:
    using zqflashFile::zqflashFile;
    // Stands in for the whole job: the device and the flags are ignored, and the test's function
    // runs at the point where the real work would. It returns false, so these jobs end
    // unsuccessfully.
    bool Flash(std::unique_ptr<TCommDevice>, int, bool, bool) override
    {
        if (during)
            during();
        return false;
    }
    // Set by a test after setUp has made the job; left empty, the job ends at once.
    std::function<void()> during;
};

// A context whose window makes a WaitingJob, kept in *job.
zqflashWindow::Context contextWithWaitingJob(const QByteArray &ini, WaitingJob **job)
{
    zqflashWindow::Context c = context(ini);
    // Runs when the window makes its job, not when the context is built. Until then *job keeps its
    // null, which is why the tests check it after setUp. The caller's pointer must outlive this
    // function.
    c.makeJob = [job](const zqflashFile::Environment &env) {
        // The window owns the job. *job is only a view of it and is valid no longer than that
        // window.
        auto j = std::make_unique<WaitingJob>(env);
        *job = j.get();
        return j;
    };
    return c;
}

TEST(Frame, ADdeErrorDuringAJobWaitsForItsEnd)
{
    WaitingJob *job = nullptr;
    const zqflashWindow::Context c = contextWithWaitingJob("", &job);
    SDIDecFrame frame(c, false);
    ModalAnswerer answerer([](QWidget *) { return false; }); // "no descriptors"
    ASSERT_TRUE(frame.clientWindow()->setUp());
    ASSERT_NE(job, nullptr);
    answerer.texts.clear();
    // -1 tells a job that never ran apart from one that ran without a box.
    int boxesDuringJob = -1;
    job->during = [&] {
        // The command is refused at once, but its message has to wait for the end of the job.
        EXPECT_FALSE(frame.executeCommand("[dial \"1\"]"));
        // The job's waits let events through, more than once.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
        }
        // Still 0 after five rounds of event handling: the message is held back and not merely
        // late.
        boxesDuringJob = answerer.texts.size();
    };
    // Returns only after the job's function has finished, so the count can be checked on the next
    // line.
    frame.command(106);
    EXPECT_EQ(boxesDuringJob, 0);
    ASSERT_TRUE(zq::test::waitFor([&] { return !answerer.texts.isEmpty(); }));
    EXPECT_EQ(answerer.texts.value(0), QStringLiteral("Unknown DDE command:\r\n\r\n[dial \"1\"]"));
}

// The about box and the tool start are modal or wait for seconds: inside a
// job's waits they would hold the job up while the exchange waits on the
// line. During a job they are dropped.
TEST(Frame, AboutAndToolStartAreDroppedDuringAJob)
{
    WaitingJob *job = nullptr;
    // The folder does not exist, so a tool start that was not dropped would end in a visible
    // failure.
    const zqflashWindow::Context c = contextWithWaitingJob("[applications]\nPathZQRem=/no-such-folder\n", &job);
    SDIDecFrame frame(c, false);
    // Keeps the tool wait at 100 ms, should a start be attempted after all.
    frame.toolStart().setServiceWait(100);
    QStringList shown;
    ModalAnswerer answerer([&](QWidget *w) {
        // The class name is noted for each modal window, which tells the about box from others.
        shown << QString::fromLatin1(w->metaObject()->className());
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        return true;
    });
    ASSERT_TRUE(frame.clientWindow()->setUp());
    ASSERT_NE(job, nullptr);
    // Drops what the set-up showed, so that the list begins with the job.
    shown.clear();
    QStringList shownDuringJob;
    job->during = [&] {
        frame.command(SDIDecFrame::kAbout);
        frame.command(SDIDecFrame::kConfigurationProgram);
        // A copy taken inside the job, because the list itself goes on growing afterwards.
        shownDuringJob = shown;
    };
    frame.command(106);
    EXPECT_TRUE(shownDuringJob.isEmpty()) << shownDuringJob.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(frame.toolStart().started());
    // Without a job they work as before.
    frame.command(SDIDecFrame::kAbout);
    // The first entry is the about box just asked for: nothing was left over from the job and
    // nothing dropped was made up for later.
    EXPECT_EQ(shown.value(0), QStringLiteral("zq::flash::zqflashAboutDlg"));
}

// Closing the window while a job runs (its waits let the click through)
// counts as Cancel; the window closes once the job has ended, so that no
// hidden job goes on dialling in its loop.
TEST(Frame, ClosingDuringAJobCancelsItAndClosesOnceItHasEnded)
{
    WaitingJob *job = nullptr;
    const zqflashWindow::Context c = contextWithWaitingJob("", &job);
    SDIDecFrame frame(c, false);
    ModalAnswerer answerer([](QWidget *) { return false; }); // "no descriptors"
    // Shown first, as otherwise the checks of its visibility would say nothing.
    frame.show();
    ASSERT_TRUE(frame.clientWindow()->setUp());
    ASSERT_NE(job, nullptr);
    bool shownAfterClose = false;
    bool cancelled = false;
    job->during = [&] {
        // Opens the status window through the job's environment as a real job does. Cancelling is
        // seen only through it, so it has to be open before the close.
        std::unique_ptr<StatusSink> status = job->environment().windows->openStatus(QStringLiteral("ZQ-Flash"));
        frame.close();
        shownAfterClose = frame.isVisible();
        cancelled = status->isCancelled();
    };
    // Returns after the job has ended. By then the postponed close has been carried out and the
    // settings are written.
    frame.command(101);
    EXPECT_TRUE(shownAfterClose);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(frame.isVisible());
    EXPECT_TRUE(zq::test::readFile(c.paths.flasherSettingsFile()).contains("[Mode]")) << "settings saved";
}

TEST(App, AFrameClosedDuringTheSetUpEndsWithZero)
{
    zqflashApp app(context(""), false);
    // The set-up's box ("no descriptors") is open when the frame goes.
    ModalAnswerer answerer([&](QWidget *) {
        app.frame()->close();
        return false;
    });
    // The close arrives inside the box's own loop, before the main loop runs; exec still has to
    // return, and with 0 as for an ordinary close.
    EXPECT_EQ(app.exec(), 0);
    EXPECT_FALSE(answerer.texts.isEmpty());
}

TEST(App, SessionEndDuringAJobCancelsItAndQuitsWhenItHasEnded)
{
    bool running = true;
    int cancels = 0, saves = 0;
    QList<int> quits;
    // The four functions tell whether a job runs, cancel it, save and close, and quit with a code.
    // Here they only count, so the order of the steps can be checked without an application.
    SessionEnd end({ [&] { return running; }, [&] { ++cancels; },
        [&] {
            ++saves;
            return true;
        },
        [&](int code) { quits << code; } });
    // With a job running, the request cancels once straight away and then waits; it neither saves
    // nor quits.
    end.request();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(end.waitingForJob());
    // The job goes on a while (its waits let events through): looked at
    // again and again, nothing saved yet.
    ASSERT_TRUE(zq::test::waitFor([&] { return cancels >= 3; }));
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(quits.isEmpty());
    // From here the next look finds no job, saves once and quits with 1.
    running = false;
    ASSERT_TRUE(zq::test::waitFor([&] { return !quits.isEmpty(); }));
    EXPECT_EQ(quits, QList<int> { 1 });
    EXPECT_EQ(saves, 1) << "the settings are saved once";
    end.request(); // a second SIGTERM changes nothing
    EXPECT_EQ(quits.size(), 1);
    EXPECT_EQ(saves, 1);

    // A window that refuses to close keeps the program running.
    SessionEnd refused({ [] { return false; }, [] {}, [] { return false; }, [&](int code) { quits << code; } });
    // The saving step answers false and no job runs: no further quit is added, and the end is
    // withdrawn, not left pending.
    refused.request();
    EXPECT_EQ(quits.size(), 1);
    EXPECT_FALSE(refused.ending());
}

TEST(App, TheIdleHookHandlesWaitingCapiMessages)
{
    zq::test::FakeCapi fake;
    ASSERT_TRUE(fake.isLoaded());
    zq::test::FakeWaitContext clock;
    fake.useClock(clock);
    fake.configure("no_answer=1");
    // Both entries name the fake, so it is loaded whichever of the two libraries is in use.
    CAPIFunctions::SetLibraryFiles({ zq::test::FakeCapi::libraryPath(), zq::test::FakeCapi::libraryPath() });
    FehlerMeldung trace(zq::test::makeTempDir() + QStringLiteral("/trace.log"));
    CAPIAccess access(20, 1, 7, 512, &trace);
    ASSERT_TRUE(access.IsValid());
    ISDNLink link(&access, 0, 0, 1, &trace);
    // Dialling only sends the request. The link has its PLCI once the confirmation has been taken,
    // and that is what the loops below wait for.
    ASSERT_TRUE(link.Dial("9997", ISDNLinkBase::kServiceData, 0, ""));
    // The event loop idles while the fake's network runs; only the hook
    // takes the confirmation.
    const auto idleUntilPlci = [&](int ms) {
        // Runs a plain event loop for ms at most. A tick every millisecond moves the fake's clock
        // by 5 and only looks at the link; it takes no message itself, so success has to come from
        // elsewhere.
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            clock.advance(5);
            if (link.HasPlci())
                loop.quit();
        });
        tick.start(1);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        return link.HasPlci();
    };
    // The counter-check: 200 ms of ticks must bring nothing, or the success below could not be
    // credited to the hook.
    EXPECT_FALSE(idleUntilPlci(200)) << "without the application nobody takes it";
    {
        // Building the application is enough to install the hook; its exec is not called. The link
        // is still the one that got nothing before.
        zqflashApp app(context(""), false);
        EXPECT_TRUE(idleUntilPlci(10000));
    }
    fake.useClock(clock);
    // The library names are static and would otherwise point the later tests at the fake.
    CAPIFunctions::SetLibraryFiles(CapiLibraryFiles::defaults());
}

// fake_tool plays the tools; each test lays out their folders.
class ToolStartTest : public ::testing::Test
{
protected:
    // The fake tool is steered through the environment, which a started process inherits, so the
    // variables are set before any tool starts.
    void SetUp() override
    {
        record = zq::test::makeTempDir(QStringLiteral("rec")) + QStringLiteral("/record.txt");
        qputenv("FAKE_TOOL_RECORD", QFile::encodeName(record));
        qputenv("FAKE_TOOL_LIFETIME_MS", "60000");
    }
    void TearDown() override
    {
        // Stops the tool a test started itself, also when an assertion has ended that test early.
        zq::test::stopPeer(running);
        // Removed so that the behaviour asked for in one test does not reach the tools of the
        // next.
        for (const char *knob : { "FAKE_TOOL_RECORD", "FAKE_TOOL_NO_ACK", "FAKE_TOOL_FAIL_START" })
            qunsetenv(knob);
    }
    // A folder holding the tool under its program name.
    static QString toolFolder(const QString &program)
    {
        // One program serves for both tools: it is linked under the wanted name, and its record
        // then names ZQSET or ZQLCR.
        const QString folder = zq::test::makeTempDir(program);
        EXPECT_TRUE(QFile::link(zq::test::program(QStringLiteral("fake_tool")), folder + QLatin1Char('/') + program));
        return folder;
    }
    QString record;
    // For a tool the test starts itself; those started by the frame are ended through stopTool.
    QProcess running;
};

TEST_F(ToolStartTest, StartedFromItsFolderAndGivenTheNumber)
{
    struct Row
    {
        int command;
        QString program;
        QByteArray key;
        QString number;
        QByteArray sent;
    };
    // 9997 and 9995 are not passed on: zqset gets an empty number for both. An ordinary number
    // goes through unchanged, as 0301234 does for the other tool.
    const Row rows[] = {
        { 112, QStringLiteral("zqset"), "PathZQRem", QStringLiteral("9997"), "[setnumber \"\"]" },
        { 113, QStringLiteral("zqlcrsrv"), "PathZQLCRsrv", QStringLiteral("0301234"), "[setnumber \"0301234\"]" },
        { 112, QStringLiteral("zqset"), "PathZQRem", QStringLiteral("9995"), "[setnumber \"\"]" },
    };
    for (const Row &r : rows) {
        // Each row compares the whole record, so the lines of the row before must be gone.
        QFile::remove(record);
        const QString folder = toolFolder(r.program);
        SDIDecFrame frame(context("[applications]\n" + r.key + "=" + QFile::encodeName(folder) + "\n"), false);
        frame.clientWindow()->setNumberText(r.number);
        ModalAnswerer answerer([](QWidget *) { return false; });
        frame.command(r.command);
        EXPECT_TRUE(answerer.boxes.isEmpty()) << qPrintable(answerer.boxes.join(QLatin1Char('|')));
        EXPECT_TRUE(frame.toolStart().started());
        const QString service = r.command == 112 ? QStringLiteral("ZQSET") : QStringLiteral("ZQLCR");
        // Exactly two lines in this order: started from its folder, then one command. A second
        // start or a repeated command would show as a further line.
        EXPECT_EQ(recordLines(record),
            (QStringList { QStringLiteral("started ") + service + QLatin1Char(' ') + folder,
                QStringLiteral("execute ") + QLatin1String(r.sent) }));
        // The last row starts zqset once more; an instance still serving would be given the number
        // without a new start.
        stopTool(frame.toolStart().processId(), service);
    }
}

// A second click while the first start still waits for the tool's service
// (the wait lets events through) starts no second copy of the tool.
TEST_F(ToolStartTest, ASecondClickDuringTheStartStartsNoSecondCopy)
{
    const QString folder = toolFolder(QStringLiteral("zqset"));
    SDIDecFrame frame(context("[applications]\nPathZQRem=" + QFile::encodeName(folder) + "\n"), false);
    frame.clientWindow()->setNumberText(QStringLiteral("12"));
    ModalAnswerer answerer([](QWidget *) { return false; });
    // The zero timer fires as soon as the first start lets events through, so this command runs
    // nested inside the one below.
    QTimer::singleShot(0, &frame, [&] { frame.command(SDIDecFrame::kConfigurationProgram); });
    frame.command(SDIDecFrame::kConfigurationProgram);
    ASSERT_TRUE(frame.toolStart().started());
    // One start and one command in the record: the nested click added neither a copy nor a second
    // number.
    EXPECT_EQ(recordLines(record),
        (QStringList { QStringLiteral("started ZQSET ") + folder, QStringLiteral("execute [setnumber \"12\"]") }));
    stopTool(frame.toolStart().processId(), QStringLiteral("ZQSET"));
}

TEST_F(ToolStartTest, ARunningToolIsNotStartedAgain)
{
    const QString folder = toolFolder(QStringLiteral("zqset"));
    // The tool is up before the frame exists, so the click must find its service and use it.
    ASSERT_TRUE(zq::test::startPeer(running, folder + QStringLiteral("/zqset"), {}, record));
    SDIDecFrame frame(context("[applications]\nPathZQRem=" + QFile::encodeName(folder) + "\n"), false);
    frame.clientWindow()->setNumberText(QStringLiteral("0815"));
    frame.command(112);
    EXPECT_TRUE(frame.toolStart().wasRunning());
    EXPECT_FALSE(frame.toolStart().started());
    const QStringList lines = recordLines(record);
    // Asserted and not merely expected, because the next line reads the second entry.
    ASSERT_EQ(lines.size(), 2) << "started once";
    EXPECT_EQ(lines.at(1), QStringLiteral("execute [setnumber \"0815\"]"));
}

TEST_F(ToolStartTest, AFailedStartSaysSoAndGivesUpQuietly)
{
    // No program in the folder.
    const QString empty = zq::test::makeTempDir(QStringLiteral("empty"));
    SDIDecFrame frame(context("[applications]\nPathZQRem=" + QFile::encodeName(empty) + "\n"), false);
    // No tool will ever answer here, so the wait is cut to 300 ms.
    frame.toolStart().setServiceWait(300);
    QString text, title;
    ModalAnswerer answerer;
    // Queued before the command, which waits inside the message box until it is answered.
    answerer.push(ModalAnswerer::clickBox(QMessageBox::Ok, &text, &title));
    frame.command(112);
    EXPECT_EQ(text, QStringLiteral("Could not execute application"));
    EXPECT_EQ(title, QStringLiteral("ZQ-Flash"));
    EXPECT_FALSE(frame.toolStart().started());
}

TEST_F(ToolStartTest, AToolThatNeverServesOrAnswersEndsTheWait)
{
    struct Row
    {
        // In the first case the tool offers no service; in the second it serves and receives the
        // command but does not acknowledge it.
        const char *knob;
        bool serves;
    };
    for (const Row &r : { Row { "FAKE_TOOL_FAIL_START", false }, Row { "FAKE_TOOL_NO_ACK", true } }) {
        QFile::remove(record);
        // Set before the tool starts, as a process takes its environment over at its start.
        qputenv(r.knob, "1");
        const QString folder = toolFolder(QStringLiteral("zqset"));
        zq::test::ScriptedPrompt prompt;
        FastClock clock;
        // Built without a frame, so that prompt and clock can be replaced. The key is in lower
        // case and must be found nevertheless.
        ToolStart start(
            context("[applications]\npathzqrem=" + QFile::encodeName(folder) + "\n").paths.sharedSettingsFile(),
            &prompt, &clock);
        if (r.serves) {
            // Up before the wait starts, so the fast clock does not outrun it.
            ASSERT_TRUE(zq::test::startPeer(running, folder + QStringLiteral("/zqset"), {}, record));
        }
        // Both cases end as a quiet failure: false and no box, unlike a program that is missing
        // altogether.
        EXPECT_FALSE(start.run(ToolStart::configurationProgram(), QStringLiteral("1"))) << r.knob;
        EXPECT_TRUE(prompt.boxes.isEmpty()) << r.knob;
        if (r.serves)
            EXPECT_EQ(recordLines(record).value(1), QStringLiteral("execute [setnumber \"1\"]"));
        else
            EXPECT_TRUE(recordLines(record).isEmpty());
        // Stopped and unset before the next round, which would otherwise meet a serving tool or
        // inherit both settings.
        zq::test::stopPeer(running);
        qunsetenv(r.knob);
    }
}
