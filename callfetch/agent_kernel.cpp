// The agent kernel: one loop that hands out queued events first and waits in
// poll() only when no agent has anything to do.
#include "callfetch/agent_kernel.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace callfetch {

// Runs table-driven agents on one thread. Each step delivers the most urgent pending event, and
// only an empty queue leads on to poll(). Socket results and due alarms are not handed to agents
// directly but posted to that same queue, so no action runs while the socket or alarm lists are
// being walked. Table lookup takes the first matching row, with the rows of the state ahead of the
// defaults. Ended agents lose their queued work but stay allocated as long as the kernel.
const DialogueRow *DialogueTable::find(int state, int event) const
{
    for (const DialogueRow &row : rows)
        if (row.state == state && row.event == event)
            return &row;
    for (const DialogueRow &row : defaults)
        if (row.event == event)
            return &row;
    return nullptr;
}

// The table is held by reference and must outlive the agent. The start event is only stored here;
// addAgent() posts it.
DialogueAgent::DialogueAgent(const DialogueTable &table, int startState, int startEvent)
    : m_table(table)
    , m_state(startState)
    , m_startEvent(startEvent)
{
}

DialogueAgent::~DialogueAgent() = default;

void DialogueAgent::deliver(int event, const std::string &body)
{
    // Set once per delivery, so events chained by the actions still see the body of the first one.
    m_body = body;
    while (event != NoEvent && !m_ended) {
        const DialogueRow *row = m_table.find(m_state, event);
        if (!row)
            return;
        m_event = event;
        // Both registers are cleared before each row, so a next event set ahead of an exception is
        // lost when the exception is handled.
        m_nextEvent = NoEvent;
        m_exception = NoEvent;
        for (int action : row->actions) {
            runAction(action);
            if (m_exception != NoEvent)
                break;
        }
        // Comes before the exception check so that the loop condition stops everything after
        // shutdown, including an exception or next event from the shutdown actions.
        if (event == ShutdownEvent)
            m_ended = true;
        if (m_exception != NoEvent) {
            // Exceptions are handled where they were raised.
            event = m_exception;
            continue;
        }
        // Rows of the defaults carry a `next` that must not be applied. The empty check comes
        // first because front() and back() need an element.
        const bool isDefault
            = !m_table.defaults.empty() && row >= &m_table.defaults.front() && row <= &m_table.defaults.back();
        if (row->next != SameState && !isDefault)
            m_state = row->next;
        event = m_nextEvent;
    }
}

AgentKernel::AgentKernel(Clock clock)
    : m_clock(std::move(clock))
{
    // An empty std::function would throw when called, so a steady clock in milliseconds stands in.
    if (!m_clock)
        m_clock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
}

AgentKernel::~AgentKernel() = default;

DialogueAgent *AgentKernel::addAgent(std::unique_ptr<DialogueAgent> agent)
{
    // Taken before the move empties the unique_ptr. It stays valid when m_agents grows, since only
    // the owning pointers move.
    DialogueAgent *t = agent.get();
    m_agents.push_back(std::move(agent));
    post(t, t->m_startEvent);
    return t;
}

// Not blocked during shutdown, because shutdown() itself posts through here after setting its
// flag.
void AgentKernel::post(DialogueAgent *agent, int event, int priority, std::string body)
{
    m_pending.push_back(Pending { agent, event, priority, m_order++, std::move(body) });
}

void AgentKernel::readRepeatedly(DialogueAgent *agent, int fd, std::size_t maxBytes)
{
    if (m_shuttingDown)
        return;
    // A size of 0 would make recv() return 0, which handleReadable() takes for a closed peer,
    // hence the minimum of 1.
    m_sockets.push_back(SocketRequest { agent, fd, true, std::max<std::size_t>(maxBytes, 1), {} });
}

void AgentKernel::write(DialogueAgent *agent, int fd, std::string bytes)
{
    if (m_shuttingDown)
        return;
    SocketRequest req { agent, fd, false, 0, std::move(bytes) };
    const bool queued = std::any_of(
        m_sockets.begin(), m_sockets.end(), [fd](const SocketRequest &r) { return r.fd == fd && !r.reading; });
    // With nothing queued before it the write can start at once (one poll
    // round per request saved); what does not fit waits for POLLOUT.
    if (!queued) {
        if (!handleWritable(req)) {
            forgetSocket(fd);
            return;
        }
        // Everything was sent and SockWriteOkEvent is already posted, so there is nothing to
        // queue. Otherwise req now holds only the unsent rest.
        if (req.fd < 0)
            return;
    }
    m_sockets.push_back(std::move(req));
}

