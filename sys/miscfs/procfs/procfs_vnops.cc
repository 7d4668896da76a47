// procfs vnode operations: lookup, listings, attributes, "mem" opens, links.
#include "miscfs/procfs/procfs.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/ptrace.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/pseudo_dirent.h"
#include "uvm/uvm_vmspace.h"

// Implements the directory tree a user sees and the operations on its nodes. Static tables list
// fixed names of the root and of a process directory, with an optional test for whether a name
// exists now; lookup and readdir both consult them, so the two agree. Lookup turns a name into a
// node through procfs_allocvp, or into the real file's vnode for executables and open
// non-directory files. Handlers resolve the pid afresh, since the process may have exited after
// the node was made. procfs_vnodeop_entries binds the functions to the vnode layer.
KERNEL_BEGIN

vop_t *procfs_vnodeop_p;

namespace {

// One fixed name in a directory. pt_valid is null for a name that is always present; otherwise it
// is given the process, or null in the root, and a zero result hides the row from both lookup and
// listing.
struct procfs_entry {
	uint8_t		pt_type;	/* directory-entry type */
	uint8_t		pt_namlen;
	const char	*pt_name;
	enum pfstype	pt_pfstype;
	int		(*pt_valid)(struct proc *, struct mount *);
};

int
procfs_validregs(struct proc *p, struct mount *)
{
	return process_validregs(p);
}

int
procfs_validfpregs(struct proc *p, struct mount *)
{
	return process_validfpregs(p);
}

int
procfs_validmap(struct proc *p, struct mount *)
{
	return !(p->p_flag & P_SYSTEM);
}

// Yields two initialisers, the length without the terminating NUL and the string: N("mem") gives
// 3, "mem". The argument must be a literal, as sizeof of a pointer would give the wrong length.
#define N(s) sizeof(s) - 1, s
const struct procfs_entry procfs_proc_entries[] = {
	{PDT_DIR, N("."), pfs_procdir, nullptr},
	{PDT_DIR, N(".."), pfs_root, nullptr},
	{PDT_DIR, N("fd"), pfs_fd, nullptr},
	{PDT_REG, N("file"), pfs_file, procfs_validfile},
	{PDT_REG, N("mem"), pfs_mem, nullptr},
	{PDT_REG, N("regs"), pfs_regs, procfs_validregs},
	{PDT_REG, N("fpregs"), pfs_fpregs, procfs_validfpregs},
	{PDT_REG, N("ctl"), pfs_ctl, nullptr},
	{PDT_REG, N("stat"), pfs_stat, procfs_compat_valid},
	{PDT_REG, N("status"), pfs_status, nullptr},
	{PDT_REG, N("note"), pfs_note, nullptr},
	{PDT_REG, N("notepg"), pfs_notepg, nullptr},
	{PDT_REG, N("map"), pfs_map, procfs_validmap},
	{PDT_REG, N("maps"), pfs_maps, procfs_validmap},
	{PDT_REG, N("cmdline"), pfs_cmdline, nullptr},
	{PDT_REG, N("exe"), pfs_file, procfs_compat_valid},
};
constexpr int nproc_targets = sizeof procfs_proc_entries / sizeof procfs_proc_entries[0];
static_assert(nproc_targets == 16);

const struct procfs_entry procfs_root_entries[] = {
	{PDT_REG, N("meminfo"), pfs_meminfo, procfs_compat_valid},
	{PDT_REG, N("cpuinfo"), pfs_cpuinfo, procfs_compat_valid},
	{PDT_REG, N("uptime"), pfs_uptime, procfs_compat_valid},
	{PDT_REG, N("mounts"), pfs_mounts, procfs_compat_valid},
};
constexpr int nroot_targets = sizeof procfs_root_entries / sizeof procfs_root_entries[0];
#undef N

// The length test comes first: a component need not end in a NUL at name_len, and memcmp must not
// read past it. So "cur" does not match "curproc".
bool
name_is(const struct name_component *cnp, const char *s, int len)
{
	return cnp->name_len == len && memcmp(cnp->name_ptr, s, (size_t)len) == 0;
}

struct proc *
caller(struct proc *p)
{
	return p != nullptr ? p : curlwp != nullptr ? curlwp->l_proc : nullptr;
}

/* ".." from below the root: the directory unlocked around taking the parent. */
int
lookup_up(struct vnode *dvp, struct vnode **vpp, struct name_component *cnp, pid_t pid,
    enum pfstype type)
{
	bool keep_parent = (cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST);
	// The child is unlocked before the parent is locked because locks are taken from parent to
	// child; holding them in reverse could deadlock against a lookup going down.
	VOP_UNLOCK(dvp, 0);
	cnp->flags |= PARENT_UNLOCKED;
	int error = type == pfs_root ? procfs_root(dvp->v_mount, vpp) :
	    procfs_allocvp(dvp->v_mount, vpp, pid, type, -1);
	if (keep_parent && error == 0) {
		// If relocking fails, the parent just obtained is released too, so an error returns no
		// vnode; PARENT_UNLOCKED stays set to tell the caller that dvp is not locked.
		error = vn_lock(dvp, LK_REQ_EXCLUSIVE);
		if (error == 0)
			cnp->flags &= ~PARENT_UNLOCKED;
		else {
			vput(*vpp);
			*vpp = nullptr;
		}
	}
	return error;
}

int
procfs_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	struct name_component *cnp = ap->a_cnp;
	struct vnode **vpp = ap->a_vpp;
	struct vnode *dvp = ap->a_dvp;
	const char *pname = cnp->name_ptr;
	struct procfs_node *pfs = VTOPFS(dvp);
	struct proc *curp = caller(cnp->proc);
	int error;

