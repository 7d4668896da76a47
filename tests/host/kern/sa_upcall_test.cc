// Activation records: virtual-processor ids, upcall records releasing their argument, and
// upcalls queued on a virtual processor with a stack taken and the contexts captured now
// or left for delivery.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "machine/host.h"

#undef sa_handler

#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/savar.h"
#include "kern/systm.h"
#include "kern/signal.h"
#include "machine/frame.h"
#include "machine/pcb.h"

namespace vx {
// These hooks only satisfy the linker for the context code. The -1 from ras_lookup is the answer
// for a program counter outside any restartable sequence, so a captured context keeps its own.
struct lwp *fpcurlwp;
void savefpregs(struct lwp *) {}
void userret(struct lwp *) {}
void *ras_lookup(struct proc *, void *) { return (void *)-1; }
} // namespace vx

namespace {

using namespace vx;
using vx::ucontext_t;

int g_freed;
// Adds the argument's value instead of counting calls, so the total shows which argument was
// released and how often: a weight of 5 gives 5 once and 10 if released twice.
void release(void *arg) { g_freed += *static_cast<int *>(arg); }

// Both LWPs belong to one process and share one virtual processor. l is the current LWP and makes
// the calls, while ev only supplies the register state of the event.
class SaRecords : public ::testing::Test {
protected:
	struct sadata sa = {};
	proc p{};
	lwp l{}, ev{};
	frame f{}, evf{};
	pcb pb{}, evpb{};
	sigacts acts{};
	uint8_t *mem = nullptr;	/* two upcall stacks of a page, generation word first */
	struct sastack st[2] = {};

	void SetUp() override
	{
		vxhost::reset();
		// The pools are globals that outlive each fixture object, so they are set up once for all
		// of its tests.
		static bool pools;
		if (!pools) {
			link_pool_init();
			pools = true;
		}
		p.p_sigacts = &acts;
		siginit(&p);
		p.p_sa = &sa;
		for (lwp *x : {&l, &ev}) {
			x->l_proc = &p;
		}
		l.l_lid = 1;
		ev.l_lid = 7;
		l.l_md.md_regs = &f;
		l.l_addr = (vaddr_t)(uintptr_t)&pb;
		ev.l_md.md_regs = &evf;
		ev.l_addr = (vaddr_t)(uintptr_t)&evpb;
		f.f_regs[FRAME_SP] = 0x7fff0000;
		evf.f_regs[FRAME_SP] = 0x7ffe8000;
		curlwp = &l;
		// Stack addresses are kept in 32 bits, so the mapping must lie low or the casts below
		// would cut it short. Fresh anonymous pages read as zero, so each generation word matches
		// its stack's zero sast_gen and both stacks start out free.
		void *m = mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
		ASSERT_NE(m, MAP_FAILED);
		mem = static_cast<uint8_t *>(m);
		for (int i = 0; i < 2; i++) {
			st[i].sast_stack = {(uint32_t)(uintptr_t)mem + (uint32_t)i * 4096, 4096, 0};
			ASSERT_EQ(sasttree_SPLAY_INSERT(&sa.sa_stackstree, &st[i]), nullptr);
		}
		l.l_savp = sa_vp_create(&sa);
		ev.l_savp = l.l_savp;
	}
	void TearDown() override
	{
		// The queue's head lives in the virtual processor, so the records go before the processors
		// do. Each is unlinked before it is freed, because its link cannot be read afterwards.
		while (struct sadata_upcall *u = l.l_savp->savp_upcalls) {
			l.l_savp->savp_upcalls = u->sau_next;
			sadata_upcall_free(u);
		}
		while (struct sadata_vp *vp = sa.sa_vps) {
			sa.sa_vps = vp->savp_next;
			pool_put(&savp_pool, vp);
		}
		munmap(mem, 2 * 4096);
		curlwp = nullptr;
	}
};

TEST_F(SaRecords, VirtualProcessorsTakeTheSmallestFreeIdInOrder)
{
	struct sadata_vp *v1 = sa_vp_create(&sa), *v2 = sa_vp_create(&sa);
	EXPECT_EQ(l.l_savp->savp_id, 0);
	EXPECT_EQ(v1->savp_id, 1);
	EXPECT_EQ(v2->savp_id, 2);
	/* Id 1 goes; the next VP fills the gap, in its place in the list. */
	l.l_savp->savp_next = v2;
	// v1 is already out of the list here, which now runs 0, 2, so the next creation does not walk
	// through a freed record.
	pool_put(&savp_pool, v1);
	struct sadata_vp *v = sa_vp_create(&sa);
	EXPECT_EQ(v->savp_id, 1);
	std::vector<int> ids;
	for (struct sadata_vp *x = sa.sa_vps; x != nullptr; x = x->savp_next)
		ids.push_back(x->savp_id);
	EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(v->savp_upcalls, nullptr);
	// An empty queue's tail pointer aims at its own head, so the first append fills the head with
	// no special case.
	EXPECT_EQ(v->savp_upcalls_tailp, &v->savp_upcalls);
}

TEST_F(SaRecords, RecordsReleaseTheirArgumentOnce)
{
	sadata_upcall_free(nullptr);
	int weight = 5;
	g_freed = 0;
	struct sadata_upcall *u = sadata_upcall_alloc(1);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->sau_arg, nullptr);
	u->sau_arg = &weight;
	u->sau_argfreefunc = release;
	sadata_upcall_free(u);
	EXPECT_EQ(g_freed, 5);
	// The pool may hand back the record just freed. Were its old argument kept, the free below
	// would release it again and g_freed would reach 10.
	u = sadata_upcall_alloc(0);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->sau_arg, nullptr) << "a reused record carries no old argument";
	sadata_upcall_free(u);
	EXPECT_EQ(g_freed, 5);
}

