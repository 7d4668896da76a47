// A test layer over the test file system, as a stacking file system's mount code would
// make it: its vector (the toolkit's bypass and overrides), type, mount record and hash.
#ifndef _TESTS_HOST_KERN_LAYER_WORLD_H_
#define _TESTS_HOST_KERN_LAYER_WORLD_H_

#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/subr.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/layer.h"

namespace {

using namespace vx;

vop_t *testlayer_vnodeop_p;
const struct vnodeop_entry testlayer_vnodeop_entries[] = {
	{&vop_default_desc, layer_bypass},
	{&vop_lookup_desc, layer_lookup},
	{&vop_setattr_desc, layer_setattr},
	{&vop_getattr_desc, layer_getattr},
	{&vop_access_desc, layer_access},
	{&vop_open_desc, layer_open},
	{&vop_lock_desc, layer_lock},
	{&vop_unlock_desc, layer_unlock},
	{&vop_islocked_desc, layer_islocked},
	{&vop_fsync_desc, layer_fsync},
	{&vop_inactive_desc, layer_inactive},
	{&vop_remove_desc, layer_remove},
	{&vop_rename_desc, layer_rename},
	{&vop_rmdir_desc, layer_rmdir},
	{&vop_reclaim_desc, layer_reclaim},
	{&vop_bmap_desc, layer_bmap},
	{&vop_print_desc, layer_print},
	{&vop_bwrite_desc, layer_bwrite},
	{&vop_getpages_desc, layer_getpages},
	{&vop_putpages_desc, layer_putpages},
	{nullptr, nullptr},
};
const struct vnodeop_opv_desc testlayer_opv_desc = {&testlayer_vnodeop_p,
    testlayer_vnodeop_entries};
const struct vnodeop_opv_desc *const testlayer_opv_descs[] = {&testlayer_opv_desc, nullptr};

struct vfsops testlayer_vfsops = {
	"testlayer", nullptr, layerfs_start, nullptr, layerfs_root, layerfs_quotactl,
	layerfs_statvfs, layerfs_sync, layerfs_vget, layerfs_fhtovp, layerfs_vptofh,
	layerfs_init, nullptr, layerfs_done, nullptr, nullptr, layerfs_checkexp,
	layerfs_snapshot, nullptr, testlayer_opv_descs, 0, {nullptr, nullptr},
};

// Makes the layered mount over lower (not on the mount list).
inline int
layer_world_mount(struct mount *lower, struct layer_mount *lmp, struct mount **mpp)
{
	struct mount *mp;
	int error = vfs_rootmountalloc("testlayer", "testlayer", &mp);
	if (error)
		return error;
	mp->mnt_flag = 0;
	lmp->layerm_vfs = lower;
	lmp->layerm_size = sizeof(struct layer_node);
	lmp->layerm_tag = VT_NULL;
	lmp->layerm_bypass = layer_bypass;
	lmp->layerm_alloc = layer_node_alloc;
	lmp->layerm_vnodeop_p = &testlayer_vnodeop_p;
	lmp->layerm_node_hashtbl = static_cast<ListHead<layer_node> *>(
	    hashinit(16, HASH_LIST, M_TEMP, M_WAITOK, &lmp->layerm_node_hash));
	mp->mnt_data = lmp;
	vfs_getnewfsid(mp);
	vfs_unbusy(mp);
	*mpp = mp;
	return 0;
}

// Wraps the lower root as the layer's root (unlocked, the mount's reference); answers
// the lower root, or null.
inline struct vnode *
layer_world_root(struct mount *mp, struct layer_mount *lmp, struct mount *lower, vx::ino_t ino)
{
	struct vnode *lvp, *vp;
	if (testfs_vget(lower, ino, &lvp) != 0)
		return nullptr;
	if (layer_node_create(mp, lvp, &vp) != 0)
		return nullptr;
	vp->v_flag |= VROOT;
	VOP_UNLOCK(vp, 0);
	lmp->layerm_rootvp = vp;
	return lvp;
}

// Forced unmount of the layer: its root's reference, every node, the hash, the record.
inline int
layer_world_unmount(struct mount *mp, struct layer_mount *lmp)
{
	if (lmp->layerm_rootvp != nullptr)
		vrele(lmp->layerm_rootvp);
	int error = vflush(mp, nullptr, VFLUSH_FORCE);
	hashdone(lmp->layerm_node_hashtbl, M_TEMP);
	testlayer_vfsops.vfs_refcount--;
	free(mp, M_MOUNT);
	return error;
}

} // namespace

#endif
