// Link-time wrappers (-Wl,--wrap) of the VM glue that fork and exit call: each call is
// recorded among the other neighbour calls (standin_fork.h) and then runs the real one.
// uvm_uarea_alloc finds no u-area while vxhost::uarea_fail is set, as when kernel_map
// is full.
#include "machine/host.h"
#include "machine/standin_fork.h"
#include "machine/standin_switch.h"

#include "kern/proc.h"
#include "uvm/uvm_extern.h"

extern "C" {
void __real__ZN2vx13uvm_proc_forkEPNS_4procES1_i(vx::proc *, vx::proc *, vx::boolean_t);
void __real__ZN2vx13uvm_proc_exitEPNS_4procE(vx::proc *);
void __real__ZN2vx15uvm_uarea_drainEi(vx::boolean_t);
bool __real__ZN2vx15uvm_uarea_allocEPm(vx::vaddr_t *);
}

extern "C" {
void
__wrap__ZN2vx13uvm_proc_forkEPNS_4procES1_i(vx::proc *p1, vx::proc *p2, vx::boolean_t shared)
{
	vxhost::fork_calls().push_back({"uvm_proc_fork", p1, p2, shared});
	__real__ZN2vx13uvm_proc_forkEPNS_4procES1_i(p1, p2, shared);
}

void
__wrap__ZN2vx13uvm_proc_exitEPNS_4procE(vx::proc *p)
{
	vxhost::fork_calls().push_back({"uvm_proc_exit", p, nullptr, 0});
	__real__ZN2vx13uvm_proc_exitEPNS_4procE(p);
}

void
__wrap__ZN2vx15uvm_uarea_drainEi(vx::boolean_t empty)
{
	vxhost::fork_calls().push_back({"uvm_uarea_drain", nullptr, nullptr, empty});
	__real__ZN2vx15uvm_uarea_drainEi(empty);
}

bool
__wrap__ZN2vx15uvm_uarea_allocEPm(vx::vaddr_t *uaddrp)
{
	if (vxhost::uarea_fail) {
		*uaddrp = 0;
		return false;
	}
	return __real__ZN2vx15uvm_uarea_allocEPm(uaddrp);
}
}
