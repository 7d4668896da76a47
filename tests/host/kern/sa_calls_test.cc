// The activation calls through their rows on real host LWPs: registering (the record, a
// virtual processor and its spare LWP), giving and returning stacks, enabling, and the
// calls that refuse; the LWP cache and exit's step for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_switch.h"
#include "sched_world.h"
#include "../uvm/uvm_space_fixture.h"

#undef sa_handler

#include "kern/errno.h"
#include "kern/pool.h"
#include "kern/savar.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/timevar.h"
#include "machine/frame.h"
#include "machine/pcb.h"

namespace {
// Thrown in place of ending the process, so a test can catch it and check which signal would have
// ended it.
struct Exit {
	int signo;
};
int g_userrets;
/* Runs as an LWP's user mode when set; else the return delivers upcalls as userret does. */
std::function<void(vx::lwp *)> g_user;
} // namespace

// The name is the mangled form of vx::sigexit(vx::lwp *, int) behind the linker's __wrap_ prefix,
// so calls to that function land here. Throwing keeps the noreturn promise: control goes to the
// test's catch and not back to the kernel code that called it.
extern "C" [[noreturn]] void __wrap__ZN2vx7sigexitEPNS_3lwpEi(vx::lwp *, int signo)
{
	throw Exit{signo};
}

namespace vx {
struct lwp *fpcurlwp;
void savefpregs(struct lwp *) {}
void
userret(struct lwp *l)
{
	g_userrets++;
	// A test's g_user replaces the delivery altogether, even with L_SA_UPCALL set. That lets a
	// test look at the queued upcall before anything has consumed it.
	if (g_user)
		g_user(l);
	else if (l->l_flag & L_SA_UPCALL)
		sa_upcall_userret(l);
}
void *ras_lookup(struct proc *, void *) { return (void *)-1; }
} // namespace vx

using namespace vx;
using schedworld::World;

namespace {

// A base class so that the VM is booted before World is constructed: bases are built in the order
// they are listed, and SaWorld lists this one first.
struct VmBooted {
	VmBooted() { spacefix::boot(); }
};

// One process, pid 42, whose LWP main makes the calls. Its register frame and pcb are members
// here, so a test can set the interrupted state through f before a call and read the upcall's
// registers from f afterwards.
struct SaWorld : VmBooted, World {
	frame f{};
	pcb pb{};
	sigacts acts{};
	register_t rv[2] = {};

	SaWorld()
	{
		// Static because each test builds its own world while the pools are global: link_pool_init
		// must run once for the whole program, not once for each world.
		static bool pools_ready;
		if (!pools_ready) {
			link_pool_init();
			pools_ready = true;
		}
		p()->p_emul = &emul_vorlix;
		p()->p_pid = 42;
		p()->p_sigacts = &acts;
		siginit(p());
		main.l_md.md_regs = &f;
		main.l_addr = (vaddr_t)(uintptr_t)&pb;
		// An address used for arithmetic, with nothing allocated behind it. A test that has
		// upcalls delivered must first point the stack pointer at real user memory, as Enabled
		// does.
		f.f_regs[FRAME_SP] = 0x7fff0000;
		sadebug = 0;
		debug_exit = 0;
		g_user = nullptr;
		vxhost::console_clear();
		g_userrets = 0;
		/* The first page is no user memory. */
		vxhost::set_user_fault(nullptr, reinterpret_cast<void *>(4096));
	}
	~SaWorld()
	{
		g_user = nullptr;
		vxhost::clear_user_fault();
		// The global list would otherwise keep pointers to LWPs that live inside this world and go
		// away with it.
		list_init(&alllwp);
	}

