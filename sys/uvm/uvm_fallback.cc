// Until the rest of the VM system is in the kernel: the pagers still to come, the kernel
// access check, process pmaps and wiring.
#include "kern/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_object.h"
#include "machine/pmap.h"
#include "uvm/uvm_aobj.h"
#include "kern/vnode.h"

KERNEL_BEGIN
struct vm_map_kernel;
KERNEL_END

KERNEL_BEGIN

namespace {
[[noreturn]] void no_vm(const char *what)
{
	panic("%s: no virtual-memory system in this kernel", what);
}
}


/* Until the vnode pager is in the kernel its table exists only so that objects can be told
 * apart by it; no object uses it, and every slot stops. */
namespace {
void no_pager_reference(struct uvm_object *) { no_vm("pager reference"); }
void no_pager_detach(struct uvm_object *) { no_vm("pager detach"); }
int no_pager_get(struct uvm_object *, uint64_t, struct vm_page **, int *, int, int, int, int)
{
	no_vm("pager get");
}
int no_pager_put(struct uvm_object *, uint64_t, uint64_t, int) { no_vm("pager put"); }
}

__weak extern const struct uvm_pagerops uvm_vnodeops = {
	nullptr, no_pager_reference, no_pager_detach, nullptr, no_pager_get, no_pager_put,
};
/* Until the vnode pager is in, nothing can map a file: its object is handed back as is. */
__weak struct uvm_object *uvn_attach(struct vnode *vp, int) { return &vp->v_uobj; }


KERNEL_END
