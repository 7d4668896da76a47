// The descriptor file system's nodes and vnode operations.
#include "miscfs/fdesc/fdesc.h"

#include "kern/systm.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/subr.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/pseudo_dirent.h"

// Serves a small synthetic file tree through which a process reaches its own open descriptors and
// its controlling terminal. Lookup turns a name into a node number, and fdesc_allocvp finds or
// creates the one vnode for that number and mount in a shared hash table. The other operations
// then switch on the node's type: descriptor nodes work on the open file in the process's table,
// the terminal node forwards to the ctty device, and directories and links are answered from
// constants. fdesc_init must run before the first lookup, since it sets up both the hash table and
// the terminal's device number.
KERNEL_BEGIN

const struct fdesc_target fdesc_targets[fdesc_ntargets] = {
	{FD_DEVFD, PDT_DIR, 2, "fd"},
	{FD_STDIN, PDT_LNK, 5, "stdin"},
	{FD_STDIN + 1, PDT_LNK, 6, "stdout"},
	{FD_STDIN + 2, PDT_LNK, 6, "stderr"},
	{FD_CTTY, PDT_UNKNOWN, 3, "tty"},
};

// A sleep lock made of two flag bits: FDESC_CACHE_LOCKED while a node is being created,
// FDESC_CACHE_WANTED when somebody sleeps waiting for it.
uint32_t fdesc_cache_lock;
dev_t devctty;
// The mask hashinit returns for fdhashtbl, not a bucket count.
u_long fdhash;
vop_t *fdesc_vnodeop_p;

namespace {

// Chains of live nodes, keyed by node number only; nodes of several mounts share a chain, so a
// search must compare the mount as well.
ListHead<fdescnode> *fdhashtbl;

// Indexed by descriptor 0 to 2. The paths are relative, so they resolve from the root directory
// that holds the links.
constexpr const char *fdesc_link_text[3] = {"fd/0", "fd/1", "fd/2"};

ListHead<fdescnode> *
fd_nhash(uint32_t ix)
{
	// With a mask of 3, for example, node number 6 lands in chain 2.
	return &fdhashtbl[ix & fdhash];
}

struct proc *
fdesc_curproc()
{
	// Null when no lwp is running; has_ctty accepts that.
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

bool
has_ctty(struct proc *p)
{
	// The process flag alone is not enough: the session must still have a terminal vnode. The null
	// test has to come first, as the rest dereferences p.
	return p != nullptr && (p->p_flag & P_CONTROLT) && proc_session(p)->s_ttyvp != nullptr;
}

} // namespace

void
fdesc_init(void)
{
	int cttymajor = cdevsw_lookup_major(&ctty_cdevsw);
	devctty = makedev((uint32_t)cttymajor, 0);
	fdhashtbl = static_cast<ListHead<fdescnode> *>(
	    hashinit(fdesc_ntargets - 1, HASH_LIST, M_CACHE, M_NOSLEEP, &fdhash));
}

void
fdesc_done(void)
{
	hashdone(fdhashtbl, M_CACHE);
	fdhashtbl = nullptr;
}

// Returns the locked vnode for node number ix on mount mp, creating it if needed. The node type is
// stored only on creation, so a given ix must always be asked for with the same ftype.
int
fdesc_allocvp(enum fdntype ftype, uint32_t ix, struct mount *mp, struct vnode **vpp)
{
	ListHead<fdescnode> *fc = fd_nhash(ix);
loop:
	for (struct fdescnode *fd = list_first(fc); fd != nullptr;
	    fd = list_next(fd, &fdescnode::fd_hash)) {
		if (fd->fd_ix == ix && fd->fd_vnode->v_mount == mp) {
			// vget can sleep, and when it fails the vnode may be on its way out and the chain
			// changed, so the search restarts from the head.
			if (vget(fd->fd_vnode, LK_REQ_EXCLUSIVE) != 0)
				goto loop;
			*vpp = fd->fd_vnode;
			return 0;
		}
	}

	// Creation may sleep in getnewvnode or malloc, so one creator runs at a time. A waiter
	// searches again after waking because the node it wants may have been added meanwhile. Nothing
	// sleeps between a search that finds nothing and the setting of the lock bit, which keeps two
	// vnodes from being made for one number.
	if (fdesc_cache_lock & FDESC_CACHE_LOCKED) {
		fdesc_cache_lock |= FDESC_CACHE_WANTED;
		(void)tsleep(&fdesc_cache_lock, PINOD, "fdcache", 0);
		goto loop;
	}
	fdesc_cache_lock |= FDESC_CACHE_LOCKED;

	int error = getnewvnode(VT_FDESC, mp, fdesc_vnodeop_p, vpp);
	if (error == 0) {
		auto *fd = static_cast<struct fdescnode *>(
		    malloc(sizeof(struct fdescnode), M_TEMP, M_WAITOK));
		struct vnode *vp = *vpp;
		vp->v_data = fd;
		fd->fd_vnode = vp;
		fd->fd_type = ftype;
		// No descriptor yet; lookup fills in fd_fd or fd_link after this returns.
		fd->fd_fd = -1;
		fd->fd_link = nullptr;
		fd->fd_ix = ix;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		// Entered in the chain only once filled in and locked, so another lookup that finds it has
		// to wait in vget.
		list_insert_head(fc, fd, &fdescnode::fd_hash);
	}

	// Reached on failure too, or later creators would sleep forever. The lock bit is cleared
	// before the wakeup so that the woken waiters can take it.
	fdesc_cache_lock &= ~FDESC_CACHE_LOCKED;
	if (fdesc_cache_lock & FDESC_CACHE_WANTED) {
		fdesc_cache_lock &= ~FDESC_CACHE_WANTED;
		wakeup(&fdesc_cache_lock);
	}
	return error;
}

namespace {

// On success *vpp holds the node, and the parent is unlocked unless the caller asked to keep it.
// PARENT_UNLOCKED in cnp->flags tells the caller which happened. Failures through bad leave the
// parent locked and the flag untouched.
int
fdesc_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	struct vnode **vpp = ap->a_vpp;
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	struct proc *p = cnp->proc != nullptr ? cnp->proc : fdesc_curproc();
	const char *pname = cnp->name_ptr;
	int nlen = cnp->name_len;
	// The parent stays locked only for the last component of a path, and only on request.
	bool keep_parent = (cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST);
	struct vnode *fvp = nullptr;
	int error;

