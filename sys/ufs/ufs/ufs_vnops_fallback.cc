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
