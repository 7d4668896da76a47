/*
 * What the old-interface handlers share: the stack gap (scratch user memory below the
 * signal trampoline for records a current call must find in user space) and the flag
 * translation table.
 */
#ifndef _COMPAT_COMMON_COMPAT_UTIL_H_
#define _COMPAT_COMMON_COMPAT_UTIL_H_

#include "kern/sysent.h"
#include "kern/types.h"

KERNEL_BEGIN

constexpr size_t STACKGAPLEN = 4096;

struct proc;

/* The gap's start for size bytes (0: all of it); a cursor for stackgap_alloc. */
uaddr32_t stackgap_init(struct proc *p, size_t size);
/* size bytes (rounded up to 8) at the cursor, or 0 when they would pass the gap's end. */
uaddr32_t stackgap_alloc(struct proc *p, uaddr32_t *cursor, size_t size);

/* Rows {mask, value, result}, ended by a mask of 0. */
struct emul_flags {
	uint32_t	ef_mask;
	uint32_t	ef_value;
	uint32_t	ef_result;
};
uint32_t emul_flags_translate(const struct emul_flags *table, uint32_t flags,
    uint32_t *leftover);

KERNEL_END

#endif
