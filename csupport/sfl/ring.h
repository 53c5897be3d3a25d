/*
** Counting and indexing bare rings: heads and nodes that begin with the
** links of sfl_ring.h. Exports the prefix ring_. Nothing here allocates.
*/
#ifndef CSUPPORT_SFL_RING_H
#define CSUPPORT_SFL_RING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The index-th node after the head (0 = the first); none past the end. */
void *ring_node_at(void *head, int32_t index);
/* Nodes in the ring, the head not counted. */
int32_t ring_count(const void *head);

#ifdef __cplusplus
}
#endif

#endif
