/*
** Contacts (backend contact_db; table contact with communication and address
** rows and an image file beside the database).
** Exports the prefix contact_.
*/
#ifndef GROUPWARE_CONTACT_H
#define GROUPWARE_CONTACT_H

#include "csupport/safe_string.h"
#include "groupware/address.h"
#include "groupware/communication.h"
#include "groupware/gw_record.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct contact_object
{
    gw_record record; /* id, folder, stamps, properties */
    char *name;
    char *firstname;
    char *middlename;
    char *nickname;
    char *title;
    char *company;
    char *position;
    char *department;
    char *note;
    char *customer_no;
    s_date birthday; /* 0 = none; column birthday as a date text */
    int pb_flag; /* nonzero = listed in the phone book (pb_id "+") */
    safe_string *image; /* the image bytes, or none */
    dlist communications; /* communication_object entries */
    dlist addresses; /* address_object entries */
} contact_object;

/* A new contact without id; none when out of memory. */
contact_object *contact_new(void);
/* Frees the contact with its entries and image; none does nothing. */
void contact_free(contact_object *contact);
/* A deep copy (entries keep their ovm_ids); none when out of memory. */
contact_object *contact_dup(const contact_object *contact);
/* Frees every contact of a list of contacts, then the list. */
void contact_free_list(dlist *contacts);

/* Text setters: replace the field with a copy (none clears); 0 when out of memory. */
int contact_set_name(contact_object *contact, const char *text);
int contact_set_firstname(contact_object *contact, const char *text);
int contact_set_middlename(contact_object *contact, const char *text);
int contact_set_nickname(contact_object *contact, const char *text);
int contact_set_title(contact_object *contact, const char *text);
int contact_set_company(contact_object *contact, const char *text);
int contact_set_position(contact_object *contact, const char *text);
int contact_set_department(contact_object *contact, const char *text);
int contact_set_note(contact_object *contact, const char *text);
int contact_set_customer_no(contact_object *contact, const char *text);
/* Text getters: the stored text, or none. */
const char *contact_name(const contact_object *contact);
const char *contact_firstname(const contact_object *contact);
const char *contact_middlename(const contact_object *contact);
const char *contact_nickname(const contact_object *contact);
const char *contact_title(const contact_object *contact);
const char *contact_company(const contact_object *contact);
const char *contact_position(const contact_object *contact);
const char *contact_department(const contact_object *contact);
const char *contact_note(const contact_object *contact);
const char *contact_customer_no(const contact_object *contact);
/* Stores the birthday (0 = none). */
void contact_set_birthday(contact_object *contact, s_date birthday);
/* The birthday, 0 for none. */
s_date contact_birthday(const contact_object *contact);
/* Stores the phone book flag. */
void contact_set_pb_flag(contact_object *contact, int flag);
/* The phone book flag. */
int contact_pb_flag(const contact_object *contact);
/* Takes the image over (not copied), freeing the previous one; none removes it. */
void contact_set_image(contact_object *contact, safe_string *image);
/* The image bytes, owned by the contact, or none. */
const safe_string *contact_image(const contact_object *contact);
/* Appends title, first name, name and (with the flag, or when nothing else
   was written) the company, separated by blanks. 0 when out of memory. */
int contact_display_name(const contact_object *contact, int flag, safe_string *buffer);
/* 0 when equal: the texts (customer_no excepted), phone book flag, birthday,
   image and both entry lists. */
int contact_compare(const contact_object *a, const contact_object *b);
/* Takes B's non-empty name, first, middle and nick name, company and
   department, and copies of B's communications and addresses that A lacks
   (by number, by street). 0 when out of memory. */
int contact_merge(contact_object *a, const contact_object *b);
/* The descriptor "contact_object": destroy, compare, deep copy. */
const type_desc *contact_object_type(void);

#ifdef __cplusplus
}
#endif

#endif
