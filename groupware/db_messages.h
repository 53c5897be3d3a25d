/*
** The process-wide message table of the database layer: the console texts
** of the checks and the converter are looked up in it. A program installs
** one at start; without a table, and for keys it lacks, the key itself is
** the text.
** Exports db_set_messages and db_message_text.
*/
#ifndef GROUPWARE_DB_MESSAGES_H
#define GROUPWARE_DB_MESSAGES_H

#include "csupport/loc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs table (owned by the caller) as the process-wide table; NULL
** removes it. */
void db_set_messages(loc_table *table);

/* The text for key, to be printed as text and never used as a format. */
const char *db_message_text(const char *key);

#ifdef __cplusplus
}
#endif

#endif
