/*
** The seven folders every groupware user owns: a private and a trash folder
** for each of contacts, events and notes, and a reminder folder for events
** that all users may add to. Each operation stores one folder through
** folder_db, replacing a folder of the same id with its access rows.
*/
#ifndef GROUPWARE_GW_USER_FOLDERS_H
#define GROUPWARE_GW_USER_FOLDERS_H

#include "groupware/cuser.h"
#include "groupware/dbh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "<U>_private_contacts", "@private", "contact", (U, 31). */
void gw_add_user_folder_contacts(dbh *db, const cuser_object *user);
/* "<U>_private_contacts_trash", "@trash", "contact", (U, 31). */
void gw_add_user_folder_contacts_trash(dbh *db, const cuser_object *user);
/* "<U>_private_events", "@private", "event", (U, 31). */
void gw_add_user_folder_events(dbh *db, const cuser_object *user);
/* "<U>_private_events_trash", "@trash", "event", (U, 31). */
void gw_add_user_folder_events_trash(dbh *db, const cuser_object *user);
/* "<U>_private_notes", "@private", "note", (U, 31). */
void gw_add_user_folder_notes(dbh *db, const cuser_object *user);
/* "<U>_private_notes_trash", "@trash", "note", (U, 31). */
void gw_add_user_folder_notes_trash(dbh *db, const cuser_object *user);
/* "<U>_reminders", "@reminder", "event", (U, 31) and ("users", 4). */
void gw_add_user_folder_reminders(dbh *db, const cuser_object *user);
/* All seven, in the user sync's order: private contacts, events, notes,
** reminders, then the contacts, events and notes trash. */
void gw_add_user_folders(dbh *db, const cuser_object *user);
/* The three trash folders of every user of the cuser table (the contact
** upgrade from below version 15 runs it; folder_db_register installs it). */
void gw_add_trash_folders_of_all_users(dbh *db);

#ifdef __cplusplus
}
#endif

#endif
