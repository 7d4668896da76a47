// Process accounting. Every state change and record write is made under acct_lock; the
// watcher lets go of it while it sleeps, so after each sleep it looks at the state again.
#include "kern/acct.h"
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/lock.h"
#include "kern/log.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"

KERNEL_BEGIN

int acct_state;
struct vnode *acct_vp;
struct ucred *acct_ucred;
struct proc *acct_dkwatcher;
int acctsuspend = 2;
int acctresume = 4;
int acctchkfreq = 15;

namespace {
struct lock acct_lock;

constexpr uint32_t REC = sizeof(struct acct);
constexpr int ACCT_LOCK_PRI = 32;

void acct_lock_take() { (void)lockmgr(&acct_lock, LK_EXCLUSIVE, nullptr); }
void acct_lock_release() { (void)lockmgr(&acct_lock, LK_REQ_RELEASE, nullptr); }

struct proc *
caller()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

/* Opens path for appended writes; the vnode comes back locked. */
int
open_file(struct proc *p, const char *upath, struct vnode **vpp)
{
	struct lookup_request nd = {};
	nd.path = upath;
	nd.segment = UIO_USERSPACE;
	nd.component.proc = p;
	nd.component.cred = p->p_cred->pc_ucred;
	int error = vn_open(&nd, FF_WRITE | O_APPEND | O_NOFOLLOW, 0);
	if (error != 0)
		return error;
	struct vnode *vp = nd.vp;
	struct ucred *cred = p->p_cred->pc_ucred;
	struct vattr va;
	if (vp->v_type != VREG)
		error = EACCES;
	else if ((error = VOP_GETATTR(vp, &va, cred, p)) == 0 && va.va_size % REC != 0) {
		printf("Size of accounting file not a multiple of %lu - incomplete record truncated\n",
		    (unsigned long)REC);
		const uint64_t whole = va.va_size / REC * REC;
		vattr_null(&va);
		va.va_size = whole;
		error = VOP_SETATTR(vp, &va, cred, p);
	}
	VOP_UNLOCK(vp, 0);
	if (error != 0) {
		(void)vn_close(vp, FF_WRITE, cred, p);
		return error;
	}
	*vpp = vp;
	return 0;
}
} // namespace

comp_t
encode_comp_t(uint32_t s, uint32_t us)
{
	uint32_t v = s * 64 + us / 15625;
	uint32_t e = 0;
	bool round = false;
	while (v > 8191) {
		round = (v & 0x4) != 0;
		v >>= 3;
		e++;
	}
	if (round) {
		v++;
		if (v > 8191) {
			v >>= 3;
			e++;
		}
	}
	return (comp_t)(e * 8192 + v);
}

void
acct_init(void)
{
	acct_state = ACCT_STOP;
	acct_vp = nullptr;
	acct_ucred = nullptr;
	lockinit(&acct_lock, ACCT_LOCK_PRI, "acctlk", 0, 0);
}

void
acct_stop(void)
{
	if (acct_vp != nullptr && acct_vp->v_type != VBAD) {
		const int error = vn_close(acct_vp, FF_WRITE, acct_ucred, caller());
		if (error != 0)
			printf("acct_stop: failed to close, errno = %d\n", error);
	}
	acct_vp = nullptr;
	if (acct_ucred != nullptr) {
		crfree(acct_ucred);
		acct_ucred = nullptr;
	}
	acct_state = ACCT_STOP;
}

int
acct_chkfree(void)
{
	struct statvfs sb = {};
	struct mount *mp = acct_vp->v_mount;
	int error = mp->mnt_op->vfs_statvfs(mp, &sb, caller());
	if (error != 0)
		return error;
	const int64_t avail = (int64_t)sb.f_bfree - (int64_t)sb.f_bresvd;
	const int64_t blocks = (int64_t)sb.f_blocks;
	switch (acct_state) {
	case ACCT_ACTIVE:
		if (avail <= acctsuspend * blocks / 100) {
			acct_state = ACCT_SUSPENDED;
			log(LOG_NOTICE, "Accounting suspended\n");
		}
		break;
	case ACCT_SUSPENDED:
		if (avail > acctresume * blocks / 100) {
			acct_state = ACCT_ACTIVE;
			log(LOG_NOTICE, "Accounting resumed\n");
		}
		break;
	}
	return 0;
}

