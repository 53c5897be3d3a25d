/*
 * Joins a system error's text and number into one line, and leaves the buffer empty when it
 * cannot.
 */
#include "zqsockctrl/last_error.h"

#include <cstdio>
#include <cstring>

namespace zqctl {

size_t format_last_error(const char *message, unsigned code, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    if (!message || !*message)
        return 0;
    size_t length = std::strlen(message);
    // " (0x" + 8 digits + ")" + NUL.
    if (length + 14 > size)
        return 0;
    // The empty text has already returned, so length - 1 is a valid index; "No\n" with code 5
    // gives "No (0x5)".
    if (length >= 2 && message[length - 2] == '\r' && message[length - 1] == '\n')
        length -= 2;
    else if (message[length - 1] == '\n')
        length -= 1;
    const int n = std::snprintf(buffer, size, "%.*s (0x%x)", int(length), message, code);
    return n < 0 ? 0 : std::strlen(buffer);
}

} // namespace zqctl
