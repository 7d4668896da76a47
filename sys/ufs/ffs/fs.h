/*
 * The fast file system's on-disk records: the superblock, the summary records, the
 * cylinder-group header and its maps, and the address arithmetic between them. All
 * fields are little-endian (the machine's order); a byte-swapped file system is no
 * candidate. Bytes not named here are kept as read and written back unchanged.
 */
#ifndef _UFS_FFS_FS_H_
#define _UFS_FFS_FS_H_

#include "kern/types.h"
#include "ufs/ufs/dinode.h"

KERNEL_BEGIN

constexpr int32_t FS_UFS1_MAGIC = 0x011954;
constexpr int32_t FS_UFS2_MAGIC = 0x19540119;
constexpr int32_t CG_MAGIC = 0x090255;

/* Where the search looks for the primary superblock, in order; -1 ends the table. */
extern const int64_t sblock_try[5];
constexpr int32_t SBLOCKSIZE = 8192;      /* bytes read at each candidate */
constexpr int32_t SBLOCK_MIN = 1376;      /* fs_sb_size bounds */
constexpr int32_t SBLOCK_MAX = 65536;

constexpr int FSMAXSNAP = 20;
constexpr uint32_t UFS_ROOTINO = 2;

/* fs_clean */
constexpr int8_t CLEAN_NOW = 1;
constexpr int8_t CLEAN_AT_MOUNT = 2;
/* fs_old_flag_byte */
constexpr uint8_t FSF_NEW_LAYOUT = 0x80;
/* fs_feature_flags */
constexpr int32_t FSF_SOFTDEP = 0x2;
constexpr uint32_t FSF_INCORE_MARK = 0x80000000u;   /* never written */

/* One group's counts, in the summary area, the group header and the old totals. */
struct summary_record {
	int32_t	cs_dirs;
	int32_t	cs_free_blocks;
	int32_t	cs_free_inodes;
	int32_t	cs_free_frags;
};
static_assert(sizeof(struct summary_record) == 16);

/* The 64-bit totals of fs_totals, by index. */
enum { FS_TOTAL_DIRS = 0, FS_TOTAL_FREE_BLOCKS = 1, FS_TOTAL_FREE_INODES = 2,
	FS_TOTAL_FREE_FRAGS = 3 };

