// The memory devices: physical memory through KSEG0, kernel virtual memory, the sink and
// the source of zero bytes, all read and written through mmrw.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/select.h"
#include "kern/uio.h"
#include "dev/mm.h"
#include "machine/cache.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"

KERNEL_BEGIN

caddr_t zeropage;

namespace {
constexpr int DEV_MEM = 0, DEV_KMEM = 1, DEV_NULL = 2, DEV_ZERO = 12;
constexpr size_t KMEM_STEP = 65536;

inline int mm_minor(dev_t dev) { return (int)(((dev >> 12) & 0xfff00) | (dev & 0xff)); }

/*
 * The device offset as the 32-bit address it names; an offset beyond 32 bits names no
 * address at all (truncating it would reach low memory instead).
 */
inline bool mm_address(const struct uio *uio, uint32_t *v)
{
	if ((uint64_t)uio->uio_offset > 0xffffffffu)
		return false;
	*v = (uint32_t)uio->uio_offset;
	return true;
}
} // namespace

int
mmrw(dev_t dev, struct uio *uio, int)
{
	int error = 0;
	while (uio->uio_resid > 0 && error == 0) {
		struct iovec *iov = uio->uio_iov;
		if (iov->iov_len == 0) {
			/* Bytes to move but no area left: stop before looking past the areas. */
			if (--uio->uio_iovcnt <= 0)
				panic("mmrw");
			uio->uio_iov++;
			continue;
		}
		uint32_t v;
		size_t c;
		switch (mm_minor(dev)) {
		case DEV_MEM:
			c = iov->iov_len;
			if (!mm_address(uio, &v) || (uint64_t)v + c > (uint64_t)physmem * PAGE_SIZE)
				return EFAULT;
			error = uiomove((void *)MIPS_PHYS_TO_KSEG0(v), c, uio);
			if (mips_cache_virtual_alias)
				mips_dcache_wbinv_range(MIPS_PHYS_TO_KSEG0(v), c);
			break;
		case DEV_KMEM:
			c = iov->iov_len < KMEM_STEP ? iov->iov_len : KMEM_STEP;
			if (!mm_address(uio, &v) || v < MIPS_KSEG0_START)
				return EFAULT;
			if (v > MIPS_PHYS_TO_KSEG0(avail_end + PAGE_SIZE - c) &&
			    (v < MIPS_KSEG2_START ||
			    !uvm_kernacc((caddr_t)(vaddr_t)v, c,
			    uio->uio_direction == UIO_READ ? B_READ : B_WRITE)))
				return EFAULT;
			error = uiomove((void *)(vaddr_t)v, c, uio);
			if (mips_cache_virtual_alias)
				mips_dcache_wbinv_range((vaddr_t)v, c);
			break;
		case DEV_NULL:
			if (uio->uio_direction == UIO_WRITE)
				uio->uio_resid = 0;
			return 0;
		case DEV_ZERO:
			if (uio->uio_direction == UIO_WRITE) {
				c = iov->iov_len;
				iov->iov_base = (char *)iov->iov_base + c;
				iov->iov_len = 0;
				uio->uio_offset += c;
				uio->uio_resid -= c;
				break;
			}
			if (zeropage == nullptr) {
				zeropage = (caddr_t)malloc(PAGE_SIZE, M_TEMP, M_WAITOK);
				memset(zeropage, 0, PAGE_SIZE);
			}
			c = iov->iov_len < PAGE_SIZE ? iov->iov_len : PAGE_SIZE;
			error = uiomove(zeropage, c, uio);
			break;
		default:
			return ENXIO;
		}
	}
	return error;
}

const struct cdevsw mem_cdevsw = {
	nullop, nullop, mmrw, mmrw, mmioctl, enodev, nullptr, seltrue, enodev,
	seltrue_kqfilter, 0,
};

KERNEL_END
