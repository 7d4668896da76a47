// The buffer cache's own submap on the booted VM system: its 64 KB data pages belong to
// the kernel object and must go back to it, and to the free list, when a pool lets them go.
#include <gtest/gtest.h>

#include "machine/host.h"
#include "uvm_fakes.h"
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"

using namespace vx;

namespace {

struct pstats g_pstats;

void
boot_once()
{
	static bool done;
	if (done)
		return;
	uvmfake::reset_all(16u << 20);
	proc0.p_pid = 0;
	proc0.p_stats = &g_pstats;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	lwp0.l_flag |= L_INMEM;
	curlwp = &lwp0;
	uvm_init();
	desiredvnodes = 64;
	vfsinit();
	/* As the boards do: a limit makes the cache's data areas a submap of their own. */
	ASSERT_EQ(buf_setvalimit(4u << 20), 0);
	bufinit();
	done = true;
}

} // namespace

TEST(BufMap, LargeDataPagesGoBackToTheFreeListThroughTheSubmap)
{
	boot_once();
	ASSERT_NE(buf_map, nullptr);
	ASSERT_NE(buf_map, kernel_map);

	const int free0 = uvmexp.free;
	/* Three 64 KB areas: with a pool high-water mark of 1 page, releasing them must hand
	 * at least two pool pages back to the submap. */
	struct buf *bp[3];
	vaddr_t va[3];
	for (int i = 0; i < 3; i++) {
		bp[i] = geteblk(65536);
		ASSERT_EQ(bp[i]->b_bufsize, 65536);
		va[i] = reinterpret_cast<vaddr_t>(bp[i]->b_data);
		ASSERT_GE(va[i], vm_map_min(buf_map));
		ASSERT_LT(va[i], vm_map_max(buf_map));
		EXPECT_NE(uvm_pagelookup(uvm.kernel_object, va[i] - vm_map_min(kernel_map)), nullptr);
	}
	const int held = uvmexp.free;
	EXPECT_LE(held, free0 - 3 * 16);

	for (int i = 0; i < 3; i++) {
		allocbuf(bp[i], 1024, 0);	/* drops the 64 KB area */
		brelse(bp[i]);
	}
	/* At most one idle 64 KB page stays in the pool; the others left the kernel object. */
	int gone = 0;
	for (int i = 0; i < 3; i++) {
		paddr_t pa;
		bool mapped = pmap_extract(pmap_kernel(), va[i], &pa);
		bool owned = uvm_pagelookup(uvm.kernel_object, va[i] - vm_map_min(kernel_map)) !=
		    nullptr;
		EXPECT_EQ(mapped, owned);
		if (!owned)
			gone++;
	}
	EXPECT_GE(gone, 2);
	EXPECT_GE(uvmexp.free, held + gone * 16 - 4);	/* the 1 KB areas' own page may be new */
}
