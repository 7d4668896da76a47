// VM statistics: load averages, the vm.vmmeter totals, the 64-bit export of uvmexp and
// the debugger's status print.
#include <cstddef>

#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_meter.h"

// Samples the system's threads and the global uvmexp counters and turns them into figures for
// users and the debugger. The periodic meter feeds a run count into three decaying load averages,
// whose previous values are the only history kept. The totals are made afresh on each call by
// classifying threads under the process-list read lock and then deriving page figures from uvmexp.
// The export and the debugger print read uvmexp directly, without taking a lock here, so their
// figures need not all belong to one instant.
KERNEL_BEGIN

/* The record is read raw by user programs: every field stays where it is. */
static_assert(offsetof(struct uvmexp, pagesize) == 0x00);
// The offsets rise by 4 from one field to the next. Inserting, removing or widening a field shifts
// those behind it and stops the build at the first offset that no longer matches.
static_assert(offsetof(struct uvmexp, pagemask) == 0x04);
static_assert(offsetof(struct uvmexp, pageshift) == 0x08);
static_assert(offsetof(struct uvmexp, vmpages) == 0x0c);
static_assert(offsetof(struct uvmexp, free) == 0x10);
static_assert(offsetof(struct uvmexp, active) == 0x14);
static_assert(offsetof(struct uvmexp, inactive) == 0x18);
static_assert(offsetof(struct uvmexp, paging) == 0x1c);
static_assert(offsetof(struct uvmexp, wired) == 0x20);
static_assert(offsetof(struct uvmexp, colors) == 0x24);
static_assert(offsetof(struct uvmexp, color_mask) == 0x28);
static_assert(offsetof(struct uvmexp, zeroed) == 0x2c);
static_assert(offsetof(struct uvmexp, daemon_reserve) == 0x30);
static_assert(offsetof(struct uvmexp, kernel_reserve) == 0x34);
static_assert(offsetof(struct uvmexp, anon_pages) == 0x38);
static_assert(offsetof(struct uvmexp, file_pages) == 0x3c);
static_assert(offsetof(struct uvmexp, exec_pages) == 0x40);
static_assert(offsetof(struct uvmexp, freemin) == 0x44);
static_assert(offsetof(struct uvmexp, free_target) == 0x48);
static_assert(offsetof(struct uvmexp, inactive_target) == 0x4c);
static_assert(offsetof(struct uvmexp, wired_max) == 0x50);
// Each minimum and maximum is held twice, as a count and as a percentage, in two groups of three.
// The order here is anon, exec, file, whereas uvmexp_print shows anon, file, exec, so matching
// them by position would mix up the last two.
static_assert(offsetof(struct uvmexp, anon_min) == 0x54);
static_assert(offsetof(struct uvmexp, exec_min) == 0x58);
static_assert(offsetof(struct uvmexp, file_min) == 0x5c);
static_assert(offsetof(struct uvmexp, anon_min_pct) == 0x60);
static_assert(offsetof(struct uvmexp, exec_min_pct) == 0x64);
static_assert(offsetof(struct uvmexp, file_min_pct) == 0x68);
static_assert(offsetof(struct uvmexp, anon_max) == 0x6c);
static_assert(offsetof(struct uvmexp, exec_max) == 0x70);
static_assert(offsetof(struct uvmexp, file_max) == 0x74);
static_assert(offsetof(struct uvmexp, anon_max_pct) == 0x78);
static_assert(offsetof(struct uvmexp, exec_max_pct) == 0x7c);
static_assert(offsetof(struct uvmexp, file_max_pct) == 0x80);
// The swap fields from here on are read by both uvm_vmtotal and the export; swpg_avail is checked
// for its place but is not copied to the export.
static_assert(offsetof(struct uvmexp, nswapdev) == 0x84);
static_assert(offsetof(struct uvmexp, swpages) == 0x88);
static_assert(offsetof(struct uvmexp, swpg_avail) == 0x8c);
static_assert(offsetof(struct uvmexp, swpginuse) == 0x90);
static_assert(offsetof(struct uvmexp, swpgonly) == 0x94);
static_assert(offsetof(struct uvmexp, nswget) == 0x98);
static_assert(offsetof(struct uvmexp, nanon) == 0x9c);
static_assert(offsetof(struct uvmexp, nanonneeded) == 0xa0);
static_assert(offsetof(struct uvmexp, nfreeanon) == 0xa4);
static_assert(offsetof(struct uvmexp, faults) == 0xa8);
static_assert(offsetof(struct uvmexp, traps) == 0xac);
static_assert(offsetof(struct uvmexp, intrs) == 0xb0);
static_assert(offsetof(struct uvmexp, ctxswitch) == 0xb4);
static_assert(offsetof(struct uvmexp, softint) == 0xb8);
static_assert(offsetof(struct uvmexp, syscalls) == 0xbc);
static_assert(offsetof(struct uvmexp, pageins) == 0xc0);
static_assert(offsetof(struct uvmexp, swapins) == 0xc4);
static_assert(offsetof(struct uvmexp, swapouts) == 0xc8);
static_assert(offsetof(struct uvmexp, swapin_pages) == 0xcc);
static_assert(offsetof(struct uvmexp, swapout_pages) == 0xd0);
static_assert(offsetof(struct uvmexp, forks) == 0xd4);
static_assert(offsetof(struct uvmexp, forks_waited) == 0xd8);
static_assert(offsetof(struct uvmexp, forks_shared) == 0xdc);
static_assert(offsetof(struct uvmexp, zero_hits) == 0xe0);
static_assert(offsetof(struct uvmexp, zero_misses) == 0xe4);
static_assert(offsetof(struct uvmexp, zero_aborts) == 0xe8);
static_assert(offsetof(struct uvmexp, color_hits) == 0xec);
static_assert(offsetof(struct uvmexp, color_misses) == 0xf0);
static_assert(offsetof(struct uvmexp, flt_noram) == 0xf4);
static_assert(offsetof(struct uvmexp, flt_noanon) == 0xf8);
static_assert(offsetof(struct uvmexp, flt_pgwait) == 0xfc);
static_assert(offsetof(struct uvmexp, flt_pgrele) == 0x100);
static_assert(offsetof(struct uvmexp, flt_relock) == 0x104);
static_assert(offsetof(struct uvmexp, flt_relock_ok) == 0x108);
static_assert(offsetof(struct uvmexp, flt_anget) == 0x10c);
static_assert(offsetof(struct uvmexp, flt_anretry) == 0x110);
static_assert(offsetof(struct uvmexp, flt_amapcopy) == 0x114);
static_assert(offsetof(struct uvmexp, flt_nbr_anon) == 0x118);
static_assert(offsetof(struct uvmexp, flt_nbr_obj) == 0x11c);
static_assert(offsetof(struct uvmexp, flt_get_locked) == 0x120);
static_assert(offsetof(struct uvmexp, flt_get_unlocked) == 0x124);
static_assert(offsetof(struct uvmexp, flt_case_anon) == 0x128);
static_assert(offsetof(struct uvmexp, flt_case_anoncow) == 0x12c);
static_assert(offsetof(struct uvmexp, flt_case_obj) == 0x130);
static_assert(offsetof(struct uvmexp, flt_case_prcopy) == 0x134);
static_assert(offsetof(struct uvmexp, flt_case_przero) == 0x138);
static_assert(offsetof(struct uvmexp, pd_woke) == 0x13c);
static_assert(offsetof(struct uvmexp, pd_revs) == 0x140);
static_assert(offsetof(struct uvmexp, pd_swapout_calls) == 0x144);
static_assert(offsetof(struct uvmexp, pd_freed) == 0x148);
static_assert(offsetof(struct uvmexp, pd_scans) == 0x14c);
static_assert(offsetof(struct uvmexp, pd_anscans) == 0x150);
static_assert(offsetof(struct uvmexp, pd_obscans) == 0x154);
static_assert(offsetof(struct uvmexp, pd_reactivated) == 0x158);
static_assert(offsetof(struct uvmexp, pd_busy) == 0x15c);
static_assert(offsetof(struct uvmexp, pd_pageouts) == 0x160);
static_assert(offsetof(struct uvmexp, pd_pending) == 0x164);
static_assert(offsetof(struct uvmexp, pd_deactivated) == 0x168);
static_assert(offsetof(struct uvmexp, pd_react_anon) == 0x16c);
static_assert(offsetof(struct uvmexp, pd_react_file) == 0x170);
// At 0x174 this is the 94th four-byte slot. The total size is not checked here, so a field
// appended after this one would pass these assertions.
static_assert(offsetof(struct uvmexp, pd_react_exec) == 0x174);

