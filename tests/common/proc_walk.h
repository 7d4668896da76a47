/*
 * The process world of the process-layer tests and the seeded walk of the pid table
 * against a small model, written against kernel headers only so that a target test
 * image can run the walk as well as the host tests (a slot word there mixes 32-bit
 * pointers and odd free values).
 *
 * The world: process 0 as main sets it up, fork-like and exit-like steps over the real
 * records. The caller supplies an LWP record for each process it makes and the pools
 * must be ready.
 */
#ifndef _TESTS_COMMON_PROC_WALK_H_
#define _TESTS_COMMON_PROC_WALK_H_

#include "kern/cred.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "kern/systm.h"

KERNEL_BEGIN

namespace procworld {

/* A fresh process 0 (pid table, lists, credentials, limits), current. */
inline void
boot()
{
	memset(&proc0, 0, sizeof(proc0));
	memset(&lwp0, 0, sizeof(lwp0));
	memset(&pgrp0, 0, sizeof(pgrp0));
	memset(&session0, 0, sizeof(session0));
	memset(&cred0, 0, sizeof(cred0));
	memset(&limit0, 0, sizeof(limit0));
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	curlwp = &lwp0;
	nprocs = 1;
	procinit();
	proc0_init();
	proc0_limits();
	proc0_stats();
}

/* A child of parent as fork leaves it (same group, shared limits, own pcred), run by l. */
inline struct proc *
spawn(struct proc *parent, struct lwp *l)
{
	struct proc *p = proc_alloc();
	pid_t pid = p->p_pid;
	memset(p, 0, sizeof(*p));
	p->p_pid = pid;
	p->p_stat = SACTIVE;
	p->p_pptr = parent;
	p->p_emul = parent->p_emul;
	memcpy(p->p_comm, parent->p_comm, sizeof(p->p_comm));
	p->p_nice = parent->p_nice;
	list_insert_head(&parent->p_children, p, &proc::p_sibling);
	p->p_pgrp = parent->p_pgrp;
	list_insert_head(&p->p_pgrp->pg_members, p, &proc::p_pglist);
	fixjobc(p, p->p_pgrp, 1);

	auto *pc = static_cast<struct pcred *>(pool_get(&pcred_pool, PR_MAYSLEEP));
	*pc = *parent->p_cred;
	pc->p_refcnt = 1;
	pc->pc_ucred->cr_ref++;
	p->p_cred = pc;
	p->p_limit = parent->p_limit;
	p->p_limit->pl_refcnt++;
	p->p_stats = pstatscopy(parent->p_stats);
	list_insert_head(&allproc, p, &proc::p_list);
	nprocs++;
	(void)chgproccnt(pc->p_ruid, 1);

	memset(l, 0, sizeof(*l));
	l->l_proc = p;
	l->l_lid = 1;
	l->l_stat = LSSLEEP;
	l->l_flag = L_INMEM;
	list_insert_head(&p->p_lwps, l, &lwp::l_sibling);
	p->p_nlwps = 1;
	return p;
}

/* p leaves and is reaped at once; its children go to process 0. */
inline void
leave(struct proc *p)
{
	fixjobc(p, p->p_pgrp, 0);
	while (struct proc *c = list_first(&p->p_children)) {
		list_remove(c, &proc::p_sibling);
		c->p_pptr = &proc0;
		list_insert_head(&proc0.p_children, c, &proc::p_sibling);
	}
	list_remove(p, &proc::p_list);
	list_remove(p, &proc::p_sibling);
	if (proc_session(p)->s_leader == p)
		proc_session(p)->s_leader = nullptr;
	leavepgrp(p);
	(void)chgproccnt(p->p_cred->p_ruid, -1);
	crfree(p->p_cred->pc_ucred);
	pool_put(&pcred_pool, p->p_cred);
	limfree(p->p_limit);
	pstatsfree(p->p_stats);
	proc_free_mem(p);
}

/* pg_jobc from its definition: members whose parent is in another group of the session. */
inline int
jobc_from_scratch(const struct pgrp *pg)
{
	int n = 0;
	for (struct proc *p = list_first(&pg->pg_members); p != nullptr;
	    p = list_next(p, &proc::p_pglist)) {
		struct proc *pp = p->p_pptr;
		if (pp != nullptr && pp->p_pgrp != pg && pp->p_pgrp->pg_session == pg->pg_session)
			n++;
	}
	return n;
}

/* A system call made by the process l runs. */
inline int
call_as(struct lwp *l, sy_call_t *fn, const void *args)
{
	register_t rv[2] = {};
	struct lwp *saved = curlwp;
	curlwp = l;
	int error = fn(l, args, rv);
	curlwp = saved;
	return error;
}

struct WalkResult {
	const char *why;	/* the first broken rule, or null */
	int step;
	bool grew;
	u_int mask;		/* the table's mask at the end */
};

/*
 * A seeded walk of fork-, exit-, setpgid- and setsid-like steps (at most 70 processes
 * besides process 0), checked after every step: no id of a live process or group is
 * issued again; while the table has 32 slots a reused slot gives its last id plus 32
 * (the slot index once past 30000) and a fresh slot its index; every process and
 * non-empty group is found; every group's job-control count equals its definition.
 */
inline WalkResult
pid_table_walk(uint32_t seed, int steps)
{
	constexpr int kMax = 70;
	static struct lwp lwps[kMax];
	static struct proc *live[kMax];
	static pid_t ids[2 * kMax + 64];
	pid_t last_of_slot[32];
	int nlive = 0;
	WalkResult res = { nullptr, 0, false, 0 };

	memset(lwps, 0, sizeof(lwps));
	for (pid_t &id : last_of_slot)
		id = -1;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	/* Live process i leaves; its LWP record is free again. */
	auto drop = [&](int i) {
		struct proc *p = live[i];
		live[i] = live[--nlive];
		for (struct lwp &cand : lwps)
			if (cand.l_proc == p)
				cand.l_proc = nullptr;
		leave(p);
	};
	auto fail = [&res](const char *why, int step) {
		res.why = why;
		res.step = step;
		res.mask = pid_tbl_mask;
		return res;
	};

	for (int step = 0; step < steps; step++) {
		uint32_t what = rnd() % 10;
		if (nlive < 8 || (what < 4 && nlive < kMax)) {
			/* Fork-like: record every id in use first. */
			int nids = 0;
			for (int i = 0; i < nlive; i++)
				ids[nids++] = live[i]->p_pid;
			for (u_int s = 0; s <= pid_tbl_mask; s++)
				if (pid_table[s].pt_pgrp != nullptr)
					ids[nids++] = pid_table[s].pt_pgrp->pg_id;
			u_int mask = pid_tbl_mask;
			struct proc *parent = nlive == 0 || rnd() % 3 == 0 ? &proc0 :
			    live[rnd() % nlive];
			struct lwp *l = nullptr;
			for (struct lwp &cand : lwps)
				if (cand.l_proc == nullptr) {
					l = &cand;
					break;
				}
			struct proc *p = spawn(parent, l);
			for (int i = 0; i < nids; i++)
				if (ids[i] == p->p_pid)
					return fail("an id in use was issued again", step);
			if (mask == 31 && pid_tbl_mask == 31) {
				u_int slot = (u_int)p->p_pid & 31;
				pid_t want = (pid_t)slot;
				if (last_of_slot[slot] >= 0 && last_of_slot[slot] + 32 <= 30000)
					want = last_of_slot[slot] + 32;
				if (p->p_pid != want)
					return fail("a slot issued an id out of turn", step);
				last_of_slot[slot] = p->p_pid;
			}
			if (pid_tbl_mask != mask)
				res.grew = true;
			live[nlive++] = p;
		} else if (what < 7) {
			/* Exit-like, of a process without children. */
			int cands[kMax], n = 0;
			for (int i = 0; i < nlive; i++)
				if (list_empty(&live[i]->p_children))
					cands[n++] = i;
			drop(cands[rnd() % n]);
		} else if (what < 9) {
			struct proc *p = live[rnd() % nlive];
			struct proc *target = rnd() % 2 || list_empty(&p->p_children) ? p :
			    list_first(&p->p_children);
			pid_t pgid = rnd() % 2 ? 0 : live[rnd() % nlive]->p_pgrp->pg_id;
			struct sys_setpgid_args a = { target == p ? 0 : target->p_pid, pgid };
			(void)call_as(list_first(&p->p_lwps), sys_setpgid, &a);
		} else {
			struct proc *p = live[rnd() % nlive];
			(void)call_as(list_first(&p->p_lwps), sys_setsid, nullptr);
		}

		for (int i = 0; i < nlive; i++)
			if (p_find(live[i]->p_pid, PFIND_UNLOCK) != live[i])
				return fail("a live process is not found", step);
		for (u_int s = 0; s <= pid_tbl_mask; s++) {
			struct pgrp *g = pid_table[s].pt_pgrp;
			if (g == nullptr)
				continue;
			if (!list_empty(&g->pg_members) && pg_find(g->pg_id, PFIND_UNLOCK) != g)
				return fail("a live group is not found", step);
			if (g->pg_jobc != jobc_from_scratch(g))
				return fail("a group's job-control count is off", step);
		}
		if (pid_alloc_cnt > pid_alloc_lim)
			return fail("more slots in use than the growth limit", step);
	}
	while (nlive > 0) {
		/* Leave children first so that the world ends as it began. */
		for (int i = 0; i < nlive; i++)
			if (list_empty(&live[i]->p_children)) {
				drop(i);
				break;
			}
	}
	res.mask = pid_tbl_mask;
	return res;
}

} // namespace procworld

KERNEL_END

#endif
