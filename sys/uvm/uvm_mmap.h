/* The memory system calls: argument records and handlers, and the mapping entry they share. */
#ifndef _UVM_UVM_MMAP_H_
#define _UVM_UVM_MMAP_H_

#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct vm_map;
struct vnode;

/* mmap flags */
#define MAP_SHARED	0x0001
#define MAP_PRIVATE	0x0002
#define MAP_OLDCOPY	0x0004	/* treated as private */
#define MAP_FIXED	0x0010
#define MAP_HINTFIXED	0x0400
#define MAP_WIREDOWN	0x0800
#define MAP_ANON	0x1000
#define MAP_ALIGNMENT_SHIFT	24
#define MAP_ALIGNMENT_MASK	(0xffu << MAP_ALIGNMENT_SHIFT)
/* msync flags */
#define MS_ASYNC	0x1
#define MS_INVALIDATE	0x2
#define MS_SYNC		0x4
/* madvise advice beyond the map's own three */
#define MADV_WILLNEED	3
#define MADV_DONTNEED	4
#define MADV_SPACEAVAIL	5
#define MADV_FREE	6

struct sys_obreak_args { uint32_t nsize; };
struct sys_sbrk_args { int32_t incr; };
struct sys_sstk_args { int32_t incr; };
struct sys_ovadvise_args { int32_t anom; };
struct sys_munmap_args { uint32_t addr; uint32_t len; };
struct sys_mprotect_args { uint32_t addr; uint32_t len; int32_t prot; };
struct sys_madvise_args { uint32_t addr; uint32_t len; int32_t behav; };
struct sys_mincore_args { uint32_t addr; uint32_t len; uint32_t vec; };
struct sys_mmap_args {
	uint32_t	addr;
	uint32_t	len;
	int32_t		prot;
	int32_t		flags;
	int32_t		fd;
	int32_t		pad;
	int64_t		pos;
};
static_assert(sizeof(struct sys_mmap_args) == 32 && __builtin_offsetof(sys_mmap_args, pos) == 24,
    "the mmap record: the position after the padding word");
struct sys_mlock_args { uint32_t addr; uint32_t len; };
struct sys_munlock_args { uint32_t addr; uint32_t len; };
struct sys_mlockall_args { int32_t flags; };
struct sys_minherit_args { uint32_t addr; uint32_t len; int32_t inherit; };
struct sys___msync13_args { uint32_t addr; uint32_t len; int32_t flags; };

int sys_obreak(struct lwp *l, const void *v, register_t *retval);
int sys_sbrk(struct lwp *l, const void *v, register_t *retval);
int sys_sstk(struct lwp *l, const void *v, register_t *retval);
int sys_ovadvise(struct lwp *l, const void *v, register_t *retval);
int sys_munmap(struct lwp *l, const void *v, register_t *retval);
int sys_mprotect(struct lwp *l, const void *v, register_t *retval);
int sys_madvise(struct lwp *l, const void *v, register_t *retval);
int sys_mincore(struct lwp *l, const void *v, register_t *retval);
int sys_mmap(struct lwp *l, const void *v, register_t *retval);
int sys_mlock(struct lwp *l, const void *v, register_t *retval);
int sys_munlock(struct lwp *l, const void *v, register_t *retval);
int sys_mlockall(struct lwp *l, const void *v, register_t *retval);
int sys_munlockall(struct lwp *l, const void *v, register_t *retval);
int sys_minherit(struct lwp *l, const void *v, register_t *retval);
int sys___msync13(struct lwp *l, const void *v, register_t *retval);

/* The character device mapped as anonymous memory. */
constexpr dev_t zerodev = makedev(2, 12);

/*
 * Maps [*addr, *addr + size) of the map: anonymous (vp null) or of a vnode at foff; 0 or
 * an error. locklimit bounds a wired mapping's bytes (0: none).
 */
int uvm_mmap(struct vm_map *map, vaddr_t *addr, vsize_t size, int prot, int maxprot,
    int flags, struct vnode *vp, int64_t foff, uint64_t locklimit);

KERNEL_END

#endif
