/*
 * swapctl: adding and removing swap devices and files, their priorities, the two record
 * formats user programs read them in, and the crash-dump device. Every configuration
 * change and report holds swap_syscall_lock; transfers run alongside and see a device
 * only once it is enabled.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/extent.h"
#include "kern/filio.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/sysent.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/cpu.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_swap.h"
#include "uvm/uvm_swapctl.h"

// Carries out the swapctl commands. sys_swapctl takes the lock around swapctl_locked, which
// answers the queries itself and for the rest checks for super-user, turns the argument into a
// locked vnode and hands it to swapctl_vnode. Adding links a pending device and lets swap_on size
// it, reserve pages and give it a drum range; removing has swap_off drain the slots before the
// record is torn down. A device holds its own vnode reference from swap_on to swap_off, apart from
// the one the command uses.
KERNEL_BEGIN

static_assert(sizeof(struct swapent) == 1048, "a swap record is 1048 bytes");
static_assert(offsetof(struct swapent, se_path) == 20, "the path follows the summary");

static int swap_on(struct proc *p, struct swapdev *sdp);
static int swap_off(struct proc *p, struct swapdev *sdp);

static struct ucred *
cred_of(struct proc *p)
{
	return p->p_cred->pc_ucred;
}

/* Fills up to count records (old summaries or full records) at buf; *nrecs the number. */
void
uvm_swap_stats(int cmd, char *buf, int count, register_t *nrecs)
{
	size_t size = cmd == SWAPCTL_OLDSTATS ? sizeof(struct oswapent) : sizeof(struct swapent);
	int n = 0;
	for (struct swappri *spp = list_first(&swap_priority); spp != nullptr;
	    spp = list_next(spp, &swappri::spi_swappri))
		for (struct swapdev *sdp = tailq_first(&spp->spi_swapdev);
		    sdp != nullptr && n < count; sdp = tailq_next(sdp, &swapdev::swd_next)) {
			// Brought up to date only here: with 4096-byte pages 3 slots in use are reported as 24
			// blocks.
			sdp->swd_inuse = sdp->swd_npginuse * (int)(PAGE_SIZE / DEV_BSIZE);
			// Both formats begin with the summary, so one copy serves both; the full record adds
			// the path at offset 20. Only swd_pathlen bytes of the path are written, so the caller
			// has to supply a zeroed buffer.
			memcpy(buf, &sdp->swd_ose, sizeof(struct oswapent));
			if (cmd != SWAPCTL_OLDSTATS)
				memcpy(reinterpret_cast<struct swapent *>(buf)->se_path, sdp->swd_path,
				    (size_t)sdp->swd_pathlen);
			buf += size;
			n++;
		}
	*nrecs = n;
}

