/*
** Program-wide switchable logging hook: off at start; when on, lines go to
** the log file if one is set, else to the callback, else to standard output.
** Exports the prefix log_.
*/
#ifndef CSUPPORT_CS_LOG_H
#define CSUPPORT_CS_LOG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*cs_log_callback)(const char *text);

/* Switches logging on (non-zero) or off; returns 0. */
int log_enable(int on);
/* Opens the path for appending as the log file; a log file opened here
   before is closed, one set by log_set_file stays the caller's. */
FILE *log_open(const char *path);
/* Makes file (the caller's, never closed here) the log file; none = no file. */
void log_set_file(FILE *file);
/* Closes the log file, whoever opened it, and clears it. */
void log_close(void);
/* The callback that takes the lines when no log file is set; none =
   standard output. */
void log_set_callback(cs_log_callback callback);
/* Returns the count written, 0 when disabled. No prefix, no line feed added. */
int log_write(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/* Writes text as it is to the callback, else to standard output (never to
   the log file), when logging is on. */
void log_write_text(const char *text);

#ifdef __cplusplus
}
#endif

#endif
