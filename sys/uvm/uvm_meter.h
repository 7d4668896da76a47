/*
 * VM statistics as programs see them: the load averages, the totals of vm.vmmeter and
 * the 64-bit export of vm.uvmexp2. The layouts are read by user programs.
 */
#ifndef _UVM_UVM_METER_H_
#define _UVM_UVM_METER_H_

#include <cstdint>

#include "kern/types.h"

/* Defines the records through which memory statistics leave the kernel, together with the
   fixed-point scale and the node numbers used to ask for them. The functions declared at the end
   fill caller-supplied records or print the live counters. Sizes are asserted beside each record,
   so a layout change that alters one stops the build. */
KERNEL_BEGIN

struct loadavg {
	uint32_t	ldavg[3];	/* 1, 5 and 15 minutes, in units of 1/fscale */
	/* The divisor that turns ldavg into a load: 314 with a scale of 2048 is about 0.15. */
	int32_t		fscale;
};
static_assert(sizeof(struct loadavg) == 16);

/* The decay factors in uvm_loadav are written in units of 1/2048, so this shift cannot change
   without them. */
#define FSHIFT	11
#define FSCALE	(1 << FSHIFT)

struct vm_totals {
	int16_t		run_inmem;
	int16_t		disk_wait;
	int16_t		page_wait;	/* always 0 */
	int16_t		sleep_inmem;
	int16_t		swapped;
	/* Five 16-bit counts take 10 bytes and alignment adds 2, so this field starts at byte 12; nine
	   32-bit fields then bring the record to 48. */
	int32_t		virt_total;
	int32_t		virt_active;
	int32_t		real_total;
	int32_t		real_active;
	/* uvm_vmtotal leaves this and the next three fields at 0. */
	int32_t		shared_virt;
	int32_t		shared_virt_active;
	int32_t		shared_real;
	int32_t		shared_real_active;
	int32_t		free_pages;
};
static_assert(sizeof(struct vm_totals) == 48);

/* Signed 64-bit fields throughout leave no padding between them: 77 fields of 8 bytes give 616.
   Their order is not that of struct uvmexp. */
struct uvmexp_export {
	int64_t	pagesize;
	int64_t	pagemask;
	int64_t	pageshift;
	int64_t	vmpages;
	int64_t	free;
	int64_t	active;
	int64_t	inactive;
	int64_t	paging;
	int64_t	wired;
	int64_t	zeroed;
	int64_t	daemon_reserve;
	int64_t	kernel_reserve;
	int64_t	freemin;
	int64_t	free_target;
	int64_t	inactive_target;
	int64_t	wired_max;
	int64_t	nswapdev;
	int64_t	swpages;
	int64_t	swpginuse;
	int64_t	swpgonly;
	int64_t	nswget;
	int64_t	nanon;
	int64_t	nanonneeded;
	int64_t	nfreeanon;
	int64_t	faults;
	int64_t	traps;
	int64_t	intrs;
	int64_t	ctxswitch;
	int64_t	softint;
	int64_t	syscalls;
	int64_t	pageins;
	int64_t	swapins;
	int64_t	swapouts;
	int64_t	swapin_pages;
	int64_t	swapout_pages;
	int64_t	forks;
	int64_t	forks_waited;
	int64_t	forks_shared;
	int64_t	zero_hits;
	int64_t	zero_misses;
	int64_t	zero_aborts;
	int64_t	flt_noram;
	int64_t	flt_noanon;
	int64_t	flt_pgwait;
	int64_t	flt_pgrele;
	int64_t	flt_relock;
	int64_t	flt_relock_ok;
	int64_t	flt_anget;
	int64_t	flt_anretry;
	int64_t	flt_amapcopy;
	int64_t	flt_nbr_anon;
	int64_t	flt_nbr_obj;
	int64_t	flt_get_locked;
	int64_t	flt_get_unlocked;
	int64_t	flt_case_anon;
	int64_t	flt_case_anoncow;
	int64_t	flt_case_obj;
	int64_t	flt_case_prcopy;
	int64_t	flt_case_przero;
	int64_t	pd_woke;
	int64_t	pd_revs;
	int64_t	pd_swapout_calls;
	int64_t	pd_freed;
	int64_t	pd_scans;
	int64_t	pd_anscans;
	int64_t	pd_obscans;
	int64_t	pd_reactivated;
	int64_t	pd_busy;
	int64_t	pd_pageouts;
	int64_t	pd_pending;
	int64_t	pd_deactivated;
	int64_t	anon_pages;
	int64_t	file_pages;
	int64_t	exec_pages;
	int64_t	color_hits;
	int64_t	color_misses;
	int64_t	reserved;	/* always 0 */
};
static_assert(sizeof(struct uvmexp_export) == 616);

/* Numbers of the vm nodes; vm.idlezero takes a number when it is made. */
#define VM_METER	1
/* These numbers are how programs name a node, so existing ones must keep their values. */
#define VM_LOADAVG	2
#define VM_UVMEXP	3
#define VM_NKMEMPAGES	4
#define VM_UVMEXP2	5
#define VM_ANONMIN	6
#define VM_EXECMIN	7
#define VM_FILEMIN	8
#define VM_MAXSLP	9
#define VM_USPACE	10
#define VM_ANONMAX	11
#define VM_EXECMAX	12
#define VM_FILEMAX	13

extern struct loadavg averunnable;
extern int maxslp;

void uvm_meter(void);
void uvm_loadav(struct loadavg *avg);
void uvm_vmtotal(struct vm_totals *totalp);
void uvmexp_fill_export(struct uvmexp_export *ue);
void uvmexp_print(void (*pr)(const char *, ...));

/* Forward declarations suffice, as the prototype below uses only pointers to these types. */
struct sysctlnode;
struct lwp;
int uvm_sysctl_pct(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oname, struct lwp *l,
    const struct sysctlnode *rnode);

KERNEL_END

#endif
