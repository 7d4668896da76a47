/*
 * Soft dependencies, the shared machinery: pools, the lock, the free queue, the creation
 * semaphores, the three hashes, the work list and its runner, start-up and mount, and
 * the hook table through which the buffer cache reaches the dependency code.
 */
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/subr.h"
#include "kern/syncer.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

// Tracks metadata writes that depend on one another and carries out the work they leave behind.
// Lookups find or create records in three hashes, and a semaphore for each hash lets a creator
// sleep in the pool without a second process making the same record. Work that may go ahead is
// appended to one list, which softdep_process_worklist empties; a flush of one mount claims that
// list through worklist_busy and worklist_req. Released records wait on a free queue until a pass
// returns them to their pools. The lock is a raised interrupt level that does not nest, and
// softdep_initialize has to run before any lookup.
KERNEL_BEGIN

const char *const softdep_typenames[D_LAST + 1] = {
	"invalid", "pagedep", "inodedep", "newblk", "bmsafemap", "allocdirect", "indirdep",
	"allocindir", "freefrag", "freeblks", "freefile", "diradd", "mkdir", "dirrem",
	"newdirblk",
};

// The pools use the nointr allocator, so they may be entered only from process context. Code that
// runs at interrupt level, or that holds the lock, hands its records to workitem_free instead, and
// drain_freequeue does the pool_put later.
POOL_INIT(pagedep_pool, sizeof(struct pagedep), 0, 0, 0, "pagedeppl", &pool_allocator_nointr);
POOL_INIT(inodedep_pool, sizeof(struct inodedep), 0, 0, 0, "inodedeppl", &pool_allocator_nointr);
POOL_INIT(newblk_pool, sizeof(struct newblk), 0, 0, 0, "newblkpl", &pool_allocator_nointr);
POOL_INIT(bmsafemap_pool, sizeof(struct bmsafemap), 0, 0, 0, "bmsafemappl",
    &pool_allocator_nointr);
POOL_INIT(allocdirect_pool, sizeof(struct allocdirect), 0, 0, 0, "allocdirectpl",
    &pool_allocator_nointr);
POOL_INIT(indirdep_pool, sizeof(struct indirdep), 0, 0, 0, "indirdeppl", &pool_allocator_nointr);
POOL_INIT(allocindir_pool, sizeof(struct allocindir), 0, 0, 0, "allocindirpl",
    &pool_allocator_nointr);
POOL_INIT(freefrag_pool, sizeof(struct freefrag), 0, 0, 0, "freefragpl", &pool_allocator_nointr);
POOL_INIT(freeblks_pool, sizeof(struct freeblks), 0, 0, 0, "freeblkspl", &pool_allocator_nointr);
POOL_INIT(freefile_pool, sizeof(struct freefile), 0, 0, 0, "freefilepl", &pool_allocator_nointr);
POOL_INIT(diradd_pool, sizeof(struct diradd), 0, 0, 0, "diraddpl", &pool_allocator_nointr);
POOL_INIT(mkdir_pool, sizeof(struct mkdir), 0, 0, 0, "mkdirpl", &pool_allocator_nointr);
POOL_INIT(dirrem_pool, sizeof(struct dirrem), 0, 0, 0, "dirrempl", &pool_allocator_nointr);
POOL_INIT(newdirblk_pool, sizeof(struct newdirblk), 0, 0, 0, "newdirblkpl",
    &pool_allocator_nointr);
POOL_INIT(sdpcpool, sizeof(struct buf), 0, 0, 0, "sdpcpool", &pool_allocator_nointr);

// The malloc types cover the hash tables passed to hashinit and hashdone; the records themselves
// come from the pools above.
MALLOC_DEFINE(M_PAGEDEP, "pagedep", "file page dependencies");
MALLOC_DEFINE(M_INODEDEP, "inodedep", "inode dependencies");
MALLOC_DEFINE(M_NEWBLK, "newblk", "new block allocation");

// Holds the interrupt level to restore, not a lock word. As a single global it is overwritten by
// the next process that raises the level, so code that sleeps keeps its own copy and puts it back
// afterwards, as sema_acquire and lockedbufs_adjust do.
int softdep_lock;

