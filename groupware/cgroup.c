/*
** Groups and their member lists.
*/
#include "groupware/cgroup.h"

/* The zeroed allocation leaves both texts at none. The base object and the member list are set up
   here before the group is handed out, because cgroup_free deinitialises both. The list is given
   cstring_type as its element type, so its elements must be heap texts such as cgroup_add_member
   makes. */
cgroup_object *cgroup_new(void)
{
    cgroup_object *group = sfl_calloc(sizeof *group);
    if (!group)
        return NULL;
    gw_object_init(&group->base);
    dlist_init(&group->members, cstring_type());
    return group;
}

void cgroup_free(cgroup_object *group)
{
    if (!group)
        return;
    dlist_deinit(&group->members);
    sfl_free(group->pg_user_id);
    sfl_free(group->name);
    gw_object_deinit(&group->base);
    sfl_free(group);
}

cgroup_object *cgroup_dup(const cgroup_object *group)
{
    if (!group)
        return NULL;
    cgroup_object *copy = cgroup_new();
    if (!copy)
        return NULL;
    /* The chain stops at the first copy that fails. Whatever was copied up to then belongs to the
       new group, so one cgroup_free releases it. */
    if (!gw_object_copy(&copy->base, &group->base) || !gw_object_text_set(&copy->pg_user_id, group->pg_user_id)
        || !gw_object_text_set(&copy->name, group->name) || !dlist_copy(&copy->members, &group->members)) {
        cgroup_free(copy);
        return NULL;
    }
    return copy;
}

int cgroup_set_pg_user_id(cgroup_object *group, const char *text)
{
    return group ? gw_object_text_set(&group->pg_user_id, text) : 0;
}

int cgroup_set_name(cgroup_object *group, const char *text)
{
    return group ? gw_object_text_set(&group->name, text) : 0;
}

const char *cgroup_pg_user_id(const cgroup_object *group) { return group ? group->pg_user_id : NULL; }

const char *cgroup_name(const cgroup_object *group) { return group ? group->name : NULL; }

/* Duplicates are not checked: adding "7" twice leaves two entries, and one cgroup_remove_member
   call takes away just the first. */
int cgroup_add_member(cgroup_object *group, const char *user_id)
{
    if (!group || !user_id)
        return 0;
    char *copy = sfl_strdup(user_id);
    if (!copy)
        return 0;
    /* The list owns the copy only after a successful append; on failure it still belongs to this
       function and must be freed here. */
    if (!dlist_append(&group->members, copy)) {
        sfl_free(copy);
        return 0;
    }
    return 1;
}

int cgroup_remove_member(cgroup_object *group, const char *user_id)
{
    return group && user_id ? dlist_remove_match(&group->members, user_id) : 0;
}

int cgroup_has_member(const cgroup_object *group, const char *user_id)
{
    return group && user_id ? dlist_contains(&group->members, user_id) : 0;
}

static void destroy_group(void *element) { cgroup_free(element); }

static void *copy_group(const void *element) { return cgroup_dup(element); }

/* The compare slot stays empty, so groups have no order or equality of their own through this
   descriptor. */
static const type_desc group_type
    = { destroy_group, NULL, NULL, copy_group, NULL, "cgroup_object", sizeof(cgroup_object) };

const type_desc *cgroup_object_type(void) { return &group_type; }
