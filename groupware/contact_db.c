/*
** contact_db: contacts with their communications, addresses, properties,
** image files and meta files.
*/
#include "groupware/contact_db.h"

#include "groupware/db_collation.h"
#include "groupware/storage_rows.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Saves, loads and deletes contacts as a contact row with communication and address rows, plus an
   image file and a meta file named after the id. contact_db_register hands the static functions to
   the storage registry: store_contact writes an object out, load_contact rebuilds one from a row
   of contact_columns, and delete_contacts removes rows and files. Saving and loading must agree on
   the column names and on the paths built by contact_file. The installed dial rule is process-wide
   state that store_communications consults while saving. */
static const char *const contact_columns
    = "SELECT contact.id AS id, contact.folder_id AS folder_id, contact.categories AS categories, "
      "contact.creation_user_id AS creation_user_id, contact.modify_user_id AS modify_user_id, contact.creation_ts AS "
      "creation_ts, contact.modify_ts AS modify_ts, contact.deleted AS deleted, contact.name AS name, "
      "contact.firstname AS firstname, contact.middlename AS middlename, contact.title AS title, contact.nickname AS "
      "nickname, contact.company AS company, contact.department AS department, contact.position AS position, "
      "contact.note AS note, contact.customer_no AS customer_no, contact.pb_id AS pb_id, contact.birthday AS birthday "
      "FROM ";

/* Ordering by seq brings the entries back in list order, because the store functions number them
   from 0 as they walk the list. */
static const char *const select_communications = "SELECT * FROM communication WHERE id=%q ORDER BY seq";
static const char *const select_addresses = "SELECT * FROM address WHERE id=%q ORDER BY seq";
/* Saving deletes all entry rows of the contact and inserts the current list again, so an entry
   dropped from the list also leaves the table. */
static const char *const delete_communications = "DELETE FROM communication WHERE id=%s";
static const char *const delete_addresses = "DELETE FROM address WHERE id=%s";
/* The 23 columns, the 23 placeholders and the arguments in store_contact are matched by position
   alone; a new column must be added at the same place in all three. */
static const char *const insert_contact
    = "INSERT OR REPLACE INTO contact (id, folder_id, categories, deleted, creation_user_id, modify_user_id, "
      "creation_ts, modify_ts, name, firstname, middlename, nickname, title, company, department, position, note, "
      "customer_no, birthday, pb_id, name_q, firstname_q, company_q) VALUES (%q, %q, %q, %q, %q, %q, %q, %q, %q, %q, "
      "%q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q, %q)";
static const char *const insert_communication
    = "INSERT INTO communication (ovm_id, id, number, realnumber, description, type, kind, rings, powerdial, seq) "
      "VALUES (%q, %q, %q, %q, %q, %i, %i, %i, %i, %i)";
/* Here kind is the third value, while in insert_communication it comes after the texts; the
   argument order in store_addresses follows this. */
static const char *const insert_address
    = "INSERT INTO address (ovm_id, id, kind, street, zip, city, country, province, description, seq) VALUES (%q, "
      "%q, %i, %q, %q, %q, %q, %q, %q, %i)";

/* Length of the search-key buffers of name_q, firstname_q and company_q. */
#define CONTACT_KEY_BUFFER 128

/* None until contact_set_dial_rule is called; realnumber is then stored as the object holds it. */
static contact_dial_rule_fn dial_rule;

void contact_set_dial_rule(contact_dial_rule_fn function) { dial_rule = function; }

/* With no buffer or a size of 0 it returns before writing anything, *out_length included, so the
   length may be read only after a call with a real buffer. */
char *collation_fold(const char *text, int length, char *out, size_t size, size_t *out_length)
{
    if (out == NULL || size == 0)
        return out;
    const size_t n = db_collation_key(text, length, out, size);
    if (out_length != NULL)
        *out_length = n;
    return out;
}

/* ---- files ---- */

