// Swap slots on the booted VM system: devices by priority, in turn within one priority,
// runs of slots with and without accepting fewer, freeing, bad slots and the priority
// list's trimming. Devices are put together as adding one does: a slot extent of their
// own and a range of the drum.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/host.h"
#include "uvm_fakes.h"

#include "kern/extent.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_swap.h"

using namespace vx;

namespace vx {
pid_t lwp_lock_pid(const struct lwp *l) { return l->l_proc->p_pid; }
lwpid_t lwp_lock_lid(const struct lwp *l) { return l->l_lid; }
void lwp_lock_count(struct lwp *l, int delta) { l->l_locks += delta; }
struct lwp *lwp_lock_lwp0(void) { return &lwp0; }
} // namespace vx

namespace {
struct pstats g_pstats;

void
boot_once()
{
	static bool done;
	if (done)
		return;
	uvmfake::reset_all();
	proc0.p_stats = &g_pstats;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	lwp0.l_flag |= L_INMEM;
	curlwp = &lwp0;
	uvm_init();
	uvm_swap_slots_init();
	done = true;
}

class SwapSlots : public ::testing::Test {
protected:
	std::vector<struct swapdev *> devs;
	struct vnode *fake_vp(int i) { return reinterpret_cast<struct vnode *>(0x1000 + i); }

	void SetUp() override
	{
		boot_once();
		uvmexp.swpginuse = uvmexp.swpgonly = uvmexp.swpages = uvmexp.swpg_avail = 0;
	}

	void TearDown() override
	{
		for (struct swapdev *sdp : devs) {
			ASSERT_EQ(swaplist_find(sdp->swd_vp, true), sdp);
			extent_free(swapmap, (uint32_t)sdp->swd_drumoffset, (uint32_t)sdp->swd_drumsize,
			    EX_NOSLEEP);
			extent_destroy(sdp->swd_ex);
			free(sdp, M_VMSWAP);
		}
		swaplist_trim();
		EXPECT_EQ(list_first(&swap_priority), nullptr);
		EXPECT_EQ(uvmexp.nswapdev, 0);
	}

	/* A device of npages pages, all usable, enabled at priority pri. */
	struct swapdev *
	add(int npages, int pri)
	{
		static int counter;
		auto *sdp = static_cast<struct swapdev *>(malloc(sizeof(struct swapdev), M_VMSWAP,
		    M_WAITOK | M_ZEROED));
		std::snprintf(sdp->swd_exname, sizeof sdp->swd_exname, "swap0x%04x", counter++);
		sdp->swd_ex = extent_create(sdp->swd_exname, 0, (uint32_t)npages - 1, M_VMSWAP,
		    nullptr, 0, EX_SLEEPOK);
		uint32_t off;
		EXPECT_EQ(extent_alloc(swapmap, (uint32_t)npages, 1, 0, EX_SLEEPOK, &off), 0);
		sdp->swd_drumoffset = (int)off;
		sdp->swd_drumsize = npages;
		sdp->swd_usable = npages;
		sdp->swd_vp = fake_vp((int)devs.size());
		sdp->swd_flags = SWAPF_INUSE | SWAPF_ENABLED;
		auto *spp = static_cast<struct swappri *>(malloc(sizeof(struct swappri), M_VMSWAP,
		    M_WAITOK));
		swaplist_insert(sdp, spp, pri);
		uvmexp.swpages += npages;
		uvmexp.swpg_avail += npages;
		devs.push_back(sdp);
		return sdp;
	}

