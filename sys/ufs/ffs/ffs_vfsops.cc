// The fast file system's type: mounting, updating and unmounting, the superblock and
// summary writers, statistics, sync, file handles, start-up and its sysctl nodes.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

// Takes an FFS mount from a device path to a live file system and back. ffs_mount sends a new
// mount through ffs_mountfs, which finds, copies and checks the superblock; an update may
// downgrade, reload or upgrade the mount in place. The superblock and summary copies held by
// struct ufsmount are the shared state: fs_modified says they owe the disk a write, fs_clean
// carries the clean mark, and ffs_cgupdate writes both copies. Files are flushed before the clean
// mark goes out. ffs_vget builds inodes from disk on demand.
KERNEL_BEGIN

MALLOC_DEFINE(M_UFSMNT, "UFS mount", "UFS mount structure");

// The entries are positional, so their order must follow struct vfsops.
struct vfsops ffs_vfsops = {
	"ffs",
	ffs_mount,
	ufs_start,
	ffs_unmount,
	ufs_root,
	ufs_quotactl,
	ffs_statvfs,
	ffs_sync,
	ffs_vget,
	ffs_fhtovp,
	ffs_vptofh,
	ffs_init,
	ffs_reinit,
	ffs_done,
	nullptr,
	ffs_mountroot,
	ufs_check_export,
	ffs_snapshot,
	vfs_stdextattrctl,
	ffs_vnodeopv_descs,
	0,
	{nullptr, nullptr},
};

int doasyncfree = 1;
int ffs_log_changeopt = 0;

