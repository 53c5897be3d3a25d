// The flasher's main window offscreen, over generated descriptors: the
// software list and its table, the device of every job, the access code, the
// commands and their loops, the layout, the log list's copy, the settings on
// close, the key seed component and the legal text. The job object is a
// recording stand-in that answers from a script.
#include "modal_answerer.h"
#include "test_env.h"

#include "platform/private_profile.h"
#include "platform/protected_secret.h"
#include "zqflash/app/copy_list_box.h"
#include "zqflash/app/descriptor_seed.h"
#include "zqflash/app/main_window.h"
#include "zqflash/app/tab_delegate.h"
#include "zqflash/comm/comm_device.h"
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/s0_port.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <sys/stat.h>

using namespace zq::flash;

namespace {

// What one job was given.
struct JobCall
{
    int type = 0;
    bool loop = false;
    bool incoming = false;
    int deviceType = 0;
    QString deviceName;
    // Stays -1 when the device is not a TS0Port, which tells "not set" from a real mode.
    int repeatMode = -1; // ISDN only
    int timeout = -1; // ISDN only
    QString descriptor;
    QByteArray code; // [Remote] Code as the job reads it
    // Taken before the job writes its own line, so it shows whether the window cleared the log
    // beforehand.
    int logLinesAtStart = 0;
};

// Stands in for the real job: only Flash is replaced, so the environment and the descriptor the
// window sets are handled by the real class. It notes what it was given and returns the next
// scripted result.
class RecordingJob : public zqflashFile
{
public:
    using zqflashFile::zqflashFile;

    // The job owns the device, which is destroyed on return, so its values are copied into the
    // record and no pointer to it is kept.
    bool Flash(std::unique_ptr<TCommDevice> device, int jobType, bool loop, bool incoming) override
    {
        JobCall call;
        call.type = jobType;
        call.loop = loop;
        call.incoming = incoming;
        call.deviceType = device->Type();
        call.deviceName = device->Name();
        if (auto *s0 = dynamic_cast<TS0Port *>(device.get())) {
            call.repeatMode = s0->RepeatMode();
            call.timeout = s0->Timeout();
        }
        call.descriptor = DescriptorFile();
        call.code = environment().settings->GetString("Remote", "Code");
        call.logLinesAtStart = environment().log->lineCount();
        calls.push_back(call);
        // One line for each job, so the log's line count tells how many jobs have run since it was
        // last cleared.
        AddLine(QStringLiteral("job %1").arg(calls.size()));
        // Runs after the call is recorded and before its result is chosen, so a test can act on
        // the window while the job counts as running.
        if (during)
            during(*this);
        // False is the answer that ends the window's loops, so a test without enough results stops
        // and does not loop for ever.
        if (results.empty())
            return false;
        const bool result = results.front();
        results.pop_front();
        return result;
    }

