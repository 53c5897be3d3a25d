/*
** Console texts of the integrity checks: the process-wide message table's
** text for a key, the key itself when the table has none. Printed as text,
** never used as a format.
*/
#ifndef GROUPWARE_DB_CHECK_TEXT_H
#define GROUPWARE_DB_CHECK_TEXT_H

const char *db_check_text(const char *key);

#endif
