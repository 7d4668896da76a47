// The activation calls through their rows on real host LWPs: registering (the record, a
// virtual processor and its spare LWP), giving and returning stacks, enabling, and the
// calls that refuse; the LWP cache and exit's step for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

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
#include "machine/frame.h"
#include "machine/pcb.h"

namespace {
struct Exit {
	int signo;
};
int g_userrets;
} // namespace

extern "C" [[noreturn]] void __wrap__ZN2vx7sigexitEPNS_3lwpEi(vx::lwp *, int signo)
{
	throw Exit{signo};
}

namespace vx {
struct lwp *fpcurlwp;
void savefpregs(struct lwp *) {}
void userret(struct lwp *) { g_userrets++; }
void *ras_lookup(struct proc *, void *) { return (void *)-1; }
} // namespace vx

using namespace vx;
using schedworld::World;

namespace {

struct VmBooted {
	VmBooted() { spacefix::boot(); }
};

struct SaWorld : VmBooted, World {
	frame f{};
	pcb pb{};
	sigacts acts{};
	register_t rv[2] = {};

	SaWorld()
	{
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
		f.f_regs[FRAME_SP] = 0x7fff0000;
		sadebug = 0;
		debug_exit = 0;
		vxhost::console_clear();
		g_userrets = 0;
		/* The first page is no user memory. */
		vxhost::set_user_fault(nullptr, reinterpret_cast<void *>(4096));
	}
	~SaWorld()
	{
		vxhost::clear_user_fault();
		list_init(&alllwp);
	}

