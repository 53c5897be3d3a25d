// The agent kernel: dialogue rules, priorities, shutdown, socket and timer
// agents over real socket pairs.
#include "callfetch/agent_kernel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace callfetch;

namespace {

// Action codes: kind * 100 + argument.
enum { Note = 0, SetNext = 100, Raise = 200, Shutdown = 300, ReadSock = 400, WriteSock = 500, Alarm = 600 };

// Logs each action before carrying it out, so an action that raises or shuts down still appears.
// An entry reads s, state, e, event, a, action code, with a non-empty event body in brackets. The
// code splits into kind and argument: 450 is ReadSock with 50, and codes below 100 are notes that
// are only logged.
class TestAgent : public DialogueAgent
{
public:
    TestAgent(const DialogueTable &t, AgentKernel *k = nullptr, int fd = -1)
        : DialogueAgent(t, 0, 1)
        , kernel(k)
        , fd(fd)
    {
    }
    std::vector<std::string> log;
    // Null in DialogueRules, whose tables therefore use only Note, SetNext and Raise; the other
    // kinds call through this pointer.
    AgentKernel *kernel;
    int fd;

protected:
    void runAction(int action) override
    {
        const int arg = action % 100;
        log.push_back("s" + std::to_string(state()) + ":e" + std::to_string(currentEvent()) + ":a"
            + std::to_string(action) + (eventBody().empty() ? "" : "[" + eventBody() + "]"));
        switch (action - arg) {
        case SetNext:
            setNextEvent(arg);
            break;
        case Raise:
            raiseException(arg);
            break;
        case Shutdown:
            kernel->shutdown();
            break;
        case ReadSock:
            kernel->readRepeatedly(this, fd, std::size_t(arg));
            break;
        case WriteSock:
            kernel->write(this, fd, std::string(std::size_t(arg), 'w'));
            break;
        case Alarm:
            kernel->alarm(this, arg);
            break;
        default:
            break;
        }
    }
};

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &x : v)
        s += x + " ";
    return s;
}

// End a is non-blocking for the kernel's use; end b stays blocking for the test. A test that
// closes an end itself must set it to -1, or the destructor closes that number again.
struct SocketPair
{
    int a = -1, b = -1;
    SocketPair()
    {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        a = sv[0];
        b = sv[1];
        ::fcntl(a, F_SETFL, ::fcntl(a, F_GETFL) | O_NONBLOCK);
    }
    ~SocketPair()
    {
        if (a >= 0)
            ::close(a);
        if (b >= 0)
            ::close(b);
    }
};

} // namespace

// Each row: a table and the events fed; the action log that must result.
TEST(AgentKernel, DialogueRules)
{
    struct Case
    {
        const char *what;
        DialogueTable table;
        std::vector<int> events;
        std::string expected;
        int finalState;
    };
    // A row holds state, event, actions and next state; the second list of a table holds the
    // defaults. In the first case event 1 runs 1 and 102, the latter sets event 2, the state
    // becomes 5, and event 2 is handled there and leads to 6. In the defaults case the row's own
    // states 99 and 7 have no effect: event 2 is handled in state 4, which stays.
    const std::vector<Case> cases = {
        { "next event chains, list runs in order, state moves", { { { 0, 1, { 1, 102 }, 5 }, { 5, 2, { 3 }, 6 } }, {} },
            { 1 }, "s0:e1:a1 s0:e1:a102 s5:e2:a3 ", 6 },
        { "exception skips the rest and is handled in the same state",
            { { { 0, 1, { 1, 207, 2 }, 5 }, { 0, 7, { 9 }, SameState } }, {} }, { 1 }, "s0:e1:a1 s0:e1:a207 s0:e7:a9 ",
            0 },
        { "exception drops the next event set before it",
            { { { 0, 1, { 103, 207 }, 5 }, { 0, 3, { 4 }, 0 }, { 0, 7, { 9 }, SameState } }, {} }, { 1 },
            "s0:e1:a103 s0:e1:a207 s0:e7:a9 ", 0 },
        { "defaults catch unknown events and never change the state",
            { { { 0, 1, { 1 }, 4 } }, { { 99, 2, { 8 }, 7 } } }, { 1, 2 }, "s0:e1:a1 s4:e2:a8 ", 4 },
        { "a state's own row wins over the default", { { { 0, 2, { 1 }, 3 } }, { { 0, 2, { 8 }, SameState } } },
            { 2, 2 }, "s0:e2:a1 s3:e2:a8 ", 3 },
        { "an event found nowhere is dropped", { { { 0, 1, { 1 }, 2 } }, {} }, { 5, 1, 5 }, "s0:e1:a1 ", 2 },
    };
    for (const Case &c : cases) {
        TestAgent t(c.table);
        for (int e : c.events)
            t.deliver(e);
        EXPECT_EQ(joined(t.log), c.expected) << c.what;
        EXPECT_EQ(t.state(), c.finalState) << c.what;
    }
}

