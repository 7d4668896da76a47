// A superblock from disk: the candidate tests and the geometry check must answer
// without faulting, and a geometry they accept must keep the address arithmetic of
// every group and inode inside the file system.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ufs/ffs/fs.h"

namespace vx {
[[noreturn]] void
panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
int
printf(const char *, ...)
{
	return 0;
}
void *
memcpy(void *d, const void *s, size_t n)
{
	return ::memcpy(d, s, n);
}
} // namespace vx

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < sizeof(struct superblock))
		return 0;
	struct superblock fs;
	::memcpy(&fs, data, sizeof fs);
	enum ufs_flavour fl;
	int64_t cand = fs.fs_sb_location;
	if (ffs_sb_candidate(&fs, cand, &fl) != 0)
		return 0;
	const char *field;
	int64_t part = size > sizeof fs + 8 ? (int64_t)(data[size - 1] | data[size - 2] << 8) << 4 : 0;
	if (ffs_check_geometry(&fs, part, &field) != 0)
		return 0;
	// Accepted: the arithmetic stays inside the file system.
	uint32_t dsize = fl == UFS2 ? 256 : 128;
	for (int32_t g = 0; g < fs.fs_cg_count && g < 64; g++) {
		int64_t itab_end = fs_cg_inode_block(&fs, (uint32_t)g) +
		    (int64_t)fs.fs_inodes_per_cg * dsize / fs.fs_frag_size;
		if (itab_end > (int64_t)(g + 1) * fs.fs_frags_per_cg)
			abort();
		uint32_t n = (uint32_t)g * (uint32_t)fs.fs_inodes_per_cg;
		if (fs_inode_block(&fs, n) < fs_cg_start(&fs, (uint32_t)g))
			abort();
		if (fs_inode_offset(&fs, n + (uint32_t)fs.fs_inodes_per_block - 1, dsize) + dsize >
		    (uint32_t)fs.fs_block_size)
			abort();
	}
	uint8_t map[64] = {0};
	for (int64_t h = 0; h < 64 * 8 / fs.fs_frags_per_block; h++) {
		ffs_setblock(&fs, map, h);
		if (!ffs_isblock(&fs, map, h))
			abort();
	}
	int32_t counts[9] = {0};
	for (int m = 0; m < (1 << fs.fs_frags_per_block); m++)
		ffs_fragacct(&fs, m, counts, 1);
	return 0;
}
