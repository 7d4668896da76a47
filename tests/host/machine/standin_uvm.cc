// Weak stand-ins of the kernel-memory calls used by kernel malloc and the pool back ends:
// pool pages are aligned host pages; kmem_map is one aligned host region handed out in
// page runs, first fit.
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "host.h"
#include "standin_alloc.h"

#include "kern/errno.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_loan.h"

namespace {
// Serves the kernel-memory calls from host memory, with failures a test can switch on. Three kinds
// of memory are tracked apart: single pool pages in one set, zeroed uvm_km_valloc runs in another,
// and kmem_map as one region with a flag per page. uvm_km_suballoc must create that region before
// uvm_km_kmemalloc1 can hand out runs. The free functions look the address up in these records and
// throw Panic for one they do not know.
constexpr size_t PG = 4096;

// Negative means no limit; 0 makes each pool page request fail.
long g_poolpage_limit = -1;
std::set<void *> g_poolpages;

bool g_kmem_fail;
char *g_kmem_base;
size_t g_kmem_pages;
std::vector<bool> g_kmem_used;
// Only the addresses of these tags are used, as distinct map handles; nothing may be read through
// them.
int g_kmem_map_tag, g_kernel_map_tag;
std::set<vx::vaddr_t> g_vallocs;	/* uvm_km_valloc runs, host pages */

bool in_kmem(vx::vaddr_t va)
{
	return g_kmem_base != nullptr && va >= (vx::vaddr_t)g_kmem_base &&
	    va < (vx::vaddr_t)(g_kmem_base + g_kmem_pages * PG);
}
} // namespace

namespace vxhost {
void set_poolpage_limit(long n) { g_poolpage_limit = n; }
size_t poolpages_out() { return g_poolpages.size(); }
void set_kmem_fail(bool on) { g_kmem_fail = on; }
size_t kmem_pages_out()
{
	size_t n = 0;
	for (bool b : g_kmem_used)
		n += b;
	return n;
}
} // namespace vxhost

