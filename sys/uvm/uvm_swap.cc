/*
 * Swap slots: every swap device owns one contiguous range of the drum, the linear space
 * of page-sized slots numbered from 1. Devices are chosen by ascending priority, those of
 * one priority in turn. Slot allocation never sleeps: the page daemon calls it.
 */
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_swap.h"

// Keeps the two-level list of swap devices and hands out and takes back drum slots. Each device
// has an extent of its own numbered from 0; adding swd_drumoffset turns its numbers into drum
// slots, and swap_slot_device leads from a slot back to the device. uvm_swap_slots_init must run
// before the list is used, and a device takes part in allocation only once its enabled flag is
// set.
KERNEL_BEGIN

MALLOC_DEFINE(M_VMSWAP, "VM swap", "VM swap structures");

ListHead<swappri> swap_priority;
struct extent *swapmap;

void
uvm_swap_slots_init(void)
{
	list_init(&swap_priority);
	uvmexp.nswapdev = 0;
	// Starting at 1 keeps slot 0 out of the drum, so uvm_swap_alloc can return 0 for failure.
	swapmap = extent_create("swapmap", 1, 0x7fffffff, M_VMSWAP, nullptr, 0, EX_NOSLEEP);
	if (swapmap == nullptr)
		panic("uvm_swap_init: extent_create failed");
}

void
swaplist_insert(struct swapdev *sdp, struct swappri *newspp, int priority)
{
	// The search stops at the first record not below priority, with pspp the last one below. For
	// records 0, 5 and 10 and priority 7, spp is 10 and pspp is 5, and the new record goes between
	// them.
	struct swappri *spp, *pspp = nullptr;
	for (spp = list_first(&swap_priority); spp != nullptr;
	    spp = list_next(spp, &swappri::spi_swappri)) {
		if (spp->spi_priority >= priority)
			break;
		pspp = spp;
	}
	if (spp == nullptr || spp->spi_priority != priority) {
		spp = newspp;
		spp->spi_priority = priority;
		tailq_init(&spp->spi_swapdev);
		if (pspp != nullptr)
			list_insert_after(pspp, spp, &swappri::spi_swappri);
		else
			list_insert_head(&swap_priority, spp, &swappri::spi_swappri);
	} else if (newspp != nullptr) {
		// newspp belongs to this function once passed in: it is either linked or freed. Null will
		// do only when the priority already has a record.
		free(newspp, M_VMSWAP);
	}
	sdp->swd_priority = priority;
	tailq_insert_tail(&spp->spi_swapdev, sdp, &swapdev::swd_next);
	uvmexp.nswapdev++;
}

struct swapdev *
swaplist_find(struct vnode *vp, boolean_t remove)
{
	for (struct swappri *spp = list_first(&swap_priority); spp != nullptr;
	    spp = list_next(spp, &swappri::spi_swappri))
		for (struct swapdev *sdp = tailq_first(&spp->spi_swapdev); sdp != nullptr;
		    sdp = tailq_next(sdp, &swapdev::swd_next))
			if (sdp->swd_vp == vp) {
				// The priority record stays even when this empties it; swaplist_trim clears it
				// away afterwards.
				if (remove) {
					tailq_remove(&spp->spi_swapdev, sdp, &swapdev::swd_next);
					uvmexp.nswapdev--;
				}
				return sdp;
			}
	return nullptr;
}

void
swaplist_trim(void)
{
	struct swappri *next;
	for (struct swappri *spp = list_first(&swap_priority); spp != nullptr; spp = next) {
		// Fetched first, because spp may be freed below.
		next = list_next(spp, &swappri::spi_swappri);
		if (!tailq_empty(&spp->spi_swapdev))
			continue;
		list_remove(spp, &swappri::spi_swappri);
		free(spp, M_VMSWAP);
	}
}

struct swapdev *
swap_slot_device(int slot)
{
	for (struct swappri *spp = list_first(&swap_priority); spp != nullptr;
	    spp = list_next(spp, &swappri::spi_swappri))
		for (struct swapdev *sdp = tailq_first(&spp->spi_swapdev); sdp != nullptr;
		    sdp = tailq_next(sdp, &swapdev::swd_next)) {
			// A pending device has no drum range yet.
			if (sdp->swd_flags & SWAPF_PENDING)
				continue;
			if (slot >= sdp->swd_drumoffset &&
			    slot < sdp->swd_drumoffset + sdp->swd_drumsize)
				return sdp;
		}
	return nullptr;
}

int
uvm_swap_alloc(int *nslots, boolean_t lessok)
{
	if (uvmexp.nswapdev < 1)
		return 0;
	for (;;) {
		int n = *nslots;
		for (struct swappri *spp = list_first(&swap_priority); spp != nullptr;
		    spp = list_next(spp, &swappri::spi_swappri))
			for (struct swapdev *sdp = tailq_first(&spp->spi_swapdev); sdp != nullptr;
			    sdp = tailq_next(sdp, &swapdev::swd_next)) {
				if ((sdp->swd_flags & SWAPF_ENABLED) == 0 ||
				    sdp->swd_npginuse + n > sdp->swd_usable)
					continue;
				uint32_t result;
				if (extent_alloc(sdp->swd_ex, (uint32_t)n, 1, 0, EX_NOSLEEP | EX_POOLOK,
				    &result) != 0)
					continue;
				/* Devices of one priority take turns. */
				tailq_remove(&spp->spi_swapdev, sdp, &swapdev::swd_next);
				// The list may be reordered in mid-walk because the function returns before taking
				// another step.
				tailq_insert_tail(&spp->spi_swapdev, sdp, &swapdev::swd_next);
				sdp->swd_npginuse += n;
				uvmexp.swpginuse += n;
				// A device at drum offset 101 whose extent gives 5 yields slot 106.
				return sdp->swd_drumoffset + (int)result;
			}
		// Only the full size and then a single slot are tried; *nslots tells the caller which one
		// it got.
		if (*nslots > 1 && lessok) {
			*nslots = 1;
			continue;
		}
		return 0;
	}
}

void
uvm_swap_free(int startslot, int nslots)
{
	if (startslot == -1)
		return;
	KASSERT(uvmexp.nswapdev >= 1);
	struct swapdev *sdp = swap_slot_device(startslot);
	if (sdp == nullptr)
		panic("uvm_swap_free: no device for slots %d+%d", startslot, nslots);
	KASSERT(sdp->swd_npginuse >= nslots);
	if (extent_free(sdp->swd_ex, (uint32_t)(startslot - sdp->swd_drumoffset),
	    (uint32_t)nslots, EX_NOSLEEP | EX_POOLOK) != 0)
		printf("warning: resource shortage: %d pages of swap lost\n", nslots);
	sdp->swd_npginuse -= nslots;
	uvmexp.swpginuse -= nslots;
}

void
uvm_swap_markbad(int startslot, int nslots)
{
	struct swapdev *sdp = swap_slot_device(startslot);
	if (sdp == nullptr)
		panic("uvm_swap_markbad: no device for slots %d+%d", startslot, nslots);
	uvmexp.swpgonly -= nslots;
	KASSERT(uvmexp.swpgonly >= 0);
	// The slots stay allocated and counted in swd_npginuse, so they are not handed out again;
	// swap_off expects exactly these to remain.
	sdp->swd_npgbad += nslots;
}

boolean_t
uvm_swapisfull(void)
{
	KASSERT(uvmexp.swpgonly <= uvmexp.swpages);
	return uvmexp.swpgonly >= uvmexp.swpg_avail;
}

KERNEL_END
