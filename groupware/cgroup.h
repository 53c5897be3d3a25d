/*
** Groups (backend cgroup_db; tables cgroup and cgroup_member): the group id
** is the base object's id, the members are user id texts.
** Exports the prefix cgroup_.
*/
#ifndef GROUPWARE_CGROUP_H
#define GROUPWARE_CGROUP_H

#include "csupport/dlist.h"
#include "groupware/gw_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cgroup_object
{
    gw_object base; /* id: cgroup.group_id */
    char *pg_user_id; /* cgroup.pg_user_id */
    char *name; /* cgroup.name */
    dlist members; /* user id texts (cstring_type), cgroup_member.user_id */
} cgroup_object;

/* A new group without id or members; none when out of memory. */
cgroup_object *cgroup_new(void);
/* Frees the group; none does nothing. */
void cgroup_free(cgroup_object *group);
/* A deep copy; none when out of memory. */
cgroup_object *cgroup_dup(const cgroup_object *group);
/* Replaces pg_user_id with a copy (none clears); 0 when out of memory. */
int cgroup_set_pg_user_id(cgroup_object *group, const char *text);
/* Replaces the name with a copy (none clears); 0 when out of memory. */
int cgroup_set_name(cgroup_object *group, const char *text);
/* The pg_user_id, or none. */
const char *cgroup_pg_user_id(const cgroup_object *group);
/* The name, or none. */
const char *cgroup_name(const cgroup_object *group);
/* Appends a copy of the user id; 0 when out of memory. */
int cgroup_add_member(cgroup_object *group, const char *user_id);
/* Removes the first member equal to the user id; 1 when one was removed. */
int cgroup_remove_member(cgroup_object *group, const char *user_id);
/* 1 when a member equals the user id. */
int cgroup_has_member(const cgroup_object *group, const char *user_id);
/* The descriptor "cgroup_object": destroy and deep copy. */
const type_desc *cgroup_object_type(void);

#ifdef __cplusplus
}
#endif

#endif