namespace {

// Calls to ffs_init not yet matched by ffs_done; the first start and the last stop do the work.
int ffs_initcount;

/* The label's partition type that marks a partition as holding no file system. */
constexpr uint8_t FS_PART_NOFS = 22;

struct proc *
curp()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

// Null when there is no process or no credential, which ffs_mount_access treats like user 0.
struct ucred *
cred_of(struct proc *p)
{
	return p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
}

/* The disk label's answer for the device (sector size and partition type), if any. */
bool
label_of(struct vnode *devvp, struct proc *p, struct partinfo *pi)
{
	// Both pointers are tested here, so callers may follow them on true; on false pi must not be
	// read.
	return VOP_IOCTL(devvp, DKPART_GET, pi, FREAD, FSCRED, p) == 0 && pi->disklab != nullptr &&
	    pi->part != nullptr;
}

// Never returns 0, because find_superblock and ffs_mountfs divide by the result; a missing or zero
// label size falls back to DEV_BSIZE.
int32_t
sector_size(struct vnode *devvp, struct proc *p)
{
	struct partinfo pi;
	if (label_of(devvp, p, &pi) && pi.disklab->d_secsize != 0)
		return (int32_t)pi.disklab->d_secsize;
	return DEV_BSIZE;
}

bool
partition_nofs(struct vnode *devvp, struct proc *p)
{
	struct partinfo pi;
	return label_of(devvp, p, &pi) && pi.part->p_fstype == FS_PART_NOFS;
}

/* Fragments the partition holds, 0 when the label does not say. */
int64_t
partition_frags(struct vnode *devvp, struct proc *p, int32_t frag_size)
{
	struct partinfo pi;
	// ffs_mountfs calls this while fs_frag_size is still unchecked, so a zero or negative size
	// must be caught before the division.
	if (!label_of(devvp, p, &pi) || frag_size <= 0)
		return 0;
	// The product is formed in 64 bits. 1000000 sectors of 512 bytes hold 250000 fragments of
	// 2048.
	return (int64_t)pi.part->p_size * pi.disklab->d_secsize / frag_size;
}

/*
 * The superblock search: the first candidate that is a primary superblock. The buffer
 * comes back busy; 0, EINVAL when none is, or the read error.
 */
int
find_superblock(struct vnode *devvp, int32_t secsize, struct buf **bpp, int64_t *locp,
    enum ufs_flavour *flavour)
{
	// The list ends with -1 because 0 is itself a place to look.
	for (int i = 0; sblock_try[i] != -1; i++) {
		int64_t cand = sblock_try[i];
		struct buf *bp;
		// Offsets are in bytes and bread takes device blocks: 65536 with 512-byte sectors is block
		// 128. A read error ends the search instead of moving on to the next candidate.
		int error = bread(devvp, cand / secsize, SBLOCKSIZE, FSCRED, &bp);
		if (error) {
			brelse(bp);
			return error;
		}
		if (ffs_sb_candidate(bp->b_data, cand, flavour) == 0) {
			*bpp = bp;
			*locp = cand;
			return 0;
		}
		brelse(bp);
	}
	return EINVAL;
}

/* Device block of fragment f. */
int64_t
fsbtodb(const struct superblock *fs, int64_t f)
{
	// With 2048-byte fragments the shift is 2, so fragment 10 starts at device block 40.
	return f << fs->fs_frag_to_dev_shift;
}

int64_t
summary_frags(const struct superblock *fs)
{
	return ((int64_t)fs->fs_summary_size + fs->fs_frag_size - 1) / fs->fs_frag_size;
}

/* Bytes of piece i (at summary fragment off) of the summary area. */
int
summary_piece(const struct superblock *fs, int64_t off)
{
	// Every piece is a full block except perhaps the last. Eleven fragments of 2048 bytes, eight
	// to a block, give pieces of 16384 and 6144 bytes. read_summary and ffs_cgupdate both cut the
	// area this way, so their buffers agree in size.
	int64_t left = summary_frags(fs) - off;
	return left >= fs->fs_frags_per_block ? fs->fs_block_size : (int)(left * fs->fs_frag_size);
}

/* Reads the summary records into ump's copy (allocated when absent). */
int
read_summary(struct ufsmount *ump, struct vnode *devvp)
{
	struct superblock *fs = ump->um_super;
	size_t recs = (size_t)summary_frags(fs) * (size_t)fs->fs_frag_size;
	bool fresh = ump->um_summary == nullptr;
	if (fresh) {
		// One allocation holds the records, then an int32_t per group when cluster sums are in
		// use, then one byte per group: 5 or 1 extra bytes each. ffs_cgupdate writes only the
		// records, so the two arrays after them exist in memory alone.
		size_t per = fs->fs_cluster_sum_size > 0 ? 5 : 1;
		ump->um_summary_alloc = recs + (size_t)fs->fs_cg_count * per;
		auto *space = static_cast<uint8_t *>(
		    malloc(ump->um_summary_alloc, M_UFSMNT, M_WAITOK | M_ZEROED));
		ump->um_summary = reinterpret_cast<struct summary_record *>(space);
	}
	auto *space = reinterpret_cast<uint8_t *>(ump->um_summary);
	for (int64_t i = 0; i < summary_frags(fs); i += fs->fs_frags_per_block) {
		int size = summary_piece(fs, i);
		struct buf *bp;
		int error = bread(devvp, fsbtodb(fs, fs->fs_summary_addr + i), size, FSCRED, &bp);
		if (error) {
			brelse(bp);
			// Only space allocated by this call is freed; a failed reload leaves the mount its
			// existing copy.
			if (fresh) {
				free(ump->um_summary, M_UFSMNT);
				ump->um_summary = nullptr;
			}
			return error;
		}
		memcpy(space + i * fs->fs_frag_size, bp->b_data, (size_t)size);
		brelse(bp);
	}
	uint8_t *after = space + recs;
	if (fs->fs_cluster_sum_size > 0) {
		ump->um_max_cluster = reinterpret_cast<int32_t *>(after);
		for (int32_t g = 0; g < fs->fs_cg_count; g++)
			ump->um_max_cluster[g] = fs->fs_cluster_sum_size;
		after += (size_t)fs->fs_cg_count * sizeof(int32_t);
	} else
		ump->um_max_cluster = nullptr;
	ump->um_dir_counts = after;
	// A reload keeps the directory counts it already has, as the records just read do not contain
	// them.
	if (fresh)
		memset(ump->um_dir_counts, 0, (size_t)fs->fs_cg_count);
	return 0;
}

// Accepts a half-built ufsmount, since each part may still be null. mp->mnt_data is not touched;
// callers that have set it clear it themselves.
void
free_ufsmount(struct ufsmount *ump)
{
	if (ump->um_summary != nullptr)
		free(ump->um_summary, M_UFSMNT);
	if (ump->um_super != nullptr)
		free(ump->um_super, M_UFSMNT);
	if (ump->um_old_save != nullptr)
		free(ump->um_old_save, M_UFSMNT);
	free(ump, M_UFSMNT);
}

/* The fields a mount derives from the superblock (mount and reload). */
void
derive_from_super(struct mount *mp, struct ufsmount *ump)
{
	struct superblock *fs = ump->um_super;
	// Runs again on reload, so the flag below is cleared as well as set: the new superblock may
	// differ from the old one.
	ump->um_inline_symlink_max = ffs_inline_symlink_max(fs);
	ump->um_dir_block_size = 512;
	if (fs->fs_max_inline_symlink > 0)
		mp->mnt_iflag |= IMNT_DTYPE;
	else
		mp->mnt_iflag &= ~IMNT_DTYPE;
	ump->um_max_file_size = fs->fs_max_file_size;
}

// The mount flag decides, not the superblock's; finish_mount keeps the two in step.
int
flush_for(struct mount *mp, int flags, struct proc *p)
{
	if (mp->mnt_flag & MNT_SOFTDEP)
		return softdep_flushfiles(mp, flags, p);
	return ffs_flushfiles(mp, flags, p);
}

void
report_pending(struct superblock *fs, const char *what)
{
	printf("%s: %s error: blocks %lld files %d\n", fs->fs_mount_path, what,
	    (long long)fs->fs_pending_blocks, fs->fs_pending_inodes);
	// Cleared once reported, so the counts are neither reported twice nor carried into the next
	// superblock write. A caller that needs to know they were set must look beforehand.
	fs->fs_pending_blocks = 0;
	fs->fs_pending_inodes = 0;
}

/* Step 5a: read-write to read-only. */
int
downgrade(struct mount *mp, struct ufsmount *ump, struct proc *p)
{
	struct superblock *fs = ump->um_super;
	struct mount *wmp = mp;
	(void)vn_begin_write(nullptr, &wmp, WG_WAIT);
	// Only files open for writing stand in the way of a read-only mount, so readers keep theirs.
	int flags = VFLUSH_WRITERS_ONLY | ((mp->mnt_flag & MNT_FORCE) ? VFLUSH_FORCE : 0);
	int error = flush_for(mp, flags, p);
	if (fs->fs_pending_blocks != 0 || fs->fs_pending_inodes != 0)
		report_pending(fs, "update");
	// The clean mark needs all of these: files flushed, superblock and summary written, clean when
	// mounted, and no damage noted. The summary goes out first, so the disk does not claim to be
	// clean while its counts are old.
	if (error == 0 && ffs_cgupdate(ump, MNT_WAIT) == 0 && fs->fs_clean & CLEAN_AT_MOUNT &&
	    !ump->um_damaged) {
		if (mp->mnt_flag & MNT_SOFTDEP)
			fs->fs_feature_flags &= ~FSF_SOFTDEP;
		fs->fs_clean = CLEAN_NOW;
		(void)ffs_sbupdate(ump, MNT_WAIT);
	}
	// Released before the error is looked at, so a failed flush does not leave writers shut out.
	vn_finished_write(wmp, 0);
	if (error)
		return error;
	// Reached only after a successful flush; on failure the mount stays read-write.
	fs->fs_read_only = 1;
	fs->fs_modified = 0;
	return 0;
}

/* Step 5d: read-only to read-write. */
int
upgrade(struct mount *mp, struct ufsmount *ump, struct proc *p)
{
	struct superblock *fs = ump->um_super;
	// The shift moves CLEAN_NOW into the CLEAN_AT_MOUNT position. Once written, the disk no longer
	// claims to be clean while in use, yet memory remembers that it was, which ffs_unmount and
	// downgrade need before they may mark it clean again.
	fs->fs_clean = (int8_t)(fs->fs_clean << 1);
	// Makes finish_mount write the shifted mark.
	fs->fs_modified = 1;
	fs->fs_read_only = 0;
	if (fs->fs_feature_flags & FSF_SOFTDEP) {
		int error = softdep_mount(ump->um_dev_vnode, mp, fs, cred_of(p));
		if (error)
			return error;
	}
	if (fs->fs_snapshot_inodes[0] != 0)
		ffs_snapshot_mount(mp);
	return 0;
}

/* The device path of a mount request (steps 3, 4, 6). */
int
lookup_device(const char *upath, struct proc *p, struct vnode **vpp)
{
	// The path is still in user space. On success the caller owns a reference to *vpp and must
	// drop it; on failure *vpp is not set.
	struct lookup_request nd = {};
	nd.path = upath;
	nd.segment = UIO_USERSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = FOLLOW;
	nd.component.proc = p;
	nd.component.cred = cred_of(p);
	int error = namei(&nd);
	if (error)
		return error;
	*vpp = nd.vp;
	return 0;
}

/* A new mount's device must be a block device with a driver; devvp is released if not. */
int
check_block_device(struct vnode *devvp)
{
	if (devvp->v_type != VBLK) {
		vrele(devvp);
		return ENOTBLK;
	}
	if (bdevsw_lookup(devvp->v_rdev) == nullptr) {
		vrele(devvp);
		return ENXIO;
	}
	return 0;
}

/* Steps 7 and 8, shared by a new mount and an update. */
int
finish_mount(struct mount *mp, const char *path, const char *upath, struct proc *p)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	struct superblock *fs = ump->um_super;
	if ((mp->mnt_flag & MNT_SOFTDEP) && (mp->mnt_flag & MNT_ASYNC)) {
		printf("%s fs uses soft updates, ignoring async mode\n", fs->fs_mount_path);
		mp->mnt_flag &= ~MNT_ASYNC;
	}
	int error = set_statvfs_info(path, UIO_USERSPACE, upath, UIO_USERSPACE, mp, p);
	if (error == 0) {
		// Cleared first and copied one byte short, so the name is always terminated and no tail of
		// an older, longer name goes to disk with the superblock.
		memset(fs->fs_mount_path, 0, sizeof(fs->fs_mount_path));
		strncpy(fs->fs_mount_path, mp->mnt_stat.f_mntonname, sizeof(fs->fs_mount_path) - 1);
	}
	if (mp->mnt_flag & MNT_SOFTDEP)
		fs->fs_feature_flags |= FSF_SOFTDEP;
	else
		fs->fs_feature_flags &= ~FSF_SOFTDEP;
	// True after a new read-write mount or an upgrade. This first write puts the shifted fs_clean
	// on disk, so a crash from here on leaves a file system that is not marked clean. The flag is
	// cleared before the write it asks for.
	if (fs->fs_modified) {
		fs->fs_modified = 0;
		if (fs->fs_clean & CLEAN_AT_MOUNT)
			fs->fs_stamp = time.tv_sec;
		else {
			printf("%s: file system not clean (fs_clean=%x); please fsck(8)\n",
			    mp->mnt_stat.f_mntfromname, fs->fs_clean);
			printf("%s: lost blocks %lld files %d\n", mp->mnt_stat.f_mntfromname,
			    (long long)fs->fs_pending_blocks, fs->fs_pending_inodes);
		}
		(void)ffs_cgupdate(ump, MNT_WAIT);
	}
	return error;
}

