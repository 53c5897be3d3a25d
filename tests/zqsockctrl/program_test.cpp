// The built zqsockctrl in an installation of its own (installation.h),
// with the fake systemctl as the user manager and the simulator as zqsock.
// Runs in a private network namespace, each test with its own runtime and
// config folders, so the fixed event names never meet.
#include "installation.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QtTest/QTest>

#include <csignal>

namespace {

using zqctl::test::Installation;
using zqctl::test::ProgramRun;

QString text(const QByteArray &b) { return QString::fromUtf8(b); }

bool matches(const QByteArray &out, const char *pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern))).match(text(out)).hasMatch();
}

QString unitFile(const Installation &inst) { return inst.config + QStringLiteral("/systemd/user/zqsock.service"); }

QString autostartFile(const Installation &inst)
{
    return inst.config + QStringLiteral("/autostart/zqsockctrl.desktop");
}

bool waitResident(const Installation &inst)
{
    return QTest::qWaitFor([&] { return inst.residentPid() > 0; }, 20000);
}

bool waitResidentGone(const Installation &inst)
{
    return QTest::qWaitFor([&] { return inst.residentPid() == 0; }, 20000);
}

// With a user manager: install, start, start again, stop, stop again,
// remove, start what is gone.
TEST(ServiceControlProgram, userUnitFromInstallToRemoval)
{
    Installation inst;
    ProgramRun r = inst.run({ QStringLiteral("-i"), QStringLiteral("-srvstart") });
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(matches(r.out, "zqsock: starting service 'zqsock'\\.\\.\\.\\.* Ok\n")) << r.out.constData();
    EXPECT_TRUE(QFile::exists(unitFile(inst)));
    ASSERT_TRUE(inst.waitServerReady());
    EXPECT_TRUE(inst.serverAnswers());
    EXPECT_EQ(inst.serverStarts().value(0), QByteArray(R"(["-i"])"));
    EXPECT_EQ(inst.serverStarts().value(1), QByteArray(R"(["-s"])"));
    for (const QByteArray &call : inst.systemctlCalls()) {
        EXPECT_TRUE(call.contains(R"("LC_ALL": "C")")) << call.constData();
        EXPECT_TRUE(call.contains(R"(["--user", "--no-ask-password", )")) << call.constData();
    }
    EXPECT_TRUE(inst.systemctlCalls().join('\n').contains(R"("--no-block", "start", "zqsock.service")"));

    r = inst.run({ QStringLiteral("-srvstart") });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "zqsock: service 'zqsock' already running");

    const qint64 server = inst.serverPid();
    r = inst.run({ QStringLiteral("-srvstop") });
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(matches(r.out, "zqsock: stopping service 'zqsock'\\.\\.\\.\\.* Ok\n")) << r.out.constData();
    EXPECT_FALSE(zqctl::test::processAlive(server));

    r = inst.run({ QStringLiteral("-srvstop") });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "zqsock: service 'zqsock' is not running");

    r = inst.run({ QStringLiteral("-u") });
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(QFile::exists(unitFile(inst)));

    r = inst.run({ QStringLiteral("-srvstart") });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "zqsockctrl: OpenService 'zqsock' failed: Unit zqsock.service not found. (0x0)\n");
}

// The manager pending, refusing or failing; the server's own install failing.
TEST(ServiceControlProgram, knobsOfTheManagerAndTheServer)
{
    struct Case
    {
        const char *systemctlKnobs;
        const char *serverKnobs;
        const char *option;
        const char *out; // a pattern
        const char *err;
        int exitCode;
    };
    const Case cases[] = {
        { "pending=3", "", "-srvstart", "zqsock: starting service 'zqsock'\\.\\.\\.\\.\\.\\.\\.* Ok\n", "", 0 },
        { "denied=access", "", "-srvstart", "zqsock: you are not allowed to run service 'zqsock'", "", 1 },
        { "denied=auth", "", "-srvstart", "zqsock: you are not allowed to run service 'zqsock'", "", 1 },
        { "start_fails", "", "-srvstart", "zqsock: starting service 'zqsock'\\.\\.\\.\\.* Failed\n", "", 1 },
        { "not_found", "", "-srvstart",
            "zqsockctrl: OpenService 'zqsock' failed: Unit zqsock.service not found. \\(0x0\\)\n", "", 1 },
        { "no_manager", "", "-srvstart", "", "", 0 }, // no manager: kind 1, nothing to start
        { "", "install_exit=3", "-i", "", "zqsockctrl: zqsock.exe -i ended with exit code 3\n", 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.systemctlKnobs) + " " + c.serverKnobs + " " + c.option);
        Installation inst;
        ASSERT_EQ(inst.run({ QStringLiteral("-i") }).exitCode, 0);
        inst.setSystemctlKnobs(QLatin1String(c.systemctlKnobs));
        inst.setSimulatorKnobs(QLatin1String(c.serverKnobs));
        const ProgramRun r = inst.run({ QLatin1String(c.option) });
        EXPECT_TRUE(matches(r.out, c.out)) << r.out.constData();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exitCode, c.exitCode);
    }
}

