// Weak stand-in of the pmap over one memfd of physical memory (see standin_pmap.h).
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "host.h"
#include "standin_pmap.h"

#include "kern/systm.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

namespace {
// Implements the pmap interface with one software table per pmap, plus referenced and modified
// bits and a reverse list of mappings for each managed page. pmap_boot must run first: it makes
// the memory file, resets the shared state and loads the two segments from which managed pages are
// told. pmap_enter fills the table and the reverse list together, and removals go through drop,
// which keeps both and the statistics in step. For the kernel pmap the same steps also change real
// host mappings, so kernel pointers work, while user mappings exist in the tables alone.
constexpr size_t PG = 4096;

// The managed flag is fixed when the mapping is entered, so that drop undoes exactly what was
// recorded then, whatever the segments say later.
struct Pte {
	uint64_t pa;
	int prot;
	bool wired;
	bool managed;
};

// The bits belong to the page and not to a mapping: they outlive the removal of the last entry in
// pv, until they are cleared or the next boot.
struct Attr {
	bool ref = false, mod = false;
	std::set<std::pair<vx::pmap *, uintptr_t>> pv;
};

int g_fd = -1;
unsigned char *g_dmap;
size_t g_bytes;
char *g_kva;
unsigned long g_zero_calls, g_copy_calls;
bool g_init_called;
uintptr_t g_prefer_mask;
std::function<bool()> g_enter_fails;
std::map<vx::pmap *, std::map<uintptr_t, Pte>> g_tables;
std::map<uint64_t, Attr> g_attrs;

[[noreturn]] void fail(const std::string &m) { throw vxhost::Panic(m); }

void reserve_kva()
{
	if (g_kva != nullptr)
		return;
	void *p = mmap(reinterpret_cast<void *>(vxhost::kva_start), vxhost::kva_size, PROT_NONE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
	if (p != reinterpret_cast<void *>(vxhost::kva_start)) {
		std::fprintf(stderr, "standin pmap: kernel virtual space at %#lx is taken\n",
		    (unsigned long)vxhost::kva_start);
		std::abort();
	}
	g_kva = static_cast<char *>(p);
}

bool is_kva(uintptr_t va)
{
	return va >= vxhost::kva_start && va < vxhost::kva_start + vxhost::kva_size;
}

void kva_unmap(uintptr_t va)
{
	// Maps an inaccessible page over the old one instead of unmapping it: the address stays
	// reserved for the kernel span, and a stray access faults.
	if (mmap(reinterpret_cast<void *>(va), PG, PROT_NONE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
		std::abort();
}

int host_prot(int prot)
{
	int p = PROT_NONE;
	if (prot & VM_PROT_READ)
		p |= PROT_READ;
	// Write access brings read access with it, and execute permission has no host counterpart
	// here: a mapping with execute alone becomes PROT_NONE.
	if (prot & VM_PROT_WRITE)
		p |= PROT_READ | PROT_WRITE;
	return p;
}

void kva_map(uintptr_t va, uint64_t pa, int prot)
{
	if (!is_kva(va))
		fail("standin pmap: kernel mapping outside the kernel virtual span");
	if (pa + PG > g_bytes)
		fail("standin pmap: physical address beyond memory");
	if (mmap(reinterpret_cast<void *>(va), PG, host_prot(prot), MAP_SHARED | MAP_FIXED, g_fd,
	    (off_t)pa) == MAP_FAILED)
		std::abort();
}

bool managed(uint64_t pa)
{
	// Tested against start and end, not the available range. pmap_steal_memory raises start, so
	// stolen frames stop being managed.
	for (int i = 0; i < vx::vm_nphysseg; i++)
		if (pa >> 12 >= vx::vm_physmem[i].start && pa >> 12 < vx::vm_physmem[i].end)
			return true;
	return false;
}

void drop(vx::pmap *pm, uintptr_t va)
{
	auto &t = g_tables[pm];
	auto it = t.find(va);
	if (it == t.end())
		return;
	// The table entry is still needed here to find the page and its wiring, so it is erased only
	// after the reverse list and the counts are settled. A missing entry is no error, which lets
	// pmap_enter call this unconditionally.
	if (it->second.managed)
		g_attrs[it->second.pa].pv.erase({pm, va});
	if (it->second.wired)
		pm->pm_stats.wired_count--;
	pm->pm_stats.resident_count--;
	t.erase(it);
	if (pm == vx::pmap_kernel())
		kva_unmap(va);
}

void set_prot(vx::pmap *pm, uintptr_t va, Pte &pte, int prot)
{
	pte.prot = prot;
	if (pm == vx::pmap_kernel())
		mprotect(reinterpret_cast<void *>(va), PG, host_prot(prot));
}
} // namespace

namespace vxhost {
PhysLayout pmap_boot(size_t bytes)
{
	reserve_kva();
	// The tables are the record of which kernel addresses are mapped, so the host pages must go
	// before the tables are cleared.
	for (auto &[pm, t] : g_tables)
		if (pm == vx::pmap_kernel())
			for (auto &[va, pte] : t)
				kva_unmap(va);
	g_tables.clear();
	g_attrs.clear();
	vx::kernel_pmap_store = {};
	vx::kernel_pmap_store.pm_count = 1;
	// g_bytes still holds the old size here; it may change only after this unmapping.
	if (g_dmap != nullptr)
		munmap(g_dmap, g_bytes);
	if (g_fd >= 0)
		close(g_fd);
	g_fd = memfd_create("vorlix-phys", 0);
	if (g_fd < 0 || ftruncate(g_fd, (off_t)bytes) != 0)
		std::abort();
	g_bytes = bytes;
	g_dmap = static_cast<unsigned char *>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
	    MAP_SHARED, g_fd, 0));
	if (g_dmap == MAP_FAILED)
		std::abort();
	g_zero_calls = g_copy_calls = 0;
	g_init_called = false;
	g_prefer_mask = 0;
	g_enter_fails = nullptr;

	vx::uvmexp = {};
	vx::uvm = {};
	for (auto &seg : vx::vm_physmem)
		seg = {};
	vx::vm_nphysseg = 0;
	vx::vm_page_zero_enable = 0;
	vx::uvm_boot_vstart = vx::uvm_boot_vend = 0;
	vx::uvm_boot_vspace_known = false;
	vx::uvm_idle_zero_next = 0;
	vx::uvm_recolored = false;

	uint32_t frames = (uint32_t)(bytes / PG);
	// For the default 8 MB there are 2048 frames, giving segments [16, 1024) and [1032, 2048) with
	// a hole of 8 frames.
	PhysLayout l{16, frames / 2, frames / 2 + 8, frames};
	vx::uvm_setpagesize();
	/* Loaded out of order: the page layer keeps the segments sorted. */
	vx::uvm_page_physload(l.hole_end, l.end_frame, l.hole_end, l.end_frame, 0);
	vx::uvm_page_physload(l.first_frame, l.hole_start, l.first_frame, l.hole_start, 0);
	return l;
}

unsigned char *phys_ptr(uint64_t pa)
{
	if (pa >= g_bytes)
		fail("standin pmap: physical address beyond memory");
	return g_dmap + pa;
}

unsigned long zero_page_calls() { return g_zero_calls; }
unsigned long copy_page_calls() { return g_copy_calls; }
bool pmap_init_called() { return g_init_called; }
void set_prefer_mask(uintptr_t mask) { g_prefer_mask = mask; }
void set_enter_fail_script(std::function<bool()> fails) { g_enter_fails = std::move(fails); }

std::vector<Translation> translations()
{
	std::vector<Translation> v;
	for (auto &[pm, t] : g_tables)
		for (auto &[va, pte] : t)
			v.push_back({pm, va, pte.pa, pte.prot, pte.wired});
	return v;
}

bool lookup_translation(vx::pmap *pm, uintptr_t va, uint64_t *pa, int *prot, bool *wired)
{
	auto t = g_tables.find(pm);
	if (t == g_tables.end())
		return false;
	auto it = t->second.find(va & ~(uintptr_t)(PG - 1));
	if (it == t->second.end())
		return false;
	*pa = it->second.pa;
	*prot = it->second.prot;
	if (wired != nullptr)
		*wired = it->second.wired;
	return true;
}

// The bits are kept under the exact address passed in, so callers give the address of the page and
// not of a byte within it.
void note_access(uint64_t pa, bool write)
{
	if (!managed(pa))
		return;
	Attr &a = g_attrs[pa];
	a.ref = true;
	if (write)
		a.mod = true;
}

bool page_referenced(uint64_t pa) { return g_attrs[pa].ref; }
bool page_modified(uint64_t pa) { return g_attrs[pa].mod; }
} // namespace vxhost

namespace vx {
#define WEAK __attribute__((weak))

WEAK struct pmap kernel_pmap_store;

WEAK void pmap_virtual_space(vaddr_t *start, vaddr_t *end)
{
	*start = vxhost::kva_start;
	*end = vxhost::kva_start + vxhost::kva_size;
}

WEAK vaddr_t pmap_steal_memory(vsize_t size, vaddr_t *, vaddr_t *)
{
	// Takes whole pages from the front of the first segment that has enough and has had nothing
	// else taken from its available range. After a default pmap_boot, with the low segment first,
	// a request for 5000 bytes rounds to 2 pages, returns frame 16 and leaves that segment
	// starting at frame 18.
	uint32_t npgs = (uint32_t)(round_page(size) >> 12);
	for (int bank = 0; bank < vm_nphysseg; bank++) {
		struct vm_physseg *seg = &vm_physmem[bank];
		if (uvm.init_done)
			panic("pmap_steal_memory: called _after_ bootstrap");
		if (seg->avail_lo != seg->start || seg->avail_lo >= seg->avail_hi ||
		    seg->avail_hi - seg->avail_lo < npgs)
			continue;
		paddr_t pa = (paddr_t)seg->avail_lo << 12;
		seg->start += npgs;
		seg->avail_lo += npgs;
		if (seg->start == seg->end) {
			if (vm_nphysseg == 1)
				panic("pmap_steal_memory: out of memory!");
			// An emptied segment is closed up so that the array stays dense and in order.
			for (int x = bank; x < vm_nphysseg - 1; x++)
				vm_physmem[x] = vm_physmem[x + 1];
			vm_nphysseg--;
		}
		std::memset(g_dmap + pa, 0, (size_t)npgs * PG);
		return (vaddr_t)(g_dmap + pa);
	}
	panic("pmap_steal_memory: no memory to steal");
}

WEAK void pmap_init(void) { g_init_called = true; }

WEAK vaddr_t mips_pmap_map_poolpage(paddr_t pa) { return (vaddr_t)vxhost::phys_ptr(pa); }
WEAK paddr_t mips_pmap_unmap_poolpage(vaddr_t va) { return (paddr_t)((unsigned char *)va - g_dmap); }

WEAK void pmap_zero_page(paddr_t pa)
{
	g_zero_calls++;
	std::memset(vxhost::phys_ptr(pa), 0, PG);
}

WEAK void pmap_copy_page(paddr_t src, paddr_t dst)
{
	g_copy_calls++;
	std::memcpy(vxhost::phys_ptr(dst), vxhost::phys_ptr(src), PG);
}

WEAK struct pmap *pmap_create(void)
{
	struct pmap *pm = new struct pmap();
	pm->pm_count = 1;
	// Indexing creates the empty table, so the pmap is known before its first mapping.
	g_tables[pm];
	return pm;
}

WEAK void pmap_reference(struct pmap *pm)
{
	if (pm != nullptr)
		pm->pm_count++;
}

WEAK void pmap_destroy(struct pmap *pm)
{
	if (--pm->pm_count > 0)
		return;
	auto &t = g_tables[pm];
	while (!t.empty())
		drop(pm, t.begin()->first);
	g_tables.erase(pm);
	delete pm;
}

WEAK int pmap_enter(struct pmap *pm, vaddr_t va, paddr_t pa, int prot, int flags)
{
	// Asked before the old mapping is dropped, so a failed call leaves the address as it was.
	if ((flags & PMAP_CANFAIL) && g_enter_fails && g_enter_fails())
		return ENOMEM;
	va &= ~(vaddr_t)(PG - 1);
	// Replacing a mapping starts with its removal; otherwise the resident and wired counts would
	// count the page twice and the old page would keep a stale reverse entry.
	drop(pm, va);
	bool m = managed(pa);
	Pte pte{pa, prot, (flags & PMAP_WIRED) != 0, m};
	if (m) {
		Attr &a = g_attrs[pa];
		a.pv.insert({pm, va});
		if (flags & VM_PROT_ALL)
			a.ref = true;
		if (flags & VM_PROT_WRITE)
			a.mod = true;
	}
	/*
	 * As the boards' modify emulation: a kernel mapping of a managed page not yet modified
	 * and not entered for a write faults on its first write, which marks the page.
	 */
	if (pm == pmap_kernel())
		kva_map(va, pa, m && (flags & VM_PROT_WRITE) == 0 && !g_attrs[pa].mod ?
		    (prot & ~VM_PROT_WRITE) : prot);
	// The table keeps the full protection even where the host page was just mapped read-only to
	// catch the first write.
	g_tables[pm][va] = pte;
	pm->pm_stats.resident_count++;
	if (pte.wired)
		pm->pm_stats.wired_count++;
	return 0;
}

WEAK void pmap_remove(struct pmap *pm, vaddr_t sva, vaddr_t eva)
{
	auto &t = g_tables[pm];
	for (auto it = t.lower_bound(sva); it != t.end() && it->first < eva;) {
		uintptr_t va = it->first;
		// Steps past the entry first, because drop erases it and would invalidate the iterator.
		++it;
		drop(pm, va);
	}
}

WEAK void pmap_protect(struct pmap *pm, vaddr_t sva, vaddr_t eva, int prot)
{
	if ((prot & VM_PROT_READ) == 0) {
		pmap_remove(pm, sva, eva);
		return;
	}
	auto &t = g_tables[pm];
	for (auto it = t.lower_bound(sva); it != t.end() && it->first < eva; ++it)
		set_prot(pm, it->first, it->second, prot);
}

WEAK void pmap_unwire(struct pmap *pm, vaddr_t va)
{
	auto &t = g_tables[pm];
	auto it = t.find(va & ~(vaddr_t)(PG - 1));
	if (it == t.end() || !it->second.wired)
		return;
	it->second.wired = false;
	pm->pm_stats.wired_count--;
}

WEAK boolean_t pmap_extract(struct pmap *pm, vaddr_t va, paddr_t *pap)
{
	auto &t = g_tables[pm];
	auto it = t.find(va & ~(vaddr_t)(PG - 1));
	if (it == t.end())
		return 0;
	if (pap != nullptr)
		*pap = (paddr_t)(it->second.pa | (va & (PG - 1)));
	return 1;
}

WEAK void pmap_kenter_pa(vaddr_t va, paddr_t pa, int prot)
{
	auto &t = g_tables[pmap_kernel()];
	// Unlike pmap_enter, this does not replace: the slot must be empty. The mapping is entered as
	// wired and unmanaged, so it is in no reverse list and the page-wide operations below do not
	// reach it.
	if (t.count(va) != 0)
		fail("pmap_kenter_pa: slot in use");
	kva_map(va, pa, prot);
	t[va] = Pte{pa, prot, true, false};
	pmap_kernel()->pm_stats.resident_count++;
	pmap_kernel()->pm_stats.wired_count++;
}

WEAK void pmap_kremove(vaddr_t va, vsize_t len)
{
	pmap_remove(pmap_kernel(), va, va + len);
}

WEAK void pmap_copy(struct pmap *, struct pmap *, vaddr_t, vsize_t, vaddr_t) {}
WEAK void pmap_activate(struct lwp *) {}
WEAK void pmap_deactivate(struct lwp *) {}

WEAK void pmap_page_protect(struct vm_page *pg, int prot)
{
	if (prot & VM_PROT_WRITE)
		return;
	Attr &a = g_attrs[pg->pa];
	// Works on a copy, since drop erases from the page's own set during the loop.
	auto pv = a.pv;
	for (auto &[pm, va] : pv) {
		if (prot == VM_PROT_NONE)
			drop(pm, va);
		else
			set_prot(pm, va, g_tables[pm][va], g_tables[pm][va].prot & ~VM_PROT_WRITE);
	}
}

WEAK void pmap_page_remove_unwired(struct vm_page *pg)
{
	auto pv = g_attrs[pg->pa].pv;
	for (auto &[pm, va] : pv)
		if (!g_tables[pm][va].wired)
			drop(pm, va);
}

WEAK boolean_t pmap_clear_modify(struct vm_page *pg)
{
	Attr &a = g_attrs[pg->pa];
	bool was = a.mod;
	a.mod = false;
	// Taking write permission away from each mapping makes the next write fault, so that it can be
	// noticed and the page marked modified again.
	for (auto &[pm, va] : a.pv)
		set_prot(pm, va, g_tables[pm][va], g_tables[pm][va].prot & ~VM_PROT_WRITE);
	return was;
}

WEAK boolean_t pmap_clear_reference(struct vm_page *pg)
{
	Attr &a = g_attrs[pg->pa];
	bool was = a.ref;
	a.ref = false;
	return was;
}

WEAK void pmap_prefer(vaddr_t foff, vaddr_t *vap, int td)
{
	// Moves the address to the nearest one below (td set) or above that agrees with foff under the
	// mask. With mask 0x3000, foff 0x1000 and address 0xc0002000, down gives 0xc0001000 and up
	// gives 0xc0005000. The unsigned differences may wrap harmlessly, and a zero mask changes
	// nothing.
	vaddr_t va = *vap;
	if (td)
		*vap = va - ((va - foff) & g_prefer_mask);
	else
		*vap = va + ((foff - va) & g_prefer_mask);
}

/* A device's page cookie is its frame number, as on the boards. */
WEAK paddr_t pmap_phys_address(int cookie) { return (paddr_t)cookie << 12; }

} // namespace vx
