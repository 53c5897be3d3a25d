/*
** Groupware users.
*/
#include "groupware/cuser.h"

/* Creates, copies, edits and frees user objects, which own their two name texts beside an embedded
   base object. The descriptor at the end wraps cuser_free and cuser_dup so that generic code can
   destroy and copy users. */
cuser_object *cuser_new(void)
{
    cuser_object *user = sfl_calloc(sizeof *user);
    if (user)
        gw_object_init(&user->base);
    return user;
}

void cuser_free(cuser_object *user)
{
    if (!user)
        return;
    sfl_free(user->login_name);
    sfl_free(user->full_name);
    gw_object_deinit(&user->base);
    sfl_free(user);
}

cuser_object *cuser_dup(const cuser_object *user)
{
    if (!user)
        return NULL;
    cuser_object *copy = cuser_new();
    /* The copy starts out zeroed, so when one of the three steps fails cuser_free can release a
       half-filled object. */
    if (copy
        && (!gw_object_copy(&copy->base, &user->base) || !gw_object_text_set(&copy->login_name, user->login_name)
            || !gw_object_text_set(&copy->full_name, user->full_name))) {
        cuser_free(copy);
        return NULL;
    }
    return copy;
}

int cuser_set_login_name(cuser_object *user, const char *text)
{
    return user ? gw_object_text_set(&user->login_name, text) : 0;
}

int cuser_set_full_name(cuser_object *user, const char *text)
{
    return user ? gw_object_text_set(&user->full_name, text) : 0;
}

const char *cuser_login_name(const cuser_object *user) { return user ? user->login_name : NULL; }

const char *cuser_full_name(const cuser_object *user) { return user ? user->full_name : NULL; }

static void destroy_user(void *element) { cuser_free(element); }

static void *copy_user(const void *element) { return cuser_dup(element); }

/* The wrappers give the typed functions the void pointer signatures of the descriptor; the unused
   slots stay NULL. */
static const type_desc user_type = { destroy_user, NULL, NULL, copy_user, NULL, "cuser_object", sizeof(cuser_object) };

const type_desc *cuser_object_type(void) { return &user_type; }
