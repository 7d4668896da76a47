/*
 * Snapshots of a mounted file system. This kernel does not create them: they come only
 * from the image builder, and a request to take one is declined. Those already on a
 * file system are kept true: while one is active, every block about to be overwritten
 * or freed is first copied into (or taken over by) each snapshot that still needs it.
 *
 * A snapshot's pointers are markers (1, 2), its own address (a claimed block) or a
 * copy's address; UFS1 pointers are read unsigned so that no marker or address turns
 * negative on the way to 64 bits. All active snapshots of a mount share one lock, so
 * only one thread allocates into them at a time; a lock attempt that slept restarts
 * the scan, since the list and the pointers may have changed meanwhile.
 */
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/kernel.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_object.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/dinode.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

KERNEL_BEGIN

namespace {

constexpr uint64_t SNAP_NO_COPY = 1;	/* no copy needed */
constexpr uint64_t SNAP_OWN_BLOCK = 2;	/* a snapshot's own block: metadata writes only */
constexpr int SNAPLK_PRIO = 20;

int64_t *
hints_of(const struct inode *ip)
{
	return static_cast<int64_t *>(ip->i_snap_ext[0]);
}

bool
is_active(const struct inode *ip)
{
	return ip->i_snap_link.tqe_prev != nullptr;
}

struct ufsmount *
dev_ump(struct vnode *devvp)
{
	if (devvp == nullptr || devvp->v_type != VBLK || devvp->v_specinfo == nullptr)
		return nullptr;
	struct mount *mp = devvp->v_specmountpoint;
	return mp != nullptr && mp->mnt_data != nullptr ? VFSTOUFS(mp) : nullptr;
}

/* Blocks of the file system: a snapshot's logical blocks that stand for one. */
int64_t
fs_blocks(const struct superblock *fs)
{
	return (fs->fs_total_frags + fs->fs_frags_per_block - 1) / fs->fs_frags_per_block;
}

struct inode *
last_active(struct ufsmount *ump)
{
	struct inode *last = nullptr;
	for (struct inode *ip = ump->um_snapshots.tqh_first; ip != nullptr;
	     ip = ip->i_snap_link.tqe_next)
		last = ip;
	return last;
}

void
list_append(struct ufsmount *ump, struct inode *ip)
{
	ip->i_snap_link.tqe_next = nullptr;
	ip->i_snap_link.tqe_prev = ump->um_snapshots.tqh_last;
	*ump->um_snapshots.tqh_last = ip;
	ump->um_snapshots.tqh_last = &ip->i_snap_link.tqe_next;
}

void
list_remove(struct ufsmount *ump, struct inode *ip)
{
	if (ip->i_snap_link.tqe_next != nullptr)
		ip->i_snap_link.tqe_next->i_snap_link.tqe_prev = ip->i_snap_link.tqe_prev;
	else
		ump->um_snapshots.tqh_last = ip->i_snap_link.tqe_prev;
	*ip->i_snap_link.tqe_prev = ip->i_snap_link.tqe_next;
	ip->i_snap_link.tqe_next = nullptr;
	ip->i_snap_link.tqe_prev = nullptr;
}

/* Removes slot i of the superblock list, moving the later numbers down. */
void
drop_slot(struct superblock *fs, int i)
{
	int j = i;
	for (; j + 1 < FSMAXSNAP && fs->fs_snapshot_inodes[j + 1] != 0; j++)
		fs->fs_snapshot_inodes[j] = fs->fs_snapshot_inodes[j + 1];
	fs->fs_snapshot_inodes[j] = 0;
	fs->fs_modified = 1;
}

/* Sets the thread's copy-on-write flag; the bit only if this call set it. */
int
snapshot_cow_enter(void)
{
	if (curlwp == nullptr || (curlwp->l_flag & L_SNAPSHOT_COW))
		return 0;
	curlwp->l_flag |= L_SNAPSHOT_COW;
	return L_SNAPSHOT_COW;
}

void
snapshot_cow_leave(int bits)
{
	if (curlwp != nullptr)
		curlwp->l_flag &= ~bits;
}

bool
cow_in_progress(void)
{
	return curlwp != nullptr && (curlwp->l_flag & L_SNAPSHOT_COW) != 0;
}

struct ucred *
kernel_cred(void)
{
	return cred0.pc_ucred;
}

/* Disk data found inconsistent: reported, the file system marked, the request failed. */
int
disk_fault(struct ufsmount *ump, const char *what)
{
	printf("%s\n", what);
	ffs_mark_damaged(ump);
	return EIO;
}

/*
 * Where a snapshot keeps its pointer for block lbn: a direct pointer, or an entry of the
 * indirect block *ibpp (held; the caller releases or writes it).
 */
int
pointer_of(struct inode *ip, int64_t lbn, struct buf **ibpp, uint64_t *valp)
{
	*ibpp = nullptr;
	if (lbn < UFS_NDADDR) {
		*valp = snapshot_direct_get(ip, (int)lbn);
		return 0;
	}
	struct superblock *fs = ip->i_super;
	int bits = snapshot_cow_enter();
	int error = VOP_BALLOC(ITOV(ip), (off_t)lbn << fs->fs_block_shift, fs->fs_block_size,
	    kernel_cred(), BALLOC_META_ONLY, ibpp);
	snapshot_cow_leave(bits);
	if (error) {
		*ibpp = nullptr;
		return error;
	}
	*valp = snapshot_indirect_get(ip, (*ibpp)->b_data,
	    (int)((lbn - UFS_NDADDR) % fs->fs_ptrs_per_block));
	return 0;
}

void
set_pointer(struct inode *ip, int64_t lbn, struct buf *ibp, uint64_t v)
{
	if (ibp == nullptr) {
		snapshot_direct_set(ip, (int)lbn, v);
		ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
		return;
	}
	snapshot_indirect_set(ip, ibp->b_data,
	    (int)((lbn - UFS_NDADDR) % ip->i_super->fs_ptrs_per_block), v);
	(void)bwrite(ibp);
}

void
add_blocks(struct inode *ip, int64_t bytes)
{
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_blocks += (int32_t)(bytes >> DEV_BSHIFT);
	else
		ip->i_ondisk->d2.dn_blocks += bytes >> DEV_BSHIFT;
	ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
}

/* The shared lock: taken once per scan. ENOLCK: a sleep came first, restart the scan. */
int
take_sleepfail(struct lock *lkp, bool *locked)
{
	if (*locked)
		return 0;
	int error = lockmgr(lkp, LK_REQ_EXCLUSIVE | LK_OPT_SLEEPFAIL, nullptr);
	if (error)
		return ENOLCK;
	*locked = true;
	return 0;
}

/* Without waiting; when busy, wait for it to come free without taking it, then ENOLCK. */
int
take_nowait(struct lock *lkp, bool *locked)
{
	if (*locked)
		return 0;
	if (lockmgr(lkp, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT, nullptr) == 0) {
		*locked = true;
		return 0;
	}
	if (lockmgr(lkp, LK_REQ_EXCLUSIVE | LK_OPT_SLEEPFAIL, nullptr) == 0)
		(void)lockmgr(lkp, LK_REQ_RELEASE, nullptr);
	return ENOLCK;
}

void
release_if(struct lock *lkp, bool locked)
{
	if (locked)
		(void)lockmgr(lkp, LK_REQ_RELEASE, nullptr);
}

/* A pointer of a snapshot being withdrawn: markers cleared, a claimed block offered. */
uint64_t
withdraw_pointer(struct inode *ip, struct vnode *devvp, int64_t lbn, uint64_t v)
{
	struct superblock *fs = ip->i_super;
	if (v == SNAP_NO_COPY || v == SNAP_OWN_BLOCK)
		return 0;
	uint64_t own = (uint64_t)lbn << fs->fs_fragshift;
	if (v != 0 && v == own &&
	    ffs_snapblkfree(fs, devvp, (int64_t)own, fs->fs_block_size, ip->i_inum) == 1) {
		add_blocks(ip, -(int64_t)fs->fs_block_size);
		return 0;
	}
	return v;
}

/* Reads hint list and count of a snapshot being activated; never fails. */
int64_t *
read_hints(struct inode *ip, struct vnode *vp, struct proc *p)
{
	struct superblock *fs = ip->i_super;
	off_t off = (off_t)fs_blocks(fs) << fs->fs_block_shift;
	struct ucred *cred = p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : kernel_cred();
	int64_t count = 0;
	int error = vn_rdwr(UIO_READ, vp, &count, sizeof count, off, UIO_SYSSPACE,
	    IO_NODELOCKED | IO_UNIT, cred, nullptr, p);
	/* A count that no file system of this size could need is as good as unreadable. */
	if (error == 0 && !snapshot_hint_count_valid(count, fs_blocks(fs)))
		error = EINVAL;
	if (error) {
		printf("ffs_snapshot_mount: read_1 failed %d\n", error);
		count = 1;
	}
	auto *list = static_cast<int64_t *>(malloc((size_t)count * sizeof(int64_t), M_UFSMNT,
	    M_WAITOK));
	if (error) {
		list[0] = 1;
		return list;
	}
	error = vn_rdwr(UIO_READ, vp, list, (int)(count * (int64_t)sizeof(int64_t)), off,
	    UIO_SYSSPACE, IO_NODELOCKED | IO_UNIT, cred, nullptr, p);
	if (error) {
		printf("ffs_snapshot_mount: read_2 failed %d\n", error);
		list[0] = 1;
	} else
		list[0] = count;
	return list;
}

/* Whether the number of slot i appears in an earlier slot. */
bool
listed_before(const struct superblock *fs, int i)
{
	for (int j = 0; j < i; j++)
		if (fs->fs_snapshot_inodes[j] == fs->fs_snapshot_inodes[i])
			return true;
	return false;
}

/*
 * The copy-on-write check of one file-system block about to be overwritten: every
 * active snapshot that still needs its contents gets a copy, from one read.
 */
int
copy_block(struct ufsmount *ump, struct buf *bp, int64_t lbn)
{
	struct superblock *fs = ump->um_super;
	void *saved = nullptr;
	struct inode *saved_ip = nullptr;
	bool locked = false;
	int error = 0;
	struct lock *lkp = ITOV(ump->um_snapshots.tqh_first)->v_vnlock;
retry:
	for (struct inode *ip = ump->um_snapshots.tqh_first; ip != nullptr;
	     ip = ip->i_snap_link.tqe_next) {
		struct vnode *vp = ITOV(ip);
		if (bp->b_vp == vp)
			continue;
		struct buf *ibp = nullptr;
		uint64_t v;
		if (lbn >= UFS_NDADDR && take_sleepfail(lkp, &locked) != 0)
			goto retry;
		error = pointer_of(ip, lbn, &ibp, &v);
		if (error)
			break;
		if (ibp != nullptr)
			brelse(ibp);
		if (v == SNAP_OWN_BLOCK && bp->b_lblkno >= 0) {
			error = disk_fault(ump, "ffs_copyonwrite: bad copy block");
			break;
		}
		if (v != 0)
			continue;
		if (cow_in_progress())
			printf("ffs_copyonwrite: recursive call\n");
		if (take_sleepfail(lkp, &locked) != 0)
			goto retry;
		if (ip == saved_ip)
			continue;	/* met again after a restart */
		if (saved != nullptr) {
			error = snapshot_write_block(vp, saved, lbn);
			if (error)
				break;
			continue;
		}
		saved = malloc((size_t)fs->fs_block_size, M_UFSMNT, M_WAITOK);
		error = snapshot_read_block(vp, saved, lbn);
		if (error) {
			free(saved, M_UFSMNT);
			release_if(lkp, locked);
			return error;
		}
		saved_ip = ip;
	}
	if (saved != nullptr) {
		int e = snapshot_write_block(ITOV(saved_ip), saved, lbn);
		if (error == 0)
			error = e;
		free(saved, M_UFSMNT);
	}
	release_if(lkp, locked);
	return error;
}

bool
hinted(const struct ufsmount *ump, int64_t lbn)
{
	return snapshot_hint_find(ump->um_snap_hints, lbn);
}

/*
 * A group header a snapshot still needs is copied now. Copied at its own write, the
 * copy's block could only come from a group whose header is that very buffer, busy
 * being written: the allocation would wait for it for ever.
 */
void
copy_group_headers(struct ufsmount *ump)
{
	struct superblock *fs = ump->um_super;
	struct buf probe = {};
	probe.b_lblkno = -1;	/* metadata */
	for (uint32_t g = 0; g < (uint32_t)fs->fs_cg_count; g++) {
		int64_t frag = fs_cg_block(fs, g);
		int64_t first = frag >> fs->fs_fragshift;
		int64_t last = ((frag << fs->fs_frag_size_shift) + fs->fs_cg_size - 1) >> fs->fs_block_shift;
		for (int64_t lbn = first; lbn <= last && lbn < fs_blocks(fs); lbn++) {
			if (hinted(ump, lbn))
				continue;
			int error = copy_block(ump, &probe, lbn);
			if (error)
				printf("ffs_snapshot_mount: group %u header not copied: %d\n", g, error);
		}
	}
}

/*
 * Before the snapshots are withdrawn, what the file system still has to write goes out
 * while they take their copies: a block first written once the handler is gone would
 * change under them. The flush before leaves delayed writes (the inode updates of
 * reclaimed vnodes); each snapshot's own inode is written once now, since its block may
 * need a copy and it is written again after the withdrawal; with soft dependencies the
 * work these writes release (blocks to free) is done now too.
 */
void
flush_before_withdrawal(struct ufsmount *ump)
{
	struct mount *mp = ump->um_mnt;
	struct vnode *devvp = ump->um_dev_vnode;
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	for (int pass = 0; pass < 10 && ump->um_snapshots.tqh_first != nullptr; pass++) {
		(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
		(void)VOP_FSYNC(devvp, kernel_cred(), FSYNC_WAIT, 0, 0, p);
		VOP_UNLOCK(devvp, 0);
		if (pass == 0) {
			for (struct inode *ip = ump->um_snapshots.tqh_first; ip != nullptr;
			     ip = ip->i_snap_link.tqe_next) {
				struct vnode *vp = ITOV(ip);
				(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
				ip->i_state |= INODE_DIRTY;
				(void)VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT);
				VOP_UNLOCK(vp, 0);
			}
		}
		int count = 0;
		if (!(mp->mnt_flag & MNT_SOFTDEP) || softdep_flushworklist(mp, &count, p) != 0 ||
		    count == 0)
			break;
	}
}

} // namespace

int
ffs_copyonwrite(void *arg, struct buf *bp)
{
	struct ufsmount *ump = dev_ump(static_cast<struct vnode *>(arg));
	if (ump == nullptr || ump->um_snapshots.tqh_first == nullptr)
		return 0;
	struct superblock *fs = ump->um_super;
	/* A write may span blocks (a cluster of pages): each one it covers is checked. */
	int64_t first = (bp->b_blkno >> fs->fs_frag_to_dev_shift) >> fs->fs_fragshift;
	int64_t nbytes = bp->b_bcount > 0 ? bp->b_bcount : 1;
	int64_t last = (((bp->b_blkno << DEV_BSHIFT) + nbytes - 1) >> fs->fs_block_shift);
	if (last >= fs_blocks(fs))
		last = fs_blocks(fs) - 1;
	for (int64_t lbn = first; lbn <= last; lbn++) {
		if (hinted(ump, lbn))
			continue;
		int error = copy_block(ump, bp, lbn);
		if (error)
			return error;
		if (ump->um_snapshots.tqh_first == nullptr)
			break;
	}
	return 0;
}

void
ffs_snapshot_mount(struct mount *mp)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	struct superblock *fs = ump->um_super;
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	/* 1. */
	mp->mnt_stat.f_iosize = (uint32_t)fs->fs_block_size;
	/* 2. */
	for (int i = 0; i < FSMAXSNAP && fs->fs_snapshot_inodes[i] != 0;) {
		uint32_t ino = (uint32_t)fs->fs_snapshot_inodes[i];
		struct vnode *vp;
		int error = mp->mnt_op->vfs_vget(mp, ino, &vp);
		if (error) {
			printf("ffs_snapshot_mount: vget failed %d\n", error);
			i++;
			continue;
		}
		struct inode *ip = VTOI(vp);
		if ((ip->i_file_flags & SF_SNAPSHOT) == 0) {
			printf("ffs_snapshot_mount: non-snapshot inode %d\n", (int)ino);
			vput(vp);
			drop_slot(fs, i);
			continue;
		}
		if (is_active(ip)) {
			/* Listed twice: the later slot goes. Active since an earlier
			 * activation (an upgrade after a downgrade, a reload): kept as is. */
			vput(vp);
			if (listed_before(fs, i)) {
				printf("ffs_snapshot_mount: %d already on list\n", (int)ino);
				drop_slot(fs, i);
			} else
				i++;
			continue;
		}
		/* 3. */
		ip->i_snap_ext[0] = read_hints(ip, vp, p);
		/* 4. */
		struct lock *lkp;
		if (ump->um_snapshots.tqh_first != nullptr)
			lkp = ITOV(ump->um_snapshots.tqh_first)->v_vnlock;
		else {
			lkp = static_cast<struct lock *>(malloc(sizeof(struct lock), M_UFSMNT, M_WAITOK));
			lockinit(lkp, SNAPLK_PRIO, "snaplk", 0, LK_OPT_CANRECURSE);
		}
		vp->v_vnlock = lkp;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		transferlockers(&vp->v_lock, lkp);
		(void)lockmgr(&vp->v_lock, LK_REQ_RELEASE, nullptr);
		/* 5. The reference vget took is the active list's. */
		list_append(ump, ip);
		vp->v_flag |= VSYSTEM;
		VOP_UNLOCK(vp, 0);
		i++;
	}
	/* 6. */
	struct inode *last = last_active(ump);
	if (last == nullptr)
		return;
	if (ump->um_snap_hints == nullptr)
		(void)vn_cow_establish(ump->um_dev_vnode, ffs_copyonwrite, ump->um_dev_vnode);
	ump->um_snap_hints = hints_of(last);
	if (!fs->fs_read_only)
		copy_group_headers(ump);
}

