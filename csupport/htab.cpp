// Chained hash tables. Bucket ring heads are allocated when a bucket gets its
// first element and stay until the table is cleared; htab links nodes that
// point to the elements, ihtab links the elements themselves.
#include "csupport/htab.h"

#include <cstdio>

namespace {

bool usableType(const type_desc *type)
{
    return type && type->hash && type->compare;
}

template <typename Table>
uint32_t bucketOf(const Table *t, const void *element)
{
    return t->type->hash(element) % t->bucket_count;
}

// The bucket's ring head, created on first use; none when out of memory.
template <typename Table>
ring_link *headFor(Table *t, uint32_t bucket)
{
    ring_link *head = t->buckets[bucket];
    if (!head) {
        head = static_cast<ring_link *>(sfl_alloc(sizeof(ring_link)));
        if (!head)
            return nullptr;
        sfl_ring_init(head);
        t->buckets[bucket] = head;
    }
    return head;
}

template <typename Table>
ring_link **newBuckets(Table *t, uint32_t bucket_count, const type_desc *type)
{
    if (bucket_count == 0 || !usableType(type))
        return nullptr;
    ring_link **buckets = static_cast<ring_link **>(sfl_calloc(sizeof(ring_link *) * bucket_count));
    if (!buckets)
        return nullptr;
    t->bucket_count = bucket_count;
    t->buckets = buckets;
    t->type = type;
    t->count = 0;
    return buckets;
}

void destroy(const type_desc *type, void *element)
{
    if (type->destroy)
        type->destroy(element);
}

template <typename Table>
void dumpStats(const Table *t, int32_t (*countBucket)(const ring_link *))
{
    if (!t)
        return;
    int32_t min = 999999;
    int32_t max = 0;
    for (uint32_t i = 0; i < t->bucket_count; ++i) {
        std::printf("%i: ", static_cast<int>(i));
        const ring_link *head = t->buckets[i];
        if (!head) {
            std::printf("free");
        } else {
            const int32_t n = countBucket(head);
            std::printf("%i buckets", static_cast<int>(n));
            if (n < min)
                min = n;
            if (n > max)
                max = n;
        }
        std::printf("\n");
    }
    std::printf("min: %i max: %i sum: %i\n", static_cast<int>(min), static_cast<int>(max),
                static_cast<int>(t->count));
    std::fflush(stdout);
}

int32_t ringLength(const ring_link *head)
{
    int32_t n = 0;
    for (const ring_link *l = head->next; l != head; l = l->next)
        ++n;
    return n;
}

htab_node *findNode(const htab *t, const void *key)
{
    if (!t || !usableType(t->type))
        return nullptr;
    const ring_link *head = t->buckets[bucketOf(t, key)];
    if (!head)
        return nullptr;
    for (ring_link *l = head->next; l != head; l = l->next) {
        htab_node *node = reinterpret_cast<htab_node *>(l);
        if (t->type->compare(key, node->element) == 0)
            return node;
    }
    return nullptr;
}

ring_link *findLink(const ihtab *t, const void *key)
{
    if (!t || !usableType(t->type))
        return nullptr;
    const ring_link *head = t->buckets[bucketOf(t, key)];
    if (!head)
        return nullptr;
    for (ring_link *l = head->next; l != head; l = l->next)
        if (t->type->compare(key, l) == 0)
            return l;
    return nullptr;
}

template <typename Iter>
ring_link *nextLink(Iter *iter)
{
    auto *t = iter->table;
    if (!t)
        return nullptr;
    ring_link *l = reinterpret_cast<ring_link *>(iter->current);
    while (iter->bucket < t->bucket_count) {
        ring_link *head = t->buckets[iter->bucket];
        if (head) {
            l = l ? l->next : head->next;
            if (l != head)
                return l;
        }
        l = nullptr;
        ++iter->bucket;
    }
    return nullptr;
}

} // namespace

extern "C" {

htab *htab_new(uint32_t bucket_count, const type_desc *type)
{
    htab *t = static_cast<htab *>(sfl_alloc(sizeof(htab)));
    if (!t)
        return nullptr;
    if (!newBuckets(t, bucket_count, type)) {
        sfl_free(t);
        return nullptr;
    }
    t->replace_hook = nullptr;
    t->replace_argument = nullptr;
    return t;
}

int htab_insert(htab *t, void *element)
{
    if (!t || !usableType(t->type))
        return 0;
    ring_link *head = headFor(t, bucketOf(t, element));
    if (!head)
        return 0;
    htab_node *node = static_cast<htab_node *>(sfl_alloc(sizeof(htab_node)));
    if (!node)
        return 0;
    node->element = element;
    sfl_ring_link_before(node, head);
    ++t->count;
    return 1;
}

int htab_replace(htab *t, void *element)
{
    htab_node *node = findNode(t, element);
    if (!node)
        return htab_insert(t, element);
    if (t->type->hash(node->element) != t->type->hash(element))
        return 0;
    void *old = node->element;
    if (old == element)
        return 1;
    if (t->replace_hook)
        t->replace_hook(old, element, t->replace_argument);
    node->element = element;
    destroy(t->type, old);
    return 1;
}

void *htab_find(const htab *t, const void *key)
{
    htab_node *node = findNode(t, key);
    return node ? node->element : nullptr;
}

int htab_has(const htab *t, const void *key)
{
    return findNode(t, key) != nullptr;
}

int htab_take(htab *t, const void *key)
{
    htab_node *node = findNode(t, key);
    if (!node)
        return 0;
    sfl_ring_unlink(node);
    sfl_free(node);
    --t->count;
    return 1;
}

int htab_remove(htab *t, const void *key)
{
    htab_node *node = findNode(t, key);
    if (!node)
        return 0;
    void *element = node->element;
    sfl_ring_unlink(node);
    sfl_free(node);
    --t->count;
    destroy(t->type, element);
    return 1;
}

int32_t htab_count(const htab *t)
{
    return t ? t->count : 0;
}

void htab_clear(htab *t)
{
    if (!t)
        return;
    for (uint32_t i = 0; i < t->bucket_count; ++i) {
        ring_link *head = t->buckets[i];
        if (!head)
            continue;
        while (head->next != head) {
            htab_node *node = reinterpret_cast<htab_node *>(head->next);
            void *element = node->element;
            sfl_ring_unlink(node);
            sfl_free(node);
            destroy(t->type, element);
        }
        sfl_free(head);
        t->buckets[i] = nullptr;
    }
    t->count = 0;
}

void htab_free(htab *t)
{
    if (!t)
        return;
    htab_clear(t);
    sfl_free(t->buckets);
    sfl_free(t);
}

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
        htab_iter_init(iter, t);
    return iter;
}

