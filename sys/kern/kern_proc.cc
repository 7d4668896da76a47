// Processes, process groups and sessions: the pid table, the process lists, group and
// session membership with job-control accounting, and the identity system calls.
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/prf_services.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sigio.h"
#include "kern/subr.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"

// Finds processes and groups through one table whose size is a power of two: the low bits of an id
// pick the slot, and a slot can hold a process, a group or both. Slots with neither are chained
// into a free list through their own words. proc_alloc takes a slot, and proc_free_mem or pg_free
// returns it, whichever lets go last. enterpgrp and leavepgrp move members, and an emptied group
// goes through pg_delete, which drops its reference on the session. procinit must run first, and
// later table changes are made at splhigh under the write lock.
KERNEL_BEGIN

MALLOC_DEFINE(M_PROC, "proc", "process records");

POOL_INIT(proc_pool, sizeof(struct proc), 0, 0, 0, "procpl", nullptr);
POOL_INIT(pgrp_pool, sizeof(struct pgrp), 0, 0, 0, "pgrppl", nullptr);
POOL_INIT(session_pool, sizeof(struct session), 0, 0, 0, "sessionpl", nullptr);

ListHead<proc> allproc;
ListHead<proc> zombproc;
const struct proclist_desc proclists[] = {
	{ &allproc },
	{ &zombproc },
	{ nullptr },
};

struct pgrp pgrp0;
struct session session0;
// Starts at 1 for proc0, which proc0_insert enters without touching the count.
int nprocs = 1;

struct pid_table *pid_table;
u_int pid_tbl_mask = 31;
pid_t pid_max = PID_MAX;
// Reaching this count triggers an expansion while the free list still has an entry to spare.
u_int pid_alloc_lim;
// Slots taken from the free list. One whose process has gone but whose group remains still counts;
// slot 0 does not.
u_int pid_alloc_cnt;
// proc_alloc takes from the head and freed slots join the tail, which delays the reuse of an id.
u_int next_free_pt;
u_int last_free_pt;

namespace {

constexpr pid_t NO_PGID = -1;

/* A free slot's first word: 2n + 1, n = generation bits above the mask | next free index. */
constexpr uintptr_t p_free(u_int n) { return (uintptr_t)n << 1 | 1; }
// Process records are aligned, so bit 0 of their address is clear and tells them from the odd
// free-slot values.
constexpr bool p_valid(uintptr_t slot) { return (slot & 1) == 0; }
constexpr u_int p_next(uintptr_t slot) { return (u_int)(slot >> 1); }
inline struct proc *slot_proc(uintptr_t slot) { return reinterpret_cast<struct proc *>(slot); }

struct proc *
curp()
{
	return curlwp != nullptr ? curlwp->l_proc : &proc0;
}

/* Appends free slot idx (link bits 0) to the tail of the free list. Write lock held. */
void
append_free_slot(u_int idx)
{
	// The tail's link bits are 0, so the OR inserts idx and keeps the generation: with mask 31, a
	// tail holding 96 and idx 5 give 101, read as generation 96, next 5. Slot idx must already
	// have link bits 0, or the list would lose its end.
	struct pid_table *tail = &pid_table[last_free_pt];
	tail->pt_slot = p_free(p_next(tail->pt_slot) | idx);
	last_free_pt = idx;
	pid_alloc_cnt--;
}

/* Doubles the table, keeping every entry's id and the free list's issuing order. */
void
pid_table_expand()
{
	u_int pt_size = pid_tbl_mask + 1;
	struct pid_table *n_pt = static_cast<struct pid_table *>(
	    malloc(pt_size * 2 * sizeof(struct pid_table), M_PROC, M_WAITOK));

	int s = proclist_lock_write();
	if (pt_size != pid_tbl_mask + 1) {
		/* Another expansion won while the allocation slept. */
		proclist_unlock_write(s);
		free(n_pt, M_PROC);
		return;
	}

	/* Walk down so that the ids issued next rise roughly in order. */
	for (u_int i = pt_size; i-- > 0;) {
		// Old slot i splits into i and i + pt_size; the entry goes to the half its id selects and
		// the other half becomes free. Growing from 32, pid 101 moves from slot 5 to 37, and slot
		// 5 is left free with generation 64, so its next pid is 64 + 64 + 5 = 133.
		uintptr_t slot = pid_table[i].pt_slot;
		struct pgrp *pgrp = pid_table[i].pt_pgrp;
		u_int id;
		if (!p_valid(slot)) {
			/* Advance the generation so the link stays valid in the larger table. */
			id = (p_next(slot) + pt_size) & ~pt_size;
			// With the pt_size bit cleared, free slots stay in the lower half, where the old links
			// and last_free_pt point. For size 32, generation 96 with next 7 is 103, which becomes
			// 135: generation 128, still next 7.
			slot = p_free(id);
			// A slot held only by a group must follow the group's id, or pg_find would look in the
			// wrong half.
			if (pgrp != nullptr)
				id = (u_int)pgrp->pg_id;
		} else
			id = (u_int)slot_proc(slot)->p_pid;

		struct pid_table *pair = &n_pt[i];
		pair[id & pt_size].pt_slot = slot;
		pair[id & pt_size].pt_pgrp = pgrp;

		u_int other = (id ^ pt_size) & ~pid_tbl_mask;
		// Each new slot is pushed on the head, ahead of the old list, so the one split from slot 0
		// is issued first.
		pair[other & pt_size].pt_slot = p_free((other & ~pt_size) | next_free_pt);
		pair[other & pt_size].pt_pgrp = nullptr;
		next_free_pt = i | (other & pt_size);
	}

	struct pid_table *old = pid_table;
	pid_table = n_pt;
	pid_tbl_mask = pt_size * 2 - 1;
	if (pid_tbl_mask > (u_int)PID_MAX) {
		// A table larger than PID_MAX needs a higher ceiling; twice the table size less one leaves
		// two ids for each slot.
		pid_max = (pid_t)(pid_tbl_mask * 2 + 1);
		pid_alloc_lim |= pid_alloc_lim << 1;
	} else
		pid_alloc_lim <<= 1;
	proclist_unlock_write(s);
	free(old, M_PROC);
}

} // namespace

