// The vnode life cycle: allocation and recycling, the use and hold counts with the free
// and hold lists they drive, cleaning a vnode into a dead one, device vnodes and their
// aliases, and the vnode lock rule.
//
// One CPU, no kernel preemption: the lists and the device hash change only between
// sleeps; code that sleeps finds its vnode again (the VXLOCK/VXWANT protocol, the
// restarts of vflush and checkalias).
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/buf.h"
#include "kern/kernel.h"
#include "kern/lockf.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/cred.h"
#include "kern/event.h"
#include "kern/sched.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "miscfs/genfs/genfs.h"

KERNEL_BEGIN

int desiredvnodes = 778;
long numvnodes;
int prtactive;
int kinfo_vdebug = 1;
struct pool vnode_pool;
TailQHead<vnode> vnode_free_list = {nullptr, &vnode_free_list.tqh_first};
TailQHead<vnode> vnode_hold_list = {nullptr, &vnode_hold_list.tqh_first};
struct vnode *speclisth[SPECHSZ];
struct vnode *rootvnode, *rootvp;

const char vnode_flagbits[] =
    "\20\1ROOT\2TEXT\3SYSTEM\4ISTTY\5EXECMAP\6WRITEMAP\7WRITEMAPDIRTY\10VLOCKSWORK"
    "\11XLOCK\12XWANT\13BWAIT\14ALIASED\15DIROP\16LAYER\17ONWORKLIST\20DIRTY";

const char *const vnode_types[VNODE_NTYPES] = {
	"VNON", "VREG", "VDIR", "VBLK", "VCHR", "VLNK", "VSOCK", "VFIFO", "VBAD",
};

const uint32_t vttoif_tab[VNODE_NTYPES] = {
	0, 0100000, 0040000, 0060000, 0020000, 0120000, 0140000, 0010000, 0160000,
};

const char *const vnode_tags[VNODE_NTAGS] = {
	"VT_NON", "VT_UFS", "VT_NFS", "VT_MFS", "VT_MSDOSFS", "VT_LFS", "VT_LOFS",
	"VT_FDESC", "VT_PORTAL", "VT_NULL", "VT_UMAP", "VT_KERNFS", "VT_PROCFS", "VT_AFS",
	"VT_ISOFS", "VT_UNION", "VT_ADOSFS", "VT_EXT2FS", "VT_CODA", "VT_FILECORE",
	"VT_NTFS", "VT_VFS", "VT_OVERLAY", "VT_SMBFS", "VT_PTYFS",
};