// Besides being the published result this is the filter's state: uvm_loadav reads the old averages
// to make the new ones, so clearing it restarts the history from 0.
struct loadavg averunnable;
// It is a variable, so a change takes effect at the next use. uvm_vmtotal stops counting ordinary
// sleepers at this age, and uvm_meter compares the sleep of lwp0 with half of it.
int maxslp = 20;	/* seconds after which a sleeper counts as long asleep */

namespace {
/* exp(-1/12), exp(-1/60), exp(-1/180) for a 5-second step, in units of 1/2048. */
constexpr uint32_t cexp[3] = { 1884, 2014, 2036 };

/* A sleeper of high priority (below 23), briefly asleep, counts as loading the system. */
constexpr int PZERO_LOAD = 23;
} // namespace

// Counts the threads that load the system and folds the count into each average. The decay factors
// assume one call every 5 seconds; calling at another pace would make the averages cover other
// periods than 1, 5 and 15 minutes. The read lock covers only the walk over the list, as the
// arithmetic needs nothing but the count.
void
uvm_loadav(struct loadavg *avg)
{
	uint32_t nrun = 0;

	proclist_lock_read();
	for (struct lwp *l = list_first(&alllwp); l != nullptr; l = list_next(l, &lwp::l_list)) {
		switch (l->l_stat) {
		case LSSLEEP:
			// The continue belongs to the for loop and skips the thread altogether. A sleeper at
			// priority 22 with a sleep time of 1 falls through and is counted; at priority 23, or
			// with a sleep time of 2, it is not.
			if (l->l_priority >= PZERO_LOAD || l->l_slptime >= 2)
				continue;
			[[fallthrough]];
		case LSRUN:
		case LSONPROC:
		// Threads still being created count as load too. States not listed in this switch, such as
		// LSSTOP, add nothing.
		case LSIDL:
			nrun++;
		}
	}
	proclist_unlock_read();
	// Each average becomes old * c + nrun * (1 - c) in fixed point. With one runnable thread and
	// an average of 0, the first slot gets 2048 * 164 >> 11 = 164, about 0.08, and the next step
	// gives 314, about 0.15. The sum is 32-bit unsigned and fits while the run count and the old
	// load are both below 1024. The shift rounds down.
	for (int i = 0; i < 3; i++)
		avg->ldavg[i] = (cexp[i] * avg->ldavg[i] +
		    nrun * (uint32_t)FSCALE * (uint32_t)(FSCALE - cexp[i])) >> FSHIFT;
}