	*vpp = nullptr;
	// The directory itself: one more reference, and its lock stays as it was.
	if (nlen == 1 && pname[0] == '.') {
		*vpp = dvp;
		vref(dvp);
		return 0;
	}

	switch (VTOFDESC(dvp)->fd_type) {
	case Froot: {
		auto is = [&](const char *s) {
			return (size_t)nlen == strlen(s) && memcmp(pname, s, (size_t)nlen) == 0;
		};
		if (is("fd")) {
			error = fdesc_allocvp(Fdevfd, FD_DEVFD, dvp->v_mount, &fvp);
			if (error != 0)
				goto bad;
			// Set on every lookup, not just on creation, because fdesc_inactive resets the type of
			// a cached vnode.
			fvp->v_type = VDIR;
			break;
		}
		if (is("tty")) {
			// The same test makes fdesc_readdir leave the entry out.
			if (!has_ctty(p)) {
				error = ENXIO;
				goto bad;
			}
			error = fdesc_allocvp(Fctty, FD_CTTY, dvp->v_mount, &fvp);
			if (error != 0)
				goto bad;
			fvp->v_type = VCHR;
			break;
		}
		// Gives the descriptor number, which also indexes fdesc_link_text: "stdout" gives 1, hence
		// node FD_STDIN + 1 and the text "fd/1". Whether the descriptor is open is not checked
		// here; following the link finds that out in the fd directory.
		int which = is("stdin") ? 0 : is("stdout") ? 1 : is("stderr") ? 2 : -1;
		if (which < 0) {
			error = ENOENT;
			goto bad;
		}
		error = fdesc_allocvp(Flink, FD_STDIN + (uint32_t)which, dvp->v_mount, &fvp);
		if (error != 0)
			goto bad;
		VTOFDESC(fvp)->fd_link = fdesc_link_text[which];
		fvp->v_type = VLNK;
		break;
	}

	case Fdevfd: {
		if (cnp->flags & ISDOTDOT) {
			// The child is unlocked before the root is obtained, so that locks are taken from
			// parent to child and two opposite walks cannot deadlock.
			VOP_UNLOCK(dvp, 0);
			cnp->flags |= PARENT_UNLOCKED;
			error = fdesc_root(dvp->v_mount, vpp);
			if (error != 0)
				return error;
			// The child is locked again only after its parent. If that fails, the root is given
			// back and PARENT_UNLOCKED stays set, which matches the state of dvp.
			if (keep_parent) {
				error = vn_lock(dvp, LK_REQ_EXCLUSIVE);
				if (error != 0) {
					vput(*vpp);
					*vpp = nullptr;
					return error;
				}
				cnp->flags &= ~PARENT_UNLOCKED;
			}
			return 0;
		}

		struct filedesc *fdp = p->p_fd;
		int lim = fdp->fd_nslots;
		int fd = 0;
		/* Reading stops once the number reaches the table: no overflow, a clean 9 or 2. */
		while (nlen > 0 && *pname >= '0' && *pname <= '9') {
			fd = 10 * fd + (*pname++ - '0');
			nlen--;
			// With 20 slots, "25" stops at 25 with no characters left and goes on to the open-file
			// check, while "255" stops at 25 with one left and gives ENOENT, as does "1x".
			if (fd >= lim)
				break;
		}
		if (nlen != 0) {
			error = ENOENT;
			goto bad;
		}
		if (fd_getfile(fdp, fd) == nullptr) {
			error = EBADF;
			goto bad;
		}
		error = fdesc_allocvp(Fdesc, FD_DESC + (uint32_t)fd, dvp->v_mount, &fvp);
		if (error != 0)
			goto bad;
		// The vnode type is left alone here: it depends on the open file and is set by
		// fdesc_getattr.
		VTOFDESC(fvp)->fd_fd = fd;
		break;
	}

	// Links, the terminal and descriptor nodes have nothing beneath them, even when the descriptor
	// refers to a directory.
	default:
		error = ENOTDIR;
		goto bad;
	}