/*
 * The kernel's form of the export arguments at bytes 4..111 of the argument record:
 * flags, root user id, the anonymous credential in its user-space form (80 bytes, kept
 * in the copied-in record), then the user addresses and lengths of the address and the
 * mask, and of the index file name.
 */
static_assert(sizeof(struct export_cred) == 80);
// Offsets count from the start of export_args: 8 bytes of flags and root id, 80 of credential,
// then the first address at 88. ex_anon points into *args, so args must outlive ea.
void
decode_exports(const struct ufs_args *args, struct export_args *ea)
{
	const uint8_t *b = args->export_args;
	auto word = [b](int at) {
		uint32_t v;
		memcpy(&v, b + at, sizeof v);
		return v;
	};
	memset(ea, 0, sizeof *ea);
	ea->ex_flags = (int)word(0);
	ea->ex_root = word(4);
	ea->ex_anon = reinterpret_cast<const struct export_cred *>(b + 8);
	ea->ex_addr = reinterpret_cast<const struct sockaddr *>((uintptr_t)word(88));
	ea->ex_addrlen = (int)word(92);
	ea->ex_mask = reinterpret_cast<const struct sockaddr *>((uintptr_t)word(96));
	ea->ex_masklen = (int)word(100);
	ea->ex_indexfile = reinterpret_cast<const char *>((uintptr_t)word(104));
}

} // namespace

// Copies a full struct ufs_args, so the caller's record must be at least that long. ua has to stay
// in scope until vfs_export returns, because ea points into it.
int
ffs_mount_exports(struct mount *mp, struct netexport *nep, const void *args)
{
	/* The export arguments of every disk file system sit where ufs_args keeps them. */
	struct ufs_args ua;
	memcpy(&ua, args, sizeof ua);
	struct export_args ea;
	decode_exports(&ua, &ea);
	return vfs_export(mp, nep, &ea);
}

// On an error the caller holds no reference, even though *vpp may have been set by the lookup.
int
ffs_mount_device(const char *upath, struct proc *p, struct vnode **vpp)
{
	int error = lookup_device(upath, p, vpp);
	return error != 0 ? error : check_block_device(*vpp);
}

// The vnode must be locked for VOP_ACCESS and is unlocked again here. The caller keeps its
// reference whatever the answer.
int
ffs_mount_access(struct vnode *devvp, int mode, struct proc *p)
{
	if (cred_of(p) == nullptr || cred_of(p)->cr_uid == 0)
		return 0;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	int error = VOP_ACCESS(devvp, mode, cred_of(p), p);
	VOP_UNLOCK(devvp, 0);
	return error;
}

/* ---- mount ---- */

