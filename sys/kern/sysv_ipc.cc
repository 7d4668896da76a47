/* The permission check shared by message queues, semaphores and shared memory. */
#include "kern/ipc.h"

#include "kern/cred.h"
#include "kern/errno.h"

// Compares the permission bits of an IPC object with a caller's credentials, and copies ownership
// and mode for IPC_SET.
KERNEL_BEGIN

void
ipcperm_set(struct ipc_perm *perm, const struct ipc_perm *from)
{
	perm->uid = from->uid;
	perm->gid = from->gid;
	// Mode bits above the low nine are state flags and must survive.
	perm->mode = (perm->mode & ~0777u) | (from->mode & 0777u);
}

int
ipcperm(struct ucred *cred, const struct ipc_perm *perm, int mode)
{
	if (cred->cr_uid == 0)
		return 0;
	bool owner = cred->cr_uid == perm->uid || cred->cr_uid == perm->cuid;
	if (mode == IPC_M)
		return owner ? 0 : EPERM;
	int want = mode & (IPC_R | IPC_W);
	if (!owner) {
		bool group = cred->cr_gid == perm->gid || cred->cr_gid == perm->cgid ||
		    groupmember(perm->gid, cred) || groupmember(perm->cgid, cred);
		// Group bits sit three below the owner's: 0200 becomes 0020.
		want >>= group ? 3 : 6;
	}
	return ((int)perm->mode & want) == want ? 0 : EACCES;
}

KERNEL_END