    std::vector<JobCall> calls;
    std::deque<bool> results;
    std::function<void(RecordingJob &)> during;
};

// Runs one of the test tools to its end and returns what it printed. A tool that takes over 30
// seconds or exits with an error fails the test, with its error output in the message.
QByteArray runTool(const QString &tool, const QStringList &args)
{
    QProcess proc;
    proc.start(zq::test::program(tool), args);
    EXPECT_TRUE(proc.waitForFinished(30000));
    EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().constData();
    return proc.readAllStandardOutput();
}

// The built seed components: the real one and one without its function.
QString seedLibrary(const char *variant)
{
    return zq::test::testsDir() + QStringLiteral("/peers/fwdseed/") + QLatin1String(variant) + QLatin1Char('/')
        + QLatin1String(kDescriptorSeedLibrary);
}

constexpr quint16 kTestSeed = 0x5A17; // what tests/peers/fwdseed returns

// Gives each test its own program folder, texts and answers for dialogs. Tests with a table call
// SetUp and TearDown themselves for each row, on top of gtest's own calls, so both must stand
// being called again. SetUp does not reset m_yes, m_dialog or the two CAPI flags; a test that
// changes them between rows must set them itself.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = zq::test::makeTempDir(QStringLiteral("flasher"));
        QDir(m_dir).mkpath(QStringLiteral("updates"));
        // The job reads the descriptor it is given relative to the working
        // directory, as the program sets it.
        QDir::setCurrent(m_dir);
        // This file lies outside m_dir, so one left by an earlier row or test would change the
        // numbers dialled here.
        QFile::remove(zq::platform::zqsetIniPath());
        // The choice of CAPI is static and outlives the window, so it must be put back for each
        // test.
        CAPIFunctions::SetUseUsb(false);
        for (const auto &t : std::initializer_list<std::pair<int, const char *>> { { 8001, "ZQ-Flash" },
                 { 8002, "Really run job 4?" }, { 8003, "Log" }, { 8004, "Software" },
                 { 8005, "No firmware descriptor in %s" }, { 8006, "ISDN number" }, { 8007, "Serial port" },
                 { 7654, "Code" }, { 120, "Copy" }, { 666, "Legal notice" } })
            m_texts.insert(t.first, QString::fromUtf8(t.second));
        // A box with a Yes button is answered by m_yes, another kind of dialog goes to m_dialog if
        // the test has set it. False says that this function did not handle the widget.
        m_answerer = std::make_unique<ModalAnswerer>([this](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->button(QMessageBox::Yes)) {
                box->button(m_yes ? QMessageBox::Yes : QMessageBox::No)->click();
                return true;
            }
            if (!box && m_dialog)
                return m_dialog(w);
            return false;
        });
    }

    void TearDown() override
    {
        // The window owns the job, so m_job points to nothing valid from here until the next
        // open().
        m_window.reset();
        QDir::setCurrent(zq::test::tempRoot());
    }

    // A descriptor in updates/ made by mkfwd.
    void descriptor(const QString &name, const QStringList &keys, quint32 seed = 0)
    {
        QStringList args { QStringLiteral("descriptor"), m_dir + QStringLiteral("/updates/") + name };
        // A seed of 0 means that mkfwd gets no --seed at all.
        if (seed)
            args << QStringLiteral("--seed") << QString::number(seed);
        runTool(QStringLiteral("mkfwd"), args + keys);
    }

    // Builds the window, shows it and runs setUp(), whose result must equal setUpOk. The returned
    // pointer belongs to the fixture and ends with m_window. With realJob the true job class is
    // used, and m_job is not set.
    zqflashWindow *open(bool setUpOk = true, bool legal = false, bool realJob = false)
    {
        zqflashWindow::Context context;
        context.paths.programFolder = m_dir;
        context.paths.workingDirectory = m_dir;
        context.texts = &m_texts;
        context.standardCapi = m_standardCapi;
        context.usbCapi = m_usbCapi;
        context.legalRequired = legal;
        // The window calls this for its job. The environment it hands over is kept in m_env, so
        // tests can see what a job is given.
        context.makeJob = [this, realJob](const zqflashFile::Environment &env) -> std::unique_ptr<zqflashFile> {
            m_env = env;
            if (realJob) {
                auto job = std::make_unique<zqflashFile>(env);
                job->loopPause = 50;
                return job;
            }
            auto job = std::make_unique<RecordingJob>(env);
            m_job = job.get();
            return job;
        };
        // The new window is built before the assignment destroys an old one. Tests that open a
        // second window therefore reset m_window first, so that the old one is gone before the new
        // one reads its settings.
        m_window = std::make_unique<zqflashWindow>(context, nullptr);
        m_window->resize(800, 600);
        // Shown before setUp(), because isVisible() is true for a field only when its window is
        // shown too.
        m_window->show();
        EXPECT_EQ(m_window->setUp(), setUpOk);
        // Boxes of the set-up apart from those of the commands.
        m_setUpBoxes = m_answerer->boxes;
        m_answerer->boxes.clear();
        m_answerer->texts.clear();
        return m_window.get();
    }

    QStringList lines(const QListWidget *list) const
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }

    // A failed ASSERT leaves only this helper; the test that called it goes on, marked as failed.
    void writeZqset(const QByteArray &text) { ASSERT_TRUE(zq::test::writeFile(zq::platform::zqsetIniPath(), text)); }

    QString m_dir;
    MapTextTable m_texts;
    std::unique_ptr<ModalAnswerer> m_answerer;
    // Declared after m_texts and m_answerer, so it is destroyed before them: the window holds a
    // pointer to the texts.
    std::unique_ptr<zqflashWindow> m_window;
    RecordingJob *m_job = nullptr;
    zqflashFile::Environment m_env;
    bool m_yes = true;
    bool m_standardCapi = true;
    bool m_usbCapi = true;
    std::function<bool(QWidget *)> m_dialog;
    QStringList m_setUpBoxes;
};

TEST_F(MainWindowTest, SoftwareTableInClassOrderWhateverTheReadingOrder)
{
    // The list is read in file-name order: once class 3 first, once class 2.
    for (bool threeFirst : { true, false }) {
        SCOPED_TRACE(threeFirst);
        SetUp();
        // The two file names change places between the rounds while the classes stay with their
        // contents, so only the reading order differs.
        const QString three = threeFirst ? QStringLiteral("a.fwd") : QStringLiteral("b.fwd");
        const QString two = threeFirst ? QStringLiteral("b.fwd") : QStringLiteral("a.fwd");
        descriptor(three, { "type=R7", "version=3.1", "class=3", "classtext=Three" });
        descriptor(two, { "type=R7", "version=2.4", "class=2", "classtext=Two" });
        zqflashWindow *w = open();
        const SharedCfg &table = w->softwareTable();
        // The count is 3 for two descriptors, because the list also has the entry "01
        // Softwareliste". Every entry of the list, the last one too, ends in a tab.
        EXPECT_EQ(table.Get("R7_COUNT"), QByteArray("3"));
        EXPECT_EQ(table.Get("R7_LIST"), QByteArray("01 Softwareliste\t02 Two\t03 Three\t"));
        EXPECT_EQ(table.Get("R7_CLASS_2"), ("updates/" + two).toUtf8());
        EXPECT_EQ(table.Get("R7_CLASS_3"), ("updates/" + three).toUtf8());
        // Sorted lines; the first is selected and is the job's descriptor.
        const QStringList expected = QStringList { QStringLiteral("R7\t [3.1]\tupdates/") + three,
            QStringLiteral("R7\t [2.4]\tupdates/") + two };
        // Both lines start with "R7\t [", so the version decides: 2.4 comes before 3.1 whichever
        // file it is in.
        QStringList sorted = expected;
        sorted.sort();
        EXPECT_EQ(lines(w->softwareList()), sorted);
        EXPECT_EQ(w->softwareList()->currentRow(), 0);
        // The third field of a line, after two tabs, is the descriptor's path as the job gets it.
        EXPECT_EQ(w->job()->DescriptorFile(), sorted[0].section(QLatin1Char('\t'), 2));
        // Another line chosen: its descriptor is the job's.
        w->softwareList()->setCurrentRow(1);
        EXPECT_EQ(w->job()->DescriptorFile(), sorted[1].section(QLatin1Char('\t'), 2));
        EXPECT_TRUE(m_setUpBoxes.isEmpty()) << m_setUpBoxes.join(QLatin1Char('|')).toStdString();
        TearDown();
    }
}

