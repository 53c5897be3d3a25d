// Threads, auto-reset events and re-entrant critical sections over pthreads.
#include "csupport/cs_thread.h"
#include "csupport/sfl/sfl_mem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <limits.h>
#include <unistd.h>

// Wraps pthreads in three kinds of object: threads, events that reset themselves and recursive
// locks. A thread begins in trampoline, which receives its function and argument in a heap block
// separate from the handle the caller keeps. An event is a flag guarded by its own lock, with a
// condition variable to wake waiters, and timed waits measure against the monotonic clock. Handles
// and events are allocated here and must be given back through their close functions, while a
// cs_mutex is the caller's storage and works only between mutex_init and mutex_destroy.
struct cs_thread
{
    pthread_t id;
    // Set by a successful join; afterwards the id may no longer be joined or detached.
    bool joined;
};

struct cs_event
{
    pthread_mutex_t lock;
    pthread_cond_t wake;
    // Guarded by lock. It is a flag, not a counter: two signals before a wait release one wait.
    bool signalled;
};

namespace {

// Lives on the heap because thread_start may return before the new thread reads it. Once the
// thread exists, trampoline owns the block.
struct Start
{
    cs_thread_fn function;
    void *argument;
};

void *trampoline(void *p)
{
    Start start = *static_cast<Start *>(p);
    // Freed before the call, so the block is gone even if function ends the thread without
    // returning.
    sfl_free(p);
    start.function(start.argument);
    return nullptr;
}

// The callers asked for 8 KiB, but on their first platform that only set the
// initial commit while the reserve stayed at the program's 1 MiB default; a
// real 8 KiB stack (below the pthread minimum anyway) would be far smaller.
constexpr size_t kStackSize = 1024 * 1024;

// Turns a non-negative delay into an absolute time. For example, 2500 ms at 10 s 700000000 ns
// gives 12 s 1200000000 ns, which the carry makes 13 s 200000000 ns.
timespec deadlineAfter(long ms)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (ms % 1000) * 1000000L;
    // Both parts are below one second, so a single carry is enough.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

} // namespace

extern "C" {

int thread_start(cs_thread **handle, cs_thread_fn function, void *argument)
{
    if (handle)
        *handle = nullptr;
    if (!handle || !function)
        return 0;
    cs_thread *t = static_cast<cs_thread *>(sfl_alloc(sizeof(cs_thread)));
    Start *start = static_cast<Start *>(sfl_alloc(sizeof(Start)));
    pthread_attr_t attr;
    if (!t || !start || pthread_attr_init(&attr) != 0) {
        sfl_free(t);
        sfl_free(start);
        return 0;
    }
    start->function = function;
    start->argument = argument;
    // A size below PTHREAD_STACK_MIN would be refused, hence the larger of the two.
    pthread_attr_setstacksize(&attr, std::max<size_t>(kStackSize, PTHREAD_STACK_MIN));
    const int rc = pthread_create(&t->id, &attr, trampoline, start);
    pthread_attr_destroy(&attr);
    // No thread was made, so trampoline will not free start and it must be freed here.
    if (rc != 0) {
        sfl_free(t);
        sfl_free(start);
        return 0;
    }
    // The function may already be running, or even finished, before the handle is stored; it must
    // not rely on the caller's handle variable. The start block is out of bounds from here on.
    t->joined = false;
    *handle = t;
    return 1;
}

int thread_close(cs_thread *handle)
{
    if (!handle)
        return 0;
    // Detaching lets the system reclaim the thread when it ends. After a join the id is spent, so
    // this step is skipped.
    if (!handle->joined)
        pthread_detach(handle->id);
    sfl_free(handle);
    return 1;
}

int thread_join(cs_thread *handle)
{
    if (!handle || handle->joined)
        return 0;
    if (pthread_join(handle->id, nullptr) != 0)
        return 0;
    handle->joined = true;
    return 1;
}

int event_create(cs_event **event)
{
    if (!event)
        return 0;
    *event = nullptr;
    cs_event *e = static_cast<cs_event *>(sfl_alloc(sizeof(cs_event)));
    if (!e)
        return 0;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        sfl_free(e);
        return 0;
    }
    // Must be the same clock as in deadlineAfter, or the timed waits would compare unrelated
    // times. Being monotonic, it ignores changes to the system time.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const bool ok = pthread_mutex_init(&e->lock, nullptr) == 0;
    const bool condOk = ok && pthread_cond_init(&e->wake, &attr) == 0;
    pthread_condattr_destroy(&attr);
    // ok tells whether the lock was made, so only what was initialised is destroyed.
    if (!condOk) {
        if (ok)
            pthread_mutex_destroy(&e->lock);
        sfl_free(e);
        return 0;
    }
    e->signalled = false;
    *event = e;
    return 1;
}

int event_close(cs_event *event)
{
    if (!event)
        return 0;
    // No thread may still be waiting on the event or using it here.
    pthread_cond_destroy(&event->wake);
    pthread_mutex_destroy(&event->lock);
    sfl_free(event);
    return 1;
}

int event_wait(cs_event *event)
{
    if (!event)
        return 0;
    pthread_mutex_lock(&event->lock);
    // A wait can wake without a signal, or after another waiter took it, so the flag is checked
    // again each time.
    while (!event->signalled)
        pthread_cond_wait(&event->wake, &event->lock);
    event->signalled = false; // auto-reset: this waiter takes the signal
    pthread_mutex_unlock(&event->lock);
    return 1;
}

int event_signal(cs_event *event)
{
    if (!event)
        return 0;
    pthread_mutex_lock(&event->lock);
    // Set under the lock, so the change cannot fall between a waiter's check and its sleep. With
    // nobody waiting, the flag stays set for the next wait.
    event->signalled = true;
    pthread_cond_signal(&event->wake);
    pthread_mutex_unlock(&event->lock);
    return 1;
}

int event_wait_ms(cs_event *event, long ms)
{
    if (!event)
        return -1;
    // A negative delay counts as 0 and merely polls. The deadline is fixed once, so early wake-ups
    // do not lengthen the wait.
    const timespec deadline = deadlineAfter(ms < 0 ? 0 : ms);
    pthread_mutex_lock(&event->lock);
    int rc = 0;
    while (!event->signalled && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&event->wake, &event->lock, &deadline);
    // The flag decides, not rc: a signal that arrives just as the time runs out still counts.
    const bool got = event->signalled;
    event->signalled = false;
    pthread_mutex_unlock(&event->lock);
    return got ? 1 : 0;
}

int mutex_init(cs_mutex *mutex)
{
    if (!mutex)
        return 0;
    mutex->ready = 0;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return 0;
    // Each successful lock by the owner needs its own unlock before another thread can enter.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(&mutex->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    mutex->ready = rc == 0;
    return mutex->ready;
}

int mutex_destroy(cs_mutex *mutex)
{
    // When the system refuses to destroy the lock, ready stays set.
    if (!mutex || !mutex->ready || pthread_mutex_destroy(&mutex->lock) != 0)
        return 0;
    mutex->ready = 0;
    return 1;
}

int mutex_lock(cs_mutex *mutex) { return mutex && mutex->ready && pthread_mutex_lock(&mutex->lock) == 0; }

int mutex_unlock(cs_mutex *mutex) { return mutex && mutex->ready && pthread_mutex_unlock(&mutex->lock) == 0; }

void sleep_seconds(unsigned seconds)
{
    timespec left { static_cast<time_t>(seconds), 0 };
    // An interrupted nanosleep stores the remaining time in left, and the next round sleeps just
    // that.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) { }
}

} // extern "C"
