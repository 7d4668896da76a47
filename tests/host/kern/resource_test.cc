// Resource limits and usage: setting limits with their clamps and the stack mapping,
// copy on write of shared limits, the run-time split, nice values and per-user counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proc_world.h"
#include "../uvm/uvm_space_fixture.h"

#include "kern/filedesc.h"
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "uvm/uvm_extern.h"
#include "machine/vmparam.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

using namespace vx;

namespace {

constexpr int64_t MB = 1024 * 1024;
constexpr int64_t INF = RLIM_INFINITY;

class ResourceTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		vxhost::proc_reset();
		boot();
	}
	void TearDown() override { vx::curlwp = nullptr; }

	/* Process 0's limits as the VM start-up leaves them, and a child sharing them. */
	void boot()
	{
		spacefix::boot();	/* the kernel allocator the process records come from */
		w.boot();
		// The limits are written before the spawn, so the child starts out with them. The
		// file-size pair is small and has its soft value below the hard one, leaving room to raise
		// and lower either.
		limit0.pl_rlimit[RLIMIT_DATA] = { 128 * MB, maxdmap };
		limit0.pl_rlimit[RLIMIT_STACK] = { 2 * MB, maxsmap };
		limit0.pl_rlimit[RLIMIT_FSIZE] = { 1000, 2000 };
		child = w.spawn(&proc0);
	}

	/* Makes p an ordinary user's process (real and effective uid 100). */
	void unprivileged(struct proc *p)
	{
		(void)chgproccnt(p->p_cred->p_ruid, -1);
		(void)chgproccnt(100, 1);
		// The process count was moved from the old real uid to 100 just above, while p_ruid still
		// named the old user. Swapping the order would take the count from the wrong user.
		p->p_cred->p_ruid = 100;
		// The credentials may be shared with other processes, so the effective uid is changed in a
		// private copy.
		p->p_cred->pc_ucred = crcopy(p->p_cred->pc_ucred);
		p->p_cred->pc_ucred->cr_uid = 100;
	}

	ProcWorld w;
	struct proc *child = nullptr;
};

// One setrlimit call and its outcome. stack_pages is the size the stack is said to have already,
// and protects lists the address ranges, end excluded, whose protection must differ afterwards
// from what stack_space mapped.
struct LimitRow {
	const char *what;
	int which;
	int64_t cur, max;
	bool super;
	int32_t stack_pages;
	int error;
	int64_t want_cur, want_max;	/* stored afterwards (for valid indices) */
	// Here prot is the raw value: 3 is read and write, 0 is no access.
	struct Protect { unsigned long start, end; int prot; };
	std::vector<Protect> protects;
};

/*
 * A space whose stack region is mapped as after exec with a 2 MB soft limit: the top
 * 2 MB readable and writable, the rest of the 32 MB region inaccessible.
 */
struct vmspace *stack_space(int32_t stack_pages)
{
	struct vmspace *vm = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
	const vaddr_t top = USRSTACK;
	// The lower mapping covers top - 32 MB up to top - 2 MB. The call after it starts exactly
	// where this one ends, so the two never overlap.
	spacefix::map_anon(vm, top - 32 * MB, (int)(30 * MB / PAGE_SIZE), VM_PROT_NONE, INH_COPY,
	    true);
	spacefix::map_anon(vm, top - 2 * MB, (int)(2 * MB / PAGE_SIZE), VM_PROT_READ | VM_PROT_WRITE,
	    INH_COPY, true);
	// The size a new soft limit is checked against. With 100 pages of 4096 bytes the stack holds
	// 409600 bytes, so a soft limit of 200000 is refused.
	vm->vm_stack_pages = stack_pages;
	return vm;
}

int prot_at(struct vmspace *vm, vaddr_t va)
{
	struct uvm_map_entry *e;
	// An unmapped address gives -1, which no protection value equals, so a lost mapping fails the
	// comparison.
	return uvm_map_lookup_entry(&vm->vm_map, va, &e) ? e->prot : -1;
}