void
ffs_snapshot_unmount(struct mount *mp)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	struct lock *lkp = nullptr;
	if (!ump->um_super->fs_read_only)
		flush_before_withdrawal(ump);
	while (struct inode *ip = ump->um_snapshots.tqh_first) {
		struct vnode *vp = ITOV(ip);
		lkp = vp->v_vnlock;
		vp->v_vnlock = &vp->v_lock;
		list_remove(ump, ip);
		if (ump->um_snap_hints == hints_of(ip))
			ump->um_snap_hints = nullptr;
		if (ip->i_snap_ext[0] != nullptr)
			free(ip->i_snap_ext[0], M_UFSMNT);
		ip->i_snap_ext[0] = nullptr;
		if (ip->i_effective_links > 0) {
			vp->v_flag &= ~VSYSTEM;
			vrele(vp);
		}
	}
	if (lkp != nullptr) {
		(void)vn_cow_disestablish(ump->um_dev_vnode, ffs_copyonwrite, ump->um_dev_vnode);
		free(lkp, M_UFSMNT);
	}
	ump->um_snap_hints = nullptr;
}

void
ffs_snapgone(struct inode *ip)
{
	struct ufsmount *ump = ip->i_mount;
	if (is_active(ip))
		vrele(ITOV(ip));
	struct superblock *fs = ump->um_super;
	for (int i = 0; i < FSMAXSNAP && fs->fs_snapshot_inodes[i] != 0; i++)
		if ((uint32_t)fs->fs_snapshot_inodes[i] == ip->i_inum) {
			drop_slot(fs, i);
			break;
		}
}