	cnp->flags &= ~PARENT_UNLOCKED;
	*vpp = nullptr;
	if (cnp->nameiop == DELETE || cnp->nameiop == RENAME)
		return EROFS;
	if (cnp->name_len == 1 && *pname == '.') {
		*vpp = dvp;
		// The same vnode gains a reference and stays locked; returning here keeps it away from the
		// parent unlock at the end of the function.
		vref(dvp);
		return 0;
	}
	// Creating a missing name is refused as on a read-only file system; other lookups report that
	// it does not exist.
	int notfound = cnp->nameiop == CREATE ? EROFS : ENOENT;

	switch (pfs->pfs_type) {
	case pfs_root: {
		if (cnp->flags & ISDOTDOT)
			return EIO;
		if (name_is(cnp, "curproc", 7)) {
			error = procfs_allocvp(dvp->v_mount, vpp, 0, pfs_curproc, -1);
			break;
		}
		if (name_is(cnp, "self", 4)) {
			error = procfs_allocvp(dvp->v_mount, vpp, 0, pfs_self, -1);
			break;
		}
		const struct procfs_entry *pt = nullptr;
		for (int i = 0; i < nroot_targets; i++) {
			const struct procfs_entry *e = &procfs_root_entries[i];
			if (name_is(cnp, e->pt_name, e->pt_namlen) &&
			    (e->pt_valid == nullptr || e->pt_valid(nullptr, dvp->v_mount))) {
				pt = e;
				break;
			}
		}
		if (pt != nullptr) {
			error = procfs_allocvp(dvp->v_mount, vpp, 0, pt->pt_pfstype, -1);
			break;
		}
		// Anything else must be a pid: "12a" parses to -1 and is not found, while "0" finds proc0.
		int pid = procfs_parse_number(pname, cnp->name_len);
		struct proc *p = pid < 0 ? nullptr : procfs_proc(pid);
		if (p == nullptr)
			return notfound;
		error = procfs_allocvp(dvp->v_mount, vpp, pid, pfs_procdir, -1);
		break;
	}

	case pfs_procdir: {
		if (cnp->flags & ISDOTDOT)
			return lookup_up(dvp, vpp, cnp, 0, pfs_root);
		struct proc *p = procfs_proc(pfs->pfs_pid);
		if (p == nullptr)
			return notfound;
		const struct procfs_entry *pt = nullptr;
		for (int i = 0; i < nproc_targets; i++) {
			const struct procfs_entry *e = &procfs_proc_entries[i];
			if (name_is(cnp, e->pt_name, e->pt_namlen) &&
			    (e->pt_valid == nullptr || e->pt_valid(p, dvp->v_mount))) {
				pt = e;
				break;
			}
		}
		if (pt == nullptr)
			return notfound;
		// Both "file" and "exe" arrive here, and their validity tests have already ensured that
		// p_textvp is not null.
		if (pt->pt_pfstype == pfs_file) {
			/* The executable itself, not a node of ours. */
			struct vnode *fvp = p->p_textvp;
			vref(fvp);
			(void)vn_lock(fvp, LK_REQ_EXCLUSIVE | LK_RETRY);
			*vpp = fvp;
			error = 0;
			break;
		}
		error = procfs_allocvp(dvp->v_mount, vpp, pfs->pfs_pid, pt->pt_pfstype, -1);
		break;
	}

	case pfs_fd: {
		if (cnp->flags & ISDOTDOT)
			return lookup_up(dvp, vpp, cnp, pfs->pfs_pid, pfs_procdir);
		int fd = procfs_parse_number(pname, cnp->name_len);
		struct proc *p = procfs_proc(pfs->pfs_pid);
		struct file *fp = (p == nullptr || fd < 0) ? nullptr : fd_getfile(p->p_fd, fd);
		if (fp == nullptr)
			return ENOENT;
		file_use(fp);
		struct vnode *fvp;
		if (fp->f_type == FT_VNODE &&
		    (fvp = static_cast<struct vnode *>(fp->f_data))->v_type != VDIR) {
			// A caller looking at its own descriptor may already hold this vnode's lock, so in
			// that case the lock is allowed to recurse.
			vref(fvp);
			(void)vn_lock(fvp, LK_REQ_EXCLUSIVE | LK_RETRY |
			    (p == curp ? LK_OPT_CANRECURSE : 0));
			*vpp = fvp;
			error = 0;
		} else {
			// Directories and files not backed by a vnode get a procfs node keyed by the
			// descriptor number; procfs_allocvp picks its type from the file.
			error = procfs_allocvp(dvp->v_mount, vpp, pfs->pfs_pid, pfs_fd, fd);
		}
		file_unuse(fp, p);
		break;
	}

	default:
		return ENOTDIR;
	}