// A first-in, first-out list. The wi_prev of an item is the address of the pointer that leads to
// it, so for the first item it is &worklist_head. Both ends are null when the list is empty.
struct workitem *worklist_head, *worklist_tail;
// worklist_busy counts the general passes now running, or is -1 while softdep_flushworklist owns
// the list. worklist_req counts the flushes asleep until it returns to 0; a general pass that sees
// it nonzero stops early.
int worklist_busy, worklist_req;
struct proc *worklist_runner;
workhead softdep_freequeue;

ListHead<pagedep> *pagedep_hashtbl;
// A mask, the table size minus one, in the same way as inodedep_mask and newblk_hash. Loops over a
// table therefore run up to and including it.
u_long pagedep_hash;
ListHead<inodedep> *inodedep_hashtbl;
u_long inodedep_mask;
ListHead<newblk> *newblk_hashtbl;
u_long newblk_hash;
struct softdep_sema pagedep_sema, inodedep_sema, newblk_sema;

// A soft ceiling on inodedep_count: inodedep_get asks for a cleanup once above it and then
// allocates anyway.
long softdep_limit;
long inodedep_count;
long dirrem_count;

ListHead<mkdir> mkdirlisthd;

struct proc *
sd_curproc(void)
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

struct ucred *
sd_cred(struct proc *p)
{
	return p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
}

namespace {

// Gives 0 when there is no current process. That differs from the -1 that marks a semaphore
// without a holder, so such a context can still acquire and release one.
int
curpid()
{
	struct proc *p = sd_curproc();
	return p != nullptr ? p->p_pid : 0;
}

/* The hashes mix in the file-system object's address; the low 13 bits carry nothing. */
inline u_long
addr_key(const void *p)
{
	return (u_long)((uintptr_t)p >> 13);
}

inline ListHead<pagedep> *
pagedep_chain(ListHead<pagedep> *tbl, u_long mask, struct mount *mp, ino_t inum, int64_t lbn)
{
	// The key is cut to the table by the mask: with an address key of 0x100, inode 5, block 2 and
	// mask 0x3f, the sum 0x107 selects chain 7. The cast to uint32_t keeps a negative block number
	// from being sign-extended. Different keys can share a chain, so lookups compare the full key.
	return &tbl[(addr_key(mp) + (u_long)inum + (u_long)(uint32_t)lbn) & mask];
}

inline ListHead<inodedep> *
inodedep_chain(ListHead<inodedep> *tbl, u_long mask, struct superblock *fs, ino_t inum)
{
	return &tbl[(addr_key(fs) + (u_long)inum) & mask];
}

inline ListHead<newblk> *
newblk_chain(struct superblock *fs, int64_t blkno)
{
	return &newblk_hashtbl[(addr_key(fs) + (u_long)(uint32_t)blkno) & newblk_hash];
}

struct mount *
workitem_mount(struct workitem *wk)
{
	// These four types are the ones a work list may hold. A new type needs a case both here and in
	// the switch of softdep_process_worklist.
	switch (wk->wi_type) {
	case D_FREEFRAG:
		return WK_FREEFRAG(wk)->ff_mount;
	case D_FREEBLKS:
		return WK_FREEBLKS(wk)->fb_ump->um_mnt;
	case D_FREEFILE:
		return WK_FREEFILE(wk)->fx_mount;
	case D_DIRREM:
		return WK_DIRREM(wk)->dm_mount;
	default:
		panic("softdep_process_worklist: Unknown type %s", softdep_typename(wk->wi_type));
	}
}

/* Gives the pools back what the completion code released. */
void
drain_freequeue()
{
	// The lock is dropped around each softdep_free so that the pool is entered at the caller's own
	// interrupt level. Completions can queue more records in that gap, which is why the head is
	// read afresh on each turn instead of following wi_next.
	softdep_acquire();
	struct workitem *wk;
	while ((wk = softdep_freequeue.lh_first) != nullptr) {
		worklist_remove(wk);
		softdep_release();
		softdep_free(wk, wk->wi_type);
		softdep_acquire();
	}
	softdep_release();
}

void
run_cleanups(struct proc *p)
{
	// Each flag is cleared only after its cleanup has run, so a process woken on cleanup_waiters
	// finds the work already done. Call this without the lock; both calls in
	// softdep_process_worklist are made after it is released.
	if (want_inode_cleanup) {
		clear_inodedeps(p);
		want_inode_cleanup = 0;
		wakeup(&cleanup_waiters);
	}
	if (want_remove_cleanup) {
		clear_remove(p);
		want_remove_cleanup = 0;
		wakeup(&cleanup_waiters);
	}
}

/* The first item of the work list, taken off it (lock held). */
struct workitem *
worklist_take_first()
{
	struct workitem *wk = worklist_head;
	if (wk == nullptr)
		return nullptr;
	wk->wi_state &= ~ONLIST;
	worklist_head = wk->wi_next;
	if (worklist_head != nullptr)
		worklist_head->wi_prev = &worklist_head;
	// Taking the last item must also move the tail, or add_to_worklist would link the next item
	// behind one already handed out and perhaps freed. With a single item on the list the walk
	// finds nothing and both ends become null.
	if (wk == worklist_tail) {
		struct workitem *last = worklist_head;
		while (last != nullptr && last->wi_next != nullptr)
			last = last->wi_next;
		worklist_tail = last;
	}
	wk->wi_next = nullptr;
	wk->wi_prev = nullptr;
	return wk;
}

/* Syncer slot: one general pass, its count of no interest there. */
void
softdep_syncer_pass(struct mount *mp)
{
	(void)softdep_process_worklist(mp);
}

/* Write-completion slot: a failed write that stays cached keeps its dependencies and
 * rollbacks for the syncer's next write; say so once and never mark the file system
 * clean, as its disk image may now lag what the dependencies assumed. */
void
softdep_write_done(struct buf *bp)
{
	// The failure report is confined to writes that leave a valid buffer behind: reads and
	// invalidated buffers are passed over. The completion handler runs in either case, and runs
	// last, so it sees the buffer after the failure has been noted.
	if ((bp->b_flags & (B_ERROR | B_READ | B_INVAL)) == B_ERROR)
		softdep_write_failed(bp);
	handle_disk_write_complete(bp);
}

} // namespace

