/*
 * Free-map block tests, fragment accounting, and the superblock checks a mount makes
 * before it trusts the geometry: the superblock comes from disk, so a wrong value is
 * refused with EINVAL rather than divided by or allocated for.
 */
#include "ufs/ffs/fs.h"

#include "kern/errno.h"
#include "kern/systm.h"

// Tests and edits the free map one block at a time, counts runs of free fragments, and decides
// whether a superblock read from disk may be used. A set map bit means a free fragment throughout.
// The map helpers pick their layout by fs_fragshift and panic on a value outside 0 to 3. A mount
// first asks ffs_sb_candidate whether a copy is the primary one, then hands it to
// ffs_check_geometry, which names the first field that fails.
KERNEL_BEGIN

bool
cg_header_valid(const struct cylinder_group *cg, int32_t cg_size)
{
	if (cg->cg_signature == CG_MAGIC)
		return true;
	// The older header keeps its magic at a fixed byte offset, so the group must reach four bytes
	// past that offset before they are read.
	if (cg_size < CG_OLD_MAGIC_OFF + 4)
		return false;
	int32_t old;
	memcpy(&old, (const uint8_t *)cg + CG_OLD_MAGIC_OFF, sizeof old);
	return old == CG_MAGIC;
}

// Non-zero when every fragment of block h is free. h counts blocks, not fragments: with four
// fragments per block, h = 5 looks at map[2] shifted right by 4, the high half of that byte.
int
ffs_isblock(const struct superblock *fs, const uint8_t *map, int64_t h)
{
	switch (fs->fs_fragshift) {
	case 3:
		return map[h] == 0xff;
	case 2:
		return ((map[h >> 1] >> ((h & 1) << 2)) & 0x0f) == 0x0f;
	case 1:
		return ((map[h >> 2] >> ((h & 3) << 1)) & 0x03) == 0x03;
	case 0:
		return (map[h >> 3] & (1 << (h & 7))) != 0;
	}
	panic("ffs_isblock: unknown fs_fragshift %d", fs->fs_fragshift);
}

// Non-zero when no fragment of block h is free. A partly free block makes both this and
// ffs_isblock return 0, so one is not the negation of the other unless a block is a single
// fragment.
int
ffs_isfreeblock(const struct superblock *fs, const uint8_t *map, int64_t h)
{
	switch (fs->fs_fragshift) {
	case 3:
		return map[h] == 0;
	case 2:
		return (map[h >> 1] & (0x0f << ((h & 1) << 2))) == 0;
	case 1:
		return (map[h >> 2] & (0x03 << ((h & 3) << 1))) == 0;
	case 0:
		return (map[h >> 3] & (1 << (h & 7))) == 0;
	}
	panic("ffs_isfreeblock: unknown fs_fragshift %d", fs->fs_fragshift);
}

// Marks the whole block allocated and keeps the neighbours that share its byte. With two fragments
// per block, h = 6 clears bits 4 and 5 of map[1], a mask of 0xcf.
void
ffs_clrblock(const struct superblock *fs, uint8_t *map, int64_t h)
{
	switch (fs->fs_fragshift) {
	case 3:
		map[h] = 0;
		return;
	case 2:
		map[h >> 1] &= (uint8_t)~(0x0f << ((h & 1) << 2));
		return;
	case 1:
		map[h >> 2] &= (uint8_t)~(0x03 << ((h & 3) << 1));
		return;
	case 0:
		map[h >> 3] &= (uint8_t)~(1 << (h & 7));
		return;
	}
	panic("ffs_clrblock: unknown fs_fragshift %d", fs->fs_fragshift);
}

// Marks the whole block free, whatever its bits held before. Like ffs_clrblock it changes the map
// alone; the free counts are the caller's to adjust.
void
ffs_setblock(const struct superblock *fs, uint8_t *map, int64_t h)
{
	switch (fs->fs_fragshift) {
	case 3:
		map[h] = 0xff;
		return;
	case 2:
		map[h >> 1] |= (uint8_t)(0x0f << ((h & 1) << 2));
		return;
	case 1:
		map[h >> 2] |= (uint8_t)(0x03 << ((h & 3) << 1));
		return;
	case 0:
		map[h >> 3] |= (uint8_t)(1 << (h & 7));
		return;
	}
	panic("ffs_setblock: unknown fs_fragshift %d", fs->fs_fragshift);
}

