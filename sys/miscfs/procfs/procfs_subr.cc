// procfs nodes: the hash, creation, revocation at set-id exec, and the read/write dispatch.
#include "miscfs/procfs/procfs.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "kern/subr.h"
#include "ufs/ufs/ufsmount.h"
#include "uvm/uvm_vnode.h"

// Keeps a vnode for each combination of mount, pid, type and descriptor in use, so repeated
// lookups of a name share state. Creation runs under pfs_hashlock: a caller searches the hash,
// takes the lock, builds the node and inserts it already locked; reclaim later unlinks and frees
// it. A node stores a pid rather than a process pointer, so its users find the process again and
// handle its absence. Reads and writes end in one switch that hands the request to the handler for
// the node's type.
KERNEL_BEGIN

namespace {

ListHead<procfs_node> *pfs_hashtbl;
// Bucket mask, not a count: a value of 7 means eight buckets, indexed 0 to 7.
u_long pfs_ihash;
// Serialises node creation only; lookups walk the chains without it.
struct lock pfs_hashlock;

ListHead<procfs_node> *
pfs_bucket(pid_t pid)
{
	return &pfs_hashtbl[(u_long)pid & pfs_ihash];
}

u_int
pfs_hash_size()
{
	u_int n = (u_int)desiredvnodes / 4;
	return n != 0 ? n : 1;
}

struct vnode *
procfs_hashget(pid_t pid, enum pfstype type, int fd, struct mount *mp)
{
loop:
	for (struct procfs_node *pp = list_first(pfs_bucket(pid)); pp != nullptr;
	    pp = list_next(pp, &procfs_node::pfs_hash)) {
		struct vnode *vp = pp->pfs_vnode;
		if (pp->pfs_pid == pid && pp->pfs_type == type && pp->pfs_fd == fd &&
		    vp->v_mount == mp) {
			// vget can sleep, and a failure means the vnode is being reclaimed, so pp may already
			// be freed; the walk restarts from the bucket head instead of following its link.
			if (vget(vp, LK_REQ_EXCLUSIVE) != 0)
				goto loop;
			return vp;
		}
	}
	return nullptr;
}

// The vnode is locked before it becomes visible in the chain, so a concurrent procfs_hashget waits
// in vget until the creator's caller releases a finished node.
void
procfs_hashins(struct procfs_node *pp)
{
	(void)vn_lock(pp->pfs_vnode, LK_REQ_EXCLUSIVE | LK_RETRY);
	list_insert_head(pfs_bucket(pp->pfs_pid), pp, &procfs_node::pfs_hash);
}

} // namespace

void
procfs_hashinit(void)
{
	lockinit(&pfs_hashlock, PINOD, "pfs_hashlock", 0, 0);
	pfs_hashtbl = static_cast<ListHead<procfs_node> *>(
	    hashinit(pfs_hash_size(), HASH_LIST, M_UFSMNT, M_WAITOK, &pfs_ihash));
}

void
procfs_hashreinit(void)
{
	u_long mask;
	auto *hash = static_cast<ListHead<procfs_node> *>(
	    hashinit(pfs_hash_size(), HASH_LIST, M_UFSMNT, M_WAITOK, &mask));
	// The new mask stays in a local until the nodes have moved, because this loop still needs
	// pfs_ihash to cover the old table. The bound is inclusive since it is a mask.
	for (u_long i = 0; i <= pfs_ihash; i++) {
		struct procfs_node *pp;
		while ((pp = list_first(&pfs_hashtbl[i])) != nullptr) {
			list_remove(pp, &procfs_node::pfs_hash);
			list_insert_head(&hash[(u_long)pp->pfs_pid & mask], pp, &procfs_node::pfs_hash);
		}
	}
	hashdone(pfs_hashtbl, M_UFSMNT);
	pfs_hashtbl = hash;
	pfs_ihash = mask;
}

void
procfs_hashdone(void)
{
	hashdone(pfs_hashtbl, M_UFSMNT);
	pfs_hashtbl = nullptr;
}

struct proc *
procfs_proc(pid_t pid)
{
	// Pid 0 marks nodes tied to no process, such as the root; mapping it to proc0 lets the shared
	// checks for a missing process pass for them.
	if (pid == 0)
		return &proc0;
	return p_find(pid, PFIND_UNLOCK);
}

