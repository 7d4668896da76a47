// The root file system over NFS, when the root device chosen at start-up is a network
// interface: the interface set up and the root found by the diskless boot, then mounted.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsdiskless.h"

KERNEL_BEGIN

namespace {

/* The clock must not read earlier than the server's times can be compared with. */
constexpr time_t NFS_ROOT_MINTIME = 60;

struct proc *
curp()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

struct ucred *
cred_of(struct proc *p)
{
	return p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
}

/* The mount of one diskless file system: the mount and its root vnode, or the error. */
int
mount_diskless(struct nfs_dlmount *ndm, const char *mntname, struct mount **mpp,
    struct vnode **vpp, struct proc *p)
{
	struct mount *mp;
	int error = vfs_rootmountalloc("nfs", mntname, &mp);
	if (error)
		return error;
	mp->mnt_flag &= ~MNT_RDONLY;
	mp->mnt_op = &nfs_vfsops;

	/* The server's address as long as its own length byte says (at most the record). */
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	if (m == nullptr)
		panic("nfs_mountroot: mget soname for %s", mntname);
	int len = ndm->ndm_saddr.sin_len;
	if (len > (int)sizeof(ndm->ndm_saddr))
		len = sizeof(ndm->ndm_saddr);
	memcpy(m->m_data, &ndm->ndm_saddr, (size_t)len);
	m->m_len = len;

	error = mountnfs(&ndm->ndm_args, ndm->ndm_fh, mp, m, mntname, ndm->ndm_host, vpp, p);
	if (error) {
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		printf("nfs_mountroot: mount %s failed: %d\n", mntname, error);
		return error;
	}
	*mpp = mp;
	return 0;
}

} // namespace

int
nfs_mountroot_fs(struct nfs_dlmount *ndm, const char *mntname, struct nfs_diskless_info *nd)
{
	struct proc *p = curp();
	struct mount *mp;
	struct vnode *vp;
	int error = mount_diskless(ndm, mntname, &mp, &vp, p);
	if (error) {
		nfs_boot_cleanup(nd, p);
		return error;
	}
	printf("root on %s\n", ndm->ndm_host);
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	mp->mnt_vnodecovered = nullptr;
	rootvp = vp;
	vfs_unbusy(mp);
	return 0;
}

int
nfs_mountroot(void)
{
	struct proc *p = curp();
	if (root_device == nullptr || root_device->dv_class != DV_IFNET)
		return ENODEV;
	{
		SplGuard s(splclock());
		if (time.tv_sec < NFS_ROOT_MINTIME)
			time.tv_sec = NFS_ROOT_MINTIME;
	}

	auto *nd = static_cast<struct nfs_diskless_info *>(
	    malloc(sizeof(struct nfs_diskless_info), M_NFSMNT, M_WAITOK | M_ZEROED));
	int error = nfs_boot_init(nd, p);
	if (error) {
		free(nd, M_NFSMNT);
		return error;
	}
	error = nfs_mountroot_fs(&nd->nd_root, "/", nd);
	if (error) {
		free(nd, M_NFSMNT);
		return error;
	}

	/* The root's access time stands for the file system's time stamp. */
	struct vattr attr;
	if (VOP_GETATTR(rootvp, &attr, cred_of(p), p) != 0)
		panic("nfs_mountroot: getattr for root");
	setrootfstime((time_t)attr.va_atime.tv_sec);
	free(nd, M_NFSMNT);
	return 0;
}

KERNEL_END
