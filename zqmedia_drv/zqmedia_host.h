/* What the media comm driver and its host library zqmedia_lib share: the
 * host device object (the fields the driver reads and writes, in the host's
 * order), the device callbacks the driver hands to the host, and the host
 * functions the driver calls. The host library is outside the suite; the
 * driver leaves these names undefined and the dynamic loader binds them to
 * the host that loads it.
 *
 * Plain C, only <stddef.h> and <stdint.h>, so that the 32-bit layout can be
 * checked with a freestanding 32-bit compile. */
#ifndef ZQMEDIA_HOST_H
#define ZQMEDIA_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cdev cdev;

#ifdef __cplusplus
#define ZQMEDIA_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define ZQMEDIA_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* Device callbacks, in the order cdev_new takes them. Results: 1 done, 0 failed. */
typedef void (*cdev_destroy_func)(cdev *device);
typedef int (*cdev_open_func)(cdev *device);
typedef int (*cdev_close_func)(cdev *device);
typedef int (*cdev_connect_func)(cdev *device, const char *number);
typedef int (*cdev_disconnect_func)(cdev *device);
typedef int (*cdev_write_func)(cdev *device, int length, const unsigned char *bytes);
/* The host's periodic poll of a device. */
typedef int (*cdev_poll_func)(cdev *device);

/* The host device object. The host owns the parts marked reserved; the
 * driver touches only the named fields. */
struct cdev
{
    void *host_reserved_head[6];
    cdev_poll_func poll_callback; /* set by the driver */
    int32_t mode; /* 0: connect on open and keep alive; 1: connect on request */
    void *host_reserved_mid[2];
    void *report_handle; /* passed to report_data and report_result */
    int32_t result_class; /* written after a failed connect and a disconnect */
    void *driver_record; /* the driver's own record of the device */
    int32_t device_number; /* shown in the driver's log lines */
    int32_t debug_flags; /* bit values 2 and 4: hex dumps of the packets */
    int32_t error_flag; /* set to 1 when the host must notice a lost connection */
};

/* The debug flag bits the driver looks at. */
enum { CDEV_DEBUG_DUMP_STYLE = 2, CDEV_DEBUG_DUMP = 4 };

/* The host's layout, checkable only where pointers are 32 bits wide. */
#if defined(UINTPTR_MAX) && UINTPTR_MAX == 0xFFFFFFFFu
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, poll_callback) == 0x18, "poll callback");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, mode) == 0x1C, "mode");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, report_handle) == 0x28, "report handle");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, result_class) == 0x2C, "result class");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, driver_record) == 0x30, "driver record");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, device_number) == 0x34, "device number");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, debug_flags) == 0x38, "debug flags");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, error_flag) == 0x3C, "error flag");
#endif
/* Everywhere: the order and the 32-bit ints. */
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, poll_callback) < offsetof(struct cdev, mode), "order");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, mode) < offsetof(struct cdev, report_handle), "order");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, report_handle) < offsetof(struct cdev, result_class), "order");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, result_class) < offsetof(struct cdev, driver_record), "order");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, driver_record) < offsetof(struct cdev, device_number), "order");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, device_number) < offsetof(struct cdev, debug_flags), "order");
ZQMEDIA_STATIC_ASSERT(offsetof(struct cdev, debug_flags) < offsetof(struct cdev, error_flag), "order");
ZQMEDIA_STATIC_ASSERT(sizeof(int32_t) == 4, "32-bit ints");

/* Opaque host objects. */
typedef struct zqmedia_logger zqmedia_logger;
typedef struct sthread_thread_s *sthread_thread;
typedef struct sthread_event_s *sthread_event;
typedef struct sthread_mutex_s *sthread_mutex;
typedef void (*sthread_func)(void *argument);

/* The host's logger, passed to every log_printf. */
extern zqmedia_logger *logger;

/* A new host device object with the driver's callbacks, or NULL. */
cdev *cdev_new(void *host_a, cdev_destroy_func destroy, cdev_open_func open, cdev_close_func close,
    cdev_connect_func connect, cdev_disconnect_func disconnect, cdev_write_func write, void *host_b, void *host_c);
/* Frees a device object that the driver did not complete. */
void cdev_delete(cdev *device);
/* Hands one received link packet ('R') to the host; the bytes are copied. */
void report_data(void *report_handle, int kind, uint16_t length, const unsigned char *bytes);
/* Tells the host about a connection that dropped ('D', text, 1, 0). */
void report_result(void *report_handle, int kind, const char *text, int value_a, int value_b);
/* Nonzero while the host shuts down. */
int query_shutdown(void);
/* One log line (level 1), or the line end after a hex dump (level 0). */
void log_printf(zqmedia_logger *log, int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
/* A hex dump of bytes into the log. */
void data_dump(const unsigned char *bytes, int length, int style);
/* A time stamp, and its timing trace line under label. */
int64_t get_time_stamp(void);
void print_time_stamp(const char *label, int64_t stamp);

/* Threads, events and locks of the host. Results: 0 done, nonzero failed.
 * A thread runs detached; an event, once signalled, stays signalled. */
int sthread_create(sthread_thread *thread, sthread_func function, void *argument);
int sthread_event_init(sthread_event *event);
void sthread_event_signal(sthread_event event);
void sthread_event_wait(sthread_event event);
void sthread_event_free(sthread_event event);
int sthread_mutex_init(sthread_mutex *mutex);
void sthread_mutex_lock(sthread_mutex mutex);
void sthread_mutex_unlock(sthread_mutex mutex);
void sthread_mutex_free(sthread_mutex mutex);

/* The three exports of a driver. */
typedef const char *(*comm_driver_enter_func)(void);
typedef int (*comm_driver_leave_func)(void);
typedef cdev *(*comm_driver_new_func)(void *host_a, const char *channel, void *host_b, void *host_c);

#ifdef __cplusplus
}
#endif

#endif
