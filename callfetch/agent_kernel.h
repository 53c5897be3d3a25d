// A small single-threaded agent kernel over poll(): dialogue agents that
// run table-driven action lists, an event queue with priorities, a
// next-event register, exception events, a socket agent (repeated reads and
// whole writes), a timer agent and a shutdown that drops every pending event.
//
// The fetch tool's server dialogue is its only user; the kernel knows
// nothing of that dialogue, so tests can drive a table of their own.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace callfetch {

// Events every agent may receive from the kernel's agents.
enum KernelEvent : int {
    ShutdownEvent = 1000,
    SockReadOkEvent,
    SockWriteOkEvent,
    SockClosedEvent,
    SockErrorEvent,
    TimeAlarmEvent,
};

constexpr int ShutdownPriority = 255;
constexpr int NormalPriority = 0;
constexpr int SameState = -1;
constexpr int NoEvent = -1;

// One row of a dialogue: in `state`, on `event`, run `actions` in order and
// move to `next` (SameState keeps the state).
struct DialogueRow
{
    int state;
    int event;
    std::vector<int> actions;
    int next;
};

// States x events; an event a state has no row for falls to the defaults
// (which never change the state). An event found nowhere is dropped.
struct DialogueTable
{
    std::vector<DialogueRow> rows;
    std::vector<DialogueRow> defaults; // `state` and `next` are ignored

    const DialogueRow *find(int state, int event) const;
};

class AgentKernel;

// One dialogue run by the kernel (what the SMT kit called a thread; it has
// no thread of its own). Subclasses implement the actions; the kernel delivers
// events one at a time.
class DialogueAgent
{
public:
    DialogueAgent(const DialogueTable &table, int startState, int startEvent);
    virtual ~DialogueAgent();

    int state() const { return m_state; }
    bool hasEnded() const { return m_ended; }

    // During an action: the event to handle once the list completes.
    void setNextEvent(int event) { m_nextEvent = event; }
    // During an action: skip the rest of the list and handle `event` in the
    // current state.
    void raiseException(int event) { m_exception = event; }

    // The body of the event being handled (a socket read's bytes).
    const std::string &eventBody() const { return m_body; }
    int currentEvent() const { return m_event; }

    // Runs the event through the table (and every event the actions chain
    // on). Public so that tests can feed events without any agent.
    void deliver(int event, const std::string &body = std::string());

protected:
    virtual void runAction(int action) = 0;

private:
    friend class AgentKernel;
    const DialogueTable &m_table;
    int m_state;
    int m_startEvent;
    int m_nextEvent = NoEvent;
    int m_exception = NoEvent;
    int m_event = NoEvent;
    std::string m_body;
    bool m_ended = false;
};

class AgentKernel
{
public:
    using Clock = std::function<std::int64_t()>; // milliseconds, monotonic

    explicit AgentKernel(Clock clock = Clock());
    ~AgentKernel();

    AgentKernel(const AgentKernel &) = delete;
    AgentKernel &operator=(const AgentKernel &) = delete;

    // Takes the agent; its start event is handled by the first run step.
    DialogueAgent *addAgent(std::unique_ptr<DialogueAgent> agent);

    // Queues an event for an agent (higher priority first, FIFO within one).
    void post(DialogueAgent *agent, int event, int priority = NormalPriority, std::string body = std::string());

    // Socket agent. `fd` must be non-blocking. Each chunk read (at most
    // `maxBytes`) becomes SockReadOkEvent until the peer closes
    // (SockClosedEvent) or the socket fails (SockErrorEvent).
    void readRepeatedly(DialogueAgent *agent, int fd, std::size_t maxBytes);
    // Writes all bytes (in order with earlier writes on the same socket),
    // then SockWriteOkEvent.
    void write(DialogueAgent *agent, int fd, std::string bytes);
    // Drops every read and write request on the socket.
    void forgetSocket(int fd);

    // Timer agent: TimeAlarmEvent after `centiseconds`.
    void alarm(DialogueAgent *agent, int centiseconds);

    // Drops every pending event, request and alarm, then gives every agent
    // ShutdownEvent; each agent ends after handling it.
    void shutdown();
    bool isShuttingDown() const { return m_shuttingDown; }

    // Runs until every agent has ended.
    void run();
    // One step: handles one pending event, or waits up to `maxWaitMs`
    // (-1 = until something happens) for I/O or an alarm; when nothing is
    // pending and nothing can happen any more, shuts down. Returns false
    // when every agent has ended.
    bool step(int maxWaitMs = -1);

private:
    struct Pending
    {
        DialogueAgent *agent;
        int event;
        int priority;
        std::uint64_t order;
        std::string body;
    };
    struct SocketRequest
    {
        DialogueAgent *agent;
        int fd;
        bool reading; // repeated read, else a write
        std::size_t maxBytes; // reads
        std::string bytes; // writes: what is left to send
    };
    struct Alarm
    {
        DialogueAgent *agent;
        std::int64_t due;
        std::uint64_t order;
    };

    bool dispatchOne();
    // Polls the sockets until I/O, the next alarm or maxWaitMs, then serves
    // what is ready and posts the alarms that are due; its parts below.
    void waitForActivity(int maxWaitMs);
    void collectPollSet(std::vector<pollfd> *fds, std::vector<std::size_t> *owners) const;
    int pollTimeout(int maxWaitMs) const;
    void serveSockets(const std::vector<pollfd> &fds, const std::vector<std::size_t> &owners);
    void postDueAlarms();
    bool handleReadable(SocketRequest &req);
    bool handleWritable(SocketRequest &req);
    void removeEndedAgents();
    bool hasLiveAgents() const;

    Clock m_clock;
    std::vector<std::unique_ptr<DialogueAgent>> m_agents;
    std::vector<Pending> m_pending;
    std::deque<SocketRequest> m_sockets;
    std::vector<Alarm> m_alarms;
    std::uint64_t m_order = 0;
    bool m_shuttingDown = false;
};

} // namespace callfetch