static int
swapctl_locked(struct lwp *l, int cmd, uint32_t arg, int misc, register_t *retval)
{
	struct proc *p = l->l_proc;
	int error = 0;

	// Counting, listing and reading the dump device come before the suser check and need no
	// privilege.
	if (cmd == SWAPCTL_COUNT) {
		*retval = uvmexp.nswapdev;
		return 0;
	}
	if (cmd == SWAPCTL_OLDSTATS || cmd == SWAPCTL_STATS) {
		// Comparing as unsigned turns a negative misc into a huge number, so -1 asks for all
		// nswapdev records and cannot produce a negative size.
		uint32_t count = (uint32_t)misc < (uint32_t)uvmexp.nswapdev ? (uint32_t)misc :
		    (uint32_t)uvmexp.nswapdev;
		size_t len = (size_t)count *
		    (cmd == SWAPCTL_OLDSTATS ? sizeof(struct oswapent) : sizeof(struct swapent));
		/* Zeroed: the path's tail and the padding must not carry old heap bytes out. */
		char *kbuf = static_cast<char *>(malloc(len != 0 ? len : 1, M_TEMP,
		    M_WAITOK | M_ZEROED));
		register_t n = 0;
		uvm_swap_stats(cmd, kbuf, (int)count, &n);
		size_t used = (size_t)n *
		    (cmd == SWAPCTL_OLDSTATS ? sizeof(struct oswapent) : sizeof(struct swapent));
		error = used != 0 ? copyout(kbuf, uaddr_ptr(arg), used) : 0;
		free(kbuf, M_TEMP);
		if (error == 0)
			*retval = n;
		return error;
	}
	if (cmd == SWAPCTL_GETDUMP) {
		int32_t d = (int32_t)dumpdev;
		return copyout(&d, uaddr_ptr(arg), sizeof d);
	}
	if ((error = suser(cred_of(p), &p->p_acflag)) != 0)
		return error;

	struct vnode *vp;
	char *userpath = nullptr;
	size_t len = 0;
	if (arg == 0) {
		/* No root device (a diskless or root-less system): nothing to name. */
		if (rootvp == nullptr)
			return ENXIO;
		vp = rootvp;
		// vget leaves the vnode locked and referenced, as namei does with LOCK_LEAF below, so both
		// ways end in the same vput.
		if (vget(vp, LK_EXCLUSIVE) != 0)
			return EBUSY;
		if (cmd == SWAPCTL_ADD) {
			static const char miniroot[] = "miniroot";
			userpath = static_cast<char *>(malloc(sizeof miniroot, M_TEMP, M_WAITOK));
			memcpy(userpath, miniroot, sizeof miniroot);
			len = sizeof miniroot;
		}
	} else {
		struct lookup_request nd = {};
		nd.component.nameiop = LOOKUP;
		nd.component.flags = FOLLOW | LOCK_LEAF;
		nd.component.proc = p;
		nd.component.cred = cred_of(p);
		// Adding needs the path again for the device record, so it is copied in once and looked up
		// from that copy; the name looked up and the name recorded are then the same. Other
		// commands let namei read it from user space.
		if (cmd == SWAPCTL_ADD) {
			userpath = static_cast<char *>(malloc(SWAP_PATH_MAX, M_TEMP, M_WAITOK));
			if ((error = copyinstr(uaddr_ptr(arg), userpath, SWAP_PATH_MAX, &len)) != 0) {
				free(userpath, M_TEMP);
				return error;
			}
			nd.path = userpath;
			nd.segment = UIO_SYSSPACE;
		} else {
			nd.path = static_cast<const char *>(uaddr_ptr(arg));
			nd.segment = UIO_USERSPACE;
		}
		if ((error = namei(&nd)) != 0) {
			if (userpath != nullptr)
				free(userpath, M_TEMP);
			return error;
		}
		vp = nd.vp;
	}

	error = swapctl_vnode(p, cmd, vp, userpath, len, misc);
	if (userpath != nullptr)
		free(userpath, M_TEMP);
	vput(vp);
	return error;
}

int
swapctl_vnode(struct proc *p, int cmd, struct vnode *vp, const char *path, size_t len,
    int misc)
{
	struct swapdev *sdp;
	struct swappri *spp;
	int error = 0;
	switch (cmd) {
	case SWAPCTL_PRIORITY:
		// Allocated before the device leaves its list, because malloc may sleep and
		// swap_slot_device must not miss a device whose slots are in use.
		spp = static_cast<struct swappri *>(malloc(sizeof *spp, M_VMSWAP, M_WAITOK));
		if ((sdp = swaplist_find(vp, true)) == nullptr) {
			error = ENOENT;
			free(spp, M_VMSWAP);
			break;
		}
		swaplist_insert(sdp, spp, misc);
		swaplist_trim();
		break;

	case SWAPCTL_ADD: {
		if (swaplist_find(vp, false) != nullptr)
			return EBUSY;
		sdp = static_cast<struct swapdev *>(malloc(sizeof *sdp, M_VMSWAP,
		    M_WAITOK | M_ZEROED));
		spp = static_cast<struct swappri *>(malloc(sizeof *spp, M_VMSWAP, M_WAITOK));
		// Pending and not enabled, the device is in the list but is passed over by uvm_swap_alloc
		// and swap_slot_device until swap_on finishes.
		sdp->swd_flags = SWAPF_PENDING;
		sdp->swd_vp = vp;
		sdp->swd_dev = vp->v_type == VBLK ? (int32_t)vp->v_rdev : (int32_t)NODEV;
		sdp->swd_tab = static_cast<struct bufq *>(malloc(sizeof(struct bufq), M_VMSWAP,
		    M_WAITOK | M_ZEROED));
		bufq_alloc(sdp->swd_tab, BUFQ_METHOD_DISKSORT | BUFQ_SORT_RAWBLOCK);
		swaplist_insert(sdp, spp, misc);
		sdp->swd_pathlen = (int)len;
		sdp->swd_path = static_cast<char *>(malloc(len, M_VMSWAP, M_WAITOK));
		size_t done;
		if (copystr(path, sdp->swd_path, len, &done) != 0)
			panic("swapctl: copystr");
		// swap_on undoes its own open and extent when it fails, so only what was set up here is
		// taken back. swaplist_trim frees the priority record if no other device shares it.
		if ((error = swap_on(p, sdp)) != 0) {
			(void)swaplist_find(vp, true);
			swaplist_trim();
			bufq_free(sdp->swd_tab);
			free(sdp->swd_tab, M_VMSWAP);
			free(sdp->swd_path, M_VMSWAP);
			free(sdp, M_VMSWAP);
		}
		break;
	}

	case SWAPCTL_REMOVE:
		if ((sdp = swaplist_find(vp, false)) == nullptr)
			return ENXIO;
		// Neither flag set means the device is still being added.
		if ((sdp->swd_flags & (SWAPF_INUSE | SWAPF_ENABLED)) == 0)
			return EBUSY;
		error = swap_off(p, sdp);
		break;

	case SWAPCTL_SETDUMP:
		if (vp->v_type != VBLK)
			return ENOTBLK;
		dumpdev = vp->v_rdev;
		cpu_dumpconf();
		break;

	default:
		error = EINVAL;
	}
	return error;
}

