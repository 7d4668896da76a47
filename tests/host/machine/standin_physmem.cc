// Weak stand-ins of physical memory at the KSEG0/KSEG1 host addresses and of the page
// allocator over it (see standin_physmem.h).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "host.h"
#include "standin_physmem.h"

#include "kern/systm.h"
#include "kern/proc.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pglist.h"
#include "kern/errno.h"

namespace {
// Gives kernel code a fake physical memory at the two host addresses its KSEG0 and KSEG1
// arithmetic yields, and hands out page frames from it. A test first calls physmem_boot, which
// zeroes the memory, registers the segments and builds the page records, then physmem_free_avail,
// which fills the free list; in between, allocations fail for want of a free page. Single pages
// and page lists share that free list, the limit and the count of pages out. Bad frees and
// addresses surface as a thrown vxhost::Panic, while a failed host mapping aborts the process.
constexpr size_t PG = 4096;
constexpr uintptr_t KSEG0 = 0x80000000u, KSEG1 = 0xa0000000u;

bool g_mapped;
std::unique_ptr<vx::vm_page[]> g_pages;
size_t g_npages;
std::vector<vx::vm_page *> g_free;
long g_limit = -1;
size_t g_out;
std::function<void(const char *)> g_wait_script;
std::vector<std::string> g_waits;
std::map<vx::proc *, vx::pmap *> g_proc_pmaps;

void map_at(uintptr_t where, int fd)
{
	// MAP_FIXED_NOREPLACE refuses to overwrite an existing mapping, but a host kernel that does
	// not know the flag takes the address as a mere hint, so the result is compared with the
	// wanted address and not just with MAP_FAILED.
	void *p = mmap(reinterpret_cast<void *>(where), vxhost::physmem_bytes, PROT_READ | PROT_WRITE,
	    MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
	if (p != reinterpret_cast<void *>(where)) {
		std::fprintf(stderr, "standin physmem: host address %#lx is taken\n", (unsigned long)where);
		std::abort();
	}
}

void ensure_mapped()
{
	if (g_mapped)
		return;
	int fd = memfd_create("vorlix-kseg", 0);
	if (fd < 0 || ftruncate(fd, (off_t)vxhost::physmem_bytes) != 0)
		std::abort();
	// Both windows map the same file shared, so a byte written at 0x80001234 reads back at
	// 0xa0001234. The mappings outlive the descriptor closed below.
	map_at(KSEG0, fd);
	map_at(KSEG1, fd);
	close(fd);
	g_mapped = true;
}
} // namespace

namespace vxhost {
void physmem_boot(const std::vector<Seg> &segs)
{
	ensure_mapped();
	std::memset(reinterpret_cast<void *>(KSEG0), 0, physmem_bytes);
	for (auto &s : vx::vm_physmem)
		s = {};
	vx::vm_nphysseg = 0;
	g_npages = 0;
	for (const Seg &s : segs)
		g_npages += s.end - s.first;
	g_pages.reset(new vx::vm_page[g_npages]());
	g_free.clear();
	// k runs on across segments, so the records are dense although the frames are not: segments
	// [1, 3) and [8, 10) give four records with addresses 0x1000, 0x2000, 0x8000 and 0x9000.
	size_t k = 0;
	for (const Seg &s : segs) {
		if ((uint64_t)s.end * PG > physmem_bytes)
			throw Panic("standin physmem: segment beyond memory");
		vx::vm_physseg &seg = vx::vm_physmem[vx::vm_nphysseg++];
		seg.start = seg.avail_lo = s.first;
		seg.end = seg.avail_hi = s.end;
		for (uint32_t f = s.first; f < s.end; f++, k++)
			g_pages[k].pa = f << 12;
	}
	vx::physmem = (int)g_npages;
	g_limit = -1;
	g_out = 0;
	g_wait_script = nullptr;
	g_waits.clear();
	g_proc_pmaps.clear();
}

void physmem_free_avail()
{
	g_free.clear();
	// The available ranges are read now, not at boot, so frames taken in between by raising
	// avail_lo stay off the list.
	for (size_t i = g_npages; i-- > 0;) {
		uint32_t f = g_pages[i].pa >> 12;
		for (int s = 0; s < vx::vm_nphysseg; s++)
			if (f >= vx::vm_physmem[s].avail_lo && f < vx::vm_physmem[s].avail_hi)
				g_free.push_back(&g_pages[i]);
	}
}

unsigned char *phys(uint64_t pa)
{
	if (pa >= physmem_bytes)
		throw Panic("standin physmem: physical address beyond memory");
	ensure_mapped();
	return reinterpret_cast<unsigned char *>(KSEG0 + pa);
}

void set_page_limit(long n) { g_limit = n; }
size_t pages_out() { return g_out; }
void set_uvm_wait_script(std::function<void(const char *)> s) { g_wait_script = std::move(s); }
std::vector<std::string> &uvm_waits() { return g_waits; }
void set_proc_pmap(vx::proc *p, vx::pmap *pm) { g_proc_pmaps[p] = pm; }
} // namespace vxhost

namespace vx {
#define WEAK __attribute__((weak))

WEAK struct vm_page *uvm_pagealloc_strat(struct uvm_object *, uint64_t, struct anon *,
    int flags, int, int)
{
	if (g_free.empty() || g_limit == 0)
		return nullptr;
	if (g_limit > 0)
		g_limit--;
	/* The lowest free frame, so that tests know which page comes next. */
	auto it = std::min_element(g_free.begin(), g_free.end(),
	    [](vm_page *a, vm_page *b) { return a->pa < b->pa; });
	struct vm_page *pg = *it;
	g_free.erase(it);
	g_out++;
	if (flags & UVM_PGA_ZEROFILL)
		std::memset(vxhost::phys(pg->pa), 0, PG);
	return pg;
}

WEAK void uvm_pagefree(struct vm_page *pg)
{
	if (pg == nullptr || pg < &g_pages[0] || pg >= &g_pages[g_npages])
		throw vxhost::Panic("uvm_pagefree: not a page record");
	for (struct vm_page *f : g_free)
		if (f == pg)
			throw vxhost::Panic("uvm_pagefree: page already free");
	g_free.push_back(pg);
	g_out--;
}

WEAK struct vm_page *PHYS_TO_VM_PAGE(paddr_t pa)
{
	for (size_t i = 0; i < g_npages; i++)
		if (g_pages[i].pa == (pa & ~(paddr_t)(PG - 1)))
			return &g_pages[i];
	return nullptr;
}

WEAK void uvm_wait(const char *wmsg)
{
	// Recorded before the script is looked up, so a wait that ends in a panic is still listed.
	g_waits.push_back(wmsg);
	if (!g_wait_script)
		throw vxhost::Panic(std::string("uvm_wait: no memory will come (") + wmsg + ")");
	g_wait_script(wmsg);
}

/*
 * Page lists: one segment asks for a contiguous aligned run that crosses no boundary,
 * more take the lowest free frames of the range.
 */
WEAK int uvm_pglistalloc(psize_t size, paddr_t low, paddr_t high, paddr_t alignment,
    paddr_t boundary, pglist *rlist, int nsegs, int)
{
	size_t n = (size + PG - 1) / PG;
	std::vector<vm_page *> cand;
	for (vm_page *pg : g_free)
		if (pg->pa >= low && pg->pa + PG <= high)
			cand.push_back(pg);
	std::sort(cand.begin(), cand.end(), [](vm_page *a, vm_page *b) { return a->pa < b->pa; });
	std::vector<vm_page *> take;
	if (nsegs == 1) {
		for (size_t i = 0; i + n <= cand.size() && take.empty(); i++) {
			paddr_t start = cand[i]->pa;
			if (alignment > PG && (start & (alignment - 1)) != 0)
				continue;
			// The first and last byte must lie in the same boundary-sized block. With a boundary
			// of 0x10000, two pages from 0xf000 end at 0x10fff, in the next block, and are
			// refused.
			if (boundary != 0 && (start & ~(boundary - 1)) != ((start + n * PG - 1) & ~(boundary - 1)))
				continue;
			size_t j = 1;
			while (j < n && cand[i + j]->pa == start + j * PG)
				j++;
			if (j == n)
				take.assign(cand.begin() + (long)i, cand.begin() + (long)(i + n));
		}
	} else if (cand.size() >= n)
		take.assign(cand.begin(), cand.begin() + (long)n);
	// The limit is tested against the whole request before any page leaves the free list, so a
	// failure changes nothing: with a limit of 2, a request for 3 pages gets ENOMEM and the limit
	// stays 2.
	if (take.empty() || (g_limit >= 0 && (long)n > g_limit))
		return ENOMEM;
	tailq_init(rlist);
	for (vm_page *pg : take) {
		g_free.erase(std::find(g_free.begin(), g_free.end(), pg));
		g_out++;
		if (g_limit > 0)
			g_limit--;
		tailq_insert_tail(rlist, pg, &vm_page::pageq);
	}
	return 0;
}

WEAK void uvm_pglistfree(pglist *list)
{
	vm_page *pg;
	while ((pg = tailq_first(list)) != nullptr) {
		tailq_remove(list, pg, &vm_page::pageq);
		uvm_pagefree(pg);
	}
}

WEAK struct pmap *proc_pmap(struct proc *p)
{
	auto it = g_proc_pmaps.find(p);
	if (it == g_proc_pmaps.end())
		throw vxhost::Panic("proc_pmap: no pmap set for this process");
	return it->second;
}

WEAK void mips_pagezero(void *dst) { std::memset(dst, 0, PG); }
WEAK void mips_pagecopy(void *dst, const void *src) { std::memcpy(dst, src, PG); }
} // namespace vx
