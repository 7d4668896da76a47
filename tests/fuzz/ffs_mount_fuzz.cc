// What a mount reads from a superblock: the candidate tests, the old-format import, then
// the geometry check on the imported copy. An accepted superblock must keep the summary
// area's pieces inside one block each and inside the file system, its pointers per block
// a power of two, its inline links inside the inode; and the old-format export must give
// back every byte the import saved.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kern/malloc.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufsmount.h"

namespace vx {
[[noreturn]] void
panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
int printf(const char *, ...) { return 0; }
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
struct malloc_type M_UFSMNT[1];
void *
malloc(unsigned long size, struct malloc_type *, int)
{
	return ::calloc(1, size);
}
void free(void *p, struct malloc_type *) { ::free(p); }
} // namespace vx

using namespace vx;

[[noreturn]] static void
fail(const char *what)
{
	fprintf(stderr, "accepted superblock with %s\n", what);
	abort();
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 + sizeof(struct superblock))
		return 0;
	int64_t cand = sblock_try[data[0] % 4];
	static uint8_t raw[SBLOCKSIZE];
	::memset(raw, 0, sizeof raw);
	size_t n = size - 1 < sizeof raw ? size - 1 : sizeof raw;
	::memcpy(raw, data + 1, n);
	enum ufs_flavour fl;
	if (ffs_sb_candidate(raw, cand, &fl) != 0)
		return 0;

	struct ufsmount ump;
	::memset(&ump, 0, sizeof ump);
	auto *fs = static_cast<struct superblock *>(::calloc(1, SBLOCKSIZE));
	::memcpy(fs, raw, SBLOCKSIZE);
	fs->fs_feature_flags &= ~(int32_t)FSF_INCORE_MARK;
	ffs_old_sb_import(fs, &ump, cand);
	const char *field;
	int64_t part = size > sizeof(struct superblock) + 9
	    ? (int64_t)(data[size - 1] | data[size - 2] << 8) << 4 : 0;
	if (ffs_check_geometry(fs, part, &field) == 0) {
		int64_t sfrags = ((int64_t)fs->fs_summary_size + fs->fs_frag_size - 1) / fs->fs_frag_size;
		int64_t total = 0;
		for (int64_t i = 0; i < sfrags; i += fs->fs_frags_per_block) {
			int64_t left = sfrags - i;
			int64_t piece = left >= fs->fs_frags_per_block ? fs->fs_block_size
			    : left * fs->fs_frag_size;
			if (piece <= 0 || piece > fs->fs_block_size)
				fail("a summary piece outside one block");
			total += piece;
		}
		if (total != sfrags * fs->fs_frag_size)
			fail("the summary pieces' total");
		if (fs->fs_summary_addr < 0 || fs->fs_summary_addr + sfrags > fs->fs_total_frags)
			fail("the summary area outside the file system");
		if (fs->fs_ptrs_per_block <= 0 || (fs->fs_ptrs_per_block & (fs->fs_ptrs_per_block - 1)))
			fail("pointers per block not a power of two");
		if (ffs_inline_symlink_max(fs) > (fl == UFS2 ? UFS2_INLINE_AREA : UFS1_INLINE_AREA))
			fail("an inline link longer than the inode's area");
	}
	/* The bytes an old superblock keeps only on disk come back as they were read. */
	if (ump.um_old_save != nullptr) {
		static uint8_t out[SBLOCKSIZE];
		::memcpy(out, fs, sizeof out);
		ffs_old_sb_export(reinterpret_cast<struct superblock *>(out), &ump);
		raw[1315] &= 0x7f;	/* the in-core marker never goes back */
		if (::memcmp(out + 860, raw + 860, 512) != 0 || ::memcmp(out + 132, raw + 132, 12) != 0)
			fail("the old-format bytes not given back");
		::free(ump.um_old_save);
	}
	::free(fs);
	return 0;
}
