// What the synthetic file systems' tests need of kernel parts they do not link.
#include "kern/conf.h"
#include "kern/malloc.h"
#include "kern/vnode.h"

KERNEL_BEGIN

/* The fast file system defines the mount-record type; a test without it gets this one. */
__attribute__((weak)) struct malloc_type M_UFSMNT[1] = {
	{nullptr, M_MAGIC, "UFS mount", 0, 0, 0, 0, 0, 0, 0, 0}};

/* Without the switch tables every device sits on this test major. */
constexpr int MISCFS_TEST_MAJOR = 13;
__attribute__((weak)) int
cdevsw_lookup_major(const struct cdevsw *)
{
	return MISCFS_TEST_MAJOR;
}

/* No raw twin of any block device. */
__attribute__((weak)) dev_t
devsw_blk2chr(dev_t)
{
	return NODEV;
}

/* The page cache's size of a vnode, without the page cache. */
__attribute__((weak)) void
uvm_vnp_setsize(struct vnode *vp, uint64_t newsize)
{
	vp->v_size = newsize;
}

/* kernfs vnodes hold no pages: nothing to put. */
__attribute__((weak)) int
genfs_putpages(void *)
{
	return 0;
}

KERNEL_END
