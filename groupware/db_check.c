/*
** Integrity checks of single database files, with their console report.
**
** The checks are read-only: a backup archive is evidence, so opening it must
** neither create a missing file nor turn an empty one into a database (SQLite
** would report an empty file as an intact, empty database).
*/
/* mkdtemp, lstat */
#define _POSIX_C_SOURCE 200809L

#include "groupware/db_check.h"

#include "groupware/db_messages.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Beside a database SQLite keeps a WAL ("-wal", with its index "-shm") or a
** rollback journal ("-journal"); a reader of a WAL-mode file would create the
** index, and one that finds a journal would replay it. */
static const char *const companions[] = { "-wal", "-journal" };
#define N_COMPANIONS (sizeof companions / sizeof companions[0])

static char *path_with(const char *path, const char *suffix)
{
    size_t n = strlen(path), m = strlen(suffix);
    char *s = malloc(n + m + 1);
    if (s != NULL) {
        memcpy(s, path, n);
        memcpy(s + n, suffix, m + 1);
    }
    return s;
}

static int file_exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

static int has_companion(const char *path)
{
    size_t i;
    int found = 0;
    for (i = 0; i < N_COMPANIONS && !found; ++i) {
        char *c = path_with(path, companions[i]);
        found = c == NULL || file_exists(c);
        free(c);
    }
    return found;
}

/* Bytes 18 and 19 of the header are 2 for a database in WAL mode. */
static int is_wal_mode(const char *path)
{
    unsigned char header[20];
    int wal = 0;
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return 0;
    if (fread(header, 1, sizeof header, f) == sizeof header)
        wal = header[18] == 2 || header[19] == 2;
    fclose(f);
    return wal;
}

/* "file:" URI of path with immutable=1, so that SQLite takes no lock and
** creates no WAL index: nothing else writes an archived file. */
static char *immutable_uri(const char *path)
{
    static const char hex[] = "0123456789ABCDEF";
    const char *tail = "?immutable=1";
    char *uri = malloc(8 + 3 * strlen(path) + strlen(tail) + 1);
    char *o = uri;
    const unsigned char *p;
    if (uri == NULL)
        return NULL;
    /* An empty authority keeps a path starting with "//" a path. */
    o += sprintf(o, path[0] == '/' ? "file://" : "file:");
    for (p = (const unsigned char *)path; *p != '\0'; ++p) {
        if (isalnum(*p) || strchr("/-._~", *p) != NULL) {
            *o++ = (char)*p;
        } else {
            *o++ = '%';
            *o++ = hex[*p >> 4];
            *o++ = hex[*p & 15];
        }
    }
    strcpy(o, tail);
    return uri;
}

static int copy_file(const char *from, const char *to)
{
    char buf[65536];
    size_t n;
    int ok = 1;
    FILE *in = fopen(from, "rb"), *out;
    if (in == NULL)
        return 0;
    out = fopen(to, "wb");
    if (out == NULL) {
        fclose(in);
        return 0;
    }
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0)
        ok = fwrite(buf, 1, n, out) == n;
    ok = ok && !ferror(in);
    fclose(in);
    ok = fclose(out) == 0 && ok;
    return ok;
}

/* A private copy of the database with its companions in a fresh temporary
** folder, where SQLite may create and replay what it likes. */
typedef struct
{
    char dir[4096];
    char db[4096 + 8];
} private_copy;

static const char *const copy_leftovers[] = { "", "-wal", "-shm", "-journal" };

static void remove_copy(private_copy *copy)
{
    size_t i;
    for (i = 0; i < sizeof copy_leftovers / sizeof copy_leftovers[0]; ++i) {
        char *f = path_with(copy->db, copy_leftovers[i]);
        if (f != NULL)
            remove(f);
        free(f);
    }
    rmdir(copy->dir);
}

static int make_copy(const char *path, private_copy *copy)
{
    const char *tmp = getenv("TMPDIR");
    size_t i;
    int ok = 1;
    if (tmp == NULL || *tmp == '\0')
        tmp = "/tmp";
    if ((size_t)snprintf(copy->dir, sizeof copy->dir, "%s/zq_db_check_XXXXXX", tmp) >= sizeof copy->dir
        || mkdtemp(copy->dir) == NULL)
        return 0;
    snprintf(copy->db, sizeof copy->db, "%s/db", copy->dir);
    ok = copy_file(path, copy->db);
    for (i = 0; ok && i < N_COMPANIONS; ++i) {
        char *from = path_with(path, companions[i]);
        char *to = path_with(copy->db, companions[i]);
        ok = from != NULL && to != NULL && (!file_exists(from) || copy_file(from, to));
        free(from);
        free(to);
    }
    if (!ok)
        remove_copy(copy);
    return ok;
}

/* Opens path for the SQLite 3 check without creating or changing any file
** beside it; NULL when it cannot be a database: missing, not a regular file,
** empty, or refused by SQLite. A file with a WAL or journal beside it is
** checked as a private copy (*copied set to 1; remove it after closing). */
static sqlite3 *open_for_check(const char *path, private_copy *copy, int *copied)
{
    struct stat st;
    sqlite3 *db = NULL;
    int rc;

    *copied = 0;
    if (path == NULL || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return NULL;
    if (has_companion(path)) {
        if (!make_copy(path, copy))
            return NULL;
        *copied = 1;
        rc = sqlite3_open_v2(copy->db, &db, SQLITE_OPEN_READWRITE, NULL);
    } else if (is_wal_mode(path)) {
        char *uri = immutable_uri(path);
        rc = uri != NULL ? sqlite3_open_v2(uri, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, NULL) : SQLITE_NOMEM;
        free(uri);
    } else {
        rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, NULL);
    }
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return NULL;
    }
    return db;
}

int db_check_sqlite3(const char *path)
{
    sqlite3 *db;
    sqlite3_stmt *stmt = NULL;
    private_copy copy;
    int copied;
    int rc = SQLITE_ERROR;
    int result = 1;

    db = open_for_check(path, &copy, &copied);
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
    if (copied)
        remove_copy(&copy);
    printf("isok: %i\n", result);
    fflush(stdout);
    return result;
}
