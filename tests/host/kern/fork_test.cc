// fork1 and the fork system calls on real host LWPs: the process limits and their
// refusals, what the child shares and copies, its first state and lists, __clone's
// flags and vfork's wait; kernel threads; the child search of wait and reparenting.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc_sleep.h"
#include "fork_world.h"

#include "kern/errno.h"
#include "kern/kthread.h"
#include "kern/pool.h"
#include "kern/proc_export.h"
#include "kern/sysctl.h"
#include "kern/wait.h"
#include "kern/sysent.h"

using namespace vx;
using namespace forkworld;

// Each row sets the process count, the owner and the soft limit, forks once, and checks that a
// refusal leaves both the global and the per-user count as they were.
TEST(ForkTest, LimitsRefuseAndRestoreTheCounts)
{
	struct Row {
		const char *what;
		uid_t uid;
		// A distance from maxproc rather than a count, so the rows hold whatever maxproc is.
		int below_max;		/* nprocs = maxproc - below_max */
		rlim_t nproc_soft;	/* RLIMIT_NPROC soft limit */
		bool no_uarea;
		int error;
	};
	// The last five slots are for root: user 100 may fork with 6 free but not with 5, while root
	// is refused only at 0. User 100 already has two processes, so a soft limit of 2 refuses the
	// next one and 3 allows it. Root passes even a limit of 0.
	const Row rows[] = {
		{"user below the reserve", 100, 6, RLIM_INFINITY, false, 0},
		{"user at the reserve", 100, 5, RLIM_INFINITY, false, EAGAIN},
		{"root at the reserve", 0, 5, RLIM_INFINITY, false, 0},
		{"root one below the limit", 0, 1, RLIM_INFINITY, false, 0},
		{"root at the limit", 0, 0, RLIM_INFINITY, false, EAGAIN},
		{"user at its own limit", 100, 100, 2, false, EAGAIN},
		{"user below its own limit", 100, 100, 3, false, 0},
		{"root ignores its own limit", 0, 100, 0, false, 0},
		{"no u-area", 100, 100, RLIM_INFINITY, true, ENOMEM},
	};
	for (const Row &r : rows) {
		ForkWorld w;
		/* Two processes of the user already exist. */
		(void)chgproccnt(100, 2);
		cred0.p_ruid = r.uid;
		limit0.pl_rlimit[RLIMIT_NPROC].rlim_cur = r.nproc_soft;
		nprocs = maxproc - r.below_max;
		int before = nprocs, count = proccount(r.uid);
		// Set only around the fork, so that no other allocation of a u-area is made to fail.
		vxhost::uarea_fail = r.no_uarea;
		int err = -1;
		proc *p2 = w.fork(0, &err);
		vxhost::uarea_fail = false;
		EXPECT_EQ(err, r.error) << r.what;
		// err == 0 adds 1 for a child that was made. On the ENOMEM row the counts must come back
		// to their old values although both limits were passed.
		EXPECT_EQ(nprocs, before + (err == 0)) << r.what;
		EXPECT_EQ(proccount(r.uid), count + (err == 0)) << r.what;
		EXPECT_EQ(p2 != nullptr, err == 0) << r.what;
		// Only a full process table is logged. A user stopped by its own limit also gets EAGAIN,
		// but without the message, hence the test on below_max.
		EXPECT_EQ(count_of(w.log(), "table is full"),
		    r.error == EAGAIN && r.below_max <= 5 ? 1 : 0) << r.what;
		w.settle();
		// Root owns process 0 again, then user 100's count returns to zero: the two added above,
		// plus one for the child if user 100 made it, so -3 after a successful fork.
		cred0.p_ruid = 0;
		(void)chgproccnt(100, -2 - (err == 0 && r.uid == 100));
	}
}

TEST(ForkTest, TableFullMessageAtMostOnceInTenSecondsAndTheRetrySleep)
{
	ForkWorld w;
	const std::string line = "proc: table is full - increase kern.maxproc or NPROC\n";
	cred0.p_ruid = 100;
	nprocs = maxproc;
	// The clock is set by hand. The message at 100000 s silences those up to 100009.999999 s, and
	// at exactly 100010 s, ten seconds on, it is logged again.
	mono_time = {100000, 0};
	int err;
	w.fork(0, &err);
	EXPECT_EQ(err, EAGAIN);
	EXPECT_EQ(count_of(w.log(), line), 1);
	mono_time = {100009, 999999};
	w.fork(0, &err);
	EXPECT_EQ(count_of(w.log(), line), 1);
	mono_time = {100010, 0};
	w.fork(0, &err);
	EXPECT_EQ(count_of(w.log(), line), 2);

	/* With forkfsleep set, the refusal pauses that many ticks ("forkmx", then "forkulim"). */
	forkfsleep = 3;
	// The pause is measured in clock ticks. The fork still fails with EAGAIN after it, so the
	// sleep is not followed by another attempt.
	int t0 = hardclock_ticks;
	w.fork(0, &err);
	EXPECT_EQ(err, EAGAIN);
	EXPECT_EQ(hardclock_ticks - t0, 3);
	// With room in the table again, the refusal has to come from the second check: user 100 has no
	// processes and a soft limit of 0.
	nprocs = 1;
	limit0.pl_rlimit[RLIMIT_NPROC].rlim_cur = 0;
	t0 = hardclock_ticks;
	w.fork(0, &err);
	EXPECT_EQ(err, EAGAIN);
	EXPECT_EQ(hardclock_ticks - t0, 3);
	// Neither kind of refusal has left a count behind, even with a sleep on the way out.
	EXPECT_EQ(proccount(100), 0);
	EXPECT_EQ(nprocs, 1);
	limit0.pl_rlimit[RLIMIT_NPROC].rlim_cur = RLIM_INFINITY;
	cred0.p_ruid = 0;
}

