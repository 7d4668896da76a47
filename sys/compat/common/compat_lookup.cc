// Path lookup under an emulation root, and the note for a directory offset an old
// record cannot carry.
#include "compat/common/compat_util.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

// Rewrites a path so that it is sought below an emulation root first. emul_find joins prefix and
// path in one kernel buffer, has the local helpers confirm through namei that the result is
// usable, and then hands back that buffer or a copy in the stack gap. emul_find_interp uses the
// kernel-string form and turns to the real root when no alternative is found. compat_offseterr
// stands apart and only reports.
KERNEL_BEGIN

namespace {

/* A kernel path looked up; the vnode referenced and unlocked. */
int
lookup_kernel_path(struct proc *p, const char *path, int follow, struct vnode **vpp)
{
	struct lookup_request nd = {};
	nd.path = path;
	nd.segment = UIO_SYSSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = follow;
	nd.component.proc = p;
	nd.component.cred = p->p_cred->pc_ucred;
	int error = namei(&nd);
	// The vnode pointer is written on success alone, so a caller must not vrele it after an error.
	if (error == 0)
		*vpp = nd.vp;
	return error;
}

/* Fails with ENOENT when alt is the emulation root itself, so the real root is used. */
int
check_not_emul_root(struct proc *p, const char *buf, const char *prefix, int flavour)
{
	struct vnode *vp, *rvp;
	int error = lookup_kernel_path(p, buf, flavour == CHECK_ALT_FL_EXISTS ? FOLLOW : 0, &vp);
	if (error != 0)
		return error;
	if ((error = lookup_kernel_path(p, prefix, FOLLOW, &rvp)) != 0) {
		// The first lookup already holds a reference, which this early exit has to drop.
		vrele(vp);
		return error;
	}
	struct ucred *cred = p->p_cred->pc_ucred;
	struct vattr va, rva;
	// Two vnodes are the same directory when file system id and file number both agree. A failing
	// VOP_GETATTR ends the chain and its own error is returned.
	if ((error = VOP_GETATTR(vp, &va, cred, p)) == 0 &&
	    (error = VOP_GETATTR(rvp, &rva, cred, p)) == 0 &&
	    va.va_fsid == rva.va_fsid && va.va_fileid == rva.va_fileid)
		error = ENOENT;
	vrele(vp);
	vrele(rvp);
	return error;
}

} // namespace

int
emul_find(struct proc *p, uaddr32_t *sgp, const char *prefix, const char *path,
    const char **pbuf, int flavour)
{
	*pbuf = path;
	auto *buf = static_cast<char *>(malloc(MAXPATHLEN, M_TEMP, M_WAITOK));
	size_t len = 0, plen = 0;
	int error = copystr(prefix, buf, MAXPATHLEN, &len);
	if (error != 0)
		goto bad;
	// copystr counts the NUL: "/emul/x" gives 8, and 7 makes the path overwrite that NUL.
	len--;	/* over the prefix's NUL */
	error = sgp != nullptr ? copyinstr(path, buf + len, MAXPATHLEN - len, &plen) :
	    copystr(path, buf + len, MAXPATHLEN - len, &plen);
	if (error != 0)
		goto bad;
	{
		char *cp = buf + len;
		char *alt = buf;
		// A relative path would run into the prefix's last component.
		if (*cp != '/') {
			error = EINVAL;
			goto bad;
		}
		if (cp[1] == '.' && cp[2] == '.' && cp[3] == '/') {
			/* "/../" names the real root: nothing to look up. */
			alt = cp + 3;
		} else if (flavour == CHECK_ALT_FL_CREAT) {
			// The last slash is cut for the lookup and then restored: "/emul/x/tmp/new" checks
			// "/emul/x/tmp".
			char *slash = cp;
			for (char *q = cp; *q != '\0'; q++)
				if (*q == '/')
					slash = q;
			struct vnode *dvp;
			*slash = '\0';
			error = lookup_kernel_path(p, buf, FOLLOW, &dvp);
			*slash = '/';
			if (error != 0)
				goto bad;
			vrele(dvp);
		} else if ((error = check_not_emul_root(p, buf, prefix, flavour)) != 0) {
			goto bad;
		}
		// The caller will free *pbuf, so it must be the start of the allocation. What follows
		// "/.." is therefore moved down, by memmove since the ranges overlap.
		if (sgp == nullptr) {
			if (alt != buf)
				memmove(buf, alt, strlen(alt) + 1);
			*pbuf = buf;
			return 0;
		}
		const size_t sz = strlen(alt) + 1;
		const uaddr32_t u = stackgap_alloc(p, sgp, sz);
		if (u == 0) {
			error = ENAMETOOLONG;
			goto bad;
		}
		if ((error = copyout(alt, uaddr_ptr(u), sz)) != 0)
			goto bad;
		*pbuf = static_cast<const char *>(uaddr_ptr(u));
		free(buf, M_TEMP);
		return 0;
	}
bad:
	free(buf, M_TEMP);
	return error;
}

int
emul_find_interp(struct proc *p, const char *prefix, char *itp)
{
	const char *bp;
	if (emul_find(p, nullptr, prefix, itp, &bp, CHECK_ALT_FL_EXISTS) == 0) {
		size_t len;
		// itp needs room for MAXPATHLEN bytes, as the alternative can be longer than the path it
		// replaces.
		int error = copystr(bp, itp, MAXPATHLEN, &len);
		free(const_cast<char *>(bp), M_TEMP);
		return error;
	}
	struct vnode *vp;
	int error = lookup_kernel_path(p, itp, FOLLOW, &vp);
	if (error == 0)
		vrele(vp);
	return error;
}

void
compat_offseterr(struct vnode *vp, const char *msg)
{
	struct mount *mp = vp->v_mount;
	log(LOG_ERR, "%s: dir offset too large on fs %s (mounted from %s)\n", msg,
	    mp->mnt_stat.f_mntonname, mp->mnt_stat.f_mntfromname);
	uprintf("%s: dir offset too large for emulated program\n", msg);
}

KERNEL_END