int contact_db_file_id_ok(const char *id)
{
    if (id == NULL)
        return 0;
    size_t n = 0;
    for (; id[n] != '\0'; ++n) {
        const char c = id[n];
        /* The length is tested before the character: 64 valid characters pass, and a 65th, at n =
           64, is refused. As '/' and '.' are not in the set, an id can neither name another folder
           nor add a suffix of its own. */
        if (n >= CONTACT_FILE_ID_MAX
            || !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-'))
            return 0;
    }
    /* An empty id leaves the loop with n = 0 and is refused. */
    return n > 0;
}

/* The file of the id in the folder of the handle property, or 0 when the
** folder is not set or the id is no plain file name (logged). */
static int contact_file(dbh *db, const char *property, const char *id, const char *suffix, char *path, size_t size)
{
    const char *folder = prop_get(db->properties, property);
    /* An unset or empty folder property switches this kind of file off, without a log line. */
    if (folder == NULL || *folder == '\0')
        return 0;
    if (!contact_db_file_id_ok(id)) {
        char shown[CONTACT_FILE_ID_MAX + 4];
        size_t i = 0;
        /* At most 64 characters are copied, which leaves room for the NUL. Control characters and
           bytes outside printable ASCII become '?', so the id cannot break up the log line. */
        for (; id != NULL && id[i] != '\0' && i < CONTACT_FILE_ID_MAX; ++i)
            shown[i] = (unsigned char)id[i] < 0x20 || (unsigned char)id[i] > 0x7e ? '?' : id[i];
        shown[i] = '\0';
        /* The dots appear when the loop stopped before the end of the id: one of 70 letters is
           logged as its first 64 followed by "...". */
        dbh_log("contact_db: the id \"%s%s\" is no plain file name, its files are skipped", shown,
            id != NULL && id[i] != '\0' ? "..." : "");
        return 0;
    }
    /* Folder "/img", id "7" and suffix ".img" give "/img/con_7.img". snprintf returns the length
       it needed, so a path that does not fit counts as a failure and a cut-off name is never used. */
    const int n = snprintf(path, size, "%s/con_%s%s", folder, id, suffix);
    return n > 0 && (size_t)n < size;
}

/* Writes the bytes under a temporary name beside the file and renames it
** over the file, so a failed write leaves the previous file. 1 on success. */
static int write_file(const char *path, const void *bytes, size_t length)
{
    char temporary[4096];
    /* The temporary file lies in the same folder as the target, which keeps the rename within one
       file system. The process id keeps two processes that write the same contact from sharing it. */
    if (snprintf(temporary, sizeof temporary, "%s.%ld.tmp", path, (long)getpid()) >= (int)sizeof temporary) {
        errno = ENAMETOOLONG;
        return 0;
    }
    /* O_EXCL makes the open fail when the temporary name already exists, so bytes are never mixed
       into a file that is already there. */
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, 0666);
    if (fd < 0)
        return 0;
    const char *p = bytes;
    size_t left = length;
    /* write may accept fewer bytes than asked, so p and left advance by what was taken until
       nothing is left. A length of 0 skips the loop and produces an empty file. */
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        /* A signal that arrived before any byte was written is no failure; the same bytes are
           tried again. */
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            /* close and unlink may change errno, so the cause is kept for the caller, which prints
               it. */
            const int error = errno;
            close(fd);
            unlink(temporary);
            /* A write that returns 0 sets no errno, so EIO stands in for a stale value. */
            errno = n == 0 ? EIO : error;
            return 0;
        }
        p += n;
        left -= (size_t)n;
    }
    /* close comes first because it can still report a failed write; only after it succeeds may the
       new file replace the old one. */
    if (close(fd) != 0 || rename(temporary, path) != 0) {
        const int error = errno;
        unlink(temporary);
        errno = error;
        return 0;
    }
    return 1;
}

static void write_image(dbh *db, const contact_object *contact)
{
    char path[4096];
    const char *id = gw_object_id(&contact->record.base);
    if (!contact_file(db, "image_path", id, ".img", path, sizeof path))
        return;
    /* A contact saved without an image must lose its old file, or read_image would bring that
       image back on the next load. */
    if (contact->image == NULL) {
        unlink(path); /* a missing file is no error */
        return;
    }
    if (!write_file(path, safe_string_data(contact->image), contact->image->length))
        storage_rows_report(db, "contact_db: cannot write the image file %s: %s", path, strerror(errno));
}

/* Appends "key=value\n" with line breaks of the value as blanks. */
static int append_meta_line(safe_string *s, const char *key, const char *value)
{
    int ok = safe_string_append(s, key);
    ok &= safe_string_append_char(s, '=');
    /* None is written as an empty value. Each line break character becomes one blank, so "A\r\nB"
       turns into "A", two blanks and "B", and every entry stays on one line. */
    for (const char *p = value != NULL ? value : ""; *p; ++p)
        ok &= safe_string_append_char(s, *p == '\r' || *p == '\n' ? ' ' : *p);
    ok &= safe_string_append_char(s, '\n');
    return ok;
}

