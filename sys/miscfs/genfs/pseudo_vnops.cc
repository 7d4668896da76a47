// Vnode operations the synthetic file systems answer alike: the same limits, and no link
// of any kind can be made in them.
#include "kern/errno.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/pseudo_dirent.h"

KERNEL_BEGIN

int
pseudo_pathconf(void *v)
{
	auto *ap = static_cast<struct vop_pathconf_args *>(v);
	switch (ap->a_name) {
	case 1:
		*ap->a_retval = 32767;
		return 0;
	case 2:
	case 3:
	case 9:
		*ap->a_retval = 255;
		return 0;
	case 6:
		*ap->a_retval = 512;
		return 0;
	case 7:
	case 10:
		*ap->a_retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

int
pseudo_link(void *v)
{
	auto *ap = static_cast<struct vop_link_args *>(v);
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EROFS;
}

int
pseudo_symlink(void *v)
{
	auto *ap = static_cast<struct vop_symlink_args *>(v);
	VOP_ABORTOP(ap->a_dvp, ap->a_cnp);
	vput(ap->a_dvp);
	return EROFS;
}

KERNEL_END
