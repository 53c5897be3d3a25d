// Ring link operations shared by the lists and hash tables.
#include "csupport/sfl/sfl_ring.h"

namespace {
// Splices links into and out of circular rings by rewriting neighbour pointers; the head is itself
// a link, so neither end needs a null check.
ring_link *asLink(void *p) { return static_cast<ring_link *>(p); }
} // namespace

extern "C" {

void sfl_ring_init(void *link)
{
    ring_link *l = asLink(link);
    l->next = l;
    l->prev = l;
}

int sfl_ring_empty(const void *head)
{
    const ring_link *h = static_cast<const ring_link *>(head);
    return h->next == h;
}

void sfl_ring_unlink(void *link)
{
    ring_link *l = asLink(link);
    l->prev->next = l->next;
    l->next->prev = l->prev;
    // Self-links make a second unlink harmless.
    l->next = l;
    l->prev = l;
}

void sfl_ring_link_before(void *node, void *at)
{
    ring_link *n = asLink(node);
    ring_link *a = asLink(at);
    n->next = a;
    n->prev = a->prev;
    // Needs the old a->prev, so it must run before the next line replaces it.
    a->prev->next = n;
    a->prev = n;
}

void sfl_ring_link_after(void *node, void *at)
{
    ring_link *n = asLink(node);
    ring_link *a = asLink(at);
    n->prev = a;
    n->next = a->next;
    a->next->prev = n;
    a->next = n;
}

} // extern "C"
