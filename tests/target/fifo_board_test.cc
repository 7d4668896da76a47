// A FIFO node of the test file system on the board: a reader in process 0's kernel
// context opens it and sleeps until a writer process made by fork1 opens it, some ticks
// later, and writes; the data arrive, the writer's close ends the file, and the sockets
// go with the last close.
#include "ktest.h"
#include "lwp_world.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/file.h"
#include "kern/fork.h"
#include "kern/kernel.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/wait.h"
#include "miscfs/fifofs/fifo.h"
#include "../common/testfs.h"

void vfs_start_once();

namespace {

struct {
	struct vnode *vp;
	int open_error, write_error, close_error;
	int opened_at;
	const char *reader_wmesg;	/* where the reader was when the writer came */
	bool done;
} fb;

int
fifo_rw(struct vnode *vp, int dir, char *buf, size_t n, size_t *moved)
{
	struct iovec iov = {buf, (uint32_t)n};
	struct uio uio = {&iov, 1, 0, (uint32_t)n, UIO_SYSSPACE, dir, nullptr};
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = dir == UIO_READ ? VOP_READ(vp, &uio, 0, NOCRED) : VOP_WRITE(vp, &uio, 0, NOCRED);
	VOP_UNLOCK(vp, 0);
	*moved = n - uio.uio_resid;
	return error;
}

void
writer_start(void *)
{
	struct lwp *l = curlwp;
	for (int t = 0; t < 5; t++)
		lwpworld::settle();
	fb.reader_wmesg = lwp0.l_wmesg;
	vn_lock(fb.vp, LK_EXCLUSIVE | LK_RETRY);
	fb.open_error = VOP_OPEN(fb.vp, FWRITE, NOCRED, l->l_proc);
	VOP_UNLOCK(fb.vp, 0);
	fb.opened_at = hardclock_ticks;
	if (fb.open_error == 0) {
		char msg[] = "through the fifo";
		size_t moved = 0;
		fb.write_error = fifo_rw(fb.vp, UIO_WRITE, msg, sizeof msg - 1, &moved);
		vn_lock(fb.vp, LK_EXCLUSIVE | LK_RETRY);
		fb.close_error = VOP_CLOSE(fb.vp, FWRITE, NOCRED, l->l_proc);
		VOP_UNLOCK(fb.vp, 0);
	}
	fb.done = true;
	exit1(l, 0);
}

} // namespace

void
fifo_board(int *failures)
{
	vfs_start_once();
	memset(&fb, 0, sizeof fb);
	struct mount *mp = nullptr;
	KT_CHECK_EQ(testfs_mount_new(&mp), 0);
	if (mp == nullptr)
		return;
	ino_t dir = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
	KT_CHECK_EQ(testfs_vget(mp, testfs_make(mp, dir, "pipe", VFIFO, 0600, NODEV), &fb.vp), 0);
	if (fb.vp == nullptr) {
		(void)testfs_unmount(mp, VFLUSH_FORCE);
		return;
	}
	struct vnode *vp = fb.vp;
	const unsigned sockets0 = socket_pool.pr_nout;
	const int n0 = nprocs;

	struct proc *w = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, writer_start, nullptr, nullptr, &w), 0);
	// The blocking read open waits for the writer (the vnode is locked by us meanwhile
	// only outside the sleep, or the writer could not open).
	const int t0 = hardclock_ticks;
	int error = VOP_OPEN(vp, FREAD, NOCRED, &proc0);
	const int t1 = hardclock_ticks;
	VOP_UNLOCK(vp, 0);
	KT_CHECK_EQ(error, 0);
	KT_CHECK(t1 - t0 >= 5);
	KT_CHECK(fb.reader_wmesg != nullptr && strcmp(fb.reader_wmesg, "fifor") == 0);
	KT_CHECK(t1 - fb.opened_at <= 1);
	KT_CHECK_EQ(socket_pool.pr_nout, sockets0 + 2);

	char got[64] = {};
	size_t total = 0, moved = 0;
	int reads = 0;
	do {
		error = fifo_rw(vp, UIO_READ, got + total, sizeof got - 1 - total, &moved);
		total += moved;
		reads++;
	} while (error == 0 && moved != 0 && reads < 8);
	KT_CHECK_EQ(error, 0);
	KT_CHECK_EQ(total, 16u);
	KT_CHECK(strcmp(got, "through the fifo") == 0);
	for (int t = 0; t < 100 && !fb.done; t++)
		lwpworld::settle();
	KT_CHECK(fb.done);
	KT_CHECK_EQ(fb.open_error, 0);
	KT_CHECK_EQ(fb.write_error, 0);
	KT_CHECK_EQ(fb.close_error, 0);

	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_CHECK_EQ(VOP_CLOSE(vp, FREAD, NOCRED, &proc0), 0);
	VOP_UNLOCK(vp, 0);
	KT_CHECK(vp->v_fifoinfo == nullptr);
	KT_CHECK_EQ(socket_pool.pr_nout, sockets0);
	if (w != nullptr) {
		for (int t = 0; t < 100 && w->p_stat != SZOMB; t++)
			lwpworld::settle();
		struct proc *z = nullptr;
		KT_CHECK_EQ(find_stopped_child(w->p_pptr, w->p_pid, WNOHANG, &z), 0);
		if (z == w)
			proc_free(z);
	}
	KT_CHECK_EQ(nprocs, n0);
	vrele(vp);
	KT_CHECK_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
}