namespace vx {
#define WEAK __attribute__((weak))

WEAK struct vm_map *kernel_map = reinterpret_cast<struct vm_map *>(&g_kernel_map_tag);
WEAK struct vm_map *kmem_map;
WEAK struct vm_map *mb_map;	/* never created, as in the kernel */

WEAK struct vm_map_kernel kmem_map_store;	/* its record; the stand-in never sets it up */
WEAK struct uvm_object *uvm_kernel_object;
WEAK int physmem = 4096;

WEAK vaddr_t uvm_km_alloc1(struct vm_map *, vsize_t size, boolean_t zeroit)
{
	// Rounds up to whole pages, as aligned_alloc wants a multiple of the alignment: 1 gives 4096,
	// 4097 gives 8192. These pages enter no record, so uvm_km_free does not accept them.
	size_t sz = (size + PG - 1) & ~(PG - 1);
	void *p = std::aligned_alloc(PG, sz);
	if (p != nullptr && zeroit)
		std::memset(p, 0, sz);
	return (vaddr_t)p;
}

WEAK struct vm_map *uvm_km_suballoc(struct vm_map *, vaddr_t *min, vaddr_t *max, vsize_t size,
    int, boolean_t, struct vm_map_kernel *)
{
	size_t sz = (size + PG - 1) & ~(PG - 1);
	g_kmem_base = static_cast<char *>(std::aligned_alloc(PG, sz));
	if (g_kmem_base == nullptr)
		throw vxhost::Panic("uvm_km_suballoc: unable to allocate space in parent map");
	g_kmem_pages = sz / PG;
	// A further call starts over with a new region, and runs of the earlier one are no longer
	// recognised.
	g_kmem_used.assign(g_kmem_pages, false);
	*min = (vaddr_t)g_kmem_base;
	*max = (vaddr_t)(g_kmem_base + sz);
	return reinterpret_cast<struct vm_map *>(&g_kmem_map_tag);
}

WEAK vaddr_t uvm_km_kmemalloc1(struct vm_map *, struct uvm_object *, vsize_t size, vsize_t,
    uint64_t, int)
{
	// Before uvm_km_suballoc has run, a request fails just as under set_kmem_fail.
	if (g_kmem_fail || g_kmem_base == nullptr)
		return 0;
	size_t n = (size + PG - 1) / PG;
	for (size_t i = 0; i + n <= g_kmem_pages; i++) {
		size_t j = 0;
		while (j < n && !g_kmem_used[i + j])
			j++;
		if (j == n) {
			for (j = 0; j < n; j++)
				g_kmem_used[i + j] = true;
			return (vaddr_t)(g_kmem_base + i * PG);
		}
		// Page i + j is in use, so no run can start at or before it; the loop's own step moves
		// past it. With page 2 used and three pages wanted, the search goes from 0 straight to 3.
		i += j;
	}
	return 0;
}

/* Address space that reads as zeros: zeroed host pages, freed by uvm_km_free. */
WEAK vaddr_t uvm_km_valloc(struct vm_map *, vsize_t size)
{
	size_t sz = (size + PG - 1) & ~(PG - 1);
	void *p = std::aligned_alloc(PG, sz);
	if (p == nullptr)
		return 0;
	std::memset(p, 0, sz);
	g_vallocs.insert((vaddr_t)p);
	return (vaddr_t)p;
}

/* The stand-in has no user map whose pages could be lent. */
WEAK int uvm_loan(struct vm_map *, vaddr_t, vsize_t, void *, int)
{
	return EINVAL;
}

WEAK void uvm_unloan(void *, int, int)
{
	throw vxhost::Panic("uvm_unloan: the stand-in lends nothing");
}

WEAK void uvm_km_free(struct vm_map *, vaddr_t addr, vsize_t size)
{
	// A uvm_km_valloc run is freed whole by its start address, and size plays no part.
	if (g_vallocs.erase(addr) == 1) {
		std::free(reinterpret_cast<void *>(addr));
		return;
	}
	if (!in_kmem(addr) || (addr & (PG - 1)) != 0)
		throw vxhost::Panic("uvm_km_free: not a kmem_map run");
	size_t first = (addr - (vaddr_t)g_kmem_base) / PG;
	for (size_t i = 0; i < (size + PG - 1) / PG; i++) {
		// Pages are released singly, so a run may be returned in pieces, but a page returned twice
		// throws.
		if (!g_kmem_used[first + i])
			throw vxhost::Panic("uvm_km_free: page not in use");
		g_kmem_used[first + i] = false;
	}
}

WEAK boolean_t uvm_map_checkprot(struct vm_map *, vaddr_t start, vaddr_t end, int)
{
	// An empty range passes without a look at the map. The protection asked for is ignored; what
	// counts is that the pages are in use.
	if (end <= start)
		return 1;
	if (!in_kmem(start) || !in_kmem(end - 1))
		return 0;
	// Starting at the page boundary includes partly covered pages: offsets 0xff0 to 0x1010 check
	// pages 0 and 1.
	for (vaddr_t va = start & ~(vaddr_t)(PG - 1); va < end; va += PG)
		if (!g_kmem_used[(va - (vaddr_t)g_kmem_base) / PG])
			return 0;
	return 1;
}

WEAK void uvm_km_vacache_init(struct vm_map *, const char *, vsize_t) {}

WEAK vaddr_t uvm_km_alloc_poolpage1(struct vm_map *, struct uvm_object *, boolean_t)
{
	// The limit is on pages out at once, not on requests made, so a free makes room again.
	if (g_poolpage_limit >= 0 && (long)g_poolpages.size() >= g_poolpage_limit)
		return 0;
	void *p = std::aligned_alloc(PG, PG);
	if (p != nullptr)
		g_poolpages.insert(p);
	return (vaddr_t)p;
}

WEAK void uvm_km_free_poolpage1(struct vm_map *, vaddr_t addr)
{
	void *p = reinterpret_cast<void *>(addr);
	// Catches a double free or a foreign address before it reaches the host's free.
	if (g_poolpages.erase(p) != 1)
		throw vxhost::Panic("uvm_km_free_poolpage1: not a pool page");
	std::free(p);
}

WEAK vaddr_t uvm_km_alloc_poolpage_cache(struct vm_map *map, boolean_t waitok)
{
	// Caches nothing, so these pages count towards the limit and poolpages_out as well.
	return uvm_km_alloc_poolpage1(map, nullptr, waitok);
}

WEAK void uvm_km_free_poolpage_cache(struct vm_map *map, vaddr_t addr)
{
	uvm_km_free_poolpage1(map, addr);
}

} // namespace vx