struct superblock {
	uint8_t		fs_spare0[12];
	int32_t	fs_cg_hdr_frag;	/* 12: fragment offset of the group header inside a group */
	int32_t	fs_cg_inode_frag;	/* 16: fragment offset of the inode table inside a group */
	uint8_t		fs_spare1[4];
	int32_t	fs_old_cg_stagger;	/* 24: UFS1: staggering of group starts, in fragments */
	int32_t	fs_old_cg_stagger_mask;	/* 28: UFS1: mask for the staggering */
	int32_t	fs_old_stamp;	/* 32: UFS1 old layout: time of last write */
	int32_t	fs_old_total_frags;	/* 36: UFS1 old layout: size in fragments */
	int32_t	fs_old_data_frags;	/* 40: UFS1 old layout: data fragments */
	int32_t	fs_cg_count;	/* 44: number of cylinder groups */
	int32_t	fs_block_size;	/* 48: block size in bytes */
	int32_t	fs_frag_size;	/* 52: fragment size in bytes */
	int32_t	fs_frags_per_block;	/* 56: 1, 2, 4 or 8 */
	int32_t	fs_reserve_pct;	/* 60: data kept for the superuser, percent */
	uint8_t		fs_spare2[8];
	int32_t	fs_block_mask;	/* 72: ~(fs_block_size - 1) */
	int32_t	fs_frag_mask;	/* 76: ~(fs_frag_size - 1) */
	int32_t	fs_block_shift;	/* 80: log2(fs_block_size) */
	int32_t	fs_frag_size_shift;	/* 84: log2(fs_frag_size) */
	uint8_t		fs_spare3[4];
	int32_t	fs_max_blocks_per_group;	/* 92: allocation policy value */
	int32_t	fs_fragshift;	/* 96: log2(fs_frags_per_block) */
	int32_t	fs_frag_to_dev_shift;	/* 100: fragment to 512-byte block shift */
	int32_t	fs_sb_size;	/* 104: bytes of the superblock */
	uint8_t		fs_spare4[8];
	int32_t	fs_ptrs_per_block;	/* 116: pointers per indirect block */
	int32_t	fs_inodes_per_block;	/* 120: inodes per block */
	uint8_t		fs_spare5[4];
	int32_t	fs_alloc_policy;	/* 128: 0 time, 1 space */
	int32_t	fs_old_sectors_per_track;	/* 132: UFS1: sectors per track with spares */
	int32_t	fs_old_sector_interleave;	/* 136: UFS1: hardware interleave */
	int32_t	fs_old_track_skew;	/* 140: UFS1: skew from track to track */
	uint8_t		fs_spare6[8];
	int32_t	fs_old_summary_addr;	/* 152: UFS1 old layout: summary area */
	int32_t	fs_summary_size;	/* 156: bytes of the summary area */
	int32_t	fs_cg_size;	/* 160: bytes of a group header block */
	uint8_t		fs_spare7[4];
	int32_t	fs_old_sectors;	/* 168: UFS1: sectors per track */
	int32_t	fs_old_sectors_per_cyl;	/* 172: UFS1: sectors per cylinder */
	int32_t	fs_old_ncyl;	/* 176: UFS1: cylinders */
	uint8_t		fs_spare8[4];
	int32_t	fs_inodes_per_cg;	/* 184: inodes per group */
	int32_t	fs_frags_per_cg;	/* 188: fragments per group */
	struct summary_record	fs_old_totals;	/* 192: UFS1 old layout: totals */
	int8_t	fs_modified;	/* 208: in-core: write at the next sync */
	int8_t	fs_clean;	/* 209: CLEAN_NOW or CLEAN_AT_MOUNT */
	int8_t	fs_read_only;	/* 210: in-core: mounted read-only */
	uint8_t	fs_old_flag_byte;	/* 211: UFS1: old flags; FSF_NEW_LAYOUT */
	char	fs_mount_path[468];	/* 212: where last mounted, NUL-padded */
	uint8_t		fs_spare9[160];
	uint8_t	fs_incore_words[16];	/* 840: in-core pointer slots: kept as read, the pointers live in the ufsmount */
	uint8_t		fs_spare10[4];
	int32_t	fs_max_block_size;	/* 860: largest block size */
	uint8_t		fs_spare11[136];
	int64_t	fs_sb_location;	/* 1000: byte offset of this superblock */
	int64_t	fs_totals[4];	/* 1008: directories, free blocks, free inodes, free fragments */
	uint8_t		fs_spare12[32];
	int64_t	fs_stamp;	/* 1072: time of last write */
	int64_t	fs_total_frags;	/* 1080: size in fragments */
	int64_t	fs_data_frags;	/* 1088: data fragments */
	int64_t	fs_summary_addr;	/* 1096: fragment address of the summary area */
	int64_t	fs_pending_blocks;	/* 1104: device blocks being freed */
	int32_t	fs_pending_inodes;	/* 1112: inodes being freed */
	int32_t	fs_snapshot_inodes[FSMAXSNAP];	/* 1116: snapshot files; 0 ends the list */
	int32_t	fs_avg_file_size;	/* 1196: expected average file size */
	int32_t	fs_avg_files_per_dir;	/* 1200: expected files per directory */
	uint8_t		fs_spare13[108];
	int32_t	fs_feature_flags;	/* 1312: FSF_SOFTDEP; bit 31 in-core only */
	int32_t	fs_cluster_sum_size;	/* 1316: longest cluster tracked; 0 none */
	int32_t	fs_max_inline_symlink;	/* 1320: longest inline symbolic link */
	int32_t	fs_old_inode_format;	/* 1324: below 2: 16-bit ids, no 64-bit masks */
	uint64_t	fs_max_file_size;	/* 1328: largest file size */
	int64_t	fs_block_offset_mask;	/* 1336: fs_block_size - 1 */
	int64_t	fs_frag_offset_mask;	/* 1344: fs_frag_size - 1 */
	uint8_t		fs_spare14[4];
	int32_t	fs_old_postbl_format;	/* 1356: UFS1: rotational-table format */
	int32_t	fs_old_nrpos;	/* 1360: UFS1: rotational positions */
	uint8_t		fs_spare15[8];
	int32_t	fs_signature;	/* 1372: FS_UFS1_MAGIC or FS_UFS2_MAGIC */
};
static_assert(sizeof(struct superblock) == 1376);
static_assert(offsetof(struct superblock, fs_cg_hdr_frag) == 12);
static_assert(offsetof(struct superblock, fs_cg_inode_frag) == 16);
static_assert(offsetof(struct superblock, fs_old_cg_stagger) == 24);
static_assert(offsetof(struct superblock, fs_old_cg_stagger_mask) == 28);
static_assert(offsetof(struct superblock, fs_old_stamp) == 32);
static_assert(offsetof(struct superblock, fs_old_total_frags) == 36);
static_assert(offsetof(struct superblock, fs_old_data_frags) == 40);
static_assert(offsetof(struct superblock, fs_cg_count) == 44);
static_assert(offsetof(struct superblock, fs_block_size) == 48);
static_assert(offsetof(struct superblock, fs_frag_size) == 52);
static_assert(offsetof(struct superblock, fs_frags_per_block) == 56);
static_assert(offsetof(struct superblock, fs_reserve_pct) == 60);
static_assert(offsetof(struct superblock, fs_block_mask) == 72);
static_assert(offsetof(struct superblock, fs_frag_mask) == 76);
static_assert(offsetof(struct superblock, fs_block_shift) == 80);
static_assert(offsetof(struct superblock, fs_frag_size_shift) == 84);
static_assert(offsetof(struct superblock, fs_max_blocks_per_group) == 92);
static_assert(offsetof(struct superblock, fs_fragshift) == 96);
static_assert(offsetof(struct superblock, fs_frag_to_dev_shift) == 100);
static_assert(offsetof(struct superblock, fs_sb_size) == 104);
static_assert(offsetof(struct superblock, fs_ptrs_per_block) == 116);
static_assert(offsetof(struct superblock, fs_inodes_per_block) == 120);
static_assert(offsetof(struct superblock, fs_alloc_policy) == 128);
static_assert(offsetof(struct superblock, fs_old_sectors_per_track) == 132);
static_assert(offsetof(struct superblock, fs_old_sector_interleave) == 136);
static_assert(offsetof(struct superblock, fs_old_track_skew) == 140);
static_assert(offsetof(struct superblock, fs_old_summary_addr) == 152);
static_assert(offsetof(struct superblock, fs_summary_size) == 156);
static_assert(offsetof(struct superblock, fs_cg_size) == 160);
static_assert(offsetof(struct superblock, fs_old_sectors) == 168);
static_assert(offsetof(struct superblock, fs_old_sectors_per_cyl) == 172);
static_assert(offsetof(struct superblock, fs_old_ncyl) == 176);
static_assert(offsetof(struct superblock, fs_inodes_per_cg) == 184);
static_assert(offsetof(struct superblock, fs_frags_per_cg) == 188);
static_assert(offsetof(struct superblock, fs_old_totals) == 192);
static_assert(offsetof(struct superblock, fs_modified) == 208);
static_assert(offsetof(struct superblock, fs_clean) == 209);
static_assert(offsetof(struct superblock, fs_read_only) == 210);
static_assert(offsetof(struct superblock, fs_old_flag_byte) == 211);
static_assert(offsetof(struct superblock, fs_mount_path) == 212);
static_assert(offsetof(struct superblock, fs_incore_words) == 840);
static_assert(offsetof(struct superblock, fs_max_block_size) == 860);
static_assert(offsetof(struct superblock, fs_sb_location) == 1000);
static_assert(offsetof(struct superblock, fs_totals) == 1008);
static_assert(offsetof(struct superblock, fs_stamp) == 1072);
static_assert(offsetof(struct superblock, fs_total_frags) == 1080);
static_assert(offsetof(struct superblock, fs_data_frags) == 1088);
static_assert(offsetof(struct superblock, fs_summary_addr) == 1096);
static_assert(offsetof(struct superblock, fs_pending_blocks) == 1104);
static_assert(offsetof(struct superblock, fs_pending_inodes) == 1112);
static_assert(offsetof(struct superblock, fs_snapshot_inodes) == 1116);
static_assert(offsetof(struct superblock, fs_avg_file_size) == 1196);
static_assert(offsetof(struct superblock, fs_avg_files_per_dir) == 1200);
static_assert(offsetof(struct superblock, fs_feature_flags) == 1312);
static_assert(offsetof(struct superblock, fs_cluster_sum_size) == 1316);
static_assert(offsetof(struct superblock, fs_max_inline_symlink) == 1320);
static_assert(offsetof(struct superblock, fs_old_inode_format) == 1324);
static_assert(offsetof(struct superblock, fs_max_file_size) == 1328);
static_assert(offsetof(struct superblock, fs_block_offset_mask) == 1336);
static_assert(offsetof(struct superblock, fs_frag_offset_mask) == 1344);
static_assert(offsetof(struct superblock, fs_old_postbl_format) == 1356);
static_assert(offsetof(struct superblock, fs_old_nrpos) == 1360);
static_assert(offsetof(struct superblock, fs_signature) == 1372);