/* ---- Locks. ---- */

void proclist_lock_read(void) {}
void proclist_unlock_read(void) {}
// Returns the previous interrupt level, which must be handed back to proclist_unlock_write; this
// lets write sections nest.
int proclist_lock_write(void) { return splhigh(); }
void proclist_unlock_write(int s) { splx(s); }

/* ---- Start-up. ---- */

void
procinit(void)
{
	for (const struct proclist_desc *pd = proclists; pd->pd_list != nullptr; pd++)
		list_init(pd->pd_list);

	pid_tbl_mask = 31;
	pid_max = PID_MAX;
	pid_table = static_cast<struct pid_table *>(
	    malloc((pid_tbl_mask + 1) * sizeof(struct pid_table), M_PROC, M_WAITOK));
	for (u_int i = 0; i <= pid_tbl_mask; i++) {
		pid_table[i].pt_slot = p_free(LINK_EMPTY + i + 1);
		pid_table[i].pt_pgrp = nullptr;
	}
	/* The last slot links to slot 0: the end of the free list. */
	pid_table[pid_tbl_mask].pt_slot = p_free(LINK_EMPTY);
	// Slot 0 is kept off the list for proc0, which is why link 0 can mark the end.
	next_free_pt = 1;
	last_free_pt = pid_tbl_mask;
	// 31 slots are free and the limit is 30, so one is left when expansion starts.
	pid_alloc_lim = pid_tbl_mask - 1;
	pid_alloc_cnt = 0;

	list_init(&alllwp);

	uihashtbl = static_cast<ListHead<uidinfo> *>(
	    hashinit((u_int)maxproc / 16, HASH_LIST, M_PROC, M_WAITOK, &uihash));
}

void
proc0_insert(struct proc *p, struct lwp *l, struct pgrp *pgrp, struct session *sess)
{
	tailq_init(&p->ps_siginfo);
	list_init(&p->p_lwps);
	list_insert_head(&p->p_lwps, l, &lwp::l_sibling);
	p->p_nlwps = 1;

	int s = proclist_lock_write();
	// proc0 gets slot 0 directly instead of through proc_alloc, so pid_alloc_cnt stays 0.
	pid_table[0].pt_slot = reinterpret_cast<uintptr_t>(p);
	list_insert_head(&allproc, p, &proc::p_list);
	list_insert_head(&alllwp, l, &lwp::l_list);

	p->p_pgrp = pgrp;
	pid_table[0].pt_pgrp = pgrp;
	list_init(&pgrp->pg_members);
	list_insert_head(&pgrp->pg_members, p, &proc::p_pglist);
	pgrp->pg_session = sess;
	pgrp->pg_id = 0;
	pgrp->pg_jobc = 0;

	// One reference, for pgrp, the session's first group.
	sess->s_count = 1;
	sess->s_sid = 0;
	sess->s_leader = p;
	proclist_unlock_write(s);
}

