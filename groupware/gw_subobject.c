/*
** The ovm_id that begins every sub-object, and the lookups by it in lists.
*/
#include "groupware/gw_subobject.h"

#include "csupport/util_text.h"
#include "groupware/gw_object.h"

#include <string.h>

/* Gives entries an owned id of random digits and finds them by it in lists. gw_subobject_init
   clears the pointer before calling gw_subobject_renew_id, which frees the previous id and would
   otherwise free an undefined pointer. The list functions read each element as a gw_subobject, so
   that struct has to come first in any entry type kept in such a list. */
int gw_subobject_init(gw_subobject *entry)
{
    if (!entry)
        return 0;
    entry->ovm_id = NULL;
    return gw_subobject_renew_id(entry);
}

int gw_subobject_renew_id(gw_subobject *entry)
{
    if (!entry)
        return 0;
    char *id = sfl_alloc(GW_SUBOBJECT_ID_DIGITS + 1);
    if (!id)
        return 0;
    util_random_digits(id, GW_SUBOBJECT_ID_DIGITS);
    sfl_free(entry->ovm_id);
    entry->ovm_id = id;
    return 1;
}

int gw_subobject_set_id(gw_subobject *entry, const char *id)
{
    return entry ? gw_object_text_set(&entry->ovm_id, id) : 0;
}

const char *gw_subobject_id(const gw_subobject *entry) { return entry ? entry->ovm_id : NULL; }

void gw_subobject_deinit(gw_subobject *entry)
{
    if (!entry)
        return;
    sfl_free(entry->ovm_id);
    entry->ovm_id = NULL;
}

int gw_subobject_copy_id(gw_subobject *target, const gw_subobject *source)
{
    if (!target || !source)
        return 0;
    return target == source ? 1 : gw_object_text_set(&target->ovm_id, source->ovm_id);
}

int gw_subobject_compare_ids(const gw_subobject *a, const gw_subobject *b)
{
    return gw_object_text_compare(a ? a->ovm_id : NULL, b ? b->ovm_id : NULL);
}

int32_t gw_subobject_list_index(const dlist *list, const char *ovm_id)
{
    if (!list || !ovm_id)
        return -1;
    int32_t index = 0;
    /* The list is circular and its head ends the walk. Empty elements are skipped but still
       counted, so the index fits dlist_get: a match behind one empty element gives 1. */
    for (const dlist_node *n = list->next; n != (const dlist_node *)list; n = n->next, ++index) {
        const gw_subobject *entry = n->element;
        /* An entry without an id matches the empty text. */
        if (entry && strcmp(entry->ovm_id ? entry->ovm_id : "", ovm_id) == 0)
            return index;
    }
    return -1;
}

void *gw_subobject_list_find(const dlist *list, const char *ovm_id)
{
    const int32_t index = gw_subobject_list_index(list, ovm_id);
    return index < 0 ? NULL : dlist_get(list, index);
}
