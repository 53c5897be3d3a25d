/*
** The user list and the users file.
*/
/* mkstemp, fsync, fchmod */
#define _POSIX_C_SOURCE 200809L

#include "groupware/user_list.h"

#include "csupport/cs_log.h"
#include "groupware/gw_object.h"
#include "groupware/xml_tree.h"
#include "groupware/xpassword.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Keeps users in a hash table keyed by login name and moves them between that table and an XML
   file. Loading goes from file bytes to an element tree, then to finished users, and only then
   into the table; saving builds a tree, turns it into text and swaps the file. Lookups by name can
   return another user of the same name, so rename and purge share a helper that takes out one
   exact record. The number counter is moved by loading and by snapshots, while adding a user only
   reads it. */
#define USER_LIST_BUCKETS 13
/* A users file is small; anything larger is refused rather than read. */
#define USERS_FILE_MAX_BYTES (64L << 20)

user_list *user_list_new(const char *path)
{
    user_list *list = sfl_calloc(sizeof *list);
    if (!list)
        return NULL;
    if (!(list->users = htab_new(USER_LIST_BUCKETS, user_object_type())) || !gw_object_text_set(&list->path, path)) {
        user_list_free(list);
        return NULL;
    }
    return list;
}

void user_list_free(user_list *list)
{
    if (!list)
        return;
    htab_free(list->users);
    sfl_free(list->path);
    sfl_free(list);
}

int user_list_set_path(user_list *list, const char *path) { return list ? gw_object_text_set(&list->path, path) : 0; }

const char *user_list_path(const user_list *list) { return list ? list->path : NULL; }

user_object *user_list_add(user_list *list, const char *name, const char *full_name)
{
    if (!list)
        return NULL;
    user_object *user = user_new(name, full_name);
    if (!user)
        return NULL;
    /* The counter is read but not advanced: with counter 5, two adds in a row both give number 6.
       A snapshot then raises the counter to 6, and the next add gives 7. */
    user->number = list->counter + 1;
    if (!htab_insert(list->users, user)) {
        user_free(user);
        return NULL;
    }
    return user;
}

user_object *user_list_find(const user_list *list, const char *name)
{
    if (!list || !name)
        return NULL;
    /* Hashing and comparing read only the name, so a zeroed user on the stack with the name filled
       in is enough as a search key. The cast drops const, but the probe is never freed and its
       name stays the caller's. */
    user_object probe = { 0 };
    probe.name = (char *)name;
    return htab_find(list->users, &probe);
}

user_object *user_list_find_by_id(const user_list *list, const char *user_id)
{
    if (!list || !user_id)
        return NULL;
    htab_iter iter;
    htab_iter_init(&iter, list->users);
    /* The table is keyed by name, so an id can only be found by walking the users. Those without
       an id are passed over. */
    for (user_object *user; (user = htab_iter_next(&iter));)
        if (user->user_id && strcmp(user->user_id, user_id) == 0)
            return user;
    return NULL;
}

int user_list_remove(user_list *list, const char *name)
{
    if (!list || !name)
        return 0;
    user_object probe = { 0 };
    probe.name = (char *)name;
    return htab_remove(list->users, &probe);
}

/* Takes this very user out of the table (not another of the same name);
   0 when it is not in the table or memory ran out. */
static int take_user(user_list *list, user_object *user)
{
    /* Users of the same name found before it are set aside and put back. */
    dlist aside;
    dlist_init(&aside, NULL);
    /* The set-aside users still belong to the user list, so this helper list must not destroy
       them. */
    aside.owns_elements = 0;
    int ok = 1;
    user_object *found;
    /* With two users A and B both named "ann" and B wanted, the lookup may give A first; A is set
       aside and the next lookup gives B. The loop also ends with NULL when the wanted user is not
       there. */
    while ((found = htab_find(list->users, user)) && found != user) {
        /* Appended before being taken out, so that when memory runs out the user is still in the
           table. */
        if (!dlist_append(&aside, found)) {
            ok = 0;
            break;
        }
        htab_take(list->users, found);
    }
    if (ok)
        ok = found == user && htab_take(list->users, user);
    /* Runs on success and failure alike; otherwise the namesakes would be lost from the list. */
    while (dlist_count(&aside) > 0)
        htab_insert(list->users, dlist_take_at(&aside, 0));
    return ok;
}

