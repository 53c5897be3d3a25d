/*
** Groupware users (backend cuser_db; table cuser): the user id is the base
** object's id and equals the user id of the users file.
** Exports the prefix cuser_.
*/
#ifndef GROUPWARE_CUSER_H
#define GROUPWARE_CUSER_H

#include "groupware/gw_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cuser_object
{
    gw_object base; /* id: cuser.user_id */
    char *login_name; /* cuser.login_name */
    char *full_name; /* cuser.full_name */
} cuser_object;

/* A new user without id; none when out of memory. */
cuser_object *cuser_new(void);
/* Frees the user; none does nothing. */
void cuser_free(cuser_object *user);
/* A deep copy; none when out of memory. */
cuser_object *cuser_dup(const cuser_object *user);
/* Replaces the login name with a copy (none clears); 0 when out of memory. */
int cuser_set_login_name(cuser_object *user, const char *text);
/* Replaces the full name with a copy (none clears); 0 when out of memory. */
int cuser_set_full_name(cuser_object *user, const char *text);
/* The login name, or none. */
const char *cuser_login_name(const cuser_object *user);
/* The full name, or none. */
const char *cuser_full_name(const cuser_object *user);
/* The descriptor "cuser_object": destroy and deep copy. */
const type_desc *cuser_object_type(void);

#ifdef __cplusplus
}
#endif

#endif