	// Goes through the system call table by number with main as the caller. 330 registers, 331
	// gives stacks, 332 enables, 333 sets the concurrency, 334 yields and 335 is preempt. Results
	// arrive in rv, the error as the return value.
	int call(int num, const void *args) { return sysent[num].sy_call(&main, args, rv); }
	int reg(uint32_t handler, uint32_t oldp, int flags, int off)
	{
		sys_sa_register_args a{handler, oldp, flags, off};
		return call(330, &a);
	}
	// Null records become user address 0, which suits the calls whose count is zero or negative.
	int stacks(int n, const vx::stack_t *recs)
	{
		sys_sa_stacks_args a{n, recs != nullptr ? vxhost::uaddr(recs) : 0};
		return call(331, &a);
	}
	int concurrency(int c)
	{
		sys_sa_setconcurrency_args a{c};
		return call(333, &a);
	}
};

/* User stacks of sz bytes, the generation word at each base (offset 0). */
struct UserStacks {
	// More than the sixteen stacks a process may give at concurrency 1, so the records of a
	// refused surplus exist too.
	static constexpr int kMax = 20;
	uint32_t sz;
	uint8_t *mem;
	vx::stack_t *recs = static_cast<vx::stack_t *>(vxhost::user_low(kMax * sizeof(vx::stack_t)));
	// The memory comes from user_low because the records hold 32-bit addresses. With the default
	// 256 bytes, stack 5 covers bytes 1280 to 1535 of mem, and stack 6 starts right after it.
	explicit UserStacks(uint32_t size = 256)
	    : sz(size), mem(static_cast<uint8_t *>(vxhost::user_low(kMax * size)))
	{
		for (int i = 0; i < kMax; i++)
			recs[i] = {vxhost::uaddr(mem) + (uint32_t)i * sz, sz, 0};
	}
	// The user's half of the stack protocol. The kernel keeps its own copy in sast_gen: equal
	// values mean the stack is free, different values mean it is in use.
	uint32_t &gen(int i) { return *reinterpret_cast<uint32_t *>(mem + i * sz); }
};

uint32_t
uword(uint32_t addr)
{
	// Works because user memory here is host memory at an address that fits 32 bits, so widening
	// the address gives a valid host pointer.
	return *reinterpret_cast<const uint32_t *>((uintptr_t)addr);
}

/* An LWP of the world's process that blocked: its own frame and a user stack. */
struct Blocked {
	// init_lwp puts this LWP on the process's sibling list, so it has to leave that list before
	// the object goes out of scope, either by list_remove or by being reported and moved to the
	// cache.
	lwp l{};
	frame f{};
	pcb pb{};
	uint32_t sp;
	Blocked(World &w, struct sadata_vp *vp)
	{
		schedworld::init_lwp(&l, w.p(), PUSER, LSSUSPENDED);
		l.l_md.md_regs = &f;
		l.l_addr = (vaddr_t)(uintptr_t)&pb;
		l.l_savp = vp;
		// L_SA_BLOCKING marks an LWP whose unblocking has yet to be reported; the delivery of the
		// unblocked upcall clears it.
		l.l_flag |= L_SA | L_SA_BLOCKING;
		// The stack pointer starts at the top of the block, which leaves 1024 bytes below it for
		// the 392-byte context that delivery writes there.
		sp = vxhost::uaddr(vxhost::user_low(1024)) + 1024;
		f.f_regs[FRAME_SP] = sp;
		// A different program counter for each LWP, so a saved context can be matched to its
		// owner: LWP 3 gets 0x400030, LWP 4 gets 0x400040.
		f.f_regs[FRAME_PC] = 0x400000 + (uint32_t)l.l_lid * 0x10;
	}
};

TEST(SaCalls, RefusalsWithoutTheRecordOrTheFlag)
{
	SaWorld w;
	/* Nothing registered. */
	EXPECT_EQ(w.stacks(0, nullptr), EINVAL);
	EXPECT_EQ(w.call(332, nullptr), EINVAL);
	EXPECT_EQ(w.concurrency(1), EINVAL);
	// The same answer as the ENOSYS an enabled process gets from this call, so preempt does not
	// depend on registration at all.
	EXPECT_EQ(w.call(335, nullptr), 78) << "preempt is not offered";
	sadebug = SADEBUG_YIELD;
	EXPECT_EQ(w.call(334, nullptr), EINVAL);
	char line[128];
	// The prefix 42.1 is the pid and the LWP id, the form used in the console lines throughout
	// these tests.
	std::snprintf(line, sizeof line, "sys_sa_yield(42.1) proc %p not SA (p_sa %p, flag F)\n",
	    (void *)w.p(), (void *)nullptr);
	EXPECT_EQ(vxhost::console(), line);

	/* Registered, not enabled: the record exists but P_SA does not. */
	ASSERT_EQ(w.reg(0x400100, 0, 0, 0), 0);
	EXPECT_EQ(w.concurrency(1), EINVAL);
	vxhost::console_clear();
	sadebug = 0;
	EXPECT_EQ(w.call(334, nullptr), EINVAL);
	EXPECT_EQ(vxhost::console(), "") << "the line only with its debug bit";
	EXPECT_EQ(w.stacks(-1, nullptr), EINVAL);
	// Zero records succeed even with a null address, and the count given back is zero. The same
	// call failed with EINVAL before the record existed.
	EXPECT_EQ(w.stacks(0, nullptr), 0);
	EXPECT_EQ(w.rv[0], 0);
}

TEST(SaCalls, RegisterMakesTheRecordAVirtualProcessorAndOneSpare)
{
	SaWorld w;
	auto *old = vxhost::user_new<uint32_t>();
	*old = 0xdeadbeef;
	// The call is given two flags, one further bit and an offset. The stack-info flag takes effect
	// through sa_stackinfo_offset and is not itself kept in sa_flag.
	ASSERT_EQ(w.reg(0x400100, vxhost::uaddr(old), SA_FLAG_PREEMPT | SA_FLAG_STACKINFO | 0x2, 24), 0);
	struct sadata *sa = w.p()->p_sa;
	ASSERT_NE(sa, nullptr);
	EXPECT_EQ(sa->sa_flag, SA_FLAG_PREEMPT) << "only the preempt bit is kept";
	EXPECT_EQ(sa->sa_concurrency, 1);
	EXPECT_EQ(sa->sa_maxconcurrency, 1);
	EXPECT_EQ(sa->sa_stackinfo_offset, 24u);
	EXPECT_EQ(sa->sa_upcall, 0x400100u);
	EXPECT_EQ(*old, 0u) << "no handler before";
	EXPECT_EQ(w.p()->p_flag & P_SA, 0);

	struct sadata_vp *vp = w.main.l_savp;
	ASSERT_NE(vp, nullptr);
	EXPECT_EQ(vp->savp_id, 0);
	EXPECT_EQ(vp->savp_lwp, nullptr) << "owned only once enabled";
	// Registering makes the first spare ahead of need: an owner that blocks has to find an LWP in
	// the cache to take over its virtual processor.
	ASSERT_EQ(vp->savp_ncached, 1);
	struct lwp *spare = vp->savp_lwpcache;
	ASSERT_NE(spare, nullptr);
	EXPECT_EQ(spare->l_stat, LSSUSPENDED);
	EXPECT_EQ(spare->l_flag & (L_DETACHED | L_SA), L_DETACHED | L_SA);
	EXPECT_EQ(spare->l_holdcnt, 1) << "kept resident";
	EXPECT_EQ(spare->l_savp, vp);
	EXPECT_EQ(spare->l_lid, 2);
	// The count stays at 1 although a second LWP exists. A spare is added to the count and to the
	// sibling list when it is taken from the cache.
	EXPECT_EQ(w.p()->p_nlwps, 1) << "a cached LWP is off the process's list";
	EXPECT_EQ(list_first(&w.p()->p_lwps), &w.main);
	EXPECT_EQ(list_next(&w.main, &lwp::l_sibling), nullptr);

	/* Again from the same LWP: a new handler, the old one out, nothing else made. */
	ASSERT_EQ(w.reg(0x400200, vxhost::uaddr(old), 0, 0), 0);
	EXPECT_EQ(*old, 0x400100u);
	EXPECT_EQ(w.p()->p_sa, sa);
	EXPECT_EQ(sa->sa_upcall, 0x400200u);
	EXPECT_EQ(sa->sa_flag, SA_FLAG_PREEMPT) << "flags are the first call's";
	EXPECT_EQ(sa->sa_vps->savp_next, nullptr);
	EXPECT_EQ(vp->savp_ncached, 1);

	/* An unwritable place for the old handler. */
	EXPECT_EQ(w.reg(0x400300, 0x10, 0, 0), EFAULT);
	// The new handler stays in force although the call failed: a failed copy of the old handler to
	// user space does not undo the registration.
	EXPECT_EQ(sa->sa_upcall, 0x400300u);
}

TEST(SaCalls, StackInfoOffsetOnlyWithItsFlag)
{
	const struct {
		int flags, off;
		uint32_t want;
	} cases[] = {{SA_FLAG_STACKINFO, 12, 12}, {0, 12, 0}, {SA_FLAG_PREEMPT, 8, 0}};
	for (const auto &c : cases) {
		// A fresh world for each case, because a second registration in the same process keeps the
		// flags of the first and the case would not be seen.
		SaWorld w;
		ASSERT_EQ(w.reg(0x400100, 0, c.flags, c.off), 0);
		EXPECT_EQ(w.p()->p_sa->sa_stackinfo_offset, c.want) << c.flags;
	}
}

TEST(SaCalls, StacksAndEnable)
{
	SaWorld w;
	UserStacks us;
	ASSERT_EQ(w.reg(0x400100, 0, 0, 0), 0);
	struct sadata *sa = w.p()->p_sa;

	// Enabling queues an upcall at once and an upcall needs a stack, so without one the call fails
	// and leaves both P_SA and L_SA clear.
	EXPECT_EQ(w.call(332, nullptr), ENOMEM) << "no stack for the first upcall";
	EXPECT_EQ(w.p()->p_flag & P_SA, 0);
	EXPECT_EQ(w.main.l_flag & L_SA, 0);

	/* Sixteen at concurrency 1; the seventeenth is refused. */
	w.main.l_flag |= L_SA_UPCALL;
	// Distinct values, 0, 3, 6 and so on, so that a generation copied from the wrong stack would
	// show. Stack 5 gets 15.
	for (int i = 0; i < 16; i++)
		us.gen(i) = (uint32_t)i * 3;
	ASSERT_EQ(w.stacks(16, us.recs), 0);
	EXPECT_EQ(w.rv[0], 16);
	EXPECT_EQ(sa->sa_nstacks, 16);
	sadebug = SADEBUG_STACKS;
	// Both records are refused, not just part of the request: the number of stacks stays at 16.
	EXPECT_EQ(w.stacks(2, &us.recs[16]), ENOMEM);
	EXPECT_EQ(vxhost::console(), "sa_stacks(42.1) already using 16 stacks\n");
	EXPECT_EQ(sa->sa_nstacks, 16);
	sadebug = 0;

	/* Each new stack starts free: its generation is the user's. */
	struct sastack key = {};
	// The tree is searched by containment. A one-byte key 100 bytes into stack 5 finds the whole
	// stack, which is also how a stack pointer can be matched to its stack.
	key.sast_stack = {us.recs[5].ss_sp + 100, 1, 0};
	struct sastack *s5 = sasttree_SPLAY_FIND(&sa->sa_stackstree, &key);
	ASSERT_NE(s5, nullptr);
	EXPECT_EQ(s5->sast_gen, 15u);

	/* Returning a free stack: EEXIST stops the loop there. */
	EXPECT_EQ(w.stacks(1, &us.recs[5]), EEXIST);
	/* Overlapping one also counts as that stack. */
	vx::stack_t *part = vxhost::user_new<vx::stack_t>();
	*part = {us.recs[5].ss_sp + 128, 512, 0};
	// The range runs from byte 1408 to byte 1919 of mem, so it touches stacks 5, 6 and 7. All
	// three are free, so whichever the search finds, the answer is EEXIST.
	EXPECT_EQ(w.stacks(1, part), EEXIST);

	/* One taken, then handed back by the library with its word advanced. */
	sa->sa_stacknext = s5;
	// sa_stacknext was pointed at stack 5 so that this very stack is taken. Taking it moves the
	// kernel's copy from 15 to 16 while the user's word is still 15, and the difference marks it
	// in use.
	ASSERT_EQ(sa_stack_take(sa), s5);
	EXPECT_EQ(s5->sast_gen, 16u);
	us.gen(5) = 40;
	// The same call adds new stacks and takes back used ones. Here it finds the known stack in
	// use, copies the user's 40 into sast_gen and so makes it free again.
	ASSERT_EQ(w.stacks(1, &us.recs[5]), 0);
	EXPECT_EQ(w.rv[0], 1);
	EXPECT_EQ(s5->sast_gen, 40u);
	EXPECT_EQ(sa->sa_nstacks, 16) << "returned, not added";

	/* A record that cannot be read. */
	sys_sa_stacks_args bad{1, 0x10};
	EXPECT_EQ(w.call(331, &bad), EFAULT);
	EXPECT_NE(w.main.l_flag & L_SA_UPCALL, 0) << "other flags untouched";

	/* Enable: the new-activation upcall for the caller, which now owns its VP. */
	ASSERT_EQ(w.call(332, nullptr), 0);
	EXPECT_NE(w.p()->p_flag & P_SA, 0);
	EXPECT_NE(w.main.l_flag & L_SA, 0);
	struct sadata_vp *vp = w.main.l_savp;
	EXPECT_EQ(vp->savp_lwp, &w.main);
	struct sadata_upcall *u = vp->savp_upcalls;
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->sau_type, SA_UPCALL_NEWPROC);
	EXPECT_EQ(u->sau_event.ss_sa.sa_id, 1);
	// The address reserved for the caller's context, 392 bytes below its stack pointer:
	// 0x7ffefe78. It is fixed when the upcall is queued; nothing has to be written there yet.
	EXPECT_EQ(u->sau_event.ss_sa.sa_context, 0x7fff0000u - 392);
	EXPECT_EQ(u->sau_next, nullptr);
	EXPECT_EQ(w.call(332, nullptr), EBUSY);
	EXPECT_EQ(u->sau_next, nullptr) << "a refused enable queues nothing";

