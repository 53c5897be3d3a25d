/* The tests' side of the host stand-in libzqmedia_lib.so: it loads a media
 * comm driver plug-in as the host library does (RTLD_NOW, so every host
 * function must bind at once), calls its exports and the device callbacks it
 * registered, sets the host's fields (mode, debug flags) and its shutdown
 * query, runs the poll callback, and waits, bounded, for what the driver
 * reports: packets, results, log lines and the end of its threads.
 *
 * The host functions themselves are in zqmedia_host.h; the stand-in
 * implements exactly those and nothing else of the real host. */
#ifndef ZQMEDIA_HOST_CONTROL_H
#define ZQMEDIA_HOST_CONTROL_H

#include "zqmedia_host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zqhost_driver zqhost_driver;

/* Loads a plug-in with RTLD_NOW and finds its three exports; NULL on failure
 * (zqhost_load_error says why). */
zqhost_driver *zqhost_load(const char *path);
const char *zqhost_load_error(void);
/* Unloads the plug-in once the threads it started have returned (bounded);
 * zqhost_unload(NULL) does nothing. */
void zqhost_unload(zqhost_driver *driver);

/* The three exports. */
const char *zqhost_enter(zqhost_driver *driver);
int zqhost_leave(zqhost_driver *driver);
cdev *zqhost_new(zqhost_driver *driver, const char *channel);

/* The device callbacks as the host calls them. Destroy also frees the host
 * device object. */
int zqhost_open(cdev *device);
int zqhost_close(cdev *device);
int zqhost_connect(cdev *device, const char *number);
int zqhost_disconnect(cdev *device);
int zqhost_write(cdev *device, int length, const unsigned char *bytes);
int zqhost_poll(cdev *device);
void zqhost_destroy(cdev *device);

/* The host's fields; cdev_new numbers the devices from 1. */
void zqhost_set_mode(cdev *device, int mode);
void zqhost_set_debug(cdev *device, int flags);
int zqhost_result_class(const cdev *device);
int zqhost_error_flag(const cdev *device);

/* Packets from report_data: the count so far, a copy of one (its length, or
 * -1 when there is none at index), and a bounded wait for at least count. */
int zqhost_report_count(cdev *device);
int zqhost_report(cdev *device, int index, unsigned char *buffer, int capacity);
int zqhost_wait_reports(cdev *device, int count, int ms);
/* report_result calls, one line each: "D unexpected disconnect 1 0". */
const char *zqhost_results(cdev *device);
/* A bounded wait for at least count report_result calls. */
int zqhost_wait_results(cdev *device, int count, int ms);

/* What query_shutdown answers. */
void zqhost_set_shutdown(int shutting_down);

/* The log: kept (default) or discarded; its text so far, one line per
 * log_printf line; emptied; a bounded wait for a line holding text. */
void zqhost_keep_log(int keep);
const char *zqhost_log(void);
void zqhost_clear_log(void);
int zqhost_wait_log(const char *text, int ms);
/* The same for at least count occurrences of text. */
int zqhost_wait_log_count(const char *text, int count, int ms);
/* print_time_stamp calls so far. */
long zqhost_time_stamps(void);

/* Threads started by sthread_create that have not returned; a bounded wait
 * until at most count run. */
int zqhost_threads_running(void);
int zqhost_wait_threads(int count, int ms);
/* Host device objects alive (made by cdev_new, not yet destroyed or deleted). */
int zqhost_devices_alive(void);

#ifdef __cplusplus
}
#endif

#endif