int
ffs_mount(struct mount *mp, const char *path, void *data, struct nameidata *, struct proc *p)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	struct ufs_args args;

	/* 1. */
	if (mp->mnt_flag & MNT_GETARGS) {
		if (ump == nullptr)
			return EIO;
		// Cleared first, so the user gets zeros and not stray bytes of the kernel stack.
		memset(&args, 0, sizeof args);
		return copyout(&args, data, sizeof args);
	}
	/* 2. */
	int error = copyin(data, &args, sizeof args);
	if (error)
		return error;

	/* 3. */
	const char *upath = reinterpret_cast<const char *>((uintptr_t)args.fspec);
	struct vnode *devvp = nullptr;
	bool update = (mp->mnt_flag & MNT_UPDATE) != 0;
	if (upath != nullptr) {
		error = lookup_device(upath, p, &devvp);
		if (error)
			return error;
		if (!update) {
			error = check_block_device(devvp);
			if (error)
				return error;
		} else if (ump == nullptr || devvp != ump->um_dev_vnode) {
			// An update may name only the device that is already mounted here.
			vrele(devvp);
			return EINVAL;
		}
	} else {
		if (!update || ump == nullptr)
			return EINVAL;
		devvp = ump->um_dev_vnode;
		// Takes a reference to match the one a path lookup gives, so the code below can drop it
		// the same way in both cases.
		vref(devvp);
	}

	/* 4. */
	int accmode = VREAD;
	// Write permission is needed only for a new read-write mount or for an upgrade; a downgrade or
	// reload asks for read alone.
	if ((!update && !(mp->mnt_flag & MNT_RDONLY)) ||
	    (update && (mp->mnt_iflag & IMNT_WANTRDWR)))
		accmode |= VWRITE;
	error = ffs_mount_access(devvp, accmode, p);
	if (error) {
		vrele(devvp);
		return error;
	}

	// The mount keeps its own reference to the device, so the one taken above has served its
	// purpose once permission is checked.
	if (update) {
		/* 5. */
		vrele(devvp);
		struct superblock *fs = ump->um_super;
		if (!fs->fs_read_only && (mp->mnt_flag & MNT_RDONLY)) {
			error = downgrade(mp, ump, p);
			if (error)
				return error;
		}
		// On a writable mount the superblock settles whether soft updates are on; an update
		// request cannot switch them.
		if (!fs->fs_read_only) {
			if (fs->fs_feature_flags & FSF_SOFTDEP)
				mp->mnt_flag |= MNT_SOFTDEP;
			else
				mp->mnt_flag &= ~MNT_SOFTDEP;
		}
		// Reload comes after the downgrade and before the upgrade, because ffs_reload refuses a
		// writable mount. One request can therefore reload and then turn read-write.
		if (mp->mnt_flag & MNT_RELOAD) {
			error = ffs_reload(mp, cred_of(p), p);
			if (error)
				return error;
		}
		if (fs->fs_read_only && (mp->mnt_iflag & IMNT_WANTRDWR)) {
			error = upgrade(mp, ump, p);
			if (error)
				return error;
		}
		if (upath == nullptr) {
			/* An upgrade by the mount point alone (the root's) still owes the disk
			 * its first superblock write and the soft-dependency flag. */
			error = finish_mount(mp, path, nullptr, p);
			struct export_args ea;
			decode_exports(&args, &ea);
			// If both steps fail, the export error is the one returned.
			int eerror = vfs_export(mp, &ump->um_exports, &ea);
			return eerror != 0 ? eerror : error;
		}
	} else {
		/* 6. */
		if (vfs_mountedon(devvp) != 0 || (vcount(devvp) >= 2 && devvp != rootvp)) {
			vrele(devvp);
			return EBUSY;
		}
		int oflags = FREAD | ((mp->mnt_flag & MNT_RDONLY) ? 0 : FWRITE);
		(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
		error = VOP_OPEN(devvp, oflags, FSCRED, p);
		VOP_UNLOCK(devvp, 0);
		if (error == 0)
			error = ffs_mountfs(devvp, mp, p);
		if (error) {
			if (VFSTOUFS(mp) == nullptr) {
				(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
				(void)VOP_CLOSE(devvp, oflags, NOCRED, p);
				VOP_UNLOCK(devvp, 0);
			}
			vrele(devvp);
			return error;
		}
		// On success the reference from the path lookup passes to the mount, and ffs_unmount drops
		// it.
		ump = VFSTOUFS(mp);
	}
	/* 7, 8. */
	return finish_mount(mp, path, upath, p);
}

// Builds the mount's private state from an open device. On success mp->mnt_data is set; on failure
// what was allocated here is freed and mnt_data is null. Closing and releasing devvp remain the
// caller's job.
int
ffs_mountfs(struct vnode *devvp, struct mount *mp, struct proc *p)
{
	bool ronly = (mp->mnt_flag & MNT_RDONLY) != 0;
	const char *from = mp->mnt_stat.f_mntfromname;

	/* 1. */
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	// Writes out and drops cached device blocks, so the reads below see what the disk holds.
	int error = vinvalbuf(devvp, VINVAL_SAVE, FSCRED, p, 0, 0);
	VOP_UNLOCK(devvp, 0);
	if (error)
		return error;

	/* 2, 3. */
	int32_t secsize = sector_size(devvp, p);
	struct buf *bp = nullptr;
	int64_t sbloc;
	enum ufs_flavour flavour;
	error = find_superblock(devvp, secsize, &bp, &sbloc, &flavour);
	if (error)
		return error;
	auto *disk = reinterpret_cast<const struct superblock *>(bp->b_data);
	// ffs_sb_candidate has already bounded this between SBLOCK_MIN and SBLOCK_MAX, so it can be
	// used as a read and allocation size.
	int32_t sbsize = disk->fs_sb_size;
	/* A superblock longer than the search's read is read whole, so it goes back whole. */
	if (sbsize > SBLOCKSIZE) {
		// Without this the longer read at the same block could find the short buffer in the cache.
		bp->b_flags |= B_INVAL;
		brelse(bp);
		error = bread(devvp, sbloc / secsize, sbsize, FSCRED, &bp);
		if (error) {
			brelse(bp);
			return error;
		}
	}
	// At least SBLOCKSIZE and zeroed, so fields beyond the end of a short superblock read as 0.
	auto *fs = static_cast<struct superblock *>(
	    malloc((size_t)(sbsize > SBLOCKSIZE ? sbsize : SBLOCKSIZE), M_UFSMNT, M_WAITOK | M_ZEROED));
	memcpy(fs, bp->b_data, (size_t)sbsize);
	auto *ump = static_cast<struct ufsmount *>(
	    malloc(sizeof(struct ufsmount), M_UFSMNT, M_WAITOK | M_ZEROED));
	ump->um_super = fs;
	ump->um_snapshots.tqh_first = nullptr;
	// An empty tail queue's last pointer refers to its own first pointer, which zeroed memory
	// would not give.
	ump->um_snapshots.tqh_last = &ump->um_snapshots.tqh_first;
	ump->um_sector_size = secsize;
	// This flag has meaning in memory only; ffs_sbupdate strips it from what it writes as well.
	fs->fs_feature_flags &= ~(int32_t)FSF_INCORE_MARK;
	// Runs before the geometry check, so the values tested are the ones the mount will use.
	ffs_old_sb_import(fs, ump, sbloc);
	ump->um_max_file_size = fs->fs_max_file_size;
	fs->fs_pending_blocks = 0;
	fs->fs_pending_inodes = 0;
	ump->um_flavour = flavour;
	// Later writes use a buffer of fs_sb_size bytes at this block, so a cached one of another size
	// must not remain.
	if (sbsize < SBLOCKSIZE)
		bp->b_flags |= B_INVAL;
	brelse(bp);
	bp = nullptr;

	/* Nothing is divided by or sized from the superblock before it passes. */
	const char *field = nullptr;
	// Neither mnt_data nor the device's mount pointer has been set yet, so freeing ump is all the
	// undoing needed.
	if (ffs_check_geometry(fs, partition_frags(devvp, p, fs->fs_frag_size), &field) != 0) {
		printf("%s: bad superblock: %s\n", from, field);
		free_ufsmount(ump);
		return EINVAL;
	}

	// Every failure after this goes through here. bp must be null or still held, which is why it
	// is reset after each release; otherwise it would be released twice.
	auto fail = [&](int err) {
		if (bp != nullptr)
			brelse(bp);
		if (devvp->v_specinfo != nullptr)
			devvp->v_specmountpoint = nullptr;
		free_ufsmount(ump);
		mp->mnt_data = nullptr;
		return err;
	};

	/* 4. */
	if (partition_nofs(devvp, p)) {
		ump->um_options |= UFS_OPT_PART_NOFS;
		return fail(EINVAL);
	}

	/* 5. A file system larger than its device must not be written. */
	if (!ronly) {
		// Reads the last fragment to prove that the device reaches that far: a total of 1000 means
		// fragment 999. A short read counts as failure too, and the buffer is then discarded so
		// that its one-fragment size does not stay cached.
		error = bread(devvp, fsbtodb(fs, fs->fs_total_frags - 1), fs->fs_frag_size, FSCRED, &bp);
		if (error == 0 && bp->b_bcount - bp->b_resid != fs->fs_frag_size)
			error = EINVAL;
		if (bp != nullptr)
			bp->b_flags |= B_INVAL;
		if (error)
			return fail(error);
		brelse(bp);
		bp = nullptr;
	}

	/* 6. */
	fs->fs_read_only = ronly ? 1 : 0;
	if (!ronly) {
		// The same shift as in upgrade. Nothing is written yet: finish_mount does that, or a sync
		// when the mount did not come through ffs_mount.
		fs->fs_clean = (int8_t)(fs->fs_clean << 1);
		fs->fs_modified = 1;
	}

	/* 7. */
	error = read_summary(ump, devvp);
	if (error)
		return fail(error);

	/* 8. */
	if (fs->fs_avg_file_size < 1)
		fs->fs_avg_file_size = 16384;
	if (fs->fs_avg_files_per_dir < 1)
		fs->fs_avg_files_per_dir = 64;

	/* 9. */
	dev_t dev = devvp->v_rdev;
	mp->mnt_data = ump;
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)dev;
	mp->mnt_stat.f_fsidx.__fsid_val[1] = (int32_t)makefstype(ffs_vfsops.vfs_name);
	mp->mnt_stat.f_fsid = (uint32_t)dev;
	mp->mnt_stat.f_namemax = NAME_MAX;
	mp->mnt_stat.f_iosize = (uint32_t)fs->fs_block_size;
	ump->um_snap_active = nullptr;
	derive_from_super(mp, ump);
	mp->mnt_fs_bshift = fs->fs_block_shift;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	mp->mnt_flag |= MNT_LOCAL;
	ump->um_mnt = mp;
	ump->um_devno = dev;
	ump->um_dev_vnode = devvp;
	ump->um_ptrs_per_block = fs->fs_ptrs_per_block;
	// fs_ptrs_per_block is a power of two, since the geometry check tied it to the block size, so
	// counting trailing zeros gives its logarithm: 2048 gives 11. It is also non-zero, which the
	// builtin requires.
	ump->um_ptrs_shift = __builtin_ctz((unsigned)fs->fs_ptrs_per_block);
	ump->um_frag_to_dev_shift = fs->fs_frag_to_dev_shift;
	ump->um_seq_step = fs->fs_frags_per_block;
	ump->um_quota_state.qs_vnodes[0] = ump->um_quota_state.qs_vnodes[1] = nullptr;
	// Ties the device to this mount; the failure path above and ffs_unmount both undo it.
	devvp->v_specmountpoint = mp;

	/* 10. */
	if (!ronly) {
		if (fs->fs_feature_flags & FSF_SOFTDEP) {
			error = softdep_mount(devvp, mp, fs, cred_of(p));
			if (error)
				return fail(error);
		}
		if (fs->fs_snapshot_inodes[0] != 0)
			ffs_snapshot_mount(mp);
	}
	return 0;
}