namespace {

struct proc *
curproc_or_null()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

bool
on_unused_list(const struct vnode *vp)
{
	return vp->v_freelist.tqe_prev != VNODE_OFFLIST && vp->v_freelist.tqe_prev != nullptr;
}

TailQHead<vnode> *
unused_list_of(const struct vnode *vp)
{
	return vp->v_holdcnt > 0 ? &vnode_hold_list : &vnode_free_list;
}

void
unused_list_remove(TailQHead<vnode> *list, struct vnode *vp)
{
	tailq_remove(list, vp, &vnode::v_freelist);
	vp->v_freelist.tqe_prev = VNODE_OFFLIST;
}

/* An unused vnode goes to the tail of the list its holds choose. */
void
unused_list_append(struct vnode *vp)
{
	tailq_insert_tail(unused_list_of(vp), vp, &vnode::v_freelist);
}

/* Its resident pages stop counting as executable pages. */
void
exec_pages_to_file(struct vnode *vp)
{
	if (vp->v_flag & VEXECMAP) {
		uvmexp.exec_pages -= vp->v_uobj.uo_npages;
		uvmexp.file_pages += vp->v_uobj.uo_npages;
	}
}

/*
 * Takes one unused vnode for recycling: the free list first, then the hold list; not a
 * vnode being cleaned, not a locked layer vnode, and only where a write section may be
 * entered without waiting. Cleans it unless it is already dead.
 */
struct vnode *
vnode_take_unused(struct proc *p)
{
	TailQHead<vnode> *lists[] = {&vnode_free_list, &vnode_hold_list};
	struct vnode *vp = nullptr;
	TailQHead<vnode> *list = nullptr;
	struct mount *mp = nullptr;

	for (TailQHead<vnode> *l : lists) {
		for (vp = tailq_first(l); vp != nullptr; vp = tailq_next(vp, &vnode::v_freelist)) {
			if (vp->v_flag & VXLOCK)
				continue;
			if ((vp->v_flag & VLAYER) && VOP_ISLOCKED(vp))
				continue;
			mp = nullptr;
			if (vn_begin_write(vp, &mp, WG_NOWAIT) != 0)
				continue;
			break;
		}
		if (vp != nullptr) {
			list = l;
			break;
		}
	}
	if (vp == nullptr)
		return nullptr;

	if (vp->v_usecount != 0)
		panic("free vnode isn't, vp %p", vp);
	unused_list_remove(list, vp);
	vp->v_lease = nullptr;
	if (vp->v_type != VBAD)
		vgonel(vp, p);
	vn_finished_write(mp, 0);

	if (vp->v_data != nullptr || vp->v_uobj.uo_npages != 0 ||
	    !tailq_empty(&vp->v_uobj.memq))
		panic("cleaned vnode isn't, vp %p", vp);
	if (vp->v_numoutput)
		panic("clean vnode has pending I/O's, vp %p", vp);
	KASSERT((vp->v_flag & VONWORKLST) == 0);
	return vp;
}

/* Fresh from the pool without sleeping: cleared, a vnode memory object, counted. */
struct vnode *
vnode_alloc_fresh()
{
	auto *vp = static_cast<struct vnode *>(pool_get(&vnode_pool, PR_NOSLEEP));
	if (vp == nullptr)
		return nullptr;
	memset(vp, 0, sizeof(*vp));
	vp->v_uobj.pgops = &uvm_vnodeops;
	tailq_init(&vp->v_uobj.memq);
	vp->v_freelist.tqe_prev = VNODE_OFFLIST;
	numvnodes++;
	return vp;
}

/* Step 6 of getnewvnode: a vnode of the caller's class, on its mount, in use once. */
void
vnode_init_for(struct vnode *vp, enum vtagtype tag, struct mount *mp, vop_t *vops)
{
	vp->v_vnlock = &vp->v_lock;
	vp->v_type = VNON;
	lockinit(&vp->v_lock, PVFS, "vnlock", 0, 0);
	KASSERT(list_empty(&vp->v_dnclist));
	KASSERT(list_empty(&vp->v_nclist));
	vp->v_tag = tag;
	vp->v_op = vops;
	insmntque(vp, mp);
	vp->v_usecount = 1;
	vp->v_data = nullptr;
	vp->v_size = VSIZENOTSET;
}

} // namespace

void
vntblinit(void)
{
	pool_init(&vnode_pool, sizeof(struct vnode), 0, 0, 0, "vnodepl", &pool_allocator_nointr);
	tailq_init(&vnode_free_list);
	tailq_init(&vnode_hold_list);
	tailq_init(&mountlist);
	vn_initialize_syncerd();
}

int
getnewvnode(enum vtagtype tag, struct mount *mp, vop_t *vops, struct vnode **vpp)
{
	static int toggle;
	struct proc *p = curproc_or_null();

	for (;;) {
		/* 1. The caller itself may be unmounting mp (EDEADLK): it may go on. */
		int error = 0;
		if (mp != nullptr) {
			error = vfs_busy(mp, LK_OPT_RECURSEFAIL, nullptr);
			if (error && error != EDEADLK)
				return error;
		}

		/* 2. Grow only every other time when just held vnodes are left, never far. */
		toggle ^= 1;
		if (numvnodes > 2L * desiredvnodes)
			toggle = 0;

		/* 3, 4. */
		bool tryalloc = numvnodes < desiredvnodes ||
		    (tailq_empty(&vnode_free_list) &&
			(tailq_empty(&vnode_hold_list) || toggle));
		struct vnode *vp = tryalloc ? vnode_alloc_fresh() : nullptr;
		if (vp == nullptr) {
			vp = vnode_take_unused(p);
			if (vp != nullptr) {
				vp->v_flag = 0;
				vp->v_un.vu_mountedhere = nullptr;
			}
		}

		/* 5. */
		if (vp == nullptr) {
			if (mp != nullptr && error != EDEADLK)
				vfs_unbusy(mp);
			if (tryalloc) {
				printf("WARNING: unable to allocate new vnode, retrying...\n");
				(void)tsleep(&lbolt, PRIBIO, "newvn", 0);
				continue;
			}
			tablefull("vnode", "increase kern.maxvnodes or NVNODE");
			*vpp = nullptr;
			return ENFILE;
		}

		/* 6. */
		vnode_init_for(vp, tag, mp, vops);
		*vpp = vp;
		if (mp != nullptr && error != EDEADLK)
			vfs_unbusy(mp);
		return 0;
	}
}

