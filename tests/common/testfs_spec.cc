// A stand-in device class for the VFS tests, until the device vnodes are in the kernel:
// its vnodes need no lock (as device vnodes), open and close, and read and write
// nothing. The kernel's own stand-in holds only the default entry, and anonymous device
// vnodes (bdevvp, cdevvp) must lock for aliases to be found. The device-vnode issue
// replaces it with the real class.
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"

KERNEL_BEGIN

namespace {

int
teststand_spec_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	VOP_UNLOCK(ap->a_vp, 0);
	return 0;
}

const struct vnodeop_entry teststand_spec_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_open_desc, genfs_nullop},
	{&vop_close_desc, genfs_nullop},
	{&vop_read_desc, genfs_nullop},
	{&vop_write_desc, genfs_nullop},
	{&vop_poll_desc, genfs_poll},
	{&vop_inactive_desc, teststand_spec_inactive},
	{&vop_reclaim_desc, genfs_nullop},
	{&vop_lock_desc, genfs_nolock},
	{&vop_unlock_desc, genfs_nounlock},
	{&vop_islocked_desc, genfs_noislocked},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

extern const struct vnodeop_opv_desc spec_vnodeop_opv_desc = {&spec_vnodeop_p,
    teststand_spec_entries};

KERNEL_END
