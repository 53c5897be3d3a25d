/*
** Contacts: fields, display name, compare and merge.
*/
#include "groupware/contact.h"

#include <string.h>

/* Zeroed memory gives empty texts, no image and a birthday of 0. The record and both lists must be
   initialised before contact_free may see the contact, because it deinitialises all three. */
contact_object *contact_new(void)
{
    contact_object *contact = sfl_calloc(sizeof *contact);
    if (!contact)
        return NULL;
    gw_record_init(&contact->record);
    dlist_init(&contact->communications, communication_object_type());
    dlist_init(&contact->addresses, address_object_type());
    return contact;
}

void contact_free(contact_object *contact)
{
    if (!contact)
        return;
    /* The table holds the addresses of the text fields so that one loop frees them. A new text
       field has to be added here and in contact_dup, or it leaks or is lost in copies. */
    char **texts[] = { &contact->name, &contact->firstname, &contact->middlename, &contact->nickname, &contact->title,
        &contact->company, &contact->position, &contact->department, &contact->note, &contact->customer_no };
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i)
        sfl_free(*texts[i]);
    safe_string_free(contact->image);
    dlist_deinit(&contact->communications);
    dlist_deinit(&contact->addresses);
    gw_record_deinit(&contact->record);
    sfl_free(contact);
}

contact_object *contact_dup(const contact_object *contact)
{
    if (!contact)
        return NULL;
    contact_object *copy = contact_new();
    if (!copy)
        return NULL;
    copy->birthday = contact->birthday;
    copy->pb_flag = contact->pb_flag;
    /* Each step runs only if the ones before it succeeded. The lists are copied element by element
       through their descriptors, so the copy shares no entries with the source. */
    int ok = gw_record_copy(&copy->record, &contact->record) && gw_object_text_set(&copy->name, contact->name)
        && gw_object_text_set(&copy->firstname, contact->firstname)
        && gw_object_text_set(&copy->middlename, contact->middlename)
        && gw_object_text_set(&copy->nickname, contact->nickname) && gw_object_text_set(&copy->title, contact->title)
        && gw_object_text_set(&copy->company, contact->company)
        && gw_object_text_set(&copy->position, contact->position)
        && gw_object_text_set(&copy->department, contact->department) && gw_object_text_set(&copy->note, contact->note)
        && gw_object_text_set(&copy->customer_no, contact->customer_no)
        && dlist_copy(&copy->communications, &contact->communications)
        && dlist_copy(&copy->addresses, &contact->addresses);
    /* The image is optional. It is duplicated only when present, because a result of none then
       means a failed copy and not a contact without a picture. */
    if (ok && contact->image)
        ok = (copy->image = safe_string_dup(contact->image)) != NULL;
    if (!ok) {
        contact_free(copy);
        return NULL;
    }
    return copy;
}

void contact_free_list(dlist *contacts)
{
    if (!contacts)
        return;
    /* The contacts are taken out and freed one at a time, so this does not depend on the list
       having an element type that destroys them. dlist_free then gets an empty list. */
    while (dlist_count(contacts) > 0)
        contact_free(dlist_take_at(contacts, 0));
    dlist_free(contacts);
}

/* Makes the setter and getter of one text field; the argument must be the member name. The setter
   stores a copy, while the getter lends the contact's own text, valid until the next set or the
   free of the contact. */
#define CONTACT_TEXT(field)                                                                                            \
    int contact_set_##field(contact_object *contact, const char *text)                                                 \
    {                                                                                                                  \
        return contact ? gw_object_text_set(&contact->field, text) : 0;                                                \
    }                                                                                                                  \
    const char *contact_##field(const contact_object *contact) { return contact ? contact->field : NULL; }

CONTACT_TEXT(name)
CONTACT_TEXT(firstname)
CONTACT_TEXT(middlename)
CONTACT_TEXT(nickname)
CONTACT_TEXT(title)
CONTACT_TEXT(company)
CONTACT_TEXT(position)
CONTACT_TEXT(department)
CONTACT_TEXT(note)
CONTACT_TEXT(customer_no)

void contact_set_birthday(contact_object *contact, s_date birthday)
{
    if (contact)
        contact->birthday = birthday;
}

s_date contact_birthday(const contact_object *contact) { return contact ? contact->birthday : 0; }

void contact_set_pb_flag(contact_object *contact, int flag)
{
    if (contact)
        contact->pb_flag = flag;
}

int contact_pb_flag(const contact_object *contact) { return contact ? contact->pb_flag : 0; }

/* Takes over the image instead of copying it, unlike the text setters. The caller must not free it
   afterwards, not even when there is no contact, since it is released here in that case too. */
void contact_set_image(contact_object *contact, safe_string *image)
{
    if (!contact) {
        safe_string_free(image);
        return;
    }
    /* Setting the image the contact already holds must not free it, or the field would keep a
       pointer to released memory. */
    if (contact->image != image)
        safe_string_free(contact->image);
    contact->image = image;
}

const safe_string *contact_image(const contact_object *contact) { return contact ? contact->image : NULL; }

static int nonempty(const char *text) { return text && *text; }

/* Appends the text, after a blank when the buffer already holds something
   (the title brings its own). */
static int append_word(safe_string *buffer, const char *text)
{
    /* The length is tested first, so the last byte is never read from an empty buffer. */
    const int separated = buffer->length == 0 || buffer->buffer[buffer->length - 1] == ' ';
    return (separated || safe_string_append_char(buffer, ' ')) && safe_string_append(buffer, text);
}

/* Appends to the buffer without clearing it. Title "Dr.", first name "Eva" and name "Berg" grow it
   as "Dr. ", "Dr. Eva" and "Dr. Eva Berg". A result of 0 can leave part of the name in the buffer. */
