/*
 * The per-mount record of a fast (or memory) file system, and the file-handle part it
 * hands out. The superblock's in-core pointers live here, never in its bytes.
 */
#ifndef _UFS_UFS_UFSMOUNT_H_
#define _UFS_UFS_UFSMOUNT_H_

#include "kern/types.h"
#include "kern/malloc.h"
#include "kern/mount.h"

KERNEL_BEGIN

struct inode;
struct superblock;
struct summary_record;
struct vnode;

MALLOC_DECLARE(M_UFSMNT);

/* Quotas are not supported; the slots stay zero. */
struct ufs_quota_state {
	struct vnode	*qs_vnodes[2];
	struct ucred	*qs_creds[2];
	time_t		qs_btime[2];
	time_t		qs_itime[2];
	char		qs_flags[2];
};

struct ufsmount {
	struct mount	*um_mnt;
	dev_t		um_devno;
	struct vnode	*um_dev_vnode;	/* all metadata I/O goes through it */
	int32_t		um_flavour;	/* UFS1 or UFS2 */
	uint32_t	um_options;
	struct superblock *um_super;	/* fs_sb_size bytes */
	struct ufs_quota_state um_quota_state;
	int32_t		um_ptrs_per_block;
	int32_t		um_ptrs_shift;
	int32_t		um_frag_to_dev_shift;
	int32_t		um_seq_step;	/* fragments between consecutive blocks */
	struct netexport um_exports;
	uint8_t		*um_old_save;	/* FS_OLD_SAVE_SIZE bytes of an old UFS1 superblock */
	struct {
		struct inode	*tqh_first;
		struct inode	**tqh_last;
	}		um_snapshots;
	int64_t		*um_snap_hints;
	int32_t		um_inline_symlink_max;
	int32_t		um_dir_block_size;
	uint64_t	um_max_file_size;
	/* The superblock's four in-core pointers (its bytes 840..855 keep what was read). */
	struct summary_record *um_summary;	/* the summary copy, one piece */
	uint8_t		*um_dir_counts;		/* one byte per group */
	int32_t		*um_max_cluster;	/* one per group, with cluster summaries */
	uint8_t		*um_snap_active;	/* null: no snapshot active */
	size_t		um_summary_alloc;	/* bytes of the summary copy */
	int32_t		um_sector_size;		/* of the device, for superblock re-reads */
	int32_t		um_damaged;		/* a map fault was found: never marked clean */
};

/* um_options */
constexpr uint32_t UFS_OPT_PART_NOFS = 0x2;	/* the label's partition type 22 */

#define VFSTOUFS(mp)	(static_cast<struct ufsmount *>((mp)->mnt_data))

/* The file-system part of a file handle (12 bytes). */
struct ufid {
	uint16_t	ufid_len;
	uint16_t	ufid_pad;
	uint32_t	ufid_ino;
	int32_t		ufid_gen;
};
static_assert(sizeof(struct ufid) == 12);
static_assert(offsetof(struct ufid, ufid_ino) == 4 && offsetof(struct ufid, ufid_gen) == 8);

/* The mount argument record as user space passes it (112 bytes). */
struct ufs_args {
	uint32_t	fspec;		/* user address of the device path, or 0 */
	uint8_t		export_args[108];
};
static_assert(sizeof(struct ufs_args) == 112);

KERNEL_END

#endif
