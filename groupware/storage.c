/*
** The storage registry, its observers and their notice queues.
*/
#include "groupware/storage.h"

#include "groupware/gw_object.h"

#include <string.h>

/* Buckets of the registry's table. */
#define STORAGE_REGISTRY_BUCKETS 17

/* Maps backend names to sets of functions and tells observers of a database handle which ids were
   stored or deleted through it. The calls by name look the backend up and pass the work on, while
   a store or delete first queues notices on the first observer whose handle matches. With
   storage_handle_hooks as the change hook, a commit delivers those notices through storage_notify
   and a rollback discards them through storage_drop_notices. The backend's lock covers its
   observer ring, the queues and the flags while they are in use. The registry has to be created
   before a backend can be registered. */
static htab *registry;
/* Observer ids count across all backends and registries of the program. */
static int next_observer_id;

/* ---- defaults of a backend registered without a function ---- */

static char *no_text(dbh *db, const void *object)
{
    (void)db;
    (void)object;
    return NULL;
}

static storage_iter *no_iter(dbh *db, const char *selection)
{
    (void)db;
    (void)selection;
    return NULL;
}

static int no_count(dbh *db, const char *selection)
{
    (void)db;
    (void)selection;
    /* The same answer storage_count gives for an unknown name, so a caller cannot tell the two
       apart and must not take it for an empty result. */
    return -1;
}

static int no_store(dbh *db, void *object)
{
    (void)db;
    (void)object;
    return STORAGE_NOT_SUPPORTED;
}

static int no_delete(dbh *db, const char *selection)
{
    (void)db;
    (void)selection;
    return STORAGE_NOT_SUPPORTED;
}

/* Plain pointer identity, so two handles open on the same database count as different unless the
   backend brings its own comparison. */
static int same_handle(dbh *observed, dbh *db) { return observed == db; }

/* ---- notices and observers ---- */

static void notice_free(storage_notice *notice)
{
    /* The notice itself is passed as the ring link, and ring links are cast back to notices, so
       the link has to stay at the start of the struct. */
    sfl_ring_unlink(notice);
    sfl_free(notice->id);
    sfl_free(notice);
}

static void notices_free(ring_link *head)
{
    /* Ends because notice_free unlinks each notice, which moves head->next on to the following
       one. */
    while (!sfl_ring_empty(head))
        notice_free((storage_notice *)head->next);
}

static void observer_free(storage_observer *observer)
{
    sfl_ring_unlink(observer);
    notices_free(&observer->notices);
    sfl_free(observer);
}

/* Rebuilds the union of what the observers want from scratch, since after a removal another
   observer may still need the same bit. Call under the lock once the ring has changed. */
static void recompute_flags(object_storage_backend *backend)
{
    int flags = 0;
    for (ring_link *l = backend->observers.next; l != &backend->observers; l = l->next) {
        const storage_observer *o = (const storage_observer *)l;
        if (o->deleted)
            flags |= STORAGE_TAKES_DELETED;
        if (o->stored)
            flags |= STORAGE_TAKES_STORED;
    }
    backend->flags = flags;
}

/* The first observer whose handle compares equal; call under the lock. */
static storage_observer *first_observer_of(object_storage_backend *backend, dbh *db)
{
    for (ring_link *l = backend->observers.next; l != &backend->observers; l = l->next) {
        storage_observer *o = (storage_observer *)l;
        if (backend->compare_handles(o->db, db))
            return o;
    }
    return NULL;
}

/* Gives a snapshot taken under the lock, which lets a store or delete skip building keys or
   selecting ids when no observer wants them. */
static int backend_flags(object_storage_backend *backend)
{
    mutex_lock(&backend->lock);
    const int flags = backend->flags;
    mutex_unlock(&backend->lock);
    return flags;
}

