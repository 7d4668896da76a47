// Kernel events on NFS files: changes other clients make are seen only by asking the
// server, so a thread polls the attributes of every watched vnode and posts what moved.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsnode.h"

// Attaching a knote makes or shares one watch record per vnode and starts the polling thread if
// there is none. The thread walks the records about every 2.5 seconds, fetches attributes that are
// no longer cached, compares them with the values saved in the record and posts the differences to
// the vnode's knotes. Detaching drops a use and frees the record with the last one, and the thread
// ends when it finds the list empty. nfs_kq_lock guards the list, the use counts and
// nfs_kq_pollproc; it is released around the poller's attribute calls, when the busy mark keeps
// the record in place.
KERNEL_BEGIN

struct nfs_kq_watch *nfs_kq_watchlist;
struct lock nfs_kq_lock;
struct proc *nfs_kq_pollproc;

namespace {

inline bool
vt_equal(const struct vattr_time &a, const struct vattr_time &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct nfs_kq_watch *
watch_find(struct vnode *vp)
{
	for (struct nfs_kq_watch *w = nfs_kq_watchlist; w != nullptr; w = w->kw_next)
		if (w->kw_vp == vp)
			return w;
	return nullptr;
}

void
watch_unlink(struct nfs_kq_watch *w)
{
	for (struct nfs_kq_watch **pp = &nfs_kq_watchlist; *pp != nullptr; pp = &(*pp)->kw_next) {
		if (*pp == w) {
			*pp = w->kw_next;
			return;
		}
	}
}

/* One pass over the watched vnodes whose cached attributes went stale. */
void
poll_once(struct proc *p)
{
	struct ucred *cred = p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
	for (struct nfs_kq_watch *w = nfs_kq_watchlist; w != nullptr; w = w->kw_next) {
		struct vattr attr;
		// ENOENT means that the cache has no usable attributes. Any other result leaves the vnode
		// for a later pass, so no call is made for it now.
		if (nfs_getattrcache(w->kw_vp, &attr) != ENOENT)
			continue;
		/* The record stays while the lock is dropped: a detach waits for the mark. */
		w->kw_flags |= NFS_KQW_BUSY;
		(void)lockmgr(&nfs_kq_lock, LK_REQ_RELEASE, nullptr);
		struct vnode *vp = w->kw_vp;
		// Read before the fetch, so that the new size is compared with the one known until then.
		uint64_t osize = vp->v_size;
		vattr_null(&attr);
		(void)VOP_GETATTR(vp, &attr, cred, p);
		bool notes = vp->v_klist != nullptr;
		// Growth from 100 to 150 posts VNOTE_WRITE with VNOTE_EXTEND, a cut to 50 VNOTE_WRITE
		// alone. Saving the new modification time here keeps the same change from being posted
		// again on the next pass.
		if (attr.va_size != osize) {
			if (notes)
				knote(vp->v_klist, VNOTE_WRITE |
				    (attr.va_size > osize ? VNOTE_EXTEND : 0));
			w->kw_omtime = attr.va_mtime;
		} else if (!vt_equal(attr.va_mtime, w->kw_omtime)) {
			if (notes)
				knote(vp->v_klist, VNOTE_WRITE);
			w->kw_omtime = attr.va_mtime;
		}
		if (!vt_equal(attr.va_ctime, w->kw_octime)) {
			if (notes)
				knote(vp->v_klist, VNOTE_ATTRIB);
			w->kw_octime = attr.va_ctime;
		}
		if (attr.va_nlink != w->kw_onlink) {
			if (notes)
				knote(vp->v_klist, VNOTE_LINK);
			w->kw_onlink = attr.va_nlink;
		}
		(void)lockmgr(&nfs_kq_lock, LK_REQ_EXCLUSIVE, nullptr);
		w->kw_flags &= ~NFS_KQW_BUSY;
		// A detach sleeps on the record until the mark is gone. The loop still reads kw_next after
		// this wakeup, which is sound because the list lock is held again and the detach needs it
		// to free the record.
		if (w->kw_flags & NFS_KQW_WANT) {
			w->kw_flags &= ~NFS_KQW_WANT;
			wakeup(w);
		}
	}
}

} // namespace

void
nfs_kqinit(void)
{
	lockinit(&nfs_kq_lock, PSOCK, "nfskqlck", 0, 0);
}

void
nfs_kq_poller(void *)
{
	struct proc *p = nfs_curproc();
	for (;;) {
		(void)lockmgr(&nfs_kq_lock, LK_REQ_EXCLUSIVE, nullptr);
		if (nfs_kq_watchlist == nullptr)
			break;
		poll_once(p);
		if (nfs_kq_watchlist == nullptr)
			break;
		(void)lockmgr(&nfs_kq_lock, LK_REQ_RELEASE, nullptr);
		(void)tsleep(nfs_kq_pollproc, PSOCK, "nfskqpw", hz * 5 / 2);
	}
	// Both breaks leave with the lock held. Clearing the pointer under it means that a new attach
	// either finds a running poller that will see its record, or finds null and starts another.
	nfs_kq_pollproc = nullptr;
	(void)lockmgr(&nfs_kq_lock, LK_REQ_RELEASE, nullptr);
	kthread_exit(0);
}

void
nfs_kq_detach(struct knote *kn)
{
	auto *vp = static_cast<struct vnode *>(kn->kn_hook);
	// Taken off the vnode's list before any waiting, so the knote gets no more events while the
	// poller finishes with the record.
	klist_remove(&vp->v_klist, kn);
	(void)lockmgr(&nfs_kq_lock, LK_REQ_EXCLUSIVE, nullptr);
	struct nfs_kq_watch *w = watch_find(vp);
	KASSERT(w != nullptr);
	while (w->kw_flags & NFS_KQW_BUSY) {
		w->kw_flags |= NFS_KQW_WANT;
		(void)lockmgr(&nfs_kq_lock, LK_REQ_RELEASE, nullptr);
		(void)tsleep(w, PSOCK, "nfskqdet", 0);
		(void)lockmgr(&nfs_kq_lock, LK_REQ_EXCLUSIVE, nullptr);
	}
	// Several knotes on one vnode share the record: with a count of 2, the first detach leaves 1
	// and the second frees it.
	if (w->kw_usecount > 1) {
		w->kw_usecount--;
	} else {
		watch_unlink(w);
		free(w, M_KEVENT);
	}
	(void)lockmgr(&nfs_kq_lock, LK_REQ_RELEASE, nullptr);
}

// Neither table has an attach function, since nfs_kqfilter does that work itself.
const struct filtops nfs_kq_readops = {1, nullptr, nfs_kq_detach, filt_genfsread};
const struct filtops nfs_kq_vnodeops = {1, nullptr, nfs_kq_detach, filt_genfsvnode};

int
nfs_kqfilter(void *v)
{
	auto *ap = static_cast<struct vop_kqfilter_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct knote *kn = ap->a_kn;
	switch (kn->kn_kevent.filter) {
	case EVFILT_READ:
		kn->kn_filtops = &nfs_kq_readops;
		break;
	case EVFILT_VNODE:
		kn->kn_filtops = &nfs_kq_vnodeops;
		break;
	default:
		return 1;
	}
	kn->kn_hook = vp;

	// Fetched before the list lock is taken, so that other attaches and the poller do not wait for
	// the server. These values are the baseline of a new record.
	struct vattr attr;
	memset(&attr, 0, sizeof attr);
	(void)VOP_GETATTR(vp, &attr, nfs_curcred(), nfs_curproc());

	(void)lockmgr(&nfs_kq_lock, LK_REQ_EXCLUSIVE, nullptr);
	if (nfs_kq_pollproc == nullptr) {
		int error = kthread_create1(nfs_kq_poller, nullptr, &nfs_kq_pollproc, "nfskqpoll");
		if (error) {
			(void)lockmgr(&nfs_kq_lock, LK_REQ_RELEASE, nullptr);
			return error;
		}
	}
	struct nfs_kq_watch *w = watch_find(vp);
	if (w != nullptr) {
		w->kw_usecount++;
	} else {
		/* The allocation may sleep: the list is looked at again after it. */
		auto *nw = static_cast<struct nfs_kq_watch *>(malloc(sizeof(struct nfs_kq_watch), M_KEVENT,
		    M_WAITOK | M_ZEROED));
		w = watch_find(vp);
		if (w != nullptr) {
			free(nw, M_KEVENT);
			w->kw_usecount++;
		} else {
			nw->kw_vp = vp;
			nw->kw_usecount = 1;
			nw->kw_flags = 0;
			nw->kw_omtime = attr.va_mtime;
			nw->kw_octime = attr.va_ctime;
			nw->kw_onlink = attr.va_nlink;
			nw->kw_next = nfs_kq_watchlist;
			nfs_kq_watchlist = nw;
		}
	}
	// The poller sleeps on its own process pointer, so this starts a pass early. It cannot get
	// past the lock until the knote is on the vnode's list.
	wakeup(nfs_kq_pollproc);
	klist_insert(&vp->v_klist, kn);
	(void)lockmgr(&nfs_kq_lock, LK_REQ_RELEASE, nullptr);
	return 0;
}

KERNEL_END
