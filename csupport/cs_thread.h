/*
** Thin wrappers for threads, auto-reset events and critical sections.
** Critical sections are re-entrant for their owner. Each operation returns
** 1 on success and 0 when the system refused it. Exports the prefixes
** thread_, event_, mutex_ and sleep_.
*/
#ifndef CSUPPORT_CS_THREAD_H
#define CSUPPORT_CS_THREAD_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cs_thread cs_thread;
typedef struct cs_event cs_event;

typedef struct cs_mutex
{
    pthread_mutex_t lock; /* recursive */
    int ready; /* 1 between mutex_init and mutex_destroy */
} cs_mutex;

typedef void (*cs_thread_fn)(void *argument);

/* Starts function(argument) on a new thread; *handle gets it (release with
   thread_close). */
int thread_start(cs_thread **handle, cs_thread_fn function, void *argument);
/* Releases the handle; a thread still running is detached. */
int thread_close(cs_thread *handle);
/* Waits for the thread to end; 0 when already joined. */
int thread_join(cs_thread *handle);

/* A new auto-reset event, not signalled, into *event. */
int event_create(cs_event **event);
/* Frees the event. */
int event_close(cs_event *event);
/* Waits until the event is signalled and takes the signal (auto-reset). */
int event_wait(cs_event *event);
/* Signals the event; one waiter takes it. */
int event_signal(cs_event *event);
/* 1 signalled, 0 timed out, -1 for no event. */
int event_wait_ms(cs_event *event, long ms);

/* Makes the critical section ready (recursive). */
int mutex_init(cs_mutex *mutex);
/* Ends a critical section made ready by mutex_init. */
int mutex_destroy(cs_mutex *mutex);
/* Enters the critical section (again, for its owner). */
int mutex_lock(cs_mutex *mutex);
/* Leaves the critical section once. */
int mutex_unlock(cs_mutex *mutex);

/* Sleeps the whole time, across signals. */
void sleep_seconds(unsigned seconds);

#ifdef __cplusplus
}
#endif

#endif