	*vpp = fvp;
	if (!keep_parent) {
		VOP_UNLOCK(dvp, 0);
		cnp->flags |= PARENT_UNLOCKED;
	}
	return 0;

bad:
	*vpp = nullptr;
	return error;
}

int
fdesc_open(void *v)
{
	auto *ap = static_cast<struct vop_open_args *>(v);
	struct vnode *vp = ap->a_vp;
	switch (VTOFDESC(vp)->fd_type) {
	case Fdesc:
		/* The open call duplicates the descriptor and checks the access there. */
		curlwp->l_dupfd = VTOFDESC(vp)->fd_fd;
		// Not a plain failure: it tells the open code to use l_dupfd, which therefore has to be
		// set first.
		return EDUPDESC;
	case Fctty:
		return ctty_cdevsw.d_open(devctty, ap->a_mode, 0, curlwp);
	default:
		return 0;
	}
}

struct vattr_time
boot_stamp()
{
	// The synthetic nodes have no times of their own, so they all show the boot time, in whole
	// seconds.
	return {static_cast<int32_t>(boottime.tv_sec), 0};
}

// Attributes of whatever the descriptor refers to: a vnode is asked directly, and any other kind
// of file is asked for a stat that is then translated field by field.
int
fdesc_attr(int fd, struct vattr *vap, struct ucred *cred, struct proc *p)
{
	struct file *fp = fd_getfile(p->p_fd, fd);
	if (fp == nullptr)
		return EBADF;

	if (fp->f_type == FT_VNODE) {
		struct vnode *vp = static_cast<struct vnode *>(fp->f_data);
		int error = VOP_GETATTR(vp, vap, cred, p);
		if (error == 0 && vap->va_type == VDIR)
			vap->va_mode &= ~0111u;	/* a directory cannot be searched through here */
		return error;
	}

	struct stat stb;
	// The use count keeps the file from going away while fo_stat may sleep.
	file_use(fp);
	int error = fp->f_ops->fo_stat(fp, &stb, p);
	file_unuse(fp, p);
	if (error != 0)
		return error;

	vattr_null(vap);
	// Files that are neither sockets nor pipes have no matching vnode type and show as VBAD.
	vap->va_type = fp->f_type == FT_SOCKET ? VSOCK : fp->f_type == FT_PIPE ? VFIFO : VBAD;
	vap->va_mode = stb.st_mode;
	vap->va_nlink = stb.st_nlink;
	vap->va_uid = stb.st_uid;
	vap->va_gid = stb.st_gid;
	vap->va_fsid = (int32_t)stb.st_dev;
	vap->va_fileid = (int32_t)stb.st_ino;
	vap->va_size = (uint64_t)stb.st_size;
	vap->va_blocksize = (int32_t)stb.st_blksize;
	vap->va_atime = {(int32_t)stb.st_atim.tv_sec, (int32_t)stb.st_atim.tv_nsec};
	vap->va_mtime = {(int32_t)stb.st_mtim.tv_sec, (int32_t)stb.st_mtim.tv_nsec};
	vap->va_ctime = {(int32_t)stb.st_ctim.tv_sec, (int32_t)stb.st_ctim.tv_nsec};
	vap->va_gen = stb.st_generation;
	vap->va_flags = stb.st_fileflags;
	vap->va_rdev = stb.st_rdev;
	vap->va_bytes = (uint64_t)stb.st_blocks * (uint64_t)stb.st_blksize;
	return 0;
}

int
fdesc_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;
	struct fdescnode *fd = VTOFDESC(vp);
	int error = 0;