/* Queues a copy of the id for the handle's first observer; without one
** nothing is kept. */
static void queue_notice(object_storage_backend *backend, dbh *db, const char *id, int kind)
{
    if (id == NULL)
        return;
    mutex_lock(&backend->lock);
    storage_observer *observer = first_observer_of(backend, db);
    if (observer != NULL) {
        storage_notice *notice = sfl_calloc(sizeof *notice);
        char *copy = notice != NULL ? sfl_strdup(id) : NULL;
        /* One test covers both allocations, as copy stays NULL when the notice could not be had.
           The loss is only logged, so the store or delete that caused the notice still goes ahead. */
        if (copy == NULL) {
            sfl_free(notice);
            dbh_log("storage: out of memory, a notice of %s is lost", backend->name);
        } else {
            notice->id = copy;
            notice->kind = kind;
            /* Linking before the head appends at the tail, so notices are delivered in the order
               they were queued. */
            sfl_ring_link_before(notice, &observer->notices);
        }
    }
    mutex_unlock(&backend->lock);
}

/* ---- the registry ---- */

static void backend_destroy(void *element)
{
    object_storage_backend *backend = element;
    if (backend == NULL)
        return;
    while (!sfl_ring_empty(&backend->observers)) {
        storage_observer *o = (storage_observer *)backend->observers.next;
        /* Each remaining observer is signed off with flag 0 while its id and handle are still
           readable, then freed. No lock is taken here, so nothing else may be using the backend. */
        if (backend->change_hook != NULL)
            backend->change_hook(backend, o->id, o->db, 0);
        observer_free(o);
    }
    mutex_destroy(&backend->lock);
    sfl_free(backend);
}

static int backend_compare(const void *a, const void *b)
{
    return strcmp(((const object_storage_backend *)a)->name, ((const object_storage_backend *)b)->name);
}

/* Hashes the same field that backend_compare compares, as equal names must land in the same
   bucket. */
static uint32_t backend_hash(const void *element) { return text_hash(((const object_storage_backend *)element)->name); }

static const type_desc backend_type = { backend_destroy, backend_compare, backend_hash, NULL, NULL,
    "object_storage_backend", sizeof(object_storage_backend) };

const type_desc *object_storage_backend_type(void) { return &backend_type; }

/* May be called again: an existing registry is kept with its backends, and the answer is still 1. */
int storage_registry_create(void)
{
    if (registry == NULL)
        registry = htab_new(STORAGE_REGISTRY_BUCKETS, &backend_type);
    return registry != NULL;
}

void storage_registry_free(void)
{
    htab *table = registry;
    /* Hooks still on handles look backends up by name: none from here on. */
    registry = NULL;
    htab_free(table);
}

int storage_register(const char *name, storage_text_fn where_for_object, storage_text_fn key_of_object,
    storage_select_fn select_ids, storage_select_fn select_objects, storage_count_fn count, storage_store_fn store,
    storage_delete_fn remove, storage_handles_fn compare_handles, storage_change_fn change_hook)
{
    if (registry == NULL || name == NULL)
        return 0;
    object_storage_backend *backend = sfl_calloc(sizeof *backend);
    if (backend == NULL)
        return 0;
    /* The pointer is kept, not copied, and later serves as table key and hook key, so the caller's
       text must outlive the registry and the handles that carry the hooks. */
    backend->name = name;
    /* Missing functions are replaced by defaults so that the calls by name can use these pointers
       without testing them. Only change_hook may stay NULL, which means the backend takes no
       observers. */
    backend->where_for_object = where_for_object ? where_for_object : no_text;
    backend->key_of_object = key_of_object ? key_of_object : no_text;
    backend->select_ids = select_ids ? select_ids : no_iter;
    backend->select_objects = select_objects ? select_objects : no_iter;
    backend->count = count ? count : no_count;
    backend->store = store ? store : no_store;
    backend->remove = remove ? remove : no_delete;
    backend->compare_handles = compare_handles ? compare_handles : same_handle;
    backend->change_hook = change_hook;
    sfl_ring_init(&backend->observers);
    if (!mutex_init(&backend->lock)) {
        sfl_free(backend);
        return 0;
    }
    /* Until the insertion succeeds the backend belongs to this function, which therefore undoes
       the lock and the allocation itself. */
    if (!htab_insert(registry, backend)) {
        mutex_destroy(&backend->lock);
        sfl_free(backend);
        return 0;
    }
    return 1;
}