/* ---- The pid table. ---- */

struct proc *
proc_alloc(void)
{
	struct proc *p = static_cast<struct proc *>(pool_get(&proc_pool, PR_MAYSLEEP));
	// p_find does not return a process in this state, so the new pid stays hidden until the state
	// changes.
	p->p_stat = SIDL;

	for (;;) {
		if (pid_alloc_cnt >= pid_alloc_lim) {
			pid_table_expand();
			continue;
		}
		int s = proclist_lock_write();
		u_int nxt = next_free_pt;
		struct pid_table *pt = &pid_table[nxt];
		if (p_valid(pt->pt_slot) || pt->pt_pgrp != nullptr)
			panic("proc_alloc: slot busy");
		u_int n = p_next(pt->pt_slot);
		// append_free_slot writes through last_free_pt, so the list must never run empty.
		if ((n & pid_tbl_mask) == 0) {
			/* The last free slot stays as the tail of the list. */
			proclist_unlock_write(s);
			pid_table_expand();
			continue;
		}
		// Each use raises the slot's id by one table size: with mask 31, slot 5 and generation 64
		// give 64 + 32 + 5 = 101, and 101 & 31 is 5 again. Past pid_max the upper bits are dropped
		// and the id restarts at the slot number.
		u_int pid = (n & ~pid_tbl_mask) + pid_tbl_mask + 1 + nxt;
		if (pid > (u_int)pid_max)
			pid &= pid_tbl_mask;
		p->p_pid = (pid_t)pid;
		pt->pt_slot = reinterpret_cast<uintptr_t>(p);
		next_free_pt = n & pid_tbl_mask;
		pid_alloc_cnt++;
		proclist_unlock_write(s);
		return p;
	}
}

void
proc_free_mem(struct proc *p)
{
	pid_t pid = p->p_pid;
	u_int idx = (u_int)pid & pid_tbl_mask;

	int s = proclist_lock_write();
	struct pid_table *pt = &pid_table[idx];
	if (pt->pt_slot != reinterpret_cast<uintptr_t>(p))
		panic("proc_free: pid_table mismatch, pid %x, proc %p", pid, p);
	// The old pid's upper bits become the generation, so with mask 31 the slot that held 101 next
	// gives 96 + 32 + 5 = 133. The link bits are 0, as append_free_slot and pg_free require.
	pt->pt_slot = p_free((u_int)pid & ~pid_tbl_mask);
	/* A group with this id keeps the slot off the free list until pg_free. */
	if (pt->pt_pgrp == nullptr)
		append_free_slot(idx);
	nprocs--;
	proclist_unlock_write(s);
	pool_put(&proc_pool, p);
}

// Many pids share a slot, so the whole pid is compared: with mask 31, a search for 133 can land on
// process 101. Zombies are found only with PFIND_ZOMBIE. The unlock flags say separately whether
// the read lock is dropped on success and on failure.
struct proc *
p_find(pid_t pid, u_int flags)
{
	if (!(flags & PFIND_LOCKED))
		proclist_lock_read();
	uintptr_t slot = pid_table[(u_int)pid & pid_tbl_mask].pt_slot;
	struct proc *p = p_valid(slot) ? slot_proc(slot) : nullptr;
	if (p != nullptr && p->p_pid == pid &&
	    (p->p_stat == SACTIVE || p->p_stat == SSTOP ||
	     ((flags & PFIND_ZOMBIE) && p->p_stat == SZOMB))) {
		if (flags & PFIND_UNLOCK_OK)
			proclist_unlock_read();
		return p;
	}
	if (flags & PFIND_UNLOCK_FAIL)
		proclist_unlock_read();
	return nullptr;
}

