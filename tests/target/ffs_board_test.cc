// The fast file system on the board: builder images of both flavours on the RAM test
// disk, mounted read-only, their files found through the directories and read through
// the kernel's block map, against the CRCs the checker printed for them.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "common/ramdisk.h"
#include "ktest.h"
#ifdef VORLIX_FFS_BOARD_IMAGES
#include "ffs_board_images.h"
#endif

// Mounts each builder image from a RAM-backed block device and compares its files' sizes and
// checksums with the recorded ones. For each image the device is filled, opened and mounted, names
// are resolved to inode numbers by scanning raw directory entries, and file data is read block by
// block through the device's buffers. The device table entry is shared by the whole run, so it is
// claimed before the first image and cleared after the last.
void vfs_start_once();

namespace {


/* The disk completes each transfer as it starts: the cases run before the scheduler. */
void
board_strategy(struct buf *bp)
{
	ramdisk_strategy(bp);
	(void)ramdisk_run();
}

struct bdevsw board_bdevsw;
/* A block major no driver of the image uses (the shutdown case takes the one before). */
constexpr int BOARD_DISK_MAJOR = 101;

// The zeroed uio starts the read at offset 0, and got is derived from the residual count, so it is
// also set when the read fails.
int
read_dir(struct vnode *vp, char *buf, size_t len, size_t *got)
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

// Returns 0 when the directory can't be loaded or the name isn't found. Only the first 4096 bytes
// of the directory are searched.
uint32_t
find(struct mount *mp, uint32_t dir, const char *name)
{
	struct vnode *vp;
	if (ffs_vget(mp, dir, &vp) != 0)
		return 0;
	static char buf[4096];
	size_t got;
	uint32_t found = 0;
	if (read_dir(vp, buf, sizeof buf, &got) == 0)
		for (size_t at = 0; at + 8 <= got;) {
			uint32_t ino;
			uint16_t reclen;
			memcpy(&ino, buf + at, 4);
			memcpy(&reclen, buf + at + 4, 2);
			size_t nl = (uint8_t)buf[at + 7];
			// A zero record length would leave the offset unchanged and loop forever.
			if (reclen == 0)
				break;
			// Inode number 0 marks an unused entry, whose old name may still be there.
			if (ino != 0 && nl == strlen(name) && memcmp(buf + at + 8, name, nl) == 0)
				found = ino;
			at += reclen;
		}
	vput(vp);
	return found;
}

/* A file's CRC through the block map and the device's buffers. */
int
file_crc(struct mount *mp, uint32_t ino, uint32_t *crcp, uint64_t *sizep)
{
	struct vnode *vp;
	int error = ffs_vget(mp, ino, &vp);
	if (error)
		return error;
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	uint32_t crc = 0;
	for (int64_t lbn = 0; error == 0 && ((uint64_t)lbn << fs->fs_block_shift) < ip->i_size; lbn++) {
		int64_t len = fs_blk_len(fs, ip->i_size, lbn);
		int64_t end = (lbn << fs->fs_block_shift) + len;
		// Cuts the last block to the file's real end. If block 1 of a 10000-byte file with
		// 8192-byte blocks has len 2048, end is 10240, so 240 comes off and 1808 bytes are summed.
		if ((uint64_t)end > ip->i_size)
			len -= end - (int64_t)ip->i_size;
		daddr_t bn;
		error = VOP_BMAP(vp, lbn, nullptr, &bn, nullptr);
		// A block number of -1 is a hole, reported as EIO, so files checked here must be fully
		// allocated.
		if (error || bn == -1) {
			error = error ? error : EIO;
			break;
		}
		struct buf *bp;
		error = bread(ip->i_dev_vnode, bn, (int)fs_fragroundup(fs, len), NOCRED, &bp);
		if (error == 0)
			crc = ktest::crc32_update(crc, reinterpret_cast<const uint8_t *>(bp->b_data), (size_t)len);
		brelse(bp);
	}
	*crcp = crc;
	*sizep = ip->i_size;
	vput(vp);
	return error;
}

} // namespace

void
ffs_board_read_images(int *failures)
{
#ifndef VORLIX_FFS_BOARD_IMAGES
	// Without images the case fails instead of passing with nothing tested.
	printf("  no builder images in this test image\n");
	KT_CHECK(false);
#else
	vfs_start_once();
	// Static, so a second call doesn't set up the buffer cache again.
	static bool buffers;
	if (!buffers) {
		bufinit();
		buffers = true;
	}
	board_bdevsw = ramdisk_bdevsw;
	board_bdevsw.d_strategy = board_strategy;
	const int bmaj = BOARD_DISK_MAJOR;
	KT_CHECK(bdevsw0.slot[bmaj] == nullptr);
	bdevsw0.slot[bmaj] = &board_bdevsw;
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	for (const struct ffs_board_image &im : ffs_board_images) {
		printf("  %s\n", im.name);
		auto *disk = static_cast<uint8_t *>(malloc(im.size, M_TEMP, M_WAITOK));
		ramdisk_attach(disk, im.size);
		ramdisk_clear_faults();
		for (uint32_t r = 0; r < im.nruns; r++)
			memcpy(disk + (size_t)im.runs[r].sector * 512, im.data + im.runs[r].offset,
			    (size_t)im.runs[r].count * 512);
		struct vnode *devvp;
		KT_CHECK_EQ(bdevvp(makedev((uint32_t)bmaj, 0), &devvp), 0);
		KT_CHECK_EQ(VOP_OPEN(devvp, FREAD, FSCRED, p), 0);
		struct mount *mp;
		KT_CHECK_EQ(vfs_rootmountalloc("ffs", "ffsrd", &mp), 0);
		int error = ffs_mountfs(devvp, mp, p);
		KT_CHECK_EQ(error, 0);
		if (error == 0) {
			vfs_unbusy(mp);
			// The fourth character of the image name selects the expected flavour: '1' means UFS1,
			// anything else UFS2.
			KT_CHECK_EQ(VFSTOUFS(mp)->um_flavour, im.name[3] == '1' ? UFS1 : UFS2);
			uint32_t d = find(mp, UFS_ROOTINO, "d");
			KT_CHECK(d != 0);
			for (uint32_t i = 0; i < im.nfiles; i++) {
				uint32_t ino = find(mp, d, im.files[i].name);
				KT_CHECK(ino != 0);
				uint32_t crc = 0;
				uint64_t size = 0;
				KT_CHECK_EQ(file_crc(mp, ino, &crc, &size), 0);
				KT_CHECK_EQ(size, (uint64_t)im.files[i].size);
				KT_CHECK_EQ(crc, im.files[i].crc);
			}
			KT_CHECK_EQ(ffs_unmount(mp, 0, p), 0);
		} else {
			(void)VOP_CLOSE(devvp, FREAD, NOCRED, p);
			vrele(devvp);
		}
		// Drops the reference on the file system type taken with the mount, which must happen
		// before mp is freed.
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		free(mp, M_MOUNT);
		free(disk, M_TEMP);
	}
	bdevsw0.slot[bmaj] = nullptr;
#endif
}