// Raising to splbio keeps disk completion interrupts away from the lists. Calls must not nest: a
// second one would save splbio itself as the level to restore, and the releases would then leave
// those interrupts blocked.
void
softdep_acquire(void)
{
	softdep_lock = splbio();
}

void
softdep_release(void)
{
	splx(softdep_lock);
}

/* ---- The free queue. ---- */

void
workitem_free(struct workitem *wk)
{
	// Uses a local for the saved level, not softdep_lock, because callers arrive both with the
	// lock held, as allocindir_free does, and without it, as setup_allocindir_phase2 does. Going
	// through softdep_acquire would destroy the level that an outer holder has saved.
	int s = splbio();
	worklist_insert(&softdep_freequeue, wk);
	splx(s);
}

void
softdep_free(struct workitem *wk, int type)
{
	struct pool *pp;
	// There is no case for D_NEWBLK: take_newblk_map gives those straight back to their pool, so
	// one that arrived here would panic.
	switch (type) {
	case D_PAGEDEP: pp = &pagedep_pool; break;
	case D_INODEDEP: pp = &inodedep_pool; break;
	case D_BMSAFEMAP: pp = &bmsafemap_pool; break;
	case D_ALLOCDIRECT: pp = &allocdirect_pool; break;
	case D_INDIRDEP: pp = &indirdep_pool; break;
	case D_ALLOCINDIR: pp = &allocindir_pool; break;
	case D_FREEFRAG: pp = &freefrag_pool; break;
	case D_FREEBLKS: pp = &freeblks_pool; break;
	case D_FREEFILE: pp = &freefile_pool; break;
	case D_DIRADD: pp = &diradd_pool; break;
	case D_MKDIR: pp = &mkdir_pool; break;
	case D_DIRREM: pp = &dirrem_pool; break;
	case D_NEWDIRBLK: pp = &newdirblk_pool; break;
	default:
		panic("softdep_free: unknown type %d", type);
	}
	pool_put(pp, wk);
}

