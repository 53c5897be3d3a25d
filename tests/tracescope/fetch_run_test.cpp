// Fetch runs of the viewer: the arguments and environment given to the fetch
// tool, the output file names, and whole runs of the real callfetch against
// the simulator (at its fixed port, so in a private network namespace).
#include "modal_answerer.h"
#include "sim_process.h"
#include "test_env.h"
#include "trace_fixtures.h"

#include "platform/protected_secret.h"
#include "tracescope/call_fetch_parameter.h"
#include "tracescope/fetch_run.h"
#include "tracescope/monitor_event_model.h"
#include "tracescope/remote_mode.h"
#include "tracescope/trace_parser.h"
#include "tracescope/trace_read_dialog.h"
#include "tracescope/trace_view_child.h"
#include "tracescope/trace_view_main_window.h"

#include <QAbstractProxyModel>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using zq::test::makeTempDir;
using zq::test::readFile;
using zq::test::writeFile;

namespace {

// Host, user and password are fixed, so that tests can look for the password in places where it
// must not appear. The three arguments may be empty.
FetchParameters params(const QString &number, const QString &msn, const QString &code)
{
    FetchParameters p;
    p.number = number;
    p.msn = msn;
    p.code = code;
    p.host = QStringLiteral("pbx.example");
    p.user = QStringLiteral("tech");
    p.password = QStringLiteral("s3cret");
    return p;
}

} // namespace

TEST(FetchArguments, Table)
{
    struct Row
    {
        const char *what;
        FetchParameters p;
        int mode;
        int base;
        QStringList args;
    };
    const std::vector<Row> rows = {
        { "all set, read", params("201", "22", "1234"), 0, -1,
            { "-n", "201", "-m", "22", "-c", "1234", "-s", "pbx.example", "-u", "tech", "-o" } },
        { "nothing set, erase", params("", "", ""), 1, -1, { "-s", "pbx.example", "-u", "tech", "-e" } },
        { "short code still passed", params("", "", "123"), 0, -1,
            { "-c", "123", "-s", "pbx.example", "-u", "tech", "-o" } },
        { "remote", params("201", "", ""), 0, 30000,
            { "-n", "201", "-s", "127.0.0.1", "-u", "admin", "-P", "30081", "-o" } },
        { "remote at base 0", params("", "", ""), 1, 0, { "-s", "127.0.0.1", "-u", "admin", "-P", "81", "-e" } },
    };
    for (const Row &r : rows) {
        const QStringList args = callFetchArguments(r.p, r.mode, r.base);
        EXPECT_EQ(args, r.args) << r.what;
        // Other users of a machine can often see command lines in its process list, so the
        // password must not be in one. The comparison is case-sensitive, so the port option "-P"
        // does not count as "-p".
        EXPECT_FALSE(args.contains(QStringLiteral("-p"))) << r.what;
        EXPECT_FALSE(args.contains(r.p.password)) << r.what;
    }
}

// The tool's environment starts from the inherited one. A password from the parameters replaces
// the inherited value, and unrelated variables such as KEEP pass through.
TEST(FetchArguments, PasswordOnlyInTheEnvironment)
{
    QProcessEnvironment inherited;
    inherited.insert(QStringLiteral("CALLFETCH_PASSWORD"), QStringLiteral("inherited"));
    inherited.insert(QStringLiteral("KEEP"), QStringLiteral("1"));
    const FetchParameters p = params("", "", "");
    EXPECT_EQ(callFetchEnvironment(p, -1, inherited).value(QStringLiteral("CALLFETCH_PASSWORD")), "s3cret");
    EXPECT_EQ(callFetchEnvironment(p, -1, inherited).value(QStringLiteral("KEEP")), "1");
    // Remote mode logs in without a password, also not an inherited one.
    EXPECT_FALSE(callFetchEnvironment(p, 30000, inherited).contains(QStringLiteral("CALLFETCH_PASSWORD")));
    // An empty password has to remove the variable. If it were merely not set, the inherited value
    // would reach the tool.
    FetchParameters none = p;
    none.password.clear();
    EXPECT_FALSE(callFetchEnvironment(none, -1, inherited).contains(QStringLiteral("CALLFETCH_PASSWORD")));
}