TEST(AgentKernel, PrioritiesThenArrivalOrder)
{
    DialogueTable table { {}, { { 0, 1, {}, 0 }, { 0, 2, { 2 }, 0 }, { 0, 3, { 3 }, 0 }, { 0, 4, { 4 }, 0 } } };
    AgentKernel k;
    auto *t = static_cast<TestAgent *>(k.addAgent(std::make_unique<TestAgent>(table, &k)));
    // Posted with priorities 0, 10, 0, 10. The higher number goes first and equal ones keep their
    // order, so the events arrive as 3, 2, 2, 4.
    k.post(t, 2, 0);
    k.post(t, 3, 10);
    k.post(t, 4, 0);
    k.post(t, 2, 10);
    // Enough steps for the start event, which has no actions and logs nothing, and the four posted
    // ones.
    for (int i = 0; i < 5; ++i)
        k.step(0);
    EXPECT_EQ(joined(t->log), "s0:e3:a3 s0:e2:a2 s0:e2:a2 s0:e4:a4 ");
}

// Shutdown drops queued events, alarms and socket requests; every agent gets
// the shutdown event first and ends; run() then returns.
TEST(AgentKernel, ShutdownDropsEverythingPending)
{
    SocketPair sp;
    // The start row asks for reads of up to 50 bytes and an alarm, then moves to state 1, where
    // event 9 shuts down. The defaults for alarm, read and event 2 are there to be absent: a
    // delivery that was not dropped would show as a66, a77 or a22.
    DialogueTable table { { { 0, 1, { 400 + 50, 600 + 1, Note + 7 }, 1 }, { 1, 9, { Shutdown }, 1 } },
        { { 0, ShutdownEvent, { Note + 55 }, 0 }, { 0, TimeAlarmEvent, { Note + 66 }, 0 },
            { 0, SockReadOkEvent, { Note + 77 }, 0 }, { 0, 2, { Note + 22 }, 0 } } };
    AgentKernel k;
    auto *t = static_cast<TestAgent *>(k.addAgent(std::make_unique<TestAgent>(table, &k, sp.a)));
    auto *other = static_cast<TestAgent *>(k.addAgent(std::make_unique<TestAgent>(table, &k, -1)));
    k.step(0); // start event of t: read request, alarm
    k.post(t, 9);
    k.post(t, 2); // dropped by the shutdown
    k.post(other, 9);
    // Makes the socket readable, so a missing a77 proves that the read request was dropped and not
    // merely waiting.
    ASSERT_EQ(::write(sp.b, "data", 4), 4);
    k.run();
    EXPECT_EQ(joined(t->log), "s0:e1:a450 s0:e1:a601 s0:e1:a7 s1:e9:a300 s1:e1000:a55 ");
    EXPECT_EQ(joined(other->log), "s0:e1:a450 s0:e1:a601 s0:e1:a7 s1:e1000:a55 ") << "its queued event 9 was dropped";
    // The agent is read after run(), so the test relies on the kernel keeping ended agents until
    // it is destroyed.
    EXPECT_TRUE(t->hasEnded());
}