TEST_F(ResourceTest, SetLimitTable)
{
	const unsigned long top = USRSTACK;
	// Too large a request is clamped, not refused: 1 GB of data becomes 512 MB and 64 MB of stack
	// becomes 32 MB. A soft stack limit is rounded up to whole pages, so 100000 becomes 25 * 4096
	// = 102400. Raising it opens the pages between the old and the new limit, and lowering it
	// closes them; 2 MB - 100 rounds back to 2 MB and touches nothing.
	const std::vector<LimitRow> rows = {
		{ "soft above hard", RLIMIT_CPU, 10, 5, true, 0, EINVAL, INF, INF, {} },
		{ "unprivileged hard raise", RLIMIT_FSIZE, 1000, 3000, false, 0, EPERM, 1000, 2000, {} },
		{ "privileged hard raise", RLIMIT_FSIZE, 1000, 3000, true, 0, 0, 1000, 3000, {} },
		{ "unprivileged lowering", RLIMIT_FSIZE, 500, 1000, false, 0, 0, 500, 1000, {} },
		{ "negative soft", RLIMIT_FSIZE, -1, 1000, true, 0, EINVAL, 1000, 2000, {} },
		{ "negative hard", RLIMIT_FSIZE, 1, -1, true, 0, EINVAL, 1000, 2000, {} },
		{ "index 10", 10, 1, 1, true, 0, EINVAL, 0, 0, {} },
		{ "negative index", -1, 1, 1, true, 0, EINVAL, 0, 0, {} },
		{ "data 1 GB", RLIMIT_DATA, 1024 * MB, 1024 * MB, true, 0, 0, 512 * MB, 512 * MB, {} },
		{ "processes", RLIMIT_NPROC, 100000, 100000, true, 0, 0, 532, 532, {} },
		{ "descriptors", RLIMIT_NOFILE, 1000000, 1000000, true, 0, 0, 1772, 1772, {} },
		{ "stack 64 MB opens the stack", RLIMIT_STACK, 64 * MB, 64 * MB, true, 0, 0,
		    32 * MB, 32 * MB, { { top - 32 * MB, top - 2 * MB, 3 } } },
		{ "stack soft 100000 rounds up and closes", RLIMIT_STACK, 100000, 32 * MB, true, 0, 0,
		    102400, 32 * MB, { { top - 2 * MB, top - 102400, 0 } } },
		{ "stack below the current stack", RLIMIT_STACK, 200000, 32 * MB, true, 100, EINVAL,
		    2 * MB, 32 * MB, {} },
		{ "stack soft unchanged after rounding: no protection change", RLIMIT_STACK,
		    2 * MB - 100, 32 * MB, true, 0, 0, 2 * MB, 32 * MB, {} },
		/* Kept as it stands: the rounded soft limit may exceed an unrounded hard one. */
		{ "stack soft = hard = 100000", RLIMIT_STACK, 100000, 100000, true, 0, 0,
		    102400, 100000, { { top - 2 * MB, top - 102400, 0 } } },
	};
	for (const LimitRow &r : rows) {
		SCOPED_TRACE(r.what);
		// Every row gets fresh limits and a fresh child, so the rows don't depend on each other's
		// order.
		boot();
		vxhost::proc_reset();
		// The space is rebuilt too, since a stack row changes its protections.
		child->p_vmspace = stack_space(r.stack_pages);
		if (!r.super)
			unprivileged(child);
		// The system call takes a user address, so the record is placed in memory from user_low
		// and passed through uaddr.
		struct vx::rlimit *limit = static_cast<struct vx::rlimit *>(vxhost::user_low(sizeof(struct vx::rlimit)));
		*limit = { r.cur, r.max };
		struct sys_setrlimit_args a = { r.which, vxhost::uaddr(limit) };
		EXPECT_EQ(w.call(child, sys_setrlimit, &a), r.error);
		// As an unsigned number the index -1 becomes huge, so one comparison leaves out both -1
		// and 10, which have no stored limit to look at.
		if ((u_int)r.which < RLIM_NLIMITS) {
			EXPECT_EQ(child->p_limit->pl_rlimit[r.which].rlim_cur, r.want_cur);
			EXPECT_EQ(child->p_limit->pl_rlimit[r.which].rlim_max, r.want_max);
			// Reads back into the same buffer. After a refused call it still holds the rejected
			// values, so the check below passes only if getrlimit really wrote the stored ones.
			struct sys_getrlimit_args g = { r.which, vxhost::uaddr(limit) };
			ASSERT_EQ(w.call(child, sys_getrlimit, &g), 0);
			EXPECT_EQ(limit->rlim_cur, r.want_cur);
		}
		/* The stack region's protection at each boundary page that any row moves. */
		const unsigned long probes[] = { top - 32 * MB, top - 2 * MB - PAGE_SIZE, top - 2 * MB,
			top - 102400 - PAGE_SIZE, top - 102400, top - PAGE_SIZE };
		// The expected protection starts as stack_space mapped it and is then overridden by the
		// row's ranges. In the 64 MB row the probe at top - 2 MB - PAGE_SIZE turns from no access
		// to read and write.
		for (unsigned long va : probes) {
			int want = va < top - 2 * MB ? VM_PROT_NONE : VM_PROT_READ | VM_PROT_WRITE;
			for (const auto &pr : r.protects)
				if (va >= pr.start && va < pr.end)
					want = pr.prot;
			EXPECT_EQ(prot_at(child->p_vmspace, va), want) << std::hex << va;
		}
		// The space belongs to this row alone, and the pointer is cleared so that the child
		// doesn't keep a freed one.
		uvmspace_free(child->p_vmspace);
		child->p_vmspace = nullptr;
		/* The parent's shared record is never changed. */
		EXPECT_EQ(limit0.pl_rlimit[RLIMIT_FSIZE].rlim_max, 2000);
		// Holds also for rows that changed the child's stack limit, because the change went to the
		// child's copy.
		EXPECT_EQ(limit0.pl_rlimit[RLIMIT_STACK].rlim_cur, 2 * MB);
		EXPECT_EQ(limit0.pl_rlimit[RLIMIT_DATA].rlim_max, maxdmap);
	}
	// The index is judged before the address is used, so the zero address still gives EINVAL.
	struct sys_getrlimit_args g = { 10, 0 };
	EXPECT_EQ(w.call(child, sys_getrlimit, &g), EINVAL);
}

