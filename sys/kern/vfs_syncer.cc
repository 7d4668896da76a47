// The syncer: the wheel of work lists, the "ioflush" thread that walks it, and the
// syncer vnodes that sync whole mounts lazily. Buffer completion requeues vnodes from
// interrupt level, so the wheel changes only at splbio.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/syncer.h"
#include "kern/time.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "miscfs/genfs/genfs.h"

// Spreads delayed vnode writes over time by queuing vnodes on a circular array of lists.
// sched_sync runs syncer_pass about once a second; a pass advances syncer_slot, drains the list it
// left and puts back what it could not sync. A mount's syncer vnode sits on the same wheel, and
// its lazy fsync syncs the whole file system. The slot and the lists are shared with interrupt
// level and touched at splbio, but the syncs run outside it. vn_initialize_syncerd has to run
// before anything is queued.
KERNEL_BEGIN

int syncdelay = 30;		/* requeue delay; the period of a mount's syncer vnode */
// Its address is also the channel sched_sync sleeps on.
int syncer_rush;		/* extra passes requested */
long syncer_rush_requests;
struct proc *updateproc;
struct lock syncer_lock;
ListHead<vnode> *syncer_wheel;
int syncer_slot;

namespace {

/* Where the next mount's syncer vnode goes: 16, 8, 24, 4, 12, 20, 28, 2, 6 ... */
int syncer_start, syncer_increment, syncer_next;

void
wheel_unlink(struct vnode *vp)
{
	list_remove(vp, &vnode::v_synclist);
}

struct proc *
current_proc(void)
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

struct ucred *
current_cred(void)
{
	struct proc *p = current_proc();
	return p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
}

/* Step 3 of a pass: one vnode of the slot. */
void
sync_one(ListHead<vnode> *slp, struct vnode *vp)
{
	struct mount *mp;
	// Neither the gate nor the lock is waited for, as one busy vnode would stall the whole slot. A
	// refusal leaves the vnode at the head for the requeue below.
	if (vn_begin_write(vp, &mp, WG_NOWAIT) == 0) {
		if (vn_lock(vp, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT) == 0) {
			(void)VOP_FSYNC(vp, current_cred(), FSYNC_LAZY, 0, 0, current_proc());
			VOP_UNLOCK(vp, 0);
		}
		vn_finished_write(mp, 0);
	}
	// Moving the head away is what lets syncer_pass's loop reach an empty list.
	SplGuard s(splbio());
	/* Still first: not synced now, or its fsync left it here. */
	if (list_first(slp) == vp)
		vn_syncer_add_to_worklist(vp, syncdelay);
}

int
sync_fsync(void *v)
{
	auto *ap = static_cast<struct vop_fsync_args *>(v);
	struct vnode *syncvp = ap->a_vp;
	struct mount *mp = syncvp->v_mount;
	if ((ap->a_flags & FSYNC_LAZY) == 0)
		return 0;
	// Requeued before anything can fail, so a busy mount is tried again later instead of falling
	// off the wheel.
	vn_syncer_add_to_worklist(syncvp, syncdelay);
	if (vfs_busy(mp, LK_OPT_NOWAIT, nullptr) != 0)
		return 0;
	struct mount *wmp = mp;
	if (vn_begin_write(nullptr, &wmp, WG_NOWAIT) == 0) {
		int asyncflag = mp->mnt_flag & MNT_ASYNC;
		mp->mnt_flag &= ~MNT_ASYNC;
		(void)(*mp->mnt_op->vfs_sync)(mp, MNT_LAZY, ap->a_cred, ap->a_p);
		if (asyncflag)
			mp->mnt_flag |= MNT_ASYNC;
		vn_finished_write(wmp, 0);
	}
	vfs_unbusy(mp);
	return 0;
}

int
sync_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	VOP_UNLOCK(ap->a_vp, 0);
	return 0;
}

int
sync_reclaim(void *)
{
	return 0;
}

int
sync_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	printf("syncer vnode");
	if (ap->a_vp->v_vnlock != nullptr)
		lockmgr_printinfo(ap->a_vp->v_vnlock);
	printf("\n");
	return 0;
}

const struct vnodeop_entry sync_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_close_desc, genfs_nullop},
	{&vop_fsync_desc, sync_fsync},
	{&vop_inactive_desc, sync_inactive},
	{&vop_reclaim_desc, sync_reclaim},
	{&vop_lock_desc, genfs_nolock},
	{&vop_unlock_desc, genfs_nounlock},
	{&vop_islocked_desc, genfs_noislocked},
	{&vop_print_desc, sync_print},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace


extern const struct vnodeop_opv_desc sync_vnodeop_opv_desc = {&sync_vnodeop_p,
    sync_vnodeop_entries};