int
ffs_mountroot(void)
{
	struct proc *p = curp();
	if (root_device == nullptr || root_device->dv_class != DV_DISK)
		return ENODEV;
	struct mount *mp;
	int error = vfs_rootmountalloc("ffs", "root_device", &mp);
	if (error) {
		vrele(rootvp);
		return error;
	}
	error = ffs_mountfs(rootvp, mp, p);
	if (error) {
		// Undoes by hand what vfs_rootmountalloc set up: the type's use count, the busy hold and
		// the memory.
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		return error;
	}
	// Listed only once mounted, so a walk of mountlist does not meet a half-built root.
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	struct superblock *fs = VFSTOUFS(mp)->um_super;
	memset(fs->fs_mount_path, 0, sizeof(fs->fs_mount_path));
	(void)copystr(mp->mnt_stat.f_mntonname, fs->fs_mount_path, 89, nullptr);
	(void)ffs_statvfs(mp, &mp->mnt_stat, p);
	vfs_unbusy(mp);
	// The superblock's last time stamp, set by ffs_sync and finish_mount, gives the kernel a time
	// from the root file system.
	setrootfstime((time_t)(int32_t)fs->fs_stamp);
	return 0;
}

/* ---- reload ---- */

namespace {

int
reload_vnodes(struct mount *mp, struct ufsmount *ump, struct proc *p)
{
	struct superblock *fs = ump->um_super;
loop:
	// The calls in this loop can sleep and the list can change meanwhile, so the walk restarts
	// whenever its place may be lost. Inodes read twice in that way are simply loaded again.
	for (struct vnode *vp = list_first(&mp->mnt_vnodelist); vp != nullptr;) {
		struct vnode *next = list_next(vp, &vnode::v_mntvnodes);
		if (vp->v_mount != mp)
			goto loop;
		// An unused vnode is thrown away rather than reread; that alters the list, hence the
		// restart.
		if (vrecycle(vp, nullptr, p))
			goto loop;
		if (vget(vp, LK_REQ_EXCLUSIVE | LK_OPT_INTERLOCK) != 0)
			goto loop;
		// A read-only mount should have nothing dirty, so a failure here is treated as a broken
		// invariant.
		if (vinvalbuf(vp, 0, FSCRED, p, 0, 0) != 0)
			panic("ffs_reload: dirty2");
		struct inode *ip = VTOI(vp);
		struct buf *bp;
		int error = bread(ump->um_dev_vnode, fsbtodb(fs, fs_inode_block(fs, ip->i_inum)),
		    fs->fs_block_size, FSCRED, &bp);
		if (error) {
			brelse(bp);
			vput(vp);
			return error;
		}
		ffs_load_inode(bp, ip, fs, ip->i_inum);
		// The effective count must follow the link count just read from disk.
		ip->i_effective_links = ip->i_links;
		brelse(bp);
		vput(vp);
		/* The read slept: start again unless the next vnode is still ours. */
		if (next != nullptr && next->v_mount != mp)
			goto loop;
		vp = next;
	}
	return 0;
}

} // namespace

