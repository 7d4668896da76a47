/*
 * Layer nodes: the hash of upper vnodes by lower vnode, finding, making and wrapping
 * them, the consistency check, and the layer's sysctl node.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/link_set.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/sysctl.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/layer.h"
#include "uvm/uvm_vnode.h"

KERNEL_BEGIN

struct vnode *
layer_node_find(struct mount *mp, struct vnode *lowervp)
{
	struct layer_mount *lmp = MOUNTTOLAYERMOUNT(mp);
	ListHead<layer_node> *hd = layer_node_bucket(lmp, lowervp);
loop:
	for (struct layer_node *a = list_first(hd); a != nullptr;
	    a = list_next(a, &layer_node::layer_hash)) {
		if (a->layer_lowervp != lowervp || a->layer_vnode->v_mount != mp)
			continue;
		struct vnode *vp = a->layer_vnode;
		/* The caller holds the lower lock, which the upper one may share: recurse. */
		if (vget(vp, LK_EXCLUSIVE | LK_OPT_CANRECURSE) != 0) {
			printf("layer_node_find: vget failed.\n");
			goto loop;
		}
		VOP_UNLOCK(lowervp, 0);
		return vp;
	}
	return nullptr;
}

namespace {

/* Gives back a vnode that lost the race or could not be locked. */
void
layer_node_discard(struct vnode *vp)
{
	if ((vp->v_type == VBLK || vp->v_type == VCHR) && vp->v_specinfo != nullptr) {
		free(vp->v_specinfo, M_VNODE);
		vp->v_specinfo = nullptr;
	}
	free(vp->v_data, M_TEMP);
	vp->v_data = nullptr;
	vp->v_vnlock = &vp->v_lock;
	vp->v_type = VBAD;
	vp->v_op = dead_vnodeop_p;
	vrele(vp);
}

} // namespace

int
layer_node_alloc(struct mount *mp, struct vnode *lowervp, struct vnode **vpp)
{
	struct layer_mount *lmp = MOUNTTOLAYERMOUNT(mp);
	struct vnode *vp;
	int error = getnewvnode(lmp->layerm_tag, mp, *lmp->layerm_vnodeop_p, &vp);
	if (error)
		return error;
	vp->v_type = lowervp->v_type;
	vp->v_flag |= VLAYER;

	auto *xp = static_cast<struct layer_node *>(malloc(lmp->layerm_size, M_TEMP,
	    M_WAITOK | M_ZEROED));
	if (vp->v_type == VBLK || vp->v_type == VCHR) {
		auto *si = static_cast<struct specinfo *>(malloc(sizeof(struct specinfo),
		    M_VNODE, M_WAITOK | M_ZEROED));
		si->si_hashchain = nullptr;
		si->si_rdev = lowervp->v_rdev;
		vp->v_specinfo = si;
	}
	vp->v_data = xp;
	xp->layer_vnode = vp;
	xp->layer_lowervp = lowervp;
	xp->layer_flags = 0;

	/* The allocations may have slept: another thread may have wrapped it meanwhile. */
	struct vnode *nvp = layer_node_find(mp, lowervp);
	if (nvp != nullptr) {
		*vpp = nvp;
		layer_node_discard(vp);
		return 0;
	}

	if (lowervp->v_vnlock != nullptr) {
		vp->v_vnlock = lowervp->v_vnlock;
	} else {
		error = lockmgr(&vp->v_lock, LK_EXCLUSIVE, nullptr);
		if (error) {
			layer_node_discard(vp);
			return error;
		}
	}

	vref(lowervp);
	list_insert_head(layer_node_bucket(lmp, lowervp), xp, &layer_node::layer_hash);
	uvm_vnp_setsize(vp, 0);
	*vpp = vp;
	return 0;
}

int
layer_node_create(struct mount *mp, struct vnode *lowervp, struct vnode **vpp)
{
	struct vnode *aliasvp = layer_node_find(mp, lowervp);
	if (aliasvp == nullptr) {
		int error = (*MOUNTTOLAYERMOUNT(mp)->layerm_alloc)(mp, lowervp, &aliasvp);
		if (error)
			return error;
	}
	/* The node holds a reference of its own; the caller's must still be there. */
	if (lowervp->v_usecount < 1) {
		vprint("layer_node_create: alias", aliasvp);
		vprint("layer_node_create: lower", lowervp);
		panic("layer_node_create: lower has 0 usecount.");
	}
	vrele(lowervp);
	*vpp = aliasvp;
	return 0;
}

namespace {

void
layer_node_dump(const struct layer_node *a)
{
	const auto *p = reinterpret_cast<const u_long *>(a);
	for (int i = 0; i < 8; i++)
		printf(" %lx", p[i]);
	printf("\n");
}

} // namespace

struct vnode *
layer_checkvp(struct vnode *vp)
{
	struct layer_node *a = VTOLAYER(vp);
	if (a->layer_lowervp == nullptr) {
		printf("vp = %p, ZERO ptr\n", vp);
		layer_node_dump(a);
		panic("layer_checkvp");
	}
	if (a->layer_lowervp->v_usecount < 1) {
		printf("vp = %p, unref'ed lowervp\n", vp);
		layer_node_dump(a);
		panic("layer with unref'ed lowervp");
	}
	return a->layer_lowervp;
}

void
layerfs_sysctl_setup(struct sysctllog **clog)
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "layerfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_CREATE, CTL_EOL);
}
__link_set_add_text(sysctl_funcs, layerfs_sysctl_setup);

KERNEL_END