object_storage_backend *storage_find(const char *name)
{
    if (registry == NULL || name == NULL)
        return NULL;
    /* A search key on the stack with only the name set; this is enough because hashing and
       comparing read no other field. */
    object_storage_backend key;
    key.name = name;
    return htab_find(registry, &key);
}

/* ---- operations by name ---- */

char *storage_where_for(const char *name, dbh *db, const void *object)
{
    object_storage_backend *b = storage_find(name);
    return b ? b->where_for_object(db, object) : NULL;
}

char *storage_key_of(const char *name, dbh *db, const void *object)
{
    object_storage_backend *b = storage_find(name);
    return b ? b->key_of_object(db, object) : NULL;
}

storage_iter *storage_select_ids(const char *name, dbh *db, const char *selection)
{
    object_storage_backend *b = storage_find(name);
    return b ? b->select_ids(db, selection) : NULL;
}

storage_iter *storage_select(const char *name, dbh *db, const char *selection)
{
    object_storage_backend *b = storage_find(name);
    return b ? b->select_objects(db, selection) : NULL;
}

int storage_count(const char *name, dbh *db, const char *selection)
{
    object_storage_backend *b = storage_find(name);
    return b ? b->count(db, selection) : -1;
}

int storage_store(const char *name, dbh *db, void *object)
{
    object_storage_backend *b = storage_find(name);
    if (b == NULL)
        return 0;
    /* The notice is queued before the store runs and stays queued even if the store fails; it is
       the later commit or rollback that decides its fate. A NULL key queues nothing. */
    if (backend_flags(b) & STORAGE_TAKES_STORED) {
        char *key = b->key_of_object(db, object);
        queue_notice(b, db, key, STORAGE_NOTICE_STORED);
        sfl_free(key);
    }
    return b->store(db, object);
}

int storage_delete(const char *name, dbh *db, const char *selection)
{
    object_storage_backend *b = storage_find(name);
    if (b == NULL)
        return 0;
    if (backend_flags(b) & STORAGE_TAKES_DELETED) {
        /* The ids are read before the removal, because afterwards the selection would no longer
           find them. A backend without select_ids yields a NULL iterator, which the loop and the
           free both accept. */
        storage_iter *ids = b->select_ids(db, selection);
        const char *id;
        while ((id = storage_iter_next_id(ids)) != NULL)
            queue_notice(b, db, id, STORAGE_NOTICE_DELETED);
        storage_iter_free(ids);
    }
    return b->remove(db, selection);
}

int storage_delete_object(const char *name, dbh *db, const void *object)
{
    char *selection = storage_where_for(name, db, object);
    /* Without a selection nothing is deleted. A backend registered without where_for_object
       therefore ends here with 0 and never reaches its remove function. */
    if (selection == NULL)
        return 0;
    const int result = storage_delete(name, db, selection);
    sfl_free(selection);
    return result;
}

/* ---- iterators ---- */

void *storage_iter_next(storage_iter *iter) { return iter != NULL && iter->next != NULL ? iter->next(iter) : NULL; }

const char *storage_iter_next_id(storage_iter *iter)
{
    return iter != NULL && iter->next_id != NULL ? iter->next_id(iter) : NULL;
}

void storage_iter_free(storage_iter *iter)
{
    if (iter == NULL)
        return;
    if (iter->close != NULL)
        iter->close(iter);
    /* The iterator's memory is released here, so a close function must free only what the iterator
       holds and not the iterator itself. */
    sfl_free(iter);
}

/* ---- observers ---- */

int storage_observer_add(const char *name, dbh *db, void *argument, storage_notice_fn deleted, storage_notice_fn stored)
{
    object_storage_backend *b = storage_find(name);
    if (b == NULL || b->change_hook == NULL)
        return -1;
    storage_observer *observer = sfl_calloc(sizeof *observer);
    if (observer == NULL)
        return -1;
    /* Ids start at 0, so 0 is a valid observer and only -1 means failure. */
    observer->id = next_observer_id++;
    observer->db = db;
    observer->argument = argument;
    observer->deleted = deleted;
    observer->stored = stored;
    sfl_ring_init(&observer->notices);
    mutex_lock(&b->lock);
    b->change_hook(b, observer->id, db, 1);
    /* Appended at the tail, so among observers with equal handles the earliest one added receives
       the notices and later ones get none until it is removed. */
    sfl_ring_link_before(observer, &b->observers);
    recompute_flags(b);
    mutex_unlock(&b->lock);
    return observer->id;
}