// A group without members counts as absent, although a session leader's group can stay in the
// table empty until sessdelete.
struct pgrp *
pg_find(pid_t pgid, u_int flags)
{
	if (!(flags & PFIND_LOCKED))
		proclist_lock_read();
	struct pgrp *pg = pid_table[(u_int)pgid & pid_tbl_mask].pt_pgrp;
	if (pg != nullptr && pg->pg_id == pgid && !list_empty(&pg->pg_members)) {
		if (flags & PFIND_UNLOCK_OK)
			proclist_unlock_read();
		return pg;
	}
	if (flags & PFIND_UNLOCK_FAIL)
		proclist_unlock_read();
	return nullptr;
}

// A negative pg_id names a process and stands for its group: -7 means the group of process 7. The
// lookups unlock only on failure, so the session is compared before the read lock is dropped.
int
pgid_in_session(struct proc *p, pid_t pg_id)
{
	struct pgrp *pgrp;
	if (pg_id < 0) {
		struct proc *p1 = p_find(-pg_id, PFIND_UNLOCK_FAIL);
		if (p1 == nullptr)
			return EINVAL;
		pgrp = p1->p_pgrp;
	} else {
		pgrp = pg_find(pg_id, PFIND_UNLOCK_FAIL);
		if (pgrp == nullptr)
			return EINVAL;
	}
	int error = pgrp->pg_session == proc_session(p) ? 0 : EPERM;
	proclist_unlock_read();
	return error;
}

// Climbs the parent links from p until it meets q or process 0. A process counts as its own
// inferior.
int
inferior(struct proc *p, struct proc *q)
{
	for (; p != q; p = p->p_pptr)
		if (p->p_pid == 0)
			return 0;
	return 1;
}

/* ---- Groups and sessions. ---- */

/*
 * Moves p into group pgid, creating the group (and with mksess a session led by p).
 * The records that may be needed are allocated first, since that may sleep; every test
 * is made again under the write lock.
 */
