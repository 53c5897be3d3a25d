/*
** The user list: the users of one users file ("users.xml" in a server data
** folder), keyed by login name, with the number counter and the file path;
** loading and saving the file, password checks and the login.
**
** File layout: a root element "users" with one "user" element per user,
** holding "name", "full_name" (only when set), "xpassword" (the scrambled
** password, at most 63 bytes of it), "number", "user_id", and one "right"
** (attribute name) and "setting" (attribute key) element per entry. Loading
** also reads the previous generation's plain "password" element; the first
** of xpassword and password wins.
** Exports the prefix user_list_.
*/
#ifndef GROUPWARE_USER_LIST_H
#define GROUPWARE_USER_LIST_H

#include "csupport/dlist.h"
#include "csupport/htab.h"
#include "groupware/user.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct user_list
{
    htab *users; /* 13 buckets of user_object, keyed by login name */
    int32_t counter; /* number counter; new users get counter + 1 */
    char *path; /* the users file, or none */
} user_list;

/* An empty list for the file at path (copied; none allowed); none when out of memory. */
user_list *user_list_new(const char *path);
/* Frees the list and every user; none does nothing. */
void user_list_free(user_list *list);
/* Replaces the file path with a copy; 0 when out of memory. */
int user_list_set_path(user_list *list, const char *path);
/* The file path, or none. */
const char *user_list_path(const user_list *list);
/* A new user inserted into the list, numbered counter + 1 (the counter stays); none when out of memory. */
user_object *user_list_add(user_list *list, const char *name, const char *full_name);
/* The user with the login name (one of them when several share it), or none. */
user_object *user_list_find(const user_list *list, const char *name);
/* The user with the user id, or none. */
user_object *user_list_find_by_id(const user_list *list, const char *user_id);
/* Removes and frees the user with the login name; 1 when one was removed. */
int user_list_remove(user_list *list, const char *name);
/* Gives a user of the list a new login name; 0 for none, an unchanged name or out of memory. */
int user_list_rename(user_list *list, user_object *user, const char *name);
/* Removes and frees every user whose purge mark is set. */
void user_list_purge(user_list *list);
/* Appends every user to the caller's list (the users stay the user list's)
   and sets the counter to the highest user number. 0 when out of memory. */
int user_list_snapshot(user_list *list, dlist *result);
/* Frees the snapshot's nodes, not the users. */
void user_list_snapshot_free(dlist *result);
/* Adds the users of the file at the list's path; 0 (list unchanged) when it
   cannot be read or parsed, or when out of memory. */
int user_list_load(user_list *list);
/* Adds the users of a users file held in memory; as user_list_load. */
int user_list_load_bytes(user_list *list, const void *bytes, size_t size);
/* Writes the file at the list's path through a temporary file renamed over
   it; 0 without a path, when a text cannot be written, or when writing
   failed (the old file then stays). */
int user_list_save(user_list *list);
/* The user when the name is known and the password equals the stored one
   byte for byte (none counts as the empty password on either side); else none. */
user_object *user_list_check_password(const user_list *list, const char *name, const char *password);
/* user_list_check_password with the map's values of "user" and "password" (missing = empty). */
user_object *user_list_login(const user_list *list, prop_map *map);

#ifdef __cplusplus
}
#endif

#endif
