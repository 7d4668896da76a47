/*
 * Process 0 on lwp0 with the scheduler and the clock, forking real host LWPs: the world
 * of the fork, wait and exit tests, over the started VM. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_FORK_WORLD_H_
#define _TESTS_HOST_KERN_FORK_WORLD_H_

#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_fork.h"
#include "machine/standin_pmap.h"
#include "machine/standin_switch.h"
#include "sched_world.h"
#include "../uvm/uvm_space_fixture.h"

#include "kern/fork.h"
#include "kern/pool.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"
#include "../../common/proc_walk.h"

namespace forkworld {

using namespace vx;

/* Process 0 on lwp0 as the running LWP, with the scheduler and the clock. */
struct ForkWorld {
	std::vector<lwp *> started;	/* LWPs that reached child_return, with their argument */
	bool release_vfork = false;	/* a started child ends its parent's vfork wait */

	ForkWorld()
	{
		vxhost::reset();
		static bool pools_ready;
		if (!pools_ready) {
			link_pool_init();
			pools_ready = true;
		}
		spacefix::boot();	/* the VM the children's spaces and u-areas come from */
		procworld::boot();
		proc0.p_vmspace = &vmspace0;
		schedworld::start_clock();
		lwp0.l_cpu = &cpu_info_store;
		lwp0.l_priority = lwp0.l_usrpri = PUSER;
		curlwp = &lwp0;
		microtime(&cpu_info_store.spc_runtime);
		maxproc = 532;
		forkfsleep = 0;
		initproc = nullptr;
		uvmexp.forks = uvmexp.forks_waited = uvmexp.forks_shared = 0;
		vxhost::fork_reset();
		vxhost::child_entry = [this](void *arg) {
			started.push_back(static_cast<lwp *>(arg));
			proc *p = curlwp->l_proc;
			if (release_vfork && (p->p_flag & P_PPWAIT)) {
				parent_wmesg = p->p_pptr == &proc0 ? lwp0.l_wmesg : nullptr;
				p->p_flag &= ~P_PPWAIT;
				wakeup(p->p_pptr);
			}
			schedworld::park();
		};
	}
	~ForkWorld()
	{
		curlwp = nullptr;
		vxhost::switch_reset();
		vxhost::fork_reset();
		list_init(&alllwp);
		cold = 1;
	}

	const char *parent_wmesg = nullptr;

	/* fork1 by process 0 with flags; the child, or null with *err. */
	proc *fork(int flags, int *err = nullptr, int exitsig = SIGCHLD, register_t *rv = nullptr)
	{
		proc *p2 = nullptr;
		register_t scratch[2] = {-1, -1};
		int e = fork1(&lwp0, flags, exitsig, nullptr, 0, nullptr, nullptr,
		    rv != nullptr ? rv : scratch, &p2);
		if (err != nullptr)
			*err = e;
		return e == 0 ? p2 : nullptr;
	}
	void settle()
	{
		while (sched_whichqs != 0)
			yield();
	}
	std::string log() const { return vxhost::console(); }
};

/* The per-user process count, read without leaving a trace. */
inline int
proccount(uid_t uid)
{
	int n = chgproccnt(uid, 1);
	(void)chgproccnt(uid, -1);
	return n - 1;
}

/* Pages of the kernel pmap wired in [va, va + len): a u-area wired by the VM glue. */
inline int
wired_kernel_pages(vaddr_t va, vsize_t len)
{
	int n = 0;
	for (const auto &t : vxhost::translations())
		if (t.pm == pmap_kernel() && t.wired && t.va >= va && t.va < va + len)
			n++;
	return n;
}

inline int
count_of(const std::string &s, const std::string &what)
{
	int n = 0;
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
		n++;
	return n;
}

} // namespace forkworld

#endif