	if (error == 0 && !((cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST)) &&
	    *vpp != dvp) {
		VOP_UNLOCK(dvp, 0);
		cnp->flags |= PARENT_UNLOCKED;
	}
	return error;
}

// Carries the listing through put_entry and the process walk. cookies is null unless the caller
// asked for them, ncookies is its capacity and made counts the records written.
struct readdir_state {
	struct uio	*uio;
	off_t		*cookies;
	int		ncookies;
	int		made;
	off_t		i;		/* index of the next process of the walk */
	off_t		want;		/* first index to write */
	int		error;
};

int
put_entry(struct readdir_state *st, uint32_t fileno, uint8_t type, const char *name, int len,
    off_t index)
{
	struct pseudo_dirent d;
	// Clearing the whole record keeps stale kernel stack bytes after the name from being copied to
	// user space.
	memset(&d, 0, sizeof d);
	d.d_fileno = fileno;
	d.d_reclen = sizeof d;
	d.d_type = type;
	d.d_namlen = (uint8_t)len;
	memcpy(d.d_name, name, (size_t)len);
	int error = uiomove(&d, sizeof d, st->uio);
	// A cookie is the offset that resumes after this entry, so index 4 stores 5.
	if (error == 0 && st->cookies != nullptr && st->made < st->ncookies)
		st->cookies[st->made] = index + 1;
	if (error == 0)
		st->made++;
	return error;
}

