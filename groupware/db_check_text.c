/*
 * Gives the caller's own key pointer back as the text, uncopied.
 */
#include "groupware/db_check_text.h"

const char *db_check_text(const char *key)
{
  return key;
}
