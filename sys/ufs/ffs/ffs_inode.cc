// Writing an in-core inode back to its block, and loading one from it.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mount.h"
#include "kern/time.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"

KERNEL_BEGIN

void
ffs_load_inode(struct buf *bp, struct inode *ip, struct superblock *fs, uint32_t inum)
{
	if (ino_ufs1(ip)) {
		struct ufs1_dinode *d = &ip->i_ondisk->d1;
		memcpy(d, bp->b_data + fs_inode_offset(fs, inum, sizeof *d), sizeof *d);
		ip->i_filemode = d->dn_mode;
		ip->i_links = d->dn_links;
		ip->i_size = d->dn_size;
		ip->i_file_flags = d->dn_flags;
		ip->i_generation = d->dn_generation;
		ip->i_owner = d->dn_owner;
		ip->i_group = d->dn_group;
	} else {
		struct ufs2_dinode *d = &ip->i_ondisk->d2;
		memcpy(d, bp->b_data + fs_inode_offset(fs, inum, sizeof *d), sizeof *d);
		ip->i_filemode = d->dn_mode;
		ip->i_links = d->dn_links;
		ip->i_size = d->dn_size;
		ip->i_file_flags = d->dn_flags;
		ip->i_generation = d->dn_generation;
		ip->i_owner = d->dn_owner;
		ip->i_group = d->dn_group;
	}
}

namespace {

struct timespec
now()
{
	struct timespec ts;
	ts.tv_sec = time.tv_sec;
	ts.tv_nsec = time.tv_usec * 1000;
	return ts;
}

void
stamp(struct inode *ip, int which, const struct timespec *ts)
{
	if (ino_ufs1(ip)) {
		struct ufs1_dinode *d = &ip->i_ondisk->d1;
		int32_t *sec[] = {&d->dn_atime, &d->dn_mtime, &d->dn_ctime};
		int32_t *ns[] = {&d->dn_atime_ns, &d->dn_mtime_ns, &d->dn_ctime_ns};
		*sec[which] = (int32_t)ts->tv_sec;
		*ns[which] = (int32_t)ts->tv_nsec;
	} else {
		struct ufs2_dinode *d = &ip->i_ondisk->d2;
		int64_t *sec[] = {&d->dn_atime, &d->dn_mtime, &d->dn_ctime};
		int32_t *ns[] = {&d->dn_atime_ns, &d->dn_mtime_ns, &d->dn_ctime_ns};
		*sec[which] = (int64_t)ts->tv_sec;
		*ns[which] = (int32_t)ts->tv_nsec;
	}
}

} // namespace

/* Step 2 of the inode writer: the pending time stamps become times. */
void
ufs_apply_pending_times(struct inode *ip, const struct timespec *acc, const struct timespec *mod)
{
	uint32_t st = ip->i_state;
	if (!(st & INODE_TIME_PENDING))
		return;
	struct timespec t = now();
	if (st & INODE_ACCESS_PENDING)
		stamp(ip, 0, acc != nullptr ? acc : &t);
	if (st & (INODE_UPDATE_PENDING | INODE_MODIFY_PENDING)) {
		if (!(ip->i_file_flags & SF_SNAPSHOT))
			stamp(ip, 1, mod != nullptr ? mod : &t);
		ip->i_change_count++;
	}
	if (st & (INODE_CHANGE_PENDING | INODE_MODIFY_PENDING))
		stamp(ip, 2, &t);
	if (st & (INODE_ACCESS_PENDING | INODE_MODIFY_PENDING))
		ip->i_state |= INODE_ACCESSED;
	if (st & (INODE_CHANGE_PENDING | INODE_UPDATE_PENDING))
		ip->i_state |= INODE_DIRTY;
	ip->i_state &= ~INODE_TIME_PENDING;
}

int
ffs_update(void *v)
{
	auto *ap = static_cast<struct vop_update_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct mount *mp = vp->v_mount;
	/* 1. */
	if (mp->mnt_flag & MNT_RDONLY)
		return 0;
	/* 2. */
	ufs_apply_pending_times(ip, ap->a_access, ap->a_modify);
	/* 3. */
	uint32_t want = (ap->a_flags & UPDATE_CLOSE) ? (INODE_DIRTY | INODE_ACCESSED) : INODE_DIRTY;
	if (!(ip->i_state & want))
		return 0;
	/* 4. */
	bool sync = (ip->i_state & INODE_DIRTY) && !(mp->mnt_flag & MNT_ASYNC) &&
	    ((ap->a_flags & UPDATE_WAIT) ||
	    ((ap->a_flags & UPDATE_DIROP) && !(mp->mnt_flag & MNT_SOFTDEP)));
	/* 5. */
	struct superblock *fs = ip->i_super;
	if (ino_ufs1(ip) && fs->fs_old_inode_format < 2) {
		ip->i_ondisk->d1.dn_old_owner = (uint16_t)ip->i_owner;
		ip->i_ondisk->d1.dn_old_group = (uint16_t)ip->i_group;
	}
	/* 6. */
	struct buf *bp;
	int error = bread(ip->i_dev_vnode, fs_fsbtodb(fs, fs_inode_block(fs, ip->i_inum)),
	    fs->fs_block_size, NOCRED, &bp);
	if (error) {
		brelse(bp);
		return error;
	}
	/* 7. */
	ip->i_state &= ~(INODE_DIRTY | INODE_ACCESSED);
	if (mp->mnt_flag & MNT_SOFTDEP)
		softdep_update_inodeblock(ip, bp, sync);
	else if (ip->i_effective_links != ip->i_links)
		panic("ffs_update: bad link cnt");
	/* 8. */
	size_t dsize = ino_ufs1(ip) ? sizeof(struct ufs1_dinode) : sizeof(struct ufs2_dinode);
	memcpy(bp->b_data + fs_inode_offset(fs, ip->i_inum, (uint32_t)dsize), ip->i_ondisk, dsize);
	if (sync)
		return bwrite(bp);
	bdwrite(bp);
	return 0;
}

KERNEL_END