int
procfs_readdir_proc_entry(struct proc *p, void *arg)
{
	auto *st = static_cast<struct readdir_state *>(arg);
	// Stops before counting the process when no room is left, so st->i names the first one not
	// delivered and the next call resumes there.
	if (st->uio->uio_resid < sizeof(struct pseudo_dirent))
		return -1;
	off_t index = st->i++;
	// Entries sent by an earlier call are counted but not copied: with want 6, indexes 4 and 5 are
	// passed over.
	if (index < st->want)
		return 0;
	char name[16];
	int len = snprintf(name, sizeof name, "%d", (int)p->p_pid);
	/* The copy may sleep; the walk's marker keeps its place meanwhile. */
	proclist_unlock_read();
	st->error = put_entry(st, procfs_fileno(p->p_pid, pfs_procdir, -1), PDT_DIR, name, len,
	    index);
	proclist_lock_read();
	return st->error != 0 ? -1 : 0;
}

// Offsets are entry indexes, not bytes. A hidden row or a closed descriptor still uses up its
// index, so descriptor 5 sits at index 7 whichever others are open.
int
procfs_readdir(void *v)
{
	auto *ap = static_cast<struct vop_readdir_args *>(v);
	struct uio *uio = ap->a_uio;
	struct vnode *vp = ap->a_vp;
	struct procfs_node *pfs = VTOPFS(vp);
	constexpr size_t rec = sizeof(struct pseudo_dirent);

	if (uio->uio_resid < rec || uio->uio_offset < 0)
		return EINVAL;
	// The starting index is saved now because uiomove advances uio_offset by bytes as records are
	// copied; the final index is written back at the end.
	struct readdir_state st = {uio, nullptr, 0, 0, 0, uio->uio_offset, 0};
	off_t i = uio->uio_offset;
	int most = (int)(uio->uio_resid / rec);
	struct proc *p = nullptr;
	int error = 0;

	switch (pfs->pfs_type) {
	case pfs_procdir:
		if (i >= nproc_targets)
			return 0;
		p = procfs_proc(pfs->pfs_pid);
		if (p == nullptr) {
			if (ap->a_ncookies != nullptr) {
				*ap->a_ncookies = 0;
				*ap->a_cookies = nullptr;
			}
			return 0;
		}
		if (most > nproc_targets - i)
			most = (int)(nproc_targets - i);
		break;
	case pfs_fd: {
		p = procfs_proc(pfs->pfs_pid);
		if (p == nullptr)
			return ESRCH;
		int lim = fd_limit(p);
		if (i >= lim)
			return 0;
		int slots = p->p_fd->fd_nslots;
		// Two rows precede the descriptors. With 20 slots and offset 5, at most 20 - 5 + 2 = 17
		// entries remain; far enough past the end this turns negative, which the test before the
		// cookie allocation screens out.
		if (most > slots - i + 2)
			most = (int)(slots - i + 2);
		break;
	}
	case pfs_root:
		break;
	default:
		return ENOTDIR;
	}
	if (ap->a_ncookies != nullptr && most > 0) {
		st.ncookies = most;
		// Sized for the largest possible number of entries. On success the array passes to the
		// caller; on error it is freed below.
		st.cookies = static_cast<off_t *>(malloc((size_t)most * sizeof(off_t), M_TEMP, M_WAITOK));
	}

	switch (pfs->pfs_type) {
	case pfs_procdir:
		for (; i < nproc_targets && uio->uio_resid >= rec; i++) {
			const struct procfs_entry *pt = &procfs_proc_entries[i];
			if (pt->pt_valid != nullptr && !pt->pt_valid(p, vp->v_mount))
				continue;
			uint32_t fileno = procfs_fileno(pfs->pfs_pid, pt->pt_pfstype, -1);
			if ((error = put_entry(&st, fileno, pt->pt_type, pt->pt_name, pt->pt_namlen, i)) != 0)
				break;
		}
		break;
	case pfs_fd: {
		int lim = fd_limit(p);
		if (lim > maxfiles)
			lim = maxfiles;
		for (; i < p->p_fd->fd_nslots + 2 && i < lim && uio->uio_resid >= rec; i++) {
			if (i < 2) {
				uint32_t fileno = procfs_fileno(pfs->pfs_pid, i == 0 ? pfs_fd : pfs_procdir, -1);
				// One string serves both rows: length i + 1 takes "." from it for index 0 and ".."
				// for index 1.
				error = put_entry(&st, fileno, PDT_DIR, "..", (int)i + 1, i);
			} else {
				int fd = (int)(i - 2);
				if (fd_getfile(p->p_fd, fd) == nullptr)
					continue;
				char name[16];
				int len = snprintf(name, sizeof name, "%lld", (long long)fd);
				/* Descriptors carry type unknown: their kind is only known on lookup. */
				error = put_entry(&st, procfs_fileno(pfs->pfs_pid, pfs_fd, fd), PDT_UNKNOWN,
				    name, len, i);
			}
			if (error != 0)
				break;
		}
		break;
	}
	case pfs_root: {
		static const char *const fixed[] = {".", "..", "curproc", "self"};
		static const uint32_t fixedno[] = {2, 2, 3, 4};
		for (; i < 4 && uio->uio_resid >= rec; i++) {
			if ((error = put_entry(&st, fixedno[i], i < 2 ? PDT_DIR : PDT_LNK, fixed[i],
			    (int)strlen(fixed[i]), i)) != 0)
				break;
		}
		if (error != 0 || uio->uio_resid < rec)
			break;
		// The process walk counts from index 4, after the fixed rows, on each call, and want tells
		// it where copying begins.
		st.i = 4;
		st.want = i;
		(void)proclist_foreach_call(&allproc, procfs_readdir_proc_entry, &st);
		if ((error = st.error) != 0)
			break;
		/* Indexes before the walk's end were consumed by it; the compatible rows follow. */
		if (i < st.i)
			i = st.i;
		// The walk leaves st.i at 4 plus the processes counted. With 10 of them the table starts
		// at index 14, so resuming at 15 gives k = 1, the "cpuinfo" row. If the buffer filled
		// during the walk, this loop does not run.
		for (off_t k = i - st.i; k < nroot_targets && uio->uio_resid >= rec; k++, i++) {
			const struct procfs_entry *pt = &procfs_root_entries[k];
			if (pt->pt_valid != nullptr && !pt->pt_valid(nullptr, vp->v_mount))
				continue;
			if ((error = put_entry(&st, procfs_fileno(0, pt->pt_pfstype, -1), pt->pt_type,
			    pt->pt_name, pt->pt_namlen, i)) != 0)
				break;
		}
		break;
	}
	default:
		break;
	}

	if (ap->a_ncookies != nullptr) {
		if (error != 0) {
			if (st.cookies != nullptr)
				free(st.cookies, M_TEMP);
			*ap->a_ncookies = 0;
			*ap->a_cookies = nullptr;
		} else {
			*ap->a_ncookies = st.made < st.ncookies ? st.made : st.ncookies;
			*ap->a_cookies = st.cookies;
		}
	}
	uio->uio_offset = i;
	return error;
}