// Without a user manager: the autostart entry starts the resident, which
// starts the server in background mode; each stop option reaches its aim.
TEST(ServiceControlProgram, autostartResidentAndItsStops)
{
    Installation inst;
    inst.setSystemctlKnobs(QStringLiteral("no_manager"));
    ProgramRun r = inst.run({ QStringLiteral("-i") });
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    r = inst.runTool(QStringLiteral("desktop-file-validate"), { autostartFile(inst) });
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    r = inst.runTool(QStringLiteral("gio"), { QStringLiteral("launch"), autostartFile(inst) });
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_TRUE(waitResident(inst));
    ASSERT_TRUE(inst.waitServerReady());
    EXPECT_EQ(inst.serverStarts(), QList<QByteArray> { R"(["-s"])" });
    EXPECT_TRUE(inst.serverAnswers());

    r = inst.run({ QStringLiteral("-bgstop") });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Stopping zqsock background service...\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !inst.serverAlive(); }, 20000));
    EXPECT_TRUE(inst.transcript().contains("-- stop event zqsockstopevent\n")) << inst.transcript().constData();
    EXPECT_GT(inst.residentPid(), 0) << "the server's stop leaves the resident";

    // A server of its own for the basic stop.
    QFile::remove(inst.readyFile());
    QProcess basic;
    basic.setProcessEnvironment(inst.environment());
    basic.start(inst.folder + QStringLiteral("/zqsock"), { QStringLiteral("-s") });
    ASSERT_TRUE(inst.waitServerReady());
    r = inst.run({ QStringLiteral("-basicstop") });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Stopping zqsock basic process...\n");
    EXPECT_TRUE(basic.waitForFinished(20000));
    EXPECT_TRUE(inst.transcript().contains("-- stop event zqsocksastopevent\n")) << inst.transcript().constData();

    const qint64 resident = inst.residentPid();
    r = inst.run({ QStringLiteral("-quitall") });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(waitResidentGone(inst));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !zqctl::test::processAlive(resident); }, 20000));
}

// The end of the session (SIGTERM) ends the resident with its server; a
// second resident starts nothing.
TEST(ServiceControlProgram, sessionEndAndSecondResident)
{
    Installation inst;
    inst.setSystemctlKnobs(QStringLiteral("no_manager"));
    QProcess *resident = inst.start({ QStringLiteral("-bgrun") });
    ASSERT_TRUE(waitResident(inst));
    ASSERT_TRUE(inst.waitServerReady());

    const ProgramRun second = inst.run({ QStringLiteral("-bgrun") });
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, "zqsockctrl: could not create stop event\n");
    EXPECT_EQ(inst.serverStarts().size(), 1);

    ::kill(pid_t(resident->processId()), SIGTERM);
    ASSERT_TRUE(resident->waitForFinished(20000));
    EXPECT_EQ(resident->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(resident->exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !inst.serverAlive(); }, 20000));
    EXPECT_TRUE(inst.transcript().contains("-- stop event zqsockstopevent\n"));
}

// "-w95silentsrv" hands the resident to a detached zqsockctrl and returns.
TEST(ServiceControlProgram, silentStartReturnsAtOnce)
{
    Installation inst;
    inst.setSystemctlKnobs(QStringLiteral("no_manager"));
    const ProgramRun r = inst.run({ QStringLiteral("-w95silentsrv") });
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_TRUE(waitResident(inst)) << "the resident outlives the call";
    ASSERT_TRUE(inst.waitServerReady());
    EXPECT_EQ(inst.serverStarts(), QList<QByteArray> { R"(["-s"])" });
}

