// CPU bring-up: identify the processor, configure its caches and TLB, and switch to
// the kernel's exception vectors.
#include "kern/systm.h"
#include "kern/reboot.h"
#include "machine/cache.h"
#include "machine/cpu.h"
#include "machine/cpu_table.h"
#include "machine/cpuregs.h"
#include "machine/locore.h"
#include "machine/pcb.h"
#include "kern/msgbuf.h"
#include "kern/param.h"
#include "uvm/uvm_page.h"

KERNEL_BEGIN

/* Stored by start before mach_init clears the uninitialised data: kept out of it. */
__section(".data") uint32_t cpu_id;
__section(".data") uint32_t fpu_id;
int cpu_arch;
int mips_num_tlb_entries;
int mips_has_r4k_mmu;
int mips_has_llsc;
uint32_t mips_cpu_flags;
uint32_t mips3_pg_cached;
uint32_t cycles_per_hz;
uint32_t delay_divisor;
vaddr_t proc0paddr;
struct pcb *curpcb;
int mips_vectors_installed;
struct lwp *curlwp;
struct locoresw mips_locoresw;
struct cpu_info cpu_info_store;
volatile int want_resched;
caddr_t msgbufaddr;

void
mips3_get_cache_config(int csizebase)
{
	mips3_decode_cache_config(mips3_cp0_config_read(), cpu_id, csizebase);
}

void
mips_config_cache(void)
{
	mips_config_cache_for(cpu_id, mips3_cp0_config_read());
}

const struct locore_jumpvec mips3_locore_vec = {
	mips3_SetPID, mips3_TBIAP, mips3_TBIS, mips3_TLBUpdate, mips3_wbflush,
};
struct locore_jumpvec mips_locore_jumpvec;

const struct locoresw mips3_locoresw = {
	mips3_cpu_switch_resume, mips3_proc_trampoline, mips_idle,
};

void
mips_set_wbflush(void (*flush)(void))
{
	mips_locore_jumpvec.ljv_wbflush = flush;
	(*flush)();
}

namespace {

/*
 * The vector code, where the exception entries are linked in. The references are weak:
 * without those entries the symbols are null and no RAM vector can be installed.
 */
extern "C" {
extern char mips3_TLBMiss[] __attribute__((weak)), mips3_TLBMissEnd[] __attribute__((weak));
extern char mips3_XTLBMiss[] __attribute__((weak)), mips3_XTLBMissEnd[] __attribute__((weak));
extern char mips3_cache[] __attribute__((weak)), mips3_cacheEnd[] __attribute__((weak));
extern char mips3_exception[] __attribute__((weak)), mips3_exceptionEnd[] __attribute__((weak));
}

struct vector {
	vaddr_t at;
	const char *start, *end;
	const char *too_large;
};

void copy_vector(const struct vector &v)
{
	if (v.end - v.start > 128)
		panic("%s", v.too_large);
	memcpy((void *)v.at, v.start, (size_t)(v.end - v.start));
}

} // namespace

/*
 * Copy the four vectors, fill the jump vector, make the caches agree with memory and
 * take exceptions through the RAM vectors. While the exception entries are not linked
 * into this kernel there is nothing to copy, and the RAM vectors hold no code: BEV is
 * set instead, so that an exception reaches the firmware's vectors (which stop the
 * board with its state) rather than running whatever lies at the bottom of KSEG0.
 */
static void
mips3_install_vectors(void)
{
	const bool have_entries = mips3_exception != nullptr;
	if (have_entries) {
		const struct vector vectors[] = {
			{ 0x80000000, mips3_TLBMiss, mips3_TLBMissEnd,
			    "startup: UTLB vector code too large" },
			{ 0x80000080, mips3_XTLBMiss, mips3_XTLBMissEnd,
			    "startup: XTLB vector code too large" },
			{ 0x80000100, mips3_cache, mips3_cacheEnd,
			    "startup: Cache error vector code too large" },
			{ 0x80000180, mips3_exception, mips3_exceptionEnd,
			    "startup: General exception vector code too large" },
		};
		for (const struct vector &v : vectors)
			copy_vector(v);
	}

	mips_locore_jumpvec = mips3_locore_vec;

	mips_icache_sync_all();
	mips_dcache_wbinv_all();

	if (have_entries) {
		mips_cp0_status_write(mips_cp0_status_read() & ~(uint32_t)MIPS_SR_BEV);
		mips_vectors_installed = 1;
	} else
		mips_cp0_status_write(mips_cp0_status_read() | MIPS_SR_BEV);
}

/* The switch table, with the WAIT idle loop on CPUs whose WAIT instruction works. */
static void
mips_locoresw_init(uint32_t flags)
{
	mips_locoresw = mips3_locoresw;
	if ((flags & CPU_MIPS_USE_WAIT) && !(flags & CPU_MIPS_NO_WAIT))
		mips_locoresw.lsw_cpu_idle = mips_wait_idle;
}

void
mips_vector_init(void)
{
	const struct pridtab *t = mips_cpu_lookup(cpu_id);

	if (t == nullptr)
		panic("CPU type (0x%x) not supported", cpu_id);
	cpu_arch = t->cpu_isa;
	mips_num_tlb_entries = t->cpu_ntlb;
	if (cpu_arch < 1)
		panic("Unknown CPU ISA for CPU type 0x%x", cpu_id);
	if (mips_num_tlb_entries < 1)
		panic("Unknown number of TLBs for CPU type 0x%x", cpu_id);

	mips_has_r4k_mmu = (t->cpu_flags & CPU_MIPS_R4K_MMU) != 0;
	mips_has_llsc = (t->cpu_flags & CPU_MIPS_NO_LLSC) == 0;
	mips_cpu_flags = t->cpu_flags;
	if (t->cpu_flags & CPU_MIPS_HAVE_SPECIAL_CCA)
		mips3_pg_cached = (t->cpu_flags & 0x70) >> 1;
	else
		mips3_pg_cached = MIPS3_PG_CACHED;

	mips_config_cache();

	if (cpu_arch != CPU_ARCH_MIPS3 && cpu_arch != CPU_ARCH_MIPS4) {
		printf("cpu_arch 0x%x: not supported\n", cpu_arch);
		cpu_reboot(RB_HALT, nullptr);
	}

	/* 4 KB pages; entry 0 is wired for the running LWP's u-area. */
	mips3_cp0_pg_mask_write(0);
	mips3_cp0_wired_write(0);
	mips3_TBIA(mips_num_tlb_entries);
	mips3_cp0_wired_write(1);

	mips3_install_vectors();
	mips_locoresw_init(mips_cpu_flags);
}

/* The message buffer: one page off the top of the last physical segment. */
void
mips_init_msgbuf(void)
{
	struct vm_physseg *vps = &vm_physmem[vm_nphysseg - 1];
	vsize_t sz = 0;
	if (vps->avail_hi > vps->avail_lo)
		sz = PAGE_SIZE;
	vps->avail_hi -= (uint32_t)(sz >> PGSHIFT);
	vps->end -= (uint32_t)(sz >> PGSHIFT);
	msgbufaddr = (caddr_t)MIPS_PHYS_TO_KSEG0((paddr_t)vps->end << PGSHIFT);
	initmsgbuf(msgbufaddr, sz);
	if (vps->start == vps->end)
		vm_nphysseg--;
	if (sz != PAGE_SIZE)
		printf("WARNING: %ld bytes not available for msgbuf in last cluster (%ld used)\n",
		    (long)PAGE_SIZE, (long)sz);
}

KERNEL_END
