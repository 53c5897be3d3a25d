/*
** What the C support library knows of the system it runs on: temporary
** files, the system's version text and the user's language. Exports the
** prefix util_.
*/
#ifndef CSUPPORT_UTIL_SYSTEM_H
#define CSUPPORT_UTIL_SYSTEM_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a new file (mode 0600, never an existing one) in $TEMP, else $TMP,
   else "."; hands out a copy of the path when asked (free with sfl_free). */
FILE *util_temp_file(char **path);
/* The system's version text; always "Windows" here, whatever detailed asks. */
const char *util_windows_version(int detailed);
/* The suite's two-letter code of the user's language (from LC_ALL,
   LC_MESSAGES or LANG); "de" when none of ours is named. */
const char *util_ui_language(void);

#ifdef __cplusplus
}
#endif

#endif