// Adds delta to counts[k] for each maximal run of k free fragments in one block, k below f; a
// wholly free block is not counted. With f = 8 and fragmap 0x0b, counts[1] and counts[2] each
// change once. Bits above the block's f must be clear, because the bit after the last fragment has
// to close a run that ends there.
void
ffs_fragacct(const struct superblock *fs, int fragmap, int32_t *counts, int delta)
{
	int f = fs->fs_frags_per_block;
	int b = fragtbl[f][fragmap & 0xff];
	/* A zero before the first fragment borders a run at the block's start. */
	fragmap <<= 1;
	for (int k = 1; k < f; k++) {
		// The table tells which run lengths occur, so the others skip the scan. f % 8 makes one
		// formula fit both tables: bit k - 1 for f = 8, bit k + f - 1 for smaller f.
		if ((b & (1 << (k + (f % 8) - 1))) == 0)
			continue;
		int32_t window = around[k], pattern = inside[k];
		for (int p = k; p <= f; p++) {
			if ((fragmap & window) == pattern) {
				counts[k] += delta;
				// With the loop's own step this moves k + 1 places, so the zero that ended this
				// run can also border the next one.
				p += k;
				window <<= k;
				pattern <<= k;
			}
			window <<= 1;
			pattern <<= 1;
		}
	}
}

void
ffs_checkoverlap(void)
{
	printf("ffs_checkoverlap disabled due to buffer cache implementation changes\n");
}

// Returns 0 and sets *flavour only if buf is the primary superblock for byte offset cand;
// otherwise -1, with *flavour untouched.
int
ffs_sb_candidate(const void *buf, int64_t cand, enum ufs_flavour *flavour)
{
	const struct superblock *fs = (const struct superblock *)buf;
	enum ufs_flavour fl;
	if (fs->fs_signature == FS_UFS1_MAGIC)
		fl = UFS1;
	else if (fs->fs_signature == FS_UFS2_MAGIC)
		fl = UFS2;
	else
		return -1;
	int64_t loc;
	if (fl == UFS1 && !(fs->fs_old_flag_byte & FSF_NEW_LAYOUT)) {
		/* An old UFS1 superblock at 65536 is an alternate copy. */
		if (cand == 65536)
			return -1;
		loc = cand;
	} else
		loc = fs->fs_sb_location;
	// A newer superblock records where the primary lives, so a copy read at 8192 that names 65536
	// is passed over.
	if (loc != cand)
		return -1;
	if (fs->fs_sb_size < SBLOCK_MIN || fs->fs_sb_size > SBLOCK_MAX)
		return -1;
	*flavour = fl;
	return 0;
}

static bool
pow2(int64_t v)
{
	return v > 0 && (v & (v - 1)) == 0;
}

// Rounds down, and gives 0 for anything below 2; 4096 gives 12.
static int
log2i(int64_t v)
{
	int n = 0;
	while (v > 1) {
		v >>= 1;
		n++;
	}
	return n;
}