int
sys_swapctl(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_swapctl_args *>(v);
	(void)lockmgr(&swap_syscall_lock, LK_EXCLUSIVE, nullptr);
	int error = swapctl_locked(l, uap->cmd, uap->arg, uap->misc, retval);
	(void)lockmgr(&swap_syscall_lock, LK_REQ_RELEASE, nullptr);
	return error;
}

static int swapdev_counter;

static int
swap_on(struct proc *p, struct swapdev *sdp)
{
	struct vnode *vp = sdp->swd_vp;
	int error;
	int nblocks = 0;
	// The root device is taken as open already, so it is neither opened here nor closed on the
	// error path or in swap_off.
	if (vp != rootvp && (error = VOP_OPEN(vp, FREAD | FWRITE, cred_of(p), p)) != 0)
		return error;

	struct vattr va;
	switch (vp->v_type) {
	case VBLK: {
		const struct bdevsw *bdev = bdevsw_lookup((dev_t)sdp->swd_dev);
		if (bdev == nullptr || bdev->d_psize == nullptr ||
		    (nblocks = (*bdev->d_psize)((dev_t)sdp->swd_dev)) == -1) {
			error = ENXIO;
			goto bad;
		}
		break;
	}
	case VREG: {
		if ((error = VOP_GETATTR(vp, &va, cred_of(p), p)) != 0)
			goto bad;
		nblocks = (int)(va.va_size / DEV_BSIZE);
		struct mount *mp = vp->v_mount;
		if ((error = mp->mnt_op->vfs_statvfs(mp, &mp->mnt_stat, p)) != 0)
			goto bad;
		sdp->swd_bsize = (int)mp->mnt_stat.f_iosize;
		// The ceiling swap_file_start keeps to: 2 sub-transfers in flight over NFS, 8 on other
		// file systems.
		sdp->swd_maxactive = nfsv2_vnodeop_p != nullptr && vp->v_op == nfsv2_vnodeop_p ?
		    2 : 8;
		break;
	}
	default:
		error = ENXIO;
		goto bad;
	}

	{
		sdp->swd_nblks = nblocks;
		int npages = (int)((int64_t)nblocks * DEV_BSIZE / PAGE_SIZE);
		int addr, size;
		if (vp->v_type == VBLK) {
			// Page 0 of a disk is set aside for the label: 1000 pages leave 999. A file has no
			// label, so its pages count from 0.
			addr = 1;
			size = npages - 1;
		} else {
			addr = 0;
			size = npages;
		}
		if (size < 1) {
			error = EINVAL;
			goto bad;
		}
		/* A hole has no disk block to hold swap data: refuse such files whole. */
		if (vp->v_type == VREG && sdp->swd_bsize > 0) {
			// Rounded up, so a partial last block is checked too: 5 pages of 4096 bytes in
			// 8192-byte blocks make 3. One VOP_BMAP answer covers 1 + run blocks, so a run of 7
			// moves b on by 8.
			int64_t nfsblocks = ((int64_t)npages * PAGE_SIZE + sdp->swd_bsize - 1) /
			    sdp->swd_bsize;
			for (int64_t b = 0; b < nfsblocks; ) {
				struct vnode *devvp = nullptr;
				daddr_t bn;
				int run = 0;
				if ((error = VOP_BMAP(vp, (daddr_t)b, &devvp, &bn, &run)) != 0)
					goto bad;
				if (bn == (daddr_t)-1) {
					error = EINVAL;
					goto bad;
				}
				b += 1 + run;
			}
		}

		snprintf(sdp->swd_exname, sizeof sdp->swd_exname, "swap0x%04x",
		    swapdev_counter++);
		// The extent covers reserved pages as well, so an extent number plus swd_drumoffset is the
		// slot without any correction. Reserved pages are simply allocated here and not given
		// back.
		sdp->swd_ex = extent_create(sdp->swd_exname, 0, (uint32_t)npages - 1, M_VMSWAP,
		    nullptr, 0, EX_SLEEPOK);
		if (vp->v_type == VBLK &&
		    extent_alloc_region(sdp->swd_ex, 0, (uint32_t)addr, EX_SLEEPOK) != 0)
			panic("disklabel region");

		if (vp == rootvp) {
			struct mount *mp = rootvnode != nullptr ? rootvnode->v_mount : nullptr;
			int64_t rootblocks = 0;
			if (mp != nullptr)
				rootblocks = (int64_t)mp->mnt_stat.f_blocks *
				    (int64_t)(mp->mnt_stat.f_frsize / DEV_BSIZE);
			// Adds 1/32, 1/64 and 1/128 to the file system's size: 12800 blocks become 12800 + 400
			// + 200 + 100 = 13500, which is 1688 pages of 4096 bytes after rounding up.
			rootblocks += (rootblocks >> 5) + (rootblocks >> 6) + (rootblocks >> 7);
			int rootpages = (int)((rootblocks * DEV_BSIZE + PAGE_SIZE - 1) / PAGE_SIZE);
			/* A super-user's request fails rather than stopping the system. */
			if (rootpages > size) {
				error = EINVAL;
				goto bad;
			}
			if (extent_alloc_region(sdp->swd_ex, (uint32_t)addr, (uint32_t)rootpages,
			    EX_SLEEPOK) != 0)
				panic("swap_on: unable to preserve miniroot");
			size -= rootpages;
			printf("Preserved %d pages of miniroot ", rootpages);
			printf("leaving %d pages of swap\n", size);
		}

		// The last step that can fail with an error; what follows succeeds or panics, so the bad
		// path has no anons to take back.
		if ((error = uvm_anon_add(size)) != 0)
			goto bad;

		// This reference outlives the caller's vput; swap_off drops it with vrele.
		vref(vp);
		uint32_t result;
		if (extent_alloc(swapmap, (uint32_t)npages, 1, 0, EX_SLEEPOK, &result) != 0)
			panic("swapdrum_add");
		sdp->swd_drumoffset = (int)result;
		sdp->swd_drumsize = npages;
		sdp->swd_usable = size;
		// The drum range is set before pending is cleared, since swap_slot_device relies on it
		// from then on.
		sdp->swd_flags &= ~SWAPF_PENDING;
		sdp->swd_flags |= SWAPF_INUSE | SWAPF_ENABLED;
		uvmexp.swpages += size;
		uvmexp.swpg_avail += size;
		return 0;
	}

bad:
	// Still null if the failure came before extent_create, as the record was allocated zeroed.
	if (sdp->swd_ex != nullptr) {
		extent_destroy(sdp->swd_ex);
		sdp->swd_ex = nullptr;
	}
	if (vp != rootvp)
		(void)VOP_CLOSE(vp, FREAD | FWRITE, cred_of(p), p);
	return error;
}