void
ungetnewvnode(struct vnode *vp)
{
	if (vp->v_usecount != 1)
		panic("ungetnewvnode: busy vnode");
	vp->v_usecount--;
	insmntque(vp, nullptr);
	vp->v_type = VBAD;
	tailq_insert_head(unused_list_of(vp), vp, &vnode::v_freelist);
}

void
insmntque(struct vnode *vp, struct mount *mp)
{
	if (mp != nullptr && (mp->mnt_iflag & IMNT_UNMOUNT) &&
	    (mp->mnt_flag & MNT_SOFTDEP) == 0 && vp->v_tag != VT_VFS)
		panic("insmntque into dying filesystem");
	if (vp->v_mount != nullptr)
		list_remove(vp, &vnode::v_mntvnodes);
	if ((vp->v_mount = mp) != nullptr)
		list_insert_head(&mp->mnt_vnodelist, vp, &vnode::v_mntvnodes);
}

int
vfs_drainvnodes(long target, struct proc *p)
{
	while (numvnodes > target) {
		struct vnode *vp = vnode_take_unused(p);
		if (vp == nullptr)
			return EBUSY;
		pool_put(&vnode_pool, vp);
		numvnodes--;
	}
	return 0;
}

int
vget(struct vnode *vp, int flags)
{
	/* A vnode being cleaned is gone for the caller: it must look the file up again. */
	if (vp->v_flag & VXLOCK) {
		if (flags & LK_OPT_NOWAIT)
			return EBUSY;
		vp->v_flag |= VXWANT;
		(void)ltsleep(vp, PINOD | PNORELOCK, "vget", 0, nullptr);
		return ENOENT;
	}
	if (vp->v_usecount == 0 && on_unused_list(vp))
		unused_list_remove(unused_list_of(vp), vp);
	if (++vp->v_usecount == 0) {
		vprint("vget", vp);
		panic("vget: usecount overflow, vp %p", vp);
	}
	if (flags & LK_TYPE_MASK) {
		int error = vn_lock(vp, flags | LK_OPT_INTERLOCK);
		if (error != 0) {
			if (--vp->v_usecount == 0)
				unused_list_append(vp);
			return error;
		}
	}
	return 0;
}

void
vref(struct vnode *vp)
{
	if (vp->v_usecount <= 0)
		panic("vref used where vget required, vp %p", vp);
	vp->v_usecount++;
}

namespace {

/* The last use reference went: onto an unused list, executable pages back to files. */
void
vnode_last_release(struct vnode *vp, const char *badmsg, const char *panicmsg)
{
	if (vp->v_usecount < 0 || vp->v_writecount != 0) {
		vprint(badmsg, vp);
		panic(panicmsg, vp);
	}
	unused_list_append(vp);
	exec_pages_to_file(vp);
	vp->v_flag &= ~(VTEXT | VEXECMAP | VWRITEMAP);
}

} // namespace

void
vput(struct vnode *vp)
{
	if (vp == nullptr)
		panic("vput: null vp");
	if (--vp->v_usecount > 0) {
		VOP_UNLOCK(vp, 0);
		return;
	}
	vnode_last_release(vp, "vput: bad ref count", "vput: ref cnt");
	VOP_INACTIVE(vp, curproc_or_null());
}

