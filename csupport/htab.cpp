// Chained hash tables. Bucket ring heads are allocated when a bucket gets its
// first element and stay until the table is cleared; htab links nodes that
// point to the elements, ihtab links the elements themselves. Everything but
// that difference is written once, over both tables.
#include "csupport/htab.h"
#include "csupport/sfl/ring.h"

#include <cstdio>

namespace {

// htab: each link is a node that points to its element and is freed with it.
struct NodeLinks
{
    // The cast holds because htab_node begins with next and prev, laid out like a ring_link, so
    // ring code can chain nodes without knowing about the element word.
    static void *element(ring_link *l) { return reinterpret_cast<htab_node *>(l)->element; }
    static void release(ring_link *l) { sfl_free(l); }
    // The new element takes the old one's place in its node.
    static void put(ring_link *old, void *element) { reinterpret_cast<htab_node *>(old)->element = element; }
};

// ihtab: each link is the element itself.
struct ElementLinks
{
    // Works only while the ring_link is the first member of the element record, as the two
    // addresses must be equal.
    static void *element(ring_link *l) { return l; }
    static void release(ring_link *) { }
    static void put(ring_link *old, void *element)
    {
        // The old element must still be in the ring here, since its position tells where the new
        // one goes; unlinking it first would lose the place.
        sfl_ring_link_after(element, old);
        sfl_ring_unlink(old);
    }
};

// Left undefined on purpose of use with the two tables below: any other table type fails to
// compile.
template <typename Table> struct LinksOf;
template <> struct LinksOf<htab>
{
    using type = NodeLinks;
};
template <> struct LinksOf<ihtab>
{
    using type = ElementLinks;
};
template <typename Table> using Links = typename LinksOf<Table>::type;

// A destroy function is optional, but hash and compare are called without further checks once this
// has passed.
bool usableType(const type_desc *type) { return type && type->hash && type->compare; }

template <typename Table> uint32_t bucketOf(const Table *t, const void *element)
{
    // The result is below bucket_count, which newTable keeps above zero. With 300 buckets, a hash
    // of 305 gives bucket 5.
    return t->type->hash(element) % t->bucket_count;
}

// The bucket's ring head, created on first use; none when out of memory.
template <typename Table> ring_link *headFor(Table *t, uint32_t bucket)
{
    ring_link *head = t->buckets[bucket];
    if (!head) {
        head = static_cast<ring_link *>(sfl_alloc(sizeof(ring_link)));
        if (!head)
            return nullptr;
        // An empty ring is a head linked to itself, which is how the walks below recognise the
        // end.
        sfl_ring_init(head);
        t->buckets[bucket] = head;
    }
    return head;
}

// A table record with its zeroed bucket array, no hooks; none when out of
// memory or for an unusable type.
template <typename Table> Table *newTable(uint32_t bucket_count, const type_desc *type)
{
    if (bucket_count == 0 || !usableType(type))
        return nullptr;
    Table *t = static_cast<Table *>(sfl_calloc(sizeof(Table)));
    if (!t)
        return nullptr;
    // Null entries mark buckets that have no ring yet, so the array has to start zeroed.
    t->buckets = static_cast<ring_link **>(sfl_calloc(sizeof(ring_link *) * bucket_count));
    if (!t->buckets) {
        sfl_free(t);
        return nullptr;
    }
    t->bucket_count = bucket_count;
    t->type = type;
    return t;
}

void destroy(const type_desc *type, void *element)
{
    if (type->destroy)
        type->destroy(element);
}

// Links a node or element at the tail of its bucket.
template <typename Table> int linkIn(Table *t, void *link, const void *element)
{
    // On failure nothing is linked or counted, so the caller still has to dispose of the link.
    ring_link *head = headFor(t, bucketOf(t, element));
    if (!head)
        return 0;
    // In a circular ring, the place before the head is the tail. Inserting A and then an equal B
    // gives head, A, B, so lookups meet A first.
    sfl_ring_link_before(link, head);
    ++t->count;
    return 1;
}

// The first link whose element equals the key, in ring order.
template <typename Table> ring_link *findLink(const Table *t, const void *key)
{
    if (!t || !usableType(t->type))
        return nullptr;
    const ring_link *head = t->buckets[bucketOf(t, key)];
    if (!head)
        return nullptr;
    // Only one bucket is searched, so elements that compare equal must also hash equal to be found
    // reliably. The key is always compare's first argument.
    for (ring_link *l = head->next; l != head; l = l->next)
        if (t->type->compare(key, Links<Table>::element(l)) == 0)
            return l;
    return nullptr;
}

// Unlinks the first equal element, destroying it when asked.
template <typename Table> int unlinkFound(Table *t, const void *key, bool destroyIt)
{
    ring_link *l = findLink(t, key);
    if (!l)
        return 0;
    // Fetched before release, because for htab that frees the node holding the pointer.
    void *element = Links<Table>::element(l);
    sfl_ring_unlink(l);
    Links<Table>::release(l);
    --t->count;
    // Destruction comes last, when the table no longer refers to the element. The key is not read
    // after the lookup, so it may be the stored element itself.
    if (destroyIt)
        destroy(t->type, element);
    return 1;
}

template <typename Table>
int replaceIn(Table *t, void *element, int (*insert)(Table *, void *), cs_replace_hook after, void *afterArgument)
{
    // The element serves as its own lookup key. A null or unusable table also finds nothing here,
    // and the insert function then refuses it with 0.
    ring_link *l = findLink(t, element);
    if (!l)
        return insert(t, element);
    void *old = Links<Table>::element(l);
    // Replacing an element with itself must stop here, or the code below would destroy what the
    // table still holds.
    if (old == element)
        return 1;
    // Sharing a bucket does not mean sharing a hash: with 300 buckets, 5 and 305 both land in
    // bucket 5, yet such a replacement is refused.
    if (t->type->hash(old) != t->type->hash(element))
        return 0;
    if (t->replace_hook)
        t->replace_hook(old, element, t->replace_argument);
    Links<Table>::put(l, element);
    if (after)
        after(old, element, afterArgument);
    // Both hooks receive the old element, so it has to outlive them. The count stays as it is, one
    // element having taken another's place.
    destroy(t->type, old);
    return 1;
}

template <typename Table> void clearTable(Table *t)
{
    if (!t)
        return;
    for (uint32_t i = 0; i < t->bucket_count; ++i) {
        ring_link *head = t->buckets[i];
        if (!head)
            continue;
        // Each round starts again from the head, so no pointer into a released link is followed.
        while (head->next != head) {
            ring_link *l = head->next;
            void *element = Links<Table>::element(l);
            sfl_ring_unlink(l);
            Links<Table>::release(l);
            destroy(t->type, element);
        }
        sfl_free(head);
        // Back to null, so that headFor allocates a fresh ring if the table is used again.
        t->buckets[i] = nullptr;
    }
    t->count = 0;
}

template <typename Table> void freeTable(Table *t)
{
    if (!t)
        return;
    clearTable(t);
    sfl_free(t->buckets);
    sfl_free(t);
}

template <typename Table> void dumpStats(const Table *t)
{
    if (!t)
        return;
    // Buckets without a head do not affect min or max; if no bucket has one, the last line shows
    // min 999999 and max 0.
    int32_t min = 999999;
    int32_t max = 0;
    for (uint32_t i = 0; i < t->bucket_count; ++i) {
        std::printf("%i: ", static_cast<int>(i));
        const ring_link *head = t->buckets[i];
        if (!head) {
            std::printf("free");
        } else {
            const int32_t n = ring_count(head);
            std::printf("%i buckets", static_cast<int>(n));
            if (n < min)
                min = n;
            if (n > max)
                max = n;
        }
        std::printf("\n");
    }
    std::printf("min: %i max: %i sum: %i\n", static_cast<int>(min), static_cast<int>(max), static_cast<int>(t->count));
    std::fflush(stdout);
}

template <typename Iter, typename Table> void startIter(Iter *iter, Table *t)
{
    iter->table = t;
    iter->bucket = 0;
    iter->current = nullptr;
}

template <typename Iter> ring_link *nextLink(Iter *iter)
{
    auto *t = iter->table;
    if (!t)
        return nullptr;
    ring_link *l = reinterpret_cast<ring_link *>(iter->current);
    while (iter->bucket < t->bucket_count) {
        ring_link *head = t->buckets[iter->bucket];
        if (head) {
            // Continues from the links of the element returned last, so that element must still be
            // in its ring when the next one is requested.
            l = l ? l->next : head->next;
            if (l != head)
                return l;
        }
        // Makes the next bucket start at its first element. After the last bucket, the index stays
        // at bucket_count and further calls yield nothing until a reset.
        l = nullptr;
        ++iter->bucket;
    }
    return nullptr;
}

} // namespace