	int call(int num, const void *args) { return sysent[num].sy_call(&main, args, rv); }
	int reg(uint32_t handler, uint32_t oldp, int flags, int off)
	{
		sys_sa_register_args a{handler, oldp, flags, off};
		return call(330, &a);
	}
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

/* User stacks of 256 bytes, the generation word at each base (offset 0). */
struct UserStacks {
	static constexpr int kMax = 20;
	uint8_t *mem = static_cast<uint8_t *>(vxhost::user_low(kMax * 256));
	vx::stack_t *recs = static_cast<vx::stack_t *>(vxhost::user_low(kMax * sizeof(vx::stack_t)));
	UserStacks()
	{
		for (int i = 0; i < kMax; i++)
			recs[i] = {vxhost::uaddr(mem) + (uint32_t)i * 256, 256, 0};
	}
	uint32_t &gen(int i) { return *reinterpret_cast<uint32_t *>(mem + i * 256); }
};

TEST(SaCalls, RefusalsWithoutTheRecordOrTheFlag)
{
	SaWorld w;
	/* Nothing registered. */
	EXPECT_EQ(w.stacks(0, nullptr), EINVAL);
	EXPECT_EQ(w.call(332, nullptr), EINVAL);
	EXPECT_EQ(w.concurrency(1), EINVAL);
	EXPECT_EQ(w.call(335, nullptr), 78) << "preempt is not offered";
	sadebug = SADEBUG_YIELD;
	EXPECT_EQ(w.call(334, nullptr), EINVAL);
	char line[128];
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
	EXPECT_EQ(w.stacks(0, nullptr), 0);
	EXPECT_EQ(w.rv[0], 0);
}

TEST(SaCalls, RegisterMakesTheRecordAVirtualProcessorAndOneSpare)
{
	SaWorld w;
	auto *old = vxhost::user_new<uint32_t>();
	*old = 0xdeadbeef;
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
	ASSERT_EQ(vp->savp_ncached, 1);
	struct lwp *spare = vp->savp_lwpcache;
	ASSERT_NE(spare, nullptr);
	EXPECT_EQ(spare->l_stat, LSSUSPENDED);
	EXPECT_EQ(spare->l_flag & (L_DETACHED | L_SA), L_DETACHED | L_SA);
	EXPECT_EQ(spare->l_holdcnt, 1) << "kept resident";
	EXPECT_EQ(spare->l_savp, vp);
	EXPECT_EQ(spare->l_lid, 2);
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
	EXPECT_EQ(sa->sa_upcall, 0x400300u);
}

TEST(SaCalls, StackInfoOffsetOnlyWithItsFlag)
{
	const struct {
		int flags, off;
		uint32_t want;
	} cases[] = {{SA_FLAG_STACKINFO, 12, 12}, {0, 12, 0}, {SA_FLAG_PREEMPT, 8, 0}};
	for (const auto &c : cases) {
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

	EXPECT_EQ(w.call(332, nullptr), ENOMEM) << "no stack for the first upcall";
	EXPECT_EQ(w.p()->p_flag & P_SA, 0);
	EXPECT_EQ(w.main.l_flag & L_SA, 0);

	/* Sixteen at concurrency 1; the seventeenth is refused. */
	w.main.l_flag |= L_SA_UPCALL;
	for (int i = 0; i < 16; i++)
		us.gen(i) = (uint32_t)i * 3;
	ASSERT_EQ(w.stacks(16, us.recs), 0);
	EXPECT_EQ(w.rv[0], 16);
	EXPECT_EQ(sa->sa_nstacks, 16);
	sadebug = SADEBUG_STACKS;
	EXPECT_EQ(w.stacks(2, &us.recs[16]), ENOMEM);
	EXPECT_EQ(vxhost::console(), "sa_stacks(42.1) already using 16 stacks\n");
	EXPECT_EQ(sa->sa_nstacks, 16);
	sadebug = 0;

	/* Each new stack starts free: its generation is the user's. */
	struct sastack key = {};
	key.sast_stack = {us.recs[5].ss_sp + 100, 1, 0};
	struct sastack *s5 = sasttree_SPLAY_FIND(&sa->sa_stackstree, &key);
	ASSERT_NE(s5, nullptr);
	EXPECT_EQ(s5->sast_gen, 15u);

	/* Returning a free stack: EEXIST stops the loop there. */
	EXPECT_EQ(w.stacks(1, &us.recs[5]), EEXIST);
	/* Overlapping one also counts as that stack. */
	vx::stack_t *part = vxhost::user_new<vx::stack_t>();
	*part = {us.recs[5].ss_sp + 128, 512, 0};
	EXPECT_EQ(w.stacks(1, part), EEXIST);

	/* One taken, then handed back by the library with its word advanced. */
	sa->sa_stacknext = s5;
	ASSERT_EQ(sa_stack_take(sa), s5);
	EXPECT_EQ(s5->sast_gen, 16u);
	us.gen(5) = 40;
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
	EXPECT_EQ(u->sau_event.ss_sa.sa_context, 0x7fff0000u - 392);
	EXPECT_EQ(u->sau_next, nullptr);
	EXPECT_EQ(w.call(332, nullptr), EBUSY);
	EXPECT_EQ(u->sau_next, nullptr) << "a refused enable queues nothing";

	/* Concurrency: positive values accepted and ignored. */
	const struct { int c, want; } conc[] = {{0, EINVAL}, {-3, EINVAL}, {1, 0}, {4, 0}};
	for (const auto &c : conc)
		EXPECT_EQ(w.concurrency(c.c), c.want) << c.c;
	EXPECT_EQ(sa->sa_concurrency, 1);
	EXPECT_EQ(w.call(335, nullptr), ENOSYS);

	/* L_SA is given back after the stacks call. */
	us.gen(6) = 1;
	s5 = nullptr;
	key.sast_stack = {us.recs[6].ss_sp, 1, 0};
	struct sastack *s6 = sasttree_SPLAY_FIND(&sa->sa_stackstree, &key);
	s6->sast_gen = 0;	/* in use */
	ASSERT_EQ(w.stacks(1, &us.recs[6]), 0);
	EXPECT_NE(w.main.l_flag & L_SA, 0);
	sa_release(w.p());
}

TEST(SaCalls, UnreadableGenerationEndsTheProcess)
{
	SaWorld w;
	ASSERT_EQ(w.reg(0x400100, 0, SA_FLAG_STACKINFO, 8), 0);
	UserStacks us;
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
	EXPECT_EQ(vp->savp_lwpcache->l_lid, 3) << "the newest first";
	EXPECT_EQ(w.p()->p_nlwps, 1);

	sadebug = SADEBUG_CACHE;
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
	EXPECT_EQ(sa_cachelwp_create(&w.main), ENOMEM);
	vxhost::uarea_fail = false;
	EXPECT_EQ(vp->savp_ncached, 2);

	/* Exit: every spare runnable at its user priority, the woken queue emptied. */
	struct lwp woken{};
	vp->savp_wokenq_head = &woken;
	vp->savp_wokenq_tailp = &woken.l_forw;
	vp->savp_lwpcache->l_priority = PRIBIO;
	debug_exit = 1;
	vxhost::console_clear();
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

} // namespace
