/*
** Password scrambling of the users file.
*/
#include "groupware/xpassword.h"

#include <string.h>

/* The server's constants: the built-in key and the letter of each hex digit
   0..f. Every program that reads or writes users files uses these. */
static const unsigned char default_key[XPASSWORD_KEY_SIZE]
    = { 0x3c, 0xa7, 0x19, 0xe2, 0x58, 0x0d, 0x9b, 0x74, 0xc1, 0x26 };
static const char digit_letters[16]
    = { 'q', 'w', 'e', 'r', 't', 'z', 'u', 'i', 'o', 'p', 'a', 's', 'd', 'f', 'g', 'h' };

/* A key installed from the settings, when there is one. */
static unsigned char installed_key[XPASSWORD_KEY_SIZE];
static int key_installed;

const unsigned char *xpassword_default_key(void) { return default_key; }

const unsigned char *xpassword_key(void) { return key_installed ? installed_key : default_key; }

void xpassword_set_key(const unsigned char *key)
{
    key_installed = key != NULL;
    if (key)
        memcpy(installed_key, key, sizeof installed_key);
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int xpassword_set_key_text(const char *hex)
{
    if (!hex || !*hex) {
        xpassword_set_key(NULL);
        return 1;
    }
    if (strlen(hex) != 2 * XPASSWORD_KEY_SIZE)
        return 0;
    unsigned char key[XPASSWORD_KEY_SIZE];
    for (int i = 0; i < XPASSWORD_KEY_SIZE; ++i) {
        const int high = hex_value(hex[2 * i]), low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return 0;
        key[i] = (unsigned char)(high << 4 | low);
    }
    xpassword_set_key(key);
    return 1;
}

/* The digit of a letter; 0 for any other character. */
static int letter_digit(char c)
{
    if (c < 'a' || c > 'z')
        return 0;
    for (int d = 0; d < 16; ++d)
        if (digit_letters[d] == c)
            return d;
    return 0;
}

void xpassword_scramble(char *buffer)
{
    if (!buffer)
        return;
    const unsigned char *key = xpassword_key();
    const size_t length = strlen(buffer);
    buffer[2 * length] = '\0';
    /* From the end, so that no byte is overwritten before it is read. */
    for (size_t i = length; i-- > 0;) {
        const unsigned v = ((unsigned char)buffer[i] + key[i % XPASSWORD_KEY_SIZE]) & 0xff;
        buffer[2 * i] = digit_letters[v & 0x0f];
        buffer[2 * i + 1] = digit_letters[v >> 4];
    }
}

void xpassword_unscramble(char *buffer)
{
    if (!buffer)
        return;
    const unsigned char *key = xpassword_key();
    const size_t pairs = strlen(buffer) / 2;
    for (size_t i = 0; i < pairs; ++i) {
        const int low = letter_digit(buffer[2 * i]), high = letter_digit(buffer[2 * i + 1]);
        buffer[i] = (char)(((high << 4 | low) - key[i % XPASSWORD_KEY_SIZE]) & 0xff);
    }
    buffer[pairs] = '\0';
}
