// The writable fast file system on the board: an empty builder image on the RAM test
// disk, mounted read-write as the root of the tree program, which creates, writes,
// renames and removes through the system calls and checks what it wrote; the disk is then
// unmounted, mounted again read-only, and every lasting file read through the lookup and
// the file read path against the CRCs the test carries, the removed names absent.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kthread.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufsmount.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"
#include "common/ramdisk.h"
#include "common/vnode_standin.h"
#include "ktest.h"
#include "userland_images.h"
#include "userland/tree_want.h"
#if __has_include("ffs_tree_board_image.h")
#include "ffs_tree_board_image.h"
#define HAVE_TREE_IMAGE 1
#endif

void vfs_start_once();
int suite_run_program(const char *path, const char *arg0, int *failures);

namespace {

/* The disk completes each transfer as it starts. */
void
tree_strategy(struct buf *bp)
{
	ramdisk_strategy(bp);
	(void)ramdisk_run();
}

struct bdevsw tree_bdevsw;
/* A block major no driver of the image uses (the read cases take 101 and give it back). */
constexpr int TREE_DISK_MAJOR = 102;

const struct {
	const char *path;
	uint32_t size, crc;
} want[] = { TREE_WANT_ROWS };
const char *const gone[] = { TREE_GONE_ROWS };

int
lookup_path(const char *path, struct vnode **vpp)
{
	struct lookup_request nd = {};
	nd.path = path;
	nd.segment = UIO_SYSSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = FOLLOW;
	nd.component.proc = &proc0;
	nd.component.cred = proc0.p_cred->pc_ucred;
	int error = namei(&nd);
	*vpp = error == 0 ? nd.vp : nullptr;
	return error;
}

/* A file's CRC and size through the read path. */
int
file_crc(const char *path, uint32_t *crcp, uint64_t *sizep)
{
	struct vnode *vp;
	int error = lookup_path(path, &vp);
	if (error != 0)
		return error;
	static uint8_t buf[8192];
	uint32_t crc = 0;
	uint64_t off = 0;
	for (;;) {
		size_t resid = 0;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		error = vn_rdwr(UIO_READ, vp, buf, sizeof buf, (off_t)off, UIO_SYSSPACE,
		    IO_NODELOCKED, proc0.p_cred->pc_ucred, &resid, &proc0);
		VOP_UNLOCK(vp, 0);
		size_t n = sizeof buf - resid;
		if (error != 0 || n == 0)
			break;
		crc = ktest::crc32_update(crc, buf, n);
		off += n;
	}
	vrele(vp);
	*crcp = crc;
	*sizep = off;
	return error;
}

/* A mount of the disk on a device vnode of its own, which the unmount gives back. */
int
mount_tree_disk(bool writable, struct mount **mpp)
{
	struct vnode *devvp;
	int error = bdevvp(makedev((uint32_t)TREE_DISK_MAJOR, 0), &devvp);
	if (error != 0)
		return error;
	const int mode = writable ? FREAD | FWRITE : FREAD;
	if ((error = VOP_OPEN(devvp, mode, FSCRED, &proc0)) != 0) {
		vrele(devvp);
		return error;
	}
	struct mount *mp;
	if ((error = vfs_rootmountalloc("ffs", "ffstree", &mp)) == 0) {
		if (writable)
			mp->mnt_flag &= ~MNT_RDONLY;
		if ((error = ffs_mountfs(devvp, mp, &proc0)) == 0) {
			/* On the list, where the allocator finds a superblock's mount. */
			tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
			vfs_unbusy(mp);
			*mpp = mp;
			return 0;
		}
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		free(mp, M_MOUNT);
	}
	(void)VOP_CLOSE(devvp, mode, NOCRED, &proc0);
	vrele(devvp);
	return error;
}

void
unmount_tree_disk(struct mount *mp, int *failures)
{
	KT_CHECK_EQ(ffs_unmount(mp, 0, &proc0), 0);
	tailq_remove(&mountlist, mp, &mount::mnt_list);
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
	free(mp, M_MOUNT);
}

} // namespace