// Each row gives fork flags and the calls they must lead to. The descriptor calls are only
// recorded, while the address space is really shared or copied and is checked through its
// reference count.
TEST(ForkTest, WhatTheChildSharesAndCopies)
{
	struct Row {
		int flags;
		const char *files;	/* the descriptor call */
		const char *cwd;
		// sigactsinit is handed the flag bit itself, so this is 0 or FORK_SHARESIGS, whereas
		// vmshared is plain 0 or 1.
		int sigshare;
		int vmshared;
	};
	// When both file flags are given, sharing wins over a clean table: fdshare is called and
	// fdinit is not.
	const Row rows[] = {
		{0, "fdcopy", "cwdinit", 0, 0},
		{FORK_SHAREVM, "fdcopy", "cwdinit", 0, 1},
		{FORK_SHARECWD, "fdcopy", "cwdshare", 0, 0},
		{FORK_SHAREFILES, "fdshare", "cwdinit", 0, 0},
		{FORK_SHAREFILES | FORK_CLEANFILES, "fdshare", "cwdinit", 0, 0},
		{FORK_CLEANFILES, "fdinit", "cwdinit", 0, 0},
		{FORK_SHARESIGS, "fdcopy", "cwdinit", FORK_SHARESIGS, 0},
	};
	for (const Row &r : rows) {
		ForkWorld w;
		int refs = proc0.p_vmspace->vm_refs;
		proc *p2 = w.fork(r.flags);
		ASSERT_NE(p2, nullptr);
		/* The real glue ran: a shared space gains a reference, a copy is the child's own. */
		if (r.vmshared) {
			EXPECT_EQ(p2->p_vmspace, proc0.p_vmspace);
			EXPECT_EQ(proc0.p_vmspace->vm_refs, refs + 1);
		} else {
			ASSERT_NE(p2->p_vmspace, nullptr);
			EXPECT_NE(p2->p_vmspace, proc0.p_vmspace);
			EXPECT_EQ(p2->p_vmspace->vm_refs, 1);
			EXPECT_EQ(proc0.p_vmspace->vm_refs, refs);
		}
		/* Its LWP runs on a u-area of kernel_map, every page wired. */
		lwp *l2 = list_first(&p2->p_lwps);
		EXPECT_TRUE(l2->l_flag & L_INMEM);
		EXPECT_GE(l2->l_addr, vm_map_min(kernel_map));
		// The u-area starts on a multiple of its own size, and the next check counts its wired
		// pages to show that none was left out.
		EXPECT_EQ(l2->l_addr % USPACE, 0u);
		EXPECT_EQ(wired_kernel_pages(l2->l_addr, USPACE), (int)(USPACE / PAGE_SIZE));
		std::vector<std::string> names;
		for (auto &c : vxhost::fork_calls())
			names.push_back(c.name);
		// The vectors are compared in order, so this also fixes the sequence of the calls and
		// shows that no further one was recorded.
		const std::vector<std::string> want = {"ras_fork", r.files, r.cwd, "sigactsinit",
		    "uvm_proc_fork"};
		EXPECT_EQ(names, want) << r.flags;
		for (auto &c : vxhost::fork_calls()) {
			if (c.name == "sigactsinit") {
				// The argument order differs between the calls: sigactsinit takes the child first
				// and then the parent, while uvm_proc_fork, fdshare and cwdshare take the parent
				// first.
				EXPECT_EQ(c.a, p2);
				EXPECT_EQ(c.b, &proc0);
				EXPECT_EQ(c.value, r.sigshare) << r.flags;
			}
			if (c.name == "uvm_proc_fork") {
				EXPECT_EQ(c.a, &proc0);
				EXPECT_EQ(c.b, p2);
				EXPECT_EQ(c.value, r.vmshared) << r.flags;
			}
			if (c.name == "fdshare" || c.name == "cwdshare") {
				EXPECT_EQ(c.a, &proc0);
				EXPECT_EQ(c.b, p2);
			}
		}
		/* Own real ids, shared effective credential, copied statistics. */
		EXPECT_NE(p2->p_cred, &cred0);
		EXPECT_EQ(p2->p_cred->p_refcnt, 1);
		// The child has a pcred of its own, but both records point to one ucred, whose reference
		// count is therefore 2.
		EXPECT_EQ(p2->p_cred->pc_ucred, cred0.pc_ucred);
		EXPECT_EQ(cred0.pc_ucred->cr_ref, 2u);
		EXPECT_NE(p2->p_stats, proc0.p_stats);
		EXPECT_EQ(p2->p_stats->pst_start.tv_sec, 1000);
		EXPECT_EQ(p2->p_acflag, AFORK);
		EXPECT_EQ(uvmexp.forks, 1);
		EXPECT_EQ(uvmexp.forks_shared, (r.flags & FORK_SHAREVM) ? 1 : 0);
		w.settle();
	}
}

// A child normally takes a reference to the parent's limit record. It gets a copy when the record
// is marked PL_SHAREMOD or when the CPU soft limit is below the hard one: 10 under 20 copies, 20
// at 20 shares.
TEST(ForkTest, LimitRecordSharedOrCopied)
{
	struct Row {
		const char *what;
		int pl_flags;
		rlim_t cpu_soft, cpu_hard;
		bool copied;
	};
	const Row rows[] = {
		{"plain record is shared", 0, RLIM_INFINITY, RLIM_INFINITY, false},
		{"shared-modify record is copied", PL_SHAREMOD, RLIM_INFINITY, RLIM_INFINITY, true},
		{"CPU soft below hard is copied", 0, 10, 20, true},
		{"CPU soft at hard is shared", 0, 20, 20, false},
	};
	for (const Row &r : rows) {
		ForkWorld w;
		limit0.pl_flags = r.pl_flags;
		limit0.pl_rlimit[RLIMIT_CPU] = {r.cpu_soft, r.cpu_hard};
		int refs = limit0.pl_refcnt;
		proc *p2 = w.fork(0);
		ASSERT_NE(p2, nullptr);
		EXPECT_EQ(p2->p_limit != &limit0, r.copied) << r.what;
		// Sharing adds one reference to limit0. Copying leaves its count alone and gives the new
		// record a count of 1.
		EXPECT_EQ(limit0.pl_refcnt, refs + (r.copied ? 0 : 1)) << r.what;
		if (r.copied) {
			EXPECT_EQ(p2->p_limit->pl_refcnt, 1) << r.what;
			EXPECT_EQ(p2->p_limit->pl_rlimit[RLIMIT_CPU].rlim_cur, r.cpu_soft) << r.what;
			EXPECT_EQ(p2->p_limit->pl_rlimit[RLIMIT_CPU].rlim_max, r.cpu_hard) << r.what;
		}
		w.settle();
		// limit0 is a global record, so its flags and CPU limits are put back for the rows and
		// tests that follow.
		limit0.pl_flags = 0;
		limit0.pl_rlimit[RLIMIT_CPU] = {RLIM_INFINITY, RLIM_INFINITY};
	}
}