// Returns -1 for a non-digit or a value too large. The limit is 214748363: one more digit then
// gives at most 2147483639, which fits an int, while 214748364 followed by another digit is
// refused. Leading zeros are accepted, so "007" gives 7.
int
procfs_parse_number(const char *name, int len)
{
	int v = 0;
	for (int i = 0; i < len; i++) {
		if (name[i] < '0' || name[i] > '9')
			return -1;
		/* A number past every pid matches no process rather than wrapping. */
		if (v > (0x7fffffff - 9) / 10)
			return -1;
		v = v * 10 + (name[i] - '0');
	}
	return v;
}

// Callers bracket their work on the returned file with file_use and file_unuse. The out pointers
// are set only on success.
int
procfs_getfp(struct procfs_node *pfs, struct proc **pp, struct file **fpp)
{
	struct proc *p = procfs_proc(pfs->pfs_pid);
	if (p == nullptr)
		return ESRCH;
	if (pfs->pfs_fd == -1)
		return EINVAL;
	struct file *fp = fd_getfile(p->p_fd, pfs->pfs_fd);
	if (fp == nullptr)
		return EBADF;
	*pp = p;
	*fpp = fp;
	return 0;
}

// On success *vpp is locked and referenced, whether found or new; on failure it is null.
int
procfs_allocvp(struct mount *mp, struct vnode **vpp, pid_t pid, enum pfstype type, int fd)
{
	for (;;) {
		if ((*vpp = procfs_hashget(pid, type, fd, mp)) != nullptr)
			return 0;
		// LK_OPT_SLEEPFAIL makes the call fail if it had to wait, which sends the loop back to the
		// hash; a lock won without sleeping means the miss just seen still holds.
		if (lockmgr(&pfs_hashlock, LK_REQ_EXCLUSIVE | LK_OPT_SLEEPFAIL, nullptr) == 0)
			break;
		/* Slept: another creator may have made the node meanwhile. */
	}

	struct vnode *vp;
	int error = getnewvnode(VT_PROCFS, mp, procfs_vnodeop_p, &vp);
	if (error != 0) {
		*vpp = nullptr;
		(void)lockmgr(&pfs_hashlock, LK_REQ_RELEASE, nullptr);
		return error;
	}
	auto *pfs = static_cast<struct procfs_node *>(
	    malloc(sizeof(struct procfs_node), M_TEMP, M_WAITOK | M_ZEROED));
	vp->v_data = pfs;
	pfs->pfs_vnode = vp;
	pfs->pfs_pid = pid;
	pfs->pfs_type = type;
	pfs->pfs_fd = fd;
	pfs->pfs_flags = 0;
	pfs->pfs_fileno = procfs_fileno(pid, type, fd);

	if ((int)type > PFS_LAST_TYPE)
		panic("procfs_allocvp");
	switch (type) {
	case pfs_root:
		pfs->pfs_mode = 0555;
		vp->v_type = VDIR;
		vp->v_flag |= VROOT;
		break;
	case pfs_curproc:
	case pfs_self:
		pfs->pfs_mode = 0555;
		vp->v_type = VLNK;
		break;
	case pfs_procdir:
		pfs->pfs_mode = 0500;
		vp->v_type = VDIR;
		break;
	case pfs_fd:
		if (fd == -1) {
			pfs->pfs_mode = 0500;
			vp->v_type = VDIR;
			break;
		}
		{
			struct proc *p;
			struct file *fp;
			error = procfs_getfp(pfs, &p, &fp);
			if (error == 0) {
				file_use(fp);
				pfs->pfs_mode = 0600;
				switch (fp->f_type) {
				case FT_VNODE:
					vp->v_type = static_cast<struct vnode *>(fp->f_data)->v_type;
					// An open directory is shown as a symbolic link, whose target procfs_readlink
					// works out from the file.
					if (vp->v_type == VDIR) {
						vp->v_type = VLNK;
						pfs->pfs_mode = 0555;
					}
					break;
				case FT_SOCKET:
					vp->v_type = VSOCK;
					break;
				case FT_PIPE:
					vp->v_type = VFIFO;
					break;
				case FT_KQUEUE:
				case FT_MISC:
					vp->v_type = VLNK;
					pfs->pfs_mode = 0555;
					break;
				default:
					error = EOPNOTSUPP;
					break;
				}
				file_unuse(fp, p);
			}
			// The node is not in the hash yet, so it is freed directly; procfs_freevp would try to
			// unlink it from a chain.
			if (error != 0) {
				(void)lockmgr(&pfs_hashlock, LK_REQ_RELEASE, nullptr);
				free(pfs, M_TEMP);
				vp->v_data = nullptr;
				ungetnewvnode(vp);
				*vpp = nullptr;
				return error;
			}
		}
		break;
	case pfs_file:
	case pfs_mem:
	case pfs_regs:
	case pfs_fpregs:
		pfs->pfs_mode = 0600;
		vp->v_type = VREG;
		break;
	case pfs_ctl:
	case pfs_note:
	case pfs_notepg:
		pfs->pfs_mode = 0200;
		vp->v_type = VREG;
		break;
	default:
		pfs->pfs_mode = 0444;
		vp->v_type = VREG;
		break;
	}

	procfs_hashins(pfs);
	uvm_vnp_setsize(vp, 0);
	(void)lockmgr(&pfs_hashlock, LK_REQ_RELEASE, nullptr);
	*vpp = vp;
	return 0;
}