// Meant to be called once a second: the averages advance only in seconds divisible by 5, so a
// second call within such a second would age them twice.
void
uvm_meter(void)
{
	if (time.tv_sec % 5 == 0)
		uvm_loadav(&averunnable);
	// With maxslp at 20, a sleep time of 11 or more on lwp0 wakes whatever waits on the address of
	// proc0. The cast keeps the comparison unsigned.
	if (lwp0.l_slptime > (u_int)(maxslp / 2))
		wakeup(&proc0);
}

// The record is cleared first, so fields not assigned below, page_wait and the four shared ones,
// are reported as 0. Threads are counted one by one, so a process with several threads can add to
// several counters.
void
uvm_vmtotal(struct vm_totals *totalp)
{
	*totalp = {};
	proclist_lock_read();
	for (struct lwp *l = list_first(&alllwp); l != nullptr; l = list_next(l, &lwp::l_list)) {
		// Threads of system processes are left out here, although uvm_loadav does count them.
		if (l->l_proc->p_flag & P_SYSTEM)
			continue;
		switch (l->l_stat) {
		case LSIDL:
		case LSRUN:
		case LSONPROC:
			// A runnable thread that is not in memory counts as swapped, however long it has been
			// out.
			if (l->l_flag & L_INMEM)
				totalp->run_inmem++;
			else
				totalp->swapped++;
			break;
		case LSSLEEP:
		case LSSTOP:
			// A resident thread below priority 23 counts as a disk wait whatever its sleep time.
			// Others count only while below maxslp: at 19 a thread is a sleeper or swapped, at 20
			// it appears in no counter. Stopped threads go through the same tests.
			if (l->l_flag & L_INMEM) {
				if (l->l_priority < PZERO_LOAD)
					totalp->disk_wait++;
				else if (l->l_slptime < (u_int)maxslp)
					totalp->sleep_inmem++;
			} else if (l->l_slptime < (u_int)maxslp)
				totalp->swapped++;
			break;
		}
	}
	proclist_unlock_read();
	totalp->free_pages = uvmexp.free;
	// For 1000 pages with 300 free and 50 swap pages in use, the virtual total is 750 and the real
	// total 700. The active pair differs in the same way, by the swap pages in use.
	totalp->virt_total = uvmexp.vmpages - uvmexp.free + uvmexp.swpginuse;
	totalp->virt_active = uvmexp.active + uvmexp.swpginuse;
	totalp->real_total = uvmexp.vmpages - uvmexp.free;
	totalp->real_active = uvmexp.active;
}

