/*
** The base object of every groupware kind, and the owned-text helpers.
*/
#include "groupware/gw_object.h"

#include "csupport/util_text.h"

#include <string.h>

/* Manages the id and the property map that an object owns, and the text helpers behind them.
   gw_object_init must come first, on an object that owns nothing yet, since it overwrites the
   pointers without freeing them. The map stays none until a property is set or copied in, so the
   functions that read or remove properties check for it. */
void gw_object_init(gw_object *object)
{
    if (!object)
        return;
    object->ref_count = 1;
    object->id = NULL;
    object->properties = NULL;
}

void gw_object_deinit(gw_object *object)
{
    if (!object)
        return;
    sfl_free(object->id);
    object->id = NULL;
    prop_free(object->properties);
    object->properties = NULL;
}

int gw_object_copy(gw_object *target, const gw_object *source)
{
    if (!target || !source)
        return 0;
    if (target == source)
        return 1;
    /* The id is replaced before the map is touched, so a later failure leaves the target with the
       new id but without all of the source's properties. The reference count is not copied. */
    if (!gw_object_text_set(&target->id, source->id))
        return 0;
    if (!source->properties) {
        prop_free(target->properties);
        target->properties = NULL;
        return 1;
    }
    if (!target->properties && !(target->properties = prop_new()))
        return 0;
    return prop_copy(target->properties, source->properties);
}

int gw_object_new_id(gw_object *object)
{
    if (!object)
        return 0;
    char *id = sfl_alloc(GW_OBJECT_ID_DIGITS + 1);
    if (!id)
        return 0;
    util_random_digits(id, GW_OBJECT_ID_DIGITS);
    sfl_free(object->id);
    object->id = id;
    return 1;
}

int gw_object_set_id(gw_object *object, const char *id) { return object ? gw_object_text_set(&object->id, id) : 0; }

const char *gw_object_id(const gw_object *object) { return object ? object->id : NULL; }

int gw_object_set_property(gw_object *object, const char *name, const char *text)
{
    if (!object || !name)
        return 0;
    if (!object->properties && !(object->properties = prop_new()))
        return 0;
    return prop_set(object->properties, name, text);
}

int gw_object_remove_property(gw_object *object, const char *name)
{
    if (!object || !object->properties || !name)
        return 0;
    kv probe = { (char *)name, NULL };
    if (!htab_remove(object->properties->table, &probe))
        return 0;
    /* The entry was taken straight from the table beneath the map, so the changed mark has to be
       set by hand. */
    object->properties->changed = 1;
    return 1;
}

const char *gw_object_property(const gw_object *object, const char *name)
{
    if (!object || !object->properties || !name || !prop_has(object->properties, name))
        return NULL;
    return prop_get(object->properties, name);
}

int gw_object_text_set(char **slot, const char *text)
{
    if (!slot)
        return 0;
    char *copy = NULL;
    /* The copy is made before the old text is freed, so text may be the slot's own current text. */
    if (text && !(copy = sfl_strdup(text)))
        return 0;
    sfl_free(*slot);
    *slot = copy;
    return 1;
}

int gw_object_text_compare(const char *a, const char *b)
{
    const int r = strcmp(a ? a : "", b ? b : "");
    /* Brings strcmp's result, of which only the sign is fixed, down to -1, 0 or 1. */
    return r == 0 ? 0 : (r < 0 ? -1 : 1);
}