TEST_F(MainWindowTest, DescriptorsMatchedWithoutCaseAndOpenedUnderTheirOwnName)
{
    descriptor(QStringLiteral("FW01.FWD"), { "type=R8", "version=8.0", "class=4", "classtext=Four" });
    // Unreadable values show "?"; a folder named like a descriptor is no file.
    ASSERT_TRUE(zq::test::writeFile(m_dir + QStringLiteral("/updates/empty.Fwd"), QByteArray()));
    QDir(m_dir).mkpath(QStringLiteral("updates/dir.fwd"));
    // A pipe of that name is no descriptor either: reading it would block.
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_dir + QStringLiteral("/updates/pipe.fwd")).constData(), 0600), 0);
    ASSERT_TRUE(zq::test::writeFile(m_dir + QStringLiteral("/updates/other.txt"), "[INFO]\ntype=X\n"));
    zqflashWindow *w = open();
    // Only two of the five names in the folder are listed. "?" sorts before "R", so the unreadable
    // descriptor is row 0.
    EXPECT_EQ(lines(w->softwareList()),
        (QStringList { QStringLiteral("?\t [?]\tupdates/empty.Fwd"), QStringLiteral("R8\t [8.0]\tupdates/FW01.FWD") }));
    EXPECT_EQ(w->softwareTable().Get("R8_CLASS_4"), QByteArray("updates/FW01.FWD"));
    // A descriptor without readable values is entered under the type "?", as class 00 with the
    // text "?".
    EXPECT_EQ(w->softwareTable().Get("?_LIST"), QByteArray("00 ?\t01 Softwareliste\t"));
    w->softwareList()->setCurrentRow(1);
    EXPECT_EQ(w->job()->DescriptorFile(), QStringLiteral("updates/FW01.FWD"));
    // The path is relative, so this holds only while the working directory is m_dir. It also needs
    // the name in its own spelling where the file system tells case apart.
    EXPECT_TRUE(QFile::exists(w->job()->DescriptorFile()));
}

TEST_F(MainWindowTest, NoDescriptorSaysSoAndTheWindowStaysUsable)
{
    zqflashWindow *w = open();
    // The %s of text 8005 is filled with the program folder. The answerer notes a box as its
    // title, a colon and its text.
    EXPECT_EQ(m_setUpBoxes, QStringList { QStringLiteral("ZQ-Flash: No firmware descriptor in ") + m_dir });
    EXPECT_EQ(w->softwareList()->count(), 0);
    // A job still runs without a descriptor; it gets an empty name.
    m_window->command(zqflashWindow::kUpdate);
    ASSERT_EQ(m_job->calls.size(), 1u);
    EXPECT_EQ(m_job->calls[0].descriptor, QString());
}

TEST_F(MainWindowTest, IsdnDeviceDialsFilteredDigitsWithPrefix)
{
    struct Row
    {
        const char *field;
        QByteArray zqset; // "zqset.ini"; empty: none
        QByteArray zqsoft; // "zqsoft.ini"
        const char *dialled;
        int mode;
    };
    // Digits, * and # are kept and the rest is dropped: "0-30 12/34" dials 0301234. The prefix
    // goes only before a number typed in, so 0049 and 12 give 004912, while an empty field dials
    // InternalPhoneNum, or 9997 without that key, with no prefix. The lower-case row has the
    // prefix 0 and still dials 9997, since "a-b" leaves no digits. LocalMode 1 is passed on as
    // mode 1; without the key, and for 3, the mode is 2.
    const Row rows[] = {
        { "0-30 12/34", "", "", "0301234", 2 },
        { "", "", "", "9997", 2 },
        { "", "[General]\nInternalPhoneNum=9995\nRemotePrefix=0\n", "", "9995", 2 },
        { "a-b", "[general]\nremoteprefix=0\n", "", "9997", 2 }, // no digits: no prefix
        { "12", "[General]\nRemotePrefix=0049\n", "[interface]\nLocalMode=1\n", "004912", 1 },
        { "*1#", "", "[interface]\nLocalMode=3\n", "*1#", 2 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.field);
        // Gives each row a fresh folder and removes the zqset.ini of the row before.
        SetUp();
        if (!row.zqset.isEmpty())
            writeZqset(row.zqset);
        ASSERT_TRUE(zq::test::writeFile(m_dir + QStringLiteral("/zqsoft.ini"), row.zqsoft));
        open();
        // The window starts in serial mode, so an ISDN device has to be chosen first.
        m_window->command(zqflashWindow::kCapiDevice);
        m_window->numberField()->setText(QString::fromUtf8(row.field));
        m_window->command(zqflashWindow::kUpdate);
        ASSERT_EQ(m_job->calls.size(), 1u);
        const JobCall &call = m_job->calls[0];
        EXPECT_EQ(call.deviceType, TCommDevice::kIsdn);
        EXPECT_EQ(call.deviceName, QString::fromUtf8(row.dialled));
        EXPECT_EQ(call.repeatMode, row.mode);
        // An outgoing call gets 60000; the device for incoming calls gets 30000.
        EXPECT_EQ(call.timeout, 60000);
        EXPECT_EQ(call.type, 1);
        EXPECT_FALSE(call.incoming);
        TearDown();
    }
}

