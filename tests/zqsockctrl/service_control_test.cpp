// zqsockctrl's logic against the recording fake: one table of command lines
// and system kinds with the calls made, the printed texts, the boxes and the
// exit code. The program's own path holds "-i" and "-u": they must never
// count as options.
#include "fake_platform.h"

#include "zqsockctrl/service_control.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using zqctl::test::FakePlatform;

// callList puts this path in for "$F". It must not hold "$F" itself, or the replacing there would
// not end, nor a '|', which would split a call in two.
const std::string Folder = "/opt/zq-install/x-user";
const std::string Self = Folder + "/zqsockctrl";

// "a | b | c" with "$F" for the program's folder.
std::vector<std::string> callList(const std::string &text)
{
    std::vector<std::string> out;
    std::string all = text;
    // The search starts again from the front after a replacement, so a text with several marks,
    // such as "chdir $F | kind | run $F/zqsock -i within 60000", has them all filled in.
    for (size_t at; (at = all.find("$F")) != std::string::npos;)
        all.replace(at, 2, Folder);
    std::istringstream in(all);
    std::string item;
    while (std::getline(in, item, '|')) {
        // Blanks are cut at both ends, while those inside a call stay. For " kind " the first
        // other character is at 1 and the last at 4, so 4 - 1 + 1 = 4 characters are kept. An item
        // of blanks alone is dropped, and an empty text gives an empty list.
        const size_t b = item.find_first_not_of(' ');
        if (b != std::string::npos)
            out.push_back(item.substr(b, item.find_last_not_of(' ') - b + 1));
    }
    return out;
}

// One run of runServiceControl. The texts are bare pointers, so a row that uses a built string
// needs one that lives as long as the table.
struct Row
{
    // The arguments as one string, without the program's path. A bracketed command is taken apart
    // for the launch: the quotes around "my sqld" are gone in the call, yet the text on standard
    // error shows them as typed. Without the closing bracket nothing is launched. Options inside
    // the brackets count too: "-mysql[mysqld -u root]" starts mysqld and then does the work of
    // "-u".
    const char *commandLine;
    // The fake's answer to the question for the system kind. In kind 1, "-i" and "-u" switch the
    // autostart entry; in kind 2 they run zqsock with the same option, as "-i" does in kind 3.
    // "-srvstart" goes on in kind 2 but ends after the question in 1 and 3. "-bgrun" by itself
    // does not ask.
    int kind;
    // Steers the fake, in words parted by blanks. The values after "state=" answer the state
    // queries one after another, and the last one stays. With an empty script signals, launches
    // and the autostart entry succeed.
    const char *script;
    // The platform calls in the order they must come, which is that of the work and not of the
    // command line: "-w95silentsrv -bgrun" first does the sleep of "-bgrun", then the detached
    // start, and creates no event.
    const char *calls;
    const char *out;
    const char *err;
    // Having nothing to do is a success: an absent stop event or a service already running gives
    // 0. A refused start, a failed launch or a timeout gives 1.
    int exitCode;
};

// A named string, like the three Many strings below, because Rows keeps the pointers from c_str().
// They must stand above the table: these objects are initialized in the order of their
// definitions, and c_str() needs a string already built.
const std::string Starting = "Starting zqsock as background service...\n";

// A bracketed command with more arguments than a short list of slots holds.
std::string manyArguments()
{
    // A blank stands before each argument and none after the last, so the result can follow
    // "mysqld" directly: "mysqld a1 a2" and so on up to "a100".
    std::string args;
    for (int i = 1; i <= 100; ++i)
        args += " a" + std::to_string(i);
    return args;
}
const std::string ManyCommand = "-mysql[mysqld" + manyArguments() + "]";
const std::string ManyCalls = "chdir $F | kind | start hidden PATH mysqld" + manyArguments();
const std::string ManyErr = "Running mysqld" + manyArguments() + " as win95 service\n";