static void write_meta(dbh *db, const contact_object *contact)
{
    char path[4096];
    const char *id = gw_object_id(&contact->record.base);
    if (!contact_file(db, "spotlight_path", id, ".contact_meta", path, sizeof path))
        return;
    safe_string *s = safe_string_new(256, 256);
    /* The chain stops at the first append that fails, so a half-built text never replaces an
       existing meta file. */
    if (s != NULL && append_meta_line(s, "name", contact->name) && append_meta_line(s, "firstname", contact->firstname)
        && append_meta_line(s, "company", contact->company) && append_meta_line(s, "id", id))
        write_file(path, safe_string_data(s), s->length); /* meta files are skipped when they fail */
    safe_string_free(s);
}

/* Each path is built separately, so one folder being unset does not keep the other file from being
   removed. The unlink results are ignored because a contact need not have either file. */
static void remove_files(dbh *db, const char *id)
{
    char path[4096];
    if (contact_file(db, "image_path", id, ".img", path, sizeof path))
        unlink(path);
    if (contact_file(db, "spotlight_path", id, ".contact_meta", path, sizeof path))
        unlink(path);
}

/* Returns a string that the caller owns, or none when the folder is unset, the id is refused or
   the file cannot be opened. An empty file gives an empty string, not none. */
static safe_string *read_image(dbh *db, const char *id)
{
    char path[4096];
    if (!contact_file(db, "image_path", id, ".img", path, sizeof path))
        return NULL;
    FILE *file = fopen(path, "rb");
    if (file == NULL)
        return NULL;
    safe_string *image = safe_string_new(4096, 4096);
    char buffer[4096];
    size_t n;
    while (image != NULL && (n = fread(buffer, 1, sizeof buffer, file)) > 0) {
        /* When memory runs out the part read so far is dropped and the loop ends, so the contact
           gets no image instead of the first part of one. */
        if (!safe_string_append_bytes(image, buffer, (uint32_t)n)) {
            safe_string_free(image);
            image = NULL;
        }
    }
    fclose(file);
    return image;
}

/* ---- loading ---- */

static void read_communications(dbvh *rows, const char *id, contact_object *contact)
{
    if (!dbvh_compile_p(rows, select_communications, id))
        return;
    dbvh_row *row;
    while ((row = dbvh_next(rows)) != NULL) {
        communication_object *c = communication_new();
        /* The entry joins the list before it is filled; from then on the contact owns it and frees
           it. If the append fails it is still owned here, so it is freed and only this row is
           skipped. */
        if (c == NULL || !dlist_append(&contact->communications, c)) {
            communication_free(c);
            continue;
        }
        gw_subobject_read_row(&c->sub, row);
        communication_set_number(c, storage_rows_text(row, "number"));
        communication_set_realnumber(c, storage_rows_text(row, "realnumber"));
        communication_set_description(c, storage_rows_text(row, "description"));
        communication_set_type(c, storage_rows_int(row, "type"));
        communication_set_kind(c, storage_rows_int(row, "kind"));
        communication_set_rings(c, storage_rows_int(row, "rings"));
        communication_set_powerdial(c, storage_rows_int(row, "powerdial"));
    }
}

static void read_addresses(dbvh *rows, const char *id, contact_object *contact)
{
    if (!dbvh_compile_p(rows, select_addresses, id))
        return;
    dbvh_row *row;
    while ((row = dbvh_next(rows)) != NULL) {
        address_object *a = address_new();
        if (a == NULL || !dlist_append(&contact->addresses, a)) {
            address_free(a);
            continue;
        }
        gw_subobject_read_row(&a->sub, row);
        address_set_street(a, storage_rows_text(row, "street"));
        address_set_zip(a, storage_rows_text(row, "zip"));
        address_set_city(a, storage_rows_text(row, "city"));
        address_set_country(a, storage_rows_text(row, "country"));
        address_set_province(a, storage_rows_text(row, "province"));
        address_set_description(a, storage_rows_text(row, "description"));
        address_set_kind(a, storage_rows_int(row, "kind"));
    }
}

/* The handle in rows serves one query after another: it goes to the record reader, then to the
   communications, then to the addresses. Each reader must be finished with its rows before the
   next one starts. */