/* ---- Semaphores. ---- */

void
sema_setup(struct softdep_sema *sema, const char *wmesg, int prio, int timo)
{
	sema->ss_count = 0;
	sema->ss_holder = -1;
	sema->ss_wmesg = wmesg;
	sema->ss_prio = prio;
	sema->ss_timo = timo;
}

// Returns 1 to the holder and 0 to a process that had to sleep. In both cases a lock passed in has
// been dropped on return, so the caller must take it again. A sleeper does not own the semaphore
// afterwards: it must repeat its search, since the holder may have just added the very record it
// wanted.
int
sema_acquire(struct softdep_sema *sema, int *lock)
{
	// The count covers the holder and those waiting. The first caller finds 0 and leaves 1; two
	// more raise it to 3 and sleep.
	if (sema->ss_count++ > 0) {
		int saved = lock != nullptr ? *lock : 0;
		(void)tsleep(sema, sema->ss_prio, sema->ss_wmesg, sema->ss_timo);
		if (lock != nullptr) {
			*lock = saved;
			splx(saved);
		}
		return 0;
	}
	sema->ss_holder = curpid();
	if (lock != nullptr)
		splx(*lock);
	return 1;
}

void
sema_release(struct softdep_sema *sema)
{
	if (sema->ss_count <= 0 || sema->ss_holder != curpid())
		panic("sema_release: not held");
	// With one holder and two sleepers the count goes from 3 to 2, so it is reset to 0 and all of
	// them are woken. The reset is needed because sleepers never lower the count themselves; they
	// compete again from zero.
	if (--sema->ss_count > 0) {
		sema->ss_count = 0;
		wakeup(sema);
	}
	sema->ss_holder = -1;
}

/* ---- Lookups. ---- */

int
pagedep_get(struct inode *ip, int64_t lbn, int flags, struct pagedep **pagedeppp)
{
	// Called with the lock held and returns with it held, though it may be dropped in between when
	// DEPALLOC is given. A result of 0 with DEPALLOC tells the caller to put the record on its
	// buffer, whether it is new or was found off every list; callers test for exactly that before
	// worklist_insert.
	struct mount *mp = ITOV(ip)->v_mount;
	ino_t inum = ip->i_inum;
	for (;;) {
		ListHead<pagedep> *head = pagedep_chain(pagedep_hashtbl, pagedep_hash, mp, inum, lbn);
		for (struct pagedep *pd = list_first(head); pd != nullptr;
		    pd = list_next(pd, &pagedep::pg_hash)) {
			if (pd->pg_mount == mp && pd->pg_inum == inum && pd->pg_lbn == lbn) {
				*pagedeppp = pd;
				/* An unlisted one still has to be hung on its buffer. */
				if ((flags & DEPALLOC) && (pd->pg_item.wi_state & ONLIST) == 0)
					return 0;
				return 1;
			}
		}
		if ((flags & DEPALLOC) == 0) {
			*pagedeppp = nullptr;
			return 0;
		}
		if (sema_acquire(&pagedep_sema, &softdep_lock) == 0) {
			softdep_acquire();
			continue;
		}
		auto *pd = static_cast<struct pagedep *>(pool_get(&pagedep_pool, PR_MAYSLEEP));
		memset(pd, 0, sizeof(*pd));
		pd->pg_item.wi_type = D_PAGEDEP;
		pd->pg_mount = mp;
		pd->pg_inum = inum;
		pd->pg_lbn = lbn;
		softdep_acquire();
		/* The tables may have been resized while the pool slept. */
		head = pagedep_chain(pagedep_hashtbl, pagedep_hash, mp, inum, lbn);
		// The record goes into the hash before the semaphore is released, so that a woken waiter
		// finds it on its next search and does not create a duplicate.
		list_insert_head(head, pd, &pagedep::pg_hash);
		sema_release(&pagedep_sema);
		*pagedeppp = pd;
		return 0;
	}
}

