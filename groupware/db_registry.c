/*
** The registry of open databases: a kvg table of 13 buckets whose values
** close their handle when they are removed.
*/
#include "groupware/db_registry.h"

#include "csupport/cs_log.h"

/* One registered database: the entry owns the handle, and entry_destroy closes it when the kvg
   holding the entry is removed or freed. */
typedef struct db_registry_entry
{
    dbh *db;
    db_registry_callback callback; /* what prepared the file */
} db_registry_entry;

static void entry_destroy(void *value)
{
    db_registry_entry *e = (db_registry_entry *)value;
    if (e == NULL)
        return;
    dbh_delete(e->db);
    sfl_free(e);
}

/* Gives either a complete registry or none: when the table cannot be made, the outer structure is
   freed again. */
db_registry *db_registry_new(void)
{
    db_registry *r = (db_registry *)sfl_calloc(sizeof *r);
    if (r == NULL)
        return NULL;
    r->entries = htab_new(13, kvg_type());
    if (r->entries == NULL) {
        sfl_free(r);
        last_call_failed = 1;
        return NULL;
    }
    return r;
}

void db_registry_free(db_registry *registry)
{
    if (registry == NULL)
        return;
    htab_free(registry->entries);
    sfl_free(registry);
}

void db_registry_clear(db_registry *registry)
{
    if (registry != NULL)
        htab_clear(registry->entries);
}

dbh *db_registry_open(
    db_registry *registry, const char *name, const char *path, db_registry_callback callback, void *argument)
{
    if (registry == NULL || name == NULL || path == NULL)
        return NULL;
    log_write("open database file %s\n", path);
    /* Ownership moves step by step: from the local handle to the entry, then to the kvg, then to
       the table. Each failure branch below releases the outermost owner so far, so the handle is
       closed exactly once. */
    dbh *db = dbh_new(path);
    if (db == NULL)
        return NULL;
    db_registry_entry *e = (db_registry_entry *)sfl_calloc(sizeof *e);
    if (e == NULL) {
        dbh_delete(db);
        last_call_failed = 1;
        return NULL;
    }
    e->db = db;
    e->callback = callback;
    kvg *element = kvg_new(name, e, entry_destroy);
    if (element == NULL) {
        entry_destroy(e);
        last_call_failed = 1;
        return NULL;
    }
    if (!htab_insert(registry->entries, element)) {
        kvg_free(element); /* closes the handle with the entry */
        last_call_failed = 1;
        return NULL;
    }
    /* The callback runs after registration and returns nothing, so the handle is given back, and
       stays registered, whatever the callback achieved. */
    if (callback != NULL)
        callback(db, argument);
    return db;
}

dbh *db_registry_find(db_registry *registry, const char *name)
{
    if (registry == NULL || name == NULL)
        return NULL;
    /* A key on the stack, for comparison only: it has no value and no destructor. The handle
       returned still belongs to the registry. */
    kvg key = { (char *)name, NULL, NULL };
    const kvg *found = (const kvg *)htab_find(registry->entries, &key);
    return found != NULL ? ((const db_registry_entry *)found->value)->db : NULL;
}

int db_registry_close(db_registry *registry, const char *name)
{
    if (registry == NULL || name == NULL)
        return 0;
    /* Removing the element runs its destructor, so pointers to this handle must not be used
       afterwards. */
    kvg key = { (char *)name, NULL, NULL };
    return htab_remove(registry->entries, &key);
}