int
procfs_freevp(struct vnode *vp)
{
	struct procfs_node *pfs = VTOPFS(vp);
	list_remove(pfs, &procfs_node::pfs_hash);
	free(pfs, M_TEMP);
	vp->v_data = nullptr;
	return 0;
}

// Runs as an exec hook. When the process has P_SUGID set, its vnodes in use are revoked, so
// descriptors opened before the change of privilege stop working. Other pids sharing the bucket
// and nodes of other mounts are passed over.
void
procfs_revoke_vnodes(struct proc *p, void *arg)
{
	if (!(p->p_flag & P_SUGID))
		return;
	auto *mp = static_cast<struct mount *>(arg);
	struct procfs_node *next;
	for (struct procfs_node *pfs = list_first(pfs_bucket(p->p_pid)); pfs != nullptr;
	    pfs = next) {
		struct vnode *vp = pfs->pfs_vnode;
		next = list_next(pfs, &procfs_node::pfs_hash);
		if (vp->v_usecount > 0 && pfs->pfs_pid == p->p_pid && vp->v_mount == mp) {
			/* The revocation may free this node and its neighbours: start again. */
			VOP_REVOKE(vp, REVOKEALL);
			next = list_first(pfs_bucket(p->p_pid));
		}
	}
}

// Serves both read and write: the vnode table points both operations here, and uio_direction tells
// them apart.
int
procfs_rw(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct procfs_node *pfs = VTOPFS(vp);
	struct proc *curp = uio->uio_procp != nullptr ? uio->uio_procp :
	    curlwp != nullptr ? curlwp->l_proc : nullptr;

	if (uio->uio_offset < 0)
		return EINVAL;
	struct proc *p = procfs_proc(pfs->pfs_pid);
	if (p == nullptr)
		return ESRCH;
	if (uio->uio_direction == UIO_WRITE && p == initproc && securelevel > -1)
		return EPERM;
	struct lwp *l = proc_representative_lwp(p);

	switch (pfs->pfs_type) {
	case pfs_mem:
		return procfs_domem(curp, p, pfs, uio);
	case pfs_regs:
		return procfs_doregs(curp, l, pfs, uio);
	case pfs_fpregs:
		return procfs_dofpregs(curp, l, pfs, uio);
	case pfs_ctl:
		return procfs_doctl(curp, l, pfs, uio);
	case pfs_stat:
		return procfs_do_pid_stat(curp, l, pfs, uio);
	case pfs_status:
		return procfs_dostatus(curp, l, pfs, uio);
	case pfs_note:
	case pfs_notepg:
		return procfs_donote(curp, p, pfs, uio);
	case pfs_map:
		return procfs_domap(curp, p, pfs, uio, 0);
	case pfs_cmdline:
		return procfs_docmdline(curp, p, pfs, uio);
	case pfs_meminfo:
		return procfs_domeminfo(curp, p, pfs, uio);
	case pfs_cpuinfo:
		return procfs_docpuinfo(curp, p, pfs, uio);
	case pfs_maps:
		return procfs_domap(curp, p, pfs, uio, 1);
	case pfs_fd:
		return procfs_dofd(curp, p, pfs, uio);
	case pfs_uptime:
		return procfs_douptime(curp, p, pfs, uio);
	case pfs_mounts:
		return procfs_domounts(curp, p, pfs, uio);
	default:
		return EOPNOTSUPP;
	}
}

int
procfs_validfile(struct proc *p, struct mount *)
{
	return p != nullptr && p->p_textvp != nullptr;
}

// Rows of the root directory pass a null process and need only the mount flag; rows of a process
// also need an executable, because "exe" resolves to p_textvp.
int
procfs_compat_valid(struct proc *p, struct mount *mp)
{
	if (!(VFSTOPROC(mp)->pmnt_flags & PROCFSMNT_COMPAT))
		return 0;
	return p == nullptr || procfs_validfile(p, mp);
}

KERNEL_END
