/*
** Address entries of a contact (table address). Their kind names are those
** of the communication entries (communication_kind_name / _parse).
** Exports the prefix address_.
*/
#ifndef GROUPWARE_ADDRESS_H
#define GROUPWARE_ADDRESS_H

#include "groupware/gw_subobject.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct address_object
{
    gw_subobject sub; /* ovm_id */
    char *street; /* column street */
    char *zip; /* column zip */
    char *city; /* column city */
    char *country; /* column country */
    char *province; /* column province */
    char *description; /* column description */
    int kind; /* COMMUNICATION_PRIVATE or COMMUNICATION_BUSINESS */
} address_object;

/* A new entry with a fresh ovm_id; none when out of memory. */
address_object *address_new(void);
/* Frees the entry; none does nothing. */
void address_free(address_object *entry);
/* A copy keeping the ovm_id; none when out of memory. */
address_object *address_dup(const address_object *entry);
/* Text setters: replace the field with a copy (none clears); 0 when out of memory. */
int address_set_street(address_object *entry, const char *text);
int address_set_zip(address_object *entry, const char *text);
int address_set_city(address_object *entry, const char *text);
int address_set_country(address_object *entry, const char *text);
int address_set_province(address_object *entry, const char *text);
int address_set_description(address_object *entry, const char *text);
/* Text getters: the stored text, or none. */
const char *address_street(const address_object *entry);
const char *address_zip(const address_object *entry);
const char *address_city(const address_object *entry);
const char *address_country(const address_object *entry);
const char *address_province(const address_object *entry);
const char *address_description(const address_object *entry);
/* Stores the kind. */
void address_set_kind(address_object *entry, int kind);
/* The kind. */
int address_kind(const address_object *entry);
/* ovm_id first, then the street (both none equal, one none -1 or 1, else byte order). */
int address_compare(const address_object *a, const address_object *b);
/* The descriptor "address_object": destroy, compare, deep copy. */
const type_desc *address_object_type(void);

#ifdef __cplusplus
}
#endif

#endif
