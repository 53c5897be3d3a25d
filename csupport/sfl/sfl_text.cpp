// Text helpers of the SFL layer.
#include "csupport/sfl/sfl_text.h"
#include "csupport/sfl/sfl_mem.h"

#include <cctype>
#include <cstdio>

extern "C" {

// Lower-cases text in place, and reads lines into a caller-owned buffer that can be reused and
// grown from call to call.
char *sfl_strlwr(char *text)
{
    if (!text)
        return nullptr;
    for (char *p = text; *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

long sfl_read_line(FILE *file, char **line, size_t *size)
{
    size_t used = 0;
    int c = EOF;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
        // Keeps room for this byte and the NUL: with size 128, index 126 still fits and index 127
        // doubles the buffer.
        if (used + 2 > *size) {
            const size_t grown = *size ? *size * 2 : 128;
            char *bigger = static_cast<char *>(sfl_realloc(*line, grown));
            if (!bigger)
                return -1;
            *line = bigger;
            *size = grown;
        }
        (*line)[used++] = static_cast<char>(c);
    }
    if (c == EOF && used == 0)
        return -1;
    // An empty line stores no byte, so the NUL may still lack a buffer.
    if (!*line) {
        *line = static_cast<char *>(sfl_alloc(1));
        if (!*line)
            return -1;
        *size = 1;
    }
    (*line)[used] = '\0';
    return static_cast<long>(used);
}

} // extern "C"