/* Bytes 860..1371 and the words at 132, 136 and 140 of an old UFS1 superblock. */
constexpr int FS_OLD_SAVE_SIZE = 524;

/* The cylinder-group header; its maps follow at the offsets it names. */
struct cylinder_group {
	uint8_t	cg_spare0[4];
	int32_t	cg_signature;		/* 4: CG_MAGIC */
	int32_t	cg_old_stamp;		/* 8: last change, seconds */
	int32_t	cg_index;		/* 12: number of this group */
	uint8_t	cg_spare1[8];
	struct summary_record cg_summary;	/* 24 */
	int32_t	cg_block_rotor;		/* 40 */
	int32_t	cg_frag_rotor;		/* 44 */
	int32_t	cg_inode_rotor;		/* 48 */
	int32_t	cg_frag_runs[8];	/* 52: free-fragment runs by length */
	int32_t	cg_old_blocks_per_cyl_off;	/* 84: UFS1 per-cylinder totals */
	int32_t	cg_old_rotpos_off;	/* 88: UFS1 rotational-position counts */
	int32_t	cg_inode_map_off;	/* 92: 1 bit per inode, set = in use */
	int32_t	cg_free_map_off;	/* 96: 1 bit per fragment, set = free */
	uint8_t	cg_spare2[4];
	int32_t	cg_cluster_sum_off;	/* 104: free clusters by length */
	int32_t	cg_cluster_map_off;	/* 108: 1 bit per block, set = free */
	int32_t	cg_cluster_blocks;	/* 112 */
	int32_t	cg_inode_count;		/* 116 */
	int32_t	cg_inited_inodes;	/* 120: UFS2 */
	uint8_t	cg_spare3[12];
	int64_t	cg_stamp;		/* 136 */
};
static_assert(sizeof(struct cylinder_group) == 144);
static_assert(offsetof(struct cylinder_group, cg_signature) == 4);
static_assert(offsetof(struct cylinder_group, cg_index) == 12);
static_assert(offsetof(struct cylinder_group, cg_summary) == 24);
static_assert(offsetof(struct cylinder_group, cg_block_rotor) == 40);
static_assert(offsetof(struct cylinder_group, cg_frag_runs) == 52);
static_assert(offsetof(struct cylinder_group, cg_old_blocks_per_cyl_off) == 84);
static_assert(offsetof(struct cylinder_group, cg_inode_map_off) == 92);
static_assert(offsetof(struct cylinder_group, cg_free_map_off) == 96);
static_assert(offsetof(struct cylinder_group, cg_cluster_sum_off) == 104);
static_assert(offsetof(struct cylinder_group, cg_cluster_blocks) == 112);
static_assert(offsetof(struct cylinder_group, cg_inode_count) == 116);
static_assert(offsetof(struct cylinder_group, cg_inited_inodes) == 120);
static_assert(offsetof(struct cylinder_group, cg_stamp) == 136);

