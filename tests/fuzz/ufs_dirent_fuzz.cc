// Directory blocks from disk as lookup walks them: every entry the check accepts lies
// inside its 512-byte block with its name and terminating NUL, and names a possible inode;
// nothing is read outside the blocks (the buffer is exactly their size, under ASan).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kern/mount.h"
#include "kern/vnode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

namespace vx {
int dirchk = 1;
int printf(const char *, ...) { return 0; }
} // namespace vx

using namespace vx;

[[noreturn]] static void
fail(const char *what, long off)
{
	fprintf(stderr, "accepted entry at %ld: %s\n", off, what);
	abort();
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	bool types = (data[0] & 1) != 0;
	size_t nblk = (size - 1 + 511) / 512;
	if (nblk == 0 || nblk > 8)
		return 0;
	std::vector<char> blk(nblk * 512);
	std::memcpy(blk.data(), data + 1, size - 1);
	/* Exactly the blocks: ASan reports any read past them. */
	char *buf = static_cast<char *>(::malloc(blk.size()));
	std::memcpy(buf, blk.data(), blk.size());

	static struct superblock fs;
	fs.fs_cg_count = 3;
	fs.fs_inodes_per_cg = 64;
	static struct ufsmount ump;
	ump.um_dir_block_size = DIR_BLOCK_SIZE;
	static struct mount mnt;
	mnt.mnt_data = &ump;
	mnt.mnt_iflag = types ? IMNT_DTYPE : 0;
	static struct inode ip;
	ip.i_super = &fs;
	static struct vnode vn;
	vn.v_mount = &mnt;
	vn.v_data = &ip;

	int64_t end = (int64_t)blk.size();
	for (int64_t off = 0; off < end;) {
		if (!ufs_dir_entry_ok(&vn, buf, off)) {
			off = (off + DIR_BLOCK_SIZE) & ~(int64_t)(DIR_BLOCK_SIZE - 1);
			continue;
		}
		auto *ep = reinterpret_cast<const struct direct *>(buf + off);
		int64_t blkend = (off | (DIR_BLOCK_SIZE - 1)) + 1;
		int namlen = dir_namlen(types, ep);
		if (off + ep->entry_reclen > blkend)
			fail("crosses its block", off);
		if (ep->entry_reclen & 3)
			fail("odd record length", off);
		if (ep->entry_reclen < dir_size_needed((uint32_t)namlen))
			fail("too short for its name", off);
		if (ep->entry_inode != 0) {
			if (ep->entry_name[namlen] != '\0' || memchr(ep->entry_name, 0, (size_t)namlen))
				fail("name not terminated where its length says", off);
			if (ep->entry_inode == WHITEOUT_INO ? (!types || ep->entry_type != DT_WHITEOUT)
			    : ep->entry_inode >= 3u * 64u)
				fail("inode out of range", off);
		}
		off += ep->entry_reclen;
	}
	::free(buf);
	return 0;
}