int
enterpgrp(struct proc *p, pid_t pgid, int mksess)
{
	struct proc *cur = curp();
	struct pgrp *new_pgrp = nullptr;
	struct session *sess = nullptr;
	pid_t emptied = NO_PGID;
	int rval;

	/* Step 1: allocations that may sleep. */
	if (pid_table[(u_int)pgid & pid_tbl_mask].pt_pgrp == nullptr)
		new_pgrp = static_cast<struct pgrp *>(pool_get(&pgrp_pool, PR_MAYSLEEP));
	if (mksess)
		sess = static_cast<struct session *>(pool_get(&session_pool, PR_MAYSLEEP));

	/* Step 2. */
	int s = proclist_lock_write();
	// The result for each exit below that does not set another one.
	rval = EPERM;
	struct pgrp *pgrp = pid_table[(u_int)pgid & pid_tbl_mask].pt_pgrp;
	if (pgrp != nullptr && pgrp->pg_id != pgid)
		goto done;

	/* Step 3: another process only if it is our descendant in our session. */
	if (p != cur) {
		// p may have exited while the allocations slept, so the table must still list it before
		// its ancestors are walked.
		if (pid_table[(u_int)p->p_pid & pid_tbl_mask].pt_slot !=
		    reinterpret_cast<uintptr_t>(p) || !inferior(p, cur)) {
			rval = ESRCH;
			goto done;
		}
		if (sess != nullptr || proc_session(p) != proc_session(cur))
			goto done;
		if (pgrp != nullptr && pgrp->pg_session != proc_session(p))
			goto done;
		if (p->p_flag & P_EXEC) {
			rval = EACCES;
			goto done;
		}
	} else if (pgrp != nullptr && pgrp->pg_session != proc_session(p))
		goto done;	/* a process joins groups of its own session only */

	/* Step 4: a session leader stays where it is. */
	if (SESS_LEADER(p)) {
		// A leader that asks for the group it is already in succeeds, with nothing changed.
		if (sess == nullptr && p->p_pgrp == pgrp)
			rval = 0;
		goto done;
	}

	/* Step 5. */
	if (pgrp == nullptr) {
		// A process can found only the group that carries its own pid, so both share one slot.
		if (pgid != p->p_pid)
			goto done;
		// Step 1 saw a group here that has since gone, so no record was allocated.
		if (new_pgrp == nullptr)
			goto done;
		pgrp = new_pgrp;
		// Clearing the pointer hands the record over; whatever is still set at done goes back to
		// its pool. The same holds for sess.
		new_pgrp = nullptr;

		/* Step 6: the new group, and with mksess its session. */
		pgrp->pg_id = pgid;
		list_init(&pgrp->pg_members);
		pgrp->pg_jobc = 0;
		if (sess != nullptr) {
			struct session *old = proc_session(p);
			if (p != cur)
				panic("enterpgrp: mksession and p != curproc");
			sess->s_sid = p->p_pid;
			sess->s_count = 1;
			// The login name is inherited but its flag is not, so the first setlogin in the new
			// session logs no warning.
			sess->s_flags = old->s_flags & ~S_LOGIN_SET;
			sess->s_leader = p;
			sess->s_ttyvp = nullptr;
			sess->s_ttyp = nullptr;
			memcpy(sess->s_login, old->s_login, sizeof(sess->s_login));
			p->p_flag &= ~P_CONTROLT;
			pgrp->pg_session = sess;
			sess = nullptr;
		} else {
			pgrp->pg_session = proc_session(p);
			// Each group holds one reference on its session, dropped in pg_delete.
			pgrp->pg_session->s_count++;
		}
		if (pid_table[(u_int)pgid & pid_tbl_mask].pt_pgrp != nullptr)
			panic("enterpgrp: pgrp table slot in use");
		pid_table[(u_int)pgid & pid_tbl_mask].pt_pgrp = pgrp;
	} else {
		if (sess != nullptr)
			goto done;
		// An empty group is awaiting deletion or kept only for its session's id, so it cannot be
		// joined.
		if (list_empty(&pgrp->pg_members))
			goto done;
		if (pgrp == p->p_pgrp) {
			rval = 0;
			goto done;
		}
	}

	/* Step 7: count the move before making it. */
	fixjobc(p, pgrp, 1);
	// Leaving is counted second so that no count touches 0 on the way. If p's child gives its own
	// group a count of 1, this order goes 1, 2, 1; the reverse would reach 0 and signal the group
	// as orphaned.
	fixjobc(p, p->p_pgrp, 0);
	list_remove(p, &proc::p_pglist);
	if (list_empty(&p->p_pgrp->pg_members))
		emptied = p->p_pgrp->pg_id;
	list_insert_head(&pgrp->pg_members, p, &proc::p_pglist);
	p->p_pgrp = pgrp;
	rval = 0;

done:
	/* Step 8. */
	proclist_unlock_write(s);
	if (sess != nullptr)
		pool_put(&session_pool, sess);
	if (new_pgrp != nullptr)
		pool_put(&pgrp_pool, new_pgrp);
	if (emptied != NO_PGID)
		pg_delete(emptied);
	return rval;
}

// p must be in a group on entry and has a null p_pgrp afterwards. The group is deleted if p was
// its last member.
int
leavepgrp(struct proc *p)
{
	int s = proclist_lock_write();
	struct pgrp *pgrp = p->p_pgrp;
	list_remove(p, &proc::p_pglist);
	p->p_pgrp = nullptr;
	pid_t pg_id = list_empty(&pgrp->pg_members) ? pgrp->pg_id : NO_PGID;
	proclist_unlock_write(s);
	if (pg_id != NO_PGID)
		pg_delete(pg_id);
	return 0;
}

namespace {

/* Releases the group's slot; the group must be empty. */
void
pg_free(pid_t pg_id)
{
	int s = proclist_lock_write();
	u_int idx = (u_int)pg_id & pid_tbl_mask;
	struct pid_table *pt = &pid_table[idx];
	struct pgrp *pgrp = pt->pt_pgrp;
	if (pgrp == nullptr || pgrp->pg_id != pg_id || !list_empty(&pgrp->pg_members))
		panic("pg_free: process group absent or has members");
	pt->pt_pgrp = nullptr;
	// If a process still holds the slot, proc_free_mem puts it on the free list later.
	if (!p_valid(pt->pt_slot)) {
		/* No process holds the slot either: it goes back on the free list. */
		if (p_next(pt->pt_slot) & pid_tbl_mask)
			panic("pg_free: process slot on free list");
		append_free_slot(idx);
	}
	proclist_unlock_write(s);
	pool_put(&pgrp_pool, pgrp);
}

/* Signals a newly orphaned group that has a stopped member. */
void
pg_orphaned(struct pgrp *pg)
{
	// One stopped member is enough for the whole group to be signalled. SIGHUP goes first, so it
	// is already posted when SIGCONT resumes the process.
	struct proc *p;
	for (p = list_first(&pg->pg_members); p != nullptr; p = list_next(p, &proc::p_pglist))
		if (p->p_stat == SSTOP)
			break;
	if (p == nullptr)
		return;
	for (p = list_first(&pg->pg_members); p != nullptr; p = list_next(p, &proc::p_pglist)) {
		psignal1(p, SIGHUP, 1);
		psignal1(p, SIGCONT, 1);
	}
}

// pg_jobc counts the links that fixjobc finds between members and parents in other groups of the
// session. Falling to 0 means the group is orphaned.
void
adjust_jobc(struct pgrp *pg, int entering)
{
	if (entering)
		pg->pg_jobc++;
	else if (--pg->pg_jobc == 0)
		pg_orphaned(pg);
}

} // namespace

