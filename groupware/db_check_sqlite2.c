/*
** Integrity check of a database of the previous generation (SQLite 2).
**
** This build carries no SQLite 2 library yet, so the check cannot run. It
** says so in the same line a failed open would print and reports -1, which
** every caller treats as a check that did not pass.
*/
#include "groupware/db_check.h"

#include <stdio.h>

int db_check_sqlite2(const char *path)
{
    (void)path;
    printf("fatal sqlite error: %s\n", "SQLite 2 databases cannot be checked by this build");
    fflush(stdout);
    return -1;
}
