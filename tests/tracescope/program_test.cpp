// The built tracescope program as a whole: started by the frontend's command
// line against the simulator, its beta note answered and a read run through
// the real callfetch chosen from its menu by a driver preloaded into it; an
// installed copy reads its translation table and runs the callfetch beside
// it before one on the search path. The driver reports what the windows
// show; this test checks it and the file.
#include "shared/lng_table.h"
#include "sim_process.h"
#include "test_env.h"
#include "trace_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

using zq::test::makeTempDir;
using zq::test::readFile;
using zq::test::writeFile;

namespace {

// Sanitizer builds need their runtime first in the preload list.
QString preloadList()
{
    QString list = QStringLiteral(ZQ_PROGRAM_DRIVER);
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/maps")).split('\n')) {
        const int at = line.indexOf('/');
        if (at >= 0 && line.contains("/libasan.so"))
            return QString::fromLocal8Bit(line.mid(at)) + QLatin1Char(':') + list;
    }
    return list;
}

const int RecordCount = 40;

} // namespace

TEST(TracescopeProgram, ReadsFromTheFrontendsServerAndShowsTheRecordsDecoded)
{
    const QString work = makeTempDir(QStringLiteral("work"));
    ASSERT_TRUE(writeFile(work + "/parserinfo_de.lng", tracefix::parserInfo("de")));
    ASSERT_TRUE(writeFile(work + "/tscope_betanote_de.html", "<p>Beta <b>build</b></p>"));
    ASSERT_TRUE(writeFile(work + "/help/tscope_help_de.html", "<h1>Help page</h1>"));
    ASSERT_TRUE(QDir().mkpath(work + "/logs"));
    const QByteArray records = tracefix::tlog(RecordCount, 11);
    ASSERT_TRUE(writeFile(work + "/records.bin", records));
    {
        QSettings s(
            QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarnwick"), QStringLiteral("tracescope"));
        s.setValue(QStringLiteral("path"), work + "/logs");
    }

    zqsim::test::SimProcess sim;
    // A loaded machine may start it slowly: a second, longer wait.
    ASSERT_TRUE(sim.start("records_file=" + work + "/records.bin;per_reply=7") || sim.waitReady(30000));

    // The read runs a copy of the program from a folder of its own, with its
    // translation table and callfetch beside it; the callfetch found first on
    // the search path cannot run, so only the one beside the program works.
    const QString copy = makeTempDir(QStringLiteral("installed"));
    ASSERT_TRUE(QFile::copy(zq::test::program("tracescope"), copy + "/tracescope"));
    ASSERT_TRUE(QFile::link(zq::test::program("callfetch"), copy + "/callfetch"));
    const QString brokenBin = makeTempDir(QStringLiteral("brokenbin"));
    ASSERT_TRUE(writeFile(brokenBin + "/callfetch", "#!/nonexistent/interpreter\n"));
    ASSERT_TRUE(
        QFile::setPermissions(brokenBin + "/callfetch", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(writeFile(copy + "/tracescope_de.lng",
        zq::lngEncode({ { "BetaNote:beta_note", "Vorabversion" }, { "TraceViewMainWindow:menu_file", "Datei" },
            { "TraceViewMainWindow:menu_help", "Hilfe" }, { "TraceViewMainWindow:about", "Version %1 (%2)" } })));

    struct Row
    {
        const char *answer;
        QString program;
        const char *noteTitle, *file, *help;
    };
    const std::vector<Row> rows = {
        { "close", zq::test::program("tracescope"), "beta_note", "menu_file", "menu_help" },
        { "ok", copy + "/tracescope", "Vorabversion", "Datei", "Hilfe" },
    };
    for (const Row &r : rows) {
        const QString answer = QLatin1String(r.answer);
        const bool reads = answer == "ok";
        const QString report = work + "/report-" + answer + ".txt";
        const QStringList menus = {
            QStringLiteral("menu %1: menu_open[Ctrl+O]|menu_read_trace[Ctrl+R]|menu_erase_log|-|"
                           "menu_set_default_path|menu_update_parser|-|menu_quit[Ctrl+Q]")
                .arg(r.file),
            "menu menu_windows: Tile|Cascade|-|Close|Close All",
            QStringLiteral("menu %1: %1|menu_about").arg(r.help), // one key for the menu and its entry
        };
        const QStringList note = { QStringLiteral("note title: ") + r.noteTitle, "note size: 400x300",
            "note text: Beta build", "note buttons: 1 horizontal" };
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", preloadList());
        env.insert("ZQ_DRIVER_REPORT", report);
        env.insert("ZQ_DRIVER_NOTE", answer);
        env.insert("PATH", brokenBin + ":" + env.value("PATH"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(r.program, { "-remoteclient", QString::number(sim.portBase()) });
        const bool ended = program.waitForFinished(90000);
        if (!ended)
            program.kill();
        const QByteArray text = readFile(report);
        if (qEnvironmentVariableIsSet("ZQ_SHOW_REPORT"))
            std::printf("%s", text.constData());
        ASSERT_TRUE(ended) << r.answer << ":\n" << text.constData();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << r.answer;
        EXPECT_EQ(program.exitCode(), 0) << r.answer << ":\n" << text.constData();

        QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
        QStringList want = note;
        want << "window: Tarnwick TraceScope (Remote)" << menus;
        ASSERT_GE(lines.size(), want.size()) << text.constData();
        EXPECT_EQ(lines.mid(0, want.size()), want) << r.answer;
        EXPECT_EQ(lines.last(), "quit") << r.answer;
        if (!reads) {
            EXPECT_EQ(lines.mid(want.size()), QStringList({ "help: help 300x400 Help page", "quit" }));
            continue;
        }

        lines = lines.mid(want.size());
        ASSERT_GE(lines.size(), 5 + RecordCount) << text.constData();
        EXPECT_EQ(lines.at(0), "server group: no");
        EXPECT_TRUE(lines.at(1).startsWith("progress: reading_data|")) << lines.at(1).toStdString();
        EXPECT_TRUE(lines.at(1).endsWith("|ready")) << lines.at(1).toStdString();
        EXPECT_EQ(lines.at(2), "children: 1");
        EXPECT_TRUE(lines.at(3).endsWith("/logs/201.tlog")) << lines.at(3).toStdString();
        EXPECT_EQ(lines.at(4), "rows: " + QString::number(RecordCount));
        EXPECT_EQ(readFile(work + "/logs/201.tlog"), records);
        EXPECT_EQ(QDir(work + "/logs").entryList(QDir::Files), QStringList({ "201.tlog" }));

        // Each record of a type the table names shows that name.
        QHash<quint16, QString> names;
        for (const tracefix::EventType &t : tracefix::catalogue())
            names.insert(t.type, QString::fromLatin1(t.nameDe));
        int named = 0;
        for (int row = 0; row < RecordCount; ++row) {
            const quint16 type = quint8(records.at(row * 20)) | quint16(quint8(records.at(row * 20 + 1))) << 8;
            if (!names.contains(type))
                continue;
            EXPECT_EQ(lines.at(5 + row), "name: " + names.value(type)) << "row " << row;
            ++named;
        }
        EXPECT_GT(named, RecordCount / 2);
        EXPECT_TRUE(lines.contains("maximised: yes")) << text.constData();
        EXPECT_TRUE(lines.contains("about title: TraceScope")) << text.constData();
        EXPECT_TRUE(lines.contains("about text: Version 4.4.42 (1996-2026)")) << text.constData();
        EXPECT_FALSE(lines.filter(QRegularExpression("^about picture: [1-9][0-9]*x[1-9]")).isEmpty())
            << text.constData();
        if (!qEnvironmentVariableIsEmpty("ZQ_TRACESCOPE_SCREENSHOT")) {
            EXPECT_TRUE(lines.contains("screenshot: saved")) << text.constData();
        }

        // Remote mode logs in with the built-in user and no password.
        EXPECT_TRUE(sim.transcript().contains("sesadmin:\n")) << sim.transcript().constData();
    }
}