// Rereads the superblock, summary and inodes of a read-only mount whose disk contents were changed
// underneath it. A writable mount gets EINVAL, as its unwritten changes would be lost.
int
ffs_reload(struct mount *mp, struct ucred *, struct proc *p)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	struct superblock *fs = ump->um_super;
	if (!fs->fs_read_only)
		return EINVAL;
	struct vnode *devvp = ump->um_dev_vnode;

	/* 1. */
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	// Cached blocks are dropped without being saved, unlike at mount: the disk is now the
	// authority.
	int error = vinvalbuf(devvp, 0, FSCRED, p, 0, 0);
	VOP_UNLOCK(devvp, 0);
	if (error)
		panic("ffs_reload: dirty1");

	/* 2. */
	struct buf *bp;
	error = bread(devvp, fs->fs_sb_location / ump->um_sector_size, fs->fs_sb_size, FSCRED, &bp);
	if (error) {
		brelse(bp);
		return error;
	}
	auto *nfs = reinterpret_cast<struct superblock *>(bp->b_data);
	// The size must match exactly, because the new superblock is copied over the existing
	// allocation.
	if ((nfs->fs_signature != FS_UFS1_MAGIC && nfs->fs_signature != FS_UFS2_MAGIC) ||
	    nfs->fs_block_size < SBLOCK_MIN || nfs->fs_block_size > SBLOCK_MAX ||
	    nfs->fs_sb_size != fs->fs_sb_size) {
		brelse(bp);
		return EIO;
	}
	/* The copy is checked whole before it replaces the one in use. */
	auto *tmp = static_cast<struct superblock *>(
	    malloc((size_t)fs->fs_sb_size, M_UFSMNT, M_WAITOK | M_ZEROED));
	memcpy(tmp, nfs, (size_t)fs->fs_sb_size);
	brelse(bp);
	tmp->fs_feature_flags &= ~(int32_t)FSF_INCORE_MARK;
	ffs_old_sb_import(tmp, ump, fs->fs_sb_location);
	const char *field = nullptr;
	// These three counts size the summary allocation, which read_summary reuses. A mismatch here
	// leaves field null, so the message below appears only for a geometry failure.
	if (tmp->fs_cg_count != fs->fs_cg_count || tmp->fs_summary_size != fs->fs_summary_size ||
	    tmp->fs_cluster_sum_size != fs->fs_cluster_sum_size ||
	    ffs_check_geometry(tmp, partition_frags(devvp, p, tmp->fs_frag_size), &field) != 0) {
		if (field != nullptr)
			printf("%s: bad superblock: %s\n", mp->mnt_stat.f_mntfromname, field);
		free(tmp, M_UFSMNT);
		return EIO;
	}
	int8_t ro = fs->fs_read_only;
	// Overwritten in place, because in-core inodes and the ufsmount hold pointers to this
	// superblock. fs_read_only describes the mount, not the disk, so it is carried across.
	memcpy(fs, tmp, (size_t)fs->fs_sb_size);
	free(tmp, M_UFSMNT);
	fs->fs_read_only = ro;
	if (partition_nofs(devvp, p)) {
		ump->um_options |= UFS_OPT_PART_NOFS;
		return EIO;
	}

	/* 3. */
	derive_from_super(mp, ump);
	ump->um_max_file_size = fs->fs_max_file_size;
	fs->fs_pending_blocks = 0;
	fs->fs_pending_inodes = 0;
	(void)ffs_statvfs(mp, &mp->mnt_stat, p);

	/* 4. */
	error = read_summary(ump, devvp);
	if (error)
		return error;
	if (fs->fs_feature_flags & FSF_SOFTDEP)
		(void)softdep_mount(devvp, mp, fs, nullptr);
	if (fs->fs_snapshot_inodes[0] != 0)
		ffs_snapshot_mount(mp);

	/* 5. */
	return reload_vnodes(mp, ump, p);
}

/* ---- unmount ---- */

int
ffs_unmount(struct mount *mp, int mntflags, struct proc *p)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	struct superblock *fs = ump->um_super;
	// Flushing comes first; if it fails nothing has been torn down and the mount goes on working.
	int error = flush_for(mp, (mntflags & MNT_FORCE) ? VFLUSH_FORCE : 0, p);
	if (error)
		return error;
	// Saved now because report_pending zeroes the counts, and the decision on the clean mark below
	// still needs the answer.
	bool pending = fs->fs_pending_blocks != 0 || fs->fs_pending_inodes != 0;
	if (pending)
		report_pending(fs, "unmount pending");
	if (!fs->fs_read_only && ffs_cgupdate(ump, MNT_WAIT) == 0 && (fs->fs_clean & CLEAN_AT_MOUNT)) {
		// Lost blocks or noted damage leave the clean mark off, so the file system will be checked
		// before it is taken for clean.
		if (!pending && !ump->um_damaged) {
			if (mp->mnt_flag & MNT_SOFTDEP)
				fs->fs_feature_flags &= ~FSF_SOFTDEP;
			fs->fs_clean = CLEAN_NOW;
		}
		fs->fs_modified = 0;
		(void)ffs_sbupdate(ump, MNT_WAIT);
	}
	struct vnode *devvp = ump->um_dev_vnode;
	// The device vnode may have been revoked while mounted, in which case there is no specinfo to
	// update.
	if (devvp->v_type != VBAD && devvp->v_specinfo != nullptr)
		devvp->v_specmountpoint = nullptr;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	(void)VOP_CLOSE(devvp, fs->fs_read_only ? FREAD : FREAD | FWRITE, NOCRED, p);
	// Unlocks the vnode and drops the reference held since the mount.
	vput(devvp);
	free_ufsmount(ump);
	mp->mnt_data = nullptr;
	mp->mnt_flag &= ~MNT_LOCAL;
	return 0;
}

int
ffs_flushfiles(struct mount *mp, int flags, struct proc *p)
{
	// The global doforce switch can veto forced flushing for every caller.
	if (!doforce)
		flags &= ~VFLUSH_FORCE;
	// System vnodes are left for the second pass: ffs_snapshot_unmount has to run between the two,
	// after ordinary files are gone. The device is synced last, since flushing files can leave
	// dirty blocks on it.
	int error = vflush(mp, nullptr, VFLUSH_SKIP_SYSTEM | flags);
	if (error)
		return error;
	ffs_snapshot_unmount(mp);
	error = vflush(mp, nullptr, flags);
	if (error)
		return error;
	struct vnode *devvp = VFSTOUFS(mp)->um_dev_vnode;
	(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	error = VOP_FSYNC(devvp, (p != nullptr && cred_of(p) != nullptr ? cred_of(p) : FSCRED), FSYNC_WAIT, 0, 0, p);
	VOP_UNLOCK(devvp, 0);
	return error;
}

/* ---- statistics, sync ---- */

int
ffs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	struct superblock *fs = ump->um_super;
	sbp->f_bsize = sbp->f_iosize = (uint32_t)fs->fs_block_size;
	sbp->f_frsize = (uint32_t)fs->fs_frag_size;
	sbp->f_blocks = (uint64_t)fs->fs_data_frags;
	// Everything is counted in fragments. Ten free blocks of eight, 5 loose fragments and 16
	// pending device blocks at four to a fragment give 80 + 5 + 4 = 89.
	int64_t bfree = (fs->fs_totals[FS_TOTAL_FREE_BLOCKS] << fs->fs_fragshift) +
	    fs->fs_totals[FS_TOTAL_FREE_FRAGS] + (fs->fs_pending_blocks >> fs->fs_frag_to_dev_shift);
	sbp->f_bfree = (uint64_t)bfree;
	sbp->f_bresvd = (uint64_t)fs->fs_data_frags * (uint64_t)fs->fs_reserve_pct / 100;
	// The values are unsigned, so a reserve larger than the free space must yield 0 and not wrap.
	sbp->f_bavail = sbp->f_bfree > sbp->f_bresvd ? sbp->f_bfree - sbp->f_bresvd : 0;
	// Inode numbers 0 and 1 are not available to files, so they are left out of the total.
	sbp->f_files = (uint64_t)fs->fs_cg_count * (uint64_t)fs->fs_inodes_per_cg - 2;
	sbp->f_ffree = sbp->f_favail =
	    (uint64_t)(fs->fs_totals[FS_TOTAL_FREE_INODES] + fs->fs_pending_inodes);
	sbp->f_fresvd = 0;
	copy_statvfs_info(sbp, mp);
	return 0;
}

