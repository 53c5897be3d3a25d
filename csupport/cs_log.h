/*
** Program-wide switchable logging hook: off at start; when on, lines go to
** the log file if one is set, else to the callback, else to standard output.
*/
#ifndef CSUPPORT_CS_LOG_H
#define CSUPPORT_CS_LOG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*cs_log_callback)(const char *text);

int log_enable(int on);
/* Opens the path for appending as the log file; a log file opened here
   before is closed, one set by log_set_file stays the caller's. */
FILE *log_open(const char *path);
void log_set_file(FILE *file);
/* Closes the log file, whoever opened it, and clears it. */
void log_close(void);
void log_set_callback(cs_log_callback callback);
/* Returns the count written, 0 when disabled. No prefix, no line feed added. */
int log_write(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void log_write_text(const char *text);

#ifdef __cplusplus
}
#endif

#endif
