// The Linux backends against the fake systemctl and the simulator: how
// systemctl's answers are read, and that every call and the server's own
// install are bounded in time (short bounds here; the program's are 10 s
// and 60 s).
#include "zqsockctrl/linux_platform.h"

#include "peer_process.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using zqctl::LinuxPlatform;
using zqctl::ServiceReply;

// The fake systemctl first on PATH, its state and a unit folder of their own.
class Backend : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = zq::test::makeTempDir(QStringLiteral("backend"));
        const QString bin = dir + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QFile::link(zq::test::sourceDir() + QStringLiteral("/tests/peers/fake_systemctl/systemctl"),
            bin + QStringLiteral("/systemctl"));
        // Read before the bin folder goes in front, since TearDown writes this value back.
        savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + savedPath);
        // knobs() writes into this same folder, so the two paths must change together.
        qputenv("FAKE_SYSTEMCTL_DIR", QFile::encodeName(dir + QStringLiteral("/state")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + QStringLiteral("/config")));
        qunsetenv("ZQSIM_READY_FILE");
    }
    // SetUp prepends to the PATH it finds, and systemKind leaves one without systemctl, so the old
    // value has to go back.
    void TearDown() override { qputenv("PATH", savedPath); }

    void knobs(const char *k) { zq::test::writeFile(dir + QStringLiteral("/state/knobs"), k); }
    void installUnit()
    {
        zq::test::writeFile(
            dir + QStringLiteral("/config/systemd/user/zqsock.service"), "[Service]\nExecStart=/bin/sleep 30\n");
    }

    QString dir;
    QByteArray savedPath;
};

TEST_F(Backend, systemKind)
{
    LinuxPlatform platform;
    EXPECT_EQ(platform.systemKind(), 2);
    knobs("no_manager");
    EXPECT_EQ(platform.systemKind(), 1);
    // The link lies in bin, not in dir itself, so this PATH finds no systemctl, which counts like
    // a manager that cannot be reached.
    qputenv("PATH", QFile::encodeName(dir)); // no systemctl at all
    EXPECT_EQ(platform.systemKind(), 1);
}

TEST_F(Backend, stateAndRequests)
{
    struct Case
    {
        const char *knobs;
        bool unit;
        ServiceReply::Outcome state;
        ServiceReply::Outcome start;
        unsigned startCode;
        // Compared whole, newline included: systemctl's text is handed on untrimmed.
        const char *startMessage;
    };
    const Case cases[] = {
        { "", true, ServiceReply::Done, ServiceReply::Done, 0, "" },
        { "", false, ServiceReply::NotFound, ServiceReply::Failed, 5,
            "Failed to start zqsock.service: Unit zqsock.service not found.\n" },
        { "no_manager", true, ServiceReply::Unreachable, ServiceReply::Unreachable, 1,
            "Failed to connect to bus: No medium found\n" },
        { "denied=access", true, ServiceReply::Done, ServiceReply::Denied, 4,
            "Failed to start zqsock.service: Access denied\n" },
        { "denied=auth", true, ServiceReply::Done, ServiceReply::Denied, 4,
            "Failed to start zqsock.service: Interactive authentication required.\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.knobs) + (c.unit ? " with unit" : " without unit"));
        // The cases share one folder. Without this the second row would find the unit of the first
        // and not get NotFound.
        QFile::remove(dir + QStringLiteral("/config/systemd/user/zqsock.service"));
        if (c.unit)
            installUnit();
        knobs(c.knobs);
        LinuxPlatform platform;
        const ServiceReply state = platform.serviceState("zqsock");
        EXPECT_EQ(state.outcome, c.state) << state.message;
        if (state.outcome == ServiceReply::Done)
            EXPECT_EQ(state.state, "inactive");
        const ServiceReply start = platform.serviceStart("zqsock");
        EXPECT_EQ(start.outcome, c.start) << start.message;
        EXPECT_EQ(start.code, c.startCode);
        EXPECT_EQ(start.message, c.startMessage);
        // The fake's state folder is shared by the rows too, and the denied rows expect an
        // inactive unit, so what was started is stopped again.
        if (start.outcome == ServiceReply::Done) {
            EXPECT_EQ(platform.serviceState("zqsock").state, "active");
            EXPECT_EQ(platform.serviceStop("zqsock").outcome, ServiceReply::Done);
        }
    }
}

TEST_F(Backend, aSlowManagerIsGivenUp)
{
    installUnit();
    knobs("slow=30");
    // The bound is in milliseconds: 300 gives the 0.3 s of the message below. A manager too slow
    // for the kind query counts as none, hence kind 1.
    LinuxPlatform platform(300);
    const ServiceReply r = platform.serviceState("zqsock");
    EXPECT_EQ(r.outcome, ServiceReply::Unreachable);
    EXPECT_EQ(r.message, "systemctl did not answer within 0.3 s");
    EXPECT_EQ(platform.serviceStart("zqsock").outcome, ServiceReply::Unreachable);
    EXPECT_EQ(platform.systemKind(), 1);
}

TEST_F(Backend, runProgramIsBounded)
{
    const std::string sim = zq::test::program(QStringLiteral("zqsock_sim")).toStdString();
    LinuxPlatform platform;
    qputenv("ZQSIM_KNOBS", "install_hang");
    // Launched and timed out are separate answers: a program that began and was given up differs
    // from one that could not be started.
    zqctl::RunResult r = platform.runProgram(sim, { "-i" }, 300);
    EXPECT_TRUE(r.launched);
    EXPECT_TRUE(r.timedOut);
    qputenv("ZQSIM_KNOBS", "install_exit=3");
    r = platform.runProgram(sim, { "-i" }, 20000);
    EXPECT_TRUE(r.launched);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    // The unit is there although the exit code is 3, so the simulator got this test's config
    // folder through the environment.
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/config/systemd/user/zqsock.service")));
    qunsetenv("ZQSIM_KNOBS");
    EXPECT_FALSE(platform.runProgram((dir + QStringLiteral("/none")).toStdString(), {}, 300).launched);
    EXPECT_FALSE(platform.runProgram("zqsock_sim", {}, 300).launched) << "a bare name is never looked up";
}

TEST_F(Backend, startProgramLooksAlongPathOnlyWhenAsked)
{
    const QString bin = dir + QStringLiteral("/bin");
    const QString marker = dir + QStringLiteral("/ran");
    zq::test::writeFile(
        bin + QStringLiteral("/recorder"), "#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(marker) + "'\n");
    // Without the execute permission the first start below would fail for the wrong reason and its
    // check would prove nothing.
    QFile::setPermissions(bin + QStringLiteral("/recorder"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    LinuxPlatform platform;
    std::string why;
    // The fourth argument asks for the lookup along PATH. The recorder is there and can run, so
    // this refusal comes from not asking.
    EXPECT_FALSE(platform.startProgram("recorder", {}, true, false, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(platform.startProgram("nosuchprogram", {}, true, true, &why));
    // No shell may stand between: it would expand $c, and the marker would not read "a b $c".
    ASSERT_TRUE(platform.startProgram("recorder", { "a b", "$c" }, true, true, &why)) << why;
    // A successful start does not mean the script has finished, so the marker is polled until its
    // whole text is there.
    ASSERT_TRUE(zq::test::waitFor([&] { return zq::test::readFile(marker) == "a b $c\n"; }));
}

} // namespace
