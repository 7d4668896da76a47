/*
 * Vnodes. Only what the VM system reaches is declared yet; the file-system issues
 * complete the record in its field order.
 */
#ifndef _KERN_VNODE_H_
#define _KERN_VNODE_H_

#include "kern/types.h"
#include "uvm/uvm_object.h"

KERNEL_BEGIN

struct vnode {
	struct uvm_object	v_uobj;		/* first: the vnode is its memory object */
	u_int			v_flag;
};

#define VEXECMAP	0x10	/* mapped executable: its pages count as exec pages */
#define VWRITEMAP	0x20	/* mapped shared with write allowed */
#define VWRITEMAPDIRTY	0x40	/* a write mapping has dirtied it */
#define VONWORKLST	0x4000	/* on the syncer's work list */

/* Hold and release a vnode for its resident pages (the vnode is locked by the caller). */
void vholdl(struct vnode *vp);
void holdrelel(struct vnode *vp);
/* One more reference to a vnode. */
void vref(struct vnode *vp);
/* Drops a reference. */
void vrele(struct vnode *vp);
/* Marks a vnode as mapped executable. */
void vn_markexec(struct vnode *vp);
/* Whether the vnode's file system is mounted without execute permission. */
bool vn_noexec_mount(const struct vnode *vp);

#define REVOKEALL	0x0001	/* revoke the vnode's aliases too */
/* Revokes every access through vp. */
int VOP_REVOKE(struct vnode *vp, int flags);

KERNEL_END

#endif