void
ffs_snapremove(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	struct ufsmount *ump = ip->i_mount;
	struct superblock *fs = ip->i_super;
	struct vnode *devvp = ump->um_dev_vnode;
	/* 1. */
	if (is_active(ip)) {
		struct lock *lkp = vp->v_vnlock;
		(void)lockmgr(&vp->v_lock, LK_REQ_EXCLUSIVE, nullptr);
		list_remove(ump, ip);
		vp->v_vnlock = &vp->v_lock;
		(void)lockmgr(lkp, LK_REQ_RELEASE, nullptr);
		if (struct inode *last = last_active(ump))
			ump->um_snap_hints = hints_of(last);
		else {
			ump->um_snap_hints = nullptr;
			(void)lockmgr(lkp, LK_REQ_DRAIN, nullptr);
			(void)lockmgr(lkp, LK_REQ_RELEASE, nullptr);
			(void)vn_cow_disestablish(devvp, ffs_copyonwrite, devvp);
			free(lkp, M_UFSMNT);
		}
		if (ip->i_snap_ext[0] != nullptr)
			free(ip->i_snap_ext[0], M_UFSMNT);
		ip->i_snap_ext[0] = nullptr;
		/* The active list's reference, unless the last name took it already: an
		 * ordinary file holds none, or its mount could never be unmounted. */
		vp->v_flag &= ~VSYSTEM;
		if (ip->i_effective_links > 0)
			vrele(vp);
	}
	/* 2. */
	int64_t nblocks = fs_blocks(fs);
	for (int i = 1; i < UFS_NDADDR && i < nblocks; i++)
		snapshot_direct_set(ip, i, withdraw_pointer(ip, devvp, i,
		    snapshot_direct_get(ip, i)));
	ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	/* 3. Past the image only the hint list's own blocks follow: never markers. */
	int64_t size_blocks = (int64_t)((ip->i_size + fs->fs_block_size - 1) >> fs->fs_block_shift);
	int64_t end = size_blocks < nblocks ? size_blocks : nblocks;
	for (int64_t base = UFS_NDADDR; base < end; base += fs->fs_ptrs_per_block) {
		struct buf *ibp = nullptr;
		int bits = snapshot_cow_enter();
		int error = VOP_BALLOC(vp, (off_t)base << fs->fs_block_shift, fs->fs_block_size,
		    kernel_cred(), BALLOC_META_ONLY, &ibp);
		snapshot_cow_leave(bits);
		if (error)
			continue;
		int64_t n = end - base < fs->fs_ptrs_per_block ? end - base : fs->fs_ptrs_per_block;
		for (int64_t k = 0; k < n; k++) {
			uint64_t v = snapshot_indirect_get(ip, ibp->b_data, (int)k);
			uint64_t nv = withdraw_pointer(ip, devvp, base + k, v);
			if (nv != v)
				snapshot_indirect_set(ip, ibp->b_data, (int)k, nv);
		}
		bawrite(ibp);
	}
	/* 4. */
	ip->i_file_flags &= ~SF_SNAPSHOT;
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_flags &= ~SF_SNAPSHOT;
	else
		ip->i_ondisk->d2.dn_flags &= ~SF_SNAPSHOT;
	ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
}