void htab_iter_init(htab_iter *iter, htab *t)
{
    iter->table = t;
    iter->bucket = 0;
    iter->current = nullptr;
}

void htab_iter_reset(htab_iter *iter)
{
    if (iter)
        htab_iter_init(iter, iter->table);
}

void htab_iter_free(htab_iter *iter)
{
    sfl_free(iter);
}

void *htab_iter_next(htab_iter *iter)
{
    if (!iter)
        return nullptr;
    ring_link *l = nextLink(iter);
    iter->current = reinterpret_cast<htab_node *>(l);
    return l ? iter->current->element : nullptr;
}

void htab_dump_stats(const htab *t)
{
    dumpStats(t, ringLength);
}

ihtab *ihtab_new(uint32_t bucket_count, const type_desc *type)
{
    ihtab *t = static_cast<ihtab *>(sfl_alloc(sizeof(ihtab)));
    if (!t)
        return nullptr;
    if (!newBuckets(t, bucket_count, type)) {
        sfl_free(t);
        return nullptr;
    }
    t->replace_hook = nullptr;
    t->replace_argument = nullptr;
    t->after_hook = nullptr;
    t->after_argument = nullptr;
    return t;
}

int ihtab_insert(ihtab *t, void *element)
{
    if (!t || !element || !usableType(t->type))
        return 0;
    ring_link *head = headFor(t, bucketOf(t, element));
    if (!head)
        return 0;
    sfl_ring_link_before(element, head);
    ++t->count;
    return 1;
}

int ihtab_replace(ihtab *t, void *element)
{
    if (!element)
        return 0;
    ring_link *old = findLink(t, element);
    if (!old)
        return ihtab_insert(t, element);
    if (old == element)
        return 1;
    if (t->type->hash(old) != t->type->hash(element))
        return 0;
    if (t->replace_hook)
        t->replace_hook(old, element, t->replace_argument);
    sfl_ring_link_after(element, old);
    sfl_ring_unlink(old);
    if (t->after_hook)
        t->after_hook(old, element, t->after_argument);
    destroy(t->type, old);
    return 1;
}

void *ihtab_find(const ihtab *t, const void *key)
{
    return findLink(t, key);
}

int ihtab_take(ihtab *t, const void *key)
{
    ring_link *l = findLink(t, key);
    if (!l)
        return 0;
    sfl_ring_unlink(l);
    --t->count;
    return 1;
}

int ihtab_remove(ihtab *t, const void *key)
{
    ring_link *l = findLink(t, key);
    if (!l)
        return 0;
    sfl_ring_unlink(l);
    --t->count;
    destroy(t->type, l);
    return 1;
}

int32_t ihtab_count(const ihtab *t)
{
    return t ? t->count : 0;
}

void ihtab_clear(ihtab *t)
{
    if (!t)
        return;
    for (uint32_t i = 0; i < t->bucket_count; ++i) {
        ring_link *head = t->buckets[i];
        if (!head)
            continue;
        while (head->next != head) {
            ring_link *l = head->next;
            sfl_ring_unlink(l);
            destroy(t->type, l);
        }
        sfl_free(head);
        t->buckets[i] = nullptr;
    }
    t->count = 0;
}

void ihtab_free(ihtab *t)
{
    if (!t)
        return;
    ihtab_clear(t);
    sfl_free(t->buckets);
    sfl_free(t);
}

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
    t->after_hook = hook;
    t->after_argument = argument;
}

ihtab_iter *ihtab_iter_new(ihtab *t)
{
    ihtab_iter *iter = static_cast<ihtab_iter *>(sfl_alloc(sizeof(ihtab_iter)));
    if (iter) {
        iter->table = t;
        iter->bucket = 0;
        iter->current = nullptr;
    }
    return iter;
}

void ihtab_iter_reset(ihtab_iter *iter)
{
    if (!iter)
        return;
    iter->bucket = 0;
    iter->current = nullptr;
}

void *ihtab_iter_next(ihtab_iter *iter)
{
    if (!iter)
        return nullptr;
    iter->current = nextLink(iter);
    return iter->current;
}

void ihtab_iter_free(ihtab_iter *iter)
{
    sfl_free(iter);
}

void ihtab_dump_stats(const ihtab *t)
{
    dumpStats(t, ringLength);
}

} // extern "C"
