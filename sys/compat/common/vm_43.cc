// The old memory calls: page size, msync, mmap's old encodings and swapon.
#include "compat/common/vfs_syscalls_43.h"
#include "compat/sys/stat.h"
#include "kern/systm.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_swapctl.h"

// Translates old memory calls into current ones. Apart from the page size, which is answered on
// the spot, each handler builds the current call's argument record on its stack, passes retval
// along and returns that call's error unchanged.
KERNEL_BEGIN

namespace {

// The old msync has no flags argument, so these are supplied for it.
constexpr int32_t MSYNC_12_FLAGS = MS_INVALIDATE | MS_SYNC;

} // namespace

int
compat_43_sys_getpagesize(struct lwp *, const void *, register_t *retval)
{
	retval[0] = PAGESIZE_43;
	return 0;
}

int
compat_12_sys_msync(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_12_sys_msync_args *>(v);
	const struct sys___msync13_args ma = {uap->addr, uap->len, MSYNC_12_FLAGS};
	return sys___msync13(l, &ma, retval);
}

int
compat_43_sys_mmap(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_mmap_args *>(v);
	// The signed cast keeps a negative position negative: -1 stays -1 and does not become
	// 4294967295.
	const struct sys_mmap_args ma = {uap->addr, uap->len, cvtmmap_prot_43(uap->prot),
	    cvtmmap_flags_43(uap->flags), uap->fd, 0, (int64_t)uap->pos};
	return sys_mmap(l, &ma, retval);
}

int
compat_12_sys_swapon(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_12_sys_swapon_args *>(v);
	const struct sys_swapctl_args sa = {SWAPCTL_ADD, uap->name, 0};
	return sys_swapctl(l, &sa, retval);
}

KERNEL_END