/* The oldest header layout: its magic and fixed map places. */
constexpr int CG_OLD_MAGIC_OFF = 980;
constexpr int CG_OLD_BLOCKS_PER_CYL_OFF = 84;
constexpr int CG_OLD_ROTPOS_OFF = 212;
constexpr int CG_OLD_INODE_MAP_OFF = 724;
constexpr int CG_OLD_FREE_MAP_OFF = 984;

/* UFS1 or UFS2, by the superblock's signature. */
enum ufs_flavour { UFS1 = 1, UFS2 = 2 };

/* A UFS1 superblock of the old layout keeps its 64-bit fields only in core. */
inline bool
fs_old_layout(const struct superblock *fs)
{
	return fs->fs_signature == FS_UFS1_MAGIC && !(fs->fs_old_flag_byte & FSF_NEW_LAYOUT);
}

/* First fragment of group g. */
inline int64_t
fs_cg_start(const struct superblock *fs, uint32_t g)
{
	int64_t s = (int64_t)g * fs->fs_frags_per_cg;
	if (fs->fs_signature == FS_UFS1_MAGIC)
		s += (int64_t)fs->fs_old_cg_stagger * (int32_t)(g & ~(uint32_t)fs->fs_old_cg_stagger_mask);
	return s;
}
inline int64_t fs_cg_block(const struct superblock *fs, uint32_t g)
{
	return fs_cg_start(fs, g) + fs->fs_cg_hdr_frag;
}
inline int64_t fs_cg_inode_block(const struct superblock *fs, uint32_t g)
{
	return fs_cg_start(fs, g) + fs->fs_cg_inode_frag;
}
/* Group of inode n, and the fragment of the block that holds it. */
inline uint32_t fs_ino_to_cg(const struct superblock *fs, uint32_t n)
{
	return n / (uint32_t)fs->fs_inodes_per_cg;
}
inline int64_t
fs_inode_block(const struct superblock *fs, uint32_t n)
{
	uint32_t in_cg = n % (uint32_t)fs->fs_inodes_per_cg;
	return fs_cg_inode_block(fs, fs_ino_to_cg(fs, n)) +
	    ((int64_t)(in_cg / (uint32_t)fs->fs_inodes_per_block) << fs->fs_fragshift);
}
/* Byte offset of inode n inside its block, for a dinode of dsize bytes. */
inline uint32_t fs_inode_offset(const struct superblock *fs, uint32_t n, uint32_t dsize)
{
	return (n % (uint32_t)fs->fs_inodes_per_block) * dsize;
}
inline int64_t fs_lblkno(const struct superblock *fs, int64_t off)
{
	return off >> fs->fs_block_shift;
}
inline int64_t fs_blkoff(const struct superblock *fs, int64_t off)
{
	return off & fs->fs_block_offset_mask;
}
inline int64_t fs_blkroundup(const struct superblock *fs, int64_t n)
{
	return (n + fs->fs_block_offset_mask) & ~fs->fs_block_offset_mask;
}
inline int64_t fs_fragroundup(const struct superblock *fs, int64_t n)
{
	return (n + fs->fs_frag_offset_mask) & ~fs->fs_frag_offset_mask;
}
/* Length of logical block b of a file of the given size. */
inline int64_t
fs_blk_len(const struct superblock *fs, uint64_t size, int64_t b)
{
	if (b >= UFS_NDADDR || size >= (uint64_t)(b + 1) << fs->fs_block_shift)
		return fs->fs_block_size;
	return fs_fragroundup(fs, fs_blkoff(fs, (int64_t)size));
}
/* Fragment number to 512-byte device block. */
inline int64_t fs_fsbtodb(const struct superblock *fs, int64_t f)
{
	return f << fs->fs_frag_to_dev_shift;
}
/* The free map and inode map of a header, in either layout. */
inline uint8_t *
cg_free_map(struct cylinder_group *cg)
{
	uint8_t *b = (uint8_t *)cg;
	return cg->cg_signature == CG_MAGIC ? b + cg->cg_free_map_off : b + CG_OLD_FREE_MAP_OFF;
}
inline uint8_t *
cg_inode_map(struct cylinder_group *cg)
{
	uint8_t *b = (uint8_t *)cg;
	return cg->cg_signature == CG_MAGIC ? b + cg->cg_inode_map_off : b + CG_OLD_INODE_MAP_OFF;
}
/* Valid when the magic is at 4, or at 980 in the oldest layout (fs_cg_size bytes). */
bool cg_header_valid(const struct cylinder_group *cg, int32_t cg_size);

