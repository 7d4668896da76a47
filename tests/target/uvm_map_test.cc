// Where the board's 32-bit addresses wrap: a range ending past the top of the address
// space ends the free-space search with nothing found, and cannot be wired. And wiring a
// kernel range through the fault handler, as a u-area is, the amaps' counts on the
// board's pointer arrays, and the fault handler's memory oracle over the real pmap.
#include "ktest.h"
#include "machine/vmparam.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_anon.h"
#include "../common/uvm_amap_walk.h"
#include "../common/uvm_fault_oracle.h"
#include "machine/param.h"
#include "machine/pmap.h"
#include "kern/lwp.h"

void
uvm_findspace_wrap(int *failures)
{
	const vaddr_t top = VM_MAX_KERNEL_ADDRESS;
	struct vm_map map;
	vaddr_t res = 0;

	uvm_map_setup(&map, VM_MIN_KERNEL_ADDRESS, top, 0);
	KT_CHECK(uvm_map_findspace(&map, top, 0x2000, &res, nullptr, -1, 0, 0) == nullptr);
	KT_CHECK(uvm_map_findspace(&map, top - 0x1000, 0x3000, &res, nullptr, -1, 0, 0) == nullptr);
	KT_CHECK(uvm_map_findspace(&map, top, 0x2000, &res, nullptr, -1, 0, UVM_FLAG_FIXED) ==
	    nullptr);
	/* Below the top the same request fits. */
	KT_CHECK(uvm_map_findspace(&map, top - 0x2000, 0x2000, &res, nullptr, -1, 0, 0) ==
	    &map.header);
	KT_CHECK_EQ(res, top - 0x2000);

	/* Top-down the fit test at the hint wraps too, which ends the search. */
	uvm_map_setup(&map, VM_MIN_KERNEL_ADDRESS, top, VM_MAP_HIGHFIRST);
	KT_CHECK(uvm_map_findspace(&map, top, 0x2000, &res, nullptr, -1, 0, 0) == nullptr);
	KT_CHECK(uvm_map_findspace(&map, top - 0x4000, 0x2000, &res, nullptr, -1, 0, 0) ==
	    &map.header);
	KT_CHECK_EQ(res, top - 0x4000);
}

/* Wiring the last page of the 32-bit space: its end wraps to 0, below its start. */
void
uvm_fault_wire_last_page(int *failures)
{
	struct vm_map map;
	uvm_map_setup(&map, VM_MIN_KERNEL_ADDRESS, VM_MAX_KERNEL_ADDRESS, 0);
	const vaddr_t last = 0xfffff000;
	KT_CHECK_EQ(uvm_fault_wire(&map, last, last + 0x1000, VM_FAULT_WIRING, VM_PROT_READ),
	    EFAULT);
	/* An empty range faults nothing. */
	KT_CHECK_EQ(uvm_fault_wire(&map, last, last, VM_FAULT_WIRING, VM_PROT_READ), 0);
}

/* Kernel address space without pages, wired by faults: zero-filled, writable, resident. */
void
uvm_fault_wire_kernel_range(int *failures)
{
	const vsize_t len = 2 * PAGE_SIZE;
	const vaddr_t va = uvm_km_valloc1(kernel_map, len, 0, UVM_UNKNOWN_OFFSET, 0);
	KT_CHECK(va != 0);
	if (va == 0)
		return;
	KT_CHECK(!pmap_extract(pmap_kernel(), va, nullptr));
	const int wired0 = uvmexp.wired;
	KT_CHECK_EQ(uvm_fault_wire(kernel_map, va, va + len, VM_FAULT_WIRING,
	    VM_PROT_READ | VM_PROT_WRITE), 0);
	KT_CHECK_EQ(uvmexp.wired, wired0 + 2);
	KT_CHECK(pmap_extract(pmap_kernel(), va, nullptr));
	KT_CHECK(pmap_extract(pmap_kernel(), va + PAGE_SIZE, nullptr));
	volatile uint32_t *w = reinterpret_cast<volatile uint32_t *>(va);
	unsigned nonzero = 0;
	for (size_t i = 0; i < len / 4; i++)
		nonzero += w[i] != 0;
	KT_CHECK_EQ(nonzero, 0u);
	w[len / 4 - 1] = 0x5eed1234;
	KT_CHECK_EQ(w[len / 4 - 1], 0x5eed1234u);
	uvm_fault_unwire(kernel_map, va, va + len);
	KT_CHECK_EQ(uvmexp.wired, wired0);
	uvm_km_free(kernel_map, va, len);
	KT_CHECK(!pmap_extract(pmap_kernel(), va, nullptr));
}

