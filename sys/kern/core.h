/*
 * The native core file: a header at offset 0, the CPU segment the machine layer writes
 * after it, then one segment per dumped range. The magic-and-id words are stored in
 * network byte order: bits 26-31 flags, 16-25 machine id, 0-15 magic.
 */
#ifndef _KERN_CORE_H_
#define _KERN_CORE_H_

#include <cstdint>

#include "kern/cdefs.h"
#include "kern/param.h"

#define COREMAGIC	0x0147	/* the file header */
#define CORESEGMAGIC	0x0148	/* a segment header */
#define CORE_CPU	0x1	/* segment flags */
#define CORE_DATA	0x2
#define CORE_STACK	0x4

#define CORE_MIDMAG(flags, mid, magic) \
	((((uint32_t)(flags) & 0x3f) << 26) | (((uint32_t)(mid) & 0x3ff) << 16) | ((magic) & 0xffff))
#define CORE_GETMID(w)	(((w) >> 16) & 0x3ff)

KERNEL_BEGIN

struct core {
	uint32_t c_midmag;		/* network order */
	uint16_t c_hdrsize;		/* this header's size */
	uint16_t c_seghdrsize;		/* a segment header's size */
	uint32_t c_nseg;
	char	 c_name[MAXCOMLEN + 1];
	uint32_t c_signo;
	uint32_t c_ucode;
	uint32_t c_cpusize;
	uint32_t c_tsize;		/* bytes */
	uint32_t c_dsize;
	uint32_t c_ssize;
};
static_assert(sizeof(struct core) == 56, "core header is 56 bytes");
static_assert(__builtin_offsetof(struct core, c_cpusize) == 40, "core header layout");

struct coreseg {
	uint32_t c_midmag;		/* network order */
	uint32_t c_addr;
	uint32_t c_size;
	uint32_t c_pad;
};
static_assert(sizeof(struct coreseg) == 16, "segment header is 16 bytes");

struct lwp;
struct vnode;
struct ucred;
/* The machine's part: completes the header and writes the CPU segment after it. */
/* Core-file names are shorter than this. */
#define MAXCORENAME	1024
struct proc;
/* Expands a core-name pattern (%n, %p, %t, %u) into buf: 0 or ENAMETOOLONG. */
int corename_expand(struct proc *p, char *buf, const char *pattern, size_t size);
/* The older native format's writer, for a format that names it. */
int coredump_vorlix(struct lwp *l, struct vnode *vp, struct ucred *cred);

int cpu_coredump(struct lwp *l, struct vnode *vp, struct ucred *cred, struct core *chdr);

KERNEL_END

#endif