TEST(ForkTest, ChildFlagsStateListsAndResults)
{
	ForkWorld w;
	// Only a non-null pointer is needed to stand for a terminal. It points at the world object and
	// must not be used as a vnode.
	struct vnode *fake_tty = reinterpret_cast<struct vnode *>(&w);
	proc0.p_flag |= P_SUGID | P_STOPEXEC | P_TRACED | P_CONTROLT | P_PROFIL;
	session0.s_ttyvp = fake_tty;
	register_t rv[2] = {-1, -1};
	int err;
	proc *p2 = w.fork(0, &err, SIGCHLD, rv);
	ASSERT_NE(p2, nullptr);
	EXPECT_EQ(rv[0], p2->p_pid);
	EXPECT_EQ(rv[1], 0);
	// P_TRACED is the one flag of the five that the child does not get. P_CONTROLT passes on
	// because the session has a terminal vnode.
	EXPECT_EQ(p2->p_flag, P_SUGID | P_STOPEXEC | P_CONTROLT | P_PROFIL);
	EXPECT_EQ(p2->p_exitsig, SIGCHLD);
	EXPECT_EQ(p2->p_stat, SACTIVE);
	EXPECT_EQ(p2->p_nrlwps, 1);
	EXPECT_EQ(p2->p_nlwps, 1);
	lwp *l2 = list_first(&p2->p_lwps);
	ASSERT_NE(l2, nullptr);
	// Runnable but not yet run: w.started stays empty until settle gives the child the processor.
	EXPECT_EQ(l2->l_stat, LSRUN);
	EXPECT_EQ(p2->p_pptr, &proc0);
	// New processes go to the head of the child list and of allproc, but directly after the parent
	// in the process group's list.
	EXPECT_EQ(list_first(&proc0.p_children), p2);
	EXPECT_EQ(list_first(&allproc), p2);
	EXPECT_EQ(list_next(&proc0, &proc::p_pglist), p2);
	EXPECT_EQ(p2->p_pgrp, proc0.p_pgrp);
	EXPECT_STREQ(p2->p_comm, "swapper");
	/* The child starts in child_return with its LWP as the argument. */
	w.settle();
	ASSERT_EQ(w.started.size(), 1u);
	EXPECT_EQ(w.started[0], l2);

	/* Without a terminal vnode in the session there is no controlling terminal. */
	session0.s_ttyvp = nullptr;
	// P_CONTROLT stays set on the parent, so its absence from the next child is due to the missing
	// terminal vnode alone.
	proc0.p_flag &= ~(P_SUGID | P_STOPEXEC | P_TRACED | P_PROFIL);
	proc0.p_flag |= P_STOPFORK;
	proc *p3 = w.fork(0);
	ASSERT_NE(p3, nullptr);
	EXPECT_EQ(p3->p_flag, P_STOPFORK);
	/* P_STOPFORK: the child starts stopped and counts as the parent's stopped child. */
	EXPECT_EQ(p3->p_stat, SSTOP);
	EXPECT_EQ(list_first(&p3->p_lwps)->l_stat, LSSTOP);
	// A stopped LWP is not counted in p_nrlwps, and the settle below does not start it.
	EXPECT_EQ(p3->p_nrlwps, 0);
	EXPECT_EQ(proc0.p_nstopchild, 1u);
	w.settle();
	EXPECT_EQ(w.started.size(), 1u);
	proc0.p_flag &= ~(P_STOPFORK | P_CONTROLT);

	/* FORK_NOWAIT: init is the parent. */
	initproc = p2;
	proc *p4 = w.fork(FORK_NOWAIT);
	ASSERT_NE(p4, nullptr);
	EXPECT_EQ(p4->p_pptr, p2);
	EXPECT_EQ(list_first(&p2->p_children), p4);
	// The head of process 0's list is still p3, so p4 was never left among its children.
	EXPECT_EQ(list_first(&proc0.p_children), p3);
	w.settle();
	// The pointer would otherwise outlive the process it names, which belongs to this world.
	initproc = nullptr;
}

/*
 * The parent moves to a group of its own while fork sleeps for the child's credential
 * record: the child is a member of the group it is linked into, the parent's new one.
 */
TEST(ForkTest, TheChildJoinsTheGroupTheParentIsInAtTheLink)
{
	ForkWorld w;
	proc *p1 = w.fork(0);
	ASSERT_NE(p1, nullptr);
	w.settle();
	ASSERT_EQ(p1->p_pgrp, &pgrp0);
	// The hook runs when the allocation from pcred_pool sleeps, which is in the middle of the
	// fork1 below. A group read before that sleep would be the old one by the time the child is
	// linked.
	vxhost::at_pool_sleep(&pcred_pool, [p1] { ASSERT_EQ(enterpgrp(p1, p1->p_pid, 0), 0); });
	proc *p2 = nullptr;
	register_t rv[2];
	// fork1 is called directly because the parent here is p1, while w.fork forks process 0.
	ASSERT_EQ(fork1(list_first(&p1->p_lwps), 0, SIGCHLD, nullptr, 0, nullptr, nullptr, rv,
	    &p2), 0);
	// Shows that the hook did run. Without this the test could pass with no change of group at
	// all.
	ASSERT_FALSE(vxhost::alloc_sleep_pending());
	struct pgrp *pg = p1->p_pgrp;
	ASSERT_NE(pg, &pgrp0);
	EXPECT_EQ(pg->pg_id, p1->p_pid);
	EXPECT_EQ(p2->p_pgrp, pg);
	EXPECT_EQ(list_next(p1, &proc::p_pglist), p2);
	bool in_old = false;
	for (proc *q = list_first(&pgrp0.pg_members); q != nullptr; q = list_next(q, &proc::p_pglist))
		in_old |= q == p2;
	EXPECT_FALSE(in_old);
	// The job control counts, kept up step by step, are compared with a fresh count over the
	// members of both groups.
	EXPECT_EQ(pg->pg_jobc, procworld::jobc_from_scratch(pg));
	EXPECT_EQ(pgrp0.pg_jobc, procworld::jobc_from_scratch(&pgrp0));
	w.settle();
}

