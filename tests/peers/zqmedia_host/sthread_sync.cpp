// The host's events and locks over the standard library, for both host
// stand-ins: the library the plug-ins load and the one the driver's own
// tests link.
#include "zqmedia_host.h"

#include <condition_variable>
#include <mutex>

#define HOST_EXPORT extern "C" __attribute__((visibility("default")))

struct sthread_event_s
{
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;
};

struct sthread_mutex_s
{
    std::mutex lock;
};

HOST_EXPORT int sthread_event_init(sthread_event *event)
{
    *event = new sthread_event_s();
    return 0;
}

HOST_EXPORT void sthread_event_signal(sthread_event event)
{
    std::lock_guard<std::mutex> g(event->lock);
    event->signalled = true;
    event->changed.notify_all();
}

HOST_EXPORT void sthread_event_wait(sthread_event event)
{
    std::unique_lock<std::mutex> g(event->lock);
    event->changed.wait(g, [event] { return event->signalled; });
}

HOST_EXPORT void sthread_event_free(sthread_event event) { delete event; }

HOST_EXPORT int sthread_mutex_init(sthread_mutex *mutex)
{
    *mutex = new sthread_mutex_s();
    return 0;
}

HOST_EXPORT void sthread_mutex_lock(sthread_mutex mutex) { mutex->lock.lock(); }

HOST_EXPORT void sthread_mutex_unlock(sthread_mutex mutex) { mutex->lock.unlock(); }

HOST_EXPORT void sthread_mutex_free(sthread_mutex mutex) { delete mutex; }