// Follows one round trip: the settings fill the dialog, accept stores the edited fields, and
// fromSettings gives them back with the password readable again.
TEST(FetchParameterDialog, FilledFromSettingsAndStoredBack)
{
    // The base outlives a single test, so it is set to -1, remote mode off, before anything
    // depends on it.
    tracescope::setRemotePortBase(-1);
    std::unique_ptr<QSettings> s(newViewerSettings());
    s->clear();
    // With empty settings, host and user fall back to these defaults.
    EXPECT_EQ(FetchParameters::fromSettings().host, "localhost");
    EXPECT_EQ(FetchParameters::fromSettings().user, "admin");
    s->setValue(QStringLiteral("number"), QStringLiteral("201"));
    s->setValue(QStringLiteral("password"), QStringLiteral("in clear")); // stored by an earlier version
    s->sync();
    {
        CallFetchParameter dialog;
        auto edit = [&](const char *name) { return dialog.findChild<QLineEdit *>(QLatin1String(name)); };
        EXPECT_EQ(edit("number")->text(), "201");
        EXPECT_EQ(edit("password")->text(), "in clear");
        EXPECT_EQ(edit("password")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(edit("code")->maxLength(), 4);
        // One character less than the field allows; a short code is stored as typed.
        edit("code")->setText(QStringLiteral("123"));
        edit("host")->setText(QStringLiteral("pbx"));
        edit("password")->setText(QStringLiteral("new one"));
        dialog.accept();
    }
    s->sync();
    // The value was in clear before, so the prefix shows that accepting the dialog replaced it
    // with the protected form.
    EXPECT_TRUE(s->value(QStringLiteral("password")).toString().startsWith(zq::platform::kProtectedSecretPrefix));
    const FetchParameters p = FetchParameters::fromSettings();
    EXPECT_EQ(p.password, "new one");
    EXPECT_EQ(p.code, "123");
    EXPECT_EQ(p.host, "pbx");
    // This field was not edited, so its old value must survive the storing.
    EXPECT_EQ(p.number, "201");
}

// Makes it impossible to protect the password, then checks where the typed one ends up: the
// dialog's parameters and the tool's environment have it, the settings do not. The number is
// stored as usual.
TEST(FetchParameterDialog, APasswordThatCannotBeStoredIsSaidAndStillUsed)
{
    tracescope::setRemotePortBase(-1);
    std::unique_ptr<QSettings> s(newViewerSettings());
    // The password stored before: none, or one in clear from an older
    // version. Either way the typed one is for this run only, and the next
    // run does not bring back the old one.
    for (const char *before : { static_cast<const char *>(nullptr), "old" }) {
        s->clear();
        if (before)
            s->setValue(QStringLiteral("password"), QLatin1String(before));
        s->sync();
        // A folder where the key file belongs: no protected form can be made.
        const QString key = zq::platform::secretKeyFilePath();
        const QString aside = key + QStringLiteral(".aside");
        // QFile::rename does not overwrite a file, so a copy left by an aborted run would keep the
        // key from being moved.
        QFile::remove(aside);
        const bool hadKey = QFile::exists(key) && QFile::rename(key, aside);
        ASSERT_TRUE(QDir().mkpath(key));
        ModalAnswerer driver([](QWidget *) { return false; }); // records and closes every box
        FetchParameters accepted;
        {
            CallFetchParameter dialog;
            auto edit = [&](const char *name) { return dialog.findChild<QLineEdit *>(QLatin1String(name)); };
            edit("number")->setText(QStringLiteral("202"));
            edit("password")->setText(QStringLiteral("typed"));
            dialog.accept();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            accepted = dialog.parameters();
        }
        // Read while the folder still blocks the key file, as the next run would find it. The key
        // is put back before the assertions below, so that a failure there does not leave the
        // folder in its place.
        const FetchParameters next = FetchParameters::fromSettings();
        QDir().rmdir(key);
        if (hadKey)
            QFile::rename(aside, key);
        ASSERT_EQ(driver.boxes.size(), 1);
        EXPECT_EQ(driver.boxes.first(), QStringLiteral("TraceScope: password_not_stored"));
        // This run has the typed value; the settings never hold it in clear.
        EXPECT_EQ(accepted.password, "typed");
        EXPECT_EQ(accepted.number, "202");
        EXPECT_EQ(callFetchEnvironment(accepted, -1, QProcessEnvironment()).value(QStringLiteral("CALLFETCH_PASSWORD")),
            "typed");
        s->sync();
        EXPECT_NE(s->value(QStringLiteral("password")).toString(), QStringLiteral("typed"));
        EXPECT_EQ(s->value(QStringLiteral("number")).toString(), QStringLiteral("202"));
        // Empty in both rounds: neither the typed password nor the one stored before comes back.
        EXPECT_EQ(next.password, QString()) << (before ? before : "none");
        EXPECT_EQ(next.number, "202");
    }
}

// The base is the number after "-remoteclient", wherever the option stands. A missing option or a
// missing value gives -1, which leaves remote mode off. A value that is negative or not a number
// gives 0, which still counts as remote mode.
TEST(RemoteClient, CommandLine)
{
    struct Row
    {
        QStringList args;
        int base;
    };
    const std::vector<Row> rows = {
        { { "-remoteclient", "30000" }, 30000 },
        { { "-x", "-remoteclient", "31000", "-y" }, 31000 },
        { { "-remoteclient", "word" }, 0 },
        { { "-remoteclient", "-5" }, 0 },
        { { "-remoteclient" }, -1 },
        { { "30000" }, -1 },
        { {}, -1 },
    };
    for (const Row &r : rows)
        EXPECT_EQ(tracescope::parseRemoteClient(r.args), r.base) << r.args.join(QLatin1Char(' ')).toStdString();
}

// The plain name is tried first, then _0, _1 and so on, and an existing file is left untouched.
// Failure has two results: OpenFailed when the file cannot be created, AllNamesTaken when the
// names run out.
TEST(FetchOutputFile, NamesAreNewAndNeverReused)
{
    const QString dir = makeTempDir(QStringLiteral("names"));
    // The relative folder "logs" is resolved against the current directory, so this has to come
    // first. The folder itself need not exist yet for its path to be formed.
    QDir::setCurrent(dir);
    EXPECT_EQ(fetchOutputBase(QStringLiteral("logs"), QStringLiteral("201")), dir + "/logs/201");
    // Without a number the files are called "local".
    EXPECT_EQ(fetchOutputBase(dir, QString()), dir + "/local");
    ASSERT_TRUE(QDir().mkpath(dir + "/logs"));

    const QString base = fetchOutputBase(QStringLiteral("logs"), QStringLiteral("201"));
    // The plain name is still free and goes to the first file. Then 201_0 is found taken, so the
    // next two files become 201_1 and 201_2.
    ASSERT_TRUE(writeFile(base + "_0.tlog", "kept")); // a gap is not filled past a taken name
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        QFile f;
        ASSERT_EQ(createFetchOutputFile(base, &f), OutputFileResult::Created);
        names << QFileInfo(f.fileName()).fileName();
    }
    EXPECT_EQ(names, QStringList({ "201.tlog", "201_1.tlog", "201_2.tlog" }));
    EXPECT_EQ(readFile(base + "_0.tlog"), "kept");

    // A dangling link is a taken name too: opening it would create its target.
    ASSERT_TRUE(QFile::link(dir + "/nowhere", dir + "/logs/link.tlog"));
    QFile f;
    ASSERT_EQ(createFetchOutputFile(dir + "/logs/link", &f), OutputFileResult::Created);
    EXPECT_EQ(QFileInfo(f.fileName()).fileName(), "link_0.tlog");
    // Had the link been opened for writing, this file would now exist.
    EXPECT_FALSE(QFileInfo::exists(dir + "/nowhere"));

    QFile none;
    EXPECT_EQ(createFetchOutputFile(dir + "/missing/x", &none), OutputFileResult::OpenFailed);

    const QString full = makeTempDir(QStringLiteral("full")) + "/7";
    ASSERT_TRUE(writeFile(full + ".tlog", "a"));
    // The plain name and _0 to _9998 make 10000 files, which uses up the names that the function
    // tries.
    for (int i = 0; i <= 9998; ++i)
        ASSERT_TRUE(writeFile(full + "_" + QString::number(i) + ".tlog", "a"));
    QFile taken;
    EXPECT_EQ(createFetchOutputFile(full, &taken), OutputFileResult::AllNamesTaken);
}