TEST_F(SaRecords, UpcallsQueueOnAStackWithTheirContexts)
{
	l.l_flag |= L_SA;
	int arg = 1;
	/* A blocked upcall captured now, then a signal with the event left for delivery. */
	ASSERT_EQ(sa_upcall(&l, SA_UPCALL_BLOCKED, &ev, nullptr, 0, nullptr, nullptr), 0);
	ASSERT_EQ(sa_upcall(&l, SA_UPCALL_SIGNAL | SA_UPCALL_DEFER_EVENT, &ev, &l, 128, &arg,
	    release), 0);
	EXPECT_EQ(l.l_flag & (L_SA | L_SA_UPCALL), L_SA | L_SA_UPCALL) << "L_SA back";
	EXPECT_EQ(l.l_flag & L_SA_SWITCHING, 0);

	struct sadata_upcall *a = l.l_savp->savp_upcalls;
	ASSERT_NE(a, nullptr);
	struct sadata_upcall *b = a->sau_next;
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->sau_next, nullptr);
	EXPECT_EQ(l.l_savp->savp_upcalls_tailp, &b->sau_next);

	EXPECT_EQ(a->sau_type, SA_UPCALL_BLOCKED);
	EXPECT_EQ(a->sau_flags, 0);
	EXPECT_EQ(a->sau_stack.ss_sp, st[0].sast_stack.ss_sp) << "the lowest free stack";
	// The context is put on the event LWP's own user stack, at 0x7ffe8000 - 392 = 0x7ffe7e78,
	// while the stack pointer saved inside it stays at the unlowered 0x7ffe8000.
	EXPECT_EQ(a->sau_event.ss_sa.sa_context, 0x7ffe8000u - 392) << "below the LWP's sp";
	EXPECT_EQ(a->sau_event.ss_sa.sa_id, 7);
	EXPECT_EQ(a->sau_event.ss_sa.sa_cpu, 0);
	EXPECT_EQ(a->sau_event.ss_ctx.uc_mcontext.mc_words[MC_SP], 0x7ffe8000u);
	EXPECT_EQ(a->sau_interrupted.ss_sa.sa_context, 0u) << "no interrupted LWP";

	EXPECT_EQ(b->sau_type, SA_UPCALL_SIGNAL);
	EXPECT_EQ(b->sau_flags, SAU_FLAG_DEFERRED_EVENT);
	EXPECT_EQ(b->sau_stack.ss_sp, st[1].sast_stack.ss_sp);
	struct lwp *kept;
	// With the event deferred, the context's storage holds a pointer to the LWP instead of
	// registers, so it is copied out as bytes.
	std::memcpy(&kept, &b->sau_event.ss_ctx, sizeof kept);
	EXPECT_EQ(kept, &ev) << "the LWP to capture at delivery";
	EXPECT_EQ(b->sau_interrupted.ss_sa.sa_id, 1);
	EXPECT_EQ(b->sau_argsize, 128u);
	EXPECT_EQ(b->sau_arg, &arg);
	// Taking a stack raises sast_gen to 1 while the user's word is still 0. That mismatch marks it
	// in use, which is why the next upcall finds no stack.
	EXPECT_EQ(st[0].sast_gen, 1u);
	EXPECT_EQ(st[1].sast_gen, 1u);

	/* Both stacks in use: nothing queued, the caller keeps its argument. */
	g_freed = 0;
	EXPECT_EQ(sa_upcall(&l, SA_UPCALL_PREEMPTED, &l, nullptr, 0, &arg, release), ENOMEM);
	EXPECT_EQ(b->sau_next, nullptr);
	EXPECT_EQ(g_freed, 0);
	EXPECT_NE(l.l_flag & L_SA, 0);
}

