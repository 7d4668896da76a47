// Stopping stand-ins of the vnode calls the VM system makes, for tests that do not link
// the VFS layer (sys/kern/vfs_subr.cc), and the event layer's list helpers.
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/event.h"

KERNEL_BEGIN

__weak void vn_markexec(struct vnode *) { panic("vn_markexec: no VFS layer in this test"); }
__weak bool vn_noexec_mount(const struct vnode *)
{
	panic("vn_noexec_mount: no VFS layer in this test");
}

/* The event layer's object-list helpers, for tests that do not link kern_event.cc. */
__weak void klist_insert(struct knote **list, struct knote *kn)
{
	kn->kn_objnext = *list;
	*list = kn;
}
__weak void klist_remove(struct knote **list, struct knote *kn)
{
	for (struct knote **kp = list; *kp != nullptr; kp = &(*kp)->kn_objnext)
		if (*kp == kn) {
			*kp = kn->kn_objnext;
			return;
		}
}

KERNEL_END
