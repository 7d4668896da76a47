// The memory file system on the board: the UFS1 builder image the test image carries,
// handed to the miniroot entry point, mounted as the root would be and its files read
// (against the CRCs the checker printed for them) from kernel memory.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"
#include "ufs/mfs/mfsnode.h"
#include "ktest.h"
#ifdef VORLIX_FFS_BOARD_IMAGES
#include "ffs_board_images.h"
#endif

void vfs_start_once();

namespace {

// The count comes from what the uio has left, so a read cut short by the end of the file is no
// error and shows only in got.
int
read_all(struct vnode *vp, uint8_t *buf, size_t len, size_t *got)
{
	struct iovec iov = {buf, len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)len;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	int error = VOP_READ(vp, &uio, 0, NOCRED);
	*got = len - uio.uio_resid;
	return error;
}

/* A name's inode in a directory, 0 when absent. */
uint32_t
lookup_in(struct mount *mp, uint32_t dir, const char *name)
{
	struct vnode *vp;
	if (ffs_vget(mp, dir, &vp) != 0)
		return 0;
	// Static to keep 4096 bytes off the kernel stack; each call overwrites it. Entries beyond the
	// first 4096 bytes of the directory are not searched.
	static uint8_t buf[4096];
	size_t got;
	uint32_t found = 0;
	if (read_all(vp, buf, sizeof buf, &got) == 0)
		for (size_t at = 0; at + 8 <= got;) {
			uint32_t ino;
			uint16_t reclen;
			// A record holds the inode number at 0, its own length at 4, the name's length at 7
			// and the name from 8. The copies avoid relying on alignment.
			memcpy(&ino, buf + at, 4);
			memcpy(&reclen, buf + at + 4, 2);
			size_t nl = buf[at + 7];
			// A zero length would never advance the loop.
			if (reclen == 0)
				break;
			// Inode 0 marks an unused record. The lengths are compared first, so "d" does not
			// match a longer name that starts with it.
			if (ino != 0 && nl == strlen(name) && memcmp(buf + at + 8, name, nl) == 0)
				found = ino;
			at += reclen;
		}
	vput(vp);
	return found;
}

/* A regular file's bytes through the block map and the device's buffers (the board's
 * cases run before the page-cache windows exist); its size, or -1. */
int64_t
file_bytes(struct vnode *vp, uint8_t *out, size_t cap)
{
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	if (ip->i_size > cap)
		return -1;
	for (int64_t lbn = 0; ((uint64_t)lbn << fs->fs_block_shift) < ip->i_size; lbn++) {
		int64_t off = lbn << fs->fs_block_shift;
		int64_t len = fs_blk_len(fs, ip->i_size, lbn);
		// The last block may extend past the file's end. With 8192-byte blocks and 1024-byte
		// fragments, a 10000-byte file has 2048 bytes in block 1, cut here to 1808; the bread
		// below rounds that up to 2048 again, since the device is read in whole fragments.
		if ((uint64_t)(off + len) > ip->i_size)
			len = (int64_t)ip->i_size - off;
		daddr_t bn;
		// A block number of -1 is a hole, which counts as a failure here and is not filled with
		// zeros.
		if (VOP_BMAP(vp, lbn, nullptr, &bn, nullptr) != 0 || bn == -1)
			return -1;
		struct buf *bp;
		int error = bread(ip->i_dev_vnode, bn, (int)fs_fragroundup(fs, len), NOCRED, &bp);
		if (error == 0)
			memcpy(out + off, bp->b_data, (size_t)len);
		// bread hands back a buffer even when it fails, so the release comes before the error
		// test.
		brelse(bp);
		if (error)
			return -1;
	}
	return (int64_t)ip->i_size;
}

} // namespace

void
mfs_board_miniroot(int *failures)
{
#ifndef VORLIX_FFS_BOARD_IMAGES
	// Without the images the case fails rather than passing unnoticed.
	printf("  no builder images in this test image\n");
	KT_CHECK(false);
#else
	vfs_start_once();
	// The flag keeps a repeated run of this case from initialising the buffers twice.
	static bool buffers;
	if (!buffers) {
		bufinit();
		buffers = true;
	}
	const struct ffs_board_image *im = nullptr;
	for (const struct ffs_board_image &x : ffs_board_images)
		if (strcmp(x.name, "ufs1") == 0)
			im = &x;
	KT_CHECK(im != nullptr);
	if (im == nullptr)
		return;
	// Zeroed because only the recorded runs are copied in; the gaps between them must read as
	// zeros. A run at sector 16 lands at byte 8192.
	auto *image = static_cast<uint8_t *>(malloc(im->size, M_TEMP, M_WAITOK | M_ZEROED));
	for (uint32_t r = 0; r < im->nruns; r++)
		memcpy(image + (size_t)im->runs[r].sector * 512, im->data + im->runs[r].offset,
		    (size_t)im->runs[r].count * 512);

	/* The root-mount globals go back as they were: later cases own them. */
	struct vnode *saved_rootvp = rootvp;
	dev_t saved_rootdev = rootdev;
	mountroot_t saved_mountroot = mountroot;
	rootvp = nullptr;
	// Taken before the call below, so that rootdev can be checked against the minor that was next
	// at that point.
	int minor0 = mfs_minor_next;
	KT_CHECK_EQ(mfs_initminiroot(image), (u_long)im->size);
	KT_CHECK(mountroot == mfs_mountroot);
	KT_CHECK_EQ(rootdev, makedev(255, (uint32_t)minor0));
	int error = mfs_mountroot();
	KT_CHECK_EQ(error, 0);
	if (error == 0) {
		// The new mount is expected at the tail of the list.
		struct mount *mp = tailq_last(&mountlist, &mount::mnt_list);
		KT_CHECK(mp->mnt_op == &mfs_vfsops);
		KT_CHECK_EQ(strcmp(mp->mnt_stat.f_mntfromname, "mfs_root"), 0);
		struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
		uint32_t d = lookup_in(mp, UFS_ROOTINO, "d");
		KT_CHECK(d != 0);
		auto *buf = static_cast<uint8_t *>(malloc(65536, M_TEMP, M_WAITOK));
		for (uint32_t i = 0; i < im->nfiles; i++) {
			printf("  %s\n", im->files[i].name);
			uint32_t ino = lookup_in(mp, d, im->files[i].name);
			KT_CHECK(ino != 0);
			struct vnode *vp;
			// Nothing is held when either step fails, so the loop goes on without a vput.
			if (ino == 0 || ffs_vget(mp, ino, &vp) != 0) {
				KT_CHECK(false);
				continue;
			}
			KT_CHECK_EQ(file_bytes(vp, buf, 65536), (int64_t)im->files[i].size);
			KT_CHECK_EQ(ktest::crc32_update(0, buf, im->files[i].size), im->files[i].crc);
			vput(vp);
		}
		free(buf, M_TEMP);
		// The mount is taken apart by hand: unmounted first, then unlinked, its operations'
		// reference dropped, and the record freed last because the steps before still use it.
		KT_CHECK_EQ(ffs_unmount(mp, 0, p), 0);
		tailq_remove(&mountlist, mp, &mount::mnt_list);
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		free(mp, M_MOUNT);
	}
	rootvp = saved_rootvp;
	rootdev = saved_rootdev;
	mountroot = saved_mountroot;
	// Freed only after the unmount, as the file system's blocks live in this memory.
	free(image, M_TEMP);
#endif
}
