/*
** Ring links: every list head, list node, bucket head and intrusive element
** of the containers begins with these two pointers. An empty ring points to
** itself. Nothing here allocates. Exports the prefix sfl_ring_; counting
** and indexing are in ring.h.
*/
#ifndef CSUPPORT_SFL_SFL_RING_H
#define CSUPPORT_SFL_SFL_RING_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ring_link
{
    struct ring_link *next; /* following link; the head itself at the end */
    struct ring_link *prev; /* preceding link */
} ring_link;

/* Makes the link an empty ring (pointing to itself). */
void sfl_ring_init(void *link);
/* 1 when the ring head has no other link. */
int sfl_ring_empty(const void *head);
/* Takes the link out of its ring and leaves it pointing to itself. */
void sfl_ring_unlink(void *link);
/* Links the node in before the given link (before the head = at the tail). */
void sfl_ring_link_before(void *node, void *at);
/* Links the node in after the given link (after the head = at the front). */
void sfl_ring_link_after(void *node, void *at);

#ifdef __cplusplus
}
#endif

#endif
