// cpu_switch's run-queue pick (the C half of the switch): the lowest non-empty queue's
// first LWP, its bit cleared with the queue's last LWP, and a panic where the mask and
// the queues disagree, an empty mask included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/systm.h"
#include "machine/switch.h"

#include "kern/ras.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

using namespace vx;

// What the rest of the switch's C half calls; the pick reaches none of it.
namespace vx {
struct uvm uvm;
struct lwp lwp0;
struct lwp *fpcurlwp;
struct locoresw mips_locoresw;
pt_entry_t *Sysmap;
void pmap_activate(struct lwp *) {}
void *ras_lookup(struct proc *, void *) { return (void *)-1; }
void savefpregs(struct lwp *) {}
void lwp_exit2(struct lwp *) {}
void switch_exit(struct lwp *, void (*)(struct lwp *)) { abort(); }
void uvm_pageidlezero(void) {}
}

namespace {

struct SwitchPick : ::testing::Test {
	struct lwp l[4] = {};
	void SetUp() override
	{
		vxhost::reset();
		for (int i = 0; i < RUNQUE_NQS; i++) {
			struct lwp *h = runque_head(i);
			h->l_forw = h->l_back = h;
		}
		sched_whichqs = 0;
		curlwp = nullptr;
	}
	void TearDown() override { curlwp = nullptr; }
	void enqueue(int q, struct lwp *x)
	{
		struct lwp *h = runque_head(q);
		x->l_forw = h;
		x->l_back = h->l_back;
		h->l_back->l_forw = x;
		h->l_back = x;
		sched_whichqs = sched_whichqs | 1u << q;
	}
	// The pick's panic text, or "" with the picked LWP in *out.
	std::string pick(struct lwp **out)
	{
		try {
			(void)mips_switch_pick();
		} catch (const vxhost::Panic &p) {
			return p.what();
		}
		*out = curlwp;
		return "";
	}
};

TEST_F(SwitchPick, TakesTheFirstOfTheLowestQueue)
{
	enqueue(5, &l[0]);
	enqueue(3, &l[1]);
	enqueue(3, &l[2]);
	// {picked, mask after}
	struct Step { struct lwp *lwp; uint32_t mask; };
	const Step steps[] = {
		{ &l[1], 1u << 3 | 1u << 5 },	/* a queue of two keeps its bit */
		{ &l[2], 1u << 5 },		/* its last LWP clears it */
		{ &l[0], 0 },
	};
	for (const Step &s : steps) {
		struct lwp *got = nullptr;
		ASSERT_EQ(pick(&got), "");
		EXPECT_EQ(got, s.lwp);
		EXPECT_EQ(sched_whichqs, s.mask);
		EXPECT_EQ(got->l_stat, LSONPROC);
		EXPECT_EQ(got->l_back, nullptr);
	}
	for (int q : { 3, 5 }) {
		struct lwp *h = runque_head(q);
		EXPECT_EQ(h->l_forw, h);
		EXPECT_EQ(h->l_back, h);
	}
}

TEST_F(SwitchPick, PanicsWhereMaskAndQueuesDisagree)
{
	struct lwp *got = nullptr;
	EXPECT_EQ(pick(&got), "cpu_switch");		/* nothing runnable at all */
	sched_whichqs = 1u << 7;			/* a bit for an empty queue */
	EXPECT_EQ(pick(&got), "cpu_switch");
	EXPECT_EQ(curlwp, nullptr);
}

} // namespace
