/*
** The record object: the common fields with which contacts, notes and events
** begin after their base object (folder, categories, deletion mark, creation
** and modification time and user).
** Exports the prefix gw_record_.
*/
#ifndef GROUPWARE_GW_RECORD_H
#define GROUPWARE_GW_RECORD_H

#include "csupport/s_date.h"
#include "groupware/gw_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gw_record
{
    gw_object base; /* id and properties */
    char *folder_id; /* column folder_id */
    char *categories; /* column categories */
    char *deleted; /* column deleted */
    s_datetime creation_ts; /* column creation_ts; empty when made */
    s_datetime modify_ts; /* column modify_ts; empty when made */
    char *creation_user_id; /* column creation_user_id */
    char *modify_user_id; /* column modify_user_id */
} gw_record;

/* Base init, every text none, both times empty. */
void gw_record_init(gw_record *record);
/* Frees the five texts, then the base. */
void gw_record_deinit(gw_record *record);
/* Copies the base, the five texts and both times; 0 when out of memory. */
int gw_record_copy(gw_record *target, const gw_record *source);

/* Text setters: replace the field with a copy (none clears); 0 when out of memory. */
int gw_record_set_folder_id(gw_record *record, const char *text);
int gw_record_set_categories(gw_record *record, const char *text);
int gw_record_set_deleted(gw_record *record, const char *text);
int gw_record_set_creation_user_id(gw_record *record, const char *text);
int gw_record_set_modify_user_id(gw_record *record, const char *text);
/* Text getters: the stored text, owned by the record, or none. */
const char *gw_record_folder_id(const gw_record *record);
const char *gw_record_categories(const gw_record *record);
const char *gw_record_deleted(const gw_record *record);
const char *gw_record_creation_user_id(const gw_record *record);
const char *gw_record_modify_user_id(const gw_record *record);
/* Stores the creation time as a whole datetime. */
void gw_record_set_creation_ts(gw_record *record, s_datetime value);
/* Stores the modification time as a whole datetime. */
void gw_record_set_modify_ts(gw_record *record, s_datetime value);
/* The creation time (empty for none). */
s_datetime gw_record_creation_ts(const gw_record *record);
/* The modification time (empty for none). */
s_datetime gw_record_modify_ts(const gw_record *record);

#ifdef __cplusplus
}
#endif

#endif