/* With FORK_NOWAIT a child that starts stopped counts among init's stopped children. */
TEST(ForkTest, AStoppedChildOfInitCountsAsInitsStoppedChild)
{
	ForkWorld w;
	proc *init = w.fork(0);
	ASSERT_NE(init, nullptr);
	w.settle();
	initproc = init;
	proc0.p_flag |= P_STOPFORK;
	proc *p2 = w.fork(FORK_NOWAIT);
	// Cleared straight after the fork, as the flag would stop every later child of process 0 too.
	proc0.p_flag &= ~P_STOPFORK;
	ASSERT_NE(p2, nullptr);
	EXPECT_EQ(p2->p_stat, SSTOP);
	EXPECT_EQ(p2->p_pptr, init);
	EXPECT_EQ(init->p_nstopchild, 1u);
	EXPECT_EQ(proc0.p_nstopchild, 0u);
	// init reports it as its stopped child.
	proc *found = nullptr;
	// The child is not traced, so WUNTRACED is needed for its stop to be reported. Reporting it
	// takes it off init's count, which falls from 1 to 0.
	EXPECT_EQ(find_stopped_child(init, -1, WNOHANG | WUNTRACED, &found), 0);
	EXPECT_EQ(found, p2);
	EXPECT_EQ(init->p_nstopchild, 0u);
	initproc = nullptr;
}

/* proc.curproc.stopfork set through sysctl stops the next child; cleared, the next runs. */
TEST(ForkTest, StopforkNodeDecidesHowTheNextChildStarts)
{
	ForkWorld w;
	// The sysctl tree outlives a single world, so its nodes are added only once.
	static bool built;
	if (!built) {
		proc_sysctl_setup(nullptr);
		built = true;
	}
	int path[] = {CTL_PROC, PROC_CURPROC, PROC_PID_STOPFORK};
	// Writes the node without reading the old value. Through lwp0 the current process is process
	// 0, the parent in w.fork, so the setting reaches the next child.
	auto set = [&](int v) {
		return sysctl_dispatch(path, 3, nullptr, nullptr, &v, sizeof(v), path, &lwp0,
		    &sysctl_root);
	};
	ASSERT_EQ(set(1), 0);
	proc *stopped = w.fork(0);
	ASSERT_NE(stopped, nullptr);
	EXPECT_EQ(stopped->p_stat, SSTOP);
	EXPECT_EQ(list_first(&stopped->p_lwps)->l_stat, LSSTOP);
	w.settle();
	EXPECT_TRUE(w.started.empty());

	ASSERT_EQ(set(0), 0);
	proc *running = w.fork(0);
	ASSERT_NE(running, nullptr);
	EXPECT_EQ(running->p_stat, SACTIVE);
	w.settle();
	// Only the second child has started. The first is still stopped, since clearing the node
	// affects later forks and not children already made.
	ASSERT_EQ(w.started.size(), 1u);
	EXPECT_EQ(w.started[0], list_first(&running->p_lwps));
}

TEST(ForkTest, CloneFlags)
{
	struct Row {
		int32_t cflags;
		int error;
		int fork_flags;		/* what the child shows of them */
		int exitsig;
	};
	// The low byte is the exit signal: 63 is accepted, 64 and 0xff are refused. The bits above it
	// are flags. 0x800, sharing signal actions, is refused alone and accepted together with 0x100,
	// sharing the address space. 0x1000 and 0x2000 are refused.
	const Row rows[] = {
		{0x1000, EINVAL, 0, 0},
		{0x2000, EINVAL, 0, 0},
		{0x800, EINVAL, 0, 0},
		{64, EINVAL, 0, 0},
		{0xff, EINVAL, 0, 0},
		{0x100 | 0x800 | 20, 0, FORK_SHAREVM | FORK_SHARESIGS, 20},
		{0x200 | 0x400, 0, FORK_SHARECWD | FORK_SHAREFILES, 0},
		{63, 0, 0, 63},
	};
	for (const Row &r : rows) {
		ForkWorld w;
		int before = nprocs;
		sys___clone_args a{r.cflags, 0};
		register_t rv[2] = {};
		EXPECT_EQ(sys___clone(&lwp0, &a, rv), r.error) << r.cflags;
		if (r.error != 0) {
			// Bad flags are refused before any work: no process is counted and not one of the
			// recorded calls is made.
			EXPECT_EQ(nprocs, before);
			EXPECT_TRUE(vxhost::fork_calls().empty());
			continue;
		}
		// The newest process is at the head of allproc, which is how the child is found from a
		// system call that returns only its pid.
		proc *p2 = list_first(&allproc);
		EXPECT_EQ(rv[0], p2->p_pid);
		EXPECT_EQ(p2->p_exitsig, r.exitsig) << r.cflags;
		bool files_shared = false, cwd_shared = false;
		int sigshare = -1, vmshared = -1;
		for (auto &c : vxhost::fork_calls()) {
			files_shared |= c.name == "fdshare";
			cwd_shared |= c.name == "cwdshare";
			if (c.name == "sigactsinit")
				sigshare = (int)c.value;
			if (c.name == "uvm_proc_fork")
				vmshared = (int)c.value;
		}
		EXPECT_EQ(files_shared, (r.fork_flags & FORK_SHAREFILES) != 0) << r.cflags;
		EXPECT_EQ(cwd_shared, (r.fork_flags & FORK_SHARECWD) != 0) << r.cflags;
		EXPECT_EQ(sigshare != 0, (r.fork_flags & FORK_SHARESIGS) != 0) << r.cflags;
		EXPECT_EQ(vmshared, (r.fork_flags & FORK_SHAREVM) ? 1 : 0) << r.cflags;
		w.settle();
	}
}