// Every row begins in the own folder.
const Row Rows[] = {
    { "", 1, "", "chdir $F", "", "", 0 },
    { "-bgstop", 1, "", "chdir $F | signal zqsockstopevent", "Stopping zqsock background service...\n", "", 0 },
    { "-w95stop", 2, "absent=zqsockstopevent", "chdir $F | signal zqsockstopevent",
        "Stopping zqsock background service...\n", "", 0 },
    { "-bgstop", 1, "sigfail=zqsockstopevent", "chdir $F | signal zqsockstopevent",
        "Stopping zqsock background service...\n", "zqsockctrl: could not signal the event 'zqsockstopevent'\n", 1 },
    { "-basicstop", 3, "", "chdir $F | signal zqsocksastopevent", "Stopping zqsock basic process...\n", "", 0 },
    { "-mysql[mysqld --port 3306]", 1, "", "chdir $F | kind | start hidden PATH mysqld --port 3306", "",
        "Running mysqld --port 3306 as win95 service\n", 0 },
    { "-mysql[\"my sqld\" --x]", 1, "", "chdir $F | kind | start hidden PATH my sqld --x", "",
        "Running \"my sqld\" --x as win95 service\n", 0 },
    { "-mysql[mysqld --port 3306]", 2, "", "chdir $F | kind", "", "", 0 },
    { ManyCommand.c_str(), 1, "", ManyCalls.c_str(), "", ManyErr.c_str(), 0 },
    { "-mysql[mysqld --port 3306", 1, "", "chdir $F", "", "", 0 },
    { "-mysql[mysqld -u root]", 1, "",
        "chdir $F | kind | start hidden PATH mysqld -u root | signal zqsockstopevent | autostart off $F/zqsockctrl", "",
        "Running mysqld -u root as win95 service\n", 0 },
    { "-mysql[mysqld]", 1, "launchfail=mysqld",
        "chdir $F | kind | start hidden PATH mysqld | box zqsockctrl: Could not "
        "launch mysqld",
        "", "Running mysqld as win95 service\n", 1 },
    { "-i", 1, "", "chdir $F | kind | autostart on $F/zqsockctrl", "", "", 0 },
    { "-i", 1, "autostart=fail", "chdir $F | kind | autostart on $F/zqsockctrl", "",
        "zqsockctrl: could not write the autostart entry /config/autostart/zqsockctrl.desktop: Permission denied\n",
        1 },
    { "-i", 2, "", "chdir $F | kind | run $F/zqsock -i within 60000", "", "", 0 },
    { "-i", 3, "", "chdir $F | kind | run $F/zqsock -i within 60000", "", "", 0 },
    { "-i", 2, "run=3", "chdir $F | kind | run $F/zqsock -i within 60000", "",
        "zqsockctrl: zqsock.exe -i ended with exit code 3\n", 1 },
    { "-i", 3, "run=nolaunch",
        "chdir $F | kind | run $F/zqsock -i within 60000 | box zqsockctrl: Could not launch "
        "zqsock.exe",
        "", "", 1 },
    { "-u", 2, "run=timeout", "chdir $F | kind | run $F/zqsock -u within 60000", "",
        "zqsockctrl: zqsock.exe -u did not end within 60 s and was killed\n", 1 },
    { "-u", 1, "", "chdir $F | kind | signal zqsockstopevent | autostart off $F/zqsockctrl", "", "", 0 },
    { "-u", 1, "autostart=fail absent=zqsockstopevent",
        "chdir $F | kind | signal zqsockstopevent | autostart off $F/zqsockctrl", "",
        "zqsockctrl: could not remove the autostart entry /config/autostart/zqsockctrl.desktop: Permission denied\n",
        1 },
    { "-srvstart", 1, "", "chdir $F | kind", "", "", 0 },
    { "-srvstart", 3, "", "chdir $F | kind", "", "", 0 },
    { "-srvstart", 2, "state=inactive,activating,activating,activating,active",
        "chdir $F | kind | state zqsock | start zqsock | state zqsock | sleep 1000 | state zqsock | sleep 1000 | state "
        "zqsock | sleep 1000 | state zqsock",
        "zqsock: starting service 'zqsock'...... Ok\n", "", 0 },
    { "-srvstart", 2, "state=active", "chdir $F | kind | state zqsock", "zqsock: service 'zqsock' already running", "",
        0 },
    { "-srvstart", 2, "state=reloading", "chdir $F | kind | state zqsock", "zqsock: service 'zqsock' already running",
        "", 0 },
    { "-srvstart", 2, "state=activating,active", "chdir $F | kind | state zqsock | start zqsock | state zqsock",
        "zqsock: starting service 'zqsock'... Ok\n", "", 0 },
    { "-srvstart", 2, "state=unreachable", "chdir $F | kind | state zqsock",
        "zqsockctrl: OpenSCManager failed: Failed to connect to bus: No medium found (0x1)\n", "", 1 },
    { "-srvstart", 2, "state=notfound", "chdir $F | kind | state zqsock",
        "zqsockctrl: OpenService 'zqsock' failed: Unit zqsock.service not found. (0x0)\n", "", 1 },
    { "-srvstop", 2, "state=failed-query", "chdir $F | kind | state zqsock",
        "zqsockctrl: OpenService 'zqsock' failed: Failed to get properties: Connection timed out (0x1)\n", "", 1 },
    { "-srvstart", 2, "start=denied", "chdir $F | kind | state zqsock | start zqsock",
        "zqsock: you are not allowed to run service 'zqsock'", "", 1 },
    { "-srvstart", 2, "start=auth", "chdir $F | kind | state zqsock | start zqsock",
        "zqsock: you are not allowed to run service 'zqsock'", "", 1 },
    { "-srvstart", 2, "start=error5", "chdir $F | kind | state zqsock | start zqsock",
        "zqsock: error 5 running service 'zqsock'", "", 1 },
    { "-srvstart", 2, "state=inactive,activating,failed",
        "chdir $F | kind | state zqsock | start zqsock | state zqsock | sleep 1000 | state zqsock",
        "zqsock: starting service 'zqsock'.... Failed\n", "", 1 },
    { "-srvstop", 2, "state=active,deactivating,inactive",
        "chdir $F | kind | state zqsock | stop zqsock | state zqsock | sleep 1000 | state zqsock",
        "zqsock: stopping service 'zqsock'.... Ok\n", "", 0 },
    { "-srvstop", 2, "state=inactive", "chdir $F | kind | state zqsock", "zqsock: service 'zqsock' is not running", "",
        0 },
    { "-srvstop", 2, "state=failed", "chdir $F | kind | state zqsock", "zqsock: service 'zqsock' is not running", "",
        0 },
    { "-srvstop", 3, "state=active", "chdir $F | kind", "", "", 0 },
    { "-srvstop", 2, "state=active stop=denied", "chdir $F | kind | state zqsock | stop zqsock",
        "zqsock: you are not allowed to stop service 'zqsock'", "", 1 },
    { "-srvstop", 2, "state=active stop=error1", "chdir $F | kind | state zqsock | stop zqsock",
        "zqsock: error 1 stopping service 'zqsock'", "", 1 },
    { "-srvstop", 2, "state=active,deactivating,unreachable",
        "chdir $F | kind | state zqsock | stop zqsock | state zqsock | sleep 1000 | state zqsock",
        "zqsock: stopping service 'zqsock'.... Failed\n", "", 1 },
    { "-i -srvstart", 2, "state=inactive,activating,active",
        "chdir $F | kind | run $F/zqsock -i within 60000 | state zqsock | start zqsock | state zqsock | sleep 1000 | "
        "state zqsock",
        "zqsock: starting service 'zqsock'.... Ok\n", "", 0 },
    { "-quitall", 1, "", "chdir $F | signal zqsockctrlstopevent | sleep 4000", "", "", 0 },
    { "-quitall", 2, "absent=zqsockctrlstopevent", "chdir $F | signal zqsockctrlstopevent | sleep 4000", "", "", 0 },
    { "-w95silentsrv", 1, "", "chdir $F | kind | start detached $F/zqsockctrl -w95start", "", "", 0 },
    { "-w95silentsrv", 2, "", "chdir $F | kind", "", "", 0 },
    { "-w95silentsrv", 1, "launchfail=zqsockctrl",
        "chdir $F | kind | start detached $F/zqsockctrl -w95start | box zqsockctrl: Could not launch zqsockctrl.exe",
        "", "", 1 },
    { "-w95silentsrv -bgrun", 1, "", "chdir $F | sleep 1000 | kind | start detached $F/zqsockctrl -w95start",
        Starting.c_str(), "", 0 },
    { "-bgrun", 1, "",
        "chdir $F | sleep 1000 | create zqsockctrlstopevent | start hidden $F/zqsock -s | quit target | loop | loop: "
        "quit",
        Starting.c_str(), "", 0 },
    { "-w95start", 2, "",
        "chdir $F | sleep 1000 | create zqsockctrlstopevent | start hidden $F/zqsock -s | quit target | loop | loop: "
        "quit",
        Starting.c_str(), "", 0 },
    { "-w95srv", 3, "event=early",
        "chdir $F | sleep 1000 | create zqsockctrlstopevent | start hidden $F/zqsock -s | quit target | loop | loop: "
        "quit",
        Starting.c_str(), "", 0 },
    { "-bgrun", 1, "event=taken",
        "chdir $F | sleep 1000 | create zqsockctrlstopevent | box zqsockctrl: could not "
        "create stop event",
        Starting.c_str(), "", 1 },
    { "-bgrun", 1, "launchfail=zqsock",
        "chdir $F | sleep 1000 | create zqsockctrlstopevent | start hidden $F/zqsock -s",
        "Starting zqsock as background service...\nError running server process!\n", "", 1 },
    { "-bgrun", 1, "loop=session",
        "chdir $F | sleep 1000 | create zqsockctrlstopevent | start hidden $F/zqsock -s | quit target | loop | loop: "
        "end of session | signal zqsockstopevent | signal zqsockctrlstopevent",
        Starting.c_str(), "", 0 },
    { "-bgstop -bgrun", 1, "",
        "chdir $F | sleep 1000 | signal zqsockstopevent | create zqsockctrlstopevent | start hidden $F/zqsock -s | "
        "quit "
        "target | loop | loop: quit",
        "Starting zqsock as background service...\nStopping zqsock background service...\n", "", 0 },
};