void
vrele(struct vnode *vp)
{
	if (vp == nullptr)
		panic("vrele: null vp");
	if (--vp->v_usecount > 0)
		return;
	vnode_last_release(vp, "vrele: bad ref count", "vrele: ref cnt vp %p");
	if (vn_lock(vp, LK_REQ_EXCLUSIVE | LK_OPT_INTERLOCK) == 0)
		VOP_INACTIVE(vp, curproc_or_null());
}

void
vholdl(struct vnode *vp)
{
	if (vp->v_holdcnt++ == 0 && vp->v_usecount == 0 && on_unused_list(vp)) {
		tailq_remove(&vnode_free_list, vp, &vnode::v_freelist);
		tailq_insert_tail(&vnode_hold_list, vp, &vnode::v_freelist);
	}
}

void
holdrelel(struct vnode *vp)
{
	if (vp->v_holdcnt <= 0)
		panic("holdrelel: holdcnt vp %p", vp);
	if (--vp->v_holdcnt == 0 && vp->v_usecount == 0 && on_unused_list(vp)) {
		tailq_remove(&vnode_hold_list, vp, &vnode::v_freelist);
		tailq_insert_tail(&vnode_free_list, vp, &vnode::v_freelist);
	}
}

namespace {

/* Takes a cleaned device vnode out of its hash bucket, settling its aliases. */
void
spec_unhash(struct vnode *vp)
{
	struct vnode **vpp = vp->v_hashchain;
	if (vpp == nullptr) {
		/* Never hashed (a layer's device node): only its record goes. */
		free(vp->v_specinfo, M_VNODE);
		vp->v_specinfo = nullptr;
		return;
	}
	if (*vpp == vp) {
		*vpp = vp->v_specnext;
	} else {
		struct vnode *vq;
		for (vq = *vpp; vq != nullptr; vq = vq->v_specnext)
			if (vq->v_specnext == vp) {
				vq->v_specnext = vp->v_specnext;
				break;
			}
		if (vq == nullptr)
			panic("missing bdev");
	}
	if (vp->v_flag & VALIASED) {
		struct vnode *alias = nullptr;
		int count = 0;
		for (struct vnode *vq = *vpp; vq != nullptr; vq = vq->v_specnext) {
			if (vq->v_rdev != vp->v_rdev || vq->v_type != vp->v_type)
				continue;
			count++;
			alias = vq;
		}
		if (count == 0)
			panic("missing alias");
		if (count == 1)
			alias->v_flag &= ~VALIASED;
		vp->v_flag &= ~VALIASED;
	}
	free(vp->v_specinfo, M_VNODE);
	vp->v_specinfo = nullptr;
}

/* Step 5 of vclean: write or discard its buffers, close it, leave the device hash. */
void
vclean_close(struct vnode *vp, bool active, struct proc *p)
{
	struct mount *mp = nullptr;
	(void)vn_begin_write(vp, &mp, WG_WAIT | WG_LOWER);
	int error = vinvalbuf(vp, VINVAL_SAVE, NOCRED, p, 0, 0);
	vn_finished_write(mp, WG_LOWER);
	if (error)
		error = vinvalbuf(vp, 0, NOCRED, p, 0, 0);
	KASSERT(error == 0);
	if (active)
		(void)VOP_CLOSE(vp, 4, NOCRED, nullptr);
	bool device = (vp->v_type == VBLK || vp->v_type == VCHR) && vp->v_specinfo != nullptr;
	/*
	 * Advisory locks die with the file: a dead vnode can no longer unlock them at the
	 * last close. A device's list is in its specinfo, whatever class the vnode has; a
	 * file's is in its node, which only its class knows. Other types hold none, and a
	 * layer's locks are the lower file's, which lives on.
	 */
	if (device)
		lf_purge(&vp->v_specinfo->si_lockf);
	else if ((vp->v_type == VREG || vp->v_type == VDIR) && (vp->v_flag & VLAYER) == 0)
		(void)VOP_ADVLOCK(vp, nullptr, F_LOCKOP_PURGE, nullptr, 0);
	if (device)
		spec_unhash(vp);
}

} // namespace

