/*
** Converter of the previous generation's data set (users file and SQLite 2
** databases) into the current one (SQLite 3).
** Exports the prefixes convert_ and CONVERT_.
*/
#ifndef GROUPWARE_DB_CONVERT_H
#define GROUPWARE_DB_CONVERT_H

#include "csupport/safe_string.h"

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

/*
** Sets the password of the administrator that the converter adds when the
** old users file holds no user (copied; none and the default: empty). It is
** never logged.
*/
void convert_set_default_admin_password(const char *password);

/*
** The Latin-1 text converted to UTF-8, in one buffer that the next call
** overwrites; none for none. There is no length limit.
*/
const char *convert_latin1(const char *text);

/*
** Appends the HTML form of a note body to out: "<html><body>", the body with
** &, < and > escaped, every line feed as "<br/>" and every "*** " starting
** a heading up to the end of its line, then "</body></html>". 0 when out of
** memory.
*/
int convert_note_html(const char *body, safe_string *out);

#ifdef __cplusplus
}
#endif

#endif