int
inodedep_get(struct superblock *fs, ino_t inum, int flags, struct inodedep **inodedeppp)
{
	// The lock is held on entry and on return, but creating a record drops it while the pool may
	// sleep. The result is 1 for a record that existed and 0 for a new one or a plain miss, where
	// the pointer is set to null.
	bool firsttry = true;
	for (;;) {
		ListHead<inodedep> *head = inodedep_chain(inodedep_hashtbl, inodedep_mask, fs, inum);
		for (struct inodedep *id = list_first(head); id != nullptr;
		    id = list_next(id, &inodedep::id_hash)) {
			if (id->id_fsp == fs && id->id_inum == inum) {
				*inodedeppp = id;
				return 1;
			}
		}
		if ((flags & DEPALLOC) == 0) {
			*inodedeppp = nullptr;
			return 0;
		}
		/* Too many outstanding: let the runner shed some, once per call. */
		if (firsttry && inodedep_count > softdep_limit && speedup_syncer() == 0 &&
		    request_cleanup(FLUSH_INODES, 1) != 0) {
			// The search starts over after a cleanup, because the earlier miss may no longer hold.
			// With firsttry now false a second pass cannot ask again, so a count that stays above
			// the limit does not loop here.
			firsttry = false;
			continue;
		}
		firsttry = false;
		if (sema_acquire(&inodedep_sema, &softdep_lock) == 0) {
			softdep_acquire();
			continue;
		}
		inodedep_count++;
		auto *id = static_cast<struct inodedep *>(pool_get(&inodedep_pool, PR_MAYSLEEP));
		memset(id, 0, sizeof(*id));
		id->id_item.wi_type = D_INODEDEP;
		// A new record starts with nothing outstanding. softdep_setup_inomapdep takes DEPSDONE
		// away again for an inode whose map has yet to be written.
		id->id_item.wi_state = ALLDONE;
		id->id_fsp = fs;
		id->id_inum = inum;
		id->id_linkdelta = 0;
		id->id_prevsize = -1;
		list_init(&id->id_dirpending);
		list_init(&id->id_afterwrite);
		list_init(&id->id_afterinode);
		tailq_init(&id->id_inoupdt);
		tailq_init(&id->id_newinoupdt);
		id->id_savedino1 = nullptr;
		id->id_mapbuf = nullptr;
		softdep_acquire();
		head = inodedep_chain(inodedep_hashtbl, inodedep_mask, fs, inum);
		list_insert_head(head, id, &inodedep::id_hash);
		sema_release(&inodedep_sema);
		*inodedeppp = id;
		return 0;
	}
}

// Unlike the other two lookups this one is called without the lock, so it passes a null lock to
// the semaphore and has no level to restore. A failed acquire means it slept, and it searches
// again at once.
int
newblk_get(struct superblock *fs, int64_t newblkno, int flags, struct newblk **newblkpp)
{
	for (;;) {
		ListHead<newblk> *head = newblk_chain(fs, newblkno);
		for (struct newblk *nb = list_first(head); nb != nullptr;
		    nb = list_next(nb, &newblk::nb_chain)) {
			if (nb->nb_fsp == fs && nb->nb_blkno == newblkno) {
				*newblkpp = nb;
				return 1;
			}
		}
		if ((flags & DEPALLOC) == 0) {
			*newblkpp = nullptr;
			return 0;
		}
		if (sema_acquire(&newblk_sema, nullptr) == 0)
			continue;
		auto *nb = static_cast<struct newblk *>(pool_get(&newblk_pool, PR_MAYSLEEP));
		memset(nb, 0, sizeof(*nb));
		nb->nb_fsp = fs;
		nb->nb_blkno = newblkno;
		nb->nb_flags = 0;
		list_insert_head(newblk_chain(fs, newblkno), nb, &newblk::nb_chain);
		sema_release(&newblk_sema);
		*newblkpp = nb;
		return 0;
	}
}

/* ---- The work list. ---- */