namespace {

// The simulator at its default line port 5081.
class Sim
{
public:
    // Starts the simulator and waits for it. Fatal gtest assertions cannot be used in a
    // constructor, so the outcome is kept in m_ready, and a test has to assert ready() before it
    // fetches.
    explicit Sim(const QString &knobs)
    {
        QProcessEnvironment env = m_sim.environment(knobs);
        // The tool is given a port in remote mode alone, so the simulator must not be moved from
        // its default by this variable.
        env.remove(QStringLiteral("ZQSIM_LINE_PORT"));
        // Port 0 lets the system choose a free one.
        env.insert(QStringLiteral("ZQSIM_HTTP_PORT"), QStringLiteral("0"));
        m_sim.proc.setProcessEnvironment(env);
        m_sim.proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_sim.proc.start(zqsim::test::SimProcess::programPath(), QStringList());
        // A loaded machine starts it slowly.
        m_ready = m_sim.waitReady(30000) && m_sim.linePort == 5081;
    }
    // Also false when the simulator came up on a line port other than 5081.
    bool ready() const { return m_ready; }
    QByteArray transcript() const { return m_sim.transcript(); }

private:
    zqsim::test::SimProcess m_sim;
    bool m_ready = false;
};

// Not a multiple of the seven records per reply: five full replies leave a last one of five
// records.
const int RecordCount = 40;

// Prepares a work folder with both tables, an empty output folder, the records that the simulator
// serves, and a shown main window. Tests that need a server start their own Sim. They then use the
// window's commands and judge the result by the output files, the message boxes, the child windows
// and the text of the read dialog.
class FetchRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_work = makeTempDir(QStringLiteral("work"));
        QDir::setCurrent(m_work);
        ASSERT_TRUE(writeFile(m_work + "/parserinfo_de.lng", tracefix::parserInfo("de")));
        ASSERT_TRUE(writeFile(m_work + "/parserinfo_en.lng", tracefix::parserInfo("en")));
        m_out = m_work + "/logs";
        ASSERT_TRUE(QDir().mkpath(m_out));
        m_records = m_work + "/records.bin";
        ASSERT_TRUE(writeFile(m_records, tracefix::tlog(RecordCount, 7)));
        m_path = qgetenv("PATH");
        // Puts the test's program folder first, so that its callfetch is found before an installed
        // one. The old value is kept for TearDown, as some tests replace PATH altogether.
        qputenv("PATH", QFile::encodeName(zq::test::binDir()) + ":" + m_path);
        std::unique_ptr<QSettings> s(newViewerSettings());
        s->clear();
        s->setValue(QStringLiteral("path"), m_out);
        s->setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        tracescope::setRemotePortBase(-1);
        m_window = std::make_unique<TraceViewMainWindow>();
        m_window->show();
    }
    void TearDown() override
    {
        // Destroying the window also destroys a process it still owns, before the environment is
        // put back.
        m_window.reset();
        qputenv("PATH", m_path);
        tracescope::setRemotePortBase(-1);
    }

    // The settings form one list separated by semicolons; a test's own ones come last.
    QString knobs(const QString &more = QString()) const
    {
        return "records_file=" + m_records + ";per_reply=7;" + more;
    }

    // Runs one fetch from the menu command, accepting the parameter dialog
    // with the given number, and waits for its end.
    bool run(int mode, const QString &number = QString(), const QString &password = QString())
    {
        // Set before the command is given, because the dialog appears while the command runs.
        // Returning false leaves any other box to the driver, which records it in boxes and closes
        // it.
        m_driver.setHandler([&](QWidget *w) {
            auto *dialog = qobject_cast<CallFetchParameter *>(w);
            if (!dialog)
                return false;
            dialog->findChild<QLineEdit *>(QStringLiteral("number"))->setText(number);
            if (auto *pw = dialog->findChild<QLineEdit *>(QStringLiteral("password")))
                pw->setText(password);
            dialog->accept();
            return true;
        });
        if (mode == 0)
            m_window->readTrace();
        else
            m_window->eraseLog();
        // The window owns the process during a fetch, so the end is reached when it has none. That
        // also holds at once if nothing was started. A true result therefore does not mean
        // success, and tests must look at files and boxes as well.
        return QTest::qWaitFor([&] { return !m_window->findChild<QProcess *>(); }, 60000);
    }

    // Empty when the window has no read dialog.
    QString dialogText() const
    {
        auto *d = m_window->findChild<TraceReadDialog *>();
        return d ? d->text() : QString();
    }
    QStringList outputFiles() const { return QDir(m_out).entryList(QDir::Files, QDir::Name); }
    int children() const { return m_window->workspace()->subWindowList().size(); }

    QString m_work, m_out, m_records;
    QByteArray m_path;
    ModalAnswerer m_driver { ModalAnswerer::Handler() };
    std::unique_ptr<TraceViewMainWindow> m_window;
};

} // namespace