/* Fragment-run tables and windows (indexed by fs_frags_per_block). */
extern const uint8_t *const fragtbl[9];
extern const uint8_t fragtbl124[256];
extern const uint8_t fragtbl8[256];
extern const int32_t around[9];
extern const int32_t inside[9];

int	ffs_isblock(const struct superblock *fs, const uint8_t *map, int64_t h);
int	ffs_isfreeblock(const struct superblock *fs, const uint8_t *map, int64_t h);
void	ffs_clrblock(const struct superblock *fs, uint8_t *map, int64_t h);
void	ffs_setblock(const struct superblock *fs, uint8_t *map, int64_t h);
void	ffs_fragacct(const struct superblock *fs, int fragmap, int32_t *counts, int delta);
void	ffs_checkoverlap(void);

/*
 * The superblock search's tests of one candidate (the buffer holds SBLOCKSIZE bytes
 * read at byte offset cand): 0 and the flavour when it is the primary superblock, else
 * -1 (try the next candidate).
 */
int	ffs_sb_candidate(const void *buf, int64_t cand, enum ufs_flavour *flavour);

/*
 * The geometry a mount relies on (sizes, shifts, masks, group layout, summary size,
 * total size against the partition's fragments, when known: part_frags > 0): 0, or
 * EINVAL with *field naming the first field found wrong.
 */
int	ffs_check_geometry(const struct superblock *fs, int64_t part_frags, const char **field);

/* Longest inline symbolic link a mount honours: the superblock's, at most the area. */
int32_t	ffs_inline_symlink_max(const struct superblock *fs);

KERNEL_END

#endif
