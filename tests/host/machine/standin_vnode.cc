// Stopping stand-ins of the vnode calls the VM system makes, for tests that do not link
// the VFS layer (sys/kern/vfs_subr.cc).
#include "kern/systm.h"
#include "kern/vnode.h"

KERNEL_BEGIN

__weak void vn_markexec(struct vnode *) { panic("vn_markexec: no VFS layer in this test"); }
__weak bool vn_noexec_mount(const struct vnode *)
{
	panic("vn_noexec_mount: no VFS layer in this test");
}

KERNEL_END