TEST_F(MainWindowTest, NumberOverNinetyNineIsRefusedNeverCut)
{
    // 95 digits of prefix leave room for 4 more. The limit holds for the whole dialled number: 95
    // + 4 = 99 is dialled, 95 + 5 = 100 is refused with a box and no job.
    writeZqset("[General]\nRemotePrefix=" + QByteArray(95, '1') + "\n");
    open();
    m_window->command(zqflashWindow::kCapiDevice);
    m_window->numberField()->setText(QStringLiteral("1234"));
    m_window->command(zqflashWindow::kUpdate);
    EXPECT_EQ(m_job->calls.size(), 1u); // 99 characters: dialled
    m_window->numberField()->setText(QStringLiteral("12345"));
    m_window->command(zqflashWindow::kUpdate);
    EXPECT_EQ(m_job->calls.size(), 1u);
    EXPECT_EQ(m_answerer->texts.size(), 1);

    // A number set by DDE keeps its whole length and is refused as well.
    writeZqset("[General]\n");
    // The prefix is taken away while the window is open, and 0815 is dialled below without it, so
    // the window does not keep the prefix it dialled with before.
    const QString longNumber(120, QLatin1Char('7'));
    m_window->setNumberText(longNumber);
    EXPECT_EQ(m_window->numberText(), longNumber);
    m_window->command(zqflashWindow::kSoftwareState);
    EXPECT_EQ(m_job->calls.size(), 1u);
    EXPECT_EQ(m_answerer->texts.size(), 2);
    // After a refusal the window works on: a shorter number goes out with the next command.
    m_window->setNumberText(QStringLiteral("0815"));
    m_window->command(zqflashWindow::kSoftwareState);
    ASSERT_EQ(m_job->calls.size(), 2u);
    EXPECT_EQ(m_job->calls[1].deviceName, QStringLiteral("0815"));
}

TEST_F(MainWindowTest, AccessCodeSavedOrRefusedBeforeTheJob)
{
    struct Row
    {
        const char *field;
        const char *stored; // null: refused, no job
    };
    // An empty field or one with a minus sign stores 65535, which stands for no code. Otherwise
    // one to four digits are taken and stored as a number, so 0042 becomes 42. Five digits,
    // letters and blanks are refused.
    const Row rows[] = {
        { "", "65535" }, { "-1", "65535" }, { "12-", "65535" }, { "0042", "42" }, { "9999", "9999" }, { "0", "0" },
        { "12345", nullptr }, { "12a", nullptr }, { " 12", nullptr },
        { "\xd9\xa1", nullptr }, // an Arabic-Indic one is no digit here
    };
    open();
    m_window->command(zqflashWindow::kCapiDevice);
    std::size_t jobs = 0;
    int boxes = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.field);
        // A known value is put in before each row, so a refused entry can be seen to leave the
        // stored code as it was.
        m_window->settings().SetString("Remote", "Code", "777");
        m_window->codeField()->setText(QString::fromUtf8(row.field));
        m_window->command(zqflashWindow::kUpdate);
        if (row.stored) {
            ASSERT_EQ(m_job->calls.size(), ++jobs);
            EXPECT_EQ(m_job->calls.back().code, QByteArray(row.stored));
        } else {
            EXPECT_EQ(m_job->calls.size(), jobs);
            // Each refusal shows exactly one box, and no job is started.
            EXPECT_EQ(m_answerer->texts.size(), ++boxes);
            EXPECT_EQ(m_window->settings().GetString("Remote", "Code"), QByteArray("777"));
        }
    }
    EXPECT_EQ(m_window->codeField()->echoMode(), QLineEdit::Password);
    // One more than the four digits that are accepted. A limit of 4 would quietly cut 12345 to
    // 1234 and send a wrong code, where now the fifth digit is seen and refused.
    EXPECT_EQ(m_window->codeField()->maxLength(), 5);
}

TEST_F(MainWindowTest, SerialDeviceAndItsSpeedStored)
{
    // The stored values count from 1: port=2 is COM2 and speedV=2 is the second speed, 19200.
    ASSERT_TRUE(zq::test::writeFile(m_dir + QStringLiteral("/zqflash.ini"), "[Port]\nport=2\nspeedV=2\n"));
    zqflashWindow *w = open();
    EXPECT_TRUE(w->serialMode());
    EXPECT_EQ(w->portList()->currentText(), QStringLiteral("COM2"));
    EXPECT_EQ(w->speedList()->currentText(), QStringLiteral("19200"));
    EXPECT_FALSE(w->numberField()->isVisible());
    EXPECT_TRUE(w->portList()->isVisible());
    EXPECT_EQ(w->deviceLabel()->text(), QStringLiteral("Serial port"));
    w->portList()->setCurrentIndex(2);
    // Index 3 of the list is stored as speedV 4, with the speed itself, 57600, beside it.
    w->speedList()->setCurrentIndex(3);
    w->command(zqflashWindow::kJob2);
    ASSERT_EQ(m_job->calls.size(), 1u);
    EXPECT_EQ(m_job->calls[0].deviceType, TCommDevice::kSerial);
    // The port is opened with 9600 whatever speed is chosen; the choice reaches the job through
    // the settings checked below.
    EXPECT_EQ(m_job->calls[0].deviceName, QStringLiteral("COM3:9600,n,8,1"));
    EXPECT_EQ(m_job->calls[0].type, 2);
    EXPECT_EQ(w->settings().GetInt("Port", "speedV", 0), 4);
    EXPECT_EQ(w->settings().GetString("Port", "speed"), QByteArray("57600"));
}

