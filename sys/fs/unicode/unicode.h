/*
 * UTF-8 for the 16-bit characters file systems record (Joliet, NTFS names). Bytes that
 * do not form a valid sequence stand for themselves, read as ISO 8859-1.
 */
#ifndef _FS_UNICODE_UNICODE_H_
#define _FS_UNICODE_UNICODE_H_

#include "kern/types.h"

KERNEL_BEGIN

/* One character from *cursor (at least one byte must be left); advances the cursor and
 * lowers *remaining by the bytes used. */
uint16_t utf8_decode_char(const char **cursor, size_t *remaining);
/* Writes c as one to three bytes; returns the count, 0 when room is too small. */
size_t utf8_encode_char(char *out, size_t room, uint16_t c);

KERNEL_END

#endif
