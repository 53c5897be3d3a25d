/*
** Communication entries of a contact (table communication): a number or
** address with its type ("fon", "mobile", "email", ...) and kind (private or
** business). The kind names serve the address entries as well.
** Exports the prefixes communication_ and COMMUNICATION_.
*/
#ifndef GROUPWARE_COMMUNICATION_H
#define GROUPWARE_COMMUNICATION_H

#include "groupware/gw_subobject.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COMMUNICATION_FON 0
#define COMMUNICATION_MOBILE 1
#define COMMUNICATION_EMAIL 2
#define COMMUNICATION_WEB 3
#define COMMUNICATION_FAX 4
#define COMMUNICATION_INFO 5
#define COMMUNICATION_VOIP 6

#define COMMUNICATION_PRIVATE 0
#define COMMUNICATION_BUSINESS 1

typedef struct communication_object
{
    gw_subobject sub; /* ovm_id */
    char *number; /* column number */
    char *realnumber; /* column realnumber: the dialable form */
    char *description; /* column description */
    int type; /* COMMUNICATION_FON .. COMMUNICATION_VOIP */
    int kind; /* COMMUNICATION_PRIVATE or COMMUNICATION_BUSINESS */
    int rings; /* column rings */
    int powerdial; /* column powerdial */
    int standard; /* not stored */
} communication_object;

/* A new entry with a fresh ovm_id; none when out of memory. */
communication_object *communication_new(void);
/* Frees the entry; none does nothing. */
void communication_free(communication_object *entry);
/* A copy keeping the ovm_id; none when out of memory. */
communication_object *communication_dup(const communication_object *entry);
/* Replaces the number with a copy (none clears); 0 when out of memory. */
int communication_set_number(communication_object *entry, const char *text);
/* Replaces realnumber with a copy (none clears); 0 when out of memory. */
int communication_set_realnumber(communication_object *entry, const char *text);
/* Replaces the description with a copy (none clears); 0 when out of memory. */
int communication_set_description(communication_object *entry, const char *text);
/* The number, or none. */
const char *communication_number(const communication_object *entry);
/* The dialable number, or none. */
const char *communication_realnumber(const communication_object *entry);
/* The description, or none. */
const char *communication_description(const communication_object *entry);
/* Stores the type. */
void communication_set_type(communication_object *entry, int type);
/* Stores the kind. */
void communication_set_kind(communication_object *entry, int kind);
/* Stores the ring count. */
void communication_set_rings(communication_object *entry, int rings);
/* Stores the power-dial value. */
void communication_set_powerdial(communication_object *entry, int powerdial);
/* Stores the standard flag. */
void communication_set_standard(communication_object *entry, int standard);
/* The type. */
int communication_type(const communication_object *entry);
/* The kind. */
int communication_kind(const communication_object *entry);
/* The ring count. */
int communication_rings(const communication_object *entry);
/* The power-dial value. */
int communication_powerdial(const communication_object *entry);
/* The standard flag. */
int communication_standard(const communication_object *entry);

/* Type of a type name (exact match); anything else and none give 0 ("fon"). */
int communication_type_parse(const char *name);
/* Name of a type; any other value gives "fon". */
const char *communication_type_name(int type);
/* "business" for 1, "private" for anything else. */
const char *communication_kind_name(int kind);
/* 0 for "private", 1 for any other text and for none. */
int communication_kind_parse(const char *name);
/* 1 for the types that can be called: fon, mobile, voip. */
int communication_is_call_type(const communication_object *entry);
/* 1 for the types that hold a number: fon, mobile, fax, voip. */
int communication_is_number_type(const communication_object *entry);
/* 1 for an email entry. */
int communication_is_email(const communication_object *entry);
/* 1 for a web entry. */
int communication_is_web(const communication_object *entry);
/* 1 for a fax entry. */
int communication_is_fax(const communication_object *entry);
/* 1 for an info entry. */
int communication_is_info(const communication_object *entry);
/* 1 when the number begins with "#". */
int communication_is_hash_number(const communication_object *entry);
/* Numbers compared with blanks skipped: both none are equal, a missing
   number sorts first, the first differing pair of other bytes decides and
   the compare ends equal when either text ends. */
int communication_number_compare(const char *a, const char *b);
/* ovm_id first, then the number compare. */
int communication_compare(const communication_object *a, const communication_object *b);
/* The descriptor "communication_object": destroy, compare, deep copy. */
const type_desc *communication_object_type(void);

#ifdef __cplusplus
}
#endif

#endif
