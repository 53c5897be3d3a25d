// Counting and indexing bare rings.
#include "csupport/sfl/ring.h"
#include "csupport/sfl/sfl_ring.h"

extern "C" {

// Both functions follow the next links from the head until they return to it, so the head must
// already be initialised and the cost grows with the number of nodes.
void *ring_node_at(void *head, int32_t index)
{
    if (!head || index < 0)
        return nullptr;
    ring_link *h = static_cast<ring_link *>(head);
    ring_link *l = h->next;
    for (int32_t i = 0; l != h; ++i, l = l->next)
        if (i == index)
            return l;
    return nullptr;
}

int32_t ring_count(const void *head)
{
    if (!head)
        return 0;
    const ring_link *h = static_cast<const ring_link *>(head);
    int32_t n = 0;
    for (const ring_link *l = h->next; l != h; l = l->next)
        ++n;
    return n;
}

} // extern "C"