// Three entry points that make the parent wait. Only sys___vfork14 also shares the address space;
// sys_vfork and this __clone row give the child a copy.
TEST(ForkTest, VforkReturnsOnlyAfterTheChildLetsGo)
{
	struct Row { sy_call_t *call; int32_t clone_flags; bool shared_vm; };
	const Row rows[] = {
		{sys_vfork, 0, false},
		{sys___vfork14, 0, true},
		{sys___clone, 0x4000 | 20, false},
	};
	for (const Row &r : rows) {
		ForkWorld w;
		// Has the child release its parent when it runs. Without that the system call would stay
		// asleep.
		w.release_vfork = true;
		sys___clone_args a{r.clone_flags, 0};
		register_t rv[2] = {};
		EXPECT_EQ(r.call(&lwp0, &a, rv), 0);
		/* The child ran while the parent slept in "ppwait". */
		ASSERT_EQ(w.started.size(), 1u);
		ASSERT_NE(w.parent_wmesg, nullptr);
		EXPECT_STREQ(w.parent_wmesg, "ppwait");
		proc *p2 = list_first(&allproc);
		EXPECT_EQ(rv[0], p2->p_pid);
		// The child's flag is already clear when the call returns, and that is what ended the
		// parent's wait.
		EXPECT_FALSE(p2->p_flag & P_PPWAIT);
		EXPECT_EQ(uvmexp.forks_waited, 1);
		EXPECT_EQ(uvmexp.forks_shared, r.shared_vm ? 1 : 0);
		w.settle();
	}
	/* fork does not wait. */
	ForkWorld w;
	register_t rv[2] = {};
	EXPECT_EQ(sys_fork(&lwp0, nullptr, rv), 0);
	EXPECT_TRUE(w.started.empty());
	EXPECT_EQ(uvmexp.forks_waited, 0);
	w.settle();
	EXPECT_EQ(w.started.size(), 1u);
}

TEST(ForkTest, ProfilingSwitch)
{
	ForkWorld w;
	proc *p2 = w.fork(0);
	ASSERT_NE(p2, nullptr);
	startprofclock(p2);
	EXPECT_TRUE(p2->p_flag & P_PROFIL);
	startprofclock(p2);	/* counted once */
	// One stop is enough after two starts, and the second stop finds the flag already clear.
	stopprofclock(p2);
	EXPECT_FALSE(p2->p_flag & P_PROFIL);
	stopprofclock(p2);
	w.settle();
}

namespace {
// Arguments in the order in which the functions ran. It is shared by the kthread tests, so each of
// them clears it first.
std::vector<int> ran;
void note_run(void *arg) { ran.push_back((int)(intptr_t)arg); }
// Parks after recording its argument instead of returning, so the thread stays asleep and settle
// can come to an end.
void thread_body(void *arg)
{
	ran.push_back((int)(intptr_t)arg);
	schedworld::park();
}
} // namespace

TEST(KthreadTest, DeferredRequestsRunOnceInOrderThenRunAtOnce)
{
	ForkWorld w;
	ran.clear();
	// While this is 0, requests are only queued. Running the queue sets it, which is why request 4
	// below runs inside its own kthread_create call.
	kthread_create_now = 0;
	for (int i = 1; i <= 3; i++)
		kthread_create(note_run, (void *)(intptr_t)i);
	EXPECT_TRUE(ran.empty());
	kthread_run_deferred_queue();
	EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
	// The first pass emptied the queue, so a second one runs nothing again.
	kthread_run_deferred_queue();
	EXPECT_EQ(ran.size(), 3u);
	kthread_create(note_run, (void *)4);
	EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
	kthread_create_now = 0;
	/* The queue is usable again after it ran empty. */
	kthread_create(note_run, (void *)5);
	kthread_run_deferred_queue();
	EXPECT_EQ(ran.back(), 5);
	kthread_create_now = 0;
}

TEST(KthreadTest, CreateSharesProcessZerosStateAndCutsTheName)
{
	ForkWorld w;
	ran.clear();
	proc *p2 = nullptr;
	// The format gives 27 characters, "abc...z" and "9". The stored name keeps the first 15, a to
	// o, and the terminating null.
	ASSERT_EQ(kthread_create1(thread_body, (void *)7, &p2, "%s%d", "abcdefghijklmnopqrstuvwxyz", 9), 0);
	ASSERT_NE(p2, nullptr);
	EXPECT_STREQ(p2->p_comm, "abcdefghijklmno");
	EXPECT_EQ(p2->p_flag & (P_SYSTEM | P_NOCLDWAIT), P_SYSTEM | P_NOCLDWAIT);
	EXPECT_TRUE(list_first(&p2->p_lwps)->l_flag & L_INMEM);
	EXPECT_EQ(p2->p_pptr, &proc0);
	EXPECT_EQ(p2->p_exitsig, SIGCHLD);
	std::vector<std::string> names;
	for (auto &c : vxhost::fork_calls()) {
		names.push_back(c.name);
		if (c.name == "sigactsinit") {
			EXPECT_NE(c.value, 0);
		}
		if (c.name == "uvm_proc_fork") {
			EXPECT_EQ(c.value, 1);
		}
	}
	// A kernel thread shares files, directories, signal actions and address space with process 0,
	// so fdshare and cwdshare stand where a plain fork has fdcopy and cwdinit.
	EXPECT_EQ(names, (std::vector<std::string>{"ras_fork", "fdshare", "cwdshare",
	    "sigactsinit", "uvm_proc_fork"}));
	/* It starts in its function, not in child_return. */
	w.settle();
	EXPECT_EQ(ran, (std::vector<int>{7}));
	EXPECT_TRUE(w.started.empty());

	/* A short name stays whole; a refused fork is returned as is. */
	proc *p3 = nullptr;
	ASSERT_EQ(kthread_create1(thread_body, nullptr, &p3, "ioflush"), 0);
	EXPECT_STREQ(p3->p_comm, "ioflush");
	w.settle();
	// A full table refuses even root, which owns process 0.
	nprocs = maxproc;
	EXPECT_EQ(kthread_create1(thread_body, nullptr, nullptr, "x"), EAGAIN);
	// The true count again: process 0 and the two threads made above.
	nprocs = 3;
}

