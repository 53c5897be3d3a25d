// The circular doubly linked list. The head and every node begin with the
// same two links, so the head closes the ring of nodes.
#include "csupport/dlist.h"
#include "csupport/sfl/sfl_ring.h"

namespace {

// Keeps element words in a ring of heap nodes closed by the list head, so linking and unlinking
// need no special case at either end. A walk starts at head->next and stops on reaching the head
// again, which is viewed as a node only for its two links. Additions go through linkNew and
// removals through dlist_take_node, and these two keep count in step with the ring. The type
// descriptor decides how elements are matched, copied and destroyed, and owns_elements whether
// removal destroys them. Nothing here locks, so threads sharing a list must take turns.
dlist_node *headNode(const dlist *list) { return reinterpret_cast<dlist_node *>(const_cast<dlist *>(list)); }

bool matches(const dlist *list, const void *element, const void *key)
{
    // The stored element goes first and the key second. Without a compare function, only the
    // identical word matches.
    if (list->type && list->type->compare)
        return list->type->compare(element, key) == 0;
    return element == key;
}

void destroyElement(const dlist *list, void *element)
{
    if (list->owns_elements && list->type && list->type->destroy)
        list->type->destroy(element);
}

// The links are left unset; the caller must put the node into a ring before it is used.
dlist_node *newNode(void *element)
{
    dlist_node *node = static_cast<dlist_node *>(sfl_alloc(sizeof(dlist_node)));
    if (node)
        node->element = element;
    return node;
}

// A new node for the element, linked next to `at` by `link`; none when out
// of memory.
dlist_node *linkNew(dlist *list, void *element, void *at, void (*link)(void *, void *))
{
    dlist_node *node = newNode(element);
    if (!node)
        return nullptr;
    // The link function picks the side of at. With the head as at, before means the end of the
    // list and after means the front.
    link(node, at);
    ++list->count;
    return node;
}

// Exchanges the ring positions of a and of b, which comes later.
void swapNodes(dlist_node *a, dlist_node *b)
{
    // For neighbours b->prev is a itself, so the general path would try to link a after itself.
    // Moving a behind b is enough.
    if (a->next == b) {
        sfl_ring_unlink(a);
        sfl_ring_link_after(a, b);
        return;
    }
    // Both predecessors are noted before unlinking and stay in the ring. Swapping B and D in A B C
    // D links D after A and B after C, giving A D C B. Nodes move rather than elements, so a node
    // pointer held elsewhere keeps its element.
    dlist_node *ap = a->prev;
    dlist_node *bp = b->prev;
    sfl_ring_unlink(a);
    sfl_ring_unlink(b);
    sfl_ring_link_after(b, ap);
    sfl_ring_link_after(a, bp);
}

void combSort(dlist *list, cs_compare_fn compare)
{
    if (!list || !compare || list->count < 2)
        return;
    dlist_node *head = headNode(list);
    int32_t gap = list->count;
    // A compare that only tells equal from unequal says "greater" both ways
    // and would swap for ever; a true order is sorted within count passes at
    // gap 1, so that bounds the loop.
    int32_t finalPasses = 0;
    bool swapped = true;
    while ((gap > 1 || swapped) && finalPasses <= list->count) {
        // Shrinks the gap by about 1.3 each pass: 10 elements use gaps 7, 5, 4, 3, 2 and 1, after
        // which 1 stays 1.
        gap = (gap * 10 + 3) / 13;
        if (gap < 1)
            gap = 1;
        if (gap == 1)
            ++finalPasses;
        swapped = false;
        dlist_node *i = head->next;
        dlist_node *j = i;
        // Puts j gap places after i; both then advance together until j reaches the head.
        for (int32_t k = 0; k < gap && j != head; ++k)
            j = j->next;
        while (j != head) {
            // Equal elements are not swapped, so a pass over sorted elements leaves swapped false
            // and ends the loop.
            if (compare(i->element, j->element) > 0) {
                swapNodes(i, j);
                // The nodes have changed places, so the pointers are exchanged too. Then i is
                // again the earlier position and the distance to j stays gap.
                dlist_node *t = i;
                i = j;
                j = t;
                swapped = true;
            }
            i = i->next;
            j = j->next;
        }
    }
}

} // namespace

