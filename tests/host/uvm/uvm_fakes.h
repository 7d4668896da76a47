/*
 * Recording stand-ins the VM tests link in place of owners not built yet: the vnode
 * holds, the pager tables that tell objects apart and the run-queue bitmask.
 */
#ifndef _TESTS_HOST_UVM_UVM_FAKES_H_
#define _TESTS_HOST_UVM_UVM_FAKES_H_

#include <vector>

namespace vx {
struct proc;
struct vnode;
}

namespace uvmfake {
struct HoldRecord { vx::vnode *vp; bool hold; };
std::vector<HoldRecord> &holds();

/* The fixture of the VM tests: host reset, fake board start-up, records cleared. */
void reset_all(size_t bytes = 8u << 20);

/*
 * A page daemon's process for the life of the guard: a test whose scripted sleep in
 * uvm_wait frees pages stands for the daemon's work, and uvm_wait does not sleep without
 * a daemon. No LWP belongs to it, so nothing runs as the daemon.
 */
struct PageDaemon {
	PageDaemon();
	~PageDaemon();
	PageDaemon(const PageDaemon &) = delete;
	PageDaemon &operator=(const PageDaemon &) = delete;
	vx::proc *saved;
};
} // namespace uvmfake

#endif
