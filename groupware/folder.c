/*
** Folders, their access entries and the folder-id kinds.
*/
#include "groupware/folder.h"

#include <string.h>

/* Bit order: the store writes one folder_acl row per bit in this order. */
static const char *const right_letters[FOLDER_RIGHT_BITS] = { "r", "w", "c", "d", "f" };

/* Tested in this order, the first hit wins: a private trash folder's id
   ("<user>_private_events_trash") holds "_private_" as well. */
static const struct
{
    const char *substring;
    int kind;
} id_kinds[] = {
    { "_trash", FOLDER_KIND_TRASH },
    { "_private_", FOLDER_KIND_PRIVATE },
    { "everybody_", FOLDER_KIND_EVERYBODY },
    { "_reminders", FOLDER_KIND_REMINDERS },
    { "sync_conflict", FOLDER_KIND_SYNC_CONFLICT },
    { "orphaned_", FOLDER_KIND_ORPHANED },
};

/* The rights are stored as given, without masking them to the five known bits. */
acl_object *acl_new(const char *group_id, int rights)
{
    acl_object *entry = sfl_calloc(sizeof *entry);
    if (!entry)
        return NULL;
    if (!gw_object_text_set(&entry->group_id, group_id)) {
        sfl_free(entry);
        return NULL;
    }
    entry->rights = rights;
    return entry;
}

void acl_free(acl_object *entry)
{
    if (!entry)
        return;
    sfl_free(entry->group_id);
    sfl_free(entry);
}

/* Going through acl_new gives the copy its own group id text, so either entry can be freed first. */
acl_object *acl_dup(const acl_object *entry) { return entry ? acl_new(entry->group_id, entry->rights) : NULL; }

static void destroy_acl(void *element) { acl_free(element); }

static void *copy_acl(const void *element) { return acl_dup(element); }

static const type_desc acl_type = { destroy_acl, NULL, NULL, copy_acl, NULL, "acl_object", sizeof(acl_object) };

const type_desc *acl_object_type(void) { return &acl_type; }

const char *acl_right_letter(int bit)
{
    /* The bit must match exactly: 4 equals 1 << 2 and gives "c", while 0 or a combination such as
       6 matches no position and gives NULL. */
    for (int i = 0; i < FOLDER_RIGHT_BITS; ++i)
        if (bit == 1 << i)
            return right_letters[i];
    return NULL;
}

int acl_right_bit(const char *letter)
{
    /* A missing letter ends the loop before strcmp could read it. Whole texts are compared, so "d"
       at position 3 gives 8, but "rw" gives 0. */
    for (int i = 0; letter && i < FOLDER_RIGHT_BITS; ++i)
        if (strcmp(letter, right_letters[i]) == 0)
            return 1 << i;
    return 0;
}

folder_object *folder_new(void)
{
    folder_object *folder = sfl_calloc(sizeof *folder);
    if (!folder)
        return NULL;
    gw_object_init(&folder->base);
    /* Binding the list to the entry descriptor lets it destroy and deep-copy its entries;
       folder_free and folder_dup rely on that. */
    dlist_init(&folder->acl, acl_object_type());
    return folder;
}

void folder_free(folder_object *folder)
{
    if (!folder)
        return;
    /* The entries belong to the folder and go with the list, so an entry pointer obtained earlier
       must not be used afterwards. */
    dlist_deinit(&folder->acl);
    sfl_free(folder->owner_group_id);
    sfl_free(folder->object_class);
    sfl_free(folder->name);
    sfl_free(folder->color);
    gw_object_deinit(&folder->base);
    sfl_free(folder);
}

folder_object *folder_dup(const folder_object *folder)
{
    if (!folder)
        return NULL;
    folder_object *copy = folder_new();
    /* Any failing step drops the whole copy, so a caller never receives a folder with missing
       texts or a partial access list. */
    if (copy
        && (!gw_object_copy(&copy->base, &folder->base)
            || !gw_object_text_set(&copy->owner_group_id, folder->owner_group_id)
            || !gw_object_text_set(&copy->object_class, folder->object_class)
            || !gw_object_text_set(&copy->name, folder->name) || !gw_object_text_set(&copy->color, folder->color)
            || !dlist_copy(&copy->acl, &folder->acl))) {
        folder_free(copy);
        return NULL;
    }
    return copy;
}