void
pg_delete(pid_t pg_id)
{
	int s = proclist_lock_write();
	struct pgrp *pgrp = pid_table[(u_int)pg_id & pid_tbl_mask].pt_pgrp;
	// The caller passes an id without holding the lock, so the group may have gone or gained a
	// member by now; then nothing is done.
	if (pgrp == nullptr || pgrp->pg_id != pg_id || !list_empty(&pgrp->pg_members)) {
		proclist_unlock_write(s);
		return;
	}
	struct session *ss = pgrp->pg_session;
	struct tty *tp = ss->s_ttyp;
	if (tp != nullptr && tty_pgrp(tp) == pgrp) {
		if (tty_session(tp) != ss)
			panic("pg_delete: wrong session on terminal");
		// The terminal must not keep pointing at a foreground group that is about to be freed.
		tty_clear_pgrp(tp);
	}
	/* The group with the session's id lives as long as the session: sessdelete frees it. */
	bool leader_group = ss->s_sid == pgrp->pg_id;
	proclist_unlock_write(s);
	// sessdelete frees ss, so leader_group is worked out beforehand. If session 100 has groups 100
	// and 120 and group 100 empties first, the count goes from 2 to 1 and its record stays; when
	// 120 empties, sessdelete frees group 100 and the code below frees 120.
	if (--ss->s_count == 0)
		sessdelete(ss);
	if (!leader_group)
		pg_free(pg_id);
}

// Called when s_count reaches 0. The leader's group must be empty by then, or pg_free panics.
void
sessdelete(struct session *ss)
{
	pg_free(ss->s_sid);
	pool_put(&session_pool, ss);
}

/*
 * Adjusts the job-control counts for p entering or leaving pgrp: a group qualifies when it
 * is another group of pgrp's session, for p's parent's group and each live child's group.
 */
void
fixjobc(struct proc *p, struct pgrp *pgrp, int entering)
{
	struct session *mysession = pgrp->pg_session;
	struct pgrp *hispgrp;

	// When a shell in group 10 has its child 20 found group 20, entering finds the parent in
	// another group and raises group 20's count to 1; leaving group 10 changes nothing, as the
	// parent is in that same group.
	if (p->p_pptr != nullptr && (hispgrp = p->p_pptr->p_pgrp) != pgrp &&
	    hispgrp->pg_session == mysession)
		adjust_jobc(pgrp, entering);

	for (struct proc *c = list_first(&p->p_children); c != nullptr;
	    c = list_next(c, &proc::p_sibling)) {
		if ((hispgrp = c->p_pgrp) != pgrp && hispgrp->pg_session == mysession &&
		    c->p_stat != SZOMB)
			adjust_jobc(hispgrp, entering);
	}
}

void
p_sugid(struct proc *p)
{
	p->p_flag |= P_SUGID;
	if (p->p_limit->pl_corename != defcorename) {
		// A limit record shared with other processes is copied first, so that they keep their core
		// name.
		if (p->p_limit->pl_refcnt > 1 && (p->p_limit->pl_flags & PL_SHAREMOD) == 0) {
			struct plimit *lim = limcopy(p->p_limit);
			limfree(p->p_limit);
			p->p_limit = lim;
		}
		free(p->p_limit->pl_corename, M_TEMP);
		p->p_limit->pl_corename = defcorename;
	}
}

/* ---- Walking a list while the callback may sleep. ---- */