// Fetches twice with the same number, so that the second run has to choose a new name and leave
// the first file as it was. Both files must equal the served records byte for byte.
TEST_F(FetchRun, ReadsIntoNewFilesAndOpensThemDecoded)
{
    Sim sim(knobs(QStringLiteral("password=pw-secret")));
    ASSERT_TRUE(sim.ready());
    ASSERT_TRUE(run(0, QStringLiteral("201"), QStringLiteral("pw-secret")));
    ASSERT_TRUE(run(0, QStringLiteral("201"), QStringLiteral("pw-secret")));
    EXPECT_TRUE(m_driver.boxes.isEmpty()) << m_driver.boxes.join('\n').toStdString();
    EXPECT_EQ(outputFiles(), QStringList({ "201.tlog", "201_0.tlog" }));
    const QByteArray expected = readFile(m_records);
    EXPECT_EQ(readFile(m_out + "/201.tlog"), expected);
    EXPECT_EQ(readFile(m_out + "/201_0.tlog"), expected);
    EXPECT_TRUE(dialogText().endsWith("ready")) << dialogText().toStdString();
    ASSERT_TRUE(m_window->findChild<TraceReadDialog *>()->isFinished());

    // The password reached the server through the environment, and was kept
    // protected in the settings.
    EXPECT_TRUE(sim.transcript().contains("sesadmin:pw-secret")) << sim.transcript().constData();
    std::unique_ptr<QSettings> s(newViewerSettings());
    EXPECT_TRUE(s->value(QStringLiteral("password")).toString().startsWith(zq::platform::kProtectedSecretPrefix));

    // Both windows show the records, decoded with the table.
    ASSERT_EQ(children(), 2);
    const QVector<tracefix::EventType> types = tracefix::catalogue();
    // Keyed by code, since two types share the name "Doppelt".
    QHash<quint16, QByteArray> names;
    for (const tracefix::EventType &t : types)
        names.insert(t.type, t.nameDe);
    for (QMdiSubWindow *sub : m_window->workspace()->subWindowList()) {
        auto *view = sub->widget()->findChild<TraceTreeView *>();
        ASSERT_TRUE(view);
        // The view works on a proxy; the event model behind it gives access to the type code of a
        // row.
        auto *model
            = qobject_cast<MonitorEventModel *>(qobject_cast<QAbstractProxyModel *>(view->model())->sourceModel());
        ASSERT_EQ(model->rowCount(), RecordCount);
        int named = 0;
        for (int row = 0; row < RecordCount; ++row) {
            const quint16 type = model->event(row).type();
            // The log also holds codes from 0x0f00 to 0x0f0f, which have no name to compare.
            if (!names.contains(type))
                continue;
            EXPECT_EQ(model->index(row, 1).data().toString(), QString::fromLatin1(names.value(type)));
            ++named;
        }
        // Guards against a loop that skipped nearly everything: more than 20 of the 40 records
        // must have had a known type.
        EXPECT_GT(named, RecordCount / 2);
    }
    EXPECT_TRUE(m_window->workspace()->subWindowList().at(1)->windowTitle().endsWith("201_0.tlog"));
}