int
procfs_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct procfs_node *pfs = VTOPFS(vp);
	struct vattr *vap = ap->a_vap;
	struct proc *procp = nullptr;

	// Types ordered before pfs_procdir leave procp null; owner() dereferences it and so must be
	// called only for the later types.
	if (pfs->pfs_type >= pfs_procdir) {
		procp = procfs_proc(pfs->pfs_pid);
		if (procp == nullptr)
			return ENOENT;
	}
	vattr_null(vap);
	vap->va_fileid = (int32_t)pfs->pfs_fileno;
	vap->va_blocksize = 4096;
	vap->va_flags = 0;
	vap->va_type = vp->v_type;
	vap->va_mode = pfs->pfs_mode;
	vap->va_fsid = vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	struct timeval tv;
	microtime(&tv);
	vap->va_atime = vap->va_mtime = vap->va_ctime =
	    {(int32_t)tv.tv_sec, (int32_t)tv.tv_usec * 1000};

	auto owner = [&]() {
		vap->va_uid = procp->p_cred->pc_ucred->cr_uid;
		vap->va_gid = procp->p_cred->pc_ucred->cr_gid;
	};
	switch (pfs->pfs_type) {
	case pfs_root:
		vap->va_nlink = 1;
		vap->va_uid = vap->va_gid = 0;
		vap->va_size = vap->va_bytes = 512;
		break;
	case pfs_curproc: {
		char bf[16];
		struct proc *curp = caller(ap->a_p);
		vap->va_nlink = 1;
		vap->va_uid = vap->va_gid = 0;
		// The size is the length of the text procfs_readlink produces for the same caller: pid
		// 1234 gives 4.
		vap->va_size = vap->va_bytes =
		    (uint64_t)snprintf(bf, sizeof bf, "%ld", (long)(curp != nullptr ? curp->p_pid : 0));
		break;
	}
	case pfs_self:
		vap->va_nlink = 1;
		vap->va_uid = vap->va_gid = 0;
		vap->va_size = vap->va_bytes = 7;
		break;
	case pfs_procdir:
		vap->va_nlink = 2;
		owner();
		vap->va_size = vap->va_bytes = 512;
		break;
	case pfs_fd:
		if (pfs->pfs_fd == -1) {
			vap->va_nlink = 2;
			owner();
			vap->va_size = vap->va_bytes = 512;
		} else {
			struct proc *p;
			struct file *fp;
			int error = procfs_getfp(pfs, &p, &fp);
			if (error != 0)
				return error;
			file_use(fp);
			vap->va_nlink = 1;
			vap->va_uid = fp->f_cred->cr_uid;
			vap->va_gid = fp->f_cred->cr_gid;
			if (fp->f_type == FT_VNODE)
				vap->va_size = vap->va_bytes =
				    static_cast<struct vnode *>(fp->f_data)->v_size;
			else
				vap->va_size = vap->va_bytes = 0;
			file_unuse(fp, p);
		}
		break;
	case pfs_file:
		return EOPNOTSUPP;
	case pfs_mem: {
		vap->va_nlink = 1;
		owner();
		struct vmspace *vm = procp->p_vmspace;
		// A process without an address space reports size 0; otherwise 100 text, 50 data and 10
		// stack pages give 160 * 4096 = 655360 bytes.
		uint64_t pages = vm == nullptr ? 0 :
		    (uint64_t)vm->vm_text_pages + (uint64_t)vm->vm_data_pages + (uint64_t)vm->vm_stack_pages;
		vap->va_size = vap->va_bytes = pages * 4096;
		break;
	}
	case pfs_regs:
		vap->va_nlink = 1;
		owner();
		vap->va_size = vap->va_bytes = 152;
		break;
	case pfs_fpregs:
		vap->va_nlink = 1;
		owner();
		vap->va_size = vap->va_bytes = 132;
		break;
	case pfs_map:
	case pfs_maps:
		vap->va_nlink = 1;
		owner();
		vap->va_size = vap->va_bytes = 0;
		vap->va_blocksize = 16384;
		break;
	case pfs_ctl:
	case pfs_stat:
	case pfs_status:
	case pfs_note:
	case pfs_notepg:
	case pfs_cmdline:
		vap->va_nlink = 1;
		owner();
		vap->va_size = vap->va_bytes = 0;
		break;
	case pfs_meminfo:
	case pfs_cpuinfo:
	case pfs_uptime:
	case pfs_mounts:
		vap->va_nlink = 1;
		vap->va_uid = vap->va_gid = 0;
		vap->va_size = vap->va_bytes = 0;
		break;
	default:
		panic("procfs_getattr");
	}
	// For a process with P_SUGID the owner's read and write bits go, turning 0600 into 0, so the
	// mode no longer grants its user access to memory and registers.
	if ((pfs->pfs_type == pfs_mem || pfs->pfs_type == pfs_regs || pfs->pfs_type == pfs_fpregs) &&
	    (procp->p_flag & P_SUGID))
		vap->va_mode &= ~0600u;
	return 0;
}

