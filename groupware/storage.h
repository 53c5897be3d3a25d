/*
** The object storage registry: every kind of groupware object is reached
** through a storage backend registered by name ("contact_db", "note_db",
** "event_db", "folder_db", "cuser_db", "cgroup_db"). A backend builds
** selection texts and keys for objects, selects ids or objects, counts,
** stores and deletes rows of one database handle.
**
** Observers watch a backend on one handle: the id of every object stored
** or deleted on that handle is queued and handed to the first matching
** observer after the handle's next outermost COMMIT. The outermost ROLLBACK
** drops the queued notices of the handle, since their changes are gone.
** The handle's hooks name the backend, so a hook that outlives the
** registry finds nothing and does nothing.
*/
#ifndef GROUPWARE_STORAGE_H
#define GROUPWARE_STORAGE_H

#include "csupport/cs_thread.h"
#include "groupware/dbvh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Notice flags of a backend. */
#define STORAGE_TAKES_DELETED 1
#define STORAGE_TAKES_STORED 2

/* Notice kinds. */
#define STORAGE_NOTICE_DELETED 1
#define STORAGE_NOTICE_STORED 2

/* What store and delete answer when a backend has no function for them. */
#define STORAGE_NOT_SUPPORTED 3

typedef struct object_storage_backend object_storage_backend;
typedef struct storage_iter storage_iter;
typedef struct storage_observer storage_observer;

/* A new selection text (table and WHERE condition) or key of the object;
** none when there is none. The caller frees it with sfl_free. */
typedef char *(*storage_text_fn)(dbh *db, const void *object);
/* An iterator over the selection (none: the backend's default, if any). */
typedef storage_iter *(*storage_select_fn)(dbh *db, const char *selection);
typedef int (*storage_count_fn)(dbh *db, const char *selection);
typedef int (*storage_store_fn)(dbh *db, void *object);
typedef int (*storage_delete_fn)(dbh *db, const char *selection);
/* Nonzero when a notice of the handle belongs to the observer's handle. */
typedef int (*storage_handles_fn)(dbh *observed, dbh *db);
/* Told of every observer added (flag 1) and removed (flag 0). */
typedef int (*storage_change_fn)(object_storage_backend *backend, int observer_id, dbh *db, int flag);
/* Receives one notice; the id is valid during the call only. */
typedef void (*storage_notice_fn)(storage_observer *observer, const char *id);

struct object_storage_backend
{
    const char *name; /* not copied: the registering code keeps it */
    storage_text_fn where_for_object;
    storage_text_fn key_of_object;
    storage_select_fn select_ids;
    storage_select_fn select_objects;
    storage_count_fn count;
    storage_store_fn store;
    storage_delete_fn remove;
    storage_handles_fn compare_handles;
    storage_change_fn change_hook; /* or none: then no observers */
    ring_link observers; /* storage_observer records in the order added */
    int flags; /* STORAGE_TAKES_*, recomputed on every add and remove */
    cs_mutex lock; /* guards observers, flags and notice queues */
};

struct storage_observer
{
    ring_link links; /* place in the backend's observers */
    int id; /* from the program-wide observer counter */
    dbh *db; /* the observed handle */
    void *argument; /* the caller's */
    storage_notice_fn deleted; /* or none */
    storage_notice_fn stored; /* or none */
    ring_link notices; /* storage_notice records, oldest first */
};

typedef struct storage_notice
{
    ring_link links;
    char *id; /* owned */
    int kind; /* STORAGE_NOTICE_* */
} storage_notice;

/* An id or object iterator of a backend's select functions. */
struct storage_iter
{
    dbvh *rs; /* the record set being stepped */
    void (*close)(storage_iter *iter); /* frees what the backend made */
    void *(*next)(storage_iter *iter); /* object iterators: the next new object */
    const char *(*next_id)(storage_iter *iter); /* id iterators: the next id */
    const char *key_column; /* id iterators: the column of the id */
};

/* Makes the registry when it does not exist; 0 when out of memory. */
int storage_registry_create(void);
/* Frees the registry with every backend: each change hook hears of each
** observer with flag 0, then observers, notices and locks go. */
void storage_registry_free(void);

/* Adds a backend under the name (no duplicate check: the first one of a
** name is found); missing functions answer none, -1 (count) or 3 (store,
** delete), and handles compare equal when they are the same. 0 without a
** registry or when out of memory. */
int storage_register(const char *name, storage_text_fn where_for_object, storage_text_fn key_of_object,
    storage_select_fn select_ids, storage_select_fn select_objects, storage_count_fn count, storage_store_fn store,
    storage_delete_fn remove, storage_handles_fn compare_handles, storage_change_fn change_hook);
/* The backend of the name, or none. */
object_storage_backend *storage_find(const char *name);
/* The descriptor "object_storage_backend": destroy, compare and hash by name. */
const type_desc *object_storage_backend_type(void);

/* The selection text that selects exactly the object; new, or none. */
char *storage_where_for(const char *name, dbh *db, const void *object);
/* The object's key (its id); new, or none. */
char *storage_key_of(const char *name, dbh *db, const void *object);
/* Iterators over the ids or objects of the selection; none for a name that
** is not registered. */
storage_iter *storage_select_ids(const char *name, dbh *db, const char *selection);
storage_iter *storage_select(const char *name, dbh *db, const char *selection);
/* The number of rows of the selection; -1 for a name that is not registered. */
int storage_count(const char *name, dbh *db, const char *selection);
/* Queues a stored notice when some observer takes them, then stores; the
** backend's result, 0 for a name that is not registered. */
int storage_store(const char *name, dbh *db, void *object);
/* Queues a deleted notice per selected id when some observer takes them,
** then deletes; the backend's result, 0 for a name that is not registered. */
int storage_delete(const char *name, dbh *db, const char *selection);
/* storage_delete with the object's selection text; 0 when it has none. */
int storage_delete_object(const char *name, dbh *db, const void *object);

/* The next object (the caller owns it) or none. */
void *storage_iter_next(storage_iter *iter);
/* The next id (owned by the iterator's current row) or none. */
const char *storage_iter_next_id(storage_iter *iter);
/* Runs the close function and frees the iterator; none does nothing. */
void storage_iter_free(storage_iter *iter);

/* Adds an observer of the backend on the handle; its id, -1 when the name
** is not registered, the backend has no change hook or memory ran out. */
int storage_observer_add(
    const char *name, dbh *db, void *argument, storage_notice_fn deleted, storage_notice_fn stored);
/* Removes the observer with its queued notices (no callbacks); 1 when found. */
int storage_observer_remove(const char *name, int observer_id);
/* Hands the handle's queued notices to its first matching observer. */
void storage_notify(dbh *db, object_storage_backend *backend);
/* Drops the handle's queued notices of the backend without delivering them. */
void storage_drop_notices(dbh *db, object_storage_backend *backend);

/* The change hook of the groupware backends: flag 1 adds the delivery as a
** commit hook and the dropping as a rollback hook of the handle (once per
** handle and backend) and answers 1; flag 0 does nothing and answers 0. */
int storage_handle_hooks(object_storage_backend *backend, int observer_id, dbh *db, int flag);
/* The compare of the groupware backends: equal serial numbers. */
int storage_same_serial(dbh *observed, dbh *db);

#ifdef __cplusplus
}
#endif

#endif