TEST_F(MainWindowTest, UpdateInLoopRepeatsUntilAJobSaysStop)
{
    open();
    m_job->results = { true, true, false, true };
    m_window->command(zqflashWindow::kUpdate);
    ASSERT_EQ(m_job->calls.size(), 1u); // without loop: once, whatever it returns
    EXPECT_FALSE(m_job->calls[0].loop);

    m_window->command(zqflashWindow::kLoop);
    EXPECT_TRUE(m_window->commandChecked(zqflashWindow::kLoop));
    m_job->calls.clear();
    // The third result ends the loop, so the fourth must stay unused: three calls, not four.
    m_job->results = { true, true, false, true };
    m_window->command(zqflashWindow::kUpdate);
    ASSERT_EQ(m_job->calls.size(), 3u);
    for (const JobCall &call : m_job->calls) {
        EXPECT_TRUE(call.loop);
        EXPECT_EQ(call.type, 1);
        EXPECT_EQ(call.logLinesAtStart, 0); // cleared before each job
    }
    // Only the line of the last job is left, since the log was cleared before each one.
    EXPECT_EQ(m_window->logList()->lineCount(), 1);

    // Jobs 2 and 4 run once, with the loop flag.
    m_job->calls.clear();
    // Two results of true, yet job 2 runs only once: the loop flag is passed on to it, but the
    // window itself does not repeat it.
    m_job->results = { true, true };
    m_window->command(zqflashWindow::kJob2);
    ASSERT_EQ(m_job->calls.size(), 1u);
    EXPECT_TRUE(m_job->calls[0].loop);
    m_window->command(zqflashWindow::kLoop);
    EXPECT_FALSE(m_window->commandChecked(zqflashWindow::kLoop));
}

TEST_F(MainWindowTest, IncomingCallsServedUntilAJobSaysStop)
{
    open();
    // This line must be gone when the first job starts, or the count of 0 below would not hold.
    m_window->logList()->addLine(QStringLiteral("old"));
    m_job->results = { true, true, false };
    m_window->command(zqflashWindow::kIncomingCalls);
    ASSERT_EQ(m_job->calls.size(), 3u);
    EXPECT_EQ(m_job->calls[0].logLinesAtStart, 0);
    // Here the log keeps growing from call to call, unlike an update in a loop: the second job
    // finds the line of the first.
    EXPECT_EQ(m_job->calls[1].logLinesAtStart, 1); // cleared once, at the start
    for (const JobCall &call : m_job->calls) {
        EXPECT_TRUE(call.incoming);
        // The loop flag is set although the loop command was not used.
        EXPECT_TRUE(call.loop);
        EXPECT_EQ(call.type, 1);
        EXPECT_EQ(call.deviceType, TCommDevice::kIsdn);
        // Nobody is dialled, so the device has no number.
        EXPECT_EQ(call.deviceName, QString());
        EXPECT_EQ(call.repeatMode, 2);
        EXPECT_EQ(call.timeout, 30000);
    }
}

TEST_F(MainWindowTest, SoftwareStateAndJob4)
{
    open();
    m_window->command(zqflashWindow::kLoop);
    m_window->command(zqflashWindow::kSoftwareState);
    ASSERT_EQ(m_job->calls.size(), 1u);
    EXPECT_EQ(m_job->calls[0].type, 3);
    // Job 3 gets no loop flag even though the loop is switched on.
    EXPECT_FALSE(m_job->calls[0].loop);

    m_yes = false;
    m_window->command(zqflashWindow::kJob4);
    EXPECT_EQ(m_job->calls.size(), 1u);
    // value(0) gives an empty string if no box came, so the check fails cleanly and does not read
    // past the list.
    EXPECT_EQ(m_answerer->boxes.value(0), QStringLiteral("ZQ-Flash: Really run job 4?"));
    m_yes = true;
    m_window->command(zqflashWindow::kJob4);
    ASSERT_EQ(m_job->calls.size(), 2u);
    EXPECT_EQ(m_job->calls[1].type, 4);
    EXPECT_TRUE(m_job->calls[1].loop);
}

TEST_F(MainWindowTest, DeviceCommandsAndTheirStates)
{
    struct Row
    {
        bool standard, usb;
    };
    for (const Row &row : { Row { true, true }, Row { false, true }, Row { true, false } }) {
        // The trace shows the row as a number: 3 for both CAPIs, 1 for USB only, 2 for the
        // standard one only.
        SCOPED_TRACE(row.standard * 2 + row.usb);
        SetUp();
        m_standardCapi = row.standard;
        m_usbCapi = row.usb;
        zqflashWindow *w = open();
        EXPECT_EQ(w->commandEnabled(zqflashWindow::kCapiDevice), row.standard);
        EXPECT_EQ(w->commandEnabled(zqflashWindow::kUsbCapiDevice), row.usb);
        EXPECT_TRUE(w->commandChecked(zqflashWindow::kSerialDevice));
        EXPECT_FALSE(w->commandChecked(zqflashWindow::kCapiDevice));

        // All rows go through the same steps, also the one where this command is disabled:
        // command() carries it out all the same, so the enabled state only guides the menu and
        // tool bar that ask for it.
        w->command(zqflashWindow::kUsbCapiDevice);
        EXPECT_TRUE(CAPIFunctions::UseUsb());
        EXPECT_TRUE(w->commandChecked(zqflashWindow::kUsbCapiDevice));
        EXPECT_FALSE(w->commandChecked(zqflashWindow::kCapiDevice));
        EXPECT_FALSE(w->commandChecked(zqflashWindow::kSerialDevice));
        EXPECT_TRUE(w->numberField()->isVisible());
        EXPECT_TRUE(w->codeField()->isVisible());
        EXPECT_FALSE(w->portList()->isVisible());
        EXPECT_EQ(w->deviceLabel()->text(), QStringLiteral("ISDN number"));

        w->command(zqflashWindow::kCapiDevice);
        // Going back to the standard CAPI must clear the static USB flag, as it is what tells the
        // two ISDN choices apart.
        EXPECT_FALSE(CAPIFunctions::UseUsb());
        EXPECT_TRUE(w->commandChecked(zqflashWindow::kCapiDevice));
        EXPECT_FALSE(w->commandChecked(zqflashWindow::kUsbCapiDevice));

        w->command(zqflashWindow::kSerialDevice);
        EXPECT_TRUE(w->commandChecked(zqflashWindow::kSerialDevice));
        EXPECT_FALSE(w->commandChecked(zqflashWindow::kCapiDevice));
        EXPECT_TRUE(w->portList()->isVisible());
        TearDown();
    }
}