extern "C" {

htab *htab_new(uint32_t bucket_count, const type_desc *type) { return newTable<htab>(bucket_count, type); }

int htab_insert(htab *t, void *element)
{
    if (!t || !usableType(t->type))
        return 0;
    htab_node *node = static_cast<htab_node *>(sfl_alloc(sizeof(htab_node)));
    if (!node)
        return 0;
    node->element = element;
    // Only the node is freed on failure; the element stays with the caller.
    if (!linkIn(t, node, element)) {
        sfl_free(node);
        return 0;
    }
    return 1;
}

int htab_replace(htab *t, void *element) { return replaceIn(t, element, htab_insert, nullptr, nullptr); }

void *htab_find(const htab *t, const void *key)
{
    ring_link *l = findLink(t, key);
    return l ? NodeLinks::element(l) : nullptr;
}

int htab_has(const htab *t, const void *key) { return findLink(t, key) != nullptr; }

int htab_take(htab *t, const void *key) { return unlinkFound(t, key, false); }

int htab_remove(htab *t, const void *key) { return unlinkFound(t, key, true); }

int32_t htab_count(const htab *t) { return t ? t->count : 0; }

void htab_clear(htab *t) { clearTable(t); }

void htab_free(htab *t) { freeTable(t); }

void htab_set_replace_hook(htab *t, cs_replace_hook hook, void *argument)
{
    if (!t)
        return;
    t->replace_hook = hook;
    t->replace_argument = argument;
}

htab_iter *htab_iter_new(htab *t)
{
    htab_iter *iter = static_cast<htab_iter *>(sfl_alloc(sizeof(htab_iter)));
    if (iter)
        startIter(iter, t);
    return iter;
}

void htab_iter_init(htab_iter *iter, htab *t) { startIter(iter, t); }

void htab_iter_reset(htab_iter *iter)
{
    if (iter)
        startIter(iter, iter->table);
}

void htab_iter_free(htab_iter *iter) { sfl_free(iter); }

void *htab_iter_next(htab_iter *iter)
{
    if (!iter)
        return nullptr;
    // nextLink advances the bucket but leaves current alone, so it must be stored here or the walk
    // would not move on.
    ring_link *l = nextLink(iter);
    iter->current = reinterpret_cast<htab_node *>(l);
    return l ? NodeLinks::element(l) : nullptr;
}

void htab_dump_stats(const htab *t) { dumpStats(t); }

ihtab *ihtab_new(uint32_t bucket_count, const type_desc *type) { return newTable<ihtab>(bucket_count, type); }

int ihtab_insert(ihtab *t, void *element)
{
    if (!t || !element || !usableType(t->type))
        return 0;
    // The element is both the link and the thing hashed. Having a single pair of links, it can be
    // in only one ring at a time.
    return linkIn(t, element, element);
}

int ihtab_replace(ihtab *t, void *element)
{
    // The table is checked here already because its after hook is read before replaceIn runs.
    if (!t || !element)
        return 0;
    return replaceIn(t, element, ihtab_insert, t->after_hook, t->after_argument);
}

void *ihtab_find(const ihtab *t, const void *key) { return findLink(t, key); }

int ihtab_take(ihtab *t, const void *key) { return unlinkFound(t, key, false); }

int ihtab_remove(ihtab *t, const void *key) { return unlinkFound(t, key, true); }

int32_t ihtab_count(const ihtab *t) { return t ? t->count : 0; }

void ihtab_clear(ihtab *t) { clearTable(t); }

void ihtab_free(ihtab *t) { freeTable(t); }

void ihtab_set_replace_hook(ihtab *t, cs_replace_hook hook, void *argument)
{
    if (!t)
        return;
    t->replace_hook = hook;
    t->replace_argument = argument;
}

void ihtab_set_after_hook(ihtab *t, cs_replace_hook hook, void *argument)
{
    if (!t)
        return;
    // Passing a null hook turns the call off again, as replaceIn tests it first.
    t->after_hook = hook;
    t->after_argument = argument;
}

ihtab_iter *ihtab_iter_new(ihtab *t)
{
    ihtab_iter *iter = static_cast<ihtab_iter *>(sfl_alloc(sizeof(ihtab_iter)));
    if (iter)
        startIter(iter, t);
    return iter;
}

void ihtab_iter_reset(ihtab_iter *iter)
{
    if (iter)
        startIter(iter, iter->table);
}

void *ihtab_iter_next(ihtab_iter *iter)
{
    if (!iter)
        return nullptr;
    iter->current = nextLink(iter);
    return iter->current;
}

void ihtab_iter_free(ihtab_iter *iter) { sfl_free(iter); }

void ihtab_dump_stats(const ihtab *t) { dumpStats(t); }

} // extern "C"
