/*
** Records in plain arrays: count elements of size bytes each, compared by
** their bytes. Exports the prefix array_. Nothing here allocates; a bad
** index, size or array gives 0, -1 or none.
*/
#ifndef CSUPPORT_ARRAY_H
#define CSUPPORT_ARRAY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies element into slot index, moving the records from index one slot up
   (the array has room for count + 1); 1 on success. */
int array_insert_at(void *base, int32_t count, size_t size, int32_t index, const void *element);
/* Removes the record at index, moving the later ones down, and copies
   element into the freed last slot; 1 on success. */
int array_remove_at(void *base, int32_t count, size_t size, int32_t index, const void *element);
/* Copies element into slot index; 1 on success. */
int array_set_at(void *base, int32_t count, size_t size, int32_t index, const void *element);
/* The address of record index; none for a bad index. */
void *array_element(void *base, int32_t count, size_t size, int32_t index);
/* Index of the first record equal to key; -1 when none is. */
int32_t array_find(const void *base, int32_t count, size_t size, const void *key);
/* Number of records equal to key. */
int32_t array_count(const void *base, int32_t count, size_t size, const void *key);

#ifdef __cplusplus
}
#endif

#endif