	switch (fd->fd_type) {
	case Froot:
	case Fdevfd:
	case Flink:
	case Fctty:
		vattr_null(vap);
		vap->va_fileid = (int32_t)fd->fd_ix;
		switch (fd->fd_type) {
		case Flink:
			vap->va_mode = 0555;
			vap->va_type = VLNK;
			vap->va_nlink = 1;
			vap->va_rdev = 0;
			// The length without the terminator, the same count fdesc_readlink copies out: 4 for
			// "fd/0".
			vap->va_size = strlen(fd->fd_link);
			break;
		case Fctty:
			vap->va_mode = 0666;
			vap->va_type = VCHR;
			vap->va_nlink = 1;
			vap->va_rdev = devctty;
			vap->va_size = 0;
			break;
		default:
			vap->va_mode = 0555;
			vap->va_type = VDIR;
			vap->va_nlink = 2;
			vap->va_rdev = 0;
			vap->va_size = 512;
			break;
		}
		vap->va_uid = 0;
		vap->va_gid = 0;
		vap->va_fsid = vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
		vap->va_blocksize = 512;
		vap->va_atime = vap->va_mtime = vap->va_ctime = boot_stamp();
		vap->va_gen = 0;
		vap->va_flags = 0;
		vap->va_bytes = 0;
		break;
	case Fdesc:
		error = fdesc_attr(fd->fd_fd, vap, ap->a_cred, ap->a_p);
		break;
	default:
		panic("fdesc_getattr");
	}
	// A descriptor node learns its type here, since its number may refer to another kind of file
	// each time.
	if (error == 0)
		vp->v_type = vap->va_type;
	return error;
}

// Nothing is ever stored. Requests that pseudo_setattr_size_only accepts report success; otherwise
// a change of owner or group by a non-root user gives EPERM, and everything else EOPNOTSUPP.
int
fdesc_setattr(void *v)
{
	auto *ap = static_cast<struct vop_setattr_args *>(v);
	struct fdescnode *fd = VTOFDESC(ap->a_vp);
	struct vattr *vap = ap->a_vap;
	struct proc *p = ap->a_p != nullptr ? ap->a_p : fdesc_curproc();

	switch (fd->fd_type) {
	case Fdesc:
		if (fd_getfile(p->p_fd, fd->fd_fd) == nullptr)
			return EBADF;
		break;
	case Fctty:
		break;
	default:
		return EACCES;
	}
	if (pseudo_setattr_size_only(vap))
		return 0;
	if ((vap->va_uid != (uint32_t)VNOVAL || vap->va_gid != (uint32_t)VNOVAL) &&
	    ap->a_cred->cr_uid != 0)
		return EPERM;
	return EOPNOTSUPP;
}