int
procfs_setattr(void *v)
{
	auto *ap = static_cast<struct vop_setattr_args *>(v);
	if (pseudo_setattr_size_only(ap->a_vap))
		return 0;
	// A change of owner by anyone but uid 0 reports EPERM; changes that get past this test are
	// unsupported.
	if ((ap->a_vap->va_uid != (uint32_t)VNOVAL || ap->a_vap->va_gid != (uint32_t)VNOVAL) &&
	    ap->a_cred->cr_uid != 0)
		return EPERM;
	return EOPNOTSUPP;
}

int
procfs_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct vattr va;
	// Going through getattr applies the mode cut for set-id processes to this check, and fails
	// with ENOENT once the node's process is gone.
	int error = VOP_GETATTR(ap->a_vp, &va, ap->a_cred, ap->a_p);
	if (error != 0)
		return error;
	return vaccess(va.va_type, va.va_mode, va.va_uid, va.va_gid, (mode_t)ap->a_mode, ap->a_cred);
}

int
procfs_open(void *v)
{
	auto *ap = static_cast<struct vop_open_args *>(v);
	struct procfs_node *pfs = VTOPFS(ap->a_vp);
	struct proc *p2 = procfs_proc(pfs->pfs_pid);
	struct proc *p1 = caller(ap->a_p);
	if (p2 == nullptr)
		return ENOENT;
	if (pfs->pfs_type != pfs_mem)
		return 0;
	// pfs_flags remembers how a writer opened the node. An exclusive open fails while a writer is
	// recorded, and a writing open fails while an exclusive writer is; opens with neither FWRITE
	// nor O_EXCL are not blocked.
	if (((pfs->pfs_flags & FWRITE) && (ap->a_mode & O_EXCL)) ||
	    ((pfs->pfs_flags & O_EXCL) && (ap->a_mode & FWRITE)))
		return EBUSY;
	// The mode bits alone do not decide: the caller must also pass this check against the target.
	// The flags are recorded only afterwards, so a refused open leaves no claim behind.
	int error = process_checkioperm(p1, p2);
	if (error != 0)
		return error;
	if (ap->a_mode & FWRITE)
		pfs->pfs_flags = (u_long)(ap->a_mode & (FWRITE | O_EXCL));
	return 0;
}