// Widens the counters field by field because the two records differ in order as well as width, so
// a block copy would not do. Clearing first keeps the reserved field at 0. A counter added to
// uvmexp reaches programs only if it gets a field in the export and a line here.
void
uvmexp_fill_export(struct uvmexp_export *ue)
{
	*ue = {};
	ue->pagesize = uvmexp.pagesize;
	ue->pagemask = uvmexp.pagemask;
	ue->pageshift = uvmexp.pageshift;
	ue->vmpages = uvmexp.vmpages;
	ue->free = uvmexp.free;
	ue->active = uvmexp.active;
	ue->inactive = uvmexp.inactive;
	ue->paging = uvmexp.paging;
	ue->wired = uvmexp.wired;
	ue->zeroed = uvmexp.zeroed;
	ue->daemon_reserve = uvmexp.daemon_reserve;
	ue->kernel_reserve = uvmexp.kernel_reserve;
	ue->freemin = uvmexp.freemin;
	ue->free_target = uvmexp.free_target;
	ue->inactive_target = uvmexp.inactive_target;
	ue->wired_max = uvmexp.wired_max;
	ue->nswapdev = uvmexp.nswapdev;
	ue->swpages = uvmexp.swpages;
	ue->swpginuse = uvmexp.swpginuse;
	ue->swpgonly = uvmexp.swpgonly;
	ue->nswget = uvmexp.nswget;
	ue->nanon = uvmexp.nanon;
	ue->nanonneeded = uvmexp.nanonneeded;
	ue->nfreeanon = uvmexp.nfreeanon;
	ue->faults = uvmexp.faults;
	ue->traps = uvmexp.traps;
	ue->intrs = uvmexp.intrs;
	ue->ctxswitch = uvmexp.ctxswitch;
	ue->softint = uvmexp.softint;
	ue->syscalls = uvmexp.syscalls;
	ue->pageins = uvmexp.pageins;
	ue->swapins = uvmexp.swapins;
	ue->swapouts = uvmexp.swapouts;
	ue->swapin_pages = uvmexp.swapin_pages;
	ue->swapout_pages = uvmexp.swapout_pages;
	ue->forks = uvmexp.forks;
	ue->forks_waited = uvmexp.forks_waited;
	ue->forks_shared = uvmexp.forks_shared;
	ue->zero_hits = uvmexp.zero_hits;
	ue->zero_misses = uvmexp.zero_misses;
	ue->zero_aborts = uvmexp.zero_aborts;
	ue->flt_noram = uvmexp.flt_noram;
	ue->flt_noanon = uvmexp.flt_noanon;
	ue->flt_pgwait = uvmexp.flt_pgwait;
	ue->flt_pgrele = uvmexp.flt_pgrele;
	ue->flt_relock = uvmexp.flt_relock;
	ue->flt_relock_ok = uvmexp.flt_relock_ok;
	ue->flt_anget = uvmexp.flt_anget;
	ue->flt_anretry = uvmexp.flt_anretry;
	ue->flt_amapcopy = uvmexp.flt_amapcopy;
	ue->flt_nbr_anon = uvmexp.flt_nbr_anon;
	ue->flt_nbr_obj = uvmexp.flt_nbr_obj;
	ue->flt_get_locked = uvmexp.flt_get_locked;
	ue->flt_get_unlocked = uvmexp.flt_get_unlocked;
	ue->flt_case_anon = uvmexp.flt_case_anon;
	ue->flt_case_anoncow = uvmexp.flt_case_anoncow;
	ue->flt_case_obj = uvmexp.flt_case_obj;
	ue->flt_case_prcopy = uvmexp.flt_case_prcopy;
	ue->flt_case_przero = uvmexp.flt_case_przero;
	ue->pd_woke = uvmexp.pd_woke;
	ue->pd_revs = uvmexp.pd_revs;
	ue->pd_swapout_calls = uvmexp.pd_swapout_calls;
	ue->pd_freed = uvmexp.pd_freed;
	ue->pd_scans = uvmexp.pd_scans;
	ue->pd_anscans = uvmexp.pd_anscans;
	ue->pd_obscans = uvmexp.pd_obscans;
	ue->pd_reactivated = uvmexp.pd_reactivated;
	ue->pd_busy = uvmexp.pd_busy;
	ue->pd_pageouts = uvmexp.pd_pageouts;
	ue->pd_pending = uvmexp.pd_pending;
	ue->pd_deactivated = uvmexp.pd_deactivated;
	// The page counts by kind follow the pager's counters here, while in uvmexp they sit near the
	// front.
	ue->anon_pages = uvmexp.anon_pages;
	ue->file_pages = uvmexp.file_pages;
	ue->exec_pages = uvmexp.exec_pages;
	ue->color_hits = uvmexp.color_hits;
	ue->color_misses = uvmexp.color_misses;
}

