/*
** Integrity checks of single database files, with their console report.
**
** The checks are read-only: a backup archive is evidence, so opening it must
** neither create a missing file nor turn an empty one into a database (SQLite
** would report an empty file as an intact, empty database).
*/
#include "groupware/db_check.h"

#include "groupware/db_messages.h"

#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

/* Opens path read-only for the SQLite 3 check; NULL when it cannot be a
** database: missing, not a regular file, empty, or refused by SQLite. */
static sqlite3 *open_for_check(const char *path)
{
  struct stat st;
  sqlite3 *db = NULL;

  if (path == NULL || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
    return NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) {
    sqlite3_close(db);
    return NULL;
  }
  return db;
}

int db_check_sqlite3(const char *path)
{
  sqlite3 *db;
  sqlite3_stmt *stmt = NULL;
  int rc = SQLITE_ERROR;
  int result = 1;

  db = open_for_check(path);
  if (db == NULL) {
    fputs(db_message_text("error_opending_db"), stdout);
    fputs("\n", stdout);
    printf("=> %s\n", path != NULL ? path : "");
    result = 0;
  }

  fputs(db_message_text("db_check"), stdout);
  fputs("\n", stdout);

  if (db == NULL || sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, NULL) != SQLITE_OK) {
    fputs("PRAGMA integrity_check failed \n", stdout);
    stmt = NULL;
  } else {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char *text = sqlite3_column_text(stmt, 0);
      const char *row = text != NULL ? (const char *)text : "";
      printf("\t%s\n", row);
      if (strcmp(row, "ok") != 0)
        result = 0;
    }
  }
  if (rc != SQLITE_DONE)
    result = 0;

  sqlite3_finalize(stmt);
  sqlite3_close(db);
  printf("isok: %i\n", result);
  fflush(stdout);
  return result;
}