TEST_F(ResourceTest, SharedLimitsAreCopiedOnWrite)
{
	ASSERT_EQ(child->p_limit, &limit0);
	// One reference is process 0's and the other the child's.
	ASSERT_EQ(limit0.pl_refcnt, 2);
	struct vx::rlimit same = limit0.pl_rlimit[RLIMIT_FSIZE];
	EXPECT_EQ(dosetrlimit(child, child->p_cred, RLIMIT_FSIZE, &same), 0);
	EXPECT_EQ(child->p_limit, &limit0);	/* nothing changed, nothing copied */

	struct vx::rlimit lower = { 10, 20 };
	EXPECT_EQ(dosetrlimit(child, child->p_cred, RLIMIT_FSIZE, &lower), 0);
	EXPECT_NE(child->p_limit, &limit0);
	// The copy starts with the child as its one holder, and the child's reference to limit0 is
	// given back, leaving 1 there.
	EXPECT_EQ(child->p_limit->pl_refcnt, 1);
	EXPECT_EQ(limit0.pl_refcnt, 1);
	EXPECT_EQ(child->p_limit->pl_corename, defcorename);

	/* A record marked for shared changes is changed in place. */
	struct proc *grandchild = w.spawn(child);
	// Set after the spawn, while both processes hold the record. Without the flag the call below
	// would give the grandchild a copy and leave the child's soft limit at 10.
	child->p_limit->pl_flags |= PL_SHAREMOD;
	struct vx::rlimit lowest = { 5, 20 };
	EXPECT_EQ(dosetrlimit(grandchild, grandchild->p_cred, RLIMIT_FSIZE, &lowest), 0);
	EXPECT_EQ(grandchild->p_limit, child->p_limit);
	EXPECT_EQ(child->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_cur, 5);
}

/* A set-id change drops a private core-name pattern, copying a shared record first. */
TEST_F(ResourceTest, SugidDropsAPrivateCoreName)
{
	// The fresh copy comes with one reference, which the child takes over below once it has given
	// up its own on limit0.
	struct plimit *mine = limcopy(&limit0);
	// The pattern and its terminating null take 7 of the 8 bytes.
	mine->pl_corename = static_cast<char *>(malloc(8, M_TEMP, M_WAITOK));
	std::strcpy(mine->pl_corename, "x.core");
	limfree(child->p_limit);
	child->p_limit = mine;
	struct proc *grandchild = w.spawn(child);	/* shares mine */
	p_sugid(grandchild);
	EXPECT_TRUE(grandchild->p_flag & P_SUGID);
	EXPECT_NE(grandchild->p_limit, mine);
	EXPECT_EQ(grandchild->p_limit->pl_corename, defcorename);
	EXPECT_STREQ(mine->pl_corename, "x.core");
	// The grandchild dropped its reference on copying, and the child's own pattern was left alone.
	EXPECT_EQ(mine->pl_refcnt, 1);
	// Forces the count to zero, so that the next release would take it to -1.
	mine->pl_refcnt = 0;
	EXPECT_THROW(limfree(mine), vxhost::Panic);	/* below zero */
}