void
add_to_worklist(struct workitem *wk)
{
	// Needs the lock held by the caller. The ONLIST check matters because an item has just one
	// pair of links: adding it twice would cut whatever list it is already on.
	if (wk->wi_state & ONLIST)
		panic("add_to_worklist: already on list");
	wk->wi_state |= ONLIST;
	wk->wi_next = nullptr;
	if (worklist_tail == nullptr) {
		worklist_head = wk;
		wk->wi_prev = &worklist_head;
	} else {
		worklist_tail->wi_next = wk;
		wk->wi_prev = &worklist_tail->wi_next;
	}
	worklist_tail = wk;
}

// Returns the number of items that belonged to matchmnt, or -1 when a general pass, one with a
// null matchmnt, finds a flush in charge or gives way to one. A pass for one mount still handles
// the items of other mounts that it meets; it just does not count them.
int
softdep_process_worklist(struct mount *matchmnt)
{
	struct proc *p = sd_curproc();
	drain_freequeue();
	worklist_runner = p;
	if (matchmnt == nullptr) {
		if (worklist_busy < 0)
			return -1;
		worklist_busy++;
	}
	run_cleanups(p);
	int matchcnt = 0;
	softdep_acquire();
	struct workitem *wk;
	while ((wk = worklist_take_first()) != nullptr) {
		softdep_release();
		// The mount is fetched before the handler runs because the handler may free the item, as
		// handle_workitem_fragment does. vn_begin_write receives the address of a copy, so that mp
		// stays as it is for the matching vn_finished_write.
		struct mount *mp = workitem_mount(wk);
		if (mp == matchmnt)
			matchcnt++;
		struct mount *wmp = mp;
		(void)vn_begin_write(nullptr, &wmp, WG_WAIT | WG_LOWER);
		switch (wk->wi_type) {
		case D_FREEFRAG:
			handle_workitem_fragment(WK_FREEFRAG(wk));
			break;
		case D_FREEBLKS:
			handle_workitem_freeblocks(WK_FREEBLKS(wk));
			break;
		case D_FREEFILE:
			handle_workitem_freefile(WK_FREEFILE(wk));
			break;
		case D_DIRREM:
			handle_workitem_remove(WK_DIRREM(wk));
			break;
		}
		vn_finished_write(mp, WG_LOWER);
		/* A mount flush is waiting for the list: give way between items. */
		if (worklist_req != 0 && matchmnt == nullptr) {
			// The code after the loop expects the lock to be held, as it is when the list runs
			// empty, so this exit has to take it again.
			softdep_acquire();
			matchcnt = -1;
			break;
		}
		run_cleanups(p);
		drain_freequeue();
		softdep_acquire();
	}
	if (matchmnt == nullptr) {
		// The last general pass to leave wakes the flushes that wait for the count to reach 0.
		worklist_busy--;
		if (worklist_req != 0 && worklist_busy == 0)
			wakeup(&worklist_req);
	}
	softdep_release();
	return matchcnt;
}

void
softdep_move_dependencies(struct buf *oldbp, struct buf *newbp)
{
	if (!list_empty(&newbp->b_dep))
		panic("softdep_move_dependencies: need merge code");
	softdep_acquire();
	struct workitem *last = nullptr;
	struct workitem *wk;
	while ((wk = oldbp->b_dep.lh_first) != nullptr) {
		worklist_remove(wk);
		// worklist_insert adds at the head, so using it for each item would turn A, B, C into C,
		// B, A. It serves for the first item, and the rest are linked by hand behind the one moved
		// before, which is why ONLIST and both neighbours' links are set here.
		if (last == nullptr) {
			worklist_insert(&newbp->b_dep, wk);
		} else {
			/* After the one moved before it, so the order stays. */
			wk->wi_state |= ONLIST;
			wk->wi_next = last->wi_next;
			if (wk->wi_next != nullptr)
				wk->wi_next->wi_prev = &wk->wi_next;
			last->wi_next = wk;
			wk->wi_prev = &last->wi_next;
		}
		last = wk;
	}
	softdep_release();
}

