/*
 * The exit tests' world: every process forked here sleeps until go() and then runs its
 * script as its first LWP (by default it goes back to sleep for good). Process 1 is init,
 * which never runs. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_EXIT_WORLD_H_
#define _TESTS_HOST_KERN_EXIT_WORLD_H_

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "fork_world.h"

#include "kern/wait.h"

namespace forkworld {

struct ExitWorld : ForkWorld {
	std::map<proc *, std::function<void()>> scripts;
	int exit_at_start = -1;		/* a new child exits at once with this status word */

	/* before runs once the VM and process 0 are up, before init is forked. */
	explicit ExitWorld(std::function<void()> before = nullptr)
	{
		vxhost::child_entry = [this](void *) {
			proc *p = curlwp->l_proc;
			if (exit_at_start >= 0)
				exit1(curlwp, exit_at_start);
			(void)tsleep(gochan(p), PUSER, "go", 0);
			auto it = scripts.find(p);
			if (it != scripts.end()) {
				auto f = it->second;
				f();
			}
			schedworld::park();
		};
		if (before)
			before();
		initproc = spawn(&proc0);
		settle();
	}
	static const void *gochan(proc *p) { return reinterpret_cast<char *>(p) + 1; }
	static lwp *lwp_of(proc *p) { return p == &proc0 ? &lwp0 : list_first(&p->p_lwps); }

	/* A child of parent (forked as it), asleep until go(). */
	proc *spawn(proc *parent, int exitsig = SIGCHLD)
	{
		proc *p2 = nullptr;
		register_t rv[2];
		int e = fork1(lwp_of(parent), 0, exitsig, nullptr, 0, nullptr, nullptr, rv, &p2);
		EXPECT_EQ(e, 0);
		settle();
		return p2;
	}
	/* p runs script now, until it has nothing left to run. */
	void go(proc *p, std::function<void()> script)
	{
		scripts[p] = std::move(script);
		wakeup(gochan(p));
		settle();
	}
	void exit_with(proc *p, int rv)
	{
		go(p, [rv] { exit1(curlwp, rv); });
	}

	struct Result { int error; register_t pid; int32_t status; vx::rusage ru; };
	Result wait(proc *caller, pid_t pid, int options)
	{
		auto *st = vxhost::user_new<int32_t>();
		auto *ru = static_cast<vx::rusage *>(vxhost::user_low(sizeof(vx::rusage)));
		*st = -1;
		*ru = {};
		sys_wait4_args a{pid, vxhost::uaddr(st), options, vxhost::uaddr(ru)};
		register_t rv[2] = {-1, -1};
		int e = sys_wait4(lwp_of(caller), &a, rv);
		return {e, rv[0], *st, *ru};
	}
	std::vector<std::string> calls_named(std::initializer_list<const char *> names) const
	{
		std::vector<std::string> out;
		for (const auto &c : vxhost::fork_calls())
			for (const char *n : names)
				if (c.name == n)
					out.push_back(c.name);
		return out;
	}
};

template <class T>
bool
on_list(ListHead<T> *head, T *p, ListEntry<T> T::*f)
{
	for (T *q = list_first(head); q != nullptr; q = list_next(q, f))
		if (q == p)
			return true;
	return false;
}

} // namespace forkworld

#endif
