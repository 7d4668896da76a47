// The VM start-up, in its fixed order: each step relies on those before it.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/pool.h"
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

// Brings the VM system up once at boot; uvm_page_init yields the kernel address range from which
// uvm_km_init builds kernel_map, and the allocators follow.
KERNEL_BEGIN

void
uvm_init(void)
{
	vaddr_t kvm_start, kvm_end;

	if (uvmexp.pagesize == 0)
		panic("uvm_init: page size not set");

	uvm = {};
	averunnable.fscale = FSCALE;

	uvm_page_init(&kvm_start, &kvm_end);
	uvm_map_init();
	uvm_km_init(kvm_start, kvm_end);
	pmap_init();
	kmeminit();
	uvm_pager_init();
	uvm_anon_init();
	uvm_loan_init();
	uvm_page_rehash();
	// uvm_km_init already created the kernel object; this call passes KERNSWAPINIT and needs no
	// result.
	uao_create(UVM_KERNEL_OBJECT_SIZE, UAO_FLAG_KERNSWAPINIT);
	link_pool_init();
}

KERNEL_END