int user_list_rename(user_list *list, user_object *user, const char *name)
{
    if (!list || !user || !name || (user->name && strcmp(user->name, name) == 0))
        return 0;
    /* The copy is made before the user leaves the table, so running out of memory here changes
       nothing. */
    char *copy = sfl_strdup(name);
    /* The user must be out of the table before its name changes, because its place there follows
       from the hash of the old name. */
    if (!copy || !take_user(list, user)) {
        sfl_free(copy);
        return 0;
    }
    /* The old name is kept until the insert has succeeded, since the way back needs it. */
    char *old = user->name;
    user->name = copy;
    if (!htab_insert(list->users, user)) {
        /* Back under its old name, where a node was just freed. */
        user->name = old;
        sfl_free(copy);
        htab_insert(list->users, user);
        return 0;
    }
    sfl_free(old);
    return 1;
}

void user_list_purge(user_list *list)
{
    if (!list)
        return;
    /* Each round finds one marked user, removes it and starts again with a fresh iterator, so no
       iterator is used after the table has changed. Three marked users take four rounds, the last
       finding none. */
    for (;;) {
        user_object *marked = NULL;
        htab_iter iter;
        htab_iter_init(&iter, list->users);
        for (user_object *user; !marked && (user = htab_iter_next(&iter));)
            if (user->purge)
                marked = user;
        /* Also ends the purge when the user cannot be taken out; trying again would find the same
           user and loop forever. */
        if (!marked || !take_user(list, marked))
            return;
        user_free(marked);
    }
}

int user_list_snapshot(user_list *list, dlist *result)
{
    if (!list || !result)
        return 0;
    result->owns_elements = 0;
    int ok = 1, any = 0;
    int32_t highest = 0;
    htab_iter iter;
    htab_iter_init(&iter, list->users);
    for (user_object *user; (user = htab_iter_next(&iter));) {
        /* The first user sets the highest number whatever its sign: numbers -3 and -1 give -1, not
           the initial 0. An empty list leaves the counter as it is. */
        if (!any || user->number > highest)
            highest = user->number;
        any = 1;
        /* A failed append does not end the walk, so the counter is still computed from all users. */
        if (!dlist_append(result, user))
            ok = 0;
    }
    if (any)
        list->counter = highest;
    return ok;
}

void user_list_snapshot_free(dlist *result)
{
    if (!result)
        return;
    result->owns_elements = 0;
    dlist_clear(result);
}

/* Loading. */

/* A user from a "user" element: none without a name element, or when out of
   memory (*failed set). */
static user_object *user_from_element(const xml_node *element, int *failed)
{
    /* The random id made here stays when the element has no user_id child. */
    user_object *user = user_new(NULL, NULL);
    if (!user) {
        *failed = 1;
        return NULL;
    }
    /* These flags make the first name, full name and password count and later ones be ignored. For
       user_id and number there is no flag, so the last one stands. */
    int named = 0, full_named = 0, has_password = 0, ok = 1;
    for (const xml_node *child = element->first_child; ok && child; child = child->next) {
        const char *text = xml_tree_text(child);
        if (strcmp(child->name, "name") == 0) {
            if (!named)
                ok = gw_object_text_set(&user->name, text);
            named = 1;
        } else if (strcmp(child->name, "full_name") == 0) {
            if (!full_named)
                ok = gw_object_text_set(&user->full_name, text);
            full_named = 1;
        } else if (strcmp(child->name, "xpassword") == 0) {
            if (!has_password) {
                /* Up to 63 bytes are saved, as up to 126 letters. */
                char buffer[XPASSWORD_MAX_LETTERS + 2];
                snprintf(buffer, sizeof buffer, "%.*s", XPASSWORD_MAX_LETTERS, text);
                xpassword_unscramble(buffer);
                ok = gw_object_text_set(&user->password, buffer);
            }
            has_password = 1;
        } else if (strcmp(child->name, "password") == 0) {
            if (!has_password)
                ok = gw_object_text_set(&user->password, text);
            has_password = 1;
        } else if (strcmp(child->name, "user_id") == 0) {
            ok = gw_object_text_set(&user->user_id, text);
        } else if (strcmp(child->name, "number") == 0) {
            /* Text that does not start with a number gives 0. */
            user->number = atoi(text);
        } else if (strcmp(child->name, "right") == 0) {
            const char *name = xml_tree_attr(child, "name");
            if (name)
                ok = prop_set(user->rights, name, text);
        } else if (strcmp(child->name, "setting") == 0) {
            const char *key = xml_tree_attr(child, "key");
            if (key)
                ok = prop_set(user->settings, key, text);
        }
    }
    if (!ok)
        *failed = 1;
    /* An element without a name yields NULL with *failed untouched, so the caller skips it and
       goes on; only lack of memory stops the load. */
    if (!ok || !named) {
        user_free(user);
        return NULL;
    }
    return user;
}

