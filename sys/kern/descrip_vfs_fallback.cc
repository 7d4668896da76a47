// Until the vnode-backed file layer and advisory locks are in the kernel no vnode file
// can be made: the descriptor layer's requests of them are unreachable, and "/dev/null"
// cannot be found without a root file system.
#include "kern/descrip_export.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak int vn_file_advlock(struct file *, void *, int, struct flock *, int)
{
	panic("vn_file_advlock: no file systems in this kernel");
}
__weak int vn_file_pathconf(struct file *, int, register_t *)
{
	panic("vn_file_pathconf: no file systems in this kernel");
}
__weak int vn_open_devnull(struct proc *, struct file *) { return ENOENT; }
__weak void file_export_vnode(const struct file *, uint8_t *)
{
	panic("file_export_vnode: no file systems in this kernel");
}

namespace {
int vnops_missing(void) { panic("vnops: no file systems in this kernel"); }
int vn_rw_missing(struct file *, off_t *, struct uio *, struct ucred *, int) { return vnops_missing(); }
int vn_ioctl_missing(struct file *, u_long, void *, struct proc *) { return vnops_missing(); }
int vn_fcntl_missing(struct file *, u_int, void *, struct proc *) { return vnops_missing(); }
int vn_poll_missing(struct file *, int, struct proc *) { return vnops_missing(); }
int vn_stat_missing(struct file *, struct stat *, struct proc *) { return vnops_missing(); }
int vn_close_missing(struct file *, struct proc *) { return vnops_missing(); }
int vn_kqfilter_missing(struct file *, struct knote *) { return vnops_missing(); }
}
__weak extern const struct fileops vnops = {
	vn_rw_missing, vn_rw_missing, vn_ioctl_missing, vn_fcntl_missing, vn_poll_missing,
	vn_stat_missing, vn_close_missing, vn_kqfilter_missing,
};

KERNEL_END