void
vclean(struct vnode *vp, int flags, struct proc *p)
{
	/* 1, 2. An active vnode keeps an extra reference through the cleaning. */
	bool active = vp->v_usecount > 0;
	if (active && ++vp->v_usecount == 0) {
		vprint("vclean", vp);
		panic("vclean: usecount overflow");
	}
	if (vp->v_flag & VXLOCK)
		panic("vclean: deadlock, vp %p", vp);
	vp->v_flag |= VXLOCK;

	/* 3. */
	exec_pages_to_file(vp);
	vp->v_flag &= ~(VTEXT | VEXECMAP);

	/* 4. No holder or waiter of the vnode lock is left. */
	(void)VOP_LOCK(vp, LK_REQ_DRAIN | LK_OPT_INTERLOCK);

	/* 5. */
	if (flags & VCLEAN_CLOSE)
		vclean_close(vp, active, p);

	/* 6, 7. */
	if (active)
		(void)VOP_INACTIVE(vp, p);
	else
		(void)VOP_UNLOCK(vp, 0);
	if (VOP_RECLAIM(vp, p))
		panic("vclean: cannot reclaim, vp %p", vp);

	/* 8. */
	if (active && --vp->v_usecount <= 0) {
		if (vp->v_usecount < 0 || vp->v_writecount != 0) {
			vprint("vclean: bad ref count", vp);
			panic("vclean: ref cnt");
		}
		if (vp->v_holdcnt > 0)
			panic("vclean: not clean, vp %p", vp);
		tailq_insert_tail(&vnode_free_list, vp, &vnode::v_freelist);
	}

	/* 9. A dead vnode from here on. */
	KASSERT(vp->v_uobj.uo_npages == 0);
	cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	vp->v_op = dead_vnodeop_p;
	vp->v_tag = VT_NON;
	if (vp->v_klist != nullptr)
		knote(vp->v_klist, NOTE_REVOKE);

	/* 10. */
	vp->v_flag &= ~(VXLOCK | VLOCKSWORK);
	if (vp->v_flag & VXWANT) {
		vp->v_flag &= ~VXWANT;
		wakeup(vp);
	}
}

void
vgonel(struct vnode *vp, struct proc *p)
{
	/* Another thread is cleaning it and finishes the job. */
	if (vp->v_flag & VXLOCK) {
		vp->v_flag |= VXWANT;
		(void)ltsleep(vp, PINOD | PNORELOCK, "vgone", 0, nullptr);
		return;
	}
	vclean(vp, VCLEAN_CLOSE, p);
	KASSERT((vp->v_flag & VONWORKLST) == 0);
	if (vp->v_mount != nullptr)
		insmntque(vp, nullptr);
	vp->v_type = VBAD;

	/*
	 * Unused on the free list: back to the pool. In use it lives on as a dead vnode
	 * until its last release; off the lists its recycler keeps it.
	 */
	if (vp->v_usecount == 0 && on_unused_list(vp)) {
		if (vp->v_holdcnt > 0)
			panic("vgonel: not clean, vp %p", vp);
		unused_list_remove(&vnode_free_list, vp);
		numvnodes--;
		pool_put(&vnode_pool, vp);
	}
}

void
vgone(struct vnode *vp)
{
	vgonel(vp, curproc_or_null());
}

int
vrecycle(struct vnode *vp, struct simplelock *, struct proc *p)
{
	if (vp->v_usecount == 0) {
		vgonel(vp, p);
		return 1;
	}
	return 0;
}