int
proclist_foreach_call(ListHead<proc> *list, int (*fn)(struct proc *, void *), void *arg)
{
	// Linked into the list right behind p, the marker keeps the walker's place even if the
	// callback sleeps or p leaves the list.
	struct proc marker;
	struct lwp *l = curlwp;
	int ret = 0;

	memset(&marker, 0, sizeof(marker));
	marker.p_flag = (int)P_MARKER;
	// The marker lives on this kernel stack, which must stay resident while other code can follow
	// list links into it.
	if (l->l_holdcnt++ == 0 && !(l->l_flag & L_INMEM))
		uvm_swapin(l);

	proclist_lock_read();
	struct proc *p = list_first(list);
	while (ret == 0 && p != nullptr) {
		// Markers of other walks are not real processes and are never passed to the callback.
		if (p->p_flag & P_MARKER) {
			p = list_next(p, &proc::p_list);
			continue;
		}
		int s = proclist_lock_write();
		list_insert_after(p, &marker, &proc::p_list);
		proclist_unlock_write(s);
		ret = (*fn)(p, arg);
		s = proclist_lock_write();
		p = list_next(&marker, &proc::p_list);
		list_remove(&marker, &proc::p_list);
		proclist_unlock_write(s);
	}
	proclist_unlock_read();

	l->l_holdcnt--;
	return ret;
}

/* ---- Debugger listing. ---- */

void
pidtbl_dump(void)
{
	db_printf("pid table %p size %x, next %x, last %x\n", pid_table, pid_tbl_mask + 1,
	    next_free_pt, last_free_pt);
	for (u_int id = 0; id <= pid_tbl_mask; id++) {
		struct pid_table *pt = &pid_table[id];
		uintptr_t slot = pt->pt_slot;
		if (!p_valid(slot) && pt->pt_pgrp == nullptr)
			continue;
		db_printf("  id %x: ", id);
		if (p_valid(slot)) {
			struct proc *p = slot_proc(slot);
			db_printf("proc %p id %d (0x%x) %s\n", p, p->p_pid, p->p_pid, p->p_comm);
		} else
			db_printf("next %x use %x\n", p_next(slot) & pid_tbl_mask,
			    p_next(slot) & ~pid_tbl_mask);
		struct pgrp *pgrp = pt->pt_pgrp;
		if (pgrp != nullptr) {
			struct session *ss = pgrp->pg_session;
			db_printf("\tsession %p, sid %d, count %d, login %s\n", ss, ss->s_sid,
			    ss->s_count, ss->s_login);
			db_printf("\tpgrp %p, pg_id %d, pg_jobc %d, members %p\n", pgrp, pgrp->pg_id,
			    pgrp->pg_jobc, list_first(&pgrp->pg_members));
			for (struct proc *p = list_first(&pgrp->pg_members); p != nullptr;
			    p = list_next(p, &proc::p_pglist))
				db_printf("\t\tpid %d addr %p pgrp %p %s\n", p->p_pid, p, p->p_pgrp,
				    p->p_comm);
		}
	}
}

/* ---- Services to printing, signal-driven I/O and the copy routines. ---- */

struct proc *
curproc_get(void)
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

struct session *
proc_ctty_session(struct proc *p)
{
	// p_pgrp is null after leavepgrp, and proc_session must not be used on such a process.
	if (p == nullptr || !(p->p_flag & P_CONTROLT) || p->p_pgrp == nullptr)
		return nullptr;
	struct session *sess = proc_session(p);
	return sess->s_ttyvp != nullptr ? sess : nullptr;
}

struct tty *
session_tty(struct session *sess)
{
	return sess->s_ttyvp != nullptr ? sess->s_ttyp : nullptr;
}

void
session_hold(struct session *sess)
{
	sess->s_count++;
}

void
session_rele(struct session *sess)
{
	// Holds share the count with the session's groups, so the last release can also free the
	// leader's group.
	if (--sess->s_count == 0)
		sessdelete(sess);
}

pid_t
proc_pid(const struct proc *p)
{
	return p->p_pid;
}

/* The settime warning names the caller and its parent. */
void
time_caller_get(struct time_caller *who)
{
	struct proc *p = curp();
	// A process without a parent is reported as its own parent.
	struct proc *pp = p->p_pptr != nullptr ? p->p_pptr : p;
	who->pid = p->p_pid;
	who->comm = p->p_comm;
	who->parent_uid = pp->p_cred->pc_ucred->cr_uid;
	who->ppid = pp->p_pid;
	who->parent_comm = pp->p_comm;
}

