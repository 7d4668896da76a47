/*
 * Formatted output into a buffer: %d %i %u %x %X %o %p %s %c %% with the flags '-' and
 * '0', a width, and 'l' for long. The result is the length the whole
 * text needs; the buffer holds as much as fits, always terminated when size > 0.
 */
#ifndef FMT_H
#define FMT_H

#include <stdarg.h>
#include <stddef.h>

int vsnformat(char *buf, size_t size, const char *fmt, va_list ap);
int snformat(char *buf, size_t size, const char *fmt, ...);

#endif