	/* Concurrency: positive values accepted and ignored. */
	const struct { int c, want; } conc[] = {{0, EINVAL}, {-3, EINVAL}, {1, 0}, {4, 0}};
	for (const auto &c : conc)
		EXPECT_EQ(w.concurrency(c.c), c.want) << c.c;
	// Even the accepted 4 changes nothing: the process stays at one virtual processor.
	EXPECT_EQ(sa->sa_concurrency, 1);
	EXPECT_EQ(w.call(335, nullptr), ENOSYS);

	/* L_SA is given back after the stacks call. */
	us.gen(6) = 1;
	s5 = nullptr;
	key.sast_stack = {us.recs[6].ss_sp, 1, 0};
	struct sastack *s6 = sasttree_SPLAY_FIND(&sa->sa_stackstree, &key);
	s6->sast_gen = 0;	/* in use */
	// The user's word is 1 and the kernel's copy was set to 0, so the stack counts as in use and
	// the return is accepted. The caller now has L_SA, which must still be set after the call.
	ASSERT_EQ(w.stacks(1, &us.recs[6]), 0);
	EXPECT_NE(w.main.l_flag & L_SA, 0);
	sa_release(w.p());
}

TEST(SaCalls, UnreadableGenerationEndsTheProcess)
{
	SaWorld w;
	ASSERT_EQ(w.reg(0x400100, 0, SA_FLAG_STACKINFO, 8), 0);
	UserStacks us;
	// With the stack-info offset 8, the generation is the word at bytes 8 to 11 of the stack, and
	// just those four bytes are made to fault. The record itself stays readable.
	vxhost::set_user_fault(us.mem + 8, us.mem + 12);
	try {
		(void)w.stacks(1, us.recs);
		ADD_FAILURE() << "no SIGILL";
	} catch (const Exit &e) {
		EXPECT_EQ(e.signo, SIGILL);
	}
	EXPECT_EQ(vxhost::console(), "sa_setstackfree: couldn't copyin sasi_stackgen");
}

TEST(SaCache, TakenBackOntoTheProcessAndMadeRunnableAtExit)
{
	SaWorld w;
	ASSERT_EQ(w.reg(0x400100, 0, 0, 0), 0);
	struct sadata_vp *vp = w.main.l_savp;
	/* A second spare, made the way the blocking path makes one. */
	ASSERT_EQ(sa_cachelwp_create(&w.main), 0);
	ASSERT_EQ(vp->savp_ncached, 2);
	// The cache works as a stack: the LWP put in last is the first to come out.
	EXPECT_EQ(vp->savp_lwpcache->l_lid, 3) << "the newest first";
	EXPECT_EQ(w.p()->p_nlwps, 1);

	sadebug = SADEBUG_CACHE;
	// Taking a spare moves it from the cache to the head of the process's sibling list and counts
	// it in p_nlwps. Putting it back below undoes both steps.
	struct lwp *l3 = sa_getcachelwp(vp);
	ASSERT_NE(l3, nullptr);
	EXPECT_EQ(l3->l_lid, 3);
	EXPECT_EQ(vp->savp_ncached, 1);
	EXPECT_EQ(w.p()->p_nlwps, 2);
	EXPECT_EQ(list_first(&w.p()->p_lwps), l3);
	int s = splhigh();
	sa_putcachelwp(w.p(), l3);
	splx(s);
	EXPECT_EQ(w.p()->p_nlwps, 1);
	EXPECT_EQ(vp->savp_ncached, 2);
	EXPECT_EQ(vxhost::console(), "sa_getcachelwp(42.1) Got LWP 3 from cache.\n"
				     "sa_putcachelwp(42.1) Adding LWP 3 to cache\n");
	sadebug = 0;

	/* No u-area: ENOMEM, the cache as it was. */
	vxhost::uarea_fail = true;
	// The failure must leave no trace: a half-made LWP in the cache would be handed a virtual
	// processor at the next block.
	EXPECT_EQ(sa_cachelwp_create(&w.main), ENOMEM);
	vxhost::uarea_fail = false;
	EXPECT_EQ(vp->savp_ncached, 2);

	/* Exit: every spare runnable at its user priority, the woken queue emptied. */
	struct lwp woken{};
	// A bare object stands on the woken queue, linked by hand. Exit is expected to drop the
	// queue's links, after which the tail must point at the head again so that later appends work.
	vp->savp_wokenq_head = &woken;
	vp->savp_wokenq_tailp = &woken.l_forw;
	// A kernel sleep priority, set so that the reset to the user priority at exit can be seen.
	vp->savp_lwpcache->l_priority = PRIBIO;
	debug_exit = 1;
	vxhost::console_clear();
	// Taken before the call, since both spares add to the number of runnable LWPs when they leave
	// the cache.
	const int nr = w.p()->p_nrlwps;
	sa_exit_cached(w.p());
	EXPECT_EQ(vxhost::console(), "exit_lwps: Making cached LWPs of 42 on VP 0 runnable: 3 2 \n");
	EXPECT_EQ(vp->savp_ncached, 0);
	EXPECT_EQ(vp->savp_lwpcache, nullptr);
	EXPECT_EQ(vp->savp_wokenq_head, nullptr);
	EXPECT_EQ(vp->savp_wokenq_tailp, &vp->savp_wokenq_head);
	EXPECT_EQ(w.p()->p_nlwps, 3);
	EXPECT_EQ(w.p()->p_nrlwps, nr + 2);
	for (struct lwp *l = list_first(&w.p()->p_lwps); l != nullptr;
	    l = list_next(l, &lwp::l_sibling)) {
		if (l == &w.main)
			continue;
		EXPECT_EQ(l->l_stat, LSRUN) << l->l_lid;
		EXPECT_EQ(l->l_priority, l->l_usrpri) << l->l_lid;
	}
	debug_exit = 0;
	w.p()->p_flag |= P_WEXIT;	/* the spares exit if they get to run */
}

/* A registered and enabled process whose owner (main) has its stack in user memory. */
struct Enabled : SaWorld {
	// The default 256 bytes could not hold even the 392-byte activation context, below which the
	// descriptors, pointers, argument and argument block must fit as well.
	UserStacks us{2048};
	struct sadata *sa = nullptr;
	struct sadata_vp *vp = nullptr;
	uint32_t mainsp = vxhost::uaddr(vxhost::user_low(1024)) + 1024;
	static constexpr uint32_t kHandler = 0x400800;
	Enabled()
	{
		// Must come before enabling: the queued upcall takes the address of the caller's context
		// from this stack pointer, and delivery then writes there.
		f.f_regs[FRAME_SP] = mainsp;
		f.f_regs[FRAME_PC] = 0x400400;
		// EXPECT and not ASSERT, because a failing ASSERT returns from the function, which a
		// constructor does not allow.
		EXPECT_EQ(reg(kHandler, 0, 0, 0), 0);
		EXPECT_EQ(stacks(4, us.recs), 0);
		EXPECT_EQ(call(332, nullptr), 0);
		sa = p()->p_sa;
		vp = main.l_savp;
	}
	// The end of stack i, rounded down to a multiple of 8. The activation context starts 392 bytes
	// below it.
	uint32_t top(int i) const { return (us.recs[i].ss_sp + us.recs[i].ss_size) & ~7u; }
};

/* The descriptors and their pointers below the activation context of stack i. */
void
expect_descriptors(uint32_t ctx, const std::vector<vx::sa_t> &want, uint32_t a1)
{
	const uint32_t n1 = (uint32_t)want.size();
	// Going down from the context come 12 bytes for each descriptor and then 4 bytes for each
	// pointer. With two descriptors they start at ctx - 24 and the pointers at ctx - 32; with
	// five, at ctx - 60 and ctx - 80.
	const uint32_t sas = ctx - n1 * 12, sapp = sas - n1 * 4;
	EXPECT_EQ(a1, sapp) << "the pointer array is a1";
	for (uint32_t i = 0; i < n1; i++) {
		EXPECT_EQ(uword(sapp + i * 4), sas + i * 12) << "pointer " << i;
		EXPECT_EQ(uword(sas + i * 12), want[i].sa_context) << "context of " << i;
		EXPECT_EQ((int32_t)uword(sas + i * 12 + 4), want[i].sa_id) << "id of " << i;
		EXPECT_EQ((int32_t)uword(sas + i * 12 + 8), want[i].sa_cpu) << "cpu of " << i;
	}
}

/* The activation context: flags 2 and the upcall stack, nothing else. */
void
expect_activation_context(uint32_t ctx, const vx::stack_t &st)
{
	// All 98 words of the context are compared, so a word left uncleared in the kernel's copy
	// would show up as a difference.
	std::vector<uint32_t> want(392 / 4, 0);
	want[0] = 2;
	const size_t so = offsetof(vx::ucontext_t, uc_stack) / 4;
	want[so] = st.ss_sp;
	want[so + 1] = st.ss_size;
	for (size_t i = 0; i < want.size(); i++)
		EXPECT_EQ(uword(ctx + (uint32_t)i * 4), want[i]) << "activation context word " << i;
}

