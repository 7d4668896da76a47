// Until the file-system layer gives path-name look-ups, no socket file can be made or
// found: binding and connecting by name answer ENOENT, and no socket is ever bound.
#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/un.h"

KERNEL_BEGIN

__weak int
unp_vnode_bind(const char *, struct proc *, struct socket *, struct vnode **)
{
	return ENOENT;
}

__weak int
unp_vnode_connect(const char *, struct proc *, struct socket **, struct vnode **)
{
	return ENOENT;
}

__weak void
unp_vnode_put(struct vnode *vp)
{
	if (vp != nullptr)
		panic("unp_vnode_put: no file systems in this kernel");
}

__weak void
unp_vnode_unbind(struct vnode *)
{
	panic("unp_vnode_unbind: no file systems in this kernel");
}

/* No process has a root of its own without file systems. */
__weak bool
unp_vnode_isunder(struct file *, struct vnode *, struct proc *)
{
	return true;
}

KERNEL_END
