// CPU bring-up: identify the processor, configure its caches and TLB, and switch to
// the kernel's exception vectors.
#include "kern/systm.h"
#include "kern/reboot.h"
#include "machine/cache.h"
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
struct lwp *curlwp;
struct locoresw mips_locoresw;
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

/* Make the caches agree with memory and take exceptions through the RAM vectors. */
static void
mips3_install_vectors(void)
{
	mips_icache_sync_all();
	mips_dcache_wbinv_all();
	mips_cp0_status_write(mips_cp0_status_read() & ~(uint32_t)MIPS_SR_BEV);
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