// A child counts in its parent's p_nstopchild while it is a zombie or has a stop not yet reported.
// On a move that unit must follow it, or one parent would expect a child it no longer has and the
// other would miss one.
TEST(ReparentTest, StopCountsAndExitSignalFollowTheChild)
{
	struct Row {
		const char *what;
		u_char stat;
		int flag;
		bool to_init;
		int moved;	/* units of p_nstopchild that move */
		int exitsig;	/* afterwards */
	};
	// With counts of 5 and 2 at the start, moving a zombie gives 4 and 3, while an active child or
	// a reported stop leaves them at 5 and 2. A child given to init has its exit signal 30
	// replaced by SIGCHLD.
	const Row rows[] = {
		{"zombie", SZOMB, 0, false, 1, 30},
		{"unreported stop", SSTOP, 0, false, 1, 30},
		{"reported stop", SSTOP, P_WAITED, false, 0, 30},
		{"active", SACTIVE, 0, false, 0, 30},
		{"zombie to init", SZOMB, 0, true, 1, SIGCHLD},
		{"active to init", SACTIVE, 0, true, 0, SIGCHLD},
	};
	for (const Row &r : rows) {
		ForkWorld w;
		// c is forked last and so heads process 0's list. Once it has moved, b is the head there.
		proc *a = w.fork(0), *b = w.fork(0), *c = w.fork(0, nullptr, 30);
		ASSERT_TRUE(a && b && c);
		if (r.to_init)
			initproc = b;
		c->p_stat = r.stat;
		c->p_flag |= r.flag;
		proc0.p_nstopchild = 5;
		b->p_nstopchild = 2;
		int s = proclist_lock_write();
		EXPECT_EQ(proc_reparent(c, b), 0);
		proclist_unlock_write(s);
		EXPECT_EQ(c->p_pptr, b) << r.what;
		EXPECT_EQ(list_first(&b->p_children), c) << r.what;
		EXPECT_EQ(list_first(&proc0.p_children), b) << r.what;
		EXPECT_EQ(proc0.p_nstopchild, 5u - r.moved) << r.what;
		EXPECT_EQ(b->p_nstopchild, 2u + r.moved) << r.what;
		EXPECT_EQ(c->p_exitsig, r.exitsig) << r.what;
		/* Already the parent: nothing changes. */
		EXPECT_EQ(proc_reparent(c, b), 0);
		EXPECT_EQ(b->p_nstopchild, 2u + r.moved) << r.what;
		// The state was only written over a child whose LWP is still runnable, so it is made
		// active again and the counts are cleared before settle runs it.
		c->p_stat = SACTIVE;
		proc0.p_nstopchild = 0;
		initproc = nullptr;
		w.settle();
	}
}

// The four children are the zombies c1 and c2 and the stopped c3 and c4. c2 and c4 have exit
// signal 30, c4 is traced unless the row says otherwise, and c3 has a group of its own.
TEST(WaitTest, FindStoppedChildSelectsByPidGroupSignalAndState)
{
	/* Children forked in order c1..c4 sit on the child list as c4, c3, c2, c1. */
	enum Who { NONE, C1, C2, C3, C4 };
	struct Row {
		const char *what;
		int pid;	/* 0 < pid < 5: that child; -10 - n: minus child n's group */
		int options;
		int error;
		Who child;
		u_int nstop_after;
		bool c4_untraced = false;
		// One unit for each of the two zombies and the two unreported stops.
		u_int nstop_before = 4;
	};
	const int H = WNOHANG;
	// A traced stop is reported without WUNTRACED and despite its exit signal of 30, so c4 wins
	// whenever it matches the pid. Reporting a stop lowers the count from 4 to 3. Finding a zombie
	// leaves it at 4, as the zombie has not been collected yet.
	const Row rows[] = {
		{"any: the traced stop comes first", -1, H, 0, C4, 3},
		{"WNOWAIT leaves it unreported", -1, H | WNOWAIT, 0, C4, 4},
		{"untraced stop needs WUNTRACED", 3, H, 0, NONE, 4},
		{"with WUNTRACED", 3, H | WUNTRACED, 0, C3, 3},
		{"exit signal 30 is skipped", 2, H, ECHILD, NONE, 4},
		{"WALTSIG takes it", 2, H | WALTSIG, 0, C2, 4},
		{"WALLSIG takes it", 2, H | WALLSIG, 0, C2, 4},
		{"WALTSIG skips SIGCHLD children", 1, H | WALTSIG, ECHILD, NONE, 4},
		{"WNOZOMBIE", 1, H | WNOZOMBIE, 0, NONE, 4},
		{"the zombie", 1, H, 0, C1, 4},
		{"group of c3", -13, H | WUNTRACED, 0, C3, 3},
		{"group of c3 without WUNTRACED", -13, H, 0, NONE, 4},
		{"no such pid", 99999, H, ECHILD, NONE, 4},
		{"pid 0: the caller's own group", 0, H, 0, C4, 3},
		/* c4 untraced: c3 is the first child considered, then the zombie c1. */
		{"past an unready child to the zombie", -1, H, 0, C1, 4, true, 4},
		{"nothing counted: the walk stops there", -1, H, 0, NONE, 0, true, 0},
	};
	for (const Row &r : rows) {
		ForkWorld w;
		proc *c[5] = {};
		c[1] = w.fork(0);
		c[2] = w.fork(0, nullptr, 30);
		c[3] = w.fork(0);
		c[4] = w.fork(0, nullptr, 30);
		w.settle();
		c[1]->p_stat = SZOMB;
		c[2]->p_stat = SZOMB;
		c[3]->p_stat = SSTOP;
		c[4]->p_stat = SSTOP;
		if (!r.c4_untraced)
			c[4]->p_flag |= P_TRACED;
		proc0.p_nstopchild = r.nstop_before;
		// Puts c3 alone in a group, while the others stay in the caller's. A search by group can
		// then tell them apart.
		ASSERT_EQ(enterpgrp(c[3], c[3]->p_pid, 0), 0);
		pid_t pid = r.pid;
		// Pids are known only after the forks, so the rows use codes: 3 becomes c3's pid, and -13
		// becomes minus c3's pid, since 13 - 10 = 3. The values -1, 0 and 99999 pass through
		// unchanged.
		if (pid > 0 && pid < 5)
			pid = c[pid]->p_pid;
		else if (pid <= -10)
			pid = -c[-pid - 10]->p_pid;
		// Neither null nor a child, so a null result shows that the function stored it.
		proc *got = reinterpret_cast<proc *>(1);
		EXPECT_EQ(find_stopped_child(&proc0, pid, r.options, &got), r.error) << r.what;
		if (r.error == 0) {
			EXPECT_EQ(got, r.child == NONE ? nullptr : c[r.child]) << r.what;
		}
		EXPECT_EQ(proc0.p_nstopchild, r.nstop_after) << r.what;
		if (r.child == C4 || r.child == C3) {
			// P_WAITED marks a stop as reported so that it is not reported twice. WNOWAIT must
			// leave it clear.
			EXPECT_EQ((c[r.child]->p_flag & P_WAITED) != 0, !(r.options & WNOWAIT)) << r.what;
		}
		for (int i = 1; i <= 4; i++)
			c[i]->p_stat = SACTIVE;
		proc0.p_nstopchild = 0;
	}
}