static void *load_contact(dbh *db, dbvh_row *row, dbvh *rows)
{
    contact_object *c = contact_new();
    if (c == NULL)
        return NULL;
    storage_rows_read_record(db, rows, row, &c->record);
    /* Valid only once the record has been read; the image path and both entry queries depend on
       it. */
    const char *id = gw_object_id(&c->record.base);
    contact_set_name(c, storage_rows_text(row, "name"));
    contact_set_firstname(c, storage_rows_text(row, "firstname"));
    contact_set_middlename(c, storage_rows_text(row, "middlename"));
    contact_set_nickname(c, storage_rows_text(row, "nickname"));
    contact_set_title(c, storage_rows_text(row, "title"));
    contact_set_company(c, storage_rows_text(row, "company"));
    contact_set_department(c, storage_rows_text(row, "department"));
    contact_set_position(c, storage_rows_text(row, "position"));
    contact_set_note(c, storage_rows_text(row, "note"));
    contact_set_customer_no(c, storage_rows_text(row, "customer_no"));
    contact_set_birthday(c, s_date_parse(storage_rows_text(row, "birthday"), S_FORMAT_ISO8601));
    /* A pb_id starting with '+' gives 1 and an empty text gives 0. */
    contact_set_pb_flag(c, storage_rows_text(row, "pb_id")[0] == '+');
    /* The contact takes the string over, so it is not freed here. */
    contact_set_image(c, read_image(db, id));
    read_communications(rows, id, c);
    read_addresses(rows, id, c);
    return c;
}

/* ---- the backend ---- */

static char *where_contact(dbh *db, const void *object)
{
    (void)db;
    /* The pointer is passed on as a base object, which requires the base to stay at the very start
       of contact_object. */
    return object != NULL ? storage_rows_where("contact", "id", gw_object_id(object)) : NULL;
}

static char *key_contact(dbh *db, const void *object)
{
    (void)db;
    return storage_rows_key(object);
}

static storage_iter *select_contact_ids(dbh *db, const char *selection)
{
    return storage_rows_select_ids(db, "contact", "id", selection);
}

static storage_iter *select_contacts(dbh *db, const char *selection)
{
    return storage_rows_select(db, contact_columns, selection, load_contact);
}

/* Lets a text field that is none be stored as an empty text. */
static const char *or_empty(const char *text) { return text != NULL ? text : ""; }

static void store_communications(dbh *db, const char *id, contact_object *contact)
{
    /* May be none when the handle lacks the property, and is passed on like that, so an installed
       rule has to accept a missing rule id. */
    const char *rule_id = prop_get(db->properties, "dial_rule_id");
    int seq = 0;
    /* The list is a ring closed by its head, so the walk ends on reaching the head again; in an
       empty list next already points there. */
    for (dlist_node *n = contact->communications.next; n != (dlist_node *)&contact->communications; n = n->next) {
        communication_object *c = n->element;
        if (dial_rule != NULL) {
            /* With a rule installed realnumber is always replaced, in the object as well as in the
               row. An entry that is not a number type keeps the empty text, which clears an older
               value. */
            char out[CONTACT_DIAL_RULE_BUFFER] = "";
            if (communication_is_number_type(c))
                dial_rule(rule_id, or_empty(c->number), out, sizeof out);
            /* Guarantees an end of text even if a rule filled all 512 bytes. */
            out[sizeof out - 1] = '\0';
            communication_set_realnumber(c, out);
        }
        storage_rows_exec(db, insert_communication, c->sub.ovm_id, id, or_empty(c->number), or_empty(c->realnumber),
            or_empty(c->description), c->type, c->kind, c->rings, c->powerdial, seq++);
    }
}

static void store_addresses(dbh *db, const char *id, const contact_object *contact)
{
    int seq = 0;
    for (const dlist_node *n = contact->addresses.next; n != (const dlist_node *)&contact->addresses; n = n->next) {
        const address_object *a = n->element;
        storage_rows_exec(db, insert_address, a->sub.ovm_id, id, a->kind, or_empty(a->street), or_empty(a->zip),
            or_empty(a->city), or_empty(a->country), or_empty(a->province), or_empty(a->description), seq++);
    }
}

