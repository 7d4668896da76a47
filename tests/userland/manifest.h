/*
 * The manifests the build writes for the file-system programs (what the host's tools said
 * a volume holds): a text of lines, each of fields apart by tabs.
 */
#ifndef _TESTS_USERLAND_MANIFEST_H_
#define _TESTS_USERLAND_MANIFEST_H_

#include "u.h"

/* Reads file into text (size bytes, NUL-ended) and points lines at its lines, at most max:
 * their number, or -1 (a failed check) when the file cannot be read or fills text. */
int man_load(const char *file, char *text, size_t size, char **lines, int max);

/* Splits a copy of line at its tabs into f (at most max fields): their number, 0 when
 * the line does not fit the copy. */
int man_fields(const char *line, char *copy, size_t size, char **f, int max);

/* The number at s in base 10 or 16 (lower-case digits), up to the first other character. */
u32 man_number(const char *s, int base);

#endif