int g_argfree;
void argfree(void *) { g_argfree++; }

struct lwp *
deferred(const struct sa_saved_state *ss)
{
	struct lwp *l;
	// While a deferred flag is set, the saved state holds the LWP's pointer in the bytes of ss_ctx
	// instead of a finished context. The copy reads it without treating that storage as another
	// type.
	std::memcpy(&l, &ss->ss_ctx, sizeof l);
	return l;
}

TEST(SaDelivery, NewActivationThenBlocked)
{
	Enabled w;
	sadebug = SADEBUG_USERRET;
	ASSERT_NE(w.main.l_flag & L_SA_UPCALL, 0);
	w.main.l_flag |= L_SA_YIELD;
	char flags[16];
	// Formatted before the delivery, which clears two of these flags; the console line shows them
	// as they were on entry.
	std::snprintf(flags, sizeof flags, "%x", w.main.l_flag);
	sa_upcall_userret(&w.main);
	EXPECT_EQ(w.main.l_flag & (L_SA_UPCALL | L_SA_YIELD), 0);
	EXPECT_NE(w.main.l_flag & L_SA, 0);
	EXPECT_EQ(w.vp->savp_upcalls, nullptr);
	EXPECT_EQ(w.vp->savp_upcalls_tailp, &w.vp->savp_upcalls);
	EXPECT_EQ(vxhost::console(), std::string("sa_upcall_userret(42.1 ") + flags +
	    ") \nsa_makeupcalls(42.1): type 0\n");

	/* New activation, on the lowest stack: descriptor 0 and the caller's own context. */
	const uint32_t ctx = w.top(0) - 392;
	expect_activation_context(ctx, w.us.recs[0]);
	// The order is fixed: the activation itself first, then the events, then the interrupted LWP.
	// In a new-activation upcall the caller is the event, so there is one event and nothing
	// interrupted.
	expect_descriptors(ctx, {{ctx, 1, 0}, {w.mainsp - 392, 1, 0}}, w.f.f_regs[FRAME_A1]);
	EXPECT_EQ(uword(w.mainsp - 392 + offsetof(vx::ucontext_t, uc_mcontext) +
	    MC_SP * 4), w.mainsp) << "the caller's context below its own sp";
	const uint32_t sapp = ctx - 24 - 8;
	// The 24 bytes below the pointers are the handler's argument block: 16 bytes for the four
	// register arguments, the fifth argument at 16 and the handler's address at 20.
	EXPECT_EQ(w.f.f_regs[FRAME_SP], sapp - 24);
	EXPECT_EQ(w.f.f_regs[FRAME_PC], Enabled::kHandler);
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_NEWPROC);
	EXPECT_EQ(w.f.f_regs[FRAME_A2], 1u);
	EXPECT_EQ(w.f.f_regs[FRAME_A3], 0u);
	EXPECT_EQ(uword(sapp - 24 + 16), 0u) << "no argument";
	EXPECT_EQ(uword(sapp - 24 + 20), Enabled::kHandler);

	/* A blocked upcall on the next stack: 0 the new activation, 1 the blocked LWP. */
	Blocked b(w, w.vp);
	// Nothing is deferred here, as the blocked LWP no longer runs and its registers cannot change
	// before delivery. The upcall gets the next free stack, number 1.
	ASSERT_EQ(sa_upcall(&w.main, SA_UPCALL_BLOCKED, &b.l, nullptr, 0, nullptr, nullptr), 0);
	sa_upcall_userret(&w.main);
	const uint32_t ctx1 = w.top(1) - 392;
	expect_activation_context(ctx1, w.us.recs[1]);
	expect_descriptors(ctx1, {{ctx1, 1, 0}, {b.sp - 392, b.l.l_lid, 0}}, w.f.f_regs[FRAME_A1]);
	EXPECT_EQ(uword(b.sp - 392 + offsetof(vx::ucontext_t, uc_mcontext) + MC_PC * 4),
	    b.f.f_regs[FRAME_PC]) << "the blocked LWP's context below its sp";
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_BLOCKED);
	EXPECT_EQ(w.f.f_regs[FRAME_A2], 1u);
	EXPECT_EQ(w.f.f_regs[FRAME_A3], 0u);
	// A blocked event does not move its LWP to the cache, so it is still on the process's list and
	// must be unlinked before b is destroyed.
	list_remove(&b.l, &lwp::l_sibling);
}

TEST(SaDelivery, ThreeUnblockedMakeOneUpcall)
{
	Enabled w;
	sa_upcall_userret(&w.main);	/* the new activation, out of the way */
	Blocked b1(w, w.vp), b2(w, w.vp), b3(w, w.vp);
	for (Blocked *b : {&b1, &b2, &b3}) {
		// Appends to the woken queue through its tail pointer, as a waking LWP would be appended.
		// The order b1, b2, b3 is the order expected among the events below.
		b->l.l_forw = nullptr;
		*w.vp->savp_wokenq_tailp = &b->l;
		w.vp->savp_wokenq_tailp = &b->l.l_forw;
	}
	const int cached = w.vp->savp_ncached, nlwps = w.p()->p_nlwps;
	const uint32_t sp = w.f.f_regs[FRAME_SP];	/* the owner's, interrupted */
	// Linking the LWPs by hand does not tell the owner; this flag does. No upcall record is
	// queued: delivery builds one from the woken queue itself.
	w.main.l_flag |= L_SA_UPCALL;
	sa_upcall_userret(&w.main);
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_UNBLOCKED);
	EXPECT_EQ(w.f.f_regs[FRAME_A2], 3u) << "nevents";
	EXPECT_EQ(w.f.f_regs[FRAME_A3], 1u) << "the owner was interrupted";
	const uint32_t ctx = w.top(1) - 392;
	expect_activation_context(ctx, w.us.recs[1]);
	// Five descriptors for one upcall: the activation, the three unblocked LWPs in queue order and
	// the interrupted owner. The event count in a2 covers the middle three.
	expect_descriptors(ctx, {{ctx, 1, 0}, {b1.sp - 392, b1.l.l_lid, 0},
	    {b2.sp - 392, b2.l.l_lid, 0}, {b3.sp - 392, b3.l.l_lid, 0},
	    {sp - 392, 1, 0}}, w.f.f_regs[FRAME_A1]);
	for (Blocked *b : {&b1, &b2, &b3}) {
		EXPECT_EQ(uword(b->sp - 392 + offsetof(vx::ucontext_t, uc_mcontext) + MC_PC * 4),
		    b->f.f_regs[FRAME_PC]) << b->l.l_lid;
		EXPECT_EQ(b->l.l_flag & L_SA_BLOCKING, 0) << b->l.l_lid;
		EXPECT_EQ(b->l.l_stat, LSSUSPENDED);
	}
	EXPECT_EQ(w.vp->savp_ncached, cached + 3) << "reported LWPs wait in the cache";
	// Reported LWPs leave the process's list for the cache, which is why these Blocked objects
	// need no list_remove.
	EXPECT_EQ(w.p()->p_nlwps, nlwps - 3);
	EXPECT_EQ(w.vp->savp_wokenq_head, nullptr);
	EXPECT_EQ(w.main.l_flag & L_SA_UPCALL, 0);
}

TEST(SaDelivery, SignalArgumentBelowThePointers)
{
	Enabled w;
	sa_upcall_userret(&w.main);
	// The number of records the pool has handed out. The same number after delivery proves that
	// the record was given back.
	const unsigned out = saupcall_pool.pr_nout;
	static uint8_t info[128];
	for (int i = 0; i < 128; i++)
		info[i] = (uint8_t)(i + 1);
	g_argfree = 0;
	// With the event deferred, the record holds the LWP itself and the context is read from its
	// registers at delivery. The release function is handed over together with the argument.
	ASSERT_EQ(sa_upcall(&w.main, SA_UPCALL_SIGNAL | SA_UPCALL_DEFER_EVENT, &w.main, nullptr,
	    sizeof info, info, argfree), 0);
	w.f.f_regs[FRAME_PC] = 0x400480;	/* captured at delivery, not when queued */
	const uint32_t sp = w.f.f_regs[FRAME_SP];
	sa_upcall_userret(&w.main);
	const uint32_t ctx = w.top(1) - 392;
	expect_descriptors(ctx, {{ctx, 1, 0}, {sp - 392, 1, 0}}, w.f.f_regs[FRAME_A1]);
	// The argument is copied below the pointer array, so it lies at ctx - 160, and the argument
	// block starts another 24 bytes down.
	const uint32_t sapp = ctx - 24 - 8, ap = sapp - 128;
	EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>((uintptr_t)ap), info, 128), 0);
	EXPECT_EQ(uword(w.f.f_regs[FRAME_SP] + 16), ap) << "the block's fifth word";
	EXPECT_EQ(w.f.f_regs[FRAME_SP], ap - 24);
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_SIGNAL);
	EXPECT_EQ(uword(sp - 392 + offsetof(vx::ucontext_t, uc_mcontext) + MC_PC * 4), 0x400480u);
	// The argument is released once, after its 128 bytes have reached the user stack.
	EXPECT_EQ(g_argfree, 1);
	EXPECT_EQ(saupcall_pool.pr_nout, out);
}

