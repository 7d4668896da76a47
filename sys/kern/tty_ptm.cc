// The pseudo-terminal multiplexor: free masters as descriptors, whole pairs with their
// names and the slave given to the caller; and the traditional naming of the devices
// under /dev (ptyXX masters, ttyXX slaves).
#include "kern/tty_pty.h"

#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/systm.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"

// Hands out pairs by finding one whose master is closed, opening its device nodes through their
// path names and turning them into descriptors. A request for a master allocates a file first,
// then searches, lets pty_check grow the table and opens until it wins one. A request for a whole
// pair adds a grant, which gives the slave to the caller and cuts off earlier users, before the
// slave is opened. Both sides of a pair share one minor number, and the letter p or t tells them
// apart. Names and attributes come through pty_naming, which ptmattach installs.
KERNEL_BEGIN

const struct pty_naming_ops *pty_naming;
// Both are -1 until ptmattach has looked them up. pty_makedev uses them as they stand, so its
// device numbers mean something only after that.
int pts_major = -1, ptc_major = -1;

namespace {

constexpr char NAME_TEMPLATE[] = "/dev/XtyXX";
constexpr size_t NAME_SIZE = sizeof(NAME_TEMPLATE);	/* 11 */
constexpr char TTY_LETTERS[] = "pqrstuvwxyzPQRST";
constexpr char OLD_SUFFIX[] = "0123456789abcdef";
constexpr char NEW_SUFFIX[] = "ghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int OLD_COUNT = 256;		/* minors with the old suffixes */
// Sixteen letters times 30 suffixes name 480 minors after the first 256, so the last one is 256 +
// 480 - 1 = 735. PTY_NAMED_MAX has to follow any change here.
constexpr int NEW_SUFFIXES = 30;	/* of NEW_SUFFIX, the first 30 are used */

int
qoxpty_make_name(const struct pty_naming_ops *, char *buf, size_t size, dev_t dev, char kind)
{
	// A name is 10 characters and the final 0, so a buffer of 11 bytes is the smallest that
	// passes.
	if (size <= NAME_SIZE - 1)
		return EINVAL;
	int m = (int)minor(dev);
	if (m > PTY_NAMED_MAX)
		return EINVAL;
	memcpy(buf, NAME_TEMPLATE, NAME_SIZE);
	buf[5] = kind;
	// Minor 18 gives 18 / 16 = 1 and 18 % 16 = 2, so its slave is /dev/ttyq2. Minor 300 is first
	// reduced to 44; 44 / 30 = 1 and 44 % 30 = 14 give /dev/ttyqu.
	if (m < OLD_COUNT) {
		buf[8] = TTY_LETTERS[m / 16];
		buf[9] = OLD_SUFFIX[m % 16];
	} else {
		m -= OLD_COUNT;
		buf[8] = TTY_LETTERS[m / NEW_SUFFIXES];
		buf[9] = NEW_SUFFIX[m % NEW_SUFFIXES];
	}
	buf[10] = '\0';
	return 0;
}

// LOCK_LEAF brings the vnode back locked, the state in which pty_vn_open and the grant take it
// over. *vpp is set only on success.
int
qoxpty_alloc_vnode(const struct pty_naming_ops *ops, struct proc *p, struct vnode **vpp,
    dev_t dev, char kind)
{
	char name[NAME_SIZE];
	int error = (*ops->make_name)(ops, name, sizeof(name), dev, kind);
	if (error != 0)
		return error;
	struct lookup_request nd{};
	nd.path = name;
	nd.segment = UIO_SYSSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = LOCK_LEAF;
	nd.component.proc = p;
	nd.component.cred = p->p_cred->pc_ucred;
	if ((error = namei(&nd)) != 0)
		return error;
	*vpp = nd.vp;
	return 0;
}

void
qoxpty_get_attributes(const struct pty_naming_ops *, struct proc *p, struct vattr *vap)
{
	// Every field starts as "leave unchanged", so the later VOP_SETATTR touches just the owner,
	// group and mode.
	vattr_null(vap);
	vap->va_uid = p->p_cred->p_ruid;
	vap->va_gid = PTY_SLAVE_GID;
	vap->va_mode = PTY_SLAVE_MODE;
}

/* Turns a freshly allocated file into an open vnode file on the locked, opened vp. */
void
file_on_vnode(struct proc *p, struct file *fp, struct vnode *vp)
{
	fp->f_flags = FF_READ | FF_WRITE;
	fp->f_type = FT_VNODE;
	fp->f_ops = &vnops;
	fp->f_data = vp;
	(void)VOP_UNLOCK(vp, 0);
	// The larval mark is cleared only when type, operations and data are in place, so nobody finds
	// a half-built file under the descriptor.
	fp->f_state &= ~FILE_LARVAL;
	file_unuse(fp, p);
}

/* Undoes falloc for a file that never got an object. */
void
file_discard(struct proc *p, struct file *fp, int fd)
{
	file_unuse(fp, p);
	fdremove(p->p_fd, fd);
	ffree(fp);
}

} // namespace

