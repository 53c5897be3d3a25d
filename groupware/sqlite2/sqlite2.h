/*
** The SQLite 2 calls of the database layer, served by a read-only reader of
** ours of the SQLite 2.1 file format.
**
** Opening reads the file into memory and creates its tables, with their
** columns in order, in a private in-memory SQLite 3 database; a table's rows
** are imported on the first statement that reads it, with their row ids and
** their stored bytes as TEXT, and the file's indexes are recreated. Values
** of numeric columns compare as SQLite 2 compares them. "PRAGMA
** integrity_check" is answered by the structural check of the file. Nothing
** is ever created or written beside the file.
** Exports the prefixes sq2_ and SQ2_.
*/
#ifndef GROUPWARE_SQLITE2_SQLITE2_H
#define GROUPWARE_SQLITE2_SQLITE2_H

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes, as the library numbers them. */
#define SQ2_OK 0
#define SQ2_ERROR 1
#define SQ2_CORRUPT 11
#define SQ2_ROW 100
#define SQ2_DONE 101

/* An open database and a compiled statement. */
typedef struct sq2 sq2;
typedef struct sq2_vm sq2_vm;

/*
** Opens the database file at path read-only (mode is accepted for the
** library's signature and unused: nothing is created). Returns NULL on
** failure with *error set (when error is not NULL) to an allocated text the
** caller frees with sq2_freemem: "unable to open database file" for a
** missing or unreadable file, "file is encrypted or is not a database" for
** an empty file or one without the 2.1 header.
*/
sq2 *sq2_open(const char *path, int mode, char **error);

/*
** Compiles the first statement of sql into *vm; *tail (when not NULL) points
** past it. Returns SQ2_OK, or SQ2_ERROR with *vm NULL and *error an
** allocated text (free it with sq2_freemem). Statements that write are
** refused ("attempt to write a readonly database"). A statement of only
** blanks or comments gives SQ2_OK with *vm NULL.
*/
int sq2_compile(sq2 *db, const char *sql, const char **tail, sq2_vm **vm, char **error);

/*
** Steps vm: SQ2_ROW with *n columns, *values the stored texts (NULL for a
** NULL value) and *names the n column names, all valid until the next step
** or sq2_finalize; SQ2_DONE at the end; SQ2_ERROR when the statement failed
** (sq2_finalize then gives the reason). Once ended it keeps its answer.
*/
int sq2_step(sq2_vm *vm, int *n, const char ***values, const char ***names);

/*
** Frees vm. Returns SQ2_OK, SQ2_CORRUPT with "database disk image is
** malformed" when a table it read is damaged, or SQ2_ERROR with the
** failure's text; *error (when error is not NULL) is then an allocated text
** for sq2_freemem, else NULL.
*/
int sq2_finalize(sq2_vm *vm, char **error);

/* Closes db; sq2_close(NULL) does nothing. */
void sq2_close(sq2 *db);

/* Frees a text that the calls allocated; NULL does nothing. */
void sq2_freemem(void *text);

#ifdef __cplusplus
}
#endif

#endif
