/*
** base64 (RFC 4648 alphabet) into and out of safe_strings, and the byte
** value s_blob that carries a contact image and travels as base64. Exports
** the prefixes base64_ and s_blob_.
*/
#ifndef CSUPPORT_BASE64_H
#define CSUPPORT_BASE64_H

#include <stdint.h>

#include "csupport/safe_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends the base64 text of the bytes; line_length -1 = no line breaks,
   else CR LF after every complete line of that many characters. Returns 0
   when the target could not grow. */
int base64_encode(safe_string *target, const void *bytes, int32_t length, int32_t line_length);
/* Appends the bytes decoded from at most length characters; characters
   outside the alphabet are skipped. Returns 0 when the target could not grow. */
int base64_decode(safe_string *target, const char *text, int32_t length);

typedef struct s_blob
{
    safe_string *data; /* the bytes, or none */
    int32_t type; /* the caller's word (e.g. the image kind) */
} s_blob;

/* A new empty value (no bytes, type 0); none when out of memory. */
s_blob *s_blob_new(void);
/* An independent copy of the value; none for none or when out of memory. */
s_blob *s_blob_dup(const s_blob *value);
/* Frees the value and its bytes; none does nothing. */
void s_blob_free(s_blob *value);
/* Replaces the bytes with a copy of length bytes (the second argument is
   unused, the type stays); 0 on failure, the value then unchanged. */
int s_blob_set(s_blob *value, int32_t ignored, const void *bytes, int32_t length);
/* Replaces the bytes with those decoded from at most length base64
   characters and sets the type; 0 on failure, the value then unchanged. */
int s_blob_set_base64(s_blob *value, int32_t type, const char *text, int32_t length);
/* Appends the bytes as base64 without line breaks (nothing when there are
   none); 0 when the target could not grow. */
int s_blob_to_base64(const s_blob *value, safe_string *target);

#ifdef __cplusplus
}
#endif

#endif