// Events already posted for the socket stay in the queue and still reach their agent.
void AgentKernel::forgetSocket(int fd)
{
    m_sockets.erase(
        std::remove_if(m_sockets.begin(), m_sockets.end(), [fd](const SocketRequest &r) { return r.fd == fd; }),
        m_sockets.end());
}

void AgentKernel::alarm(DialogueAgent *agent, int centiseconds)
{
    if (m_shuttingDown)
        return;
    // Widened before multiplying so that large values cannot overflow int: 150 centiseconds become
    // 1500 ms.
    m_alarms.push_back(Alarm { agent, m_clock() + std::int64_t(centiseconds) * 10, m_order++ });
}

void AgentKernel::shutdown()
{
    if (m_shuttingDown)
        return;
    // Set before the agents see ShutdownEvent, so reads, writes and alarms requested by their
    // shutdown actions are ignored.
    m_shuttingDown = true;
    m_pending.clear();
    m_sockets.clear();
    m_alarms.clear();
    for (auto &t : m_agents) {
        // When shutdown() is called from inside an action, this stops an event chained earlier in
        // the same list from running first.
        t->m_nextEvent = NoEvent;
        if (!t->m_ended)
            post(t.get(), ShutdownEvent, ShutdownPriority);
    }
}

void AgentKernel::run()
{
    while (step())
        ;
}

bool AgentKernel::step(int maxWaitMs)
{
    removeEndedAgents();
    if (!hasLiveAgents())
        return false;
    if (!dispatchOne())
        waitForActivity(maxWaitMs);
    removeEndedAgents();
    return hasLiveAgents();
}

bool AgentKernel::dispatchOne()
{
    if (m_pending.empty())
        return false;
    // The priority test is reversed so that the minimum is the most urgent event: priority 255
    // with order 9 precedes priority 0 with order 3, and at equal priority order 3 precedes order
    // 5.
    auto best = std::min_element(m_pending.begin(), m_pending.end(), [](const Pending &a, const Pending &b) {
        if (a.priority != b.priority)
            return a.priority > b.priority;
        return a.order < b.order;
    });
    // Moved out and erased before delivery, because actions may post and so reallocate m_pending,
    // which would invalidate `best`.
    Pending ev = std::move(*best);
    m_pending.erase(best);
    if (!ev.agent->m_ended)
        ev.agent->deliver(ev.event, ev.body);
    return true;
}

void AgentKernel::removeEndedAgents()
{
    auto ended = [](const std::unique_ptr<DialogueAgent> &t) { return t->m_ended; };
    if (std::none_of(m_agents.begin(), m_agents.end(), ended))
        return;
    // Ended agents stay owned by the kernel (callers may still look at
    // them); only what is queued for them goes.
    for (auto &t : m_agents) {
        if (!t->m_ended)
            continue;
        DialogueAgent *gone = t.get();
        m_pending.erase(
            std::remove_if(m_pending.begin(), m_pending.end(), [gone](const Pending &p) { return p.agent == gone; }),
            m_pending.end());
        m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(),
                            [gone](const SocketRequest &r) { return r.agent == gone; }),
            m_sockets.end());
        m_alarms.erase(
            std::remove_if(m_alarms.begin(), m_alarms.end(), [gone](const Alarm &a) { return a.agent == gone; }),
            m_alarms.end());
    }
}

bool AgentKernel::hasLiveAgents() const
{
    return std::any_of(
        m_agents.begin(), m_agents.end(), [](const std::unique_ptr<DialogueAgent> &t) { return !t->m_ended; });
}