int storage_observer_remove(const char *name, int observer_id)
{
    object_storage_backend *b = storage_find(name);
    if (b == NULL)
        return 0;
    int found = 0;
    mutex_lock(&b->lock);
    for (ring_link *l = b->observers.next; l != &b->observers; l = l->next) {
        storage_observer *o = (storage_observer *)l;
        if (o->id == observer_id) {
            /* Called without a NULL test because storage_observer_add refuses backends that have
               no change hook, so an observer in the ring implies one. */
            b->change_hook(b, o->id, o->db, 0);
            observer_free(o);
            recompute_flags(b);
            found = 1;
            break;
        }
    }
    mutex_unlock(&b->lock);
    return found;
}

void storage_notify(dbh *db, object_storage_backend *backend)
{
    if (backend == NULL)
        return;
    mutex_lock(&backend->lock);
    storage_observer *o = first_observer_of(backend, db);
    if (o != NULL) {
        /* Taken off the queue first: a callback that stores again queues
        ** for the next delivery, not into this one. */
        ring_link pending;
        sfl_ring_init(&pending);
        /* Moves the whole chain to the local head: a queue of A and B becomes pending, A, B,
           pending, and the old head is reset to empty. An empty queue must be skipped, since its
           next is the head itself and would be taken for a notice. */
        if (!sfl_ring_empty(&o->notices)) {
            pending.next = o->notices.next;
            pending.prev = o->notices.prev;
            pending.next->prev = &pending;
            pending.prev->next = &pending;
            sfl_ring_init(&o->notices);
        }
        while (!sfl_ring_empty(&pending)) {
            storage_notice *n = (storage_notice *)pending.next;
            storage_notice_fn callback = n->kind == STORAGE_NOTICE_STORED ? o->stored : o->deleted;
            /* The flags are shared by the backend's observers, so a queue can hold a kind its
               observer does not take. If one handle's observer wants only deletions and another's
               only stores, a store on the first handle still queues a notice, which is dropped
               here. */
            if (callback != NULL)
                callback(o, n->id);
            notice_free(n);
        }
    }
    mutex_unlock(&backend->lock);
}

void storage_drop_notices(dbh *db, object_storage_backend *backend)
{
    if (backend == NULL)
        return;
    mutex_lock(&backend->lock);
    storage_observer *o = first_observer_of(backend, db);
    if (o != NULL)
        notices_free(&o->notices);
    mutex_unlock(&backend->lock);
}

/* ---- the change hook and compare of the groupware backends ---- */

/* The hooks carry the backend's name, not its address: after the registry
** is gone they find nothing. */
static void deliver_hook(dbh *db, const char *key) { storage_notify(db, storage_find(key)); }

static void drop_hook(dbh *db, const char *key) { storage_drop_notices(db, storage_find(key)); }

int storage_handle_hooks(object_storage_backend *backend, int observer_id, dbh *db, int flag)
{
    (void)observer_id;
    /* Signing off leaves the hooks on the handle; they do no harm there, as a later commit or
       rollback finds no matching observer and does nothing. */
    if (flag == 0 || backend == NULL || db == NULL)
        return 0;
    /* Both add nothing when the handle has the key already. */
    dbh_add_commit_hook(db, deliver_hook, backend->name);
    dbh_add_rollback_hook(db, drop_hook, backend->name);
    return 1;
}

/* Treats different handles with the same serial_id as one, so a change made through either reaches
   the observer. A NULL handle matches nothing, not even another NULL, unlike same_handle. */
int storage_same_serial(dbh *observed, dbh *db)
{
    return observed != NULL && db != NULL && observed->serial_id == db->serial_id;
}