namespace {
uvm_amap_walk amap_walk;
}

/* The seeded amap walk over anons of the pool: every anon taken comes back. */
void
uvm_amap_counts_walk(int *failures)
{
	const int nfree = uvmexp.nfreeanon;
	for (uint32_t seed = 1; seed <= 6; seed++) {
		int step;
		const char *why = uvm_amap_random_walk(amap_walk, seed, 200, uvm_analloc, false, &step);
		if (why != nullptr)
			printf("  amap walk, seed %u step %d: %s\n", (unsigned)seed, step, why);
		KT_CHECK(why == nullptr);
	}
	KT_CHECK_EQ(uvmexp.nfreeanon, nfree);
}

namespace {
/*
 * User memory as the trap handler resolves it, over the real pmap's page tables: a missing
 * or read-only translation takes the fault, the data goes through the direct-mapped
 * segment.
 */
int
board_user_access(struct vm_map *map, vaddr_t va, unsigned char *buf, size_t len, bool write)
{
	const int need = write ? VM_PROT_WRITE : VM_PROT_READ;
	while (len > 0) {
		const vaddr_t page = trunc_page(va);
		const size_t n = page + PAGE_SIZE - va < len ? page + PAGE_SIZE - va : len;
		bool faulted = false;
		for (;;) {
			pt_entry_t *pte = pmap_pte(map->pmap, page);
			if (pte != nullptr && mips_pg_v(pte->pt_entry) &&
			    (!write || (pte->pt_entry & MIPS3_PG_RO) == 0)) {
				unsigned char *p = reinterpret_cast<unsigned char *>(MIPS_PHYS_TO_KSEG0(
				    mips_tlbpfn_to_paddr(pte->pt_entry) + (va - page)));
				if (write)
					memcpy(p, buf, n);
				else
					memcpy(buf, p, n);
				break;
			}
			/* A resolved fault leaves a usable translation. */
			if (faulted || uvm_fault(map, page, VM_FAULT_INVALID, need) != 0)
				return EFAULT;
			faulted = true;
		}
		va += n;
		buf += n;
		len -= n;
	}
	return 0;
}

int board_read(struct vm_map *map, vaddr_t va, void *buf, size_t len)
{
	return board_user_access(map, va, static_cast<unsigned char *>(buf), len, false);
}
int board_write(struct vm_map *map, vaddr_t va, const void *buf, size_t len)
{
	return board_user_access(map, va, static_cast<unsigned char *>(const_cast<void *>(buf)),
	    len, true);
}
bool board_translation(struct pmap *pm, vaddr_t va, paddr_t *pa, int *prot, bool *wired)
{
	pt_entry_t *pte = pmap_pte(pm, va);
	if (pte == nullptr || !mips_pg_v(pte->pt_entry))
		return false;
	*pa = mips_tlbpfn_to_paddr(pte->pt_entry);
	*prot = VM_PROT_READ | ((pte->pt_entry & MIPS3_PG_RO) ? 0 : VM_PROT_WRITE);
	*wired = (pte->pt_entry & MIPS3_PG_WIRED) != 0;
	return true;
}
unsigned char *board_phys(paddr_t pa)
{
	return reinterpret_cast<unsigned char *>(MIPS_PHYS_TO_KSEG0(pa));
}

/* The page layer's check walks every record of the board's memory: now and then only. */
const uvm_oracle_machine board_machine = { board_read, board_write, board_translation,
	board_phys, 50 };
uvm_fault_oracle oracle;
} // namespace

/* A short run of the memory oracle on a user map of the board. */
void
uvm_fault_oracle_short(int *failures)
{
	/* The object's page walks hold the thread resident: lwp0 is. */
	curlwp->l_flag |= L_INMEM;
	for (uint32_t seed = 1; seed <= 2; seed++) {
		int step;
		const char *why = uvm_fault_oracle_run(oracle, board_machine, seed, 300, &step);
		if (why != nullptr)
			printf("  oracle, seed %u step %d: %s\n", (unsigned)seed, step, why);
		KT_CHECK(why == nullptr);
	}
}