// A zqsock found only on PATH is never run, with or without a manager.
TEST(ServiceControlProgram, serverOnlyFromTheOwnFolder)
{
    struct Case
    {
        const char *systemctlKnobs;
        const char *option;
        const char *out;
        const char *err;
    };
    const Case cases[] = {
        { "no_manager", "-bgrun", "Starting zqsock as background service...\nError running server process!\n", "" },
        { "", "-i", "", "zqsockctrl: Could not launch zqsock.exe\n" },
        { "", "-u", "", "zqsockctrl: Could not launch zqsock.exe\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.systemctlKnobs) + " " + c.option);
        Installation inst;
        QFile::remove(inst.folder + QStringLiteral("/zqsock"));
        const QString marker = inst.root + QStringLiteral("/path-zqsock-ran");
        const QString impostor = inst.binFolder + QStringLiteral("/zqsock");
        zq::test::writeFile(impostor, "#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n");
        QFile::setPermissions(impostor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        inst.setSystemctlKnobs(QLatin1String(c.systemctlKnobs));
        const ProgramRun r = inst.run({ QLatin1String(c.option) });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(QFile::exists(marker));
    }
}

// A display named but not reachable (a stale DISPLAY, a Wayland session
// without its plug-in) or one that cannot show a box: the work is done,
// the box's text still reaches standard error, and nothing waits for a box
// nobody can close.
TEST(ServiceControlProgram, displayThatCannotShowBoxes)
{
    struct Case
    {
        const char *variable;
        const char *value;
        const char *platform; // QT_QPA_PLATFORM, empty: none
    };
    const Case cases[] = {
        { "DISPLAY", ":zq-no-such-display", "" },
        { "WAYLAND_DISPLAY", "zq-no-such-display", "" },
        { "DISPLAY", ":zq-no-such-display", "offscreen" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value + " QT_QPA_PLATFORM=" + c.platform);
        Installation inst;
        inst.setVariable(QLatin1String(c.variable), QLatin1String(c.value));
        inst.setVariable(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(c.platform));
        ProgramRun r = inst.run({ QStringLiteral("-i") });
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_TRUE(QFile::exists(unitFile(inst)));

        QFile::remove(inst.folder + QStringLiteral("/zqsock"));
        r = inst.run({ QStringLiteral("-u") });
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("zqsockctrl: Could not launch zqsock.exe\n")) << r.err.constData();
    }
}

// The resident on a desktop outlives its display: the X server may go
// before the session's end reaches the resident, which must still tell the
// server to stop.
TEST(ServiceControlProgram, residentOutlivesItsDisplay)
{
    Installation inst;
    inst.setSystemctlKnobs(QStringLiteral("no_manager"));
    QProcess x;
    x.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    ASSERT_TRUE(x.waitForStarted()) << "Xvfb: " << x.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.canReadLine(); }, 20000));
    const QString display = QLatin1Char(':') + QString::fromLatin1(x.readLine().trimmed());
    inst.setVariable(QStringLiteral("DISPLAY"), display);
    inst.setVariable(QStringLiteral("QT_QPA_PLATFORM"), QString());

    QProcess *resident = inst.start({ QStringLiteral("-bgrun") });
    ASSERT_TRUE(waitResident(inst));
    ASSERT_TRUE(inst.waitServerReady());
    x.terminate();
    ASSERT_TRUE(x.waitForFinished(20000));
    // A whole run of another zqsockctrl: time for the resident to notice.
    EXPECT_EQ(inst.run({ QStringLiteral("-srvstart") }).exitCode, 0);
    EXPECT_TRUE(zqctl::test::processAlive(resident->processId())) << resident->readAllStandardError().constData();

    ::kill(pid_t(resident->processId()), SIGTERM);
    ASSERT_TRUE(resident->waitForFinished(20000));
    EXPECT_EQ(resident->exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !inst.serverAlive(); }, 20000));
    EXPECT_TRUE(inst.transcript().contains("-- stop event zqsockstopevent\n"));
}

// The whole road once more as a user takes it: the unit started and
// stopped, then, without a manager, the resident until "-bgstop -quitall".
TEST(ServiceControlProgram, serviceThenBackgroundAllExitZero)
{
    Installation inst;
    ProgramRun r = inst.run({ QStringLiteral("-i"), QStringLiteral("-srvstart") });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(matches(r.out, "zqsock: starting service 'zqsock'\\.\\.\\.\\.* Ok\n")) << r.out.constData();
    ASSERT_TRUE(inst.waitServerReady());
    EXPECT_TRUE(inst.serverAnswers());
    r = inst.run({ QStringLiteral("-srvstop") });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(matches(r.out, "zqsock: stopping service 'zqsock'\\.\\.\\.\\.* Ok\n")) << r.out.constData();

    inst.setSystemctlKnobs(QStringLiteral("no_manager"));
    QFile::remove(inst.readyFile());
    QProcess *resident = inst.start({ QStringLiteral("-bgrun") });
    ASSERT_TRUE(inst.waitServerReady());
    EXPECT_TRUE(inst.serverAnswers());
    EXPECT_EQ(resident->state(), QProcess::Running);
    r = inst.run({ QStringLiteral("-bgstop"), QStringLiteral("-quitall") });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(resident->waitForFinished(20000));
    EXPECT_EQ(resident->exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !inst.serverAlive(); }, 20000));
}

} // namespace
