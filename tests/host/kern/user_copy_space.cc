// User copies through the calling process's real space, as on the board: a host address
// given as a user pointer faults, and so does a range the test marks as faulting (for a
// fault no wiring or mapping of the caller can produce). Linked by the tests whose callers
// have real spaces.
#include <cstddef>

#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_vmspace.h"
#include "machine/cpu.h"
#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "kern/errno.h"	/* last: host headers define other numbers */

namespace vx {
namespace {
struct vm_map *caller_map()
{
	if (curlwp == nullptr || curlwp->l_proc == nullptr || curlwp->l_proc->p_vmspace == nullptr)
		panic("user copy without a calling process's space");
	return &curlwp->l_proc->p_vmspace->vm_map;
}
} // namespace

int copyin(const void *uaddr, void *kaddr, size_t len)
{
	if (vxhost::user_fault_marked(uaddr, len))
		return EFAULT;
	return vxhost::host_user_read(caller_map(), (uintptr_t)uaddr, kaddr, len) == 0 ? 0 : EFAULT;
}

int copyout(const void *kaddr, void *uaddr, size_t len)
{
	if (vxhost::user_fault_marked(uaddr, len))
		return EFAULT;
	return vxhost::host_user_write(caller_map(), (uintptr_t)uaddr, kaddr, len) == 0 ? 0 : EFAULT;
}

int copyinstr(const void *uaddr, void *kaddr, size_t len, size_t *done)
{
	auto *k = static_cast<char *>(kaddr);
	for (size_t i = 0; i < len; i++) {
		if (copyin(static_cast<const char *>(uaddr) + i, k + i, 1) != 0) {
			if (done != nullptr)
				*done = i;
			return EFAULT;
		}
		if (k[i] == '\0') {
			if (done != nullptr)
				*done = i + 1;
			return 0;
		}
	}
	if (done != nullptr)
		*done = len;
	return ENAMETOOLONG;
}

int copyoutstr(const void *kaddr, void *uaddr, size_t len, size_t *done)
{
	const auto *k = static_cast<const char *>(kaddr);
	for (size_t i = 0; i < len; i++) {
		if (copyout(k + i, static_cast<char *>(uaddr) + i, 1) != 0) {
			if (done != nullptr)
				*done = i;
			return EFAULT;
		}
		if (k[i] == '\0') {
			if (done != nullptr)
				*done = i + 1;
			return 0;
		}
	}
	if (done != nullptr)
		*done = len;
	return ENAMETOOLONG;
}

int suword(void *uaddr, long word)
{
	int32_t w = (int32_t)word;
	return copyout(&w, uaddr, sizeof(w)) == 0 ? 0 : -1;
}
} // namespace vx
