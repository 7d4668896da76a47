// Socket files of the local family: the path-name side of bind and connect, and the
// directory check of passed descriptors.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/un.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

KERNEL_BEGIN

namespace {

void
unp_lookup_init(struct lookup_request *nd, const char *path, struct proc *p, uint32_t op,
    uint32_t flags)
{
	*nd = {};
	nd->path = path;
	nd->segment = UIO_SYSSPACE;
	nd->component.nameiop = op;
	nd->component.flags = flags;
	nd->component.proc = p;
	nd->component.cred = p->p_cred->pc_ucred;
}

} // namespace

int
unp_vnode_bind(const char *path, struct proc *p, struct socket *so, struct vnode **vpp)
{
	struct lookup_request nd;
	struct ucred *cred = p->p_cred->pc_ucred;
	struct mount *mp;
	struct vattr va;
	int error;

restart:
	// The name is kept for the create operation, which reads it after the lookup.
	unp_lookup_init(&nd, path, p, CREATE, FOLLOW | LOCK_PARENT | SAVE_NAME);
	if ((error = namei(&nd)) != 0)
		return error;
	if (nd.vp == nullptr && vn_begin_write(nd.dvp, &mp, WG_NOWAIT) == 0) {
		vattr_null(&va);
		va.va_type = VSOCK;
		va.va_mode = 0777 & ~(uint32_t)p->p_cwdi->cwdi_umask;
		VOP_LEASE(nd.dvp, p, cred, LEASE_WRITE);
		error = VOP_CREATE(nd.dvp, &nd.vp, &nd.component, &va);
		if (nd.component.flags & HAS_BUFFER) {
			nd.component.flags &= ~HAS_BUFFER;
			pool_cache_put(&pnbuf_cache, nd.component.path_buf);
		}
		vn_finished_write(mp, 0);
		if (error != 0)
			return error;
		nd.vp->v_socket = so;
		VOP_UNLOCK(nd.vp, 0);
		*vpp = nd.vp;
		return 0;
	}
	VOP_ABORTOP(nd.dvp, &nd.component);
	if (nd.dvp == nd.vp)
		vrele(nd.dvp);
	else
		vput(nd.dvp);
	if (nd.vp != nullptr) {
		vrele(nd.vp);
		return EADDRINUSE;
	}
	if ((error = vn_begin_write(nullptr, &mp, WG_WAIT | WG_SLEEPONLY | WG_CATCH)) != 0)
		return error;
	goto restart;
}

int
unp_vnode_connect(const char *path, struct proc *p, struct socket **sop, struct vnode **vpp)
{
	struct lookup_request nd;
	unp_lookup_init(&nd, path, p, LOOKUP, FOLLOW | LOCK_LEAF);
	int error = namei(&nd);
	if (error != 0)
		return error;
	struct vnode *vp = nd.vp;
	if (vp->v_type != VSOCK)
		error = ENOTSOCK;
	else
		error = VOP_ACCESS(vp, VWRITE, p->p_cred->pc_ucred, p);
	if (error != 0) {
		vput(vp);
		return error;
	}
	*sop = vp->v_socket;
	*vpp = vp;
	return 0;
}

struct socket *
unp_vnode_socket(struct vnode *vp)
{
	return vp->v_socket;
}

void
unp_vnode_put(struct vnode *vp)
{
	if (vp != nullptr)
		vput(vp);
}

void
unp_vnode_unbind(struct vnode *vp)
{
	vp->v_socket = nullptr;
	vrele(vp);
}

bool
unp_vnode_isunder(struct file *fp, struct vnode *root, struct proc *p)
{
	auto *vp = static_cast<struct vnode *>(fp->f_data);
	if (vp == nullptr || vp->v_type != VDIR)
		return true;
	return vn_isunder(vp, root, p) != 0;
}

KERNEL_END