void
acctwatch(void *)
{
	log(LOG_NOTICE, "Accounting started\n");
	acct_lock_take();
	while (acct_state != ACCT_STOP) {
		if (acct_vp->v_type == VBAD) {
			log(LOG_NOTICE, "Accounting terminated\n");
			acct_stop();
			continue;
		}
		const int error = acct_chkfree();
		if (error != 0)
			printf("acctwatch: failed to statvfs, error = %d\n", error);
		acct_lock_release();
		const int serr = tsleep((const void *)acctwatch, 0, "actwat", acctchkfreq * hz);
		acct_lock_take();
		if (serr != 0 && serr != EWOULDBLOCK)
			printf("acctwatch: sleep error %d\n", serr);
	}
	acct_dkwatcher = nullptr;
	acct_lock_release();
	kthread_exit(0);
}

int
sys_acct(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_acct_args *>(v);
	struct proc *p = l->l_proc;
	int error = suser(p->p_cred->pc_ucred, &p->p_acflag);
	if (error != 0)
		return error;
	struct vnode *vp = nullptr;
	if (uap->path != 0 && (error = open_file(p, (const char *)uaddr_ptr(uap->path), &vp)) != 0)
		return error;

	acct_lock_take();
	acct_stop();
	if (vp == nullptr) {
		acct_lock_release();
		return 0;
	}
	acct_state = ACCT_ACTIVE;
	acct_vp = vp;
	acct_ucred = p->p_cred->pc_ucred;
	acct_ucred->cr_ref++;
	error = acct_chkfree();
	if (error != 0)
		acct_stop();
	else if (acct_dkwatcher == nullptr &&
	    (error = kthread_create1(acctwatch, nullptr, &acct_dkwatcher, "acctwatch")) != 0)
		acct_stop();
	acct_lock_release();
	return error;
}

int
acct_process(struct proc *p)
{
	acct_lock_take();
	if (acct_state != ACCT_ACTIVE) {
		acct_lock_release();
		return 0;
	}
	// The exiting process's own file-size limit must not stop its record.
	struct plimit *shared = nullptr;
	if (p->p_limit->pl_refcnt > 1) {
		shared = p->p_limit;
		p->p_limit = limcopy(shared);
	}
	p->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_cur = RLIM_INFINITY;

	struct acct ac = {};
	memcpy(ac.ac_comm, p->p_comm, sizeof ac.ac_comm);
	struct timeval ut, st;
	calcru(p, &ut, &st, nullptr);
	ac.ac_utime = encode_comp_t((uint32_t)ut.tv_sec, (uint32_t)ut.tv_usec);
	ac.ac_stime = encode_comp_t((uint32_t)st.tv_sec, (uint32_t)st.tv_usec);
	const struct timeval start = p->p_stats->pst_start;
	ac.ac_btime = (uint32_t)start.tv_sec;
	struct timeval now;
	{
		SplGuard guard(splhigh());
		now = time;
	}
	timersub(&now, &start, &now);
	ac.ac_etime = encode_comp_t((uint32_t)now.tv_sec, (uint32_t)now.tv_usec);
	struct timeval cpu;
	timeradd(&ut, &st, &cpu);
	const int64_t ticks = (int64_t)cpu.tv_sec * hz + cpu.tv_usec / tick;
	const struct rusage *ru = &p->p_stats->pst_ru;
	if (ticks != 0)
		ac.ac_mem = (uint16_t)(((int64_t)ru->ru_ixrss + ru->ru_idrss + ru->ru_isrss) / ticks);
	ac.ac_io = encode_comp_t((uint32_t)(ru->ru_inblock + ru->ru_oublock), 0);
	ac.ac_uid = p->p_cred->p_ruid;
	ac.ac_gid = p->p_cred->p_rgid;
	struct session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
	if ((p->p_flag & P_CONTROLT) && s != nullptr && s->s_ttyp != nullptr)
		ac.ac_tty = (uint32_t)s->s_ttyp->t_dev;
	else
		ac.ac_tty = (uint32_t)NODEV;
	ac.ac_flag = (uint8_t)p->p_acflag;

	VOP_LEASE(acct_vp, p, acct_ucred, LEASE_WRITE);
	const int error = vn_rdwr(UIO_WRITE, acct_vp, &ac, REC, 0, UIO_SYSSPACE,
	    IO_APPEND | IO_UNIT, acct_ucred, nullptr, p);
	if (error != 0)
		log(LOG_ERR, "Accounting: write failed %d\n", error);

	if (shared != nullptr) {
		limfree(p->p_limit);
		p->p_limit = shared;
	}
	acct_lock_release();
	return error;
}

KERNEL_END
