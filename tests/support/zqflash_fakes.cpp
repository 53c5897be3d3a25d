#include "zqflash_fakes.h"

#include <poll.h>

#include <algorithm>

namespace zq::test {

void FakeWaitContext::sleep(int ms)
{
    if (ms > 0)
        m_now += ms;
}

void FakeWaitContext::pump()
{
    ++m_pumps;
    runPollers();
    if (onPump)
        onPump();
}

bool FakeWaitContext::waitReadable(int fd, int ms)
{
    pollfd p { fd, POLLIN, 0 };
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        return true;
    sleep(ms);
    return false;
}

bool FakeWaitContext::waitWritable(int fd, int ms)
{
    // Waits for real too: a pty hands written bytes on in the kernel's own
    // time, and a fake clock running ahead of it would see room appear long
    // after the line had stalled.
    pollfd p { fd, POLLOUT, 0 };
    if (::poll(&p, 1, std::max(ms, 0)) > 0 && (p.revents & (POLLOUT | POLLHUP | POLLERR)))
        return true;
    sleep(ms);
    return false;
}

zq::flash::UserPrompt::Answer ScriptedPrompt::message(
    const QString &caption, const QString &text, Icon icon, Buttons buttons)
{
    boxes.push_back({ caption, text, icon, buttons });
    if (answers.empty())
        return Answer::Ok;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
}

} // namespace zq::test