namespace {

bool
needs_sync(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	// A vnode without a type or an inode is not fully set up, so there is nothing to write.
	if (vp->v_type == VNON || ip == nullptr)
		return false;
	return (ip->i_state & (INODE_CHANGE_PENDING | INODE_UPDATE_PENDING | INODE_DIRTY)) ||
	    list_first(&vp->v_dirtyblkhd) != nullptr || ffs_has_pages(vp);
}

/* Step 1: every vnode with something to write. */
int
sync_vnodes(struct mount *mp, int waitfor, struct ucred *cred, struct proc *p)
{
	int allerror = 0;
loop:
	for (struct vnode *vp = list_first(&mp->mnt_vnodelist); vp != nullptr;) {
		struct vnode *next = list_next(vp, &vnode::v_mntvnodes);
		if (vp->v_mount != mp)
			goto loop;
		if (!needs_sync(vp)) {
			vp = next;
			continue;
		}
		// Does not wait for a lock: a busy vnode is skipped in this pass. ENOENT means the vnode
		// went away, so the list position is no longer good and the walk restarts.
		int error = vget(vp, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT | LK_OPT_INTERLOCK);
		if (error == ENOENT)
			goto loop;
		if (error) {
			vp = next;
			continue;
		}
		// A lazy sync writes only the inode of a regular file and leaves its data for later.
		if (vp->v_type == VREG && waitfor == MNT_LAZY)
			error = VOP_UPDATE(vp, nullptr, nullptr, 0);
		else
			error = VOP_FSYNC(vp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0, p);
		// The walk goes on after a failure, so one bad file does not stop the rest; the last error
		// is returned.
		if (error)
			allerror = error;
		vput(vp);
		/* The walk slept: start again unless the next vnode is still ours. */
		if (next != nullptr && next->v_mount != mp)
			goto loop;
		vp = next;
	}
	return allerror;
}

} // namespace

int
ffs_sync(struct mount *mp, int waitfor, struct ucred *cred, struct proc *p)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	struct superblock *fs = ump->um_super;
	if (fs->fs_modified && fs->fs_read_only) {
		printf("fs = %s\n", fs->fs_mount_path);
		panic("update: rofs mod");
	}
	int allerror = 0;
	// With soft updates a waiting sync repeats until the work list reports nothing done, because
	// finishing that work can dirty vnodes again. It also repeats while the device still has dirty
	// blocks after its own sync.
	for (;;) {
		int error = sync_vnodes(mp, waitfor, cred, p);
		if (error)
			allerror = error;
		if (waitfor == MNT_WAIT && (mp->mnt_flag & MNT_SOFTDEP)) {
			int count = 0;
			if (softdep_flushworklist(mp, &count, p) == 0 && count > 0)
				continue;
		}
		if (waitfor != MNT_LAZY) {
			struct vnode *devvp = ump->um_dev_vnode;
			if (devvp->v_numoutput > 0 || list_first(&devvp->v_dirtyblkhd) != nullptr) {
				(void)vn_lock(devvp, LK_REQ_EXCLUSIVE | LK_RETRY);
				error = VOP_FSYNC(devvp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0, p);
				VOP_UNLOCK(devvp, 0);
				if (error)
					allerror = error;
				else if (waitfor == MNT_WAIT && list_first(&devvp->v_dirtyblkhd) != nullptr)
					continue;
			}
		}
		break;
	}
	if (fs->fs_modified) {
		// Cleared before the write, so a change made while the write sleeps sets it again and is
		// picked up by the next sync.
		fs->fs_modified = 0;
		fs->fs_stamp = time.tv_sec;
		int error = ffs_cgupdate(ump, waitfor);
		if (error)
			allerror = error;
	}
	return allerror;
}

/* ---- superblock and summary writes ---- */

int
ffs_sbupdate(struct ufsmount *ump, int waitfor)
{
	struct superblock *fs = ump->um_super;
	// The location is in bytes and the shift difference is that of a device block: with 2048-byte
	// fragments, 11 - 2 = 9, so 65536 becomes block 128.
	struct buf *bp = getblk(ump->um_dev_vnode,
	    fs->fs_sb_location >> (fs->fs_frag_size_shift - fs->fs_frag_to_dev_shift),
	    fs->fs_sb_size, 0, 0);
	memcpy(bp->b_data, fs, (size_t)fs->fs_sb_size);
	// The edits for disk are made in the buffer, so the superblock in use keeps its in-core form.
	auto *out = reinterpret_cast<struct superblock *>(bp->b_data);
	out->fs_feature_flags &= ~(int32_t)FSF_INCORE_MARK;
	ffs_old_sb_export(out, ump);
	if (waitfor == MNT_WAIT)
		return bwrite(bp);
	// The write is only started, so a later I/O failure is not reported through this return value.
	bawrite(bp);
	return 0;
}

int
ffs_cgupdate(struct ufsmount *ump, int waitfor)
{
	struct superblock *fs = ump->um_super;
	// The superblock goes first, but its failure does not stop the summary writes; the first error
	// seen is returned. Errors of the unwaited writes do not show here.
	int allerror = ffs_sbupdate(ump, waitfor);
	auto *space = reinterpret_cast<uint8_t *>(ump->um_summary);
	for (int64_t i = 0; i < summary_frags(fs); i += fs->fs_frags_per_block) {
		int size = summary_piece(fs, i);
		struct buf *bp = getblk(ump->um_dev_vnode, fsbtodb(fs, fs->fs_summary_addr + i), size, 0, 0);
		memcpy(bp->b_data, space + i * fs->fs_frag_size, (size_t)size);
		if (waitfor == MNT_WAIT) {
			int error = bwrite(bp);
			if (error && allerror == 0)
				allerror = error;
		} else
			bawrite(bp);
	}
	return allerror;
}

/* ---- file handles ---- */

