/* The swapctl system call: its commands, its two record formats and its entry points. */
#ifndef _UVM_UVM_SWAPCTL_H_
#define _UVM_UVM_SWAPCTL_H_

#include "kern/types.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_swap.h"

KERNEL_BEGIN

struct lwp;
struct proc;
struct vnode;

#define SWAPCTL_ADD		1	/* path (none: the root device), priority */
#define SWAPCTL_REMOVE		2
#define SWAPCTL_COUNT		3
#define SWAPCTL_OLDSTATS	4	/* 20-byte records */
#define SWAPCTL_PRIORITY	5
#define SWAPCTL_STATS		6	/* 1048-byte records */
#define SWAPCTL_SETDUMP		7
#define SWAPCTL_GETDUMP		8

constexpr int SWAP_PATH_MAX = 1025;	/* the NUL included */

/* A device as swapctl reports it; bytes no field fills are zero. */
struct swapent {
	int32_t	se_dev;		/* -1 for a file */
	int32_t	se_flags;
	int32_t	se_nblks;
	int32_t	se_inuse;
	int32_t	se_priority;
	char	se_path[SWAP_PATH_MAX];
	char	se_pad[3];
};

struct sys_swapctl_args { int32_t cmd; uint32_t arg; int32_t misc; };
int sys_swapctl(struct lwp *l, const void *v, register_t *retval);

/* The commands that name a device, on its vnode (locked, held by the caller); path and
 * len (the NUL included) only for SWAPCTL_ADD. Called with swap_syscall_lock held. */
int swapctl_vnode(struct proc *p, int cmd, struct vnode *vp, const char *path, size_t len,
    int misc);
void uvm_swap_stats(int cmd, char *buf, int count, register_t *nrecs);

/* The network file system's client vector; null until that client is in the kernel. */
extern vop_t *nfsv2_vnodeop_p;

KERNEL_END

#endif
