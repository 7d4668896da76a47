// The entries of a file-system type that the fast and memory file systems share.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

// Answers mount-level requests by turning them into inode lookups through the mount's own vfs_vget
// entry. Set-up and tear-down of the inode hash are counted, so the first ufs_init runs
// ufs_ihashinit and the ufs_done that balances it runs ufs_ihashdone.
KERNEL_BEGIN

namespace {
int ufs_initcount;
}

int
ufs_start(struct mount *, int, struct proc *)
{
	return 0;
}

int
ufs_root(struct mount *mp, struct vnode **vpp)
{
	struct vnode *nvp;
	int error = mp->mnt_op->vfs_vget(mp, UFS_ROOTINO, &nvp);
	if (error)
		return error;
	*vpp = nvp;
	return 0;
}

int
ufs_quotactl(struct mount *, int, uid_t, void *, struct proc *)
{
	return EOPNOTSUPP;
}

int
ufs_check_export(struct mount *mp, struct mbuf *nam, int *exflagsp, struct ucred **credanonp)
{
	struct netcred *np = vfs_export_lookup(mp, &VFSTOUFS(mp)->um_exports,
	    reinterpret_cast<const struct sockaddr *>(nam->m_data));
	if (np == nullptr)
		return EACCES;
	*exflagsp = np->netc_exflags;
	*credanonp = &np->netc_anon;
	return 0;
}

int
ufs_fhtovp(struct mount *mp, struct ufid *ufhp, struct vnode **vpp)
{
	struct vnode *nvp;
	int error = mp->mnt_op->vfs_vget(mp, ufhp->ufid_ino, &nvp);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	struct inode *ip = VTOI(nvp);
	// A handle can outlive its file: mode 0 marks a free inode, and a differing generation means
	// that the number was reused. Both answer ESTALE, after vput has given up the vnode's lock and
	// reference.
	if (ip->i_filemode == 0 || ip->i_generation != ufhp->ufid_gen) {
		vput(nvp);
		*vpp = nullptr;
		return ESTALE;
	}
	*vpp = nvp;
	return 0;
}

void
ufs_init(void)
{
	if (ufs_initcount++ > 0)
		return;
	ufs_ihashinit();
}

void
ufs_reinit(void)
{
	ufs_ihashreinit();
}

void
ufs_done(void)
{
	if (--ufs_initcount > 0)
		return;
	ufs_ihashdone();
}

KERNEL_END