int user_list_load_bytes(user_list *list, const void *bytes, size_t size)
{
    if (!list)
        return 0;
    char error[160];
    xml_node *root = xml_tree_parse(bytes, size, error, sizeof error);
    if (!root) {
        log_write("users file %s: %s\n", list->path ? list->path : "(memory)", error);
        return 0;
    }
    /* Every user is made before the first goes in, so that running out of
       memory leaves the list as it was. */
    dlist made;
    /* The list is given the user type so that dlist_deinit can destroy the users collected so far
       when loading fails. */
    dlist_init(&made, user_object_type());
    int failed = 0;
    for (const xml_node *element = root->first_child; !failed && element; element = element->next) {
        if (strcmp(element->name, "user") != 0)
            continue;
        user_object *user = user_from_element(element, &failed);
        if (user && !dlist_append(&made, user)) {
            user_free(user);
            failed = 1;
        }
    }
    xml_tree_free(root);
    if (failed) {
        dlist_deinit(&made);
        return 0;
    }
    while (dlist_count(&made) > 0) {
        user_object *user = dlist_take_at(&made, 0);
        if (!htab_insert(list->users, user)) {
            user_free(user);
            failed = 1;
            continue;
        }
        /* Numbers 3, 7 and 5 loaded into a list with counter 0 move it to 4, then 8, and leave it
           at 8. The test for INT32_MAX avoids overflow in the addition. */
        if (user->number > list->counter)
            list->counter = user->number == INT32_MAX ? INT32_MAX : user->number + 1;
    }
    return !failed;
}

int user_list_load(user_list *list)
{
    if (!list || !list->path)
        return 0;
    FILE *file = fopen(list->path, "rb");
    if (!file) {
        log_write("users file %s: cannot open: %s\n", list->path, strerror(errno));
        return 0;
    }
    char *bytes = NULL;
    long size = -1;
    /* The steps run in order and stop at the first failure, leaving bytes NULL, which is the sign
       of failure below. A short read frees the block and sets the same sign. The extra byte keeps
       the request above zero for an empty file, which then goes to the parser. */
    if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) >= 0 && size <= USERS_FILE_MAX_BYTES
        && fseek(file, 0, SEEK_SET) == 0 && (bytes = sfl_alloc((size_t)size + 1))
        && fread(bytes, 1, (size_t)size, file) != (size_t)size) {
        sfl_free(bytes);
        bytes = NULL;
    }
    fclose(file);
    if (!bytes) {
        log_write("users file %s: cannot read\n", list->path);
        return 0;
    }
    const int ok = user_list_load_bytes(list, bytes, (size_t)size);
    sfl_free(bytes);
    return ok;
}

/* Saving. */

/* Appends the user's element; 0 when out of memory. */
static int add_user_element(xml_node *root, const user_object *user)
{
    xml_node *element = xml_tree_add_child(root, "user", NULL);
    if (!element)
        return 0;
    /* At most 63 bytes are kept: twice that in letters and the NUL fill the buffer. */
    char scrambled[2 * XPASSWORD_MAX_BYTES + 2];
    /* The smaller limit, not the size of the buffer, cuts the password, leaving room for the
       scrambling in place to double its length. */
    snprintf(scrambled, XPASSWORD_MAX_BYTES + 1, "%s", user->password ? user->password : "");
    xpassword_scramble(scrambled);
    char number[16];
    snprintf(number, sizeof number, "%i", (int)user->number);
    /* A missing full name is left out so that it is still missing after loading. A missing name or
       id is written as an empty element instead. */
    if (!xml_tree_add_child(element, "name", user->name ? user->name : "")
        || (user->full_name && !xml_tree_add_child(element, "full_name", user->full_name))
        || !xml_tree_add_child(element, "xpassword", scrambled) || !xml_tree_add_child(element, "number", number)
        || !xml_tree_add_child(element, "user_id", user->user_id ? user->user_id : ""))
        return 0;
    /* Both maps are written by the same loop; each row gives the map, its element name and the
       attribute that carries the key. */
    const struct
    {
        prop_map *map;
        const char *element;
        const char *attribute;
    } maps[] = { { user->rights, "right", "name" }, { user->settings, "setting", "key" } };
    for (size_t m = 0; m < sizeof maps / sizeof maps[0]; ++m) {
        htab_iter iter;
        htab_iter_init(&iter, maps[m].map->table);
        for (const kv *e; (e = htab_iter_next(&iter));) {
            xml_node *entry = xml_tree_add_child(element, maps[m].element, e->value->buffer);
            if (!entry || !xml_tree_add_attr(entry, maps[m].attribute, e->key))
                return 0;
        }
    }
    return 1;
}