TEST(WaitTest, WithoutWnohangTheParentSleepsUntilAChildIsReady)
{
	ForkWorld w;
	proc *c1 = w.fork(0);
	w.settle();
	/* A second LWP of process 0 makes the child a zombie while the parent waits. */
	proc0.p_nstopchild = 0;
	const char *slept = nullptr;
	// Runs on the helper LWP while the parent sleeps. The state and the count are changed before
	// the wakeup, because the parent searches its children again as soon as it runs.
	auto body = std::make_unique<std::function<void()>>([&] {
		slept = lwp0.l_wmesg;
		c1->p_stat = SZOMB;
		proc0.p_nstopchild++;
		wakeup(&proc0);
		schedworld::park();
	});
	// The record lives on this stack, so it is taken off process 0's LWP list and out of p_nlwps
	// before the function returns.
	lwp helper{};
	schedworld::init_lwp(&helper, &proc0, PUSER, LSIDL);
	cpu_lwp_fork(&lwp0, &helper, nullptr, 0,
	    [](void *f) { (*static_cast<std::function<void()> *>(f))(); }, body.get());
	// The run queue is changed at raised priority level. The helper does not run here but once the
	// parent goes to sleep in find_stopped_child.
	int s = splhigh();
	setrunnable(&helper);
	splx(s);
	proc *got = nullptr;
	EXPECT_EQ(find_stopped_child(&proc0, -1, 0, &got), 0);
	EXPECT_EQ(got, c1);
	EXPECT_STREQ(slept, "wait");
	c1->p_stat = SACTIVE;
	proc0.p_nstopchild = 0;
	list_remove(&helper, &lwp::l_sibling);
	proc0.p_nlwps--;
}

namespace {

/* Children made as fork leaves them (no host LWPs), turned into zombies as exit would. */
struct WaitWorld : ForkWorld {
	// Owns the LWP records that the children's lists point to, so they last as long as the world
	// does.
	std::vector<std::unique_ptr<lwp>> ls;
	proc *child(proc *parent)
	{
		ls.push_back(std::make_unique<lwp>());
		proc *c = procworld::spawn(parent, ls.back().get());
		c->p_exitsig = SIGCHLD;
		return c;
	}
	// Leaves c as a finished exit would: no LWP, a usage record of its own, limits and statistics
	// released, moved from the list of live processes to zombproc, and counted in the parent's
	// p_nstopchild. That last step is needed for a wait to find it.
	void zombie(proc *c, uint16_t xstat, vx::timeval utime, u_int estcpu)
	{
		lwp *l = list_first(&c->p_lwps);
		list_remove(l, &lwp::l_sibling);
		c->p_nlwps = c->p_nrlwps = 0;
		c->p_ru = static_cast<vx::rusage *>(pool_get(&rusage_pool, PR_MAYSLEEP));
		*c->p_ru = {};
		c->p_ru->ru_utime = utime;
		c->p_ru->ru_nsignals = 7;
		limfree(c->p_limit);
		pstatsfree(c->p_stats);
		c->p_limit = nullptr;
		c->p_stats = nullptr;
		c->p_estcpu = estcpu;
		list_remove(c, &proc::p_list);
		list_insert_head(&zombproc, c, &proc::p_list);
		c->p_stat = SZOMB;
		c->p_xstat = xstat;
		c->p_pptr->p_nstopchild++;
	}
	struct Result { int error; register_t pid; int32_t status; vx::rusage ru; };
	// Calls sys_wait4 as the given process with its results in simulated user memory. The status
	// starts at -1, so an untouched one is recognisable. A null usage address is passed when
	// want_ru is false. The caller must still have an LWP.
	Result wait(proc *caller, pid_t pid, int options, bool want_ru = true, bool fault = false)
	{
		auto *st = vxhost::user_new<int32_t>();
		auto *ru = static_cast<vx::rusage *>(vxhost::user_low(sizeof(vx::rusage)));
		*st = -1;
		*ru = {};
		// Only the status word faults. The range is cleared after the call so that the next one
		// can write there.
		if (fault)
			vxhost::set_user_fault(st, st + 1);
		sys_wait4_args a{pid, vxhost::uaddr(st), options, want_ru ? vxhost::uaddr(ru) : 0};
		register_t rv[2] = {-1, -1};
		lwp *l = caller == &proc0 ? &lwp0 : list_first(&caller->p_lwps);
		int e = sys_wait4(l, &a, rv);
		vxhost::clear_user_fault();
		return {e, rv[0], *st, *ru};
	}
};

} // namespace

