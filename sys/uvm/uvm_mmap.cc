// The process's own shaping of its address space: the native emulation's default address
// of a new mapping and the stack growth the trap handler asks for. The memory system
// calls join here.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "machine/vmparam.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_vmspace.h"

KERNEL_BEGIN

int
uvm_grow(struct proc *p, vaddr_t sp)
{
	struct vmspace *vm = p->p_vmspace;
	if (sp < vm->vm_stack_limit_addr)
		return 0;
	if (sp >= USRSTACK - (vaddr_t)vm->vm_stack_pages * PAGE_SIZE)
		return 1;
	vsize_t nss = ((vaddr_t)0x7fffffff - sp) / PAGE_SIZE;
	/* The soft limit in pages, rounded up in 64 bits (an infinite limit must not wrap). */
	int64_t cur = p->p_limit->pl_rlimit[RLIMIT_STACK].rlim_cur;
	int64_t limit = cur / PAGE_SIZE + (cur % PAGE_SIZE != 0);
	if ((int64_t)nss > limit)
		return 0;
	vm->vm_stack_pages = (int)nss;
	return 1;
}

vaddr_t
uvm_default_mapaddr(struct proc *, vaddr_t, vsize_t size)
{
	return trunc_page(USRSTACK - MAXSSIZ - size);
}

KERNEL_END