// ---- Usage. ----

struct RunRow {
	// Times are in microseconds; ut, st and it are the user, system and interrupt tick counts that
	// set the proportions.
	const char *what;
	int64_t rtime_us;
	uint64_t ut, st, it;
	long long oncpu_us;
	int64_t want_u, want_s, want_i;
};

TEST_F(ResourceTest, RunTimeSplit)
{
	// The run time is shared out by ticks: 10 s at 3 to 1 gives 7.5 s and 2.5 s. With no ticks at
	// all it is halved between user and system, which also avoids dividing by zero. In the last
	// row 518400000000 us over 51840000 ticks is 10000 us a tick, so 40000000 user ticks give
	// 400000000000 us.
	const int64_t day = 86400LL * 1000000;
	const RunRow rows[] = {
		{ "no ticks: half and half", 1000000, 0, 0, 0, 0, 500000, 500000, 0 },
		{ "split by ticks", 10000000, 3, 1, 0, 0, 7500000, 2500000, 0 },
		{ "interrupt share", 9000000, 1, 1, 1, 0, 3000000, 3000000, 3000000 },
		{ "running now adds its period", 1000000, 1, 1, 0, 1000000, 1000000, 1000000, 0 },
		/* 6 days of microseconds times 4e7 ticks overflows 64 bits. */
		{ "past the product's overflow", 6 * day, 40000000, 10000000, 1840000, 0,
		    400000000000LL, 100000000000LL, 18400000000LL },
	};
	struct lwp *l = w.lwp_of(child);
	for (const RunRow &r : rows) {
		SCOPED_TRACE(r.what);
		child->p_rtime = { (vx::time_t)(r.rtime_us / 1000000), (vx::suseconds_t)(r.rtime_us % 1000000) };
		child->p_uticks = r.ut;
		child->p_sticks = r.st;
		child->p_iticks = r.it;
		// Only an lwp on a processor has a period still running. In the fourth row that 1 s is
		// added to the stored 1 s, and the 2 s are split evenly.
		l->l_stat = r.oncpu_us ? LSONPROC : LSSLEEP;
		vxhost::oncpu_usec = r.oncpu_us;
		struct vx::timeval u, s, i;
		calcru(child, &u, &s, &i);
		EXPECT_EQ((int64_t)u.tv_sec * 1000000 + u.tv_usec, r.want_u);
		EXPECT_EQ((int64_t)s.tv_sec * 1000000 + s.tv_usec, r.want_s);
		EXPECT_EQ((int64_t)i.tv_sec * 1000000 + i.tv_usec, r.want_i);
		// The microseconds must be carried into seconds; the sums above would not notice a missing
		// carry.
		EXPECT_LT(u.tv_usec, 1000000);
		calcru(child, &u, &s, nullptr);		/* the interrupt time is optional */
	}
	// The product doesn't fit in 64 bits, yet the quotient does, so the intermediate must be
	// wider. The third case is 2^63 * 1.5 = 2^63 + 2^62.
	EXPECT_EQ(muldiv64(~0ull, ~0ull - 1, ~0ull), ~0ull - 1);
	EXPECT_EQ(muldiv64(7, 3, 2), 10u);		/* 21 / 2, truncated */
	EXPECT_EQ(muldiv64(1ull << 63, 6, 4), (1ull << 63) + (1ull << 62));
}