void
ffs_board_user_tree(int *failures)
{
#ifndef HAVE_TREE_IMAGE
	printf("  no tree disk in this test image\n");
	KT_CHECK(false);
#else
	vfs_start_once();
	/* Page writes finish in the thread main starts for them; this image has none. */
	if (uvm.aiodone_proc == nullptr)
		KT_CHECK_EQ(kthread_create1(uvm_aiodone_daemon, nullptr, &uvm.aiodone_proc,
		    "aiodoned"), 0);
	tree_bdevsw = ramdisk_bdevsw;
	tree_bdevsw.d_strategy = tree_strategy;
	KT_CHECK(bdevsw0.slot[TREE_DISK_MAJOR] == nullptr);
	bdevsw0.slot[TREE_DISK_MAJOR] = &tree_bdevsw;
	auto *disk = static_cast<uint8_t *>(malloc(ffs_tree_image_size, M_TEMP, M_WAITOK));
	memset(disk, 0, ffs_tree_image_size);
	ramdisk_attach(disk, ffs_tree_image_size);
	ramdisk_clear_faults();
	for (const auto &r : ffs_tree_image_runs)
		memcpy(disk + (size_t)r.sector * 512, ffs_tree_image_data + r.offset,
		    (size_t)r.count * 512);
	struct vnode *const saved_root = rootvnode;

	/* The program's run on the disk mounted read-write as the root. */
	struct mount *mp = nullptr;
	KT_CHECK_EQ(mount_tree_disk(true, &mp), 0);
	struct vnode *root = nullptr;
	if (mp != nullptr && mp->mnt_op->vfs_root(mp, &root) == 0) {
		VOP_UNLOCK(root, 0);
		rootvnode = root;
		struct rlimit saved[2] = {limit0.pl_rlimit[RLIMIT_STACK], limit0.pl_rlimit[RLIMIT_DATA]};
		limit0.pl_rlimit[RLIMIT_STACK].rlim_cur = 2 << 20;
		limit0.pl_rlimit[RLIMIT_DATA].rlim_cur = 64 << 20;
		/* The other stand-in files stay: the suite's programs may still be referenced. */
		vnstandin::add({"/bin/tree", userland::tree, sizeof(userland::tree), VREG, 0555, 0, 0,
		    1, 0, 0});
		KT_CHECK_EQ(suite_run_program("/bin/tree", "tree", failures), 0);
		limit0.pl_rlimit[RLIMIT_STACK] = saved[0];
		limit0.pl_rlimit[RLIMIT_DATA] = saved[1];
		rootvnode = saved_root;
		vrele(root);
	} else
		KT_CHECK(false);
	if (mp != nullptr)
		unmount_tree_disk(mp, failures);

	/* Mounted again: what the program left, read from the disk. */
	mp = nullptr;
	KT_CHECK_EQ(mount_tree_disk(false, &mp), 0);
	if (mp != nullptr && mp->mnt_op->vfs_root(mp, &root) == 0) {
		VOP_UNLOCK(root, 0);
		rootvnode = root;
		for (const auto &w : want) {
			uint32_t crc = 0;
			uint64_t size = 0;
			KT_CHECK_EQ(file_crc(w.path, &crc, &size), 0);
			KT_CHECK_EQ(size, (uint64_t)w.size);
			KT_CHECK_EQ(crc, w.crc);
		}
		for (const char *g : gone) {
			struct vnode *vp;
			KT_CHECK_EQ(lookup_path(g, &vp), ENOENT);
			if (vp != nullptr)
				vrele(vp);
		}
		rootvnode = saved_root;
		vrele(root);
	} else
		KT_CHECK(false);
	if (mp != nullptr)
		unmount_tree_disk(mp, failures);
	bdevsw0.slot[TREE_DISK_MAJOR] = nullptr;
	free(disk, M_TEMP);
#endif
}
