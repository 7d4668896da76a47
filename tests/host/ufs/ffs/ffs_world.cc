// What the fast file system's host tests need of the rest of the kernel, as the owners
// define it; the tests never reach the parts that throw.
#include <cstdlib>
#include <string>

#include "machine/host.h"
#include "kern/domain.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"

namespace vx {
pid_t lwp_lock_pid(const struct lwp *l) { return l->l_proc->p_pid; }
lwpid_t lwp_lock_lid(const struct lwp *l) { return l->l_lid; }
void lwp_lock_count(struct lwp *, int) {}
struct lwp *lwp_lock_lwp0(void) { return curlwp; }
u_long random(void) { return 0; }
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
int uvm_vslock(struct proc *, void *, size_t, int) { return 0; }
void uvm_vsunlock(struct proc *, void *, size_t) {}
vaddr_t uvm_km_kmemalloc1(struct vm_map *, struct uvm_object *, vsize_t size, vsize_t align,
    uint64_t, int)
{
	return (vaddr_t)std::aligned_alloc(align ? align : 4096, size);
}
void uvm_km_free(struct vm_map *, vaddr_t addr, vsize_t) { std::free((void *)addr); }
time_t rootfstime_seen = -1;
void setrootfstime(time_t t) { rootfstime_seen = t; }
} // namespace vx
