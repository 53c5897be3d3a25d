/*
** Temporary files, environment and console helpers of the SFL layer.
** Exports the prefix sfl_.
*/
#ifndef CSUPPORT_SFL_SFL_FILE_H
#define CSUPPORT_SFL_SFL_FILE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The environment variable's value, or none when unset or empty. */
const char *sfl_env_value(const char *name);
/* Creates a new file "<folder>/<8 hex digits>.<extension>" exclusively
   (mode 0600, never an existing file), the digits from a program-wide
   counter that advances past names in use. Returns the open file ("wb")
   and, when asked, a copy of its path (free with sfl_free). */
FILE *sfl_temp_create(const char *folder, const char *extension, char **path);
/* Writes the text and a line feed on the stream. */
void sfl_console_line(FILE *stream, const char *text);

#ifdef __cplusplus
}
#endif

#endif