int
ffs_fhtovp(struct mount *mp, struct fid *fhp, struct vnode **vpp)
{
	struct ufid ufh;
	// Copied out, since a generic file handle need not be aligned for the inode number.
	memcpy(&ufh, fhp, sizeof ufh);
	struct superblock *fs = VFSTOUFS(mp)->um_super;
	// A handle comes from outside the kernel, so its inode number is held to the range this file
	// system has before anything uses it. With 4 groups of 1000 inodes, 4000 is already stale.
	if (ufh.ufid_ino < UFS_ROOTINO ||
	    ufh.ufid_ino >= (uint32_t)fs->fs_cg_count * (uint32_t)fs->fs_inodes_per_cg) {
		*vpp = nullptr;
		return ESTALE;
	}
	return ufs_fhtovp(mp, &ufh, vpp);
}

int
ffs_vptofh(struct vnode *vp, struct fid *fhp)
{
	struct inode *ip = VTOI(vp);
	struct ufid ufh;
	// Starts from the caller's bytes, so parts of the handle not set below keep their contents.
	memcpy(&ufh, fhp, sizeof ufh);
	ufh.ufid_len = sizeof(struct ufid);
	ufh.ufid_ino = ip->i_inum;
	// The generation lets a handle be told from a later file that reuses the same inode number.
	ufh.ufid_gen = ip->i_generation;
	memcpy(fhp, &ufh, sizeof ufh);
	return 0;
}

/* ---- in-core inodes from disk ---- */

POOL_INIT(ffs_inode_pool, sizeof(struct inode), 0, 0, 0, "ffsinopl", &pool_allocator_nointr);
POOL_INIT(ffs_dinode1_pool, sizeof(struct ufs1_dinode), 0, 0, 0, "dino1pl", &pool_allocator_nointr);
POOL_INIT(ffs_dinode2_pool, sizeof(struct ufs2_dinode), 0, 0, 0, "dino2pl", &pool_allocator_nointr);

// Returns the vnode for an inode number, locked and referenced, or an error with *vpp null. The
// hash is searched first, so an inode has one vnode at a time.
int
ffs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	dev_t dev = ump->um_devno;
	uint32_t inum = (uint32_t)ino;

	/* 1. */
	if ((*vpp = ufs_ihashget(dev, inum, LK_REQ_EXCLUSIVE)) != nullptr)
		return 0;
	/* 2. */
	struct vnode *vp;
	// Obtained before the hash lock because it may sleep. If another thread makes the same inode
	// meanwhile, this spare vnode is handed back.
	int error = getnewvnode(VT_UFS, mp, ffs_vnodeop_p, &vp);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	/* 3. Only one thread makes the inode; one that slept for the lock looks again. */
	for (;;) {
		if ((*vpp = ufs_ihashget(dev, inum, LK_REQ_EXCLUSIVE)) != nullptr) {
			ungetnewvnode(vp);
			return 0;
		}
		if (lockmgr(&ufs_hashlock, LK_REQ_EXCLUSIVE | LK_OPT_SLEEPFAIL, nullptr) == 0)
			break;
	}
	/* 4. */
	vp->v_flag |= VLOCKSWORK;
	auto *ip = static_cast<struct inode *>(pool_get(&ffs_inode_pool, PR_MAYSLEEP));
	// Zeroed so that an early failure leaves i_ondisk null and not pointing at garbage.
	memset(ip, 0, sizeof *ip);
	vp->v_data = ip;
	ip->i_vp = vp;
	ip->i_mount = ump;
	ip->i_super = ump->um_super;
	ip->i_devno = dev;
	ip->i_inum = inum;
	ip->i_page_deps.lh_first = nullptr;
	// Once hashed, other threads find this inode and wait on its vnode lock, so the hash lock can
	// be dropped before the slow disk read.
	ufs_ihashins(ip);
	(void)lockmgr(&ufs_hashlock, LK_REQ_RELEASE, nullptr);

	/* 5. */
	struct superblock *fs = ump->um_super;
	struct buf *bp;
	error = bread(ump->um_dev_vnode, fsbtodb(fs, fs_inode_block(fs, inum)), fs->fs_block_size,
	    NOCRED, &bp);
	if (error) {
		vput(vp);
		brelse(bp);
		*vpp = nullptr;
		return error;
	}
	/* 6. */
	ip->i_ondisk = static_cast<union dinode_copy *>(
	    pool_get(ump->um_flavour == UFS1 ? &ffs_dinode1_pool : &ffs_dinode2_pool, PR_MAYSLEEP));
	// Must come before the buffer is released and before ufs_vinit, which works from the loaded
	// inode.
	ffs_load_inode(bp, ip, fs, inum);
	if (mp->mnt_flag & MNT_SOFTDEP)
		softdep_load_inodeblock(ip);
	else
		ip->i_effective_links = ip->i_links;
	brelse(bp);

	/* 7. */
	ip->i_dev_vnode = ump->um_dev_vnode;
	// The inode keeps its own reference to the device vnode.
	vref(ip->i_dev_vnode);
	(void)ufs_vinit(mp, ffs_specop_p, ffs_fifoop_p, &vp);
	genfs_node_init(vp, &ffs_gop_table);

	/* 8. */
	if (fs->fs_old_inode_format < 2 && ump->um_flavour == UFS1) {
		ip->i_owner = ip->i_ondisk->d1.dn_old_owner;
		ip->i_group = ip->i_ondisk->d1.dn_old_group;
	}
	/* 9. */
	ffs_setsize(vp, ip->i_size);
	*vpp = vp;
	return 0;
}

/* ---- start-up ---- */

void
ffs_init(void)
{
	// Later calls only raise the count.
	if (ffs_initcount++ > 0)
		return;
	softdep_initialize();
	ufs_init();
}

void
ffs_reinit(void)
{
	softdep_reinitialize();
	ufs_reinit();
}

void
ffs_done(void)
{
	if (--ffs_initcount > 0)
		return;
	ufs_done();
}

SYSCTL_SETUP(sysctl_vfs_ffs_setup, "sysctl vfs.ffs subtree setup")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ffs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 1, CTL_EOL);
	// These names keep nodes 1 to 3, answered by sysctl_notavail; the two live settings follow as
	// 4 and 5.
	const char *const notavail[] = {"doclusterread", "doclusterwrite", "doreallocblks"};
	for (int i = 0; i < 3; i++)
		(void)sysctl_createv(clog, 0, nullptr, nullptr,
		    CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT, notavail[i], nullptr,
		    sysctl_notavail, 0, nullptr, 0, CTL_VFS, 1, i + 1, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "doasyncfree", nullptr, nullptr, 0, &doasyncfree, 0, CTL_VFS, 1, 4, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "log_changeopt", nullptr, nullptr, 0, &ffs_log_changeopt, 0, CTL_VFS, 1, 5,
	    CTL_EOL);
}

KERNEL_END