static int store_contact(dbh *db, void *object)
{
    contact_object *c = object;
    const char *id = c != NULL ? gw_object_id(&c->record.base) : NULL;
    if (db == NULL || id == NULL) {
        storage_rows_report(db, "contact_db: a contact without id is not stored");
        return 0;
    }
    const gw_record *r = &c->record;
    /* begun tells whether this call opened the transaction; the commit receives it so that one
       opened by the caller stays open. */
    const int begun = storage_rows_begin(db);
    storage_rows_exec(db, delete_communications, id);
    storage_rows_exec(db, delete_addresses, id);
    /* A deleted contact loses its phone book mark whatever the flag says: with pb_flag 1 and
       deleted empty the row gets "+", with deleted filled it gets none. */
    const char *pb_id = r->deleted != NULL && *r->deleted ? NULL : c->pb_flag ? "+" : NULL;
    char name_q[CONTACT_KEY_BUFFER], firstname_q[CONTACT_KEY_BUFFER], company_q[CONTACT_KEY_BUFFER];
    /* The keys are derived again on every save, so the *_q columns follow the names. The length -1
       means up to the NUL. */
    collation_fold(c->name, -1, name_q, sizeof name_q, NULL);
    collation_fold(c->firstname, -1, firstname_q, sizeof firstname_q, NULL);
    collation_fold(c->company, -1, company_q, sizeof company_q, NULL);
    char created[32], modified[32], birthday[16] = "";
    /* Birthday 0 means none and must not be formatted as a date, so the column then gets the empty
       text. */
    if (c->birthday != 0)
        s_date_format(c->birthday, birthday, sizeof birthday, S_FORMAT_ISO8601);
    storage_rows_exec(db, insert_contact, id, r->folder_id, or_empty(r->categories), or_empty(r->deleted),
        r->creation_user_id, r->modify_user_id, storage_rows_datetime_text(r->creation_ts, created, sizeof created),
        storage_rows_datetime_text(r->modify_ts, modified, sizeof modified), or_empty(c->name), or_empty(c->firstname),
        or_empty(c->middlename), or_empty(c->nickname), or_empty(c->title), or_empty(c->company),
        or_empty(c->department), or_empty(c->position), or_empty(c->note), or_empty(c->customer_no), birthday, pb_id,
        name_q, firstname_q, company_q);
    storage_rows_write_properties(db, id, &r->base);
    write_image(db, c);
    write_meta(db, c);
    store_communications(db, id, c);
    store_addresses(db, id, c);
    storage_rows_commit(db, begun);
    return 1;
}

static int delete_contacts(dbh *db, const char *selection)
{
    if (db == NULL || selection == NULL)
        return 2;
    dbvh *rs = dbvh_new(db, "contact", NULL, 0, "id");
    if (rs == NULL)
        return 2;
    const int begun = dbvh_transaction_begin(rs);
    if (prop_get(db->properties, "image_path") != NULL || prop_get(db->properties, "spotlight_path") != NULL) {
        /* The ids have to be collected before the DELETE, since afterwards the selection no longer
           finds the rows that name the files. Without either folder property this extra query is
           left out. */
        storage_iter *ids = select_contact_ids(db, selection);
        const char *id;
        while ((id = storage_iter_next_id(ids)) != NULL)
            remove_files(db, id);
        storage_iter_free(ids);
    }
    /* The selection is the text that follows FROM, table and condition together, just as
       contact_columns expects it. */
    dbvh_exec(rs, "DELETE FROM %s", selection);
    if (begun)
        dbvh_transaction_commit(rs);
    dbvh_free(rs);
    return 2;
}

int contact_db_register(void)
{
    /* The functions are told apart by position only. Counting, the serial comparison and the
       handle hooks come from the shared storage code. */
    return storage_register("contact_db", where_contact, key_contact, select_contact_ids, select_contacts,
        storage_rows_count, store_contact, delete_contacts, storage_same_serial, storage_handle_hooks);
}

contact_object *contact_db_get(dbh *db, const char *id)
{
    return storage_rows_get_by(db, contact_columns, "contact", "id", id, load_contact);
}

int contact_db_remove(dbh *db, const char *id)
{
    char *selection = storage_rows_where("contact", "id", id);
    /* Deleting by backend name through the registry requires contact_db_register to have run. The
       result is 0 when no selection could be built. */
    const int result = selection != NULL ? storage_delete("contact_db", db, selection) : 0;
    sfl_free(selection);
    return result;
}