// Output goes through the caller's printf-style function, so the debugger can supply its own.
// Values are printed as plain ints from the live record, and the total of each "ok relocks(total)"
// pair comes second.
void
uvmexp_print(void (*pr)(const char *, ...))
{
	// This is a reference and not a copy: a counter that moves during printing shows its newer
	// value in later lines.
	const struct uvmexp &u = uvmexp;
	(*pr)("Current UVM status:\n");
	(*pr)("  pagesize=%d (0x%x), pagemask=0x%x, pageshift=%d\n", u.pagesize, u.pagesize,
	    u.pagemask, u.pageshift);
	(*pr)("  %d VM pages: %d active, %d inactive, %d wired, %d free\n", u.vmpages, u.active,
	    u.inactive, u.wired, u.free);
	(*pr)("  min  %d%% (%d) anon, %d%% (%d) file, %d%% (%d) exec\n", u.anon_min_pct,
	    u.anon_min, u.file_min_pct, u.file_min, u.exec_min_pct, u.exec_min);
	(*pr)("  max  %d%% (%d) anon, %d%% (%d) file, %d%% (%d) exec\n", u.anon_max_pct,
	    u.anon_max, u.file_max_pct, u.file_max, u.exec_max_pct, u.exec_max);
	(*pr)("  pages  %d anon, %d file, %d exec\n", u.anon_pages, u.file_pages, u.exec_pages);
	(*pr)("  freemin=%d, free-target=%d, inactive-target=%d, wired-max=%d\n", u.freemin,
	    u.free_target, u.inactive_target, u.wired_max);
	(*pr)("  faults=%d, traps=%d, intrs=%d, ctxswitch=%d\n", u.faults, u.traps, u.intrs,
	    u.ctxswitch);
	(*pr)("  softint=%d, syscalls=%d, swapins=%d, swapouts=%d\n", u.softint, u.syscalls,
	    u.swapins, u.swapouts);
	(*pr)("  fault counts:\n");
	(*pr)("    noram=%d, noanon=%d, pgwait=%d, pgrele=%d\n", u.flt_noram, u.flt_noanon,
	    u.flt_pgwait, u.flt_pgrele);
	(*pr)("    ok relocks(total)=%d(%d), anget(retrys)=%d(%d), amapcopy=%d\n",
	    u.flt_relock_ok, u.flt_relock, u.flt_anget, u.flt_anretry, u.flt_amapcopy);
	(*pr)("    neighbor anon/obj pg=%d/%d, gets(lock/unlock)=%d/%d\n", u.flt_nbr_anon,
	    u.flt_nbr_obj, u.flt_get_locked, u.flt_get_unlocked);
	(*pr)("    cases: anon=%d, anoncow=%d, obj=%d, prcopy=%d, przero=%d\n",
	    u.flt_case_anon, u.flt_case_anoncow, u.flt_case_obj, u.flt_case_prcopy,
	    u.flt_case_przero);
	(*pr)("  daemon and swap counts:\n");
	(*pr)("    woke=%d, revs=%d, scans=%d, obscans=%d, anscans=%d\n", u.pd_woke, u.pd_revs,
	    u.pd_scans, u.pd_obscans, u.pd_anscans);
	(*pr)("    busy=%d, freed=%d, reactivate=%d, deactivate=%d\n", u.pd_busy, u.pd_freed,
	    u.pd_reactivated, u.pd_deactivated);
	(*pr)("    pageouts=%d, pending=%d, nswget=%d\n", u.pd_pageouts, u.pd_pending, u.nswget);
	(*pr)("    nswapdev=%d, nanon=%d, nanonneeded=%d nfreeanon=%d\n", u.nswapdev, u.nanon,
	    u.nanonneeded, u.nfreeanon);
	(*pr)("    swpages=%d, swpginuse=%d, swpgonly=%d paging=%d\n", u.swpages, u.swpginuse,
	    u.swpgonly, u.paging);
}

KERNEL_END