int
ffs_snapblkfree(struct superblock *fs, struct vnode *devvp, int64_t bno, long size, uint32_t)
{
	struct ufsmount *ump = dev_ump(devvp);
	if (ump == nullptr || ump->um_snapshots.tqh_first == nullptr)
		return 0;
	int64_t lbn = bno >> fs->fs_fragshift;
	/* Past the file system no snapshot has a pointer; the caller reports the block. */
	if (bno < 0 || lbn >= fs_blocks(fs))
		return 0;
	struct lock *lkp = ITOV(ump->um_snapshots.tqh_first)->v_vnlock;
	void *saved = nullptr;
	struct inode *saved_ip = nullptr;
	bool locked = false;
	int error = 0;
retry:
	bool needed = false;
	for (struct inode *ip = ump->um_snapshots.tqh_first; ip != nullptr;
	     ip = ip->i_snap_link.tqe_next) {
		struct vnode *vp = ITOV(ip);
		struct buf *ibp = nullptr;
		uint64_t v;
		/* 1. */
		if (lbn >= UFS_NDADDR && take_sleepfail(lkp, &locked) != 0)
			goto retry;
		error = pointer_of(ip, lbn, &ibp, &v);
		if (error)
			break;
		/* 3. */
		if (v == SNAP_OWN_BLOCK) {
			if (needed) {
				if (ibp != nullptr)
					brelse(ibp);
				error = disk_fault(ump, "snapblkfree: inconsistent block type");
				break;
			}
			if (take_nowait(lkp, &locked) != 0) {
				if (ibp != nullptr)
					brelse(ibp);
				goto retry;
			}
			set_pointer(ip, lbn, ibp, SNAP_NO_COPY);
			continue;
		}
		/* 4. */
		if (v != 0) {
			if (ibp != nullptr)
				brelse(ibp);
			continue;
		}
		/* 2, 5. */
		needed = true;
		if (take_nowait(lkp, &locked) != 0) {
			if (ibp != nullptr)
				brelse(ibp);
			goto retry;
		}
		if (size == fs->fs_block_size) {
			set_pointer(ip, lbn, ibp, (uint64_t)bno);
			add_blocks(ip, size);
			release_if(lkp, locked);
			return 1;
		}
		if (ibp != nullptr)
			brelse(ibp);
		if (saved != nullptr) {
			if (ip == saved_ip)
				continue;
			error = snapshot_write_block(vp, saved, lbn);
			if (error)
				break;
			continue;
		}
		saved = malloc((size_t)fs->fs_block_size, M_UFSMNT, M_WAITOK);
		error = snapshot_read_block(vp, saved, lbn);
		if (error) {
			free(saved, M_UFSMNT);
			saved = nullptr;
			break;
		}
		saved_ip = ip;
	}
	/* 6. */
	if (saved != nullptr) {
		int e = snapshot_write_block(ITOV(saved_ip), saved, lbn);
		if (error == 0)
			error = e;
		free(saved, M_UFSMNT);
	}
	release_if(lkp, locked);
	return error;
}