int
procfs_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	struct procfs_node *pfs = VTOPFS(ap->a_vp);
	// A writer's close ends an exclusive claim, letting procfs_open admit other writers again.
	if (pfs->pfs_type == pfs_mem && (ap->a_fflag & FWRITE) && (pfs->pfs_flags & O_EXCL))
		pfs->pfs_flags &= ~(u_long)(FWRITE | O_EXCL);
	return 0;
}

int
procfs_readlink(void *v)
{
	auto *ap = static_cast<struct vop_readlink_args *>(v);
	struct procfs_node *pfs = VTOPFS(ap->a_vp);
	struct uio *uio = ap->a_uio;
	struct proc *curp = caller(uio->uio_procp);
	char bf[16];
	int len;

	// The two fixed links are recognised by file number; the rest are treated as descriptor nodes,
	// where the open file decides the text.
	if (pfs->pfs_fileno == procfs_fileno(0, pfs_curproc, -1)) {
		len = snprintf(bf, sizeof bf, "%ld", (long)(curp != nullptr ? curp->p_pid : 0));
	} else if (pfs->pfs_fileno == procfs_fileno(0, pfs_self, -1)) {
		len = snprintf(bf, sizeof bf, "%s", "curproc");
	} else {
		struct proc *p;
		struct file *fp;
		int error = procfs_getfp(pfs, &p, &fp);
		if (error != 0)
			return error;
		file_use(fp);
		switch (fp->f_type) {
		case FT_VNODE: {
			auto *vxp = static_cast<struct vnode *>(fp->f_data);
			if (vxp->v_type != VDIR) {
				error = EINVAL;
				break;
			}
			auto *path = static_cast<char *>(malloc(1024, M_TEMP, M_WAITOK | M_MAYFAIL));
			if (path == nullptr) {
				error = ENOMEM;
				break;
			}
			// getcwd_common builds the path backwards, so the buffer starts with a NUL at its end
			// and bp moves down to the first character.
			char *bp = path + 1024;
			*--bp = '\0';
			// The path is worked out from the caller's own root directory, so a process in a
			// chroot sees a path that is valid there.
			struct vnode *rvp = curp != nullptr && curp->p_cwdi->cwdi_rootdir != nullptr ?
			    curp->p_cwdi->cwdi_rootdir : rootvnode;
			error = getcwd_common(vxp, rvp, &bp, path, 1024 / 2, 0, curp);
			if (error == 0) {
				size_t n = strlen(bp);
				error = uiomove(bp, n, uio);
			}
			free(path, M_TEMP);
			break;
		}
		case FT_KQUEUE:
			error = uiomove(const_cast<char *>("[kqueue]"), 8, uio);
			break;
		case FT_MISC:
			error = uiomove(const_cast<char *>("[misc]"), 6, uio);
			break;
		default:
			error = EINVAL;
			break;
		}
		file_unuse(fp, p);
		return error;
	}
	// len excludes the NUL, as link text is returned without one.
	return uiomove(bf, (size_t)len, uio);
}

