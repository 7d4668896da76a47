/*
 * A small process world for the process-layer tests: process 0 set up as main does it,
 * and fork-like and exit-like steps over the real records (pid table, lists, groups,
 * credentials, limits). Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_PROC_WORLD_H_
#define _TESTS_HOST_KERN_PROC_WORLD_H_

#include <cstring>
#include <map>
#include <memory>

#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_proc.h"

#include "kern/cred.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "kern/systm.h"

class ProcWorld {
public:
	/* A fresh process 0 (pid table, lists, credentials, limits) as the current process. */
	void boot()
	{
		static bool pools_ready;
		if (!pools_ready) {
			vx::link_pool_init();
			pools_ready = true;
		}
		lwps_.clear();
		std::memset(&vx::proc0, 0, sizeof(vx::proc0));
		std::memset(&vx::lwp0, 0, sizeof(vx::lwp0));
		std::memset(&vx::pgrp0, 0, sizeof(vx::pgrp0));
		std::memset(&vx::session0, 0, sizeof(vx::session0));
		std::memset(&vx::cred0, 0, sizeof(vx::cred0));
		std::memset(&vx::limit0, 0, sizeof(vx::limit0));
		vx::lwp0.l_proc = &vx::proc0;
		vx::lwp0.l_lid = 1;
		vx::curlwp = &vx::lwp0;
		vx::nprocs = 1;
		vx::procinit();
		vx::proc0_init();
		vx::proc0_limits();
		vx::proc0_stats();
		lwps_[&vx::proc0] = &vx::lwp0;
	}

	/* A child of parent, as fork leaves it: same group, shared limits, copied pcred. */
	vx::proc *spawn(vx::proc *parent)
	{
		vx::proc *p = vx::proc_alloc();
		pid_t pid = p->p_pid;
		std::memset(p, 0, sizeof(*p));
		p->p_pid = pid;
		p->p_stat = SACTIVE;
		p->p_pptr = parent;
		p->p_emul = parent->p_emul;
		std::memcpy(p->p_comm, parent->p_comm, sizeof(p->p_comm));
		p->p_nice = parent->p_nice;
		vx::list_insert_head(&parent->p_children, p, &vx::proc::p_sibling);
		p->p_pgrp = parent->p_pgrp;
		vx::list_insert_head(&p->p_pgrp->pg_members, p, &vx::proc::p_pglist);
		vx::fixjobc(p, p->p_pgrp, 1);

		auto *pc = static_cast<vx::pcred *>(vx::pool_get(&vx::pcred_pool, PR_MAYSLEEP));
		*pc = *parent->p_cred;
		pc->p_refcnt = 1;
		pc->pc_ucred->cr_ref++;
		p->p_cred = pc;
		p->p_limit = parent->p_limit;
		p->p_limit->pl_refcnt++;
		p->p_stats = vx::pstatscopy(parent->p_stats);
		vx::list_insert_head(&vx::allproc, p, &vx::proc::p_list);
		vx::nprocs++;
		(void)vx::chgproccnt(pc->p_ruid, 1);

		auto l = std::make_unique<vx::lwp>();
		std::memset(l.get(), 0, sizeof(vx::lwp));
		l->l_proc = p;
		l->l_lid = 1;
		l->l_stat = LSSLEEP;
		l->l_flag = L_INMEM;
		vx::list_insert_head(&p->p_lwps, l.get(), &vx::lwp::l_sibling);
		p->p_nlwps = 1;
		lwps_[p] = l.get();
		owned_.push_back(std::move(l));
		return p;
	}

	/* A process leaves and is reaped at once; its children go to process 0. */
	void leave(vx::proc *p)
	{
		vx::fixjobc(p, p->p_pgrp, 0);
		while (vx::proc *c = vx::list_first(&p->p_children)) {
			vx::list_remove(c, &vx::proc::p_sibling);
			c->p_pptr = &vx::proc0;
			vx::list_insert_head(&vx::proc0.p_children, c, &vx::proc::p_sibling);
		}
		vx::list_remove(p, &vx::proc::p_list);
		vx::list_remove(p, &vx::proc::p_sibling);
		if (vx::proc_session(p)->s_leader == p)
			vx::proc_session(p)->s_leader = nullptr;
		vx::leavepgrp(p);
		(void)vx::chgproccnt(p->p_cred->p_ruid, -1);
		vx::crfree(p->p_cred->pc_ucred);
		vx::pool_put(&vx::pcred_pool, p->p_cred);
		vx::limfree(p->p_limit);
		vx::pstatsfree(p->p_stats);
		lwps_.erase(p);
		vx::proc_free_mem(p);
	}

	vx::lwp *lwp_of(vx::proc *p) { return lwps_.at(p); }

	/* Runs fn with p as the current process. */
	template <class F> auto as(vx::proc *p, F fn)
	{
		vx::lwp *saved = vx::curlwp;
		vx::curlwp = lwp_of(p);
		struct Restore { vx::lwp *l; ~Restore() { vx::curlwp = l; } } r{saved};
		return fn(vx::curlwp);
	}

	/* A system call made by p; the result words land in rv. */
	int call(vx::proc *p, vx::sy_call_t *fn, const void *args, vx::register_t *rv = nullptr)
	{
		vx::register_t scratch[2] = {};
		return as(p, [&](vx::lwp *l) { return fn(l, args, rv != nullptr ? rv : scratch); });
	}

private:
	std::map<vx::proc *, vx::lwp *> lwps_;
	std::vector<std::unique_ptr<vx::lwp>> owned_;
};

#endif