TEST(AgentKernel, SocketReadsWritesAndClose)
{
    SocketPair sp;
    // The start row asks for reads of at most 4 bytes and queues writes of 3 and 2 bytes, so six
    // incoming bytes must arrive as abcd and ef.
    DialogueTable table { { { 0, 1, { 400 + 4, 500 + 3, 500 + 2 }, 1 } },
        { { 0, SockReadOkEvent, { Note + 1 }, 0 }, { 0, SockWriteOkEvent, { Note + 2 }, 0 },
            { 0, SockClosedEvent, { Note + 3, Shutdown }, 0 }, { 0, ShutdownEvent, {}, 0 } } };
    AgentKernel k;
    auto *t = static_cast<TestAgent *>(k.addAgent(std::make_unique<TestAgent>(table, &k, sp.a)));
    ASSERT_EQ(::write(sp.b, "abcdef", 6), 6);
    auto count = [t](const std::string &needle) {
        int n = 0;
        for (const auto &l : t->log)
            n += l.find(needle) != std::string::npos;
        return n;
    };
    while (count(":e1001:") < 2 || count(":e1002:") < 2)
        k.step(1000);
    char buf[16] = {};
    // Both writes are confirmed by now, so one read gets 3 + 2 bytes. The zeroed buffer ends the
    // string for the next comparison.
    ASSERT_EQ(::read(sp.b, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "wwwww");
    ::close(sp.b);
    sp.b = -1;
    k.run();
    std::string chunks;
    for (const auto &l : t->log)
        if (l.find(":e1001:") != std::string::npos)
            chunks += l.substr(l.find('['));
    EXPECT_EQ(chunks, "[abcd][ef]");
    EXPECT_EQ(count(":e1002:"), 2);
    ASSERT_GE(t->log.size(), 2u);
    // The last entry is the Shutdown action a300 of the same row, since the shutdown event has no
    // actions to log; the note a3 stands just before it.
    EXPECT_EQ(t->log[t->log.size() - 2], "s1:e1003:a3");
    EXPECT_TRUE(t->hasEnded());
}

TEST(AgentKernel, AlarmsFireInDueOrder)
{
    DialogueTable table { { { 0, 1, { 600 + 3, 600 + 1 }, 1 } },
        { { 0, TimeAlarmEvent, { Note + 1 }, 0 }, { 0, ShutdownEvent, {}, 0 } } };
    std::int64_t fake = 0;
    // The clock reads fake by reference, so moving time forward is a plain assignment and no real
    // waiting is needed.
    AgentKernel k([&fake] { return fake; });
    auto *t = static_cast<TestAgent *>(k.addAgent(std::make_unique<TestAgent>(table, &k)));
    k.step(0);
    k.step(0); // nothing due yet at the fake time 0 (poll waits at most 0 ms)
    EXPECT_EQ(t->log.size(), 2u);
    // The alarm set second, with 1, is due by 10, and the one set first, with 3, only by 30, so
    // the log grows by one entry each time.
    fake = 10;
    k.step(0);
    k.step(0);
    EXPECT_EQ(t->log.size(), 3u);
    fake = 30;
    k.step(0);
    k.step(0);
    EXPECT_EQ(t->log.size(), 4u);
    k.shutdown();
    k.run();
    EXPECT_TRUE(t->hasEnded());
}

TEST(AgentKernel, AgentsWaitingForNothingAreShutDown)
{
    DialogueTable table { { { 0, 1, { Note + 1 }, 1 } }, { { 0, ShutdownEvent, { Note + 2 }, 0 } } };
    AgentKernel k;
    auto *t = static_cast<TestAgent *>(k.addAgent(std::make_unique<TestAgent>(table, &k)));
    // Nothing is posted, no socket or alarm is pending and shutdown() is not called, so run()
    // returns only because the kernel ends such agents itself, with event 1000.
    k.run();
    EXPECT_EQ(joined(t->log), "s0:e1:a1 s1:e1000:a2 ");
}
