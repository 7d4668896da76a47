// The old UFS1 superblock: its 32-bit fields fill the 64-bit ones in core, and the bytes
// the in-core copy reuses go back to disk exactly as they were read.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufsmount.h"

// Import saves two sets of raw bytes in a per-mount buffer, then widens the old fields into the
// in-core ones. Export narrows the live values back and puts the saved bytes over the result. Both
// do nothing for a superblock that fs_old_layout rejects, and export also needs the buffer that
// import allocates.
KERNEL_BEGIN

namespace {

constexpr size_t SAVE_FROM = 860;	/* bytes 860..1371 */
constexpr size_t SAVE_BYTES = 512;
// Byte offsets of three 4-byte words, kept behind the main range at 512, 516 and 520 of the
// buffer.
constexpr size_t SAVE_WORDS[] = {132, 136, 140};

} // namespace

void
ffs_old_sb_import(struct superblock *fs, struct ufsmount *ump, int64_t sblockloc)
{
	if (!fs_old_layout(fs))
		return;
	/* 1. */
	if (ump->um_old_save == nullptr)
		ump->um_old_save = static_cast<uint8_t *>(
		    malloc(FS_OLD_SAVE_SIZE, M_UFSMNT, M_WAITOK | M_ZEROED));
	auto *b = reinterpret_cast<uint8_t *>(fs);
	// Must come before the assignments below, which may overwrite these bytes. A repeated import
	// reuses the buffer and refreshes its contents.
	memcpy(ump->um_old_save, b + SAVE_FROM, SAVE_BYTES);
	for (int i = 0; i < 3; i++)
		memcpy(ump->um_old_save + SAVE_BYTES + 4 * i, b + SAVE_WORDS[i], 4);
	/* 2. */
	fs->fs_totals[FS_TOTAL_DIRS] = fs->fs_old_totals.cs_dirs;
	fs->fs_totals[FS_TOTAL_FREE_BLOCKS] = fs->fs_old_totals.cs_free_blocks;
	fs->fs_totals[FS_TOTAL_FREE_INODES] = fs->fs_old_totals.cs_free_inodes;
	fs->fs_totals[FS_TOTAL_FREE_FRAGS] = fs->fs_old_totals.cs_free_frags;
	fs->fs_stamp = fs->fs_old_stamp;
	fs->fs_total_frags = fs->fs_old_total_frags;
	fs->fs_data_frags = fs->fs_old_data_frags;
	fs->fs_summary_addr = fs->fs_old_summary_addr;
	fs->fs_sb_location = sblockloc;
	// The old flag byte replaces the in-core flags; only FSF_INCORE_MARK survives from them.
	fs->fs_feature_flags = (int32_t)(fs->fs_old_flag_byte |
	    ((uint32_t)fs->fs_feature_flags & FSF_INCORE_MARK));
	fs->fs_max_block_size = fs->fs_block_size;
	/* 3. */
	if (fs->fs_old_postbl_format == -1) {
		fs->fs_old_nrpos = 8;
		fs->fs_old_sectors_per_track = fs->fs_old_sectors;
		fs->fs_old_sector_interleave = 1;
		fs->fs_old_track_skew = 0;
	}
	/* 4. */
	if (fs->fs_old_inode_format < 2) {
		// The offset mask is the complement of the block mask: -16384 gives 16383.
		fs->fs_block_offset_mask = ~(int64_t)fs->fs_block_mask;
		fs->fs_frag_offset_mask = ~(int64_t)fs->fs_frag_mask;
	}
	/* 5. */
	if (fs->fs_avg_file_size <= 0)
		fs->fs_avg_file_size = 16384;
	if (fs->fs_avg_files_per_dir <= 0)
		fs->fs_avg_files_per_dir = 64;
}

void
ffs_old_sb_export(struct superblock *fs, const struct ufsmount *ump)
{
	if (!fs_old_layout(fs) || ump->um_old_save == nullptr)
		return;
	// Only the low eight flag bits fit: 0x102 is stored as 0x02.
	fs->fs_old_flag_byte = (uint8_t)fs->fs_feature_flags;
	fs->fs_old_totals.cs_dirs = (int32_t)fs->fs_totals[FS_TOTAL_DIRS];
	fs->fs_old_totals.cs_free_blocks = (int32_t)fs->fs_totals[FS_TOTAL_FREE_BLOCKS];
	fs->fs_old_totals.cs_free_inodes = (int32_t)fs->fs_totals[FS_TOTAL_FREE_INODES];
	fs->fs_old_totals.cs_free_frags = (int32_t)fs->fs_totals[FS_TOTAL_FREE_FRAGS];
	fs->fs_old_stamp = (int32_t)fs->fs_stamp;
	auto *b = reinterpret_cast<uint8_t *>(fs);
	// Comes last, so saved bytes win wherever the ranges overlap fields set above.
	memcpy(b + SAVE_FROM, ump->um_old_save, SAVE_BYTES);
	for (int i = 0; i < 3; i++)
		memcpy(b + SAVE_WORDS[i], ump->um_old_save + SAVE_BYTES + 4 * i, 4);
}

KERNEL_END
