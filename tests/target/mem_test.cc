// The memory device's read routine on the board: kernel memory and physical memory
// read back through it, and the refusals of addresses it must not reach.
#include "ktest.h"
#include "kern/types.h"
#include "kern/errno.h"
#include "kern/uio.h"
#include "dev/mm.h"
#include "machine/param.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"

namespace {

// An array rather than a pointer, so sizeof counts the terminating NUL and the address is that of
// the bytes themselves, which the physical read below turns into an offset.
const char pattern[] = "kernel memory read through the memory device";

// Does one mmrw read into a single kernel-space segment. The offset is unsigned, so a kernel
// address such as 0xa0001000 stays positive when widened to off_t. The residue is stored on
// failure too.
int read_minor(int minor, uint32_t off, char *buf, uint32_t len, uint32_t *resid)
{
	struct iovec iov = {buf, len};
	struct uio uio = {&iov, 1, (off_t)off, len, UIO_SYSSPACE, UIO_READ, nullptr};
	int error = mmrw(makedev(2, minor), &uio, 0);
	*resid = uio.uio_resid;
	return error;
}

} // namespace

void mem_device(int *failures)
{
	char buf[sizeof pattern];
	uint32_t resid = 0;

	memset(buf, 0, sizeof buf);
	KT_CHECK_EQ(read_minor(1, (uint32_t)(vaddr_t)pattern, buf, sizeof buf, &resid), 0);
	KT_CHECK_EQ(resid, 0u);
	KT_CHECK(memcmp(buf, pattern, sizeof buf) == 0);

	// Cleared so that the compare cannot pass on bytes the previous read left.
	memset(buf, 0, sizeof buf);
	KT_CHECK_EQ(read_minor(0, (uint32_t)MIPS_KSEG0_TO_PHYS(pattern), buf, sizeof buf, &resid), 0);
	KT_CHECK(memcmp(buf, pattern, sizeof buf) == 0);

	KT_CHECK_EQ(read_minor(1, 0x1000, buf, sizeof buf, &resid), EFAULT);
	KT_CHECK_EQ(read_minor(1, 0xa0001000u, buf, sizeof buf, &resid), EFAULT);
	/* Kernel virtual memory: only what kernel_map has readable. */
	vaddr_t blank = 0;
	KT_CHECK(uvm_map_reserve(kernel_map, PAGE_SIZE, 0, 0, &blank));
	KT_CHECK_EQ(read_minor(1, (uint32_t)blank, buf, sizeof buf, &resid), EFAULT);
	// The refusal comes before any byte moves, so the whole count is still outstanding.
	KT_CHECK_EQ(resid, (uint32_t)sizeof buf);
	uvm_unmap1(kernel_map, blank, blank + PAGE_SIZE, 0);
	// The same kind of address, now backed by memory, is readable.
	vaddr_t kva = uvm_km_alloc1(kernel_map, PAGE_SIZE, 1);
	memcpy(reinterpret_cast<void *>(kva), pattern, sizeof pattern);
	memset(buf, 0, sizeof buf);
	KT_CHECK_EQ(read_minor(1, (uint32_t)kva, buf, sizeof buf, &resid), 0);
	KT_CHECK(memcmp(buf, pattern, sizeof buf) == 0);
	uvm_km_free(kernel_map, kva, PAGE_SIZE);
	KT_CHECK_EQ(read_minor(3, 0, buf, sizeof buf, &resid), ENXIO);
}
