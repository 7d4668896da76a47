/*
 * Stand-ins for the inode vnode operations that are not in the kernel yet. Each is weak,
 * so the real one wins when it lands; each fails with EOPNOTSUPP naming what is missing
 * and keeps its operation's promises about the vnodes and the path buffer it was given.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/namei.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ufs/inode.h"

KERNEL_BEGIN

namespace {

int
missing(void *v, const char *what)
{
	printf("%s: not in this kernel\n", what);
	return genfs_eopnotsupp(v);
}

} // namespace

/* Inode creation gives the directory and the path buffer back in every case. */
__attribute__((weak)) int
ufs_makeinode(int, struct vnode *dvp, struct vnode **vpp, struct name_component *cnp)
{
	printf("ufs_makeinode: not in this kernel\n");
	if ((cnp->flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER)
		pool_cache_put(&pnbuf_cache, cnp->path_buf);
	vput(dvp);
	*vpp = nullptr;
	return EOPNOTSUPP;
}

/* The name-space operations. */
__attribute__((weak)) int ufs_create(void *v) { return missing(v, "ufs_create"); }
__attribute__((weak)) int ufs_mknod(void *v) { return missing(v, "ufs_mknod"); }
__attribute__((weak)) int ufs_remove(void *v) { return missing(v, "ufs_remove"); }
__attribute__((weak)) int ufs_link(void *v) { return missing(v, "ufs_link"); }
__attribute__((weak)) int ufs_whiteout(void *v) { return missing(v, "ufs_whiteout"); }
__attribute__((weak)) int ufs_rename(void *v) { return missing(v, "ufs_rename"); }
__attribute__((weak)) int ufs_mkdir(void *v) { return missing(v, "ufs_mkdir"); }
__attribute__((weak)) int ufs_rmdir(void *v) { return missing(v, "ufs_rmdir"); }
__attribute__((weak)) int ufs_symlink(void *v) { return missing(v, "ufs_symlink"); }

/* The attribute, directory-reading and lock operations. */
__attribute__((weak)) int ufs_open(void *v) { return missing(v, "ufs_open"); }
__attribute__((weak)) int ufs_close(void *v) { return missing(v, "ufs_close"); }
__attribute__((weak)) int ufs_getattr(void *v) { return missing(v, "ufs_getattr"); }
__attribute__((weak)) int ufs_setattr(void *v) { return missing(v, "ufs_setattr"); }
__attribute__((weak)) int ufs_readdir(void *v) { return missing(v, "ufs_readdir"); }
__attribute__((weak)) int ufs_readlink(void *v) { return missing(v, "ufs_readlink"); }
__attribute__((weak)) int ufs_print(void *v) { return missing(v, "ufs_print"); }
__attribute__((weak)) int ufs_pathconf(void *v) { return missing(v, "ufs_pathconf"); }
__attribute__((weak)) int ufs_advlock(void *v) { return missing(v, "ufs_advlock"); }

/* The device and FIFO wrappers. */
__attribute__((weak)) int ufsspec_read(void *v) { return missing(v, "ufsspec_read"); }
__attribute__((weak)) int ufsspec_write(void *v) { return missing(v, "ufsspec_write"); }
__attribute__((weak)) int ufsspec_close(void *v) { return missing(v, "ufsspec_close"); }
__attribute__((weak)) int ufsfifo_read(void *v) { return missing(v, "ufsfifo_read"); }
__attribute__((weak)) int ufsfifo_write(void *v) { return missing(v, "ufsfifo_write"); }
__attribute__((weak)) int ufsfifo_close(void *v) { return missing(v, "ufsfifo_close"); }

KERNEL_END
