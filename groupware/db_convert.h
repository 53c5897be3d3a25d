/*
** Converter of the previous generation's data set (users file and SQLite 2
** databases) into the current one (SQLite 3).
** Exports the prefixes convert_ and CONVERT_.
*/
#ifndef GROUPWARE_DB_CONVERT_H
#define GROUPWARE_DB_CONVERT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* File layouts of the converter's input and output. */
#define CONVERT_LAYOUT_FOLDERS 0 /* a server data folder */
#define CONVERT_LAYOUT_FLAT 1 /* an archive folder, flattened names */

/*
** Converts the data set in old_folder into a new one in new_folder, in the
** given layout, logging its steps to log (open and writable, owned by the
** caller). Returns 0 when everything was converted, 1 when a failure
** stopped it; the reason is the last log line.
*/
int convert_databases(const char *old_folder, const char *new_folder, int layout, FILE *log);

#ifdef __cplusplus
}
#endif

#endif