int contact_display_name(const contact_object *contact, int flag, safe_string *buffer)
{
    if (!contact || !buffer)
        return 0;
    int ok = 1;
    if (nonempty(contact->title))
        ok = safe_string_append(buffer, contact->title) && safe_string_append_char(buffer, ' ');
    if (ok && nonempty(contact->firstname))
        ok = safe_string_append(buffer, contact->firstname);
    if (ok && nonempty(contact->name))
        ok = append_word(buffer, contact->name);
    if (ok && (flag || buffer->length == 0) && nonempty(contact->company))
        ok = append_word(buffer, contact->company);
    return ok;
}

int contact_compare(const contact_object *a, const contact_object *b)
{
    if (!a || !b)
        return a == b ? 0 : -1;
    /* The order of the pairs is the sort order: the name decides first, then the first name, and
       the later fields count only when all earlier ones are equal. */
    const char *pairs[][2] = { { a->name, b->name }, { a->firstname, b->firstname }, { a->middlename, b->middlename },
        { a->nickname, b->nickname }, { a->title, b->title }, { a->company, b->company },
        { a->department, b->department }, { a->position, b->position }, { a->note, b->note } };
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
        const int r = gw_object_text_compare(pairs[i][0], pairs[i][1]);
        if (r)
            return r;
    }
    if (a->pb_flag != b->pb_flag || a->birthday != b->birthday)
        return -1;
    /* The costlier parts come last and only while everything before is equal. The lists are
       compared through their element types, for communications ovm_id first and then number. */
    int r = safe_string_compare(a->image, b->image);
    if (!r)
        r = dlist_compare(&a->communications, &b->communications);
    if (!r)
        r = dlist_compare(&a->addresses, &b->addresses);
    return r;
}

/* Takes B's text when B has a non-empty one. */
static int take_text(char **slot, const char *from) { return !nonempty(from) || gw_object_text_set(slot, from); }

/* 1 when some communication of the list has the number (blanks skipped). */
static int has_number(const dlist *list, const char *number)
{
    /* The list head doubles as the end mark, so an empty list yields 0 directly. Type and kind
       play no part: a number stored as fax also matches the same number as fon. */
    for (const dlist_node *n = list->next; n != (const dlist_node *)list; n = n->next)
        if (communication_number_compare(((const communication_object *)n->element)->number, number) == 0)
            return 1;
    return 0;
}

/* 1 when some address of the list has the street. */
static int has_street(const dlist *list, const char *street)
{
    for (const dlist_node *n = list->next; n != (const dlist_node *)list; n = n->next) {
        const char *s = ((const address_object *)n->element)->street;
        /* The pointer test also makes two missing streets equal, and keeps strcmp away from a
           missing one. */
        if (s == street || (s && street && strcmp(s, street) == 0))
            return 1;
    }
    return 0;
}

/* Appends the copy; 0 (nothing appended) when out of memory. */
static int append_copy(dlist *list, void *copy, void (*destroy)(void *))
{
    /* A missing copy is accepted so that callers can pass the result of a dup call directly and
       have its failure reported here. */
    if (!copy)
        return 0;
    if (!dlist_append(list, copy)) {
        /* The list did not take the element, so it is destroyed with the function matching its
           type. */
        destroy(copy);
        return 0;
    }
    return 1;
}

/* Adapters for the destroy argument of append_copy, which needs the void pointer signature. */
static void destroy_communication(void *e) { communication_free(e); }

static void destroy_address(void *e) { address_free(e); }

/* Merges B into A and leaves B unchanged. B's non-empty texts win for six fields; title, position,
   note, customer_no, birthday, flag and image stay as A has them. On a result of 0 the changes
   made so far remain in A. */
int contact_merge(contact_object *a, const contact_object *b)
{
    if (!a || !b)
        return 0;
    /* A contact has nothing to gain from itself, and take_text would otherwise be given a field's
       own text as the source for replacing it. */
    if (a == b)
        return 1;
    int ok = take_text(&a->name, b->name) && take_text(&a->firstname, b->firstname)
        && take_text(&a->middlename, b->middlename) && take_text(&a->nickname, b->nickname)
        && take_text(&a->company, b->company) && take_text(&a->department, b->department);
    for (const dlist_node *n = b->communications.next; ok && n != (const dlist_node *)&b->communications; n = n->next) {
        const communication_object *entry = n->element;
        /* A's list is searched afresh for each entry, including those just added, so a number that
           B holds twice is taken once. The copies keep B's ovm_id. */
        if (!has_number(&a->communications, entry->number))
            ok = append_copy(&a->communications, communication_dup(entry), destroy_communication);
    }
    for (const dlist_node *n = b->addresses.next; ok && n != (const dlist_node *)&b->addresses; n = n->next) {
        const address_object *entry = n->element;
        /* Addresses are matched by street alone, by exact text; unlike numbers, a difference in
           blanks makes them distinct. */
        if (!has_street(&a->addresses, entry->street))
            ok = append_copy(&a->addresses, address_dup(entry), destroy_address);
    }
    return ok;
}

static void destroy_contact(void *element) { contact_free(element); }

static int compare_contacts(const void *a, const void *b) { return contact_compare(a, b); }

static void *copy_contact(const void *element) { return contact_dup(element); }

/* Gives lists of contacts their destroy, compare and deep copy functions, so such a list can free
   and copy its contacts itself. */
static const type_desc contact_type
    = { destroy_contact, compare_contacts, NULL, copy_contact, NULL, "contact_object", sizeof(contact_object) };

const type_desc *contact_object_type(void) { return &contact_type; }