int
procfs_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	struct procfs_node *pfs = VTOPFS(ap->a_vp);
	printf("tag VT_PROCFS, type %d, pid %d, mode %x, flags %lx\n", (int)pfs->pfs_type,
	    (int)pfs->pfs_pid, (unsigned)pfs->pfs_mode, pfs->pfs_flags);
	return 0;
}

int
procfs_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	struct vnode *vp = ap->a_vp;
	// The pid is copied while the vnode is still locked, since the node may be reclaimed after the
	// unlock. The vnode is discarded only if the process has gone; otherwise it stays in the hash
	// for reuse.
	pid_t pid = VTOPFS(vp)->pfs_pid;
	VOP_UNLOCK(vp, 0);
	if (procfs_proc(pid) == nullptr)
		vgone(vp);
	return 0;
}

int
procfs_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	return procfs_freevp(ap->a_vp);
}

// Operations without a row of their own fall to vn_default_error, and the null pair ends the
// table.
const struct vnodeop_entry procfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, procfs_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, procfs_open},
	{&vop_close_desc, procfs_close},
	{&vop_access_desc, procfs_access},
	{&vop_getattr_desc, procfs_getattr},
	{&vop_setattr_desc, procfs_setattr},
	{&vop_read_desc, procfs_rw},
	{&vop_write_desc, procfs_rw},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, pseudo_link},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, pseudo_symlink},
	{&vop_readdir_desc, procfs_readdir},
	{&vop_readlink_desc, procfs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, procfs_inactive},
	{&vop_reclaim_desc, procfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, genfs_badop},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, procfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, pseudo_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_blkatoff_desc, genfs_eopnotsupp},
	{&vop_valloc_desc, genfs_eopnotsupp},
	{&vop_vfree_desc, genfs_nullop},
	{&vop_truncate_desc, genfs_eopnotsupp},
	{&vop_update_desc, genfs_nullop},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

// Ties the table to procfs_vnodeop_p, the vector that procfs_allocvp gives to new vnodes, so that
// pointer has to be filled in before the first node is made.
const struct vnodeop_opv_desc procfs_vnodeop_opv_desc = {&procfs_vnodeop_p, procfs_vnodeop_entries};

KERNEL_END