extern "C" {

dlist *dlist_new(const type_desc *type)
{
    dlist *list = static_cast<dlist *>(sfl_alloc(sizeof(dlist)));
    if (list)
        dlist_init(list, type);
    return list;
}

// An empty ring points at the head's own address, and nodes added later do too, so a head must not
// be copied or moved in memory afterwards. Calling this on a filled list would lose its nodes.
void dlist_init(dlist *head, const type_desc *type)
{
    sfl_ring_init(head);
    head->count = 0;
    head->type = type;
    head->owns_elements = 1;
}

void dlist_free(dlist *list)
{
    if (!list)
        return;
    dlist_clear(list);
    sfl_free(list);
}

void dlist_deinit(dlist *head)
{
    if (head)
        dlist_clear(head);
}

void dlist_clear(dlist *list)
{
    if (!list)
        return;
    // Removes from the front until the head points to itself, which is how an empty ring looks.
    while (list->next != headNode(list))
        dlist_remove_node(list, list->next);
}

dlist_node *dlist_append(dlist *list, void *element)
{
    return list ? linkNew(list, element, list, sfl_ring_link_before) : nullptr;
}

dlist_node *dlist_prepend(dlist *list, void *element)
{
    return list ? linkNew(list, element, list, sfl_ring_link_after) : nullptr;
}

// The node must belong to this list, because the count raised is this list's.
dlist *dlist_insert_after(dlist *list, dlist_node *at, void *element)
{
    if (!list || !at)
        return nullptr;
    return linkNew(list, element, at, sfl_ring_link_after) ? list : nullptr;
}

int32_t dlist_count(const dlist *list) { return list ? list->count : 0; }

dlist_node *dlist_node_at(const dlist *list, int32_t index)
{
    if (!list || index < 0 || index >= list->count)
        return nullptr;
    dlist_node *node;
    // Walks from the nearer end: with 10 nodes, index 5 takes five steps forward and index 6 takes
    // three steps back from the last node.
    if (index <= list->count / 2) {
        node = list->next;
        for (int32_t i = 0; i < index; ++i)
            node = node->next;
    } else {
        node = list->prev;
        for (int32_t i = list->count - 1; i > index; --i)
            node = node->prev;
    }
    return node;
}

// A null result can also be a stored null or a plain value of 0; dlist_node_at tells these from a
// bad index.
void *dlist_get(const dlist *list, int32_t index)
{
    dlist_node *node = dlist_node_at(list, index);
    return node ? node->element : nullptr;
}

// The count check matters because an empty list's next is the head, which has no element field to
// read.
void *dlist_first(const dlist *list) { return list && list->count ? list->next->element : nullptr; }

void *dlist_last(const dlist *list) { return list && list->count ? list->prev->element : nullptr; }

dlist_node *dlist_first_node(const dlist *list) { return list && list->count ? list->next : nullptr; }

dlist_node *dlist_last_node(const dlist *list) { return list && list->count ? list->prev : nullptr; }

// Compares words only, so an equal text at another address is not found; dlist_find_node_match
// compares by content where the type can.
dlist_node *dlist_find_node(const dlist *list, const void *element)
{
    if (!list)
        return nullptr;
    for (dlist_node *n = list->next; n != headNode(list); n = n->next)
        if (n->element == element)
            return n;
    return nullptr;
}

dlist_node *dlist_find_node_match(const dlist *list, const void *key)
{
    if (!list)
        return nullptr;
    for (dlist_node *n = list->next; n != headNode(list); n = n->next)
        if (matches(list, n->element, key))
            return n;
    return nullptr;
}

int dlist_has(const dlist *list, const void *element) { return dlist_find_node(list, element) != nullptr; }

int dlist_contains(const dlist *list, const void *key) { return dlist_find_node_match(list, key) != nullptr; }

// Uses the given compare alone, so it also works for a type that has none.
int dlist_find_with(const dlist *list, const void *key, cs_compare_fn compare)
{
    if (!list || !compare)
        return 0;
    for (dlist_node *n = list->next; n != headNode(list); n = n->next)
        if (compare(n->element, key) == 0)
            return 1;
    return 0;
}

// Ownership of the element passes to the caller whatever owns_elements says. The node must be in
// this list, or the count would no longer fit the ring.
void *dlist_take_node(dlist *list, dlist_node *node)
{
    // The head is not an allocated node and must not be unlinked or freed as one.
    if (!list || !node || node == headNode(list))
        return nullptr;
    void *element = node->element;
    sfl_ring_unlink(node);
    sfl_free(node);
    --list->count;
    return element;
}

void dlist_remove_node(dlist *list, dlist_node *node)
{
    if (!list || !node || node == headNode(list))
        return;
    // The node is gone and the count lowered before the element is destroyed, so a destroy
    // function that looks at the list finds it consistent.
    destroyElement(list, dlist_take_node(list, node));
}

int dlist_remove(dlist *list, const void *element)
{
    dlist_node *node = dlist_find_node(list, element);
    if (!node)
        return 0;
    dlist_remove_node(list, node);
    return 1;
}

int dlist_remove_at(dlist *list, int32_t index)
{
    dlist_node *node = dlist_node_at(list, index);
    if (!node)
        return 0;
    dlist_remove_node(list, node);
    return 1;
}

int dlist_remove_match(dlist *list, const void *key)
{
    dlist_node *node = dlist_find_node_match(list, key);
    if (!node)
        return 0;
    dlist_remove_node(list, node);
    return 1;
}

// A failed search gives a null node, which dlist_take_node turns into a null result; the two
// functions below rely on the same check.
void *dlist_take(dlist *list, const void *element) { return dlist_take_node(list, dlist_find_node(list, element)); }

void *dlist_take_at(dlist *list, int32_t index) { return dlist_take_node(list, dlist_node_at(list, index)); }

void *dlist_take_match(dlist *list, const void *key) { return dlist_take_node(list, dlist_find_node_match(list, key)); }

int dlist_move_up(dlist *list, int32_t index)
{
    // The first node's predecessor is the head, which must not be swapped.
    if (!list || index <= 0 || index >= list->count)
        return 0;
    dlist_node *node = dlist_node_at(list, index);
    swapNodes(node->prev, node);
    return 1;
}

int dlist_move_down(dlist *list, int32_t index)
{
    // The last node's successor is the head, so the last index is refused too.
    if (!list || index < 0 || index >= list->count - 1)
        return 0;
    dlist_node *node = dlist_node_at(list, index);
    swapNodes(node, node->next);
    return 1;
}

int dlist_copy(dlist *list, const dlist *other)
{
    if (!list || !other)
        return 0;
    // Must come before the clearing, which would otherwise empty the source as well.
    if (list == other)
        return 1;
    // The old elements have to go while the list still has the type that knows how to destroy
    // them.
    dlist_clear(list);
    list->type = other->type;
    // With no way to copy, only an empty source counts as a success. The list has already been
    // cleared by then.
    if (!other->type || !other->type->copy)
        return other->count == 0;
    for (dlist_node *n = other->next; n != headNode(other); n = n->next) {
        void *copy = other->type->copy(n->element);
        // A null copy of a null word is fine, as for a plain value of 0; from any other word it
        // means the copy failed.
        if (!copy && n->element)
            return 0;
        if (!dlist_append(list, copy)) {
            // The list did not take the copy, so it has to be destroyed here.
            if (other->type->destroy)
                other->type->destroy(copy);
            return 0;
        }
    }
    return 1;
}

dlist *dlist_dup(const dlist *other)
{
    if (!other)
        return nullptr;
    dlist *list = dlist_new(other->type);
    if (!list)
        return nullptr;
    if (!dlist_copy(list, other)) {
        // Also destroys the copies made before the failure, since a list from dlist_new owns its
        // elements.
        dlist_free(list);
        return nullptr;
    }
    return list;
}

int dlist_compare(const dlist *a, const dlist *b)
{
    // Two null lists are equal; a single null one gives -1 whichever side it is on.
    if (!a || !b)
        return a == b ? 0 : -1;
    if (a->count != b->count)
        return -1;
    dlist_node *x = a->next;
    dlist_node *y = b->next;
    // The counts are equal, so y needs no end check of its own.
    for (; x != headNode(a); x = x->next, y = y->next) {
        if (!x->element)
            break;
        int r;
        if (a->type && a->type->compare)
            r = a->type->compare(x->element, y->element);
        else
            r = x->element == y->element ? 0 : 1;
        if (r != 0)
            return r;
    }
    return 0;
}

void dlist_sort(dlist *list)
{
    // A type without compare leaves the order unchanged, because combSort returns at once.
    if (list && list->type)
        combSort(list, list->type->compare);
}

void dlist_sort_with(dlist *list, cs_compare_fn compare) { combSort(list, compare); }

dlist_iter *dlist_iter_new(dlist *list, void *word)
{
    if (!list)
        return nullptr;
    dlist_iter *iter = static_cast<dlist_iter *>(sfl_alloc(sizeof(dlist_iter)));
    if (iter)
        dlist_iter_init(iter, list, word);
    return iter;
}

void dlist_iter_init(dlist_iter *iter, dlist *list, void *word)
{
    iter->list = list;
    // For an empty list this is the head itself, which dlist_iter_has_next takes as the end.
    iter->current = list ? list->next : nullptr;
    iter->word = word;
}

void dlist_iter_free(dlist_iter *iter) { sfl_free(iter); }

void dlist_iter_reset(dlist_iter *iter)
{
    if (iter)
        iter->current = iter->list ? iter->list->next : nullptr;
}

int dlist_iter_has_next(const dlist_iter *iter) { return iter && iter->list && iter->current != headNode(iter->list); }

void *dlist_iter_next(dlist_iter *iter)
{
    if (!dlist_iter_has_next(iter))
        return nullptr;
    void *element = iter->current->element;
    // Steps on before returning, so the caller may remove the node just delivered. Removing the
    // one after it would leave current pointing at freed memory.
    iter->current = iter->current->next;
    return element;
}

} // extern "C"