const struct pty_naming_ops ptm_qoxpty = {
	qoxpty_alloc_vnode, qoxpty_make_name, qoxpty_get_attributes, nullptr,
};

const struct pty_naming_ops *
pty_sethandler(const struct pty_naming_ops *ops)
{
	const struct pty_naming_ops *old = pty_naming;
	pty_naming = ops;
	return old;
}

dev_t
pty_makedev(char kind, int ptn)
{
	int maj = kind == 't' ? pts_major : ptc_major;
	return makedev((uint32_t)maj, (uint32_t)ptn);
}

// When every pair is busy the result carries minor npty, one past the table. With 16 busy pairs
// that is 16, and pty_check then makes room for it.
dev_t
pty_find_free(void)
{
	int i;
	for (i = 0; i < npty; i++)
		if (pty_isfree(i))
			break;
	return pty_makedev('t', i);
}

// Takes over the caller's lock and reference. On failure the vnode has already been released and
// must not be touched again; on success it stays locked and open, with its write count raised.
int
pty_vn_open(struct vnode *vp, struct proc *p)
{
	if (vp->v_type != VCHR) {
		vput(vp);
		return EINVAL;
	}
	struct ucred *cred = crget();
	int error = VOP_OPEN(vp, FREAD | FWRITE, cred, p);
	crfree(cred);
	if (error != 0) {
		vput(vp);
		return error;
	}
	vp->v_writecount++;
	return 0;
}

int
pty_master_fd_alloc(struct proc *p, int *fdp, dev_t *devp)
{
	struct file *fp;
	int fd;
	int error = falloc(p, &fp, &fd);
	if (error != 0)
		return error;
	// Finding a free pair reserves nothing, and the steps after it may sleep, so the search is
	// repeated when another opener wins. The file and descriptor are kept from one pass to the
	// next.
	for (;;) {
		dev_t dev = pty_find_free();
		int ptn = (int)minor(dev);
		if ((error = pty_check(ptn)) != 0)
			break;
		if (pty_naming == nullptr) {
			error = EOPNOTSUPP;
			break;
		}
		struct vnode *vp;
		if ((error = (*pty_naming->alloc_vnode)(pty_naming, p, &vp, dev, 'p')) != 0)
			break;
		if ((error = pty_vn_open(vp, p)) != 0) {
			// Another opener took this master meanwhile: try the next free one.
			if (error == EIO && !pty_isfree(ptn))
				continue;
			break;
		}
		file_on_vnode(p, fp, vp);
		*fdp = fd;
		*devp = dev;
		return 0;
	}
	file_discard(p, fp, fd);
	return error;
}

int
pty_slave_fd_alloc(struct proc *p, int *fdp, dev_t dev)
{
	struct file *fp;
	int fd;
	int error = falloc(p, &fp, &fd);
	if (error != 0)
		return error;
	struct vnode *vp;
	if (pty_naming == nullptr)
		error = EOPNOTSUPP;
	else if ((error = (*pty_naming->alloc_vnode)(pty_naming, p, &vp, dev, 't')) == 0 &&
	    (error = pty_vn_open(vp, p)) == 0) {
		file_on_vnode(p, fp, vp);
		*fdp = fd;
		return 0;
	}
	file_discard(p, fp, fd);
	return error;
}