// Returns 0, or EINVAL with *field naming the first bad field; *field is left alone on success.
// The order matters: the sizes are proved non-zero before later tests divide by them. A part_frags
// of 0 means the device size is unknown and skips that one test.
int
ffs_check_geometry(const struct superblock *fs, int64_t part_frags, const char **field)
{
#define BAD(f)				\
	do {				\
		*field = f;		\
		return EINVAL;		\
	} while (0)
	bool ufs2 = fs->fs_signature == FS_UFS2_MAGIC;
	int32_t bsize = fs->fs_block_size, fsize = fs->fs_frag_size, fpb = fs->fs_frags_per_block;
	if (!pow2(bsize) || bsize < 4096 || bsize > 65536)
		BAD("fs_block_size");
	if (fpb != 1 && fpb != 2 && fpb != 4 && fpb != 8)
		BAD("fs_frags_per_block");
	if (fsize < 512 || (int64_t)fsize * fpb != bsize)
		BAD("fs_frag_size");
	// Shifts and masks are stored beside the sizes, so each must agree with them. Blocks of 16384
	// with fragments of 2048 need shifts 14 and 11, fs_fragshift 3 and fs_frag_to_dev_shift 2.
	if (fs->fs_block_shift != log2i(bsize))
		BAD("fs_block_shift");
	if (fs->fs_frag_size_shift != log2i(fsize))
		BAD("fs_frag_size_shift");
	if (fs->fs_block_mask != ~(bsize - 1))
		BAD("fs_block_mask");
	if (fs->fs_frag_mask != ~(fsize - 1))
		BAD("fs_frag_mask");
	if (fs->fs_fragshift != log2i(fpb))
		BAD("fs_fragshift");
	if (fs->fs_frag_to_dev_shift != log2i(fsize / 512))
		BAD("fs_frag_to_dev_shift");
	if (fs->fs_block_offset_mask != bsize - 1)
		BAD("fs_block_offset_mask");
	if (fs->fs_frag_offset_mask != fsize - 1)
		BAD("fs_frag_offset_mask");
	int32_t dsize = ufs2 ? (int32_t)sizeof(struct ufs2_dinode) : (int32_t)sizeof(struct ufs1_dinode);
	if (fs->fs_inodes_per_block != bsize / dsize)
		BAD("fs_inodes_per_block");
	if (fs->fs_ptrs_per_block != bsize / (ufs2 ? 8 : 4))
		BAD("fs_ptrs_per_block");
	if (fs->fs_cg_size <= 0 || fs->fs_cg_size > bsize)
		BAD("fs_cg_size");
	if (fs->fs_inodes_per_cg <= 0 || fs->fs_inodes_per_cg % fs->fs_inodes_per_block != 0)
		BAD("fs_inodes_per_cg");
	if (fs->fs_frags_per_cg <= 0 || fs->fs_frags_per_cg % fpb != 0)
		BAD("fs_frags_per_cg");
	if (fs->fs_cg_count <= 0)
		BAD("fs_cg_count");
	int64_t fpg = fs->fs_frags_per_cg;
	// The last group must hold at least one fragment: 4 groups of 1000 allow totals from 3001 to
	// 4000.
	if (!((int64_t)(fs->fs_cg_count - 1) * fpg < fs->fs_total_frags &&
		fs->fs_total_frags <= (int64_t)fs->fs_cg_count * fpg))
		BAD("fs_total_frags");
	if (part_frags > 0 && fs->fs_total_frags > part_frags)
		BAD("fs_total_frags");
	/* UFS1 groups start up to stagger × (g AND NOT mask) fragments late. */
	int64_t stagger = 0;
	if (!ufs2) {
		// g AND NOT mask can exceed neither NOT mask nor the last group number, so the smaller of
		// the two bounds the delay of every group.
		int64_t kmax = (int64_t)(uint32_t)~(uint32_t)fs->fs_old_cg_stagger_mask;
		if (kmax > fs->fs_cg_count - 1)
			kmax = fs->fs_cg_count - 1;
		if (fs->fs_old_cg_stagger < 0 || fs->fs_old_cg_stagger >= fpg)
			BAD("fs_old_cg_stagger");
		stagger = fs->fs_old_cg_stagger * kmax;
		if (stagger >= fpg)
			BAD("fs_old_cg_stagger");
	}
	int64_t hdr_frags = (fs->fs_cg_size + fsize - 1) / fsize;
	if (fs->fs_cg_hdr_frag < 0 || fs->fs_cg_hdr_frag + hdr_frags + stagger > fpg)
		BAD("fs_cg_hdr_frag");
	int64_t itab = (int64_t)fs->fs_inodes_per_cg * dsize / fsize;
	if (fs->fs_cg_inode_frag < 0 || fs->fs_cg_inode_frag % fpb != 0 ||
	    fs->fs_cg_inode_frag + itab + stagger > fpg)
		BAD("fs_cg_inode_frag");
	/* The last group may be short: its metadata must still lie inside the file system. */
	int64_t last = fs_cg_start(fs, (uint32_t)fs->fs_cg_count - 1);
	if (last + fs->fs_cg_hdr_frag + hdr_frags > fs->fs_total_frags)
		BAD("fs_cg_hdr_frag");
	if (last + fs->fs_cg_inode_frag + itab > fs->fs_total_frags)
		BAD("fs_cg_inode_frag");
	if ((int64_t)fs->fs_summary_size < 16 * (int64_t)fs->fs_cg_count)
		BAD("fs_summary_size");
	// The address is compared with the total first, which keeps the sum after it from overflowing.
	if (fs->fs_summary_addr < 0 || fs->fs_summary_addr > fs->fs_total_frags ||
	    fs->fs_summary_addr + ((int64_t)fs->fs_summary_size + fsize - 1) / fsize >
		fs->fs_total_frags)
		BAD("fs_summary_addr");
	if (fs->fs_max_blocks_per_group < 1)
		BAD("fs_max_blocks_per_group");
	return 0;
#undef BAD
}

// Caps the stored limit at the room the inode really has for an inline link; zero and negative
// values pass through unchanged.
int32_t
ffs_inline_symlink_max(const struct superblock *fs)
{
	int32_t area = fs->fs_signature == FS_UFS2_MAGIC ? UFS2_INLINE_AREA : UFS1_INLINE_AREA;
	int32_t m = fs->fs_max_inline_symlink;
	return m > area ? area : m;
}

KERNEL_END