TEST(SaDelivery, UnwritableActivationContextEndsTheProcess)
{
	Enabled w;
	sa_upcall_userret(&w.main);
	const unsigned out = saupcall_pool.pr_nout;
	ASSERT_EQ(sa_upcall(&w.main, SA_UPCALL_PREEMPTED, nullptr, nullptr, 0, nullptr, nullptr), 0);
	const uint32_t ctx = w.top(1) - 392;
	// Just the first word of the activation context faults, so the copy of that context fails
	// while the rest of the stack could be written.
	vxhost::set_user_fault(reinterpret_cast<void *>((uintptr_t)ctx),
	    reinterpret_cast<void *>((uintptr_t)ctx + 4));
	vxhost::console_clear();
	try {
		sa_upcall_userret(&w.main);
		ADD_FAILURE() << "no SIGILL";
	} catch (const Exit &e) {
		EXPECT_EQ(e.signo, SIGILL);
	}
	char line[128];
	std::snprintf(line, sizeof line,
	    "sa_makeupcalls: couldn't copyout activation ucontext for 42.1 to %p\n",
	    (void *)(uintptr_t)ctx);
	EXPECT_EQ(vxhost::console(), line);
	EXPECT_EQ(saupcall_pool.pr_nout, out) << "the record is freed";
}

int chan;

TEST(SaBlocking, OwnerBlockingHandsItsVpToASpare)
{
	Enabled w;
	sa_upcall_userret(&w.main);	/* the new activation delivered */
	struct lwp *spare = w.vp->savp_lwpcache;
	ASSERT_NE(spare, nullptr);
	// Filled in while the spare runs and checked after main has resumed, since both the queue and
	// the ownership can have changed by then.
	struct {
		struct lwp *owner = nullptr, *blocker = nullptr, *ran = nullptr;
		int type = -1, ev = -1, ncached = -1, flags = 0;
		uint32_t stack = 0;
		bool more = false;
	} seen;
	g_user = [&](struct lwp *l) {
		/* The spare's first return to user mode: the blocked upcall is due. */
		seen.ran = l;
		seen.owner = w.vp->savp_lwp;
		seen.blocker = w.vp->savp_blocker;
		seen.flags = l->l_flag;
		seen.ncached = w.vp->savp_ncached;
		if (struct sadata_upcall *u = w.vp->savp_upcalls) {
			seen.type = u->sau_type;
			seen.ev = u->sau_event.ss_sa.sa_id;
			seen.stack = u->sau_stack.ss_sp;
			seen.more = u->sau_next != nullptr;
		}
		// Wakes main out of its sleep; parking the spare then lets main run. Without the wakeup
		// main would stay asleep.
		wakeup(&chan);
		schedworld::park();
	};
	// The sleep finds a spare in the cache, gives it the virtual processor with a blocked upcall
	// queued and switches to it. Its return to user mode runs the hook above, which ends the
	// sleep.
	EXPECT_EQ(ltsleep(&chan, PUSER | PCATCH, "block", 0, nullptr), 0);
	EXPECT_EQ(seen.ran, spare);
	EXPECT_EQ(seen.owner, spare);
	EXPECT_EQ(seen.blocker, &w.main);
	EXPECT_EQ(seen.type, SA_UPCALL_BLOCKED);
	EXPECT_EQ(seen.ev, 1) << "the blocked LWP is the event";
	EXPECT_FALSE(seen.more);
	EXPECT_EQ(seen.stack, w.us.recs[1].ss_sp) << "a stack the library gave";
	EXPECT_EQ(seen.flags & (L_SA | L_SA_UPCALL), L_SA | L_SA_UPCALL);
	EXPECT_EQ(seen.ncached, 1) << "a new spare made for the next block";
	EXPECT_EQ(spare->l_holdcnt, 0) << "released from its hold";
	// Main has woken in the kernel but has not returned to user mode, where it would be reported,
	// so the flag is still set and the spare keeps the virtual processor.
	EXPECT_NE(w.main.l_flag & L_SA_BLOCKING, 0);
	EXPECT_EQ(w.vp->savp_lwp, spare);
}

TEST(SaBlocking, WithoutASpareTheOwnerJustSleeps)
{
	Enabled w;
	sa_upcall_userret(&w.main);
	struct sadata_vp *vp = w.vp;
	struct lwp *spare = vp->savp_lwpcache;
	// Emptied by hand so that the sleep finds no LWP to hand the virtual processor to. The saved
	// spare is put back at the end.
	vp->savp_lwpcache = nullptr;
	vp->savp_ncached = 0;
	sadebug = SADEBUG_SWITCH;
	vxhost::console_clear();
	const unsigned out = saupcall_pool.pr_nout;
	// No spare will run in the owner's place, so another LWP has to end the sleep.
	w.spawn([] { wakeup(&chan); });
	EXPECT_EQ(ltsleep(&chan, PUSER | PCATCH, "block", 0, nullptr), 0);
	EXPECT_EQ(vxhost::console(), "sa_switch(42.1): no cached LWP for upcall.\n");
	EXPECT_EQ(vp->savp_lwp, &w.main);
	EXPECT_EQ(w.main.l_flag & L_SA_BLOCKING, 0);
	EXPECT_EQ(vp->savp_upcalls, nullptr);
	// A record was taken from the pool before the cache was found empty, so this path has to
	// return it.
	EXPECT_EQ(saupcall_pool.pr_nout, out) << "the unused record is freed";
	vp->savp_lwpcache = spare;
	vp->savp_ncached = 1;
}

TEST(SaBlocking, YieldSleepsInSawaitUntilAnLwpUnblocks)
{
	Enabled w;
	sa_upcall_userret(&w.main);
	struct sadata_vp *vp = w.vp;
	frame wf{};
	pcb wpb{};
	const uint32_t wsp = vxhost::uaddr(vxhost::user_low(1024)) + 1024;
	const char *wmesg = nullptr;
	bool idle = false;
	int prio = -1;
	// Runs once the yield has put main to sleep, so it can record how main looks while idle before
	// it causes the wakeup.
	struct lwp *waker = w.spawn([&] {
		struct lwp *l = curlwp;
		wmesg = w.main.l_wmesg;
		idle = (w.main.l_flag & L_SA_IDLE) != 0;
		prio = w.main.l_priority;
		/* An LWP of this VP that had blocked gets back to user mode. */
		l->l_md.md_regs = &wf;
		l->l_addr = (vaddr_t)(uintptr_t)&wpb;
		wf.f_regs[FRAME_SP] = wsp;
		l->l_savp = vp;
		l->l_flag |= L_SA | L_SA_BLOCKING;
		// Queues the LWP on the woken queue, wakes the idle owner and suspends the caller. Control
		// does not come back here, since the LWP goes on to be reported and cached.
		sa_setwoken(l);
		ADD_FAILURE() << "a woken LWP stays parked";
	});
	const uint32_t sp = w.f.f_regs[FRAME_SP];
	// Tells the system call return to leave the registers alone: they already hold the upcall's
	// arguments and entry point, which ordinary return values would overwrite.
	EXPECT_EQ(w.call(334, nullptr), EJUSTRETURN);
	EXPECT_STREQ(wmesg, "sawait");
	EXPECT_TRUE(idle);
	EXPECT_EQ(prio, PUSER);
	EXPECT_EQ(w.main.l_flag & (L_SA_YIELD | L_SA_IDLE | L_SA_UPCALL), 0);
	EXPECT_EQ(w.p()->p_sa->sa_concurrency, 1);
	/* The unblocked upcall: the woken LWP the event, the owner interrupted. */
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_UNBLOCKED);
	EXPECT_EQ(w.f.f_regs[FRAME_A2], 1u);
	EXPECT_EQ(w.f.f_regs[FRAME_A3], 1u);
	const uint32_t ctx = w.top(1) - 392;
	expect_descriptors(ctx, {{ctx, 1, 0}, {wsp - 392, waker->l_lid, 0}, {sp - 392, 1, 0}},
	    w.f.f_regs[FRAME_A1]);
	EXPECT_EQ(waker->l_stat, LSSUSPENDED);
	EXPECT_EQ(waker->l_flag & L_SA_BLOCKING, 0);
	EXPECT_EQ(vp->savp_lwpcache, waker) << "reported, then cached";
}

