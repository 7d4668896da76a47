// The VM start-up over the host stand-in of the pmap, and what runs on it afterwards:
// kernel malloc, pools on real kernel pages, the kernel map and its submaps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"

#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/systm.h"
#include "machine/pmap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_meter.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"

/* The process records of the statistics walk (not walked here) are uvm_space_procs.cc's. */

using namespace vx;

namespace {
constexpr vaddr_t PG = 4096;

TEST(UvmInit, NeedsThePageSize)
{
	uvmfake::reset_all();
	int saved = uvmexp.pagesize;
	uvmexp.pagesize = 0;
	try {
		uvm_init();
		FAIL() << "started without a page size";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("uvm_init: page size not set"),
		    std::string::npos);
	}
	uvmexp.pagesize = saved;
}

/* One start-up per process: the pools of the link set are set up once. */
TEST(UvmInit, BootsAndServesMemory)
{
	uvmfake::reset_all();
	static struct lwp *me = vxhost::make_lwp(7, 1);
	curlwp = me;
	uvm_init();

	EXPECT_EQ(averunnable.fscale, 2048);
	ASSERT_NE(kernel_map, nullptr);
	EXPECT_TRUE(kernel_map->flags & VM_MAP_PAGEABLE);
	EXPECT_EQ(kmem_map, &kmem_map_store.map);
	EXPECT_TRUE(kmem_map->flags & VM_MAP_INTRSAFE);
	ASSERT_NE(pager_map, nullptr);
	EXPECT_EQ(vm_map_max(pager_map) - vm_map_min(pager_map), 0x1000000u);
	EXPECT_EQ(kobj_alloced, UAO_FLAG_KERNSWAPINIT);
	EXPECT_GT(uvm.page_hash_size, 1);
	EXPECT_GT(uvmexp.nanon, 0);
	EXPECT_TRUE(vxhost::pmap_init_called());

	/* The machine start-up's pageable exec submap. */
	vaddr_t lo = 0, hi = 0;
	struct vm_map *em = uvm_km_suballoc(kernel_map, &lo, &hi, 4194304, VM_MAP_PAGEABLE, 0,
	    nullptr);
	EXPECT_TRUE(em->flags & VM_MAP_PAGEABLE);
	EXPECT_EQ(hi - lo, 4194304u);

	std::vector<std::pair<void *, size_t>> blocks;
	for (size_t sz = 1; sz <= 8192; sz *= 2)
		blocks.push_back({malloc(sz, M_DEVBUF, M_WAITOK), sz});
	blocks.push_back({malloc(4 * PG + 1, M_DEVBUF, M_WAITOK), 4 * PG + 1});
	for (auto &[p, sz] : blocks) {
		ASSERT_NE(p, nullptr);
		::memset(p, 0xa5, sz);
	}
	for (auto &[p, sz] : blocks)
		free(p, M_DEVBUF);

	/* A pool of the link set on real kernel pages. */
	void *item = pool_get(&uvm_aobj_pool, PR_MAYSLEEP);
	ASSERT_NE(item, nullptr);
	paddr_t pa;
	vaddr_t page = reinterpret_cast<vaddr_t>(item) & ~(vaddr_t)(PG - 1);
	pa = mips_pmap_unmap_poolpage(page);
	EXPECT_NE(PHYS_TO_VM_PAGE(pa), nullptr);
	::memset(item, 0, sizeof(struct uvm_aobj));
	pool_put(&uvm_aobj_pool, item);

	/* The zero page of loans is never freed by a put. */
	EXPECT_EQ(loanzero_object.pgops, &loanzero_pager);
	struct vm_page *zp = uvm_pagealloc(&loanzero_object, 0, nullptr, UVM_PGA_ZEROFILL);
	ASSERT_NE(zp, nullptr);
	zp->flags &= ~PG_BUSY;
	uvm_pageactivate(zp);
	EXPECT_EQ(loanzero_put(&loanzero_object, 0, PG, PGO_DEACTIVATE), 0);
	EXPECT_TRUE(zp->pqflags & PQ_ACTIVE);
	EXPECT_EQ(loanzero_put(&loanzero_object, 0, PG, PGO_FREE), 0);
	EXPECT_EQ(zp->pqflags & (PQ_ACTIVE | PQ_INACTIVE | PQ_FREE), 0);
	EXPECT_EQ(uvm_pagelookup(&loanzero_object, 0), zp);
}

} // namespace
