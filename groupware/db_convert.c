/*
** Converter of the previous generation's data set.
**
** This build carries no SQLite 2 library yet, so nothing can be read from
** the old databases. The converter stops at once, with the reason as the
** last log line, and writes nothing into the new folder.
*/
#include "groupware/db_convert.h"

int convert_databases(const char *old_folder, const char *new_folder, int layout, FILE *log)
{
    (void)old_folder;
    (void)new_folder;
    (void)layout;
    if (log != NULL) {
        fputs("*** conversion failed: SQLite 2 databases cannot be read by this build\n", log);
        fflush(log);
    }
    return 1;
}