TEST(SaBlocking, NoStackAtUnblockReportsTheLwpLater)
{
	Enabled w;
	sa_upcall_userret(&w.main);
	struct sadata_vp *vp = w.vp;
	struct sadata *sa = w.sa;
	std::vector<struct sastack *> taken;
	// Takes stacks until none is free, which keeps the generations of stacks 1 to 3 for the step
	// that frees one of them.
	while (struct sastack *st = sa_stack_take(sa))
		taken.push_back(st);
	ASSERT_EQ(taken.size(), 3u) << "stack 0 carries the new activation";
	frame bf{};
	pcb bpb{};
	const uint32_t bsp = vxhost::uaddr(vxhost::user_low(1024)) + 1024;
	struct lwp *b = w.spawn([&] {
		struct lwp *l = curlwp;
		l->l_md.md_regs = &bf;
		l->l_addr = (vaddr_t)(uintptr_t)&bpb;
		bf.f_regs[FRAME_SP] = bsp;
		l->l_savp = vp;
		l->l_flag |= L_SA | L_SA_BLOCKING;
		sa_unblock_userret(l);
		ADD_FAILURE() << "without a stack the LWP stays parked";
	});
	/* b parks on the woken queue and switches straight to the runnable owner. */
	yield();
	ASSERT_EQ(b->l_stat, LSSUSPENDED);
	EXPECT_EQ(vp->savp_wokenq_head, b);
	EXPECT_NE(w.main.l_flag & L_SA_UPCALL, 0);
	/* Resumed before the owner reported it, with every stack in use. */
	int s = splhigh();
	// Resumes b inside sa_unblock_userret while it is still on the woken queue. It now tries to
	// report itself, finds no stack and has to leave everything as it was before.
	setrunnable(b);
	splx(s);
	yield();
	EXPECT_EQ(vp->savp_lwp, &w.main) << "the VP back with its owner";
	EXPECT_EQ(w.main.l_stat, LSONPROC);
	EXPECT_EQ(b->l_stat, LSSUSPENDED);
	EXPECT_NE(b->l_flag & L_SA_BLOCKING, 0) << "still to be reported";
	EXPECT_EQ(vp->savp_wokenq_head, b);
	EXPECT_EQ(b->l_forw, nullptr) << "on the queue once";
	EXPECT_EQ(vp->savp_upcalls, nullptr);
	EXPECT_NE(w.main.l_flag & L_SA_UPCALL, 0);

	/* No stack yet: nothing delivered, the event kept. */
	const uint32_t pc = w.f.f_regs[FRAME_PC];
	// An unchanged program counter shows that the handler was not entered. The flag stays set so
	// that the next return to user mode tries again.
	sa_upcall_userret(&w.main);
	EXPECT_EQ(w.f.f_regs[FRAME_PC], pc);
	EXPECT_EQ(vp->savp_wokenq_head, b);
	EXPECT_NE(w.main.l_flag & L_SA_UPCALL, 0);
	/* The library finishes with stack 2: now b is reported. */
	w.us.gen(2) = taken[1]->sast_gen;
	// The user's word now equals the kernel's copy for stack 2, so the search sees it as free
	// without any stacks call. taken[1] is stack 2, because taken[0] is stack 1.
	sa_upcall_userret(&w.main);
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_UNBLOCKED);
	const uint32_t ctx = w.top(2) - 392;
	ASSERT_EQ(w.f.f_regs[FRAME_A2], 1u);
	// Three descriptors start at ctx - 36: the activation, b and the owner. The second starts at
	// ctx - 24 and its id, 4 bytes in, is at ctx - 20.
	EXPECT_EQ(uword(ctx - 3 * 12 + 12 + 4), (uint32_t)b->l_lid) << "descriptor 1 is b";
	EXPECT_EQ(b->l_flag & L_SA_BLOCKING, 0);
	EXPECT_EQ(vp->savp_lwpcache, b);
	EXPECT_EQ(w.main.l_flag & L_SA_UPCALL, 0);
}

TEST(SaBlocking, PageFaultsOnUpcallStacksOrRepeatedTakeThePlainPath)
{
	Enabled w;
	struct sadata_vp *vp = w.vp;
	vx::ucontext_t uc{};
	// A result of 0 lets the fault go on to an upcall and records the address as handled; 1 means
	// a plain sleep. The value -1 stands for no address handled yet. A repeated address is
	// refused, as is any fault with the stack pointer inside a registered stack.
	const struct {
		uint32_t sp;
		vaddr_t fault, handled;
		int want;
		vaddr_t handled_after;
	} cases[] = {
		{w.mainsp - 64, 0x500000, (vaddr_t)-1, 0, 0x500000},	/* a new fault: upcall */
		{w.mainsp - 64, 0x500000, 0x500000, 1, 0x500000},	/* the same again */
		{w.us.recs[2].ss_sp + 100, 0x600000, (vaddr_t)-1, 1, (vaddr_t)-1},	/* on a stack */
		{w.us.recs[3].ss_sp + 2047, 0x600000, (vaddr_t)-1, 1, (vaddr_t)-1},	/* its last byte */
		{w.us.recs[3].ss_sp + 2048, 0x600000, (vaddr_t)-1, 0, 0x600000},	/* just above */
	};
	for (const auto &c : cases) {
		// Stack 3 ends at offset 2047. Offset 2048 is the start of recs[4], which was not among
		// the four stacks given, so it counts as ordinary memory.
		uc.uc_mcontext.mc_words[MC_SP] = c.sp;
		vp->savp_faultaddr = c.fault;
		vp->savp_ofaultaddr = c.handled;
		EXPECT_EQ(sa_pagefault(&w.main, &uc), c.want) << std::hex << c.sp;
		EXPECT_EQ(vp->savp_ofaultaddr, c.handled_after) << std::hex << c.sp;
	}
}

TEST(SaBlocking, AFaultOnAnUpcallStackSleepsPlainly)
{
	Enabled w;
	sa_upcall_userret(&w.main);	/* sp now on stack 0, as in a handler */
	struct sadata_vp *vp = w.vp;
	struct lwp *spare = vp->savp_lwpcache;
	vp->savp_faultaddr = 0x500000;
	vp->savp_ofaultaddr = (vaddr_t)-1;
	// Marks the sleep as one caused by a page fault, so that sa_pagefault decides between an
	// upcall and a plain sleep. The address is new, so here the stack pointer alone decides.
	w.main.l_flag |= L_SA_PAGEFAULT;
	sadebug = SADEBUG_PAGEFAULT;
	vxhost::console_clear();
	const unsigned out = saupcall_pool.pr_nout;
	w.spawn([] { wakeup(&chan); });
	EXPECT_EQ(ltsleep(&chan, PUSER, "flt", 0, nullptr), 0);
	EXPECT_EQ(vxhost::console(), "sa_pagefault(42.1) upcall page fault\n");
	EXPECT_EQ(vp->savp_lwp, &w.main);
	// The spare had been taken from the cache before the decision fell, so the plain path must put
	// it back and free the record as well.
	EXPECT_EQ(vp->savp_lwpcache, spare) << "the spare back in the cache";
	EXPECT_EQ(vp->savp_ncached, 1);
	EXPECT_EQ(spare->l_stat, LSSUSPENDED);
	EXPECT_EQ(w.main.l_flag & L_SA_BLOCKING, 0);
	EXPECT_EQ(saupcall_pool.pr_nout, out);
	w.main.l_flag &= ~L_SA_PAGEFAULT;
}

TEST(SaSignals, ASignalIsAnUpcallWithItsInformation)
{
	Enabled w;
	sa_upcall_userret(&w.main);
	struct sadata_vp *vp = w.vp;
	const unsigned si_out = siginfo_pool.pr_nout;
	ksiginfo k{};
	// A trap belongs to the code the LWP was running, so that LWP becomes the event and not the
	// interrupted LWP.
	k.ksi_flags = KSI_TRAP;
	k.ksi_info.ksi_signo = SIGSEGV;
	k.ksi_info.ksi_code = 2;
	k.ksi_info.ksi_reason.fault.addr = 0x500010;
	vx::sigset_t mask{};
	kpsendsig(&w.main, &k, &mask);
	struct sadata_upcall *u = vp->savp_upcalls;
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->sau_type, SA_UPCALL_SIGNAL);
	EXPECT_EQ(u->sau_flags, SAU_FLAG_DEFERRED_EVENT | SAU_FLAG_DEFERRED_INTERRUPTED);
	EXPECT_EQ(deferred(&u->sau_event), &w.main) << "a trap's LWP is the event";
	EXPECT_EQ(deferred(&u->sau_interrupted), nullptr);
	EXPECT_EQ(u->sau_argsize, 128u);
	EXPECT_NE(w.main.l_flag & L_SA, 0);
	const uint32_t sp = w.f.f_regs[FRAME_SP];
	sa_upcall_userret(&w.main);
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_SIGNAL);
	EXPECT_EQ(w.f.f_regs[FRAME_A2], 1u);
	EXPECT_EQ(w.f.f_regs[FRAME_A3], 0u);
	const uint32_t ctx = w.top(1) - 392;
	expect_descriptors(ctx, {{ctx, 1, 0}, {sp - 392, 1, 0}}, w.f.f_regs[FRAME_A1]);
	// The activation and one event take 24 bytes of descriptors and 8 of pointers, with the 128
	// bytes of signal information below them.
	const uint32_t ap = ctx - 24 - 8 - 128;
	EXPECT_EQ(uword(w.f.f_regs[FRAME_SP] + 16), ap);
	EXPECT_EQ((int32_t)uword(ap), SIGSEGV);
	EXPECT_EQ((int32_t)uword(ap + 4), 2);
	EXPECT_EQ(uword(ap + 12), 0x500010u);
	for (uint32_t i = 32; i < 128; i += 4)
		EXPECT_EQ(uword(ap + i), 0u) << "beyond the information, zeros: " << i;
	EXPECT_EQ(siginfo_pool.pr_nout, si_out) << "released with the record";

	/* Every stack in use: nothing queued, the information freed. */
	while (sa_stack_take(w.sa) != nullptr)
		;
	k.ksi_flags = 0;
	// Without a stack there can be no upcall, so the information allocated for it must be released
	// on this path too.
	kpsendsig(&w.main, &k, &mask);
	EXPECT_EQ(vp->savp_upcalls, nullptr);
	EXPECT_EQ(siginfo_pool.pr_nout, si_out);
}

} // namespace

