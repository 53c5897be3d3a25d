/*
** Integrity checks of single database files.
**
** The backup program runs one of these on every database of an archive and
** records the result. Each opens the file directly with the SQLite library
** (never through a database handle, so no schema callback runs), read-only,
** and prints its report to standard output: the message-table text for
** "db_check", one tab-indented line per row of "PRAGMA integrity_check" and,
** for the SQLite 3 variant, "isok: <result>".
** Exports the prefix db_check_.
*/
#ifndef GROUPWARE_DB_CHECK_H
#define GROUPWARE_DB_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/*
** Checks a database of the previous generation (SQLite 2).
** Returns 1 when intact, 0 when a problem was found or the check did not
** finish, -1 when the file could not be opened or the check not compiled.
** Only 1 counts as a passed check.
*/
int db_check_sqlite2(const char *path);

/*
** Checks a current database (SQLite 3) at the UTF-8 path.
** Returns 1 when intact and 0 for anything else: a missing, empty or
** unreadable file, a check that could not be prepared or did not finish,
** or any problem row.
*/
int db_check_sqlite3(const char *path);

#ifdef __cplusplus
}
#endif

#endif
