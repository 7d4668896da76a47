#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"

#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"

namespace {
std::vector<uvmfake::HoldRecord> g_holds;
}

namespace uvmfake {
std::vector<HoldRecord> &holds() { return g_holds; }

void reset_all(size_t bytes)
{
	vxhost::reset();
	vxhost::pmap_boot(bytes);
	g_holds.clear();
	vx::sched_whichqs = 0;
	vx::curlwp = nullptr;
}

namespace {
vx::proc g_daemon;
}
PageDaemon::PageDaemon() : saved(vx::uvm.daemon_proc) { vx::uvm.daemon_proc = &g_daemon; }
PageDaemon::~PageDaemon() { vx::uvm.daemon_proc = saved; }
} // namespace uvmfake

namespace vx {
/* Tests with the scheduler link its own. */
__attribute__((weak)) volatile uint32_t sched_whichqs;
/* Recorded, unless the test links the VFS layer's own. */
__attribute__((weak)) void vholdl(struct vnode *vp) { g_holds.push_back({vp, true}); }
__attribute__((weak)) void holdrelel(struct vnode *vp) { g_holds.push_back({vp, false}); }

/* Only their addresses matter to the page layer; tests with the real pagers link theirs. */
__attribute__((weak)) extern const struct uvm_pagerops aobj_pager = {};
__attribute__((weak)) extern const struct uvm_pagerops uvm_vnodeops = {};
__attribute__((weak)) extern const struct uvm_pagerops ubc_pager = {};
__attribute__((weak)) extern const struct uvm_pagerops uvm_deviceops = {};
} // namespace vx