TEST_F(MainWindowTest, LayoutAtOneSize)
{
    zqflashWindow *w = open();
    // Half of 801, rounded down, is 400. Each half has a margin of 5 on both sides, so the lists
    // are 390 wide and the right one starts at 405. The log ends 5 above the lower edge: 28 + 567
    // = 595.
    w->resize(801, 600); // h = 400
    auto rect = [w](const char *name) { return w->findChild<QWidget *>(QLatin1String(name))->geometry(); };
    // The resize may reach the layout only after some events, so this waits for the first
    // rectangle before the others are compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rect("logList") == QRect(5, 28, 390, 567); }, 5000))
        << rect("logList").width();
    EXPECT_EQ(rect("logList"), QRect(5, 28, 390, 567));
    EXPECT_EQ(rect("softwareList"), QRect(405, 28, 390, 497));
    EXPECT_EQ(rect("numberField"), QRect(405, 570, 275, 20));
    // The code field ends where the software list does: 735 + 60 = 405 + 390 = 795.
    EXPECT_EQ(rect("codeField"), QRect(735, 570, 60, 20));
    EXPECT_EQ(rect("portList"), QRect(405, 570, 95, 20));
    EXPECT_EQ(rect("speedList"), QRect(535, 570, 95, 20));
    EXPECT_EQ(w->deviceLabel()->geometry(), QRect(405, 536, 390, 32));
    const QFont font = w->softwareList()->font();
    EXPECT_EQ(font.family(), QStringLiteral("Arial"));
    EXPECT_EQ(font.pixelSize(), 14);

    // Tabs expand to stops 90 dialog units apart.
    auto *delegate = qobject_cast<TabStopDelegate *>(w->logList()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const qreal stop = delegate->tabStop(font);
    // A horizontal dialog unit is a quarter of the average character width, hence the division by
    // 4.
    EXPECT_NEAR(stop, 90 * QFontMetricsF(font).averageCharWidth() / 4, 0.01);
    w->logList()->addLine(QStringLiteral("a\tb\tc"));
    QStyleOptionViewItem option;
    option.font = font;
    const QModelIndex index = w->logList()->model()->index(0, 0);
    // A delegate with an extent of 0 gives the width of the text itself, while the list's own one
    // reports 1000.
    const TabStopDelegate plain(90, 0);
    // The "c" starts at the second stop, so the width is at least two stops but stays below the
    // third.
    EXPECT_GE(plain.sizeHint(option, index).width(), 2 * stop);
    EXPECT_LT(plain.sizeHint(option, index).width(), 3 * stop);
    EXPECT_EQ(delegate->sizeHint(option, index).width(), 1000); // the lists' horizontal extent
}

TEST_F(MainWindowTest, CopyFromTheLogList)
{
    open();
    TCopyListBox *log = m_window->logList();
    log->addLine(QStringLiteral("first"));
    log->addLine(QString(300, QLatin1Char('x')));
    log->addLine(QString(255, QLatin1Char('y')));
    log->addLine(QString(256, QLatin1Char('z')));
    log->addLine(QStringLiteral("unselected"));
    // Selected out of order on purpose: the copy must come in the order of the rows.
    for (int row : { 3, 0, 2, 1 })
        log->item(row)->setSelected(true);

    // The right button opens the menu of one item, which copies.
    const QPoint at = log->visualItemRect(log->item(0)).center();
    // Set before the click, so that it is due as soon as events are handled with the menu open. An
    // ASSERT in here leaves only the lambda; the wait for the clipboard below then fails the test.
    QTimer::singleShot(0, [] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        QAction *copy = menu->actions().first();
        EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
        EXPECT_EQ(copy->data().toInt(), TCopyListBox::kCopyCommand);
        copy->trigger();
        menu->close();
    });
    // Emptied first, so that the wait below cannot end on text that was there before.
    QApplication::clipboard()->clear();
    QTest::mouseClick(log->viewport(), Qt::RightButton, Qt::NoModifier, at);
    ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::clipboard()->text().isEmpty(); }, 5000));
    // 255 characters are copied, 256 and 300 are replaced by the message. Each row, the last one
    // too, ends in CR LF.
    EXPECT_EQ(QApplication::clipboard()->text(),
        QStringLiteral("first\r\nString too long!\r\n") + QString(255, QLatin1Char('y'))
            + QStringLiteral("\r\nString too long!\r\n"));
    // The right click on a selected row must not change the selection, or only that row would be
    // copied.
    EXPECT_EQ(log->selectedItems().size(), 4);

    // A new line scrolls it towards the top of the view, as far as the
    // list goes: it is in view, at the list's end.
    for (int i = 0; i < 200; ++i)
        log->addLine(QStringLiteral("line %1").arg(i));
    const QRect last = log->visualItemRect(log->item(log->count() - 1));
    EXPECT_GE(last.top(), 0);
    EXPECT_LE(last.bottom(), log->viewport()->height());
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    // Without this the check above would also hold for a list that does not scroll at all, with 0
    // on both sides.
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
}