TEST_F(ResourceTest, GetrusageAndRuadd)
{
	struct vx::rusage *out = static_cast<struct vx::rusage *>(vxhost::user_low(sizeof(struct vx::rusage)));
	// A non-zero fill, so that the zeros found below must have been written by the call.
	std::memset(out, 0x77, sizeof(*out));
	struct sys_getrusage_args a = { RUSAGE_CHILDREN, vxhost::uaddr(out) };
	ASSERT_EQ(w.call(child, sys_getrusage, &a), 0);
	struct vx::rusage zero{};
	EXPECT_EQ(std::memcmp(out, &zero, sizeof(zero)), 0);	/* no child reaped */

	// No ticks are recorded, so the 2 s split into 1 s of user and 1 s of system time.
	child->p_rtime = { 2, 0 };
	a.who = RUSAGE_SELF;
	ASSERT_EQ(w.call(child, sys_getrusage, &a), 0);
	EXPECT_EQ(out->ru_utime.tv_sec, 1);
	EXPECT_EQ(out->ru_stime.tv_sec, 1);
	a.who = 1;
	EXPECT_EQ(w.call(child, sys_getrusage, &a), EINVAL);

	struct vx::rusage x{}, y{};
	x.ru_utime = { 1, 600000 };
	y.ru_utime = { 2, 500000 };
	x.ru_stime = { 0, 999999 };
	y.ru_stime = { 0, 1 };
	x.ru_maxrss = 10;
	y.ru_maxrss = 7;
	x.ru_ixrss = 1;
	y.ru_ixrss = 2;
	x.ru_nivcsw = 5;
	y.ru_nivcsw = 6;
	// Times add with a carry: 600000 + 500000 us is one second and 100000 us, making 1 + 2 + 1 = 4
	// s, and 999999 + 1 carries to exactly 1 s. The peak resident size takes the larger value
	// instead of the sum, while the other counters add.
	ruadd(&x, &y);
	EXPECT_EQ(x.ru_utime.tv_sec, 4);
	EXPECT_EQ(x.ru_utime.tv_usec, 100000);
	EXPECT_EQ(x.ru_stime.tv_sec, 1);
	EXPECT_EQ(x.ru_stime.tv_usec, 0);
	EXPECT_EQ(x.ru_maxrss, 10);
	EXPECT_EQ(x.ru_ixrss, 3);
	EXPECT_EQ(x.ru_nivcsw, 11);
}

// ---- Priorities. ----

TEST_F(ResourceTest, PriorityCalls)
{
	struct proc *a = w.spawn(&proc0);
	register_t rv[2] = {};
	struct sys_setpriority_args sp = { 0, 0, 30 };		/* process, self */
	ASSERT_EQ(w.call(a, sys_setpriority, &sp), 0);
	// Nice values are stored with 20 added. The request for 30 is clamped to 20 and stored as 40,
	// and getpriority takes the 20 off again.
	EXPECT_EQ(a->p_nice, 40);
	ASSERT_EQ(vxhost::priority_resets().size(), 1u);
	EXPECT_EQ(vxhost::priority_resets()[0], a);
	struct sys_getpriority_args gp = { 0, a->p_pid };
	ASSERT_EQ(w.call(child, sys_getpriority, &gp, rv), 0);
	EXPECT_EQ(rv[0], 20);

	/* The group answers the smallest nice value of its members. */
	gp = { 1, 0 };
	ASSERT_EQ(w.call(a, sys_getpriority, &gp, rv), 0);
	// Process a stands at 20, but the others in its group are still at 0, and the smallest wins.
	EXPECT_EQ(rv[0], 0);

	unprivileged(a);
	// A value of 5 would be stored as 25, below the present 40.
	sp = { 0, 0, 5 };
	EXPECT_EQ(w.call(a, sys_setpriority, &sp), EACCES);	/* lowering needs rights */
	EXPECT_EQ(a->p_nice, 40);
	sp = { 0, (int32_t)child->p_pid, 20 };
	EXPECT_EQ(w.call(a, sys_setpriority, &sp), EPERM);	/* someone else's */

	gp = { 2, 4242 };					/* a user without processes */
	EXPECT_EQ(w.call(a, sys_getpriority, &gp, rv), ESRCH);
	gp = { 2, 100 };
	ASSERT_EQ(w.call(child, sys_getpriority, &gp, rv), 0);
	// Process a is the one process of user 100, so its own value is the answer.
	EXPECT_EQ(rv[0], 20);
	gp = { 0, 999 };
	EXPECT_EQ(w.call(a, sys_getpriority, &gp, rv), ESRCH);
	gp = { 3, 0 };
	EXPECT_EQ(w.call(a, sys_getpriority, &gp, rv), EINVAL);
	sp = { 0, 0, -100 };
	ASSERT_EQ(w.call(child, sys_setpriority, &sp), 0);	/* clamped to -20 */
	EXPECT_EQ(child->p_nice, 0);
}

