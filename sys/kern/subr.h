/* Hash-table allocation and rendering of numbers with unit prefixes. */
#ifndef _KERN_SUBR_H_
#define _KERN_SUBR_H_

#include "kern/types.h"

KERNEL_BEGIN

struct malloc_type;

/* Bucket heads: kind 0 one pointer (a list), kind 1 two pointers (a tail queue). */
enum hashtype { HASH_LIST = 0, HASH_TAILQ = 1 };

void *hashinit(u_int elements, int htype, struct malloc_type *mtype, int mflags, u_long *hashmask);
void hashdone(void *hashtbl, struct malloc_type *mtype);

int humanize_number(char *buf, size_t len, uint64_t bytes, const char *suffix, int divisor);
int format_bytes(char *buf, size_t len, uint64_t bytes);

KERNEL_END

#endif
