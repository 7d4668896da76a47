// The host context switch: each LWP made by cpu_lwp_fork runs on a host stack of its own
// (ucontext); the test thread is the context of the LWP the test body runs as. The
// selection follows the machine layer's contract: first LWP of the lowest non-empty run
// queue, LSONPROC and current, want_resched cleared, 1 when a different LWP runs.
#include <ucontext.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include "host.h"
#include "standin_switch.h"

#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/sched.h"
#include "kern/systm.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"

namespace vx {
/* Linked only by tests that have them. */
__attribute__((weak)) void hardclock(struct clockframe *frame);
__attribute__((weak)) void lwp_exit2(struct lwp *l);
}

namespace {

constexpr size_t STACK_SIZE = 256 * 1024;

struct HostCtx {
	ucontext_t uc;
	char *stack = nullptr;		/* null: the test thread */
	void (*func)(void *) = nullptr;
	void *arg = nullptr;
};

std::map<vx::lwp *, HostCtx *> g_ctx;
HostCtx *g_main;			/* the test thread's context */
std::exception_ptr g_pending;		/* a failure on an LWP's stack, for the test thread */
HostCtx *g_dead;			/* of an exited LWP; freed once off its stack */
std::function<void()> g_idle_tick;
int g_idle_limit = 100000;
int g_idle_ticks;
int g_switches;

HostCtx *
ctx_of(vx::lwp *l)
{
	auto it = g_ctx.find(l);
	if (it != g_ctx.end())
		return it->second;
	if (g_main != nullptr)
		throw vxhost::Panic("cpu_switch: LWP without a kernel context");
	g_main = new HostCtx;
	g_ctx[l] = g_main;
	return g_main;
}

void
free_ctx(vx::lwp *l)
{
	auto it = g_ctx.find(l);
	if (it == g_ctx.end())
		return;
	if (it->second == g_main)
		g_main = nullptr;
	std::free(it->second->stack);
	delete it->second;
	g_ctx.erase(it);
}

/* Runs on the next LWP, off the stack of the one that exited. */
void
reap_dead()
{
	if (g_dead == nullptr)
		return;
	std::free(g_dead->stack);
	delete g_dead;
	g_dead = nullptr;
}

void
default_idle_tick()
{
	if (vx::hardclock == nullptr)
		throw vxhost::Panic("cpu_switch: idle with no clock to wait for");
	vx::clockframe f = {0, vx::CLKF_SR_BASEPRI};
	vx::hardclock(&f);
}

vx::lwp *
pick()
{
	for (;;) {
		if (vx::sched_whichqs != 0) {
			int i = __builtin_ctz(vx::sched_whichqs);
			vx::prochd *q = &vx::sched_qs[i];
			vx::lwp *head = vx::runque_head(i);
			vx::lwp *l = q->ph_link;
			if (l == head)
				vx::panic("cpu_switch");
			q->ph_link = l->l_forw;
			l->l_forw->l_back = head;
			if (q->ph_link == head)
				vx::sched_whichqs = vx::sched_whichqs & ~(1u << i);
			l->l_back = nullptr;
			return l;
		}
		if (g_idle_ticks >= g_idle_limit)
			vx::panic("cpu_switch: nothing can run again");
		g_idle_ticks++;
		vx::curlwp = nullptr;
		if (g_idle_tick)
			g_idle_tick();
		else
			default_idle_tick();
	}
}

void
run(vx::lwp *from, HostCtx *fromctx, vx::lwp *to)
{
	to->l_stat = LSONPROC;
	vx::curlwp = to;
	vx::want_resched = 0;
	if (to == from)
		return;
	g_switches++;
	HostCtx *toctx = ctx_of(to);
	if (fromctx != nullptr)
		swapcontext(&fromctx->uc, &toctx->uc);
	else
		setcontext(&toctx->uc);
	reap_dead();
	if (g_pending && fromctx == g_main) {
		std::exception_ptr e = g_pending;
		g_pending = nullptr;
		std::rethrow_exception(e);
	}
}

void
trampoline(unsigned hi, unsigned lo)
{
	vx::lwp *l = reinterpret_cast<vx::lwp *>(((uintptr_t)hi << 32) | lo);
	reap_dead();
	HostCtx *ctx = g_ctx.at(l);
	try {
		(void)vx::spl0();
		ctx->func(ctx->arg);
		throw vxhost::Panic("host LWP returned from its first function");
	} catch (...) {
		g_pending = std::current_exception();
	}
	/* The failure goes to the test thread; this LWP never runs again. */
	if (g_main == nullptr)
		std::abort();
	setcontext(&g_main->uc);
}

void
make(vx::lwp *l, void (*func)(void *), void *arg)
{
	HostCtx *ctx = g_ctx[l];
	if (ctx == nullptr) {
		ctx = g_ctx[l] = new HostCtx;
		ctx->stack = static_cast<char *>(std::malloc(STACK_SIZE));
	}
	ctx->func = func;
	ctx->arg = arg;
	getcontext(&ctx->uc);
	ctx->uc.uc_stack.ss_sp = ctx->stack;
	ctx->uc.uc_stack.ss_size = STACK_SIZE;
	ctx->uc.uc_link = nullptr;
	uintptr_t p = reinterpret_cast<uintptr_t>(l);
	makecontext(&ctx->uc, reinterpret_cast<void (*)()>(trampoline), 2,
	    (unsigned)(p >> 32), (unsigned)p);
}

} // namespace