int
snapshot_read_block(struct vnode *vp, void *data, int64_t lbn)
{
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	struct buf *bp;
	{
		SplGuard s(splbio());
		bp = static_cast<struct buf *>(pool_get(&bufpool, PR_MAYSLEEP));
	}
	memset(bp, 0, sizeof *bp);
	bp->b_prio = BPRIO_DEFAULT;
	bp->b_vnbufs.le_prev = NOLIST;
	bp->b_freelistindex = -1;
	list_init(&bp->b_dep);
	bp->b_flags = B_BUSY | B_READ;
	bp->b_bcount = bp->b_bufsize = fs->fs_block_size;
	bp->b_data = static_cast<caddr_t>(data);
	bp->b_blkno = (daddr_t)fs_fsbtodb(fs, lbn << fs->fs_fragshift);
	bp->b_dev = ip->i_devno;
	bp->b_proc = nullptr;
	const struct bdevsw *b = bdevsw_lookup(bp->b_dev);
	if (b == nullptr)
		panic("DEV_STRATEGY: block device not found");
	b->d_strategy(bp);
	int error = biowait(bp);
	{
		SplGuard s(splbio());
		pool_put(&bufpool, bp);
	}
	return error;
}

int
snapshot_write_block(struct vnode *vp, const void *data, int64_t lbn)
{
	struct superblock *fs = VTOI(vp)->i_super;
	off_t off = (off_t)lbn << fs->fs_block_shift;
	struct buf *bp = nullptr;
	int bits = snapshot_cow_enter();
	int error = VOP_PUTPAGES(vp, off & ~(off_t)(PAGE_SIZE - 1),
	    (off + fs->fs_block_size + PAGE_SIZE - 1) & ~(off_t)(PAGE_SIZE - 1),
	    PGO_CLEANIT | PGO_SYNCIO | PGO_FREE);
	if (error == 0)
		error = VOP_BALLOC(vp, off, fs->fs_block_size, kernel_cred(), BALLOC_SYNC, &bp);
	snapshot_cow_leave(bits);
	if (error)
		return error;
	memcpy(bp->b_data, data, (size_t)fs->fs_block_size);
	bp->b_flags |= B_NOCACHE;
	return bwrite(bp);
}

uint64_t
snapshot_direct_get(const struct inode *ip, int i)
{
	if (ino_ufs1(ip))
		return (uint32_t)ip->i_ondisk->d1.dn_direct[i];
	return (uint64_t)ip->i_ondisk->d2.dn_direct[i];
}

void
snapshot_direct_set(struct inode *ip, int i, uint64_t v)
{
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_direct[i] = (int32_t)(uint32_t)v;
	else
		ip->i_ondisk->d2.dn_direct[i] = (int64_t)v;
}

uint64_t
snapshot_indirect_get(const struct inode *ip, const void *block, int i)
{
	if (ino_ufs1(ip))
		return static_cast<const uint32_t *>(block)[i];
	return static_cast<const uint64_t *>(block)[i];
}

void
snapshot_indirect_set(const struct inode *ip, void *block, int i, uint64_t v)
{
	if (ino_ufs1(ip))
		static_cast<uint32_t *>(block)[i] = (uint32_t)v;
	else
		static_cast<uint64_t *>(block)[i] = v;
}

int
ffs_snapshot(struct mount *, struct vnode *, struct timespec *)
{
	return EOPNOTSUPP;
}

KERNEL_END