int
pty_grant_slave(struct proc *p, dev_t dev)
{
	if (pty_naming == nullptr)
		return EOPNOTSUPP;
	struct vnode *vp;
	int error = (*pty_naming->alloc_vnode)(pty_naming, p, &vp, dev, 't');
	if (error != 0)
		return error;
	// A read-only file system cannot store a new owner or mode, so that step is left out there and
	// the grant goes on.
	if (vp->v_mount == nullptr || !(vp->v_mount->mnt_flag & MNT_RDONLY)) {
		struct vattr vattr;
		(*pty_naming->get_attributes)(pty_naming, p, &vattr);
		struct ucred *cred = crget();
		error = VOP_SETATTR(vp, &vattr, cred, p);
		crfree(cred);
		if (error != 0) {
			vput(vp);
			return error;
		}
	}
	(void)VOP_UNLOCK(vp, 0);
	// A use count of 1 is just the reference from this lookup, so without an alias or a layer
	// there is no earlier user to revoke. The lock is given up first, while the reference holds
	// the vnode until vrele.
	if (vp->v_usecount > 1 || (vp->v_flag & (VALIASED | VLAYER)))
		(void)VOP_REVOKE(vp, REVOKEALL);
	vrele(vp);
	return 0;
}

int
pty_fill_ptmget(dev_t dev, int cfd, int sfd, void *data)
{
	if (pty_naming == nullptr)
		return EOPNOTSUPP;
	auto *ptm = static_cast<struct ptmget *>(data);
	int ptn = (int)minor(dev);
	// Without a descriptor, passed as -1, the minor number is reported in its place; TIOCPTSNAME
	// asks this way for both sides.
	ptm->cfd = cfd == -1 ? ptn : cfd;
	ptm->sfd = sfd == -1 ? ptn : sfd;
	int error = (*pty_naming->make_name)(pty_naming, ptm->cn, sizeof(ptm->cn), dev, 'p');
	if (error != 0)
		return error;
	return (*pty_naming->make_name)(pty_naming, ptm->sn, sizeof(ptm->sn), dev, 't');
}

void
ptmattach(int)
{
	pts_major = cdevsw_lookup_major(&pts_cdevsw);
	if (pts_major == -1)
		panic("ptmattach: Can't find pty slave in cdevsw");
	ptc_major = cdevsw_lookup_major(&ptc_cdevsw);
	if (ptc_major == -1)
		panic("ptmattach: Can't find pty master in cdevsw");
	(void)pty_sethandler(&ptm_qoxpty);
}

namespace {

int
ptmopen(dev_t dev, int, int, struct lwp *l)
{
	// Minor 0 opens straight into a free master. Minor 1 is a plain handle for issuing TIOCPTMGET.
	switch (minor(dev)) {
	case 0: {
		int fd;
		dev_t ttydev;
		int error = pty_master_fd_alloc(l->l_proc, &fd, &ttydev);
		if (error != 0)
			return error;
		// The open call moves this descriptor into the slot of the open in progress.
		l->l_dupfd = fd;
		return EMOVEDESC;
	}
	case 1:
		return 0;
	default:
		return ENODEV;
	}
}

int
ptmclose(dev_t, int, int, struct lwp *)
{
	return 0;
}

/*
 * A whole pair. Once the master is a descriptor, a later failure closes it through its
 * file, so the master device is closed and the pair is free again.
 */
int
ptmioctl(dev_t, u_long cmd, caddr_t data, int, struct lwp *l)
{
	if (cmd != TIOCPTMGET)
		return EINVAL;
	struct proc *p = l->l_proc;
	int cfd, sfd;
	dev_t newdev;
	int error = pty_master_fd_alloc(p, &cfd, &newdev);
	if (error != 0)
		return error;
	// The grant has to come before the slave is opened here, since its revocation would cut off
	// the new descriptor too.
	if ((error = pty_grant_slave(p, newdev)) != 0 ||
	    (error = pty_slave_fd_alloc(p, &sfd, newdev)) != 0) {
		(void)fdrelease(p, cfd);
		return error;
	}
	if ((error = pty_fill_ptmget(newdev, cfd, sfd, data)) != 0) {
		(void)fdrelease(p, sfd);
		(void)fdrelease(p, cfd);
	}
	return error;
}

void
ptm_nullstop(struct tty *, int)
{
}

} // namespace

const struct cdevsw ptm_cdevsw = {
	ptmopen, ptmclose, enodev, enodev, ptmioctl, ptm_nullstop, nullptr, seltrue,
	enodev, seltrue_kqfilter, D_TTY,
};

KERNEL_END
