/*
** Thin wrappers for threads, auto-reset events and critical sections.
** Critical sections are re-entrant for their owner. Each operation returns
** 1 on success and 0 when the system refused it.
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

int thread_start(cs_thread **handle, cs_thread_fn function, void *argument);
/* Releases the handle; a thread still running is detached. */
int thread_close(cs_thread *handle);
int thread_join(cs_thread *handle);

int event_create(cs_event **event);
int event_close(cs_event *event);
int event_wait(cs_event *event);
int event_signal(cs_event *event);
/* 1 signalled, 0 timed out, -1 for no event. */
int event_wait_ms(cs_event *event, long ms);

int mutex_init(cs_mutex *mutex);
int mutex_destroy(cs_mutex *mutex);
int mutex_lock(cs_mutex *mutex);
int mutex_unlock(cs_mutex *mutex);

void sleep_seconds(unsigned seconds);

#ifdef __cplusplus
}
#endif

#endif