TEST(ServiceControl, commandLinesAndKinds)
{
    for (const Row &row : Rows) {
        SCOPED_TRACE(std::string("command line \"") + row.commandLine + "\", kind " + std::to_string(row.kind)
            + ", script \"" + row.script + "\"");
        // A new fake for every row, since the states already handed out, the calls and the texts
        // must not carry over.
        FakePlatform fake(row.kind, row.script, Self);
        const int rc = zqctl::runServiceControl(fake, row.commandLine);
        // With the states inactive, three times activating, then active, the first query comes
        // before the start. Each activating after it adds a dot and a sleep of 1000, so three dots
        // from the start and three from the polls make the six before "Ok".
        EXPECT_EQ(fake.calls(), callList(row.calls));
        EXPECT_EQ(fake.out(), row.out);
        // Boxes are among the calls; their copy on standard error is the
        // backend's part.
        EXPECT_EQ(fake.err(), row.err);
        EXPECT_EQ(rc, row.exitCode);
    }
}

// A unit pending for ever: a dot per poll, then the bound, on the fake clock.
TEST(ServiceControl, pendingGivesUpAfterItsBound)
{
    for (const char *option : { "-srvstart", "-srvstop" }) {
        SCOPED_TRACE(option);
        const bool start = std::string(option) == "-srvstart";
        // The first state lets the request go out, as a start is skipped for an active unit and a
        // stop for an inactive one. The second is the last in the list and so answers all later
        // queries.
        FakePlatform fake(2, start ? "state=inactive,activating" : "state=active,deactivating", Self);
        EXPECT_EQ(zqctl::runServiceControl(fake, option), 1);
        const std::string verb = start ? "starting" : "stopping";
        // Three dots come with the request and one with each pending poll, so a bound of 5 would
        // give eight before "Failed".
        EXPECT_EQ(fake.out(),
            "zqsock: " + verb + " service 'zqsock'..." + std::string(zqctl::kPendingPolls, '.') + " Failed\n");
        // No sleep follows the last poll, as the bound is reached. A bound of 5 would make 4
        // sleeps, 4000 ms on the fake clock.
        EXPECT_EQ(fake.clockMs(), (zqctl::kPendingPolls - 1) * 1000LL);
        int queries = 0;
        for (const std::string &c : fake.calls())
            queries += c == "state zqsock";
        // One query before the request decides whether it is needed, then come the polls: a bound
        // of 5 would make 6 queries.
        EXPECT_EQ(queries, 1 + zqctl::kPendingPolls);
    }
}

} // namespace
