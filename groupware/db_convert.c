/*
** Converter of the previous generation's data set: the old users file and
** the two SQLite 2 databases (contacts with notes, reminders and the call
** list; call data) become the new users file and the three SQLite 3
** databases "contact", "call_history" and "bill".
**
** The old files are only read, through the sq2_* calls. Every step logs
** its "*** " line and prints its progress word; a failure logs its reason
** as the last line, rolls back, closes and frees everything the run holds
** (the registries and the user list it installed too), so the next run
** starts clean. Copied rows go in through one fixed statement per table
** with their values bound.
*/
#include "groupware/db_convert.h"

#include "csupport/cs_types.h"
#include "csupport/prop_map.h"
#include "csupport/s_date.h"
#include "csupport/sfl/sfl_mem.h"
#include "csupport/utf8_text.h"
#include "groupware/cgroup_db.h"
#include "groupware/contact_db.h"
#include "groupware/cuser_db.h"
#include "groupware/db_messages.h"
#include "groupware/db_registry.h"
#include "groupware/db_schema.h"
#include "groupware/dbq.h"
#include "groupware/dbvh.h"
#include "groupware/event_db.h"
#include "groupware/folder_db.h"
#include "groupware/gw_sync.h"
#include "groupware/note_db.h"
#include "groupware/sqlite2/sqlite2.h"
#include "groupware/storage.h"
#include "groupware/user_list.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Copy owned by this file and kept between runs; read_users takes it when the old users file
   yields no user. */
static char *default_admin_password = NULL;

void convert_set_default_admin_password(const char *password)
{
    sfl_free(default_admin_password);
    default_admin_password = password != NULL ? sfl_strdup(password) : NULL;
}

/* The result sits in one static buffer that the next call overwrites, so two results cannot be
   held at once; latin1_dup makes copies for that. NULL is returned for NULL, and also when the
   buffer cannot grow. */
const char *convert_latin1(const char *text)
{
    static char *buffer = NULL;
    static size_t capacity = 0;
    if (text == NULL)
        return NULL;
    const size_t n = strlen(text);
    /* Worst case is two output bytes per input byte plus the NUL: 5 bytes of text ask for 11. The
       buffer never shrinks. */
    if (2 * n + 1 > capacity) {
        char *grown = (char *)sfl_realloc(buffer, 2 * n + 1);
        if (grown == NULL)
            return NULL;
        buffer = grown;
        capacity = 2 * n + 1;
    }
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = (unsigned char)text[i];
        if (b >= 0x80) {
            /* A Latin-1 byte is its own code point, split into its top two and low six bits: E4
               becomes C0 | 3 = C3 and 80 | 24 = A4. */
            buffer[o++] = (char)(0xC0 | (b >> 6));
            buffer[o++] = (char)(0x80 | (b & 0x3F));
        } else {
            buffer[o++] = (char)b;
        }
    }
    buffer[o] = '\0';
    return buffer;
}

/* A copy of the converted text (none for none), for values kept side by side. */
static char *latin1_dup(const char *text) { return text != NULL ? text_dup_utf8(text, -1, NULL, 1) : NULL; }

/* Appends bytes with &, < and > as entities. */
static int append_escaped(safe_string *out, const char *text, size_t n)
{
    int ok = 1;
    /* The bytes from here up to i are plain and not yet written; they go out in one piece before
       the next entity. For "a<b" the loop writes "a" and "&lt;", and the last line adds "b". */
    size_t from = 0;
    for (size_t i = 0; i < n && ok; ++i) {
        const char *entity = text[i] == '&' ? "&amp;" : text[i] == '<' ? "&lt;" : text[i] == '>' ? "&gt;" : NULL;
        if (entity == NULL)
            continue;
        ok = safe_string_append_bytes(out, text + from, (uint32_t)(i - from)) && safe_string_append(out, entity);
        from = i + 1;
    }
    return ok && safe_string_append_bytes(out, text + from, (uint32_t)(n - from));
}

/* Works from mark to mark: a line feed becomes a break, and the rest of the line after "*** "
   becomes a bold heading under a rule, wherever in the line the mark stands. The result is added
   to what out already holds, so the caller clears it first. An empty body gives the bare frame; a
   failed append gives 0. */
int convert_note_html(const char *body, safe_string *out)
{
    static const char heading[] = "<p style=\"-qt-paragraph-type:empty;\"></p><hr/><p><b>";
    if (body == NULL || out == NULL)
        return 0;
    int ok = safe_string_append(out, "<html><body>");
    const char *p = body;
    while (ok && *p != '\0') {
        const char *mark = strstr(p, "*** ");
        const char *feed = strchr(p, '\n');
        /* Whichever comes first is handled. "a\n*** b\nc" gives "a" with a break, the heading "b",
           a break for the feed after it, and then "c". */
        if (feed != NULL && (mark == NULL || feed < mark)) {
            ok = append_escaped(out, p, (size_t)(feed - p)) && safe_string_append(out, "<br/>");
            p = feed + 1;
        } else if (mark != NULL) {
            ok = append_escaped(out, p, (size_t)(mark - p)) && safe_string_append(out, heading);
            const char *text = mark + 4;
            const char *end = strchr(text, '\n');
            if (end == NULL)
                end = text + strlen(text);
            ok = ok && append_escaped(out, text, (size_t)(end - text)) && safe_string_append(out, "</b></p>");
            /* The line feed itself is left in place and becomes a break in the next round; at the
               end of the text the loop stops here. */
            p = end;
        } else {
            ok = append_escaped(out, p, strlen(p));
            break;
        }
    }
    return ok && safe_string_append(out, "</body></html>");
}

/* ---- one run ---- */

typedef struct convert_run
{
    const char *old_folder;
    const char *new_folder;
    /* Holds one of the two CONVERT_LAYOUT_ values, since convert_databases maps everything else to
       flat. */
    int layout;
    FILE *log;
    prop_map *contact_ids; /* old id as decimal text -> new contact id */
    prop_map *readonly_folders; /* owner's user id -> "For Others Readonly" folder id */
    safe_string *buffer; /* summaries, HTML bodies, statement texts */
    int own_storage; /* the run created the storage registry */
    db_registry *registry;
    user_list *users;
    dbh *db; /* the new database being filled */
    dbq *query;
    /* Stays open from the contact step to the end of the call list, which reads the same file. */
    sq2 *old_contacts;
    sq2 *old_bill;
    user_object *added_admin; /* the default administrator, whose password is UTF-8 already */
} convert_run;

