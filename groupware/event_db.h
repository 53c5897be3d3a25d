/*
** The event backend "event_db": table event with the participant, alarm and
** property rows of each event. Loading goes through the event's setters,
** so a row comes back with their rules kept.
*/
#ifndef GROUPWARE_EVENT_DB_H
#define GROUPWARE_EVENT_DB_H

#include "groupware/dbh.h"
#include "groupware/event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "event_db" in the storage registry; 0 when that failed. */
int event_db_register(void);
/* The event of the id, or none. */
event_object *event_db_get(dbh *db, const char *id);
/* Deletes the event of the id through storage_delete; its result. */
int event_db_remove(dbh *db, const char *id);

#ifdef __cplusplus
}
#endif

#endif
