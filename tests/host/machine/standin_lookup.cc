// Weak stand-ins of name lookup, working-directory lookup, the terminal layer's vnode
// requests and the local sockets' socket files for host tests that link the process or terminal layers (init's start-up, the
// row table, the drivers, the sockets) without the VFS layer under them. A test that lists
// sys/kern/vfs_lookup.cc, vfs_getcwd.cc, vfs_vnops.cc or uipc_usrreq_vfs.cc gets the real
// ones.
#include "kern/errno.h"
#include "kern/namei.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "kern/un.h"
#include "kern/vfs_getcwd.h"

namespace vx {
#define WEAK __attribute__((weak))

WEAK int namei(struct lookup_request *)
{
	panic("namei: stand-in, sys/kern/vfs_lookup.cc is not linked");
}
WEAK int sys___getcwd(struct lwp *, const void *, register_t *) { return ENOSYS; }

/* Nothing is mounted, so there is no "/dev/console"; no session has a terminal vnode. */
WEAK int tty_console_access(struct lwp *) { return ENOENT; }
WEAK int tty_vn_open(struct vnode *, int, struct lwp *) { panic("tty_vn_open: stand-in"); }
WEAK int tty_vn_read(struct vnode *, struct uio *, int) { panic("tty_vn_read: stand-in"); }
WEAK int tty_vn_write(struct vnode *, struct uio *, int) { panic("tty_vn_write: stand-in"); }
WEAK int tty_vn_ioctl(struct vnode *, u_long, caddr_t, int, struct lwp *)
{
	panic("tty_vn_ioctl: stand-in");
}
WEAK int tty_vn_poll(struct vnode *, int, struct lwp *) { panic("tty_vn_poll: stand-in"); }
WEAK int tty_vn_kqfilter(struct vnode *, struct knote *) { panic("tty_vn_kqfilter: stand-in"); }

/* No file system: no socket file can be made or found, and no process has its own root. */
WEAK int unp_vnode_bind(const char *, struct proc *, struct socket *, struct vnode **)
{
	return ENOENT;
}
WEAK int unp_vnode_connect(const char *, struct proc *, struct socket **, struct vnode **)
{
	return ENOENT;
}
WEAK struct socket *unp_vnode_socket(struct vnode *) { panic("unp_vnode_socket: stand-in"); }
WEAK void unp_vnode_put(struct vnode *vp)
{
	if (vp != nullptr)
		panic("unp_vnode_put: stand-in");
}
WEAK void unp_vnode_unbind(struct vnode *) { panic("unp_vnode_unbind: stand-in"); }
WEAK bool unp_vnode_isunder(struct file *, struct vnode *, struct proc *) { return true; }

} // namespace vx
