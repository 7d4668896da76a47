// The client's I/O threads: "nfsio" kernel threads (or processes that called nfssvc)
// that carry out the asynchronous reads and writes queued on each mount.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/buf.h"
#include "kern/kthread.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "uvm/uvm_extern.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"

// Each I/O thread claims a slot in nfs_asyncdaemon, drains the buffer queue of the mount found in
// that slot, then sleeps until it is woken to look again. An interrupted sleep ends the thread and
// gives the slot back. nfs_getset_niothreads brings the number of taken slots to nfs_niothreads,
// starting threads through start_nfsio and ending them with SIGKILL. A slot is taken while its
// nid_proc is set.
KERNEL_BEGIN

struct nfs_iod nfs_asyncdaemon[NFS_MAXASYNCDAEMON];
int nfs_numasync;
int nfs_defect;

namespace {

/* The daemon's kernel stack must stay resident: buffers are done on it. */
void
nfs_iod_hold(void)
{
	struct lwp *l = curlwp;
	if (l != nullptr && l->l_holdcnt++ == 0 && (l->l_flag & L_INMEM) == 0)
		uvm_swapin(l);
}

void
nfs_iod_rele(void)
{
	if (curlwp != nullptr)
		curlwp->l_holdcnt--;
}

} // namespace

int
nfssvc_iod(struct proc *p)
{
	struct nfs_iod *myself = nullptr;
	for (int i = 0; i < NFS_MAXASYNCDAEMON; i++) {
		if (nfs_asyncdaemon[i].nid_proc == nullptr) {
			myself = &nfs_asyncdaemon[i];
			break;
		}
	}
	if (myself == nullptr)
		return EBUSY;
	myself->nid_proc = p;
	myself->nid_want = nullptr;
	myself->nid_mount = nullptr;
	nfs_numasync++;
	nfs_iod_hold();
	for (;;) {
		struct nfsmount *nmp;
		while ((nmp = myself->nid_mount) != nullptr) {
			struct buf *bp;
			while ((bp = tailq_first(&nmp->nm_bufq)) != nullptr) {
				tailq_remove(&nmp->nm_bufq, bp, &buf::b_freelist);
				nmp->nm_bufqlen--;
				// Waiters for room are woken once the queue is shorter than two buffers per
				// thread: with 4 threads, at 7. The flag is cleared first, so one wait gets one
				// wakeup.
				if (nmp->nm_bufqwant && nmp->nm_bufqlen < 2 * nfs_numasync) {
					nmp->nm_bufqwant = 0;
					wakeup(&nmp->nm_bufq);
				}
				(void)nfs_doio(bp, nullptr);
				// With nfs_defect set, a thread leaves a mount that another thread still serves;
				// the count stays at 1 or more, and the remaining buffers are left to the others.
				if (nfs_defect && nmp->nm_bufqiods > 1)
					break;
			}
			nmp->nm_bufqiods--;
			myself->nid_mount = nullptr;
		}
		myself->nid_want = p;
		int error = tsleep(&myself->nid_want, PWAIT | PCATCH | PNORELOCK, "nfsidl", 0);
		if (error) {
			nfs_iod_rele();
			// A mount may have been assigned before the signal was noticed; its thread count must
			// not keep a thread that is gone.
			if (myself->nid_mount != nullptr)
				myself->nid_mount->nm_bufqiods--;
			myself->nid_want = nullptr;
			myself->nid_mount = nullptr;
			myself->nid_proc = nullptr;
			nfs_numasync--;
			return error;
		}
	}
}

void
start_nfsio(void *)
{
	(void)nfssvc_iod(curlwp->l_proc);
	kthread_exit(0);
}

void
nfs_iodinit(void)
{
}

void
nfs_getset_niothreads(int set)
{
	int have = 0;
	for (int i = 0; i < NFS_MAXASYNCDAEMON; i++)
		if (nfs_asyncdaemon[i].nid_proc != nullptr)
			have++;
	if (!set) {
		if (nfs_niothreads >= 0)
			nfs_niothreads = have;
		return;
	}
	/* Negative values, taken unsigned, are large: every setting above 127 is the maximum. */
	if ((unsigned)nfs_niothreads > NFS_MAXASYNCDAEMON - 1)
		nfs_niothreads = NFS_MAXASYNCDAEMON;
	int want = nfs_niothreads;
	for (; have < want; have++) {
		if (kthread_create1(start_nfsio, nullptr, nullptr, "nfsio") != 0)
			break;
	}
	for (int i = 0; have > want && i < NFS_MAXASYNCDAEMON; i++) {
		if (nfs_asyncdaemon[i].nid_proc != nullptr) {
			// The thread frees its slot itself when its sleep is interrupted, so have runs ahead
			// of the table here.
			psignal(nfs_asyncdaemon[i].nid_proc, SIGKILL);
			have--;
		}
	}
}

KERNEL_END
