/*
** Folders (backend folder_db; tables folder and folder_acl) with their access
** lists. An access entry gives one group a set of right bits; each bit is
** stored as a one-letter text in folder_acl.right, in bit order.
** Exports the prefixes folder_, acl_ and FOLDER_.
*/
#ifndef GROUPWARE_FOLDER_H
#define GROUPWARE_FOLDER_H

#include "csupport/dlist.h"
#include "groupware/gw_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The right bits; their letters are "r", "w", "c", "d", "f". */
#define FOLDER_RIGHT_READ 1
#define FOLDER_RIGHT_WRITE 2
#define FOLDER_RIGHT_CREATE 4
#define FOLDER_RIGHT_DELETE 8
#define FOLDER_RIGHT_FOLDER 16
#define FOLDER_RIGHTS_ALL 31
/* Number of right bits. */
#define FOLDER_RIGHT_BITS 5

/* Folder-id kinds (folder_id_kind). */
#define FOLDER_KIND_OTHER 0
#define FOLDER_KIND_EVERYBODY 1
#define FOLDER_KIND_PRIVATE 2
#define FOLDER_KIND_REMINDERS 3
#define FOLDER_KIND_TRASH 4
#define FOLDER_KIND_SYNC_CONFLICT 5
#define FOLDER_KIND_ORPHANED 6

typedef struct acl_object
{
    char *group_id; /* folder_acl.group_id */
    int rights; /* bit set of FOLDER_RIGHT_* */
} acl_object;

typedef struct folder_object
{
    gw_object base; /* id: folder.folder_id */
    char *owner_group_id; /* folder.owner_group_id */
    char *object_class; /* "contact", "event" or "note" */
    char *name; /* folder.name; "@..." marks a system folder */
    char *color; /* folder.color */
    dlist acl; /* acl_object entries, folder_acl rows */
} folder_object;

/* A new access entry (copy of the group id); none when out of memory. */
acl_object *acl_new(const char *group_id, int rights);
/* Frees the entry; none does nothing. */
void acl_free(acl_object *entry);
/* A copy of the entry; none when out of memory. */
acl_object *acl_dup(const acl_object *entry);
/* The descriptor "acl_object": destroy and deep copy. */
const type_desc *acl_object_type(void);
/* The letter of one right bit, in bit order; none for anything but a single right bit. */
const char *acl_right_letter(int bit);
/* The bit of a right letter; 0 for any other text. */
int acl_right_bit(const char *letter);

/* A new folder without id or access entries; none when out of memory. */
folder_object *folder_new(void);
/* Frees the folder; none does nothing. */
void folder_free(folder_object *folder);
/* A deep copy; none when out of memory. */
folder_object *folder_dup(const folder_object *folder);
/* Replaces owner_group_id with a copy (none clears); 0 when out of memory. */
int folder_set_owner_group_id(folder_object *folder, const char *text);
/* Replaces object_class with a copy (none clears); 0 when out of memory. */
int folder_set_object_class(folder_object *folder, const char *text);
/* Replaces the name with a copy (none clears); 0 when out of memory. */
int folder_set_name(folder_object *folder, const char *text);
/* Replaces the color with a copy (none clears); 0 when out of memory. */
int folder_set_color(folder_object *folder, const char *text);
/* The owner group id, or none. */
const char *folder_owner_group_id(const folder_object *folder);
/* The object class, or none. */
const char *folder_object_class(const folder_object *folder);
/* The name, or none. */
const char *folder_name(const folder_object *folder);
/* The color, or none. */
const char *folder_color(const folder_object *folder);
/* Replaces the rights of the group's entry or appends one; 0 when out of memory. */
int folder_set_rights(folder_object *folder, const char *group_id, int rights);
/* The group's rights, 0 without an entry. */
int folder_rights(const folder_object *folder, const char *group_id);
/* flag 1 sets the bits, 0 clears them, in the group's entry; a missing entry
   is appended with the bits (flag 1) or 0. 0 when out of memory. */
int folder_change_rights(folder_object *folder, const char *group_id, int bits, int flag);
/* Removes and frees the entry; 1 when it was in the list. */
int folder_remove_acl(folder_object *folder, acl_object *entry);
/* Removes every access entry. */
void folder_clear_acl(folder_object *folder);
/* 1 when the folder's name begins with "@". */
int folder_is_system(const folder_object *folder);
/* The kind of a folder id: the first of the substrings "_trash" (4),
   "_private_" (2), "everybody_" (1), "_reminders" (3), "sync_conflict" (5),
   "orphaned_" (6) that it holds, else 0. */
int folder_id_kind(const char *folder_id);

#ifdef __cplusplus
}
#endif

#endif
