/*
** The scrambled password form of the users file (element xpassword): each
** password byte plus a key byte becomes two lower-case letters, the low hex
** digit's letter first. The key and the letter table are shared with the
** server that reads the file; they live here and nowhere else.
**
** The key is a setting: a site whose server uses another key keeps it under
** XPASSWORD_KEY_SETTING in the settings of the program that reads or writes
** the users file, which installs it with xpassword_set_key_text before the
** file is touched. Without one the built-in key is used.
** Exports the prefixes xpassword_ and XPASSWORD_.
*/
#ifndef GROUPWARE_XPASSWORD_H
#define GROUPWARE_XPASSWORD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Settings key of the scrambling key (20 hexadecimal digits). */
#define XPASSWORD_KEY_SETTING "users/xpassword_key"
/* Bytes of the key. */
#define XPASSWORD_KEY_SIZE 10
/* Longest password the users file keeps, in bytes. */
#define XPASSWORD_MAX_BYTES 63
/* Its scrambled length in letters. */
#define XPASSWORD_MAX_LETTERS (2 * XPASSWORD_MAX_BYTES)

/* The built-in key, XPASSWORD_KEY_SIZE bytes. */
const unsigned char *xpassword_default_key(void);
/* The key in use, XPASSWORD_KEY_SIZE bytes. */
const unsigned char *xpassword_key(void);
/* Installs a key of XPASSWORD_KEY_SIZE bytes; none restores the built-in one. */
void xpassword_set_key(const unsigned char *key);
/* Installs a key written as 20 hexadecimal digits (the form a setting holds);
   none or the empty text restores the built-in one. 0 for any other text,
   the key then stays as it was. */
int xpassword_set_key_text(const char *hex);
/* Scrambles the text in place; the buffer must hold twice its length plus one byte. */
void xpassword_scramble(char *buffer);
/* Unscrambles letter pairs in place (a lone last letter is dropped); a
   character that is no letter of the table counts as the digit 0. */
void xpassword_unscramble(char *buffer);

#ifdef __cplusplus
}
#endif

#endif