// Here the directory offset counts entries, not bytes. In the root it indexes fdesc_targets; in
// the fd directory 0 and 1 are "." and "..", and descriptor n sits at n + 2. Skipped entries still
// use up their offset, so positions stay stable as descriptors open and close.
int
fdesc_readdir(void *v)
{
	auto *ap = static_cast<struct vop_readdir_args *>(v);
	struct uio *uio = ap->a_uio;
	struct fdescnode *fdn = VTOFDESC(ap->a_vp);
	struct proc *p = uio->uio_procp != nullptr ? uio->uio_procp : fdesc_curproc();
	struct filedesc *fdp = p->p_fd;
	struct pseudo_dirent d;
	off_t *cookies = nullptr;
	int ncookies = 0;
	int error = 0;

	switch (fdn->fd_type) {
	case Fctty:
		return 0;
	case Fdesc:
		return ENOTDIR;
	default:
		break;
	}

	// A buffer too small for one entry is refused, as an empty result would look like the end of
	// the directory.
	if (uio->uio_resid < sizeof d || uio->uio_offset < 0)
		return EINVAL;
	off_t i = uio->uio_offset;
	int room = (int)(uio->uio_resid / sizeof d);
	if (ap->a_ncookies != nullptr) {
		// An upper bound on the entries still to come, so a huge buffer cannot cause a huge
		// allocation. In the root with 5 targets, offset 3 leaves at most 2.
		int most = fdn->fd_type == Froot ? fdesc_ntargets - (int)(i < fdesc_ntargets ? i : fdesc_ntargets)
		    : fdp->fd_nslots + 2;
		ncookies = room < most ? room : most;
		if (ncookies > 0)
			cookies = static_cast<off_t *>(
			    malloc((size_t)ncookies * sizeof(off_t), M_TEMP, M_WAITOK));
		*ap->a_cookies = cookies;
	}
	int made = 0;
	memset(&d, 0, sizeof d);
	d.d_reclen = sizeof d;

	if (fdn->fd_type == Froot) {
		for (; i < fdesc_ntargets && uio->uio_resid >= sizeof d; i++) {
			const struct fdesc_target *ft = &fdesc_targets[i];
			switch (ft->ft_fileno) {
			case FD_CTTY:
				if (!has_ctty(p))
					continue;
				break;
			case FD_STDIN:
			case FD_STDIN + 1:
			case FD_STDIN + 2:
				// Skips a standard name whose descriptor is closed.
				if (fd_getfile(fdp, (int)(ft->ft_fileno - FD_STDIN)) == nullptr)
					continue;
				break;
			default:
				break;
			}
			// Clears what a longer earlier name left behind, so stale bytes are not copied out.
			memset(d.d_name, 0, sizeof d.d_name);
			d.d_fileno = ft->ft_fileno;
			d.d_namlen = ft->ft_namlen;
			d.d_type = ft->ft_type;
			memcpy(d.d_name, ft->ft_name, (size_t)ft->ft_namlen + 1);
			if ((error = uiomove(&d, sizeof d, uio)) != 0)
				break;
			// The cookie is the offset to resume from after this entry.
			if (cookies != nullptr && made < ncookies)
				cookies[made++] = i + 1;
		}
	} else {
		for (; i - 2 < fdp->fd_nslots && uio->uio_resid >= sizeof d; i++) {
			memset(d.d_name, 0, sizeof d.d_name);
			if (i < 2) {
				d.d_fileno = FD_ROOT;
				d.d_namlen = (uint8_t)(i + 1);
				d.d_type = PDT_DIR;
				// Copies one dot for offset 0 and two for offset 1; the cleared buffer supplies
				// the terminator.
				memcpy(d.d_name, "..", (size_t)(i + 1));
			} else {
				if (fd_getfile(fdp, (int)(i - 2)) == nullptr)
					continue;
				// Descriptor 3, at offset 5, gets file number 7.
				d.d_fileno = (uint32_t)(i + 2);
				d.d_namlen = (uint8_t)snprintf(d.d_name, sizeof d.d_name, "%d", (int)(i - 2));
				d.d_type = PDT_UNKNOWN;
			}
			if ((error = uiomove(&d, sizeof d, uio)) != 0)
				break;
			if (cookies != nullptr && made < ncookies)
				cookies[made++] = i + 1;
		}
	}

	if (ap->a_ncookies != nullptr) {
		// After a failed copy the caller gets no cookies, so the array is freed here; on success
		// it passes to the caller.
		if (error != 0) {
			if (cookies != nullptr)
				free(cookies, M_TEMP);
			*ap->a_ncookies = 0;
			*ap->a_cookies = nullptr;
		} else
			*ap->a_ncookies = made;
	}
	// uiomove advanced the offset by bytes, so it is put back to the entry index. After a failed
	// copy, i still names the entry that did not get out.
	uio->uio_offset = i;
	return error;
}

int
fdesc_readlink(void *v)
{
	auto *ap = static_cast<struct vop_readlink_args *>(v);
	struct vnode *vp = ap->a_vp;
	if (vp->v_type != VLNK)
		return EPERM;
	if (VTOFDESC(vp)->fd_type != Flink)
		return EOPNOTSUPP;
	const char *ln = VTOFDESC(vp)->fd_link;
	return uiomove(const_cast<char *>(ln), strlen(ln), ap->a_uio);
}

int
fdesc_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	if (VTOFDESC(ap->a_vp)->fd_type != Fctty)
		return EOPNOTSUPP;
	// A terminal read can sleep for as long as nobody types, so the vnode is not kept locked
	// meanwhile. It is locked again before returning because the caller expects it so.
	VOP_UNLOCK(ap->a_vp, 0);
	int error = ctty_cdevsw.d_read(devctty, ap->a_uio, ap->a_ioflag);
	(void)vn_lock(ap->a_vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	return error;
}

