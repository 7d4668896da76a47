/*
 * The image builder: lays out a fast file system of either flavour in memory from a
 * list of entries. Equal inputs give equal bytes.
 */
#ifndef TOOLS_FFS_FFS_BUILD_H
#define TOOLS_FFS_FFS_BUILD_H

#include <cstdint>
#include <string>
#include <vector>

#include "manifest.h"

namespace ffstool {

// A snapshot the builder adds after the files, of the image as it stands then: PATH names
// an empty regular file of the entries; the first `copies` in-use data blocks get copies.
struct SnapshotSpec {
	std::string path;
	uint32_t copies = 0;
};
constexpr size_t MAX_SNAPSHOTS = 20;

struct BuildParams {
	bool ufs2 = true;
	bool old_inodes = false;        // UFS1: 16-bit owner ids, oldest inode format
	bool old_layout = false;        // UFS1: 32-bit fields, staggered groups, rotational tables
	uint64_t image_size = 4 << 20;  // bytes of the partition
	uint32_t block_size = 8192;
	uint32_t frag_size = 1024;
	uint32_t frags_per_cg = 0;      // 0: as large as one header block allows
	uint32_t inodes_per_cg = 0;     // 0: one per 4096 bytes of group
	int32_t reserve_pct = 5;
	int32_t policy = 0;             // 0 time, 1 space
	int32_t cluster_sum = 0;        // longest cluster tracked; 0 none
	int32_t inline_symlink_max = -1;// -1: the whole pointer area; 0: old directory format
	int64_t sb_offset = -1;         // -1: 8192 for UFS1, 65536 for UFS2
	bool softdep = false;
	bool sparse = false;            // zero blocks of files become holes
	uint64_t seed = 1;              // generation numbers
	int64_t time = 0;               // superblock and group stamps
	std::vector<SnapshotSpec> snapshots; // taken in order, each of the image before it
};

// Parses PATH[:copies=N].
bool parse_snapshot_spec(const std::string &arg, SnapshotSpec &out, std::string &why);

// Everything the builder decided, for tests and for --print-geometry.
struct Geometry {
	uint32_t cg_count, frags_per_cg, inodes_per_cg, inodes_per_block, cg_size;
	uint32_t cg_hdr_frag, cg_inode_frag, sb_size, summary_size;
	uint64_t total_frags, data_frags, summary_addr;
	int64_t sb_offset;
	uint64_t free_frags, free_inodes;   // left free once the input is in
};

// Builds the image; entries must include every parent directory except the root (which
// may be given to set its attributes). Regular files must have their data loaded.
bool build_image(const BuildParams &p, std::vector<Entry> entries, std::vector<uint8_t> &image,
    Geometry *geom, std::string &why);

// Sets p.image_size to fit the entries (whose data must be loaded): grown in steps of
// 64 KiB from below what they need until the image holds them with the reserve (and one
// block) free and a margin of free inodes, a tenth of those used and at least 32.
constexpr uint64_t FIT_INODE_MARGIN_MIN = 32;
constexpr uint64_t FIT_INODE_MARGIN_DIV = 10;
bool fit_image_size(BuildParams &p, const std::vector<Entry> &entries, std::string &why);

// Loads the contents of every regular file of the list from its source.
bool load_sources(std::vector<Entry> &entries, std::string &why);

// Entries of a host tree (lstat: owners, modes and times as found, hard links kept),
// then the manifest's lines replace or add entries by path.
bool read_tree(const std::string &dir, std::vector<Entry> &out, std::string &why);
void merge_entries(std::vector<Entry> &base, const std::vector<Entry> &over);

// What the checker's --manifest should print for these entries on this flavour.
std::vector<std::string> expected_manifest(const BuildParams &p, std::vector<Entry> entries);

} // namespace ffstool

#endif