	int dev_of(int slot)
	{
		struct swapdev *sdp = swap_slot_device(slot);
		for (size_t i = 0; i < devs.size(); i++)
			if (devs[i] == sdp)
				return (int)i;
		return -1;
	}
};

TEST_F(SwapSlots, NoDeviceAllocatesNothing)
{
	int n = 4;
	EXPECT_EQ(uvm_swap_alloc(&n, true), 0);
	EXPECT_EQ(n, 4);
	uvm_swap_free(-1, 3);	/* the bad slot: nothing happens */
	EXPECT_EQ(uvmexp.swpginuse, 0);
	EXPECT_TRUE(uvm_swapisfull());
}

TEST_F(SwapSlots, PriorityZeroDevicesAlternateThenPriorityOne)
{
	add(3, 1);
	add(2, 0);
	add(2, 0);
	std::vector<int> got;
	for (int i = 0; i < 6; i++) {
		int n = 1;
		int s = uvm_swap_alloc(&n, false);
		ASSERT_NE(s, 0) << i;
		got.push_back(dev_of(s));
	}
	EXPECT_EQ(got, (std::vector<int>{1, 2, 1, 2, 0, 0}));
	EXPECT_EQ(uvmexp.swpginuse, 6);
	EXPECT_EQ(devs[1]->swd_npginuse + devs[2]->swd_npginuse + devs[0]->swd_npginuse, 6);
	int n = 1;
	EXPECT_NE(uvm_swap_alloc(&n, false), 0);	/* the last slot of priority 1 */
	EXPECT_EQ(uvm_swap_alloc(&n, false), 0);	/* all full */
}

TEST_F(SwapSlots, RunOfFiveAmongSixteen)
{
	struct swapdev *sdp = add(16, 0);
	std::vector<int> slots;
	for (int i = 0; i < 16; i++) {
		int n = 1;
		slots.push_back(uvm_swap_alloc(&n, false));
	}
	/* Free one run of five and three single slots apart from it. */
	for (int i : {0, 2, 4, 8, 9, 10, 11, 12})
		uvm_swap_free(slots[i], 1);
	EXPECT_EQ(sdp->swd_npginuse, 8);
	int n = 16;
	EXPECT_EQ(uvm_swap_alloc(&n, false), 0);
	EXPECT_EQ(n, 16);
	n = 6;
	EXPECT_EQ(uvm_swap_alloc(&n, true), slots[0]);	/* six do not fit in the 8 free: ... */
	EXPECT_EQ(n, 1);				/* ... one slot, written back */
	n = 5;
	EXPECT_EQ(uvm_swap_alloc(&n, false), slots[8]);	/* the run of five */
	EXPECT_EQ(uvmexp.swpginuse, 14);
	for (int i = 0; i < 16; i++)
		if (i != 2 && i != 4)
			uvm_swap_free(slots[i], 1);
	EXPECT_EQ(sdp->swd_npginuse, 0);
}

TEST_F(SwapSlots, BadSlotsNeverReturn)
{
	struct swapdev *sdp = add(2, 0);
	int n = 1;
	int bad = uvm_swap_alloc(&n, false);
	uvmexp.swpgonly = 1;	/* its data was only there */
	uvm_swap_markbad(bad, 1);
	EXPECT_EQ(uvmexp.swpgonly, 0);
	EXPECT_EQ(sdp->swd_npgbad, 1);
	EXPECT_EQ(sdp->swd_npginuse, 1);
	int good = uvm_swap_alloc(&n, false);
	EXPECT_NE(good, bad);
	uvm_swap_free(good, 1);
	for (int i = 0; i < 3; i++) {
		int s = uvm_swap_alloc(&n, false);
		EXPECT_EQ(s, good);
		uvm_swap_free(s, 1);
	}
	uvm_swap_free(bad, 1);	/* the device going away gives everything back */
}

TEST_F(SwapSlots, FullnessAndTheDrumRanges)
{
	struct swapdev *a = add(4, 0);
	struct swapdev *b = add(4, 2);
	EXPECT_EQ(b->swd_drumoffset, a->swd_drumoffset + 4);
	EXPECT_EQ(a->swd_drumoffset, 1);	/* slot 0 never exists */
	EXPECT_EQ(swap_slot_device(0), nullptr);
	EXPECT_EQ(swap_slot_device(9), nullptr);
	b->swd_flags |= SWAPF_PENDING;
	EXPECT_EQ(swap_slot_device(5), nullptr);
	b->swd_flags &= ~SWAPF_PENDING;
	EXPECT_EQ(swap_slot_device(5), b);
	uvmexp.swpgonly = 7;
	EXPECT_FALSE(uvm_swapisfull());
	uvmexp.swpgonly = 8;
	EXPECT_TRUE(uvm_swapisfull());
	uvmexp.swpgonly = 0;
	/* A disabled device gives no slots. */
	a->swd_flags &= ~SWAPF_ENABLED;
	int n = 1;
	int s = uvm_swap_alloc(&n, false);
	EXPECT_EQ(swap_slot_device(s), b);
	uvm_swap_free(s, 1);
}

TEST_F(SwapSlots, PrioritiesStaySortedAndEmptyOnesAreTrimmed)
{
	add(1, 5);
	add(1, -1);
	add(1, 3);
	add(1, 3);
	std::vector<int> pris;
	for (struct swappri *spp = list_first(&swap_priority); spp != nullptr;
	    spp = list_next(spp, &swappri::spi_swappri))
		pris.push_back(spp->spi_priority);
	EXPECT_EQ(pris, (std::vector<int>{-1, 3, 5}));
	EXPECT_EQ(uvmexp.nswapdev, 4);
	ASSERT_EQ(swaplist_find(devs[1]->swd_vp, true), devs[1]);
	swaplist_trim();
	pris.clear();
	for (struct swappri *spp = list_first(&swap_priority); spp != nullptr;
	    spp = list_next(spp, &swappri::spi_swappri))
		pris.push_back(spp->spi_priority);
	EXPECT_EQ(pris, (std::vector<int>{3, 5}));
	swaplist_insert(devs[1], nullptr, 3);	/* back, into an existing priority */
	EXPECT_EQ(devs[1]->swd_priority, 3);
}

} // namespace
