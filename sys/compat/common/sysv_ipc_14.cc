// The 1.4-era IPC control calls and their records, and the 1.0-era multiplexed calls.
#include "compat/common/compat_util.h"
#include "compat/sys/ipc.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/systm.h"

// Carries old IPC control calls and their narrower records over to the current ones. Each control
// handler copies a record in for IPC_SET, runs the current control function on a kernel copy and
// copies an old record out after a successful IPC_STAT. The multiplexed calls pick an operation by
// number and repack their integer arguments; their control operations go through the 1.4 handlers,
// so those programs also see the old record layout.
KERNEL_BEGIN

void
ipc_perm14_to_native(const struct ipc_perm14 *o, struct ipc_perm *n)
{
	// The sequence number and key are not taken from the old record. Those fields of n keep what
	// the caller put there, which is 0 in the handlers below.
	n->uid = o->uid;
	n->gid = o->gid;
	n->cuid = o->cuid;
	n->cgid = o->cgid;
	n->mode = o->mode;
}

void
native_to_ipc_perm14(const struct ipc_perm *n, struct ipc_perm14 *o)
{
	// Ids are cut to 16 bits: user id 65537 is shown as 1.
	o->uid = (uint16_t)n->uid;
	o->gid = (uint16_t)n->gid;
	o->cuid = (uint16_t)n->cuid;
	o->cgid = (uint16_t)n->cgid;
	o->mode = (uint16_t)n->mode;
	o->seq = n->_seq;
	o->key = n->_key;
}

void
semid_ds14_to_native(const struct semid_ds_14 *o, struct semid_ds *n)
{
	ipc_perm14_to_native(&o->sem_perm, &n->sem_perm);
	n->sem_nsems = o->sem_nsems;
	n->sem_otime = o->sem_otime;
	n->sem_ctime = o->sem_ctime;
}

void
native_to_semid_ds14(const struct semid_ds *n, struct semid_ds_14 *o)
{
	// The record is copied to user memory whole, so bytes not assigned below must be cleared or
	// they would expose kernel stack contents.
	memset(o, 0, sizeof(*o));
	native_to_ipc_perm14(&n->sem_perm, &o->sem_perm);
	o->sem_nsems = n->sem_nsems;
	o->sem_otime = n->sem_otime;
	o->sem_ctime = n->sem_ctime;
}

void
shmid_ds14_to_native(const struct shmid_ds_14 *o, struct shmid_ds *n)
{
	ipc_perm14_to_native(&o->shm_perm, &n->shm_perm);
	// The old field is signed; the cast keeps its bits and reads them as an unsigned size.
	n->shm_segsz = (uint32_t)o->shm_segsz;
	n->shm_lpid = o->shm_lpid;
	n->shm_cpid = o->shm_cpid;
	// Widening with the sign first makes an old count of -1 become 0xffffffff.
	n->shm_nattch = (uint32_t)(int32_t)o->shm_nattch;
	n->shm_atime = o->shm_atime;
	n->shm_dtime = o->shm_dtime;
	n->shm_ctime = o->shm_ctime;
}

void
native_to_shmid_ds14(const struct shmid_ds *n, struct shmid_ds_14 *o)
{
	memset(o, 0, sizeof(*o));
	native_to_ipc_perm14(&n->shm_perm, &o->shm_perm);
	o->shm_segsz = (int32_t)n->shm_segsz;
	o->shm_lpid = n->shm_lpid;
	o->shm_cpid = n->shm_cpid;
	// Just the low 16 bits fit: 65537 attachments are shown as 1.
	o->shm_nattch = (int16_t)(uint16_t)n->shm_nattch;
	o->shm_atime = n->shm_atime;
	o->shm_dtime = n->shm_dtime;
	o->shm_ctime = n->shm_ctime;
}

void
msqid_ds14_to_native(const struct msqid_ds_14 *o, struct msqid_ds *n)
{
	ipc_perm14_to_native(&o->msg_perm, &n->msg_perm);
	// msg_cbytes is not read from the old record; it is carried outward only.
	n->msg_qnum = o->msg_qnum;
	n->msg_qbytes = o->msg_qbytes;
	n->msg_lspid = o->msg_lspid;
	n->msg_lrpid = o->msg_lrpid;
	n->msg_stime = o->msg_stime;
	n->msg_rtime = o->msg_rtime;
	n->msg_ctime = o->msg_ctime;
}

