/*
 * System V IPC: the permission record every queue, semaphore set and segment begins
 * with, the flags of the get and control calls, and the permission check.
 */
#ifndef _KERN_IPC_H_
#define _KERN_IPC_H_

#include "kern/sysctl.h"
#include "kern/types.h"

KERNEL_BEGIN

struct ucred;

struct ipc_perm {
	uint32_t	uid;		/* owner */
	uint32_t	gid;
	uint32_t	cuid;		/* creator */
	uint32_t	cgid;
	uint32_t	mode;		/* 0777 plus facility flags */
	uint16_t	_seq;		/* slot reuse count */
	uint16_t	_pad;
	int32_t		_key;
};
static_assert(sizeof(struct ipc_perm) == 28, "the permission record is 28 bytes");

constexpr int IPC_PRIVATE = 0;
constexpr int IPC_CREAT = 0x200;
constexpr int IPC_EXCL = 0x400;
constexpr int IPC_NOWAIT = 0x800;
constexpr int IPC_RMID = 0;
constexpr int IPC_SET = 1;
constexpr int IPC_STAT = 2;

/* ipcperm's requested modes. */
constexpr int IPC_R = 0400;
constexpr int IPC_W = 0200;
constexpr int IPC_M = 0x1000;	/* an owner action */

/* Identifiers: (sequence << 16) | slot. */
constexpr int IPCID_TO_IX(int id) { return id & 0xffff; }
constexpr int IPCID_TO_SEQ(int id) { return (id >> 16) & 0xffff; }
constexpr int IXSEQ_TO_IPCID(int ix, const struct ipc_perm &perm)
{
	return (perm._seq << 16) | (ix & 0xffff);
}

int ipcperm(struct ucred *cred, const struct ipc_perm *perm, int mode);
/* IPC_SET's change: owner and group from the caller's record, and its permission bits. */
void ipcperm_set(struct ipc_perm *perm, const struct ipc_perm *from);

/* kern.sysvipc_info (52): one component, the table (1 queues, 2 semaphores, 3 memory). */
int sysctl_kern_sysvipc(SYSCTLFN_PROTO);

KERNEL_END

#endif