namespace vxhost {
void set_idle_tick(std::function<void()> tick) { g_idle_tick = std::move(tick); }
void set_idle_limit(int ticks) { g_idle_limit = ticks; }
int idle_ticks() { return g_idle_ticks; }
int switches() { return g_switches; }
void switch_reset()
{
	while (!g_ctx.empty())
		free_ctx(g_ctx.begin()->first);
	g_main = nullptr;
	g_pending = nullptr;
	reap_dead();
	g_idle_tick = nullptr;
	g_idle_limit = 100000;
	g_idle_ticks = 0;
	g_switches = 0;
	sched_neighbours() = SchedNeighbours();
	uarea_fail = false;
	user_entry = nullptr;
}
}

namespace vx {
#define WEAK __attribute__((weak))

WEAK int cpu_switch(struct lwp *l, struct lwp *)
{
	HostCtx *ctx = ctx_of(l);
	struct lwp *newl = pick();
	run(l, ctx, newl);
	return newl != l;
}

WEAK void cpu_switchto(struct lwp *l, struct lwp *newl)
{
	run(l, ctx_of(l), newl);
}

WEAK void cpu_exit(struct lwp *l)
{
	(void)splhigh();
	/*
	 * The host stack is not the u-area, so the final clean-up can run here, before
	 * the next LWP is chosen (it may wake that LWP); the stack goes once we are off it.
	 */
	auto it = g_ctx.find(l);
	if (it != g_ctx.end()) {
		if (it->second == g_main)
			g_main = nullptr;
		g_dead = it->second;
		g_ctx.erase(it);
	}
	if (vx::lwp_exit2 != nullptr)
		vx::lwp_exit2(l);
	struct lwp *newl = pick();
	run(l, nullptr, newl);
	std::abort();	/* an exited LWP cannot be picked again */
}

WEAK void cpu_lwp_fork(struct lwp *, struct lwp *l2, void *, size_t, void (*func)(void *), void *arg)
{
	make(l2, func, arg);
}

WEAK void cpu_setfunc(struct lwp *l, void (*func)(void *), void *arg)
{
	make(l, func, arg);
}

WEAK void cpu_lwp_free(struct lwp *, int) {}
} // namespace vx

// Tests that make LWPs link the real VM glue over the started VM (u-areas wired in
// kernel_map; vxhost::uarea_fail is honoured by a link-time wrapper of the allocator,
// tests/host/kern/vm_glue_record.cc); these only let the others link. startlwp runs the
// test's user-mode script.
namespace vxhost {
bool uarea_fail;
std::function<void(vx::lwp *, void *)> user_entry;
}
namespace vx {
WEAK bool uvm_uarea_alloc(vaddr_t *)
{
	panic("uvm_uarea_alloc: the VM glue is not linked in this test");
}
WEAK void uvm_uarea_free(vaddr_t) { panic("uvm_uarea_free: the VM glue is not linked in this test"); }
WEAK void uvm_lwp_fork(struct lwp *, struct lwp *, void *, size_t, void (*)(void *), void *)
{
	panic("uvm_lwp_fork: the VM glue is not linked in this test");
}
WEAK void uvm_lwp_exit(struct lwp *) { panic("uvm_lwp_exit: the VM glue is not linked in this test"); }
WEAK void startlwp(void *arg)
{
	if (!vxhost::user_entry)
		panic("startlwp: no user-mode script");
	vxhost::user_entry(curlwp, arg);
	panic("startlwp: the user-mode script returned");
}
} // namespace vx
