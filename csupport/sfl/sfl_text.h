/*
** Text helpers of the SFL layer: lower-casing in place and line reading of
** any length through the library's allocator. Exports the prefix sfl_.
*/
#ifndef CSUPPORT_SFL_SFL_TEXT_H
#define CSUPPORT_SFL_SFL_TEXT_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lower-cases the text in place with the C library's tolower; returns it. */
char *sfl_strlwr(char *text);
/* Reads one line (without its line feed) into *line, growing it as needed
   (*size holds its allocated size). Returns the line length, or -1 at the
   end of the file or when out of memory (*line stays valid either way). */
long sfl_read_line(FILE *file, char **line, size_t *size);

#ifdef __cplusplus
}
#endif

#endif