TEST_F(ResourceTest, PerUserCounts)
{
	EXPECT_EQ(chgproccnt(77, 0), 0);
	EXPECT_EQ(chgproccnt(77, 1), 1);
	// uihash is the mask of the hash table, so adding uihash + 1 lands in the same bucket. The two
	// users' counts must still stay apart.
	EXPECT_EQ(chgproccnt(77 + (int)uihash + 1, 1), 1);	/* same bucket, other user */
	EXPECT_EQ(chgproccnt(77, 2), 3);
	// At zero the user's record goes away, which is why one more decrement further down panics.
	EXPECT_EQ(chgproccnt(77, -3), 0);
	EXPECT_EQ(chgproccnt(77 + (int)uihash + 1, -1), 0);
	EXPECT_THROW(chgproccnt(77, -1), vxhost::Panic);	/* lost user */
	u_long hiwat = 0;
	EXPECT_EQ(chgsbsize(nullptr, &hiwat, 4096, INF), 1);
	EXPECT_EQ(hiwat, 4096u);
}

/* Process 0's limits as the start-up sets them. */
TEST_F(ResourceTest, ProcessZeroLimits)
{
	// With 1000 free pages of 4096 bytes the memory limits become 4096000, and the soft limit on
	// locked memory a third of that, 1365333.
	uvmexp.free = 1000;
	proc0_limits();
	const struct vx::rlimit *rl = limit0.pl_rlimit;
	EXPECT_EQ(rl[RLIMIT_CPU].rlim_cur, INF);
	EXPECT_EQ(rl[RLIMIT_NOFILE].rlim_max, 1772);
	EXPECT_EQ(rl[RLIMIT_NOFILE].rlim_cur, 64);
	EXPECT_EQ(rl[RLIMIT_NPROC].rlim_max, 532);
	EXPECT_EQ(rl[RLIMIT_NPROC].rlim_cur, 160);
	EXPECT_EQ(rl[RLIMIT_RSS].rlim_max, 4096000);
	EXPECT_EQ(rl[RLIMIT_MEMLOCK].rlim_max, 4096000);
	EXPECT_EQ(rl[RLIMIT_MEMLOCK].rlim_cur, 1365333);
	EXPECT_EQ(rl[RLIMIT_RSS].rlim_cur, INF);
	EXPECT_EQ(limit0.pl_corename, defcorename);
	EXPECT_STREQ(defcorename, "%n.core");
	EXPECT_EQ(limit0.pl_refcnt, 1);

	EXPECT_EQ(proc0.p_stat, SACTIVE);
	EXPECT_EQ(proc0.p_nice, 20);
	EXPECT_EQ(proc0.p_flag, 0x20200);
	EXPECT_STREQ(proc0.p_comm, "swapper");
	EXPECT_EQ(proc0.p_emul, &emul_vorlix);
	EXPECT_EQ(proc0.p_nlwps, 1);
	EXPECT_EQ(proc0.p_nrlwps, 1);
	EXPECT_EQ(lwp0.l_flag, L_INMEM);
	EXPECT_EQ(lwp0.l_stat, LSONPROC);
	EXPECT_EQ(proc0.p_cred, &cred0);
	EXPECT_EQ(cred0.p_refcnt, 1);
	EXPECT_EQ(cred0.pc_ucred->cr_ngroups, 1u);
	EXPECT_EQ(cred0.pc_ucred->cr_uid, 0u);
	EXPECT_EQ(proc0.p_stats, &pstat0);
	// An empty table on its embedded slots, and a record without directories yet.
	ASSERT_EQ(proc0.p_fd, &filedesc0.fd_fd);
	EXPECT_EQ(filedesc0.fd_fd.fd_refcount, 1);
	// -1 says that no descriptor is open, since 0 would name the first slot.
	EXPECT_EQ(filedesc0.fd_fd.fd_lastfile, -1);
	EXPECT_EQ(filedesc0.fd_fd.fd_knsize, -1);
	EXPECT_EQ(filedesc0.fd_fd.fd_nslots, 20);
	EXPECT_EQ(filedesc0.fd_fd.fd_ofiles, filedesc0.fd_dfiles);
	ASSERT_EQ(proc0.p_cwdi, &cwdi0);
	EXPECT_EQ(cwdi0.cwdi_umask, 022);
	EXPECT_EQ(cwdi0.cwdi_refcount, 1);
	EXPECT_EQ(cwdi0.cwdi_curdir, nullptr);
}

} // namespace
