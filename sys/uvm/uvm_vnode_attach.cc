// Attaching a vnode for mapping: its size is fetched once, from the disk label for a
// block device and from the attributes for a file.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/disklabel.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_vnode.h"

KERNEL_BEGIN

struct uvm_object *
uvn_attach(struct vnode *vp, int)
{
	struct uvm_object *uobj = &vp->v_uobj;
	while (vp->v_flag & UVN_ATTACH_LOCKOUT) {
		vp->v_flag |= UVN_ATTACH_WANTED;
		(void)tsleep(vp, PVM, "uvn_attach", 0);
	}
	if (vp->v_type == VBLK) {
		const struct bdevsw *bdev = bdevsw_lookup(vp->v_rdev);
		if (bdev == nullptr || bdev->d_type != D_DISK)
			return nullptr;
	}
	KASSERT(vp->v_type == VREG || vp->v_type == VBLK);
	if (vp->v_size != VSIZENOTSET)
		return uobj;

	vp->v_flag |= UVN_ATTACH_LOCKOUT;
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	uint64_t used_vnode_size = 0;
	int error;
	if (vp->v_type == VBLK) {
		/* The switch was there above, but the ioctl is reached after a sleep. */
		const struct bdevsw *bdev = bdevsw_lookup(vp->v_rdev);
		struct partinfo pi;
		if (bdev == nullptr)
			error = ENXIO;
		else
			error = bdev->d_ioctl(vp->v_rdev, DKPART_GET, reinterpret_cast<caddr_t>(&pi),
			    FREAD, curlwp);
		if (error == 0)
			used_vnode_size = (uint64_t)pi.disklab->d_secsize * (uint64_t)pi.part->p_size;
	} else {
		struct vattr va;
		struct ucred *cred = p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred :
		    nullptr;
		error = VOP_GETATTR(vp, &va, cred, p);
		if (error == 0)
			used_vnode_size = va.va_size;
	}
	if (vp->v_flag & UVN_ATTACH_WANTED)
		wakeup(vp);
	vp->v_flag &= ~(uint32_t)(UVN_ATTACH_LOCKOUT | UVN_ATTACH_WANTED);
	if (error != 0)
		return nullptr;
	vp->v_size = used_vnode_size;
	return uobj;
}

KERNEL_END