void
vn_initialize_syncerd(void)
{
	syncer_wheel = static_cast<ListHead<vnode> *>(malloc(
	    syncer_slot_count * sizeof(ListHead<vnode>), M_VNODE, M_WAITOK | M_ZEROED));
	for (int i = 0; i < syncer_slot_count; i++)
		list_init(&syncer_wheel[i]);
	lockinit(&syncer_lock, PVFS, "synclk", 0, 0);
}

void
vn_syncer_add_to_worklist(struct vnode *vp, int delay)
{
	SplGuard s(splbio());
	/* 1. Never on two slots. */
	if (vp->v_flag & VONWORKLST)
		wheel_unlink(vp);
	/* 2. */
	if (delay > syncer_maxdelay - 2)
		delay = syncer_maxdelay - 2;
	// A running pass has already moved syncer_slot on, so a delay of the slot count minus one
	// would land in the list being drained. With 32 slots, draining slot 5 leaves syncer_slot at
	// 6, and a delay of 30 gives 36 % 32 = 4.
	int slot = (syncer_slot + delay) % syncer_slot_count;
	/* 3. */
	list_insert_head(&syncer_wheel[slot], vp, &vnode::v_synclist);
	vp->v_flag |= VONWORKLST;
}

void
vn_syncer_remove_from_worklist(struct vnode *vp)
{
	SplGuard s(splbio());
	if (vp->v_flag & VONWORKLST) {
		vp->v_flag &= ~VONWORKLST;
		wheel_unlink(vp);
	}
}

/* One pass over the next slot; how sched_sync spends each second. */
void
syncer_pass(void)
{
	/* 1. */
	ListHead<vnode> *slp;
	{
		SplGuard s(splbio());
		slp = &syncer_wheel[syncer_slot];
		if (++syncer_slot == syncer_slot_count)
			syncer_slot = 0;
	}
	/* 2. */
	(void)lockmgr(&syncer_lock, LK_REQ_EXCLUSIVE, nullptr);
	/* 3. */
	for (;;) {
		struct vnode *vp;
		{
			SplGuard s(splbio());
			vp = list_first(slp);
		}
		if (vp == nullptr)
			break;
		sync_one(slp, vp);
	}
	/* 4. */
	if (bioops.io_sync != nullptr)
		(*bioops.io_sync)(nullptr);
	/* 5. */
	(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
}

void
sched_sync(void *)
{
	updateproc = current_proc();
	for (;;) {
		time_t starttime = time.tv_sec;
		syncer_pass();
		/* 6. A pass longer than a second starts the next at once. */
		if (syncer_rush > 0) {
			syncer_rush--;
			continue;
		}
		if (time.tv_sec == starttime)
			(void)tsleep(&syncer_rush, PPAUSE, "syncer", hz);
	}
}

int
speedup_syncer(void)
{
	// With syncdelay 30 the backlog stops at 15; further requests get 0 until a pass uses one up.
	if (syncer_rush >= syncdelay / 2)
		return 0;
	syncer_rush++;
	wakeup(&syncer_rush);
	syncer_rush_requests++;
	return 1;
}

int
vfs_allocate_syncvnode(struct mount *mp)
{
	/* 1. */
	struct vnode *vp;
	int error = getnewvnode(VT_VFS, mp, sync_vnodeop_p, &vp);
	if (error)
		return error;
	/* 2. */
	vp->v_writecount = 1;
	vp->v_type = VNON;
	/* 3. */
	syncer_next += syncer_increment;
	// With a maxdelay of 32, the first call gets start 16, increment 32 and next 16. Then 48 is
	// too far, so start is 8 and increment 16, giving 8 and 24; 40 is too far again, giving 4 and
	// steps of 8.
	if (syncer_next == 0 || syncer_next > syncer_maxdelay) {
		syncer_start /= 2;
		syncer_increment /= 2;
		if (syncer_start == 0) {
			syncer_start = syncer_maxdelay / 2;
			syncer_increment = syncer_maxdelay;
		}
		syncer_next = syncer_start;
	}
	/* 4. */
	vn_syncer_add_to_worklist(vp, syncdelay > 0 ? syncer_next % syncdelay : 0);
	mp->mnt_syncer = vp;
	return 0;
}

void
vfs_deallocate_syncvnode(struct mount *mp)
{
	// The mount must still have its syncer vnode. It leaves the wheel before its reference goes,
	// or a pass could find a dead vnode there.
	struct vnode *vp = mp->mnt_syncer;
	mp->mnt_syncer = nullptr;
	vn_syncer_remove_from_worklist(vp);
	vp->v_writecount = 0;
	vrele(vp);
	vgone(vp);
}

KERNEL_END