namespace {

TEST(SaDelivery, TwoQueuedUpcallsAreDeliveredAtSuccessiveReturns)
{
	Enabled w;
	sa_upcall_userret(&w.main);	/* the new activation, out of the way */
	struct sadata_vp *vp = w.vp;
	static uint8_t info[128];
	for (int i = 0; i < 128; i++)
		info[i] = (uint8_t)(0x80 + i);
	g_argfree = 0;
	// Each record gets its stack when it is queued: the preemption stack 1, the signal stack 2.
	// Both contexts are deferred, so each is taken from the registers at its own delivery.
	ASSERT_EQ(sa_upcall(&w.main, SA_UPCALL_PREEMPTED | SA_UPCALL_DEFER_EVENT, &w.main, nullptr,
	    0, nullptr, nullptr), 0);
	ASSERT_EQ(sa_upcall(&w.main, SA_UPCALL_SIGNAL | SA_UPCALL_DEFER_INTERRUPTED, nullptr,
	    &w.main, sizeof info, info, argfree), 0);
	w.f.f_regs[FRAME_PC] = 0x400480;
	const uint32_t sp = w.f.f_regs[FRAME_SP];

	/* The first return: the preemption alone, the signal kept for the next. */
	sa_upcall_userret(&w.main);
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_PREEMPTED);
	EXPECT_EQ(w.f.f_regs[FRAME_A2], 1u);
	EXPECT_EQ(w.f.f_regs[FRAME_A3], 0u);
	const uint32_t ctx1 = w.top(1) - 392;
	expect_descriptors(ctx1, {{ctx1, 1, 0}, {sp - 392, 1, 0}}, w.f.f_regs[FRAME_A1]);
	EXPECT_EQ(uword(sp - 392 + offsetof(vx::ucontext_t, uc_mcontext) + MC_PC * 4), 0x400480u);
	EXPECT_EQ(w.f.f_regs[FRAME_SP], ctx1 - 24 - 8 - 24);
	EXPECT_EQ(w.f.f_regs[FRAME_PC], Enabled::kHandler);
	// One queued record is delivered at each return. Delivering both at once would start the
	// second handler before the first had run an instruction.
	ASSERT_NE(vp->savp_upcalls, nullptr);
	EXPECT_EQ(vp->savp_upcalls->sau_type, SA_UPCALL_SIGNAL);
	EXPECT_NE(w.main.l_flag & L_SA_UPCALL, 0) << "more to deliver";
	EXPECT_EQ(g_argfree, 0);

	/* The handler runs and makes a call: at its return the signal, interrupting it. */
	const uint32_t hsp = w.f.f_regs[FRAME_SP] - 64;
	w.f.f_regs[FRAME_SP] = hsp;
	w.f.f_regs[FRAME_PC] = Enabled::kHandler + 0x40;
	sa_upcall_userret(&w.main);
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_SIGNAL);
	EXPECT_EQ(w.f.f_regs[FRAME_A2], 0u);
	EXPECT_EQ(w.f.f_regs[FRAME_A3], 1u);
	const uint32_t ctx2 = w.top(2) - 392;
	// The interrupted context is that of the first handler on stack 1 and not the registers main
	// had when the signal was queued. This is what the deferral is for.
	expect_descriptors(ctx2, {{ctx2, 1, 0}, {hsp - 392, 1, 0}}, w.f.f_regs[FRAME_A1]);
	EXPECT_EQ(uword(hsp - 392 + offsetof(vx::ucontext_t, uc_mcontext) + MC_PC * 4),
	    Enabled::kHandler + 0x40) << "the first handler, resumable";
	const uint32_t ap = ctx2 - 24 - 8 - 128;
	EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>((uintptr_t)ap), info, 128), 0);
	EXPECT_EQ(uword(w.f.f_regs[FRAME_SP] + 16), ap);
	EXPECT_EQ(g_argfree, 1);
	EXPECT_EQ(vp->savp_upcalls, nullptr);
	EXPECT_EQ(vp->savp_upcalls_tailp, &vp->savp_upcalls);
	EXPECT_EQ(w.main.l_flag & L_SA_UPCALL, 0);
}

TEST(SaBlocking, AnUnblockedLwpTakesItsVpBackAndReportsItself)
{
	Enabled w;
	sa_upcall_userret(&w.main);	/* the new activation, on stack 0 */
	struct sadata_vp *vp = w.vp;
	const uint32_t mainsp = w.f.f_regs[FRAME_SP];
	const int mainhold = w.main.l_holdcnt;
	frame bf{};
	pcb bpb{};
	const uint32_t bsp = vxhost::uaddr(vxhost::user_low(1024)) + 1024;
	struct {
		struct lwp *owner = nullptr, *ev = nullptr, *intr = nullptr;
		int type = -1, sauflags = -1, bflags = 0, mainstat = -1, mainhold = -1;
		uint32_t stack = 0;
		bool cached = false, more = false;
		std::string console;
	} seen;
	std::string entry;
	// Plays an LWP that had blocked and is now on its way back to user mode. It parks in
	// sa_unblock_userret, is resumed by the test and takes the virtual processor from the running
	// main.
	struct lwp *b = w.spawn([&] {
		struct lwp *l = curlwp;
		l->l_md.md_regs = &bf;
		l->l_addr = (vaddr_t)(uintptr_t)&bpb;
		bf.f_regs[FRAME_SP] = bsp;
		bf.f_regs[FRAME_PC] = 0x400600;
		l->l_savp = vp;
		l->l_flag |= L_SA | L_SA_BLOCKING;
		char buf[64];
		// Built before the call, which changes the flags; the message prints them as they were on
		// entry.
		std::snprintf(buf, sizeof buf, "sa_unblock_userret(42.%d %x) \n", l->l_lid, l->l_flag);
		entry = buf;
		sadebug = SADEBUG_UNBLOCK;
		// Returns after the second yield of the test: the call first parks b on the woken queue,
		// and once b is made runnable it goes on to take the virtual processor.
		sa_unblock_userret(l);
		sadebug = 0;
		/* Resumed, its VP taken back and its own upcall queued. */
		seen.console = vxhost::console();
		seen.owner = vp->savp_lwp;
		seen.bflags = l->l_flag;
		seen.mainstat = w.main.l_stat;
		seen.mainhold = w.main.l_holdcnt;
		seen.cached = vp->savp_lwpcache == &w.main;
		if (struct sadata_upcall *u = vp->savp_upcalls) {
			seen.type = u->sau_type;
			seen.sauflags = u->sau_flags;
			seen.ev = deferred(&u->sau_event);
			seen.intr = deferred(&u->sau_interrupted);
			seen.stack = u->sau_stack.ss_sp;
			seen.more = u->sau_next != nullptr;
		}
		/* Its return to user mode delivers it. */
		sa_upcall_userret(l);
		/* The former owner back on the VP for the rest of the test. */
		int s = splhigh();
		// Main sits suspended in the cache and nothing else would run it. Taking it out, making it
		// the owner and setting it runnable lets the test body continue after its yield.
		struct lwp *m = sa_getcachelwp(vp);
		EXPECT_EQ(m, &w.main);
		vp->savp_lwp = m;
		setrunnable(m);
		splx(s);
	});
	vxhost::console_clear();
	/* b parks on the woken queue; the running owner is prodded. */
	yield();
	ASSERT_EQ(b->l_stat, LSSUSPENDED);
	EXPECT_EQ(vp->savp_wokenq_head, b);
	EXPECT_NE(w.main.l_flag & L_SA_UPCALL, 0);
	EXPECT_EQ(b->l_holdcnt, 1) << "held resident while parked";
	/* Resumed before the owner reported it, with stacks free. */
	int s = splhigh();
	setrunnable(b);
	splx(s);
	yield();

	char using_line[80];
	std::snprintf(using_line, sizeof using_line, "sa_unblock_userret(42.%d) using stack %p\n",
	    b->l_lid, (void *)(uintptr_t)w.us.recs[1].ss_sp);
	EXPECT_EQ(seen.console, entry + "sa_unblock_userret(42." + std::to_string(b->l_lid) +
	    ") unblocking\n" + using_line);
	EXPECT_EQ(seen.owner, b);
	EXPECT_EQ(seen.type, SA_UPCALL_UNBLOCKED);
	EXPECT_EQ(seen.sauflags, SAU_FLAG_DEFERRED_EVENT) << "the event captured at delivery";
	EXPECT_EQ(seen.ev, b);
	EXPECT_FALSE(seen.more);
	EXPECT_EQ(seen.stack, w.us.recs[1].ss_sp);
	EXPECT_EQ(seen.bflags & (L_SA | L_SA_UPCALL | L_SA_BLOCKING), L_SA | L_SA_UPCALL);
	EXPECT_EQ(seen.mainstat, LSSUSPENDED) << "the former owner suspended";
	// The one extra hold belongs to its place in the cache, where an LWP is kept resident.
	EXPECT_EQ(seen.mainhold, mainhold + 1);
	EXPECT_TRUE(seen.cached) << "and cached";
	EXPECT_EQ(vp->savp_wokenq_head, nullptr) << "it reported itself";

	/* Delivered on b: it is the event, the former owner the interrupted LWP. */
	EXPECT_EQ(bf.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_UNBLOCKED);
	EXPECT_EQ(bf.f_regs[FRAME_A2], 1u);
	EXPECT_EQ(bf.f_regs[FRAME_A3], 1u);
	EXPECT_EQ(bf.f_regs[FRAME_PC], Enabled::kHandler);
	const uint32_t ctx = w.top(1) - 392;
	// The activation now runs on b, so its descriptor carries b's id, and b is the event too. The
	// interrupted LWP is main, with its context below the stack pointer it had when it lost the
	// virtual processor.
	expect_descriptors(ctx, {{ctx, b->l_lid, 0}, {bsp - 392, b->l_lid, 0},
	    {mainsp - 392, 1, 0}}, bf.f_regs[FRAME_A1]);
	EXPECT_EQ(uword(bsp - 392 + offsetof(vx::ucontext_t, uc_mcontext) + MC_PC * 4), 0x400600u);
	EXPECT_EQ(vp->savp_upcalls, nullptr);
	EXPECT_EQ(w.main.l_stat, LSONPROC);
	// Main was taken from the cache and set runnable by hand, without dropping the hold it got
	// there, so the count is put back here.
	w.main.l_holdcnt = mainhold;
}