int
vflush(struct mount *mp, struct vnode *skipvp, int flags)
{
	struct proc *p = curproc_or_null();
	int busy = 0;
	struct vnode *vp, *nvp;

loop:
	for (vp = list_first(&mp->mnt_vnodelist); vp != nullptr; vp = nvp) {
		/* It moved to another mount while the walk slept: start again. */
		if (vp->v_mount != mp)
			goto loop;
		nvp = list_next(vp, &vnode::v_mntvnodes);
		if (vp == skipvp)
			continue;
		if ((flags & VFLUSH_SKIP_SYSTEM) && (vp->v_flag & VSYSTEM))
			continue;
		if ((flags & VFLUSH_WRITERS_ONLY) &&
		    (vp->v_writecount == 0 || vp->v_type != VREG))
			continue;
		if (vp->v_usecount == 0) {
			vgonel(vp, p);
			continue;
		}
		if ((flags & VFLUSH_FORCE) == 0) {
			busy++;
			continue;
		}
		/* An open device lives on as an anonymous device vnode. */
		if (vp->v_type == VBLK || vp->v_type == VCHR) {
			vclean(vp, 0, p);
			vp->v_op = spec_vnodeop_p;
			insmntque(vp, nullptr);
		} else {
			vgonel(vp, p);
		}
	}
	return busy ? EBUSY : 0;
}

int
bdevvp(dev_t dev, struct vnode **vpp)
{
	return getdevvp(dev, vpp, VBLK);
}

int
cdevvp(dev_t dev, struct vnode **vpp)
{
	return getdevvp(dev, vpp, VCHR);
}

int
getdevvp(dev_t dev, struct vnode **vpp, enum vtype type)
{
	if (dev == NODEV) {
		*vpp = nullptr;
		return 0;
	}
	struct vnode *nvp;
	int error = getnewvnode(VT_NON, nullptr, spec_vnodeop_p, &nvp);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	struct vnode *vp = nvp;
	vp->v_type = type;
	if ((nvp = checkalias(vp, dev, nullptr)) != nullptr) {
		vput(vp);
		vp = nvp;
	}
	*vpp = vp;
	return 0;
}

namespace {

struct specinfo *
specinfo_alloc()
{
	for (;;) {
		auto *si = static_cast<struct specinfo *>(malloc(sizeof(struct specinfo), M_VNODE,
		    M_NOSLEEP | M_MAYFAIL));
		if (si != nullptr)
			return si;
		uvm_wait("checkalias");
	}
}

} // namespace

struct vnode *
checkalias(struct vnode *nvp, dev_t nvp_rdev, struct mount *mp)
{
	struct proc *p = curproc_or_null();
	if (nvp->v_type != VBLK && nvp->v_type != VCHR)
		return nullptr;

	struct vnode **vpp = &speclisth[SPECHASH(nvp_rdev)];
	struct vnode *vp;
loop:
	for (vp = *vpp; vp != nullptr; vp = vp->v_specnext) {
		if (nvp_rdev != vp->v_rdev || nvp->v_type != vp->v_type)
			continue;
		if (vp->v_usecount == 0) {
			vgonel(vp, p);
			goto loop;
		}
		if (vget(vp, LK_REQ_EXCLUSIVE | LK_OPT_SLEEPFAIL | LK_OPT_INTERLOCK) != 0)
			goto loop;
		break;
	}

	if (vp == nullptr || vp->v_tag != VT_NON || vp->v_type != VBLK) {
		struct specinfo *si = specinfo_alloc();
		si->si_rdev = nvp_rdev;
		si->si_hashchain = vpp;
		si->si_specnext = *vpp;
		si->si_mountpoint = nullptr;
		si->si_lockf = nullptr;
		si->si_cow_slock = 0;
		slist_init(&si->si_cow_handler);
		si->si_cow_req = 0;
		si->si_cow_count = 0;
		nvp->v_specinfo = si;
		*vpp = nvp;
		if (vp != nullptr) {
			nvp->v_flag |= VALIASED;
			vp->v_flag |= VALIASED;
			vput(vp);
		}
		return nullptr;
	}

	/* An anonymous block vnode (a root or swap device) is handed over. */
	VOP_UNLOCK(vp, 0);
	vclean(vp, 0, p);
	vp->v_op = nvp->v_op;
	vp->v_tag = nvp->v_tag;
	vp->v_vnlock = &vp->v_lock;
	lockinit(&vp->v_lock, PVFS, "vnlock", 0, 0);
	nvp->v_type = VNON;
	insmntque(vp, mp);
	return vp;
}