TEST_F(MainWindowTest, SettingsOnCloseWithTheCodeProtected)
{
    // Written in clear by an earlier version: shown, and protected on close.
    ASSERT_TRUE(zq::test::writeFile(m_dir + QStringLiteral("/zqflash.ini"), "[Remote]\nCode=1234\n[Mode]\nmode=1\n"));
    zqflashWindow *w = open();
    EXPECT_FALSE(w->serialMode());
    EXPECT_EQ(w->codeField()->text(), QStringLiteral("1234"));
    // canClose() is what writes the settings to the file.
    EXPECT_TRUE(w->canClose());
    // A separate Profile reads the file itself, since the window's own settings hold the code in
    // clear.
    Profile stored(m_dir + QStringLiteral("/zqflash.ini"));
    ASSERT_TRUE(stored.Read());
    QByteArray code = stored.GetString("Remote", "Code");
    EXPECT_TRUE(code.startsWith(zq::platform::kProtectedSecretPrefix)) << code.constData();
    EXPECT_EQ(zq::platform::unprotectSecret(QString::fromLatin1(code)), QByteArray("1234"));
    EXPECT_FALSE(zq::test::readFile(m_dir + QStringLiteral("/zqflash.ini")).contains("1234"));
    EXPECT_EQ(w->settings().GetString("Remote", "Code"), QByteArray("1234")); // the job reads it so

    // Serial mode, COM4, a new code: all stored; a new window reads them back.
    w->command(zqflashWindow::kSerialDevice);
    w->portList()->setCurrentIndex(3);
    w->codeField()->setText(QStringLiteral("0042"));
    // The command takes the code from the field into the settings, where 0042 becomes 42;
    // canClose() then writes it protected.
    w->command(zqflashWindow::kUpdate);
    EXPECT_TRUE(w->canClose());
    ASSERT_TRUE(stored.Read());
    EXPECT_EQ(stored.GetInt("Mode", "mode", -1), 0);
    EXPECT_EQ(stored.GetInt("Port", "port", -1), 4);
    // No speed was ever chosen here: the first entry of the list is stored as 1.
    EXPECT_EQ(stored.GetInt("Port", "speedV", -1), 1);
    code = stored.GetString("Remote", "Code");
    EXPECT_EQ(zq::platform::unprotectSecret(QString::fromLatin1(code)), QByteArray("42"));
    // The old window must be gone before the new one reads the same folder's settings.
    m_window.reset();
    zqflashWindow *again = open();
    EXPECT_EQ(again->codeField()->text(), QStringLiteral("42"));
    EXPECT_EQ(again->portList()->currentText(), QStringLiteral("COM4"));
    EXPECT_TRUE(again->serialMode());
}

TEST_F(MainWindowTest, NoCodeShowsAnEmptyField)
{
    // 65535 is what an empty code field stores, so it must come back as an empty field and not as
    // a number.
    ASSERT_TRUE(zq::test::writeFile(m_dir + QStringLiteral("/zqflash.ini"), "[Remote]\nCode=65535\n"));
    open();
    EXPECT_EQ(m_window->codeField()->text(), QString());
}

TEST_F(MainWindowTest, KeySeedFromTheComponent)
{
    struct Row
    {
        const char *variant; // null: no component
        quint16 seed;
        const char *line;
    };
    // The descriptor is made with the seed in all rows. Only the component that returns the same
    // seed makes it readable; one without the function, or none at all, gives seed 0, and the line
    // then shows "?" for type and version.
    const Row rows[] = {
        { "zqfwdseed", kTestSeed, "R9\t [9.1]\tupdates/secret.fwd" },
        { "zqfwdseed_bare", 0, "?\t [?]\tupdates/secret.fwd" },
        { nullptr, 0, "?\t [?]\tupdates/secret.fwd" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.variant ? row.variant : "none");
        SetUp();
        if (row.variant) {
            // The component is looked for in the program folder. QFile::copy does not overwrite,
            // which is no hindrance as each row has a new folder.
            ASSERT_TRUE(QFile::copy(seedLibrary(row.variant), m_dir + QLatin1Char('/') + kDescriptorSeedLibrary));
        }
        descriptor(
            QStringLiteral("secret.fwd"), { "type=R9", "version=9.1", "class=5", "classtext=Hidden" }, kTestSeed);
        zqflashWindow *w = open();
        EXPECT_EQ(w->descriptorSeed(), row.seed);
        // The job must get the same seed as the list, or it could not read a descriptor that the
        // window shows.
        EXPECT_EQ(m_env.descriptorSeed, row.seed);
        EXPECT_EQ(lines(w->softwareList()), QStringList { QString::fromUtf8(row.line) });
        TearDown();
    }
}

