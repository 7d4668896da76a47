// Copies to and from the address space of a named process: the space is borrowed for the
// copy (a reference held across uvm_io, which may sleep in faults), so a process that
// exits meanwhile cannot free it underneath.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN

namespace {
int
proc_io(struct proc *p, void *kaddr, const void *uaddr, size_t len, int direction)
{
	if (len == 0)
		return 0;
	struct iovec iov = {kaddr, (uint32_t)len};
	struct uio uio = {&iov, 1, (off_t)(uintptr_t)uaddr, (uint32_t)len, UIO_SYSSPACE,
	    direction, nullptr};
	if (p->p_flag & P_WEXIT)
		return EFAULT;
	struct vmspace *vm = p->p_vmspace;
	if (vm == nullptr || !vmspace_ref(vm))
		return EFAULT;
	int error = uvm_io(vmspace_map(vm), &uio);
	uvmspace_free(vm);
	return error;
}
}

int
copyin_proc(struct proc *p, const void *uaddr, void *kaddr, size_t len)
{
	return proc_io(p, kaddr, uaddr, len, UIO_READ);
}

int
copyout_proc(struct proc *p, const void *kaddr, void *uaddr, size_t len)
{
	return proc_io(p, const_cast<void *>(kaddr), uaddr, len, UIO_WRITE);
}

KERNEL_END
