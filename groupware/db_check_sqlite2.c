/*
** Integrity check of a database of the previous generation (SQLite 2).
**
** The file is opened read-only through the SQLite 2 calls, which answer
** "PRAGMA integrity_check" with the structural check of the 2.1 format:
** nothing is created or changed beside an archived file, and a damaged
** file ends the check instead of looping.
*/
#include "groupware/db_check.h"

#include "groupware/db_messages.h"
#include "groupware/sqlite2/sqlite2.h"

#include <stdio.h>
#include <string.h>

int db_check_sqlite2(const char *path)
{
    sq2 *db;
    sq2_vm *vm = NULL;
    char *error = NULL;
    const char *tail = NULL;
    int rc, n, all_ok = 1;
    const char **values, **names;

    db = sq2_open(path, 0666, &error);
    if (db == NULL) {
        printf("fatal sqlite error: %s\n", error != NULL ? error : "");
        sq2_freemem(error);
        fflush(stdout);
        return -1;
    }
    fputs(db_message_text("db_check"), stdout);
    fputs("\n", stdout);

    if (sq2_compile(db, "PRAGMA integrity_check", &tail, &vm, &error) != SQ2_OK) {
        printf("SQLITE2: %s\n", error != NULL ? error : "");
        sq2_freemem(error);
        /* An archived file is never left open, not even after a failed compile. */
        sq2_close(db);
        fflush(stdout);
        return -1;
    }
    while ((rc = sq2_step(vm, &n, &values, &names)) == SQ2_ROW) {
        const char *row = n > 0 && values[0] != NULL ? values[0] : "";
        printf("\t%s\n", row);
        if (strcmp(row, "ok") != 0)
            all_ok = 0;
    }
    sq2_finalize(vm, &error);
    sq2_freemem(error);
    sq2_close(db);
    fflush(stdout);
    return all_ok && rc == SQ2_DONE ? 1 : 0;
}