void
native_to_msqid_ds14(const struct msqid_ds *n, struct msqid_ds_14 *o)
{
	// Clears padding and unassigned fields before the record goes to user memory.
	memset(o, 0, sizeof(*o));
	native_to_ipc_perm14(&n->msg_perm, &o->msg_perm);
	o->msg_cbytes = n->msg_cbytes;
	o->msg_qnum = n->msg_qnum;
	o->msg_qbytes = n->msg_qbytes;
	o->msg_lspid = n->msg_lspid;
	o->msg_lrpid = n->msg_lrpid;
	o->msg_stime = n->msg_stime;
	o->msg_rtime = n->msg_rtime;
	o->msg_ctime = n->msg_ctime;
}

int
compat_14_sys___semctl(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_14_sys___semctl_args *>(v);
	struct semctl_arg arg = {0, 0, nullptr};
	struct semid_ds ds = {};
	struct semid_ds_14 ods;
	const int cmd = uap->cmd;
	int error;

	// uap->arg is the address of the argument, not the argument. It is read only for the commands
	// listed, so others may pass any address.
	switch (cmd) {
	case IPC_SET:
	case IPC_STAT:
	case GETALL:
	case SETVAL:
	case SETALL: {
		uint32_t u;
		if ((error = copyin(uaddr_ptr(uap->arg), &u, sizeof(u))) != 0)
			return error;
		// The same 32 bits are kept as a number and as a user address, since the command decides
		// which is meant: SETVAL takes a value, GETALL an array.
		arg.val = (int32_t)u;
		arg.uptr = u;
		break;
	}
	default:
		break;
	}
	if (cmd == IPC_SET) {
		if ((error = copyin(uaddr_ptr(arg.uptr), &ods, sizeof(ods))) != 0)
			return error;
		semid_ds14_to_native(&ods, &ds);
	}
	// These two commands work on the kernel record; for the rest buf stays null.
	if (cmd == IPC_SET || cmd == IPC_STAT)
		arg.buf = &ds;
	error = semctl1(l->l_proc, uap->semid, uap->semnum, cmd, &arg, retval);
	// The record is converted only after success, when semctl1 has filled it. arg.uptr still holds
	// the user's address for it.
	if (error == 0 && cmd == IPC_STAT) {
		native_to_semid_ds14(&ds, &ods);
		error = copyout(&ods, uaddr_ptr(arg.uptr), sizeof(ods));
	}
	return error;
}

int
compat_14_sys_msgctl(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_14_sys_msgctl_args *>(v);
	struct msqid_ds ds = {};
	struct msqid_ds_14 ods;
	int error;
	if (uap->cmd == IPC_SET) {
		if ((error = copyin(uaddr_ptr(uap->buf), &ods, sizeof(ods))) != 0)
			return error;
		msqid_ds14_to_native(&ods, &ds);
	}
	// Commands without a record, such as IPC_RMID, get a null pointer.
	error = msgctl1(l, uap->msqid, uap->cmd,
	    uap->cmd == IPC_SET || uap->cmd == IPC_STAT ? &ds : nullptr);
	// IPC_SET copies nothing back, so the caller's record is left as it was.
	if (error == 0 && uap->cmd == IPC_STAT) {
		native_to_msqid_ds14(&ds, &ods);
		error = copyout(&ods, uaddr_ptr(uap->buf), sizeof(ods));
	}
	return error;
}

int
compat_14_sys_shmctl(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_14_sys_shmctl_args *>(v);
	struct shmid_ds ds = {};
	struct shmid_ds_14 ods;
	int error;
	if (uap->cmd == IPC_SET) {
		if ((error = copyin(uaddr_ptr(uap->buf), &ods, sizeof(ods))) != 0)
			return error;
		// ds was zeroed at its declaration, so fields without an old counterpart reach shmctl1 as
		// 0.
		shmid_ds14_to_native(&ods, &ds);
	}
	error = shmctl1(l, uap->shmid, uap->cmd,
	    uap->cmd == IPC_SET || uap->cmd == IPC_STAT ? &ds : nullptr);
	if (error == 0 && uap->cmd == IPC_STAT) {
		native_to_shmid_ds14(&ds, &ods);
		error = copyout(&ods, uaddr_ptr(uap->buf), sizeof(ods));
	}
	return error;
}