/* Writes all bytes to the new file at a temporary name beside path and
   renames it over path. The old file keeps its mode; a new one is private,
   since it holds the (scrambled) passwords. */
static int replace_file(const char *path, const char *bytes, size_t size)
{
    const size_t n = strlen(path);
    /* Eight more bytes hold the seven characters of ".XXXXXX" and the NUL. */
    char *temp = sfl_alloc(n + 8);
    if (!temp)
        return 0;
    memcpy(temp, path, n);
    memcpy(temp + n, ".XXXXXX", 8);
    /* The name is in the same directory as path because rename cannot move a file across file
       systems. mkstemp fills in the X's and creates the file readable and writable by its owner
       only. */
    const int fd = mkstemp(temp);
    if (fd < 0) {
        log_write("users file %s: cannot create a temporary file: %s\n", path, strerror(errno));
        sfl_free(temp);
        return 0;
    }
    int ok = 1;
    /* write may take fewer bytes than asked, so the loop goes on from where it stopped; an
       interrupted call is simply repeated. */
    for (size_t done = 0; ok && done < size;) {
        const ssize_t w = write(fd, bytes + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            ok = 0;
        else
            done += (size_t)w;
    }
    struct stat old;
    /* The mask keeps the permission bits and drops the file type. Without an old file, stat fails
       and the private mode from mkstemp stays. */
    if (ok && stat(path, &old) == 0)
        ok = fchmod(fd, old.st_mode & 07777) == 0;
    /* The data must reach the disk before the rename, or a crash could leave the final name on an
       incomplete file. */
    if (ok)
        ok = fsync(fd) == 0;
    /* Closed even after an earlier failure so that the descriptor is not leaked; an error reported
       only at close also counts as a failed write. */
    if (close(fd) != 0)
        ok = 0;
    if (ok)
        ok = rename(temp, path) == 0;
    if (!ok) {
        log_write("users file %s: cannot write: %s\n", path, strerror(errno));
        unlink(temp);
    }
    sfl_free(temp);
    return ok;
}

int user_list_save(user_list *list)
{
    if (!list || !list->path) {
        log_write("users file: no path to save to\n");
        return 0;
    }
    xml_node *root = xml_tree_new("users");
    int ok = root != NULL;
    htab_iter iter;
    htab_iter_init(&iter, list->users);
    for (const user_object *user; ok && (user = htab_iter_next(&iter));)
        ok = add_user_element(root, user);
    safe_string *text = ok ? safe_string_new(4096, 4096) : NULL;
    if (ok && !(text && xml_tree_write(root, text))) {
        log_write("users file %s: a text holds a control character or memory ran out\n", list->path);
        ok = 0;
    }
    xml_tree_free(root);
    /* The file is touched only once the whole text exists, so a failure while building it leaves
       the old file alone. */
    if (ok)
        ok = replace_file(list->path, text->buffer, text->length);
    safe_string_free(text);
    return ok;
}

/* Passwords and login. */

user_object *user_list_check_password(const user_list *list, const char *name, const char *password)
{
    user_object *user = user_list_find(list, name);
    if (!user)
        return NULL;
    /* NULL and the empty text are equal here, so a user without a stored password matches a
       missing or empty one. */
    return strcmp(user->password ? user->password : "", password ? password : "") == 0 ? user : NULL;
}

user_object *user_list_login(const user_list *list, prop_map *map)
{
    if (!map)
        return NULL;
    const char *name = prop_has(map, "user") ? prop_get(map, "user") : "";
    const char *password = prop_has(map, "password") ? prop_get(map, "password") : "";
    return user_list_check_password(list, name, password);
}