int
vfinddev(dev_t dev, enum vtype type, struct vnode **vpp)
{
	for (struct vnode *vp = speclisth[SPECHASH(dev)]; vp != nullptr; vp = vp->v_specnext) {
		if (dev != vp->v_rdev || type != vp->v_type)
			continue;
		*vpp = vp;
		return 1;
	}
	return 0;
}

void
vdevgone(int maj, int minl, int minh, enum vtype type)
{
	for (int mn = minl; mn <= minh; mn++) {
		struct vnode *vp;
		if (vfinddev(makedev((uint32_t)maj, (uint32_t)mn), type, &vp))
			(void)VOP_REVOKE(vp, REVOKEALL);
	}
}

int
vcount(struct vnode *vp)
{
	if ((vp->v_flag & VALIASED) == 0)
		return vp->v_usecount;
loop:
	int count = 0;
	for (struct vnode *vq = *vp->v_hashchain; vq != nullptr; vq = vq->v_specnext) {
		if (vq->v_rdev != vp->v_rdev || vq->v_type != vp->v_type)
			continue;
		/* An alias nobody uses is eliminated; the count starts over. */
		if (vq->v_usecount == 0 && vq != vp && (vq->v_flag & VXLOCK) == 0) {
			vgone(vq);
			goto loop;
		}
		count += vq->v_usecount;
	}
	return count;
}

int
vfs_mountedon(struct vnode *vp)
{
	if (vp->v_specmountpoint != nullptr)
		return EBUSY;
	if (vp->v_flag & VALIASED) {
		for (struct vnode *vq = *vp->v_hashchain; vq != nullptr; vq = vq->v_specnext) {
			if (vq->v_rdev != vp->v_rdev || vq->v_type != vp->v_type)
				continue;
			if (vq->v_specmountpoint != nullptr)
				return EBUSY;
		}
	}
	return 0;
}

void
vattr_null(struct vattr *vap)
{
	uint64_t filerev = vap->va_filerev;
	uint32_t spare = vap->va_spare;
	memset(vap, 0xff, sizeof(*vap));
	vap->va_type = VNON;
	vap->va_vaflags = 0;
	vap->va_filerev = filerev;
	vap->va_spare = spare;
}

int
vn_lock(struct vnode *vp, int flags)
{
	int error;
	do {
		if (vp->v_flag & VXLOCK) {
			if (flags & LK_OPT_NOWAIT)
				return EBUSY;
			vp->v_flag |= VXWANT;
			(void)ltsleep(vp, PINOD | PNORELOCK, "vn_lock", 0, nullptr);
			error = ENOENT;
		} else {
			error = VOP_LOCK(vp, (flags & ~LK_RETRY) | LK_OPT_INTERLOCK);
			if (error == 0 || error == EDEADLK || error == EBUSY)
				return error;
		}
		flags &= ~LK_OPT_INTERLOCK;
	} while (flags & LK_RETRY);
	return error;
}

void
vn_markexec(struct vnode *vp)
{
	if (vp->v_flag & VEXECMAP)
		return;
	uvmexp.file_pages -= vp->v_uobj.uo_npages;
	uvmexp.exec_pages += vp->v_uobj.uo_npages;
	vp->v_flag |= VEXECMAP;
}

bool
vn_noexec_mount(const struct vnode *vp)
{
	return vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_NOEXEC) != 0;
}

namespace {

const char *
table_name(const char *const *names, int n, int v)
{
	return (v <= 0 || v >= n) ? "UNKNOWN" : names[v];
}

/* The names of the set flags, comma-separated. */
void
vnode_flag_names(uint32_t flags, char *buf, size_t len)
{
	size_t used = 0;
	buf[0] = '\0';
	const char *s = vnode_flagbits + 1;
	while (*s != '\0') {
		int bit = *s++;
		const char *name = s;
		while (*s > ' ')
			s++;
		if (flags & (1u << (bit - 1))) {
			size_t n = (size_t)(s - name);
			if (used != 0 && used + 1 < len)
				buf[used++] = ',';
			if (used + n < len) {
				memcpy(buf + used, name, n);
				used += n;
			}
			buf[used] = '\0';
		}
	}
}

} // namespace

