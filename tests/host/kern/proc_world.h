/*
 * The process world of tests/common/proc_walk.h for host tests: it owns the LWP records
 * of the processes it makes and switches the current LWP for system calls. Include
 * after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_PROC_WORLD_H_
#define _TESTS_HOST_KERN_PROC_WORLD_H_

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_proc.h"

#include "kern/cred.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "../../common/proc_walk.h"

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
		vx::procworld::boot();
		lwps_[&vx::proc0] = &vx::lwp0;
	}

	/* A child of parent, as fork leaves it: same group, shared limits, copied pcred. */
	vx::proc *spawn(vx::proc *parent)
	{
		auto l = std::make_unique<vx::lwp>();
		vx::proc *p = vx::procworld::spawn(parent, l.get());
		lwps_[p] = l.get();
		owned_.push_back(std::move(l));
		return p;
	}

	/* A process leaves and is reaped at once; its children go to process 0. */
	void leave(vx::proc *p)
	{
		lwps_.erase(p);
		vx::procworld::leave(p);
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