TEST(SaBlocking, RepossessingFromASuspendedOwnerSaysSoAndOtherStatesPanic)
{
	Enabled w;
	struct sadata_vp *vp = w.vp;
	lwp o{};
	o.l_proc = w.p();
	o.l_lid = 7;
	o.l_stat = LSSUSPENDED;
	// Set on the old owner because losing the virtual processor must also end its yield and idle
	// state.
	o.l_flag = L_SA_YIELD | L_SA_IDLE;
	vp->savp_lwp = &o;
	vxhost::console_clear();
	EXPECT_EQ(sa_vp_repossess(&w.main), &o);
	EXPECT_EQ(vxhost::console(), "sa_vp_repossess(42.1) vp lwp 7 LSSUSPENDED\n");
	EXPECT_EQ(vp->savp_lwp, &w.main);
	EXPECT_EQ(o.l_stat, LSSUSPENDED);
	EXPECT_EQ(o.l_flag & (L_SA_YIELD | L_SA_IDLE), 0);

	// With no owner the caller still gets the virtual processor, and the null result tells it that
	// there is no former owner to deal with.
	vp->savp_lwp = nullptr;
	EXPECT_EQ(sa_vp_repossess(&w.main), nullptr) << "no owner to take it from";
	EXPECT_EQ(vp->savp_lwp, &w.main);

	for (int st : {LSIDL, LSSTOP, LSZOMB, LSDEAD, LSONPROC}) {
		o.l_stat = st;
		// Set again in each round so that the call meets o, whatever owner the round before left
		// behind.
		vp->savp_lwp = &o;
		try {
			(void)sa_vp_repossess(&w.main);
			ADD_FAILURE() << "no panic in state " << st;
		} catch (const vxhost::Panic &e) {
			EXPECT_EQ(std::string(e.what()), "SA VP 42.7 is in state " + std::to_string(st) +
			    ", not running or sleeping\n");
		}
	}
	vp->savp_lwp = &w.main;
}

} // namespace

namespace {

TEST(SaTimers, AnExpiryIsATimerUpcallAndOneMoreBeforeDeliveryAnOverrun)
{
	Enabled w;
	sa_upcall_userret(&w.main);	/* the new activation, out of the way */
	struct proc *p = w.p();
	const unsigned si_out = siginfo_pool.pr_nout, sau_out = saupcall_pool.pr_nout;
	auto *ev = vxhost::user_new<vx::sigevent>();
	*ev = {SIGEV_SA, 0, {0x55}, 0, 0};
	auto *id = vxhost::user_new<int32_t>();
	sys_timer_create_args ca{CLOCK_REALTIME, vxhost::uaddr(ev), vxhost::uaddr(id)};
	ASSERT_EQ(sys_timer_create(&w.main, &ca, w.rv), 0);
	struct ptimer *pt = p->p_timers->pts_timers[*id];
	ASSERT_NE(pt, nullptr);
	sys_timer_getoverrun_args oa{*id};

	/* Two expiries before the LWP gets back to user mode: one upcall, one overrun. */
	itimerfire(pt);
	// The first expiry installs the hook that makes the upcall. It cannot queue the upcall itself,
	// as an expiry need not happen in the context of an LWP of this process.
	ASSERT_EQ(p->p_userret, ptimer_upcall);
	itimerfire(pt);
	EXPECT_EQ(pt->pt_overruns, 1);

	/* The return to user mode, as userret makes it: the hook, then the delivery. */
	w.f.f_regs[FRAME_PC] = 0x400480;
	const uint32_t sp = w.f.f_regs[FRAME_SP];
	(*p->p_userret)(&w.main, p->p_userret_arg);
	// The hook removes itself and clears the set of fired timers, so the next expiry installs it
	// again and queues a new upcall instead of counting an overrun.
	EXPECT_EQ(p->p_userret, nullptr);
	EXPECT_EQ(p->p_timers->pts_fired, 0u);
	ASSERT_NE(w.vp->savp_upcalls, nullptr);
	EXPECT_EQ(w.vp->savp_upcalls->sau_flags,
	    SAU_FLAG_DEFERRED_EVENT | SAU_FLAG_DEFERRED_INTERRUPTED);
	sa_upcall_userret(&w.main);
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_SIGEV);
	EXPECT_EQ(w.f.f_regs[FRAME_A2], 1u) << "the LWP the timer fired for";
	EXPECT_EQ(w.f.f_regs[FRAME_A3], 0u);
	const uint32_t ctx = w.top(1) - 392;
	expect_descriptors(ctx, {{ctx, 1, 0}, {sp - 392, 1, 0}}, w.f.f_regs[FRAME_A1]);
	EXPECT_EQ(uword(sp - 392 + offsetof(vx::ucontext_t, uc_mcontext) + MC_PC * 4), 0x400480u);
	/* The timer's information, 128 bytes below the pointers. */
	const uint32_t ap = ctx - 24 - 8 - 128;
	EXPECT_EQ(uword(w.f.f_regs[FRAME_SP] + 16), ap);
	EXPECT_EQ(uword(ap + 4), 0u) << "code 0, as timer_create prepared it";
	EXPECT_EQ((int32_t)uword(ap + 12), 42) << "sender pid";
	EXPECT_EQ((int32_t)uword(ap + 20), 0x55) << "the event's value";
	for (uint32_t i = 32; i < 128; i += 4)
		EXPECT_EQ(uword(ap + i), 0u) << i;
	EXPECT_EQ(siginfo_pool.pr_nout, si_out) << "the information released with the record";
	EXPECT_EQ(saupcall_pool.pr_nout, sau_out);

	/* The next expiry reports the overrun the last one counted. */
	ASSERT_EQ(sys_timer_getoverrun(&w.main, &oa, w.rv), 0);
	// Still 0, although an overrun has been counted: the count in pt_overruns becomes visible to
	// the process at the next expiry.
	EXPECT_EQ(w.rv[0], 0);
	itimerfire(pt);
	ASSERT_EQ(sys_timer_getoverrun(&w.main, &oa, w.rv), 0);
	EXPECT_EQ(w.rv[0], 1);
	// The expiry moved the count to the value the call reports and started again from zero, so an
	// overrun is not reported twice.
	EXPECT_EQ(pt->pt_overruns, 0);
	(*p->p_userret)(&w.main, p->p_userret_arg);
	sa_upcall_userret(&w.main);
	EXPECT_EQ(w.f.f_regs[FRAME_A0], (uint32_t)SA_UPCALL_SIGEV);
	EXPECT_EQ(w.f.f_regs[FRAME_PC], Enabled::kHandler);
	timers_free(p, TIMERS_ALL);
}

} // namespace
