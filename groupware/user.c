/*
** Users of the users file and their rights checks.
*/
#include "groupware/user.h"

#include "csupport/util_text.h"
#include "groupware/gw_object.h"

#include <stdio.h>
#include <string.h>

/* Length of a generated user id. */
#define USER_ID_DIGITS 32

/* Builds, copies and frees user records and answers questions about their rights. The allowed
   checks first let administrators through and otherwise search the right's value for an item
   written between '#' signs. The integer variants turn the number into decimal text and take the
   same path. A record owns its texts and both maps, and its memory starts zeroed because a
   half-built record is handed to user_free when a step fails. The type descriptor at the end lets
   containers handle users by login name. */
user_object *user_new(const char *name, const char *full_name)
{
    user_object *user = sfl_calloc(sizeof *user);
    if (!user)
        return NULL;
    if (!(user->user_id = sfl_alloc(USER_ID_DIGITS + 1)) || !(user->rights = prop_new())
        || !(user->settings = prop_new()) || !gw_object_text_set(&user->name, name)
        || !gw_object_text_set(&user->full_name, full_name)) {
        user_free(user);
        return NULL;
    }
    util_random_digits(user->user_id, USER_ID_DIGITS);
    return user;
}

user_object *user_dup(const user_object *user)
{
    if (!user)
        return NULL;
    user_object *copy = user_new(user->name, user->full_name);
    if (!copy)
        return NULL;
    copy->number = user->number;
    copy->purge = user->purge;
    /* user_new has already drawn a fresh random id; it is replaced here so that the copy carries
       the same id as its source. */
    if (!gw_object_text_set(&copy->user_id, user->user_id) || !gw_object_text_set(&copy->password, user->password)
        || !prop_copy(copy->rights, user->rights) || !prop_copy(copy->settings, user->settings)) {
        user_free(copy);
        return NULL;
    }
    return copy;
}

void user_free(user_object *user)
{
    if (!user)
        return;
    sfl_free(user->user_id);
    sfl_free(user->name);
    sfl_free(user->full_name);
    sfl_free(user->password);
    prop_free(user->rights);
    prop_free(user->settings);
    sfl_free(user);
}

/* The getter returns the field itself, not a copy, so the caller must not free it. */
#define USER_TEXT(field, setter, getter)                                                                               \
    int setter(user_object *user, const char *text) { return user ? gw_object_text_set(&user->field, text) : 0; }      \
    const char *getter(const user_object *user) { return user ? user->field : NULL; }

USER_TEXT(name, user_set_name, user_name)
USER_TEXT(user_id, user_set_user_id, user_user_id)
USER_TEXT(full_name, user_set_full_name, user_full_name)
USER_TEXT(password, user_set_password, user_password)

const char *user_right_value(const user_object *user, const char *right)
{
    if (!user || !right || !prop_has(user->rights, right))
        return NULL;
    return prop_get(user->rights, right);
}

const char *user_right(const user_object *user, const char *right)
{
    const char *value = user_right_value(user, right);
    /* The empty text tells "administrator without this right" from "no right at all", which gives
       NULL. It holds no '#', so user_right_has still answers 0 for it. */
    if (!value && user && prop_has(user->rights, "admin"))
        return "";
    return value;
}

int user_right_has(const user_object *user, const char *right, const char *item)
{
    const char *value = user_right(user, right);
    if (!value || !item)
        return 0;
    /* The substring "#item#", found without building it. */
    const size_t n = strlen(item);
    /* Stepping from one '#' to the next lets neighbours share a sign: in "#1#4#", item 4 matches
       at the second '#'. The closing '#' is required, so item 1 does not match "#14#". */
    for (const char *p = strchr(value, '#'); p; p = strchr(p + 1, '#'))
        if (strncmp(p + 1, item, n) == 0 && p[1 + n] == '#')
            return 1;
    return 0;
}

int user_right_has_int(const user_object *user, const char *right, int item)
{
    char text[16];
    snprintf(text, sizeof text, "%d", item);
    return user_right_has(user, right, text);
}

int user_is_admin_login(const user_object *user) { return user && user->name && strcmp(user->name, "admin") == 0; }

int user_is_admin(const user_object *user)
{
    return user && (user_is_admin_login(user) || prop_has(user->rights, "admin"));
}

int user_allowed(const user_object *user, const char *right, const char *item)
{
    return user_is_admin(user) || user_right_has(user, right, item);
}

int user_allowed_int(const user_object *user, const char *right, int item)
{
    return user_is_admin(user) || user_right_has_int(user, right, item);
}

static void destroy_user(void *element) { user_free(element); }

/* Only the name counts here and in hash_user, so two users with the same name are equal to a
   container even if their ids differ. */
static int compare_users(const void *a, const void *b)
{
    const user_object *x = a, *y = b;
    return gw_object_text_compare(x->name, y->name);
}

static uint32_t hash_user(const void *element) { return text_hash(((const user_object *)element)->name); }

static const type_desc user_type
    = { destroy_user, compare_users, hash_user, NULL, NULL, "user_object", sizeof(user_object) };

const type_desc *user_object_type(void) { return &user_type; }