TEST_F(MainWindowTest, LegalTextAskedWithMinusM)
{
    // Line ends of both kinds and none after the last line, to see them made alike.
    ASSERT_TRUE(zq::test::writeFile(m_dir + QStringLiteral("/legal_de.txt"), "Erste Zeile\r\nzweite\n\ndritte"));
    descriptor(QStringLiteral("a.fwd"), { "type=R7" });
    QString shown;
    QString caption;
    bool accept = false;
    // The lambda refers to locals of this test, so no dialog may open through it once the test
    // body has ended.
    m_dialog = [&](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        auto *edit = w->findChild<QPlainTextEdit *>(QStringLiteral("legalText"));
        if (!dialog || !edit)
            return false;
        shown = edit->toPlainText();
        caption = dialog->windowTitle();
        EXPECT_TRUE(edit->isReadOnly());
        if (accept)
            dialog->accept();
        else
            dialog->reject();
        return true;
    };
    // Declining the text makes setUp() return false, so the program would not start.
    open(false, true);
    EXPECT_EQ(m_window->legalText(), QStringLiteral("Erste Zeile\r\nzweite\r\n\r\ndritte\r\n"));
    // The edit field gives its text back with plain line feeds, whatever line ends it was set
    // with.
    EXPECT_EQ(shown, QStringLiteral("Erste Zeile\nzweite\n\ndritte\n"));
    EXPECT_EQ(caption, QStringLiteral("Legal notice"));
    m_window.reset();
    accept = true;
    shown.clear();
    open(true, true);
    EXPECT_FALSE(shown.isEmpty());

    // No file: nothing is shown and the start goes on.
    QFile::remove(m_dir + QStringLiteral("/legal_de.txt"));
    m_window.reset();
    shown.clear();
    // With the answer set to decline, a dialog shown by mistake would also make setUp() fail.
    accept = false;
    open(true, true);
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(MainWindowTest, SessionEndDuringAJobCountsAsCancel)
{
    open();
    m_window->command(zqflashWindow::kLoop);
    bool cancelled = false;
    bool runningSeen = false;
    // Every result asks to go on, so only the cancel can end the loop after one job.
    m_job->results = { true, true, true };
    m_job->during = [&](RecordingJob &job) {
        // Opens the progress window as a real job does, because its isCancelled() is how a job
        // learns of the session's end.
        std::unique_ptr<StatusSink> status = job.environment().windows->openStatus(QStringLiteral("ZQ-Flash"));
        runningSeen = m_window->jobRunning();
        m_window->requestCancel();
        cancelled = status->isCancelled();
    };
    m_window->command(zqflashWindow::kUpdate);
    EXPECT_TRUE(runningSeen);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(m_job->calls.size(), 1u); // the loop ends
    EXPECT_FALSE(m_window->jobRunning());

    // Without a job nothing is pending: the next command runs.
    m_job->during = nullptr;
    m_window->requestCancel();
    // The loop is still switched on, so this false ends it after one more job: two calls in all.
    m_job->results = { false };
    m_window->command(zqflashWindow::kUpdate);
    EXPECT_EQ(m_job->calls.size(), 2u);
}

TEST_F(MainWindowTest, CommandsDuringAJobAreDropped)
{
    open();
    // Calls back into the window from inside the job. If the command were carried out, its job
    // would call this again, and so on without end.
    m_job->during = [this](RecordingJob &) { m_window->command(zqflashWindow::kSoftwareState); };
    m_window->command(zqflashWindow::kUpdate);
    EXPECT_EQ(m_job->calls.size(), 1u);
}

} // namespace

namespace {

// The real job on a port that does not open: the error is shown through the
// frame's boxes, the progress dialog is gone and the window usable again;
// in loop mode the errors go to "round.log" until a session end cancels.
TEST_F(MainWindowTest, RealJobOnADeadPort)
{
    // Maps COM1 to a device path inside the test's folder that does not exist, so opening the port
    // fails on any machine.
    ASSERT_TRUE(zq::test::writeFile(
        m_dir + QStringLiteral("/zqflash.ini"), "[Devices]\nCOM1=" + QFile::encodeName(m_dir) + "/no-such-tty\n"));
    m_texts.insert(1001, QStringLiteral("The port cannot be opened"));
    open(true, false, true);
    m_window->command(zqflashWindow::kUpdate);
    ASSERT_EQ(m_answerer->texts.size(), 1);
    // The box shows the text of error 1001, an empty line and then the device's name.
    EXPECT_TRUE(m_answerer->texts[0].startsWith(QStringLiteral("The port cannot be opened\n\nCOM1:9600,n,8,1")))
        << m_answerer->texts[0].toStdString();
    EXPECT_TRUE(m_window->isEnabled());
    EXPECT_FALSE(m_window->jobRunning());
    // A progress dialog left open would block the window although it is enabled, so this is
    // checked on its own.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    m_window->command(zqflashWindow::kLoop);
    int rounds = 0;
    QTimer watch;
    // The update command below returns only when its loop ends, so the cancel has to come from a
    // timer that fires while the job handles events.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // A few failed rounds, then the session ends.
        rounds = zq::test::readFile(m_dir + QStringLiteral("/round.log")).count("Fehler: 1001");
        if (rounds >= 2)
            m_window->requestCancel();
    });
    watch.start(10);
    m_window->command(zqflashWindow::kUpdate);
    watch.stop();
    // At least two entries show that a failed round does not end the loop, only the cancel does.
    EXPECT_GE(rounds, 2);
    EXPECT_FALSE(m_window->jobRunning());
    EXPECT_TRUE(m_window->isEnabled());
    // The cancel that ended the loop shows no box: nobody would click it.
    EXPECT_EQ(m_answerer->texts.size(), 1);
}

} // namespace
