// The text of a system error as zqsockctrl prints it after its own words.
#pragma once

#include <cstddef>

namespace zqctl {

// Writes message without its final line break (CRLF or LF, only when there
// is one), then " (0x%x)" with code, into buffer (size bytes). Writes the
// empty text when there is no message or when message plus 14 characters
// does not fit size. Returns the length written.
size_t format_last_error(const char *message, unsigned code, char *buffer, size_t size);

} // namespace zqctl
