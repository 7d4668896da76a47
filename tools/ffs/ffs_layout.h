/*
 * The fast file system's on-disk layout as the host tools see it: byte offsets of the
 * superblock, cylinder-group header, dinode and directory-entry fields, written down
 * here from the format tables and on purpose not shared with the kernel's headers, so
 * that a layout mistake on one side shows up as a disagreement with the other.
 *
 * Every field is read and written through the little-endian accessors at its offset;
 * no record is overlaid on the bytes.
 */
#ifndef TOOLS_FFS_FFS_LAYOUT_H
#define TOOLS_FFS_FFS_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ffstool {

// Little-endian field access at a byte offset.
inline uint16_t get16(const uint8_t *p, size_t off) { return (uint16_t)(p[off] | p[off + 1] << 8); }
inline uint32_t get32(const uint8_t *p, size_t off)
{
	return (uint32_t)p[off] | (uint32_t)p[off + 1] << 8 | (uint32_t)p[off + 2] << 16 |
	    (uint32_t)p[off + 3] << 24;
}
inline uint64_t get64(const uint8_t *p, size_t off)
{
	return (uint64_t)get32(p, off) | (uint64_t)get32(p, off + 4) << 32;
}
inline void put16(uint8_t *p, size_t off, uint32_t v)
{
	p[off] = (uint8_t)v;
	p[off + 1] = (uint8_t)(v >> 8);
}
inline void put32(uint8_t *p, size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[off + i] = (uint8_t)(v >> (8 * i));
}
inline void put64(uint8_t *p, size_t off, uint64_t v)
{
	put32(p, off, (uint32_t)v);
	put32(p, off + 4, (uint32_t)(v >> 32));
}

// Flavours, by the signature word of the superblock.
constexpr uint32_t UFS1_MAGIC = 0x011954;
constexpr uint32_t UFS2_MAGIC = 0x19540119;
constexpr uint32_t CG_MAGIC = 0x090255;

// Where the search looks for the primary superblock, in order.
constexpr int64_t SB_SEARCH[] = {65536, 8192, 0, 262144};
constexpr uint32_t SB_MIN_SIZE = 1376;
constexpr uint32_t SB_MAX_SIZE = 65536;
constexpr uint32_t SB_READ_SIZE = 8192;

// Superblock fields.
namespace sb {
constexpr size_t cg_hdr_frag = 12, cg_inode_frag = 16, old_cg_stagger = 24,
		 old_cg_stagger_mask = 28, old_stamp = 32, old_total_frags = 36,
		 old_data_frags = 40, cg_count = 44, block_size = 48, frag_size = 52,
		 frags_per_block = 56, reserve_pct = 60, block_mask = 72, frag_mask = 76,
		 block_shift = 80, frag_size_shift = 84, max_blocks_per_group = 92,
		 fragshift = 96, frag_to_dev_shift = 100, sb_size = 104, ptrs_per_block = 116,
		 inodes_per_block = 120, alloc_policy = 128, old_sectors_per_track = 132,
		 old_sector_interleave = 136, old_track_skew = 140, old_summary_addr = 152,
		 summary_size = 156, cg_size = 160, old_sectors = 168,
		 old_sectors_per_cyl = 172, old_ncyl = 176, inodes_per_cg = 184,
		 frags_per_cg = 188, old_totals = 192, modified = 208, clean = 209,
		 read_only = 210, old_flag_byte = 211, mount_path = 212, mount_path_len = 468,
		 incore_ptrs = 840, incore_ptrs_len = 16, max_block_size = 860,
		 sb_location = 1000, totals = 1008, stamp = 1072, total_frags = 1080,
		 data_frags = 1088, summary_addr = 1096, pending_blocks = 1104,
		 pending_inodes = 1112, snapshot_inodes = 1116, avg_file_size = 1196,
		 avg_files_per_dir = 1200, feature_flags = 1312, cluster_sum_size = 1316,
		 max_inline_symlink = 1320, old_inode_format = 1324, max_file_size = 1328,
		 block_offset_mask = 1336, frag_offset_mask = 1344, old_postbl_format = 1356,
		 old_nrpos = 1360, signature = 1372;
constexpr int snapshot_slots = 20;
} // namespace sb

// A summary record: the four counts kept per group, in the summary area, in the
// group header and (64-bit) as the superblock's totals.
enum { SUM_DIRS = 0, SUM_FREE_BLOCKS = 1, SUM_FREE_INODES = 2, SUM_FREE_FRAGS = 3 };
constexpr size_t SUMMARY_RECORD = 16;