/* ---- System calls. ---- */

int
sys_getpid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = l->l_proc->p_pid;
	return 0;
}

int
sys_getpid_with_ppid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = l->l_proc->p_pid;
	retval[1] = l->l_proc->p_pptr->p_pid;
	return 0;
}

int
sys_getppid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = l->l_proc->p_pptr->p_pid;
	return 0;
}

int
sys_getpgrp(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = l->l_proc->p_pgrp->pg_id;
	return 0;
}

int
sys_getpgid(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_getpgid_args *>(v);
	struct proc *p = l->l_proc;
	// Pid 0 means the caller. Zombies are not looked for, so they give ESRCH.
	if (uap->pid != 0 && (p = p_find(uap->pid, PFIND_UNLOCK)) == nullptr)
		return ESRCH;
	retval[0] = p->p_pgrp->pg_id;
	return 0;
}

int
sys_getsid(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_getsid_args *>(v);
	struct proc *p = l->l_proc;
	if (uap->pid != 0 && (p = p_find(uap->pid, PFIND_UNLOCK)) == nullptr)
		return ESRCH;
	retval[0] = proc_session(p)->s_sid;
	return 0;
}

int
sys_setsid(struct lwp *l, const void *, register_t *retval)
{
	struct proc *p = l->l_proc;
	pid_t pid = p->p_pid;
	// The new group needs the caller's pid as its id, so the call fails if the caller already
	// leads a group or others remain in a group with that id.
	if (p->p_pgrp->pg_id == pid || pg_find(pid, PFIND_UNLOCK) != nullptr)
		return EPERM;
	/* The group may have appeared while enterpgrp slept for its records. */
	int error = enterpgrp(p, pid, 1);
	if (error != 0)
		return error;
	retval[0] = pid;
	return 0;
}

int
sys_setpgid(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_setpgid_args *>(v);
	struct proc *cur = l->l_proc, *targp;
	pid_t pgid = uap->pgid;

	if (pgid < 0)
		return EINVAL;
	if (uap->pid == 0 || uap->pid == cur->p_pid)
		targp = cur;
	else if ((targp = p_find(uap->pid, PFIND_UNLOCK)) == nullptr)
		return ESRCH;
	// setpgid(0, 0) from process 57 thus asks for group 57. Whether the move is allowed is decided
	// in enterpgrp.
	if (pgid == 0)
		pgid = targp->p_pid;
	return enterpgrp(targp, pgid, 0);
}

int
sys___getlogin(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___getlogin_args *>(v);
	struct session *sp = proc_session(l->l_proc);
	uint32_t len = uap->namelen;
	// A larger request is cut to the field size; a smaller one gets a shortened name without an
	// error.
	if (len > sizeof(sp->s_login))
		len = sizeof(sp->s_login);
	return copyout(sp->s_login, uaddr_ptr(uap->namebuf), len);
}

int
sys___setlogin(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___setlogin_args *>(v);
	struct proc *p = l->l_proc;
	struct session *sp = proc_session(p);
	// The extra byte takes the terminator of a name that fills s_login; anything longer ends as
	// EINVAL.
	char newname[sizeof(sp->s_login) + 1];
	int error;

	if ((error = suser(p->p_cred->pc_ucred, &p->p_acflag)) != 0)
		return error;
	error = copyinstr(uaddr_ptr(uap->namebuf), newname, sizeof(newname), nullptr);
	if (error != 0)
		return error == ENAMETOOLONG ? EINVAL : error;
	if ((sp->s_flags & S_LOGIN_SET) && sp->s_leader != p &&
	    strncmp(newname, sp->s_login, sizeof(sp->s_login)) != 0)
		log(LOG_WARNING, "%s (pid %d) changing logname from %.*s to %s\n", p->p_comm,
		    p->p_pid, (int)sizeof(sp->s_login), sp->s_login, newname);
	sp->s_flags |= S_LOGIN_SET;
	// Pads a short name with zeros but leaves a full-length one without a terminator, so readers
	// of s_login must bound it by the field size, as the log call does.
	strncpy(sp->s_login, newname, sizeof(sp->s_login));
	return 0;
}

KERNEL_END