static int
swap_off(struct proc *p, struct swapdev *sdp)
{
	// Stops new allocations before draining, or slots could fill up again behind the scan.
	// swpg_avail drops too, so uvm_swapisfull no longer counts on this device.
	sdp->swd_flags &= ~SWAPF_ENABLED;
	uvmexp.swpg_avail -= sdp->swd_usable;

	int start = sdp->swd_drumoffset, end = sdp->swd_drumoffset + sdp->swd_drumsize;
	// A non-zero result from either call means the range could not be emptied; the device then
	// goes back into service with its pages counted as available again.
	if (uao_swap_off(start, end) || anon_swap_off(start, end)) {
		sdp->swd_flags |= SWAPF_ENABLED;
		uvmexp.swpg_avail += sdp->swd_usable;
		return ENOMEM;
	}
	// Bad slots were not freed, so they alone may remain; their share of swpginuse is taken off
	// below.
	KASSERT(sdp->swd_npginuse == sdp->swd_npgbad);

	struct vnode *vp = sdp->swd_vp;
	if (vp != rootvp)
		(void)VOP_CLOSE(vp, FREAD | FWRITE, cred_of(p), p);
	vrele(vp);

	uvm_anon_remove(sdp->swd_usable);
	uvmexp.swpages -= sdp->swd_usable;
	uvmexp.swpginuse -= sdp->swd_npgbad;

	// Taken off the list before anything is freed, so no later walk can reach the freed record.
	if (swaplist_find(vp, true) == nullptr)
		panic("swap_off: swapdev not in list");
	swaplist_trim();

	(void)extent_free(swapmap, (uint32_t)sdp->swd_drumoffset, (uint32_t)sdp->swd_drumsize,
	    EX_SLEEPOK);
	extent_destroy(sdp->swd_ex);
	bufq_free(sdp->swd_tab);
	free(sdp->swd_tab, M_VMSWAP);
	free(sdp->swd_path, M_VMSWAP);
	free(sdp, M_VMSWAP);
	return 0;
}

KERNEL_END