static void log_line(convert_run *run, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

static void log_line(convert_run *run, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(run->log, format, arguments);
    va_end(arguments);
    fputc('\n', run->log);
    /* Flushed per line, so the log shows the last step reached even when the process dies in the
       next one. */
    fflush(run->log);
}

static void progress(const char *key)
{
    /* Printed with fputs, so a percent sign in the text stays a percent sign; the flush shows the
       word at the start of the step even through a pipe. */
    fputs(db_message_text(key), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

static const char *text_or_empty(const char *text) { return text != NULL ? text : ""; }

/* A new path: the folder and, where the form has a %s after it, the rest. */
static char *path_of(const char *folder, const char *form, const char *rest)
{
    /* The form is joined as plain text, not run through printf: "/new", "/dbf" and no rest give
       "/new/dbf", while a user id as folder and "_private_notes" give a folder id. The caller
       frees the result; out of memory gives NULL. */
    const size_t n = strlen(folder) + strlen(form) + (rest != NULL ? strlen(rest) : 0) + 1;
    char *path = (char *)sfl_alloc(n);
    if (path != NULL)
        snprintf(path, n, "%s%s%s", folder, form, rest != NULL ? rest : "");
    return path;
}

/* Creates the folder with all missing parents; 1 when it exists then. */
static int make_folders(const char *path)
{
    char *copy = sfl_strdup(path);
    if (copy == NULL)
        return 0;
    for (char *p = copy + 1; *p != '\0'; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        /* Results of mkdir are ignored because an existing folder makes it fail too; the stat at
           the end decides. For "/a/b" this makes "/a" in the loop and "/a/b" after it. */
        mkdir(copy, 0777);
        *p = '/';
    }
    mkdir(copy, 0777);
    struct stat st;
    const int ok = stat(copy, &st) == 0 && S_ISDIR(st.st_mode);
    sfl_free(copy);
    return ok;
}

/* The new folder (and dbf inside it in layout 0) for the next database. */
static int make_new_folders(convert_run *run)
{
    if (!make_folders(run->new_folder))
        return 0;
    if (run->layout != CONVERT_LAYOUT_FOLDERS)
        return 1;
    char *dbf = path_of(run->new_folder, "/dbf", NULL);
    const int ok = dbf != NULL && make_folders(dbf);
    sfl_free(dbf);
    return ok;
}

/* File names per layout: flat first, then folders. */
enum { F_OLD_USERS, F_OLD_CONTACTS, F_OLD_BILL, F_NEW_USERS, F_NEW_CONTACTS, F_NEW_CALLS, F_NEW_BILL };
/* Rows follow the order of the enum above and the columns are flat, folders, so a new file needs
   an entry at the same place in both. */
static const char *const file_forms[][2] = {
    { "/zqsock_users.xml", "/users.xml" },
    { "/zqsock_dbf_contact.db", "/dbf/contact.db" },
    { "/zqsock_dbf_bill.db", "/dbf/bill.db" },
    { "/._users.xml", "/users.xml" },
    { "/dbf4_contact.db", "/dbf/contact.db" },
    { "/dbf4_call_history.db", "/dbf/call_history.db" },
    { "/dbf4_bill.db", "/dbf/bill.db" },
};

static char *file_path(const convert_run *run, int file)
{
    const int column = run->layout == CONVERT_LAYOUT_FOLDERS ? 1 : 0;
    /* The comparison relies on the old files standing first in the enum. Flat layout and
       F_NEW_CALLS give the new folder plus "/dbf4_call_history.db". */
    const char *folder = file <= F_OLD_BILL ? run->old_folder : run->new_folder;
    return path_of(folder, file_forms[file][column], NULL);
}

/* Image file of a contact: the old one by old id, the new one by new id. */
static char *image_path(const char *folder, int layout, const char *id)
{
    /* Built in two steps, since path_of joins three pieces and four are needed: id 7 in the flat
       layout gives "/images_con_7.img", then the folder goes in front. */
    char *name = path_of(layout == CONVERT_LAYOUT_FOLDERS ? "/images/con_" : "/images_con_", id, ".img");
    char *path = name != NULL ? path_of(folder, name, NULL) : NULL;
    sfl_free(name);
    return path;
}

/* Releases everything the run holds; a transaction left open is rolled back. */
static void run_close(convert_run *run)
{
    /* Rollback comes before the handle is closed, and loops because transactions may be nested; it
       counts on each call lowering transaction_level. */
    if (run->db != NULL)
        while (run->db->transaction_level > 0)
            dbh_transaction_rollback(run->db);
    /* The query works on run->db, so it goes before the registry that owns the handle. */
    dbq_free(run->query);
    run->query = NULL;
    sq2_close(run->old_contacts);
    sq2_close(run->old_bill);
    run->old_contacts = run->old_bill = NULL;
    /* write_users gave gw_sync the registry and the user list; they are withdrawn before both are
       freed. */
    gw_sync_install(NULL, NULL);
    db_registry_free(run->registry);
    run->registry = NULL;
    run->db = NULL;
    user_list_free(run->users);
    run->users = NULL;
    /* A storage registry that was there before the run belongs to the caller and stays. */
    if (run->own_storage)
        storage_registry_free();
    run->own_storage = 0;
    prop_free(run->contact_ids);
    prop_free(run->readonly_folders);
    safe_string_free(run->buffer);
    run->contact_ids = run->readonly_folders = NULL;
    run->buffer = NULL;
}

/* Logs the reason, releases everything and gives the failure result. */
static int run_fail(convert_run *run) { return run_close(run), 1; }

/* ---- old databases ---- */

typedef int (*row_fn)(convert_run *run, int n, const char **values, void *argument);

/*
** Steps the query on the old database through row (0 from row stops it:
** row has logged why). 1 when every row was read; a compile, step or
** finalize error is logged as "SQLITE2: %s" and gives 0.
*/
static int old_query(convert_run *run, sq2 *db, const char *sql, row_fn row, void *argument)
{
    sq2_vm *vm = NULL;
    char *error = NULL;
    const char *tail = NULL;
    if (sq2_compile(db, sql, &tail, &vm, &error) != SQ2_OK || vm == NULL) {
        log_line(run, "SQLITE2: %s", error != NULL ? error : "no statement");
        sq2_freemem(error);
        return 0;
    }
    int n, rc, stopped = 0;
    const char **values, **names;
    while ((rc = sq2_step(vm, &n, &values, &names)) == SQ2_ROW) {
        if (!row(run, n, values, argument)) {
            stopped = 1;
            break;
        }
    }
    /* Finalizing is needed after a stop by row as well, to release the statement. It comes before
       the error test because it supplies the message. */
    const int finished = sq2_finalize(vm, &error);
    /* After a stop by row the reason is already in the log, and a second line would no longer
       leave it as the last. */
    if (!stopped && (rc != SQ2_DONE || finished != SQ2_OK)) {
        log_line(run, "SQLITE2: %s", error != NULL ? error : "query failed");
        stopped = 1;
    }
    sq2_freemem(error);
    return !stopped;
}

/* Old values arrive as text. NULL and text without a leading number count as 0, "12 x" as 12. */
static int int_value(const char *text) { return text != NULL ? atoi(text) : 0; }

/* The user of an old row's login name, which the users file now holds in UTF-8. */
static user_object *find_user(convert_run *run, const char *old_login)
{
    /* Works from write_users on, when the names in the list have been converted; before that a
       login with an umlaut would not match. */
    return old_login != NULL ? user_list_find(run->users, convert_latin1(old_login)) : NULL;
}

/* ---- steps 2 and 5: users ---- */

static int read_users(convert_run *run)
{
    log_line(run, "*** opening ZQ-Suite 3 user file");
    char *path = file_path(run, F_OLD_USERS);
    run->users = user_list_new(path);
    if (path == NULL || run->users == NULL) {
        sfl_free(path);
        log_line(run, "out of memory");
        return 0;
    }
    /* A users file that cannot be loaded is logged but does not end the run; an empty list is
       handled below. */
    if (!user_list_load(run->users))
        log_line(run, "userman: no user.xml: %s", path);
    sfl_free(path);
    /* With no user at all the new data set would have no login, so an administrator is made with
       the default password and the rights "phone" and "admin". */
    if (htab_count(run->users->users) == 0) {
        user_object *admin = user_list_add(run->users, "admin", "Administrator");
        if (admin == NULL || !prop_set(admin->rights, "phone", "*") || !prop_set(admin->rights, "admin", "1")
            || !user_set_password(admin, default_admin_password)) {
            log_line(run, "out of memory");
            return 0;
        }
        run->added_admin = admin;
    }
    return 1;
}

static int write_users(convert_run *run)
{
    progress("convert_users");
    log_line(run, "*** building user database");
    char *path = file_path(run, F_NEW_USERS);
    /* From here on the list saves to the new path, so the old users file is not written. */
    if (path == NULL || !user_list_set_path(run->users, path)) {
        sfl_free(path);
        log_line(run, "out of memory");
        return 0;
    }
    /* The walk goes over a snapshot because user_list_rename changes the list itself. The snapshot
       is a ring: reaching its own head ends the loop. */
    dlist snapshot;
    dlist_init(&snapshot, NULL);
    int ok = user_list_snapshot(run->users, &snapshot);
    for (dlist_node *node = snapshot.next; ok && node != (dlist_node *)&snapshot; node = node->next) {
        user_object *user = (user_object *)node->element;
        /* A second conversion would spoil a password that is UTF-8 already: C3 A4 would become C3
           83 C2 A4. */
        if (user != run->added_admin)
            ok = user_set_password(user, convert_latin1(user_password(user)));
        const char *name = convert_latin1(user_name(user));
        /* Pure ASCII names come back unchanged and need no rename. The copy keeps the new name out
           of the shared conversion buffer during the call. */
        if (ok && name != NULL && strcmp(name, user_name(user)) != 0) {
            char *copy = sfl_strdup(name);
            ok = copy != NULL && user_list_rename(run->users, user, copy);
            sfl_free(copy);
        }
        /* Set after the rename so that the full name takes the converted form. */
        ok = ok && user_set_full_name(user, user_name(user));
    }
    user_list_snapshot_free(&snapshot);
    if (!ok) {
        sfl_free(path);
        log_line(run, "out of memory");
        return 0;
    }
    if (!user_list_save(run->users)) {
        log_line(run, "error writing user file: %s", path);
        sfl_free(path);
        return 0;
    }
    sfl_free(path);
    gw_sync_install(run->registry, run->users);
    /* One transaction holds the whole sync. After a failure run_close rolls back whatever is still
       open. */
    if (!dbh_transaction_begin(run->db, 1) || !gw_sync_users() || !dbh_transaction_commit(run->db)) {
        log_line(run, "error building user database: %s", text_or_empty(sqlite3_errmsg(dbh_connection(run->db))));
        return 0;
    }
    return 1;
}

/* ---- steps 3 and 4: the databases of the contact step ---- */

static sq2 *open_old(convert_run *run, const char *path)
{
    char *error = NULL;
    sq2 *db = sq2_open(path, 0666, &error);
    if (db == NULL)
        log_line(run, "fatal sqlite error: %s", error != NULL ? error : "unable to open database file");
    sq2_freemem(error);
    return db;
}

/* Opens the new database under the name with its callback and a query on it. */
static int open_new(convert_run *run, const char *name, int file, db_registry_callback callback, void *argument)
{
    char *path = file_path(run, file);
    if (path == NULL) {
        log_line(run, "out of memory");
        return 0;
    }
    /* SQLite creates a missing file but not a missing folder, so the folder comes first. */
    if (!make_new_folders(run)) {
        log_line(run, "error creating folder: %s: %s", run->new_folder, strerror(errno));
        sfl_free(path);
        return 0;
    }
    /* Stored in the run at once: if dbq_new below fails, run_close can still reach the handle. */
    run->db = db_registry_open(run->registry, name, path, callback, argument);
    if (run->db == NULL) {
        log_line(run, "error opening database: %s", path);
        sfl_free(path);
        return 0;
    }
    sfl_free(path);
    run->query = dbq_new(run->db);
    if (run->query == NULL) {
        log_line(run, "out of memory");
        return 0;
    }
    return 1;
}

/* Closes the query and the new database of the step. */
static void close_new(convert_run *run, const char *name)
{
    dbq_free(run->query);
    run->query = NULL;
    db_registry_close(run->registry, name);
    run->db = NULL;
}

/* A commit that fails ends the step: its rows are not in the file. */
static int commit(convert_run *run)
{
    if (dbh_transaction_commit(run->db))
        return 1;
    log_line(run, "error writing database: %s", text_or_empty(sqlite3_errmsg(dbh_connection(run->db))));
    return 0;
}

static int begin(convert_run *run)
{
    /* Opens the transaction that commit ends. A step that fails between the two returns with it
       open and leaves the rollback to run_close. */
    if (dbh_transaction_begin(run->db, 1))
        return 1;
    log_line(run, "error writing database: %s", text_or_empty(sqlite3_errmsg(dbh_connection(run->db))));
    return 0;
}

/* ---- step 6: contacts ---- */

static int add_communication(convert_run *run, int n, const char **v, void *argument)
{
    /* Row function for the communication query in convert_contact; the indexes follow its column
       list. The last two columns, pb_index and pb_name, are read but not carried over. */
    contact_object *contact = (contact_object *)argument;
    communication_object *entry = communication_new();
    if (entry == NULL || n < 10)
        return communication_free(entry), log_line(run, "out of memory"), 0;
    int ok = (v[0] == NULL || communication_set_number(entry, convert_latin1(v[0])))
        && (v[1] == NULL || communication_set_realnumber(entry, convert_latin1(v[1])))
        && (v[2] == NULL || communication_set_description(entry, convert_latin1(v[2])));
    communication_set_type(entry, int_value(v[3]));
    communication_set_kind(entry, int_value(v[4]));
    communication_set_standard(entry, int_value(v[5]));
    communication_set_powerdial(entry, int_value(v[6]));
    communication_set_rings(entry, int_value(v[7]));
    /* Until the append succeeds the entry belongs to this function and must be freed here;
       afterwards it is part of the contact's list. */
    if (!ok || dlist_append(&contact->communications, entry) == NULL) {
        communication_free(entry);
        log_line(run, "out of memory");
        return 0;
    }
    return 1;
}

static int add_address(convert_run *run, int n, const char **v, void *argument)
{
    contact_object *contact = (contact_object *)argument;
    address_object *entry = address_new();
    if (entry == NULL || n < 7)
        return address_free(entry), log_line(run, "out of memory"), 0;
    address_set_kind(entry, int_value(v[0]));
    int ok = (v[1] == NULL || address_set_street(entry, convert_latin1(v[1])))
        && (v[2] == NULL || address_set_zip(entry, convert_latin1(v[2])))
        && (v[3] == NULL || address_set_city(entry, convert_latin1(v[3])))
        && (v[4] == NULL || address_set_country(entry, convert_latin1(v[4])))
        && (v[5] == NULL || address_set_province(entry, convert_latin1(v[5])))
        && (v[6] == NULL || address_set_description(entry, convert_latin1(v[6])));
    if (!ok || dlist_append(&contact->addresses, entry) == NULL) {
        address_free(entry);
        log_line(run, "out of memory");
        return 0;
    }
    return 1;
}

/* The whole file as bytes, or none when it is missing or unreadable. */
static safe_string *read_file(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (file == NULL)
        return NULL;
    safe_string *bytes = safe_string_new(4096, 4096);
    char chunk[4096];
    size_t n;
    while (bytes != NULL && (n = fread(chunk, 1, sizeof chunk, file)) > 0)
        if (!safe_string_append_bytes(bytes, chunk, (uint32_t)n)) {
            safe_string_free(bytes);
            bytes = NULL;
        }
    /* fread returns 0 at the end of the file and on an error alike. ferror tells them apart, so
       half an image is never handed on. */
    if (bytes != NULL && ferror(file)) {
        safe_string_free(bytes);
        bytes = NULL;
    }
    fclose(file);
    return bytes;
}

static int write_file(const char *path, const safe_string *bytes)
{
    FILE *file = fopen(path, "wb");
    if (file == NULL)
        return 0;
    const int ok = fwrite(safe_string_data(bytes), 1, bytes->length, file) == bytes->length;
    /* Buffered bytes may fail to reach the disk only at fclose, so its result counts as well. It
       stands first in the test so that the file is closed even after a short write. */
    return fclose(file) == 0 && ok;
}

/* The owner's "For Others Readonly" folder, made on its first use. */
static const char *readonly_folder(convert_run *run, const char *user_id)
{
    /* The map remembers the folder per owner, so a second contact of the same owner does not make
       a second folder. */
    const char *known = prop_get(run->readonly_folders, user_id);
    if (known != NULL)
        return known;
    folder_object *folder = folder_new();
    /* The owner gets all rights and "users" may read; this is how the old permission value 1 lives
       on. */
    int ok = folder != NULL && gw_object_new_id(&folder->base) && folder_set_name(folder, "For Others Readonly")
        && folder_set_owner_group_id(folder, user_id) && folder_set_rights(folder, user_id, FOLDER_RIGHTS_ALL)
        && folder_set_rights(folder, "users", FOLDER_RIGHT_READ) && folder_set_object_class(folder, "contact");
    if (ok) {
        storage_store("folder_db", run->db, folder);
        ok = prop_set(run->readonly_folders, user_id, gw_object_id(&folder->base));
    }
    folder_free(folder);
    /* Returned from the map because the folder object, and with it its own id text, is gone by
       now. */
    return ok ? prop_get(run->readonly_folders, user_id) : NULL;
}

static int convert_contact(convert_run *run, int n, const char **v, void *argument)
{
    (void)argument;
    if (n < 13)
        return log_line(run, "SQLITE2: %s", "contact row without its columns"), 0;
    char old_id[16], sql[256];
    /* Going through int gives one spelling per id. convert_note and convert_reminder build their
       keys the same way, so "007" and "7" would meet. */
    snprintf(old_id, sizeof old_id, "%d", int_value(v[0]));
    const int permissions = int_value(v[11]);
    /* Lies in the shared conversion buffer, so it is compared and looked up before the next
       conversion. */
    const char *owner = convert_latin1(text_or_empty(v[10]));
    const int owner_is_admin = strcmp(owner, "admin") == 0;
    const user_object *user = user_list_find(run->users, owner);
    char *folder_id = NULL;
    /* Permission 0 gives the owner's private folder, for user id u1 "u1_private_contacts"; 1 gives
       the readable folder. Contacts of "admin", of an unknown owner or with another value go to
       everybody. */
    if (owner_is_admin || user == NULL || (permissions != 0 && permissions != 1))
        folder_id = sfl_strdup("everybody_contacts");
    else if (permissions == 0)
        folder_id = path_of(user_user_id(user), "_private_contacts", NULL);
    else
        folder_id = sfl_strdup(text_or_empty(readonly_folder(run, user_user_id(user))));

    contact_object *contact = contact_new();
    const s_datetime now = s_datetime_now();
    /* An empty folder id is the sign that readonly_folder failed. The id pair is entered in
       contact_ids here, because notes and reminders find their contact through it. */
    int ok = folder_id != NULL && *folder_id != '\0' && contact != NULL && gw_object_new_id(&contact->record.base)
        && gw_record_set_folder_id(&contact->record, folder_id)
        && prop_set(run->contact_ids, old_id, gw_object_id(&contact->record.base));
    sfl_free(folder_id);
    if (ok) {
        /* The query brings no time of creation, so both stamps get the time of the conversion. */
        gw_record_set_creation_ts(&contact->record, now);
        gw_record_set_modify_ts(&contact->record, now);
        ok = (v[1] == NULL || contact_set_name(contact, convert_latin1(v[1])))
            && (v[2] == NULL || contact_set_firstname(contact, convert_latin1(v[2])))
            && (v[3] == NULL || contact_set_middlename(contact, convert_latin1(v[3])))
            && (v[4] == NULL || contact_set_title(contact, convert_latin1(v[4])))
            && (v[5] == NULL || contact_set_company(contact, convert_latin1(v[5])))
            && (v[6] == NULL || contact_set_position(contact, convert_latin1(v[6])));
    }
    if (!ok) {
        contact_free(contact);
        log_line(run, "out of memory");
        return 0;
    }
    char *old_image = image_path(run->old_folder, run->layout, old_id);
    safe_string *image = old_image != NULL ? read_file(old_image) : NULL;
    sfl_free(old_image);
    if (image != NULL)
        contact_set_image(contact, image);
    const s_date birthday = s_date_parse(v[9], S_FORMAT_ISO8601);
    /* 1 January 1900 counts as no birthday, like text that gives no date. */
    if (birthday != 0 && birthday != s_date_new(1900, 1, 1))
        contact_set_birthday(contact, birthday);

    /* This query and the address query run on the old database while the outer contact query is
       still between two steps. Their ORDER BY fixes the order in which entries are appended. */
    snprintf(sql, sizeof sql,
        "SELECT number, realnumber, description, type_id, kind_id, standard, powerdial, rings, pb_index, pb_name "
        "FROM communication WHERE id=%d ORDER BY type_id, kind_id",
        int_value(v[0]));
    if (!old_query(run, run->old_contacts, sql, add_communication, contact)) {
        contact_free(contact);
        return 0;
    }
    snprintf(sql, sizeof sql,
        "SELECT kind_id, street, zip, city, country, province, description FROM address WHERE id=%d ORDER BY kind_id",
        int_value(v[0]));
    if (!old_query(run, run->old_contacts, sql, add_address, contact)) {
        contact_free(contact);
        return 0;
    }
    log_line(run, "> %s, %s (%s)", text_or_empty(contact_name(contact)), text_or_empty(contact_firstname(contact)),
        text_or_empty(contact_company(contact)));
    storage_store("contact_db", run->db, contact);
    /* In the flat layout the image goes beside the databases under its flattened name. */
    if (image != NULL && run->layout != CONVERT_LAYOUT_FOLDERS) {
        /* Named after the new contact id. Writing happens before contact_free, since image was
           handed to the contact above. */
        char *new_image = image_path(run->new_folder, run->layout, gw_object_id(&contact->record.base));
        if (new_image == NULL || !write_file(new_image, image)) {
            log_line(run, "error writing image file: %s", text_or_empty(new_image));
            sfl_free(new_image);
            contact_free(contact);
            return 0;
        }
        sfl_free(new_image);
    }
    contact_free(contact);
    return 1;
}

static int convert_contacts(convert_run *run)
{
    progress("convert_contacts");
    log_line(run, "*** converting contacts");
    /* All contacts go in within one transaction; a failing link ends the chain and no commit
       follows. The columns must keep their order, since convert_contact reads them by index;
       lng_id, greeting_id and pb_id are selected but not used. */
    return begin(run)
        && old_query(run, run->old_contacts,
            "SELECT id, name, firstname, middlename, title, company, position, lng_id, greeting_id, birthday, owner, "
            "permissions, pb_id FROM contact",
            convert_contact, NULL)
        && commit(run);
}

/* ---- step 7: notes ---- */

static int convert_note(convert_run *run, int n, const char **v, void *argument)
{
    (void)argument;
    if (n < 5)
        return log_line(run, "SQLITE2: %s", "note row without its columns"), 0;
    s_datetime when = s_datetime_now();
    s_date day = s_date_parse(v[4], S_FORMAT_ISO8601);
    if (day != 0) {
        /* Years before 1995 are taken as a lost century: 1903-05-02 becomes 2003-05-02. The time
           is set to local midnight. */
        if (s_date_year(day) < 1995)
            day = s_date_add_years(day, 100);
        when = s_datetime_make(day, s_time_new(0, 0, 0), S_ZONE_LOCAL);
    }
    const char *owner_name = convert_latin1(text_or_empty(v[0]));
    const int owner_is_admin = strcmp(owner_name, "admin") == 0;
    const user_object *owner = user_list_find(run->users, owner_name);
    note_object *note = note_new();
    /* Notes of "admin" or of an unknown owner go to the common folder; the user ids below stay
       empty just for the unknown one. */
    char *folder_id = owner != NULL && !owner_is_admin ? path_of(user_user_id(owner), "_private_notes", NULL)
                                                       : sfl_strdup("everybody_notes");
    int ok = note != NULL && folder_id != NULL && gw_object_new_id(&note->record.base)
        && gw_record_set_folder_id(&note->record, folder_id)
        && gw_record_set_creation_user_id(&note->record, owner != NULL ? user_user_id(owner) : NULL)
        && gw_record_set_modify_user_id(&note->record, owner != NULL ? user_user_id(owner) : NULL)
        && note_set_body(note, convert_latin1(v[3])) && note_set_summary(note, convert_latin1(text_or_empty(v[2])));
    sfl_free(folder_id);
    if (ok) {
        gw_record_set_creation_ts(&note->record, when);
        gw_record_set_modify_ts(&note->record, when);
        /* This title is a marker, not a text for the user, so the first line of the body takes its
           place: "Call Bob\nat 9" gives "Call Bob". It has to happen before the body is turned
           into HTML. */
        if (strcmp(note_summary(note), "__SCRATCH_BUFFER__") == 0) {
            const char *body = text_or_empty(note_body(note));
            const char *feed = strchr(body, '\n');
            char *first = sfl_strndup(body, feed != NULL ? (size_t)(feed - body) : strlen(body));
            ok = first != NULL && note_set_summary(note, first);
            sfl_free(first);
        }
    }
    if (ok && note_body(note) != NULL) {
        /* The buffer is shared by the notes and convert_note_html appends, so without the clear a
           note would start with the one before. */
        safe_string_clear(run->buffer);
        ok = convert_note_html(note_body(note), run->buffer) && note_set_body(note, safe_string_text(run->buffer));
    }
    char old_id[16];
    snprintf(old_id, sizeof old_id, "%d", int_value(v[1]));
    if (ok && v[1] != NULL)
        ok = note_set_contact_id(note, prop_get(run->contact_ids, old_id));
    if (!ok) {
        note_free(note);
        log_line(run, "out of memory");
        return 0;
    }
    storage_store("note_db", run->db, note);
    log_line(run, "> %s", note_summary(note));
    note_free(note);
    return 1;
}

static int convert_notes(convert_run *run)
{
    progress("convert_notes");
    log_line(run, "*** converting notes");
    /* Runs after convert_contacts, which fills contact_ids, and in its own transaction.
       convert_note reads owner, id, title, note and date as columns 0 to 4. */
    return begin(run)
        && old_query(run, run->old_contacts, "SELECT owner, id, title, note, date FROM note", convert_note, NULL)
        && commit(run);
}

/* ---- step 8: reminders ---- */

static int add_participant(convert_run *run, event_object *event, const char *old_id, const char *number)
{
    const char *contact_id = old_id != NULL ? prop_get(run->contact_ids, old_id) : NULL;
    contact_object *contact = contact_id != NULL ? contact_db_get(run->db, contact_id) : NULL;
    /* A reminder whose contact is not found is still worth keeping, so this counts as success
       without a participant. */
    if (contact == NULL)
        return 1;
    safe_string *name = safe_string_new(64, 64);
    event_participant_object *entry = event_participant_new();
    /* The name is joined as name, semicolon, first name, for example "Miller;Ann"; an empty part
       leaves the semicolon standing. */
    int ok = name != NULL && entry != NULL && safe_string_append(name, text_or_empty(contact_name(contact)))
        && safe_string_append_char(name, ';') && safe_string_append(name, text_or_empty(contact_firstname(contact)))
        && event_participant_set_type(entry, "zqsuite") && event_participant_set_value(entry, contact_id)
        && event_participant_set_name(entry, safe_string_text(name))
        && event_participant_set_preferred(entry, convert_latin1(text_or_empty(number)))
        && dlist_append(&event->participants, entry) != NULL;
    if (!ok)
        event_participant_free(entry);
    safe_string_free(name);
    contact_free(contact);
    return ok;
}

static int add_alarm(event_object *event)
{
    event_alarm_object *alarm = event_alarm_new();
    if (alarm == NULL)
        return 0;
    event_alarm_set_start(alarm, 1);
    event_alarm_set_trigger(alarm, 0);
    /* The alarm is freed here unless it reached the event's list. */
    if (!event_alarm_set_type(alarm, "display") || dlist_append(&event->alarms, alarm) == NULL) {
        event_alarm_free(alarm);
        return 0;
    }
    return 1;
}

static int convert_reminder(convert_run *run, int n, const char **v, void *argument)
{
    (void)argument;
    if (n < 7)
        return log_line(run, "SQLITE2: %s", "reminder row without its columns"), 0;
    const user_object *user = find_user(run, v[2]);
    /* A reminder without a known user has no folder to go to. It is skipped, and the 1 lets the
       query go on. */
    if (user == NULL)
        return 1;
    const int user_is_admin = strcmp(user_name(user), "admin") == 0;
    const user_object *creator = find_user(run, v[0]);
    const s_datetime due = s_datetime_parse(v[5], S_FORMAT_ISO8601);
    event_object *event = event_new();
    char *folder_id = user_is_admin ? sfl_strdup("everybody_events") : path_of(user_user_id(user), "_reminders", NULL);
    const s_datetime now = s_datetime_now();
    int ok = event != NULL && folder_id != NULL && gw_object_new_id(&event->record.base)
        && gw_record_set_folder_id(&event->record, folder_id)
        && gw_record_set_creation_user_id(&event->record, creator != NULL ? user_user_id(creator) : NULL)
        && gw_record_set_modify_user_id(&event->record, creator != NULL ? user_user_id(creator) : NULL)
        && event_set_description(event, convert_latin1(text_or_empty(v[6])));
    sfl_free(folder_id);
    if (ok) {
        gw_record_set_creation_ts(&event->record, now);
        gw_record_set_modify_ts(&event->record, now);
        const char *description = event_description(event);
        const char *feed = strchr(description, '\n');
        char *first = sfl_strndup(description, feed != NULL ? (size_t)(feed - description) : strlen(description));
        ok = first != NULL && event_set_summary(event, first);
        sfl_free(first);
    }
    if (ok) {
        event_set_type(event, 2);
        /* Without a valid due time start and end stay empty. */
        if (s_datetime_valid(due)) {
            event_set_start(event, due);
            event_set_end_after_start(event);
        }
        /* A comment of one line would appear twice, so the description is dropped: "Call Bob"
           becomes a summary alone, "Call Bob\nat 9" keeps the full text beside it. This must
           follow the summary, which is cut from the description. */
        if (strcmp(event_summary(event), event_description(event)) == 0)
            ok = event_set_description(event, NULL);
    }
    if (ok && v[3] != NULL) {
        char old_id[16];
        snprintf(old_id, sizeof old_id, "%d", int_value(v[3]));
        ok = add_participant(run, event, old_id, v[4]);
    }
    /* An event without a start has nothing to set an alarm by. */
    if (ok && s_datetime_valid(due))
        ok = add_alarm(event);
    if (!ok) {
        event_free(event);
        log_line(run, "out of memory");
        return 0;
    }
    storage_store("event_db", run->db, event);
    log_line(run, "> %s", event_summary(event));
    event_free(event);
    return 1;
}

static int convert_reminders(convert_run *run)
{
    progress("convert_reminders");
    log_line(run, "*** converting reminders to events");
    /* Needs the contacts of the earlier step, both in contact_ids and in the new database, where
       add_participant loads them. The created_on column is selected but not used. */
    return begin(run)
        && old_query(run, run->old_contacts,
            "SELECT created_by, created_on, user, id, number, due_on, comment FROM reminder", convert_reminder, NULL)
        && commit(run);
}

/* ---- steps 9 and 10: copied tables ---- */

/* One copy: the fixed statement with n bound values and the columns whose
** values are taken unconverted (bit per column). */
typedef struct copy_target
{
    /* Holds one %q per column, in the order of the SELECT it is used with. */
    const char *sql;
    /* Must match the SELECT, the placeholders and a case in copy_row. */
    int columns;
    /* Bit 0 is the first column: 1u | 4u leaves columns 0 and 2 as they are. */
    unsigned raw;
} copy_target;

static int copy_row(convert_run *run, int n, const char **v, void *argument)
{
    const copy_target *target = (const copy_target *)argument;
    char *values[17] = { NULL };
    if (n != target->columns || n > 17)
        return log_line(run, "SQLITE2: %s", "row without its columns"), 0;
    int ok = 1;
    for (int i = 0; i < n && ok; ++i)
        if (v[i] != NULL) {
            /* Needs real copies, since the values are passed together and the conversion buffer
               holds one at a time. */
            values[i] = (target->raw >> i) & 1u ? sfl_strdup(v[i]) : latin1_dup(v[i]);
            ok = values[i] != NULL;
        }
    if (ok) {
        char **a = values;
        /* A row the new database refuses is reported by the handle; the copy goes on. */
        switch (n) {
        /* The argument count of a variadic call is fixed in the source, so each width has its own
           case; a new width needs one too. */
        case 2:
            dbq_execute_p(run->query, target->sql, a[0], a[1]);
            break;
        case 3:
            dbq_execute_p(run->query, target->sql, a[0], a[1], a[2]);
            break;
        case 8:
            dbq_execute_p(run->query, target->sql, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
            break;
        case 14:
            dbq_execute_p(run->query, target->sql, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                a[11], a[12], a[13]);
            break;
        case 17:
            dbq_execute_p(run->query, target->sql, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                a[11], a[12], a[13], a[14], a[15], a[16]);
            break;
        default:
            ok = 0;
            break;
        }
    }
    for (int i = 0; i < n; ++i)
        sfl_free(values[i]);
    if (!ok)
        log_line(run, "out of memory");
    return ok;
}

static int convert_call_list(convert_run *run)
{
    static const copy_target callerlist = {
        "INSERT INTO callerlist (entry_id, time, source, pbx_user, number, incoming, internal, line, id, comm_id, "
        "state, mark, duration, winner) VALUES (%q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q)",
        14,
        0,
    };
    progress("convert_call_history");
    log_line(run, "*** opening ZQ-Suite 4 call_history database");
    if (!open_new(run, "call_history", F_NEW_CALLS, call_history_schema_upgrade, CS_WORD(1)))
        return 0;
    log_line(run, "*** converting callerlist tables");
    if (!begin(run)
        || !old_query(run, run->old_contacts,
            "SELECT    entry_id,    time,    source,    pbx_user,    number,    incoming,    internal,    line,    id, "
            "   comm_id,    state,    mark,    duration,    winner  FROM callerlist",
            copy_row, (void *)&callerlist)
        || !commit(run))
        return 0;
    dbq_free(run->query);
    run->query = NULL;
    /* The call list is the last reader of the old contact database, so it can be closed here
       already. */
    sq2_close(run->old_contacts);
    run->old_contacts = NULL;
    db_registry_close(run->registry, "call_history");
    run->db = NULL;
    return 1;
}

/* Appends the name as a quoted identifier for a statement of the handle's
** cache, whose texts use "%" for their placeholders. */
static int append_identifier(safe_string *s, const char *name)
{
    /* A quote is doubled for SQL and a percent sign for the statement text: a"b% becomes "a""b%%". */
    int ok = safe_string_append_char(s, '"');
    for (const char *p = name; ok && *p != '\0'; ++p) {
        if (*p == '"' || *p == '%')
            ok = safe_string_append_char(s, *p);
        ok = ok && safe_string_append_char(s, *p);
    }
    return ok && safe_string_append_char(s, '"');
}

/* Copies one call-data table of the old archive into the table of the same name. */
static int copy_bill_table(convert_run *run, const char *table)
{
    /* The two texts quote the name differently: the SELECT goes to SQLite 2 as it is, the INSERT
       passes the placeholder handling of dbq_execute_p. VALUES without a column list relies on the
       new table having its 17 columns in the order of the SELECT. */
    safe_string *select = safe_string_new(256, 256);
    safe_string *insert = safe_string_new(256, 256);
    int ok = select != NULL && insert != NULL
        && safe_string_append(select,
            "SELECT    id,   time,   number,   lineno,   line,   linename,   user,   username,   carrier,   s0,   "
            "duration,   costs,   ucosts,   incoming,   oldflag,   project_id,   object_id FROM ")
        && safe_string_append_dquoted(select, table) && safe_string_append(insert, "INSERT INTO ")
        && append_identifier(insert, table)
        && safe_string_append(insert, " VALUES (%q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q)");
    if (!ok) {
        log_line(run, "out of memory");
    } else {
        /* Points into insert, so that string must live until old_query is done. */
        const copy_target target = { safe_string_text(insert), 17, 0 };
        ok = old_query(run, run->old_bill, safe_string_text(select), copy_row, (void *)&target);
    }
    safe_string_free(select);
    safe_string_free(insert);
    return ok;
}

static int convert_archive(convert_run *run, int n, const char **v, void *argument)
{
    /* The id and the table name are kept byte for byte, since the same name is used to create,
       read and fill the table; the archive's title is converted. OR REPLACE lets a row with an id
       already present be overwritten instead of refused. */
    static const copy_target archive = {
        "INSERT OR REPLACE INTO archive (id, archivename, tablename) VALUES (%q, %q, %q)",
        3,
        1u | 4u,
    };
    (void)argument;
    if (n != 3)
        return log_line(run, "SQLITE2: %s", "archive row without its columns"), 0;
    const char *table = v[2];
    if (table == NULL || *table == '\0')
        return copy_row(run, n, v, (void *)&archive);
    /* These two are not created here; the copy expects them in the new database already. */
    if (strcmp(table, "stdbill") != 0 && strcmp(table, "trash") != 0) {
        dbvh *rs = dbvh_new(run->db, "bill", NULL, 0, NULL);
        if (rs == NULL)
            return log_line(run, "out of memory"), 0;
        bill_create_table_quoted(rs, table);
        dbvh_free(rs);
    }
    /* The row comes first, then the calls. copy_bill_table queries the old database while the
       archive query is still open on it. */
    return copy_row(run, n, v, (void *)&archive) && copy_bill_table(run, table);
}

/* 1 when the call data were converted or there were none to convert. */
static int convert_bill(convert_run *run)
{
    /* Neither this nor last_id names columns, so the new tables must keep the order of the
       SELECTs. */
    static const copy_target filter = {
        "INSERT INTO filter VALUES (%q, %q, %q, %q, %q, %q, %q, %q)",
        8,
        0,
    };
    static const copy_target last_id = { "INSERT OR REPLACE INTO last_id VALUES (%q, %q)", 2, 0 };
    log_line(run, "*** opening ZQ-Suite 3 bill database");
    char *path = file_path(run, F_OLD_BILL);
    if (path == NULL)
        return log_line(run, "out of memory"), 0;
    /* No old call data is not an error: the step ends with success before a new bill database is
       opened. */
    if (access(path, F_OK) != 0) {
        sfl_free(path);
        return 1;
    }
    run->old_bill = open_old(run, path);
    sfl_free(path);
    if (run->old_bill == NULL)
        return 0;
    log_line(run, "*** opening ZQ-Suite 4 bill database");
    if (!open_new(run, "bill", F_NEW_BILL, bill_db_init, CS_WORD(1)))
        return 0;
    progress("convert_bill");
    log_line(run, "*** converting bill data tables");
    /* The transaction begun here spans archives, filters and ids and is committed after the last
       of them, so a failure in a later table also takes back the earlier ones. */
    if (!begin(run)
        || !old_query(
            run, run->old_bill, "SELECT    id,    archivename,    tablename FROM archive", convert_archive, NULL))
        return 0;
    log_line(run, "*** converting bill filter tables");
    if (!old_query(run, run->old_bill,
            "SELECT    id,    owner,    type,    active,    p1,    p2,    p3,    p4  FROM filter", copy_row,
            (void *)&filter))
        return 0;
    log_line(run, "*** converting bill id tables");
    if (!old_query(run, run->old_bill, "SELECT    object_id,    last_id  FROM last_id", copy_row, (void *)&last_id)
        || !commit(run))
        return 0;
    sq2_close(run->old_bill);
    run->old_bill = NULL;
    dbq_free(run->query);
    run->query = NULL;
    db_registry_close(run->registry, "bill");
    run->db = NULL;
    log_line(run, "*** ok");
    return 1;
}

/* ---- the run ---- */

static int register_backends(convert_run *run)
{
    /* A registered contact_db is taken as a sign that the caller has set up its backends;
       own_storage then stays 0 and run_close leaves them. */
    if (storage_find("contact_db") != NULL)
        return 1;
    if (!storage_registry_create())
        return 0;
    /* Set before the registrations, so a failure among them still frees the registry. */
    run->own_storage = 1;
    return contact_db_register() && note_db_register() && event_db_register() && folder_db_register()
        && cuser_db_register() && cgroup_db_register();
}

/* Runs the steps in order and gives 0 on success, 1 on failure. A failing step has logged its
   reason before run_fail releases what was opened. New files written by then are not deleted. */
int convert_databases(const char *old_folder, const char *new_folder, int layout, FILE *log)
{
    if (old_folder == NULL || new_folder == NULL || log == NULL)
        return 1;
    convert_run run;
    /* Zeroed members mean "not opened yet" to run_close, which can therefore be called at each
       failure below. */
    memset(&run, 0, sizeof run);
    run.old_folder = old_folder;
    run.new_folder = new_folder;
    run.layout = layout == CONVERT_LAYOUT_FOLDERS ? CONVERT_LAYOUT_FOLDERS : CONVERT_LAYOUT_FLAT;
    run.log = log;

    run.contact_ids = prop_new();
    run.readonly_folders = prop_new();
    run.buffer = safe_string_new(1024, 512);
    run.registry = db_registry_new();
    if (run.contact_ids == NULL || run.readonly_folders == NULL || run.buffer == NULL || run.registry == NULL
        || !register_backends(&run)) {
        log_line(&run, "out of memory");
        return run_fail(&run);
    }
    if (!read_users(&run))
        return run_fail(&run);

    log_line(&run, "*** opening ZQ-Suite 3 contact database");
    char *path = file_path(&run, F_OLD_CONTACTS);
    if (path == NULL) {
        log_line(&run, "out of memory");
        return run_fail(&run);
    }
    run.old_contacts = open_old(&run, path);
    sfl_free(path);
    if (run.old_contacts == NULL)
        return run_fail(&run);

    log_line(&run, "*** opening ZQ-Suite 4 contact database");
    if (!open_new(&run, "contact", F_NEW_CONTACTS, contact_schema_upgrade, CS_WORD(1)))
        return run_fail(&run);
    char *images = layout == CONVERT_LAYOUT_FOLDERS ? path_of(new_folder, "/images", NULL) : NULL;
    if (layout == CONVERT_LAYOUT_FOLDERS) {
        if (images == NULL || !make_folders(images) || !prop_set(run.db->properties, "image_path", images)) {
            log_line(&run, "error creating folder: %s", text_or_empty(images));
            sfl_free(images);
            return run_fail(&run);
        }
    }
    sfl_free(images);

    /* The order matters: write_users converts the names that owners are looked up by,
       convert_contacts fills contact_ids, and notes and reminders read it. */
    if (!write_users(&run) || !convert_contacts(&run) || !convert_notes(&run) || !convert_reminders(&run))
        return run_fail(&run);
    /* open_new overwrites run->db and run->query, so the contact database is closed before the
       next one is opened. */
    close_new(&run, "contact");
    if (!convert_call_list(&run) || !convert_bill(&run))
        return run_fail(&run);
    run_close(&run);
    return 0;
}
