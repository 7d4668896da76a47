// Until the device and FIFO classes are in the kernel, their vectors hold only
// the default entry: every operation on such a vnode is not supported.
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

KERNEL_BEGIN

namespace {
const struct vnodeop_entry default_only_entries[] = {
	{&vop_default_desc, vn_default_error},
	{nullptr, nullptr},
};
}

__weak extern const struct vnodeop_opv_desc fifo_vnodeop_opv_desc = {
	&fifo_vnodeop_p, default_only_entries};
__weak extern const struct vnodeop_opv_desc spec_vnodeop_opv_desc = {
	&spec_vnodeop_p, default_only_entries};

KERNEL_END
