#include "groupware/db_messages.h"

/* Set once by the program's main, before any database work. */
static loc_table *messages = NULL;

void db_set_messages(loc_table *table) { messages = table; }

const char *db_message_text(const char *key)
{
    if (messages == NULL)
        return key;
    return loc_get(messages, key, 0);
}