// Base 5000 leads to port 5000 + 81 = 5081, where the simulator listens. The login carries no
// password, so the transcript line ends right after the colon. SetUp cleared the stored number,
// hence the name local.tlog.
TEST_F(FetchRun, RemoteModeUsesTheFrontendsServer)
{
    Sim sim(knobs());
    ASSERT_TRUE(sim.ready());
    tracescope::setRemotePortBase(5000);
    m_driver.setHandler([](QWidget *w) {
        auto *dialog = qobject_cast<CallFetchParameter *>(w);
        if (!dialog)
            return false;
        // No server group in remote mode.
        EXPECT_FALSE(dialog->findChild<QLineEdit *>(QStringLiteral("host")));
        dialog->accept();
        return true;
    });
    m_window->readTrace();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->findChild<QProcess *>(); }, 60000));
    EXPECT_EQ(outputFiles(), QStringList({ "local.tlog" }));
    EXPECT_EQ(children(), 1);
    EXPECT_TRUE(sim.transcript().contains("sesadmin:\n")) << sim.transcript().constData();
}

// An erase brings back no records, so neither an output file nor a child window may appear; the
// dialog and the simulator's transcript show that it ran.
TEST_F(FetchRun, EraseWritesNoFile)
{
    Sim sim(knobs());
    ASSERT_TRUE(sim.ready());
    ASSERT_TRUE(run(1));
    EXPECT_TRUE(outputFiles().isEmpty());
    EXPECT_EQ(children(), 0);
    EXPECT_TRUE(dialogText().startsWith("erasing_log"));
    EXPECT_TRUE(dialogText().endsWith("ready"));
    EXPECT_TRUE(sim.transcript().contains("job_gen 0 57 6"));
}