TEST(WaitTest, Wait4CollectsAZombieWithItsStatusAndUsage)
{
	// A normal exit keeps its code in the high byte, so 0x300 is exit 3. A death by signal keeps
	// the number in the low seven bits and 0x80 for a core: 0x8b is 0x80 + 11.
	const struct { uint16_t xstat; const char *what; } rows[] = {
		{0x300, "exit 3"}, {0x8b, "signal 11 with a core"}, {0x9, "signal 9"},
	};
	for (const auto &r : rows) {
		WaitWorld w;
		int procs = nprocs, count = proccount(0);
		proc0.p_estcpu = 30;
		// Cleared so that the sums checked below are those of this one child.
		proc0.p_stats->pst_cru = {};
		proc *c = w.child(&proc0);
		// Kept in a variable because the process record is given up when the child is collected.
		pid_t pid = c->p_pid;
		w.zombie(c, r.xstat, {2, 500}, 10);
		auto res = w.wait(&proc0, -1, 0);
		EXPECT_EQ(res.error, 0) << r.what;
		EXPECT_EQ(res.pid, pid) << r.what;
		EXPECT_EQ(res.status, r.xstat) << r.what;
		EXPECT_EQ(res.ru.ru_utime.tv_sec, 2) << r.what;
		EXPECT_EQ(res.ru.ru_utime.tv_usec, 500) << r.what;
		EXPECT_EQ(res.ru.ru_nsignals, 7) << r.what;
		/* Collected: counts back, usage in the parent's children's record. */
		EXPECT_EQ(p_find(pid, PFIND_ZOMBIE), nullptr) << r.what;
		EXPECT_TRUE(list_empty(&zombproc)) << r.what;
		EXPECT_EQ(nprocs, procs) << r.what;
		EXPECT_EQ(proccount(0), count) << r.what;
		EXPECT_EQ(proc0.p_nstopchild, 0u) << r.what;
		EXPECT_EQ(proc0.p_stats->pst_cru.ru_utime.tv_sec, 2) << r.what;
		EXPECT_EQ(proc0.p_stats->pst_cru.ru_nsignals, 7) << r.what;
		EXPECT_EQ(proc0.p_estcpu, 36u) << r.what;	/* 30 + 10, at most 36 */
		// No children are left, so the answer is ECHILD and not the 0 that WNOHANG gives when a
		// child exists but is not ready.
		EXPECT_EQ(w.wait(&proc0, -1, WNOHANG).error, ECHILD) << r.what;
	}
}

TEST(WaitTest, Wait4StoppedChildOptionsAndErrors)
{
	WaitWorld w;
	proc *c = w.child(&proc0);
	/* Options: only the four user bits. */
	EXPECT_EQ(w.wait(&proc0, -1, 16).error, EINVAL);
	EXPECT_EQ(w.wait(&proc0, -1, -1).error, EINVAL);
	// find_stopped_child takes WNOWAIT from callers in the kernel, but the system call refuses it.
	EXPECT_EQ(w.wait(&proc0, -1, WNOWAIT).error, EINVAL);
	/* Nothing ready with WNOHANG: 0 and no pid. */
	auto res = w.wait(&proc0, -1, WNOHANG);
	EXPECT_EQ(res.error, 0);
	EXPECT_EQ(res.pid, 0);
	/* A stopped child, once. */
	c->p_stat = SSTOP;
	c->p_xstat = 17;
	proc0.p_nstopchild++;
	res = w.wait(&proc0, -1, WUNTRACED | WNOHANG);
	EXPECT_EQ(res.error, 0);
	EXPECT_EQ(res.pid, c->p_pid);
	// A stop is shown as 0x7f in the low byte with the signal above it: 17 gives 0x117f.
	EXPECT_EQ(res.status, (17 << 8) | 0x7f);
	res = w.wait(&proc0, -1, WUNTRACED | WNOHANG);
	// The stop was marked as reported by the call before, so it is not returned again.
	EXPECT_EQ(res.pid, 0);
	c->p_stat = SACTIVE;

	/* A failed copy-out leaves the zombie to be collected again. */
	pid_t pid = c->p_pid;
	w.zombie(c, 0x100, {0, 0}, 0);
	res = w.wait(&proc0, -1, 0, true, true);
	EXPECT_EQ(res.error, EFAULT);
	EXPECT_EQ(p_find(pid, PFIND_ZOMBIE), c);
	// The failed call has released nothing and the child is still counted, so the retry below can
	// find it.
	EXPECT_EQ(proc0.p_nstopchild, 1u);
	res = w.wait(&proc0, pid, 0, false);
	EXPECT_EQ(res.error, 0);
	EXPECT_EQ(res.status, 0x100);
	EXPECT_EQ(p_find(pid, PFIND_ZOMBIE), nullptr);
	EXPECT_EQ(w.wait(&proc0, -1, 0).error, ECHILD);
}

// A group is selected by a negative pid. If pid 0 were simply replaced by minus the caller's group
// id, group 1 would give -1, which means any child, and the zombie of the other group would be
// collected.
TEST(WaitTest, PidZeroIsTheCallersGroupEvenWhenItsIdIsOne)
{
	WaitWorld w;
	proc *g = w.child(&proc0);
	ASSERT_EQ(g->p_pid, 1);
	/* As g: group 1 in a session of its own, and another group for one child. */
	curlwp = list_first(&g->p_lwps);
	// The results are kept and asserted only after curlwp is lwp0 again, because a failing ASSERT
	// returns at once and would leave curlwp on g's LWP.
	int e1 = enterpgrp(g, 1, 1);
	// Both children start in g's group, and the next call moves only other out of it.
	proc *same = w.child(g), *other = w.child(g);
	int e2 = enterpgrp(other, other->p_pid, 0);
	curlwp = &lwp0;
	ASSERT_EQ(e1, 0);
	ASSERT_EQ(e2, 0);
	ASSERT_EQ(same->p_pgrp, g->p_pgrp);
	w.zombie(other, 0x200, {0, 0}, 0);
	w.zombie(same, 0x100, {0, 0}, 0);
	/* The zombie of another group is first on the list, but pid 0 passes over it. */
	auto res = w.wait(g, 0, WNOHANG);
	EXPECT_EQ(res.error, 0);
	EXPECT_EQ(res.pid, same->p_pid);
	// g still has a zombie child, but not in its own group, so for pid 0 there is no child to wait
	// for.
	EXPECT_EQ(w.wait(g, 0, WNOHANG).error, ECHILD);
	pid_t opid = other->p_pid;
	// With -1 the group no longer matters, and the zombie passed over twice is collected.
	res = w.wait(g, -1, WNOHANG);
	EXPECT_EQ(res.pid, opid);
	EXPECT_EQ(res.status, 0x200);
}
