// The real wait context and the pollers every wait context runs.
#include "zqflash/core/job_interfaces.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <vector>

#include <poll.h>

namespace zq::flash {

// A hang-up or an error also counts as readable, so the caller stops waiting and meets it in its
// next read.
bool WaitContext::waitReadable(int fd, int ms)
{
    pollfd p { fd, POLLIN, 0 };
    // A negative timeout would make poll block without limit, so a negative ms becomes 0: one
    // check, no waiting.
    const int r = ::poll(&p, 1, ms < 0 ? 0 : ms);
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

bool WaitContext::waitWritable(int fd, int ms)
{
    pollfd p { fd, POLLOUT, 0 };
    const int r = ::poll(&p, 1, ms < 0 ? 0 : ms);
    return r > 0 && (p.revents & (POLLOUT | POLLHUP | POLLERR));
}

int WaitContext::addPoller(std::function<void()> poller)
{
    const int id = m_nextPoller++;
    m_pollers.emplace(id, std::move(poller));
    return id;
}

void WaitContext::removePoller(int id) { m_pollers.erase(id); }

void WaitContext::runPollers()
{
    // A poller may remove itself (a link that closes): walk a copy of the ids.
    std::vector<int> ids;
    for (const auto &p : m_pollers)
        ids.push_back(p.first);
    for (int id : ids) {
        // Looked up again by id, so a poller that an earlier one removed in this pass is skipped;
        // one added meanwhile waits for the next pass.
        auto it = m_pollers.find(id);
        if (it != m_pollers.end())
            it->second();
    }
}

qint64 SteadyWaitContext::now() const
{
    // One clock shared by every instance and started by the first call, so times count from that
    // call.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

void SteadyWaitContext::sleep(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void SteadyWaitContext::pump()
{
    // Without an application object there are no events to run, but the pollers still get their
    // turn.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    runPollers();
}

QString MapTextTable::text(int number) const
{
    const auto it = m_texts.find(number);
    return it == m_texts.end() ? QString() : it->second;
}

} // namespace zq::flash
