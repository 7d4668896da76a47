// Copies to and from the address space of a named process. Only the running process has
// an address space the kernel can reach yet, so another process's memory faults.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/uio.h"

KERNEL_BEGIN

namespace {
bool is_current(struct proc *p)
{
	return curlwp != nullptr && curlwp->l_proc == p;
}
}

int
copyin_proc(struct proc *p, const void *uaddr, void *kaddr, size_t len)
{
	if (!is_current(p))
		return EFAULT;
	return copyin(uaddr, kaddr, len);
}

int
copyout_proc(struct proc *p, const void *kaddr, void *uaddr, size_t len)
{
	if (!is_current(p))
		return EFAULT;
	return copyout(kaddr, uaddr, len);
}

KERNEL_END
