/*
** The one allocator of the C support library and of the C code built on it.
** Every record, buffer and text goes through here, so that a test can make
** the n-th allocation fail and walk each error path. Each call also sets
** last_call_failed: 1 when it failed, 0 when it succeeded. Exports the
** prefix sfl_.
*/
#ifndef CSUPPORT_SFL_SFL_MEM_H
#define CSUPPORT_SFL_SFL_MEM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates size bytes (at least one); none on failure. */
void *sfl_alloc(size_t size);
/* Allocates size zeroed bytes; none on failure. */
void *sfl_calloc(size_t size);
/* Resizes a block; on failure the old block stays valid and none is returned. */
void *sfl_realloc(void *block, size_t size);
/* Frees a block; none does nothing. */
void sfl_free(void *block);
/* A copy of the text (none for none or on failure). */
char *sfl_strdup(const char *text);
/* A copy of at most n bytes of the text plus a NUL. */
char *sfl_strndup(const char *text, size_t n);

/* Test hook: the n-th allocation from now fails (1 = the next one); 0 turns
   the hook off. Only that one call fails; later ones succeed again. */
void sfl_alloc_fail_at(long n);
/* Number of allocation calls since the start (failed ones included). */
long sfl_alloc_calls(void);

#ifdef __cplusplus
}
#endif

#endif