// The login fails after the output file was created, so local.tlog stays behind but is not opened.
// The reason appears in the read dialog, without a message box.
TEST_F(FetchRun, FailingRunShowsTheToolsLinesAndOpensNothing)
{
    Sim sim(knobs(QStringLiteral("password=right")));
    ASSERT_TRUE(sim.ready());
    ASSERT_TRUE(run(0, QString(), QStringLiteral("<b>wrong</b>")));
    EXPECT_EQ(children(), 0);
    EXPECT_TRUE(dialogText().contains(">>> Login-Error for user admin")) << dialogText().toStdString();
    EXPECT_TRUE(dialogText().endsWith("ready"));
    EXPECT_EQ(outputFiles(), QStringList({ "local.tlog" }));
    EXPECT_TRUE(m_driver.boxes.isEmpty());
}

TEST_F(FetchRun, CutTransferKeepsWhatCameAndOpensNothing)
{
    // The server drops the record connection at the third request: two
    // replies of seven records have arrived, and the tool fails.
    Sim sim(knobs(QStringLiteral("close_at=bil:next:3")));
    ASSERT_TRUE(sim.ready());
    ASSERT_TRUE(run(0, QStringLiteral("202")));
    EXPECT_EQ(children(), 0);
    EXPECT_EQ(outputFiles(), QStringList({ "202.tlog" }));
    // Two replies of seven 20-byte records are 280 of the 800 bytes served.
    EXPECT_EQ(readFile(m_out + "/202.tlog"), readFile(m_records).left(2 * 7 * 20));
    EXPECT_TRUE(dialogText().contains(">>> ")) << dialogText().toStdString();
    EXPECT_TRUE(dialogText().endsWith("ready"));
    EXPECT_TRUE(m_driver.boxes.isEmpty()) << m_driver.boxes.join('\n').toStdString();
}

// The missing folder is reported, not created. No process starts, so run returns true at once, and
// the box tells of the failure.
TEST_F(FetchRun, UnwritableFolderStartsNothing)
{
    std::unique_ptr<QSettings> s(newViewerSettings());
    s->setValue(QStringLiteral("path"), m_work + "/not/there");
    s->sync();
    ASSERT_TRUE(run(0));
    EXPECT_EQ(m_driver.boxes, QStringList({ "Callfetch: error_opening_file" }));
    EXPECT_FALSE(QFileInfo::exists(m_work + "/not"));
    EXPECT_TRUE(m_window->findChild<TraceReadDialog *>()->isFinished());
}

