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

/* emul_find's flavours: what of the alternative path must exist. */
constexpr int CHECK_ALT_FL_EXISTS = 0;	/* it, links followed */
constexpr int CHECK_ALT_FL_CREAT = 1;	/* its parent directory */
constexpr int CHECK_ALT_FL_SYMLINK = 2;	/* it, the last link not followed */

/*
 * The path under the emulation root, when it exists there. With a cursor the path is a
 * user string and the alternative is placed in the stack gap (*pbuf gets its user
 * address); without one both are kernel strings and *pbuf is a buffer of malloc type
 * M_TEMP that the caller frees. On failure *pbuf is the caller's path.
 */
int emul_find(struct proc *p, uaddr32_t *sgp, const char *prefix, const char *path,
    const char **pbuf, int flavour);
/* The interpreter path replaced by its alternative under the root, when there is one. */
int emul_find_interp(struct proc *p, const char *prefix, char *itp);

struct vnode;
/* A directory offset an old record cannot carry: logged, and the program told. */
void compat_offseterr(struct vnode *vp, const char *msg);

KERNEL_END

#endif