/* Each use defines a setter and a getter for the member of that name. The getter's pointer belongs
   to the folder and lasts only until the field is set again or the folder is freed. */
#define FOLDER_TEXT(field)                                                                                             \
    int folder_set_##field(folder_object *folder, const char *text)                                                    \
    {                                                                                                                  \
        return folder ? gw_object_text_set(&folder->field, text) : 0;                                                  \
    }                                                                                                                  \
    const char *folder_##field(const folder_object *folder) { return folder ? folder->field : NULL; }

FOLDER_TEXT(owner_group_id)
FOLDER_TEXT(object_class)
FOLDER_TEXT(name)
FOLDER_TEXT(color)

/* The group's entry (group ids compared exactly), or none. */
static acl_object *find_entry(const folder_object *folder, const char *group_id)
{
    /* The list is circular with the head as its end mark: an empty list's next is the head itself,
       so the loop does not run. */
    for (dlist_node *n = folder->acl.next; n != (const dlist_node *)&folder->acl; n = n->next) {
        acl_object *entry = n->element;
        if (gw_object_text_compare(entry->group_id, group_id) == 0)
            return entry;
    }
    return NULL;
}

/* Appends a new entry; 0 when out of memory. */
static int append_entry(folder_object *folder, const char *group_id, int rights)
{
    acl_object *entry = acl_new(group_id, rights);
    if (!entry)
        return 0;
    if (!dlist_append(&folder->acl, entry)) {
        /* The list did not take the entry, so it still belongs to this function and would leak
           without this call. */
        acl_free(entry);
        return 0;
    }
    return 1;
}

int folder_set_rights(folder_object *folder, const char *group_id, int rights)
{
    if (!folder)
        return 0;
    /* Looking for an existing entry first keeps one entry per group. Its rights are replaced
       rather than merged: setting 4 over 3 leaves 4, not 7. */
    acl_object *entry = find_entry(folder, group_id);
    if (!entry)
        return append_entry(folder, group_id, rights);
    entry->rights = rights;
    return 1;
}

int folder_rights(const folder_object *folder, const char *group_id)
{
    const acl_object *entry = folder ? find_entry(folder, group_id) : NULL;
    /* An entry holding 0 and a missing entry give the same answer, so this cannot tell whether the
       group is listed. */
    return entry ? entry->rights : 0;
}

int folder_change_rights(folder_object *folder, const char *group_id, int bits, int flag)
{
    if (!folder)
        return 0;
    acl_object *entry = find_entry(folder, group_id);
    /* Clearing bits for an unlisted group still adds an entry, with rights 0. */
    if (!entry)
        return append_entry(folder, group_id, flag ? bits : 0);
    /* With rights 7 and bits 2, flag 0 leaves 5 and flag 1 leaves 7; bits outside the argument
       stay as they were. */
    entry->rights = flag ? entry->rights | bits : entry->rights & ~bits;
    return 1;
}

int folder_remove_acl(folder_object *folder, acl_object *entry)
{
    if (!folder || !entry)
        return 0;
    /* The node is looked up first so that an entry absent from this list returns 0 and is left
       alone. After a successful removal the caller's entry pointer is no longer valid. */
    dlist_node *node = dlist_find_node(&folder->acl, entry);
    if (!node)
        return 0;
    dlist_remove_node(&folder->acl, node);
    return 1;
}

void folder_clear_acl(folder_object *folder)
{
    if (folder)
        dlist_clear(&folder->acl);
}

/* An empty name has the terminator as its first character and so gives 0, as do a missing name and
   a missing folder. */
int folder_is_system(const folder_object *folder) { return folder && folder->name && folder->name[0] == '@'; }

int folder_id_kind(const char *folder_id)
{
    /* The substring may stand anywhere in the id, and table order beats position:
       "everybody_events_trash" is of the trash kind although "everybody_" comes first in the text.
       A missing id skips the loop and counts as other. */
    for (size_t i = 0; folder_id && i < sizeof id_kinds / sizeof id_kinds[0]; ++i)
        if (strstr(folder_id, id_kinds[i].substring))
            return id_kinds[i].kind;
    return FOLDER_KIND_OTHER;
}