TEST_F(FetchRun, ToolThatCannotStartLeavesNoRunBehind)
{
    // Found, but its interpreter is missing: the start itself fails.
    const QString bin = makeTempDir(QStringLiteral("brokenbin"));
    ASSERT_TRUE(writeFile(bin + "/callfetch", "#!/nonexistent/interpreter\n"));
    // The execute permission lets the search accept the file, so the error arises when it is
    // started.
    ASSERT_TRUE(QFile::setPermissions(bin + "/callfetch", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Replaces PATH instead of extending it, so that the real tool cannot be found.
    qputenv("PATH", QFile::encodeName(bin));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(run(0)) << i;
        // The driver collects the boxes of both runs, so the count grows by one each time.
        ASSERT_EQ(m_driver.boxes.size(), i + 1) << m_driver.boxes.join('\n').toStdString();
        // The second run is not refused as if the first were still going.
        EXPECT_EQ(m_driver.boxes.last(), "TraceScope: proc_error_start") << i;
        EXPECT_TRUE(outputFiles().isEmpty()) << i;
        EXPECT_TRUE(m_window->findChild<TraceReadDialog *>()->isFinished()) << i;
    }
}

// Tags and entities must come back character for character. Pieces are joined as they arrive: the
// line break here is the one that ends the first text.
TEST_F(FetchRun, ChildOutputIsShownAsPlainText)
{
    TraceReadDialog dialog;
    dialog.appendText(QStringLiteral("<b>bold</b> &amp; <img src=x>\n"));
    dialog.appendText(QStringLiteral("second"));
    EXPECT_EQ(dialog.text(), "<b>bold</b> &amp; <img src=x>\nsecond");
}

// Uses one long fetch for two checks that both need a live child: a second command is refused, and
// a killed tool leads to an error box and no child window.
TEST_F(FetchRun, SecondRunIsRefusedAndACrashOpensNothing)
{
    // Progress stays "running" for a while, so the child is still there.
    Sim sim(knobs(QStringLiteral("states=2,2,2,2,2,2,2,2,2,2,5")));
    ASSERT_TRUE(sim.ready());
    m_driver.setHandler([](QWidget *w) {
        auto *dialog = qobject_cast<CallFetchParameter *>(w);
        if (dialog)
            dialog->accept();
        return dialog != nullptr;
    });
    m_window->readTrace();
    QProcess *child = m_window->findChild<QProcess *>();
    ASSERT_TRUE(child);
    // Waits until the child is talking to the server, so that the second command and the kill hit
    // a fetch in progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.transcript().contains("progress"); }, 20000));

    m_window->readTrace();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_driver.boxes.isEmpty(); }, 5000));
    EXPECT_EQ(m_driver.boxes.first(), "Callfetch: proc_active");
    // The same pointer shows that the refused command neither ended nor replaced the running
    // process.
    EXPECT_EQ(m_window->findChild<QProcess *>(), child);

    // Whatever a killed child wrote is not opened as a good file.
    child->kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->findChild<QProcess *>(); }, 20000));
    EXPECT_EQ(children(), 0);
    // The file from the start of the run is still there, although no window shows it.
    EXPECT_EQ(outputFiles(), QStringList({ "local.tlog" }));
    // The last box, because the first one belongs to the refused command.
    EXPECT_TRUE(m_driver.boxes.last().startsWith("TraceScope: proc_error")) << m_driver.boxes.last().toStdString();
    EXPECT_TRUE(dialogText().endsWith("ready"));
}

TEST_F(FetchRun, MissingFetchToolIsAClearError)
{
    // An empty folder as the whole PATH makes the search itself fail, unlike the test with the
    // broken interpreter.
    qputenv("PATH", QFile::encodeName(makeTempDir(QStringLiteral("emptybin"))));
    ASSERT_TRUE(run(0));
    ASSERT_EQ(m_driver.boxes.size(), 1);
    EXPECT_TRUE(m_driver.boxes.first().startsWith("TraceScope: proc_error_start"));
    // The message has to name the program that was not found.
    EXPECT_TRUE(m_driver.boxes.first().contains("callfetch"));
    EXPECT_TRUE(outputFiles().isEmpty());
    EXPECT_TRUE(m_window->findChild<TraceReadDialog *>()->isFinished());
}