int
fdesc_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	if (VTOFDESC(ap->a_vp)->fd_type != Fctty)
		return EOPNOTSUPP;
	// Unlocked as in fdesc_read, since output can block too.
	VOP_UNLOCK(ap->a_vp, 0);
	int error = ctty_cdevsw.d_write(devctty, ap->a_uio, ap->a_ioflag);
	(void)vn_lock(ap->a_vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	return error;
}

int
fdesc_ioctl(void *v)
{
	auto *ap = static_cast<struct vop_ioctl_args *>(v);
	if (VTOFDESC(ap->a_vp)->fd_type != Fctty)
		return EOPNOTSUPP;
	return ctty_cdevsw.d_ioctl(devctty, ap->a_command, static_cast<caddr_t>(ap->a_data),
	    ap->a_fflag, curlwp);
}

int
fdesc_poll(void *v)
{
	auto *ap = static_cast<struct vop_poll_args *>(v);
	// Other nodes take the generic answer rather than an error.
	if (VTOFDESC(ap->a_vp)->fd_type != Fctty)
		return genfs_poll(v);
	return ctty_cdevsw.d_poll(devctty, ap->a_events, curlwp);
}

int
fdesc_kqfilter(void *v)
{
	auto *ap = static_cast<struct vop_kqfilter_args *>(v);
	struct fdescnode *fd = VTOFDESC(ap->a_vp);
	switch (fd->fd_type) {
	case Fdesc: {
		struct proc *p = fdesc_curproc();
		// The number is looked up in the current process's table on each call, so the filter
		// attaches to the file open there now.
		struct file *fp = fd_getfile(p->p_fd, fd->fd_fd);
		if (fp == nullptr)
			return EPERM;
		file_use(fp);
		int error = fp->f_ops->fo_kqfilter(fp, ap->a_kn);
		file_unuse(fp, p);
		return error;
	}
	case Fctty:
		return ctty_cdevsw.d_kqfilter(devctty, ap->a_kn);
	default:
		return genfs_kqfilter(v);
	}
}

int
fdesc_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	// The vnode arrives locked and must leave unlocked. The node stays in its hash chain, so
	// fdesc_allocvp can revive it until it is reclaimed.
	VOP_UNLOCK(ap->a_vp, 0);
	ap->a_vp->v_type = VNON;	/* a cached descriptor node takes its type afresh */
	return 0;
}

int
fdesc_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct fdescnode *fd = VTOFDESC(vp);
	// Taken off the chain before the free, or a later fdesc_allocvp would walk through freed
	// memory.
	list_remove(fd, &fdescnode::fd_hash);
	free(fd, M_TEMP);
	vp->v_data = nullptr;
	return 0;
}

int
fdesc_print(void *)
{
	printf("tag VT_NON, fdesc vnode\n");
	return 0;
}

// The first entry serves operations the table does not name, and the null pair ends it. Calls that
// would create, remove or rename names are refused.
const struct vnodeop_entry fdesc_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fdesc_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, fdesc_open},
	{&vop_close_desc, genfs_nullop},
	{&vop_access_desc, genfs_nullop},
	{&vop_getattr_desc, fdesc_getattr},
	{&vop_setattr_desc, fdesc_setattr},
	{&vop_read_desc, fdesc_read},
	{&vop_write_desc, fdesc_write},
	{&vop_ioctl_desc, fdesc_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, fdesc_poll},
	{&vop_kqfilter_desc, fdesc_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_eopnotsupp},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, pseudo_link},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, pseudo_symlink},
	{&vop_readdir_desc, fdesc_readdir},
	{&vop_readlink_desc, fdesc_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, fdesc_inactive},
	{&vop_reclaim_desc, fdesc_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, genfs_badop},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, fdesc_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, pseudo_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_blkatoff_desc, genfs_eopnotsupp},
	{&vop_valloc_desc, genfs_eopnotsupp},
	{&vop_vfree_desc, genfs_nullop},
	{&vop_truncate_desc, genfs_eopnotsupp},
	{&vop_update_desc, genfs_nullop},
	{&vop_bwrite_desc, genfs_eopnotsupp},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

// Ties the table to fdesc_vnodeop_p, the vector fdesc_allocvp gives to each new vnode.
const struct vnodeop_opv_desc fdesc_vnodeop_opv_desc = {&fdesc_vnodeop_p, fdesc_vnodeop_entries};

KERNEL_END
