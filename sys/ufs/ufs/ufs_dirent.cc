// The check every directory entry read from disk passes before lookup trusts it, and the
// walks readdir makes over the entries it hands out.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

KERNEL_BEGIN

int
ufs_dirbadentry(struct vnode *dvp, const struct direct *ep, int entryoffsetinblock)
{
	bool types = (dvp->v_mount->mnt_iflag & IMNT_DTYPE) != 0;
	int namlen = dir_namlen(types, ep);
	int dirblksiz = VFSTOUFS(dvp->v_mount)->um_dir_block_size;
	int room = dirblksiz - (entryoffsetinblock & (dirblksiz - 1));
	if ((ep->entry_reclen & 3) != 0 || ep->entry_reclen > room ||
	    ep->entry_reclen < dir_size_needed((uint32_t)namlen)) {
		printf("First bad, reclen=%x, DIRSIZ=%lu, namlen=%d, flags=%x "
		       "entryoffsetinblock=%d, dirblksiz = %d\n",
		    ep->entry_reclen, (unsigned long)dir_size_needed((uint32_t)namlen), namlen,
		    dvp->v_mount->mnt_flag, entryoffsetinblock, dirblksiz);
		return 1;
	}
	if (ep->entry_inode == 0)
		return 0;
	/* A number no inode of this file system has is damage, not a name. */
	struct superblock *fs = VTOI(dvp)->i_super;
	uint64_t last = (uint64_t)fs->fs_cg_count * (uint32_t)fs->fs_inodes_per_cg - 1;
	if (ep->entry_inode == WHITEOUT_INO) {
		if (!types || ep->entry_type != DT_WHITEOUT)
			return 1;
	} else if (ep->entry_inode > last)
		return 1;
	for (int i = 0; i < namlen; i++)
		if (ep->entry_name[i] == '\0') {
			printf("Second bad\n");
			return 1;
		}
	return ep->entry_name[namlen] != '\0';
}

/*
 * Whether lookup may use the entry at off in a block it holds: a header that would not
 * fit before the end of its 512-byte block is never read, and record length 0 is bad
 * whether or not entries are checked.
 */
bool
ufs_dir_entry_ok(struct vnode *dvp, const char *blk, int64_t off)
{
	if (DIR_BLOCK_SIZE - (off & (DIR_BLOCK_SIZE - 1)) < (int64_t)dir_size_needed(0))
		return false;
	auto *ep = reinterpret_cast<const struct direct *>(blk + off);
	if (ep->entry_reclen == 0)
		return false;
	return !dirchk || !ufs_dirbadentry(dvp, ep, (int)off);
}

namespace {

/* Damaged record lengths may leave an entry at any byte: read its length bytewise. */
uint16_t
reclen_at(const char *p)
{
	uint16_t r;
	__builtin_memcpy(&r, p + offsetof(struct direct, entry_reclen), sizeof r);
	return r;
}

} // namespace

int
ufs_dirent_swap_old(char *buf, size_t len)
{
	constexpr size_t TYPE = offsetof(struct direct, entry_type);
	for (size_t at = 0; at + 8 <= len;) {
		uint16_t reclen = reclen_at(buf + at);
		if (reclen == 0)
			return EIO;
		char t = buf[at + TYPE];
		buf[at + TYPE] = buf[at + TYPE + 1];
		buf[at + TYPE + 1] = t;
		at += reclen;
	}
	return 0;
}

/* Only whole entries count, so a damaged record length never reaches past the bytes. */
int
ufs_dirent_cookies(const char *begin, const char *end, off_t start, off_t *cookies)
{
	int n = 0;
	off_t off = start;
	for (const char *dp = begin; end - dp >= 8;) {
		uint16_t reclen = reclen_at(dp);
		if (reclen == 0 || reclen > end - dp)
			break;
		dp += reclen;
		off += reclen;
		if (cookies != nullptr)
			cookies[n] = off;
		n++;
	}
	return n;
}

KERNEL_END