int
compat_10_sys_semsys(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_10_sys_semsys_args *>(v);
	// Operation numbers are part of the old interface: 0 is control, 1 get, 2 operate and 3
	// configure.
	switch (uap->which) {
	case 0: {
		/* The control argument came by value; the control call wants its address. */
		struct proc *p = l->l_proc;
		// The cursor starts afresh at the gap's beginning, so the slot may overwrite what an
		// earlier call left there.
		uaddr32_t sg = stackgap_init(p, 0);
		const uaddr32_t at = stackgap_alloc(p, &sg, sizeof(int32_t));
		if (at == 0)
			return ENOMEM;
		const int32_t val = uap->a5;
		int error = copyout(&val, uaddr_ptr(at), sizeof(val));
		if (error != 0)
			return error;
		// The slot's address takes the place of a5, and the handler reads the value back through
		// it with copyin.
		const struct compat_14_sys___semctl_args a = {uap->a2, uap->a3, uap->a4, at};
		return compat_14_sys___semctl(l, &a, retval);
	}
	case 1: {
		const struct sys_semget_args a = {uap->a2, uap->a3, uap->a4};
		return sys_semget(l, &a, retval);
	}
	case 2: {
		// Addresses and counts arrive as signed words; the casts keep their bits.
		const struct sys_semop_args a = {uap->a2, (uint32_t)uap->a3, (uint32_t)uap->a4};
		return sys_semop(l, &a, retval);
	}
	case 3: {
		const struct sys_semconfig_args a = {uap->a2};
		return sys_semconfig(l, &a, retval);
	}
	default:
		return EINVAL;
	}
}

int
compat_10_sys_msgsys(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_10_sys_msgsys_args *>(v);
	// Here 0 is control, 1 get, 2 send and 3 receive. Any other number gives EINVAL.
	switch (uap->which) {
	case 0: {
		const struct compat_14_sys_msgctl_args a = {uap->a2, uap->a3, (uaddr32_t)uap->a4};
		return compat_14_sys_msgctl(l, &a, retval);
	}
	case 1: {
		const struct sys_msgget_args a = {uap->a2, uap->a3};
		return sys_msgget(l, &a, retval);
	}
	case 2: {
		const struct sys_msgsnd_args a = {uap->a2, (uint32_t)uap->a3, (uint32_t)uap->a4, uap->a5};
		return sys_msgsnd(l, &a, retval);
	}
	case 3: {
		// Receive is the one operation here that uses a6, for its flags; a5 is the message type.
		const struct sys_msgrcv_args a = {uap->a2, (uint32_t)uap->a3, (uint32_t)uap->a4,
		    uap->a5, uap->a6};
		return sys_msgrcv(l, &a, retval);
	}
	default:
		return EINVAL;
	}
}

int
compat_10_sys_shmsys(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_10_sys_shmsys_args *>(v);
	// The order differs from the other two calls: 0 is attach, 1 control, 2 detach and 3 get.
	switch (uap->which) {
	case 0: {
		const struct sys_shmat_args a = {uap->a2, (uint32_t)uap->a3, uap->a4};
		return sys_shmat(l, &a, retval);
	}
	case 1: {
		const struct compat_14_sys_shmctl_args a = {uap->a2, uap->a3, (uaddr32_t)uap->a4};
		return compat_14_sys_shmctl(l, &a, retval);
	}
	case 2: {
		// Detach takes an address, not an id, so a2 is reinterpreted as unsigned.
		const struct sys_shmdt_args a = {(uint32_t)uap->a2};
		return sys_shmdt(l, &a, retval);
	}
	case 3: {
		const struct sys_shmget_args a = {uap->a2, (uint32_t)uap->a3, uap->a4};
		return sys_shmget(l, &a, retval);
	}
	default:
		return EINVAL;
	}
}

KERNEL_END