void
vprint(const char *label, struct vnode *vp)
{
	if (label != nullptr)
		printf("%s: ", label);
	printf("tag %s(%d) type %s(%d), usecount %d, writecount %ld, refcount %ld,",
	    table_name(vnode_tags, VNODE_NTAGS, vp->v_tag), vp->v_tag,
	    table_name(vnode_types, VNODE_NTYPES, vp->v_type), vp->v_type, vp->v_usecount,
	    vp->v_writecount, vp->v_holdcnt);
	if (vp->v_flag != 0) {
		char buf[160];
		vnode_flag_names(vp->v_flag, buf, sizeof(buf));
		printf(" flags (%s)", buf);
	}
	if (vp->v_data == nullptr) {
		printf("\n");
	} else {
		printf("\n\t");
		(void)VOP_PRINT(vp);
	}
}

void
vfs_vnode_print(struct vnode *vp, int full, void (*pr)(const char *, ...))
{
	char buf[256];
	(*pr)("object %p pgops %p npages %d refs %d", &vp->v_uobj, vp->v_uobj.pgops,
	    vp->v_uobj.uo_npages, vp->v_uobj.uo_refcnt);
	bitmask_snprintf(vp->v_flag, vnode_flagbits, buf, sizeof(buf));
	(*pr)("\nVNODE flags %s\n", buf);
	(*pr)("mp %p numoutput %d size 0x%llx\n", vp->v_mount, vp->v_numoutput,
	    (unsigned long long)vp->v_size);
	(*pr)("data %p usecount %d writecount %ld holdcnt %ld numoutput %d\n", vp->v_data,
	    vp->v_usecount, vp->v_writecount, vp->v_holdcnt, vp->v_numoutput);
	(*pr)("tag %s(%d) type %s(%d) mount %p typedata %p\n",
	    table_name(vnode_tags, VNODE_NTAGS, vp->v_tag), vp->v_tag,
	    table_name(vnode_types, VNODE_NTYPES, vp->v_type), vp->v_type, vp->v_mount,
	    vp->v_un.vu_mountedhere);
	if (full) {
		(*pr)("clean bufs:\n");
		for (struct buf *bp = list_first(&vp->v_cleanblkhd); bp != nullptr;
		    bp = list_next(bp, &buf::b_vnbufs))
			(*pr)(" bp %p\n", bp);
		(*pr)("dirty bufs:\n");
		for (struct buf *bp = list_first(&vp->v_dirtyblkhd); bp != nullptr;
		    bp = list_next(bp, &buf::b_vnbufs))
			(*pr)(" bp %p\n", bp);
	}
}

int
vfs_getuserstr(struct uio *uio, char *buf, int *lenp)
{
	if (uio->uio_offset != 0)
		return EINVAL;
	size_t xlen = uio->uio_resid;
	if (xlen > (size_t)*lenp)
		return EMSGSIZE;
	int error = uiomove(buf, xlen, uio);
	if (error != 0)
		return error;
	uio->uio_offset = 0;
	buf[xlen] = '\0';
	xlen = strlen(buf);
	if (xlen > 0 && buf[xlen - 1] == '\n')
		buf[--xlen] = '\0';
	*lenp = (int)xlen;
	return 0;
}

const struct vfs_name_entry *
vfs_findname(const struct vfs_name_entry *tab, const char *buf, int buflen)
{
	/* The name and its terminator: no table name is read past its end. */
	for (; tab->vn_name != nullptr; tab++)
		if (strlen(tab->vn_name) == (size_t)buflen && memcmp(buf, tab->vn_name, (size_t)buflen) == 0 &&
		    buf[buflen] == '\0')
			return tab;
	return nullptr;
}

KERNEL_END