constexpr uint8_t FSF_NEW_LAYOUT = 0x80;   // in the UFS1 old flag byte
constexpr uint32_t FSF_SOFTDEP = 0x2;
constexpr uint32_t FSF_INCORE = 0x80000000u; // never on disk
constexpr uint8_t CLEAN_NOW = 1;
constexpr uint32_t SF_SNAPSHOT = 0x200000;

// Cylinder-group header fields.
namespace cg {
constexpr size_t signature = 4, old_stamp = 8, index = 12, summary = 24, block_rotor = 40,
		 frag_rotor = 44, inode_rotor = 48, frag_runs = 52, old_blocks_per_cyl_off = 84,
		 old_rotpos_off = 88, inode_map_off = 92, free_map_off = 96,
		 cluster_sum_off = 104, cluster_map_off = 108, cluster_blocks = 112,
		 inode_count = 116, inited_inodes = 120, stamp = 136;
constexpr size_t header_end = 144;           // first byte after the fixed fields
constexpr size_t oldest_signature = 980;     // the oldest layout's magic
constexpr size_t oldest_blocks_per_cyl = 84, oldest_rotpos = 212, oldest_inode_map = 724,
		 oldest_free_map = 984;
} // namespace cg

// Dinode fields of both flavours.
namespace di1 {
constexpr size_t size = 128;
constexpr size_t mode = 0, links = 2, old_owner = 4, old_group = 6, dsize = 8, atime = 16,
		 atime_ns = 20, mtime = 24, mtime_ns = 28, ctime = 32, ctime_ns = 36, direct = 40,
		 indirect = 88, flags = 100, blocks = 104, generation = 108, owner = 112,
		 group = 116;
constexpr size_t ptr = 4;
} // namespace di1
namespace di2 {
constexpr size_t size = 256;
constexpr size_t mode = 0, links = 2, owner = 4, group = 8, dsize = 16, blocks = 24,
		 atime = 32, mtime = 40, ctime = 48, birthtime = 56, mtime_ns = 64, atime_ns = 68,
		 ctime_ns = 72, birthtime_ns = 76, generation = 80, flags = 88, direct = 112,
		 indirect = 208;
constexpr size_t ptr = 8;
} // namespace di2
constexpr int NDADDR = 12;
constexpr int NIADDR = 3;
constexpr uint32_t ROOT_INO = 2;
// Bytes of the pointer area that holds an inline symbolic link.
constexpr uint32_t INLINE_AREA_UFS1 = (NDADDR + NIADDR) * 4;
constexpr uint32_t INLINE_AREA_UFS2 = (NDADDR + NIADDR) * 8;

// File types in the top four bits of the mode.
constexpr uint16_t IFMT = 0170000, IFIFO = 0010000, IFCHR = 0020000, IFDIR = 0040000,
		   IFBLK = 0060000, IFREG = 0100000, IFLNK = 0120000, IFSOCK = 0140000,
		   IFWHT = 0160000;

// Directory entries, in 512-byte directory blocks.
constexpr uint32_t DIRBLKSIZ = 512;
namespace de {
constexpr size_t ino = 0, reclen = 4, type = 6, namlen = 7, name = 8;
} // namespace de
constexpr uint32_t WHITEOUT_INO = 1;
constexpr uint8_t DT_WHT = 14;
// Bytes an entry needs for a name of n bytes: header, name, NUL, padded to 4.
constexpr uint32_t dir_entry_size(uint32_t n) { return 8 + ((n + 4) & ~3u); }

// Device numbers: major in bits 8..19, minor in bits 0..7 and 20..31.
constexpr uint32_t make_dev(uint32_t maj, uint32_t min)
{
	return ((maj & 0xfff) << 8) | (min & 0xff) | ((min & ~0xffu) << 12);
}
constexpr uint32_t dev_major(uint32_t d) { return (d >> 8) & 0xfff; }
constexpr uint32_t dev_minor(uint32_t d) { return (d & 0xff) | ((d >> 12) & 0xfff00); }

constexpr bool is_pow2(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
constexpr int log2_of(uint64_t v)
{
	int n = 0;
	while (v > 1) {
		v >>= 1;
		n++;
	}
	return n;
}

} // namespace ffstool

#endif
