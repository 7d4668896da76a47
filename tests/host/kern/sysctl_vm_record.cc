// Link-time wrappers (-Wl,--wrap) for the sysctl test over the real VM: each wiring of a
// caller's buffer is recorded and then runs the real one (or fails with the scripted
// error), and every allocation but the VM's own is counted and may be made to fail before
// the real allocator runs (the VM allocates as the caller's buffers fault in).
#include <cstddef>

#include "kern/sysctl_host.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/systm.h"

namespace vx {
MALLOC_DECLARE(M_UVMAMAP);
MALLOC_DECLARE(M_UVMAOBJ);
MALLOC_DECLARE(M_VMMAP);
MALLOC_DECLARE(M_VMPAGE);
}

namespace {
bool counted(vx::malloc_type *t)
{
	return t != vx::M_UVMAMAP && t != vx::M_UVMAOBJ && t != vx::M_VMMAP && t != vx::M_VMPAGE;
}
}

extern "C" {
void *__real__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long, vx::malloc_type *, int);
void __real__ZN2vx4freeEPvPNS_11malloc_typeE(void *, vx::malloc_type *);
int __real__ZN2vx10uvm_vslockEPNS_4procEPvmi(vx::proc *, void *, size_t, int);
void __real__ZN2vx12uvm_vsunlockEPNS_4procEPvm(vx::proc *, void *, size_t);

void *
__wrap__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long size, vx::malloc_type *type, int flags)
{
	if (!counted(type))
		return __real__ZN2vx6mallocEmPNS_11malloc_typeEi(size, type, flags);
	if (vxhost::malloc_take_failure())
		return nullptr;
	void *p = __real__ZN2vx6mallocEmPNS_11malloc_typeEi(size, type, flags);
	if (p != nullptr)
		vxhost::malloc_count(1);
	return p;
}

void
__wrap__ZN2vx4freeEPvPNS_11malloc_typeE(void *addr, vx::malloc_type *type)
{
	if (counted(type) && addr != nullptr)
		vxhost::malloc_count(-1);
	__real__ZN2vx4freeEPvPNS_11malloc_typeE(addr, type);
}

int
__wrap__ZN2vx10uvm_vslockEPNS_4procEPvmi(vx::proc *p, void *addr, size_t len, int access)
{
	if (int e = vxhost::vslock_error_now(); e != 0)
		return e;
	int error = __real__ZN2vx10uvm_vslockEPNS_4procEPvmi(p, addr, len, access);
	if (error == 0)
		vxhost::wirings().push_back({addr, len, true});
	return error;
}

void
__wrap__ZN2vx12uvm_vsunlockEPNS_4procEPvm(vx::proc *p, void *addr, size_t len)
{
	bool found = false;
	for (auto &w : vxhost::wirings())
		if (w.addr == addr && w.len == len && w.wired) {
			w.wired = false;
			found = true;
			break;
		}
	if (!found)
		vx::panic("uvm_vsunlock: %p+%zu was not wired", addr, len);
	__real__ZN2vx12uvm_vsunlockEPNS_4procEPvm(p, addr, len);
}
}
