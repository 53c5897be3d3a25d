/*
** Address entries of contacts.
*/
#include "groupware/address.h"

#include "groupware/gw_object.h"

#include <string.h>

/* Creates, copies, orders and frees address entries, which own six heap strings and embed the
   gw_subobject that holds their id. Copying goes through address_new and the same text setter the
   public setters use, and a copy that fails halfway is released by address_free. The descriptor at
   the end offers destroy, compare and copy through void pointers, so generic code can handle
   entries without knowing their type. */
address_object *address_new(void)
{
    address_object *entry = sfl_calloc(sizeof *entry);
    /* On failure only the block is released, because address_free would also deinit a sub that
       never finished its init. */
    if (entry && !gw_subobject_init(&entry->sub)) {
        sfl_free(entry);
        return NULL;
    }
    return entry;
}

void address_free(address_object *entry)
{
    if (!entry)
        return;
    sfl_free(entry->street);
    sfl_free(entry->zip);
    sfl_free(entry->city);
    sfl_free(entry->country);
    sfl_free(entry->province);
    sfl_free(entry->description);
    gw_subobject_deinit(&entry->sub);
    sfl_free(entry);
}

address_object *address_dup(const address_object *entry)
{
    if (!entry)
        return NULL;
    address_object *copy = address_new();
    if (!copy)
        return NULL;
    copy->kind = entry->kind;
    /* The chain stops at the first failure. address_free can then release the half-filled copy,
       since text fields not yet reached are still null. The id copy replaces the fresh one from
       address_new. */
    if (!gw_subobject_copy_id(&copy->sub, &entry->sub) || !gw_object_text_set(&copy->street, entry->street)
        || !gw_object_text_set(&copy->zip, entry->zip) || !gw_object_text_set(&copy->city, entry->city)
        || !gw_object_text_set(&copy->country, entry->country) || !gw_object_text_set(&copy->province, entry->province)
        || !gw_object_text_set(&copy->description, entry->description)) {
        address_free(copy);
        return NULL;
    }
    return copy;
}

/* ADDRESS_TEXT(zip) defines address_set_zip and address_zip. A null entry makes the setter return
   0, the same as a failed copy. The getter hands out the entry's own pointer, which the caller
   must not free. */
#define ADDRESS_TEXT(field)                                                                                            \
    int address_set_##field(address_object *entry, const char *text)                                                   \
    {                                                                                                                  \
        return entry ? gw_object_text_set(&entry->field, text) : 0;                                                    \
    }                                                                                                                  \
    const char *address_##field(const address_object *entry) { return entry ? entry->field : NULL; }

ADDRESS_TEXT(street)
ADDRESS_TEXT(zip)
ADDRESS_TEXT(city)
ADDRESS_TEXT(country)
ADDRESS_TEXT(province)
ADDRESS_TEXT(description)

void address_set_kind(address_object *entry, int kind)
{
    if (entry)
        entry->kind = kind;
}

int address_kind(const address_object *entry) { return entry ? entry->kind : 0; }

int address_compare(const address_object *a, const address_object *b)
{
    /* The street decides only when the ids tie. */
    const int r = gw_subobject_compare_ids(a ? &a->sub : NULL, b ? &b->sub : NULL);
    if (r)
        return r;
    const char *x = a ? a->street : NULL, *y = b ? b->street : NULL;
    /* At least one street is null here, so x == y holds only when both are. */
    if (!x || !y)
        return x == y ? 0 : (x ? 1 : -1);
    /* strcmp may return any magnitude, so a result like -7 is reduced to -1. */
    const int s = strcmp(x, y);
    return s == 0 ? 0 : (s < 0 ? -1 : 1);
}

/* These wrappers have the void pointer signatures the descriptor needs; calling the typed
   functions through mismatched pointer types would be undefined. */
static void destroy_entry(void *element) { address_free(element); }

static int compare_entries(const void *a, const void *b) { return address_compare(a, b); }

static void *copy_entry(const void *element) { return address_dup(element); }

/* The initialiser is positional, so its order must follow the members of type_desc. */
static const type_desc address_type_desc
    = { destroy_entry, compare_entries, NULL, copy_entry, NULL, "address_object", sizeof(address_object) };

const type_desc *address_object_type(void) { return &address_type_desc; }