TEST(SaRelease, FreesStacksVirtualProcessorsAndTheRecord)
{
	static bool pools;
	if (!pools) {
		link_pool_init();
		pools = true;
	}
	// Counted before anything is taken, so equal counts at the end mean that every item went back
	// to its pool.
	const unsigned before[] = {sadata_pool.pr_nout, savp_pool.pr_nout, sastack_pool.pr_nout,
	    saupcall_pool.pr_nout};
	proc p{};
	lwp l{};
	list_init(&p.p_lwps);
	list_insert_head(&p.p_lwps, &l, &lwp::l_sibling);
	p.p_nlwps = 1;
	l.l_proc = &p;
	curlwp = &l;
	// Unlike the fixture's members, the record and its stacks come from the pools here, since
	// sa_release returns them there.
	auto *sa = static_cast<struct sadata *>(pool_get(&sadata_pool, PR_MAYSLEEP));
	*sa = {};
	p.p_sa = sa;
	p.p_flag |= P_SA;
	// The bases serve only as tree keys, with no memory behind them. Inserted in this order,
	// 0x20000 ends as the root with a stack on either side, so the release must free both
	// branches.
	for (uint32_t base : {0x30000u, 0x10000u, 0x20000u}) {
		auto *st = static_cast<struct sastack *>(pool_get(&sastack_pool, PR_MAYSLEEP));
		*st = {};
		st->sast_stack = {base, 0x1000, 0};
		ASSERT_EQ(sasttree_SPLAY_INSERT(&sa->sa_stackstree, st), nullptr);
	}
	l.l_savp = sa_vp_create(sa);
	(void)sa_vp_create(sa);
	int weight = 3;
	g_freed = 0;
	struct sadata_upcall *u = sadata_upcall_alloc(1);
	u->sau_arg = &weight;
	u->sau_argfreefunc = release;
	u->sau_next = nullptr;
	// Queued by hand as the only record, hence the null link set above.
	l.l_savp->savp_upcalls = u;

	sa_release(&p);
	EXPECT_EQ(p.p_sa, nullptr);
	EXPECT_EQ(p.p_flag & P_SA, 0);
	EXPECT_EQ(l.l_savp, nullptr);
	EXPECT_EQ(g_freed, 3) << "an undelivered upcall's argument is released";
	const unsigned after[] = {sadata_pool.pr_nout, savp_pool.pr_nout, sastack_pool.pr_nout,
	    saupcall_pool.pr_nout};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(after[i], before[i]) << "pool " << i;
	curlwp = nullptr;
}

} // namespace