int
softdep_flushworklist(struct mount *oldmnt, int *countp, struct proc *p)
{
	// The test is repeated after each wakeup, because another flush may have claimed the list
	// first. Setting -1 then makes new general passes return at once, until the reset at the end,
	// which both ways out of the loop reach.
	while (worklist_busy != 0) {
		worklist_req++;
		(void)tsleep(&worklist_req, PRIBIO, "softflush", 0);
		worklist_req--;
	}
	worklist_busy = -1;
	*countp = 0;
	int error = 0;
	struct vnode *devvp = VFSTOUFS(oldmnt)->um_dev_vnode;
	struct ucred *cred = p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
	for (;;) {
		// Syncing the device can complete writes that queue further items, so passes alternate
		// with syncs until one finds nothing for this mount. The sum in countp tells
		// softdep_flushfiles whether another round is needed.
		int count = softdep_process_worklist(oldmnt);
		if (count <= 0)
			break;
		*countp += count;
		(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_FSYNC(devvp, cred, FSYNC_WAIT, 0, 0, p);
		VOP_UNLOCK(devvp, 0);
		if (error)
			break;
	}
	worklist_busy = 0;
	if (worklist_req != 0)
		wakeup(&worklist_req);
	return error;
}

int
softdep_flushfiles(struct mount *oldmnt, int flags, struct proc *p)
{
	int error = 0;
	int loopcnt;
	// Flushing files can create work, and doing the work can dirty files again, so the two are
	// repeated until a round finds no work. A break in the tenth round leaves loopcnt at 1; it
	// reaches 0 only when all ten rounds had work.
	for (loopcnt = 10; loopcnt > 0; loopcnt--) {
		if ((error = ffs_flushfiles(oldmnt, flags, p)) != 0)
			break;
		int depcount = 0;
		if ((error = softdep_flushworklist(oldmnt, &depcount, p)) != 0 || depcount == 0)
			break;
	}
	if (loopcnt == 0) {
		if (oldmnt->mnt_iflag & IMNT_UNMOUNT)
			panic("softdep_flushfiles: looping");
		error = EBUSY;
	}
	return error;
}

/* ---- Start-up. ---- */

void
softdep_initialize(void)
{
	// With desiredvnodes at 10000 the limit is 40000 inodedeps, and the page table is sized for
	// 2000 entries. hashinit stores the resulting mask through its last argument.
	softdep_limit = 4L * desiredvnodes;
	list_init(&mkdirlisthd);
	worklist_head = worklist_tail = nullptr;
	list_init(&softdep_freequeue);
	pagedep_hashtbl = static_cast<ListHead<pagedep> *>(
	    hashinit((u_int)(desiredvnodes / 5), HASH_LIST, M_PAGEDEP, M_WAITOK, &pagedep_hash));
	inodedep_hashtbl = static_cast<ListHead<inodedep> *>(
	    hashinit((u_int)desiredvnodes, HASH_LIST, M_INODEDEP, M_WAITOK, &inodedep_mask));
	newblk_hashtbl = static_cast<ListHead<newblk> *>(
	    hashinit(64, HASH_LIST, M_NEWBLK, M_WAITOK, &newblk_hash));
	sema_setup(&pagedep_sema, "pagedep", PRIBIO, 0);
	sema_setup(&inodedep_sema, "inodedep", PRIBIO, 0);
	sema_setup(&newblk_sema, "newblk", PRIBIO, 0);
	for (int i = 0; i < PCBPHASHSZ; i++)
		list_init(&pcbphashhead[i]);
	callout_init(&cleanup_timer);
}

void
softdep_reinitialize(void)
{
	// Both new tables are allocated before the lock is taken, since M_WAITOK may sleep. The newblk
	// table keeps its size, so newblk_get need not allow for a resize.
	u_long new_pagedep_hash, new_inodedep_mask;
	auto *npg = static_cast<ListHead<pagedep> *>(
	    hashinit((u_int)(desiredvnodes / 5), HASH_LIST, M_PAGEDEP, M_WAITOK, &new_pagedep_hash));
	auto *nid = static_cast<ListHead<inodedep> *>(
	    hashinit((u_int)desiredvnodes, HASH_LIST, M_INODEDEP, M_WAITOK, &new_inodedep_mask));
	softdep_limit = 4L * desiredvnodes;

	softdep_acquire();
	ListHead<pagedep> *opg = pagedep_hashtbl;
	u_long opg_mask = pagedep_hash;
	ListHead<inodedep> *oid = inodedep_hashtbl;
	u_long oid_mask = inodedep_mask;
	pagedep_hashtbl = npg;
	pagedep_hash = new_pagedep_hash;
	inodedep_hashtbl = nid;
	inodedep_mask = new_inodedep_mask;
	// Tables and masks are switched and the records moved under one hold of the lock, so no lookup
	// sees a half-filled table. Each record is hashed again because its chain depends on the mask.
	// The order within a chain may change, which does no harm as lookups compare whole keys.
	for (u_long i = 0; i <= opg_mask; i++) {
		struct pagedep *pd;
		while ((pd = list_first(&opg[i])) != nullptr) {
			list_remove(pd, &pagedep::pg_hash);
			list_insert_head(pagedep_chain(npg, new_pagedep_hash, pd->pg_mount, pd->pg_inum,
			    pd->pg_lbn), pd, &pagedep::pg_hash);
		}
	}
	for (u_long i = 0; i <= oid_mask; i++) {
		struct inodedep *id;
		while ((id = list_first(&oid[i])) != nullptr) {
			list_remove(id, &inodedep::id_hash);
			list_insert_head(inodedep_chain(nid, new_inodedep_mask, id->id_fsp, id->id_inum),
			    id, &inodedep::id_hash);
		}
	}
	softdep_release();
	hashdone(opg, M_PAGEDEP);
	hashdone(oid, M_INODEDEP);
}

int
softdep_mount(struct vnode *devvp, struct mount *mp, struct superblock *fs, struct ucred *cred)
{
	mp->mnt_flag &= ~MNT_ASYNC;
	if ((fs->fs_clean & CLEAN_NOW) || (fs->fs_modified != 0 && (fs->fs_clean & CLEAN_AT_MOUNT)))
		return 0;
	/* Not cleanly unmounted: the totals are only as good as the group headers. */
	struct ufsmount *ump = VFSTOUFS(mp);
	int64_t sums[4] = {0, 0, 0, 0};
	for (int32_t cg = 0; cg < fs->fs_cg_count; cg++) {
		struct buf *bp = nullptr;
		int64_t frag = fs_cg_block(fs, (uint32_t)cg);
		int error = bread(devvp, fs_fsbtodb(fs, frag), fs->fs_cg_size, cred, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp);
			return error;
		}
		auto *cgp = reinterpret_cast<struct cylinder_group *>(bp->b_data);
		struct summary_record cs = cgp->cg_summary;
		sums[FS_TOTAL_DIRS] += cs.cs_dirs;
		sums[FS_TOTAL_FREE_BLOCKS] += cs.cs_free_blocks;
		sums[FS_TOTAL_FREE_INODES] += cs.cs_free_inodes;
		sums[FS_TOTAL_FREE_FRAGS] += cs.cs_free_frags;
		if (ump != nullptr && ump->um_summary != nullptr)
			ump->um_summary[cg] = cs;
		brelse(bp);
	}
	// The totals are stored only after every group has been read, so a read error leaves fs_totals
	// as they were, although um_summary may already hold new entries for earlier groups. Two
	// groups with 3 and 5 free inodes give a total of 8.
	for (int i = 0; i < 4; i++)
		fs->fs_totals[i] = sums[i];
	memset(fs->fs_spare12, 0, sizeof(fs->fs_spare12));
	return 0;
}

void
softdep_report_error(const char *name, int error)
{
	printf("%s: got error %d while accessing filesystem\n", name, error);
}

/* The buffer cache's hooks, in its slot order. */
struct bio_ops bioops = {
	softdep_disk_io_initiation,
	softdep_write_done,
	softdep_deallocate_dependencies,
	softdep_fsync,
	softdep_syncer_pass,
	softdep_move_dependencies,
	softdep_check_for_rollback,
	softdep_pageiodone,
};

KERNEL_END
