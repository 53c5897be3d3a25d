/*
** The users of the users file: login name, full name, the password in clear
** text in memory, rights and settings, a sequence number and a purge mark,
** with the rights checks. A right's value is a text; item lists are written
** with every item enclosed in '#' (#1#4#). The right "admin" makes a user an
** administrator whatever its value.
** Exports the prefix user_ (user_list_ is user_list.h).
*/
#ifndef GROUPWARE_USER_H
#define GROUPWARE_USER_H

#include "csupport/prop_map.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct user_object
{
    char *user_id; /* 32 random digits when made, or the file's value */
    char *name; /* login name, the user list's key */
    char *full_name; /* display name, or none */
    char *password; /* clear text, or none */
    prop_map *rights; /* right name -> value text */
    prop_map *settings; /* setting key -> value text */
    int32_t number; /* sequence number */
    int purge; /* 1 = remove on the next purge */
} user_object;

/* A new user with copies of the texts and a fresh user id; none when out of memory. */
user_object *user_new(const char *name, const char *full_name);
/* A deep copy (texts, both maps, number, purge mark); none when out of memory. */
user_object *user_dup(const user_object *user);
/* Frees the user; none does nothing. */
void user_free(user_object *user);
/* Replaces the login name with a copy (none clears); 0 when out of memory. Not for users in a list: see
 * user_list_rename. */
int user_set_name(user_object *user, const char *text);
/* Replaces the user id with a copy (none clears); 0 when out of memory. */
int user_set_user_id(user_object *user, const char *text);
/* Replaces the full name with a copy (none clears); 0 when out of memory. */
int user_set_full_name(user_object *user, const char *text);
/* Replaces the password with a copy (none clears); 0 when out of memory. */
int user_set_password(user_object *user, const char *text);
/* The login name, or none. */
const char *user_name(const user_object *user);
/* The user id, or none. */
const char *user_user_id(const user_object *user);
/* The full name, or none. */
const char *user_full_name(const user_object *user);
/* The password, or none. */
const char *user_password(const user_object *user);
/* The right's value, or none. */
const char *user_right_value(const user_object *user, const char *right);
/* The right's value; the empty text when it is missing but the user has the right "admin"; else none. */
const char *user_right(const user_object *user, const char *right);
/* 1 when the right's value (as user_right gives it) holds "#item#". */
int user_right_has(const user_object *user, const char *right, const char *item);
/* user_right_has with the item in decimal. */
int user_right_has_int(const user_object *user, const char *right, int item);
/* 1 for the login name "admin" and for users with the right "admin"; else user_right_has. */
int user_allowed(const user_object *user, const char *right, const char *item);
/* user_allowed with the item in decimal. */
int user_allowed_int(const user_object *user, const char *right, int item);
/* 1 for the login name "admin" or when the right "admin" is present. */
int user_is_admin(const user_object *user);
/* 1 when the login name is exactly "admin". */
int user_is_admin_login(const user_object *user);
/* The descriptor "user_object": destroy, compare and hash by login name. */
const type_desc *user_object_type(void);

#ifdef __cplusplus
}
#endif

#endif
