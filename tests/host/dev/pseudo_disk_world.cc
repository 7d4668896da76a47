// The kernel around the pseudo-disk tests (pseudo_disk_world.h).
#include <cstdlib>
#include <string>

#include "machine/host.h"
#include "dev/pseudo_disk_world.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/domain.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"

namespace vx {
/* An image without configuration entries of its own: wedges register their driver. */
struct cfdata cfdata[] = {{nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr}};
const short cfroots[] = {-1};
struct cfdriver * const cfdriver_list_initial[] = {nullptr};
const struct cfattachinit cfattachinit[] = {{nullptr, nullptr}};
struct device *booted_device;
int booted_partition;

/* What the cache and the VFS core reach of the rest of the kernel, as their owners
 * define it; the wedge tests never use the credential calls. */
const struct uvm_pagerops uvm_vnodeops = {};
dev_t rootdev = NODEV;
mountroot_t mountroot;
struct device *root_device;
void uvm_wait(const char *wmsg) { throw vxhost::Panic(std::string("uvm_wait: ") + wmsg); }
void p_sugid(struct proc *) { throw vxhost::Panic("p_sugid"); }
int chgproccnt(uid_t, int) { throw vxhost::Panic("chgproccnt"); }
struct domainhead domains = {nullptr, &domains.dh_first};
struct proc proc0;
struct uvm uvm;
pid_t lwp_lock_pid(const struct lwp *l) { return l->l_proc->p_pid; }
lwpid_t lwp_lock_lid(const struct lwp *l) { return l->l_lid; }
void lwp_lock_count(struct lwp *, int) {}
u_long random(void) { return 0; }
/* Raw I/O: user buffers are host memory. */
int uvm_vslock(struct proc *, void *, size_t, int) { return 0; }
void uvm_vsunlock(struct proc *, void *, size_t) {}
void vmapbuf(struct buf *, vsize_t) {}
void vunmapbuf(struct buf *, vsize_t) {}
vaddr_t uvm_km_kmemalloc1(struct vm_map *, struct uvm_object *, vsize_t size, vsize_t align,
    uint64_t, int)
{
	return (vaddr_t)std::aligned_alloc(align ? align : 4096, size);
}
void uvm_km_free(struct vm_map *, vaddr_t addr, vsize_t) { std::free((void *)addr); }
/* The memory object vn_open attaches to a regular file: the vnode's own, never paged. */
struct uvm_object *uvn_attach(struct vnode *vp, int) { return &vp->v_uobj; }
}

namespace pdworld {
void
start_once()
{
	static bool started;
	if (started)
		return;
	vx::link_pool_init();
	vx::vfsinit();
	vx::bufinit();
	vx::config_init();
	vx::callout_startup();
	started = true;
}
} // namespace pdworld
