/*
 * The start of the map and amap tests: host reset and fake board start-up, the page layer,
 * the map-entry and amap pools (set up once per program) and a current LWP.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_UVM_UVM_VM_BOOT_H_
#define _TESTS_HOST_UVM_UVM_VM_BOOT_H_

#include "machine/standin_alloc.h"
#include "uvm_fakes.h"

#include "kern/pool.h"
#include "kern/systm.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"

namespace uvmfake {
inline void
boot_vm()
{
	reset_all();
	vx::vaddr_t s, e;
	vx::uvm_page_init(&s, &e);
	static bool pools_done;
	if (!pools_done) {
		vx::pool_init(&vx::uvm_map_entry_pool, sizeof(struct vx::uvm_map_entry), 0, 0, 0,
		    "vmmpepl", &vx::pool_allocator_nointr);
		vx::pool_init(&vx::uvm_amap_pool, sizeof(struct vx::amap), 0, 0, 0, "amappl",
		    &vx::pool_allocator_nointr);
		pools_done = true;
	}
	static struct vx::lwp *me = vxhost::make_lwp(7, 1);
	vx::curlwp = me;
}
} // namespace uvmfake

#endif
