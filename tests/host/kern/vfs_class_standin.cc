// For host tests that link the VFS core without the device or FIFO class (the FIFO class
// needs the socket layer): their vectors hold only the default entry, so every operation
// on such a vnode is not supported.
#include "kern/systm.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/fifofs/fifo.h"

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

/* The FIFO class's entries that file systems' FIFO vectors name. */
__weak int fifo_lookup(void *v) { return vn_default_error(v); }
__weak int fifo_open(void *v) { return vn_default_error(v); }
__weak int fifo_ioctl(void *v) { return vn_default_error(v); }
__weak int fifo_poll(void *v) { return vn_default_error(v); }
__weak int fifo_kqfilter(void *v) { return vn_default_error(v); }
__weak int fifo_bmap(void *v) { return vn_default_error(v); }
__weak int fifo_pathconf(void *v) { return vn_default_error(v); }
__weak int fifo_close(void *v) { return vn_default_error(v); }
__weak int fifo_read(void *v) { return vn_default_error(v); }
__weak int fifo_write(void *v) { return vn_default_error(v); }
/* Without the class no FIFO is ever open. */
__weak void fifo_printinfo(struct vnode *) { printf(", fifo with 0 readers and 0 writers"); }

KERNEL_END