void AgentKernel::waitForActivity(int maxWaitMs)
{
    std::vector<pollfd> fds;
    std::vector<std::size_t> owners;
    collectPollSet(&fds, &owners);
    const int timeout = pollTimeout(maxWaitMs);
    if (fds.empty() && timeout < 0) {
        // Nothing can ever happen: agents that wait for nothing would wait
        // forever, so they are shut down.
        shutdown();
        return;
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    // After a failed or interrupted poll no socket is served, but due alarms are still posted.
    if (n < 0 && errno != EINTR)
        n = 0;
    if (n > 0)
        serveSockets(fds, owners);
    postDueAlarms();
}

void AgentKernel::collectPollSet(std::vector<pollfd> *fds, std::vector<std::size_t> *owners) const
{
    // Only the first write per socket is polled, so writes leave in order.
    std::vector<int> writingFds;
    for (std::size_t i = 0; i < m_sockets.size(); ++i) {
        const SocketRequest &r = m_sockets[i];
        if (!r.reading) {
            if (std::find(writingFds.begin(), writingFds.end(), r.fd) != writingFds.end())
                continue;
            writingFds.push_back(r.fd);
        }
        fds->push_back(pollfd { r.fd, short(r.reading ? POLLIN : POLLOUT), 0 });
        // Skipped writes make the two lists differ, so each poll entry records its request's
        // index. A read on fd 5, two writes on fd 5 and a read on fd 7 give owners 0, 1, 3.
        owners->push_back(i);
    }
}

int AgentKernel::pollTimeout(int maxWaitMs) const
{
    int timeout = maxWaitMs;
    const std::int64_t now = m_clock();
    for (const Alarm &a : m_alarms) {
        // Overdue alarms count as 0, since a negative value would mean no limit. With maxWaitMs
        // -1, now 400 and alarms due at 500 and 1200, the timeout becomes 100.
        const std::int64_t left = std::max<std::int64_t>(0, a.due - now);
        if (timeout < 0 || left < timeout)
            timeout = int(left);
    }
    return timeout;
}

void AgentKernel::serveSockets(const std::vector<pollfd> &fds, const std::vector<std::size_t> &owners)
{
    // Reads before writes: a peer that has closed is seen as closed before a
    // write into the dead connection can fail for another reason.
    std::vector<SocketRequest *> readable, writable;
    for (std::size_t k = 0; k < fds.size(); ++k) {
        // Any flag counts, as poll() also reports hang-ups and errors that were not asked for;
        // recv() or send() then finds out which it is.
        if (!fds[k].revents)
            continue;
        // Pointers into m_sockets hold until the erase below, because the handlers only post
        // events and never add or remove requests.
        SocketRequest &r = m_sockets[owners[k]];
        (r.reading ? readable : writable).push_back(&r);
    }
    std::vector<int> deadFds;
    auto isDead = [&deadFds](int fd) { return std::find(deadFds.begin(), deadFds.end(), fd) != deadFds.end(); };
    for (SocketRequest *r : readable)
        if (!handleReadable(*r))
            deadFds.push_back(r->fd);
    for (SocketRequest *r : writable)
        if (!isDead(r->fd) && !handleWritable(*r))
            deadFds.push_back(r->fd);
    // Finished writes are marked with fd -1; a dead socket loses every request.
    m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(),
                        [&isDead](const SocketRequest &r) { return r.fd < 0 || isDead(r.fd); }),
        m_sockets.end());
}

void AgentKernel::postDueAlarms()
{
    const std::int64_t now = m_clock();
    // Alarms due in the same round go out in the order they were set, not by due time.
    std::sort(m_alarms.begin(), m_alarms.end(), [](const Alarm &a, const Alarm &b) { return a.order < b.order; });
    for (auto it = m_alarms.begin(); it != m_alarms.end();) {
        if (it->due <= now) {
            post(it->agent, TimeAlarmEvent);
            it = m_alarms.erase(it);
        } else {
            ++it;
        }
    }
}

// False when the socket is finished (closed or failed).
bool AgentKernel::handleReadable(SocketRequest &r)
{
    std::string chunk(r.maxBytes, '\0');
    ssize_t got;
    do {
        got = ::recv(r.fd, &chunk[0], chunk.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        chunk.resize(std::size_t(got));
        post(r.agent, SockReadOkEvent, NormalPriority, std::move(chunk));
        return true;
    }
    // Nothing to read after all; the request stays for the next poll.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    // A reset after the peer went away is a close, not a failure of ours.
    const bool closed = got == 0 || errno == ECONNRESET || errno == EPIPE;
    post(r.agent, closed ? SockClosedEvent : SockErrorEvent);
    return false;
}

// False when the socket is finished; a completed write is marked fd -1.
bool AgentKernel::handleWritable(SocketRequest &r)
{
    while (!r.bytes.empty()) {
        // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which ends the
        // process by default.
        const ssize_t put = ::send(r.fd, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (put < 0) {
            const bool closed = errno == ECONNRESET || errno == EPIPE;
            post(r.agent, closed ? SockClosedEvent : SockErrorEvent);
            return false;
        }
        // A partial send keeps the rest: if 4 of 10 bytes are taken, 6 remain for the next round.
        // An empty write skips the loop and completes at once.
        r.bytes.erase(0, std::size_t(put));
    }
    post(r.agent, SockWriteOkEvent);
    r.fd = -1;
    return true;
}

} // namespace callfetch
