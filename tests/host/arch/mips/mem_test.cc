// The memory devices' read and write routine over physical memory at the KSEG0 host
// addresses: each minor's paths, bounds and error numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/uio.h"
#include "dev/mm.h"
#include "machine/cache.h"
#include "machine/param.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "machine/host.h"
#include "machine/standin_physmem.h"
#include "machine/standin_tlb.h"

using namespace vx;

namespace {
std::vector<std::tuple<vaddr_t, size_t, int>> g_kernacc;
bool g_kernacc_answer;
}

/* What the page layer and the pmap hold that the memory devices read. */
namespace vx {
struct vm_physseg vm_physmem[VM_PHYSSEG_MAX];
int vm_nphysseg;
paddr_t avail_end;
struct malloc_type M_TEMP[1];
boolean_t uvm_kernacc(caddr_t addr, size_t len, int rw)
{
	g_kernacc.push_back({(vaddr_t)addr, len, rw});
	return g_kernacc_answer;
}
}

namespace {

constexpr uint32_t FRAMES = 3000;

class Mem : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		vxhost::cache_setup(false, false);
		vxhost::physmem_boot({{0, FRAMES}});
		avail_end = (paddr_t)FRAMES << 12;
		g_kernacc.clear();
		g_kernacc_answer = false;
		for (uint32_t i = 0; i < 8192; i++)
			vxhost::phys(0x10000 + i)[0] = (unsigned char)(i * 7);
	}

	/* One transfer of len bytes at off through a single iovec into or out of buf. */
	int rw(int minor, uint64_t off, std::vector<unsigned char> &buf, enum uio_rw dir,
	    struct uio *out = nullptr)
	{
		iov = {buf.data(), (uint32_t)buf.size()};
		uio = {&iov, 1, (off_t)off, (uint32_t)buf.size(), UIO_SYSSPACE, dir, nullptr};
		int error = mmrw(makedev(2, minor), &uio, 0);
		if (out != nullptr)
			*out = uio;
		return error;
	}

	struct iovec iov;
	struct uio uio;
};

TEST_F(Mem, PhysicalMemory)
{
	std::vector<unsigned char> buf(300);
	ASSERT_EQ(rw(0, 0x10000 + 5, buf, UIO_READ), 0);
	EXPECT_EQ(uio.uio_resid, 0u);
	for (int i = 0; i < 300; i++)
		ASSERT_EQ(buf[i], (unsigned char)((5 + i) * 7)) << i;

	std::vector<unsigned char> w(16, 0xee);
	ASSERT_EQ(rw(0, 0x20000, w, UIO_WRITE), 0);
	EXPECT_EQ(vxhost::phys(0x20000)[15], 0xee);

	/* The end of physical memory: the whole step is refused, nothing copied. */
	std::vector<unsigned char> tail(20, 0x55);
	EXPECT_EQ(rw(0, (uint64_t)FRAMES * 4096 - 10, tail, UIO_READ), EFAULT);
	EXPECT_EQ(uio.uio_resid, 20u);
	EXPECT_EQ(tail[0], 0x55);
	std::vector<unsigned char> last(10);
	EXPECT_EQ(rw(0, (uint64_t)FRAMES * 4096 - 10, last, UIO_READ), 0);
	/* An offset beyond 32 bits names no address (not the low one it truncates to). */
	EXPECT_EQ(rw(0, 0x100010000ull, buf, UIO_READ), EFAULT);

	/* On an aliasing cache the range is written back and invalidated afterwards. */
	vxhost::cache_setup(true, true);
	ASSERT_EQ(rw(0, 0x10000, buf, UIO_READ), 0);
	std::vector<vxhost::CacheCall> want = {{"pdcache_wbinv_range", 0x80010000u, 300},
	    {"sdcache_wbinv_range", 0x80010000u, 300}};
	EXPECT_EQ(vxhost::cache_calls(), want);
}

TEST_F(Mem, KernelMemory)
{
	std::vector<unsigned char> buf(64);
	EXPECT_EQ(rw(1, 0x7ffffff0u, buf, UIO_READ), EFAULT);
	ASSERT_EQ(rw(1, 0x80010000u, buf, UIO_READ), 0);
	EXPECT_EQ(buf[3], (unsigned char)(3 * 7));

	/* A 100000-byte read in KSEG0 goes in steps of at most 65536 bytes. */
	std::vector<unsigned char> big(100000);
	std::vector<size_t> steps;
	vxhost::cache_setup(true, false);
	ASSERT_EQ(rw(1, 0x80010000u, big, UIO_READ), 0);
	for (auto &c : vxhost::cache_calls())
		steps.push_back(c.len);
	EXPECT_EQ(steps, (std::vector<size_t>{65536, 100000 - 65536}));
	EXPECT_EQ(big[4096], (unsigned char)(4096 * 7));

	/* Past the end of memory in KSEG0, and KSEG1: refused. */
	EXPECT_EQ(rw(1, MIPS_PHYS_TO_KSEG0(avail_end) + 4096 - 63, buf, UIO_READ), EFAULT);
	EXPECT_EQ(rw(1, 0xa0010000u, buf, UIO_READ), EFAULT);
	EXPECT_TRUE(g_kernacc.empty());

	/* KSEG2: only what the kernel map has, for the direction asked. */
	EXPECT_EQ(rw(1, 0xc0001000u, buf, UIO_READ), EFAULT);
	EXPECT_EQ(rw(1, 0xc0001000u, buf, UIO_WRITE), EFAULT);
	ASSERT_EQ(g_kernacc.size(), 2u);
	EXPECT_EQ(g_kernacc[0], std::make_tuple((vaddr_t)0xc0001000u, (size_t)64, B_READ));
	EXPECT_EQ(g_kernacc[1], std::make_tuple((vaddr_t)0xc0001000u, (size_t)64, B_WRITE));
}

TEST_F(Mem, NullAndZero)
{
	std::vector<unsigned char> buf(1000, 0x11);
	ASSERT_EQ(rw(2, 0, buf, UIO_READ), 0);
	EXPECT_EQ(uio.uio_resid, 1000u) << "the null device reads as end of file";
	ASSERT_EQ(rw(2, 0, buf, UIO_WRITE), 0);
	EXPECT_EQ(uio.uio_resid, 0u);

	ASSERT_EQ(rw(12, 0, buf, UIO_WRITE), 0);
	EXPECT_EQ(uio.uio_resid, 0u);
	EXPECT_EQ(uio.uio_offset, 1000);
	EXPECT_EQ(iov.iov_len, 0u);

	std::vector<unsigned char> z(10000, 0x77);
	ASSERT_EQ(rw(12, 0, z, UIO_READ), 0);
	EXPECT_EQ(uio.uio_resid, 0u);
	for (size_t i = 0; i < z.size(); i++)
		ASSERT_EQ(z[i], 0) << i;
	ASSERT_NE(zeropage, nullptr);

	EXPECT_EQ(rw(3, 0, buf, UIO_READ), ENXIO);
	EXPECT_EQ(rw(0x100, 0, buf, UIO_READ), ENXIO);
}

TEST_F(Mem, EmptyAreasAndTheSwitch)
{
	std::vector<unsigned char> a(8), b(8);
	struct iovec v[3] = {{a.data(), 0}, {b.data(), 8}, {a.data(), 0}};
	struct uio u = {v, 3, 0x10000, 8, UIO_SYSSPACE, UIO_READ, nullptr};
	ASSERT_EQ(mmrw(makedev(2, 0), &u, 0), 0);
	EXPECT_EQ(b[1], 7);
	EXPECT_EQ(u.uio_iovcnt, 2);

	struct iovec e[1] = {{a.data(), 0}};
	struct uio bad = {e, 1, 0, 4, UIO_SYSSPACE, UIO_READ, nullptr};
	std::string p;
	try {
		mmrw(makedev(2, 0), &bad, 0);
	} catch (const vxhost::Panic &x) {
		p = x.what();
	}
	EXPECT_EQ(p, "mmrw");

	EXPECT_EQ(mem_cdevsw.d_read, mmrw);
	EXPECT_EQ(mem_cdevsw.d_write, mmrw);
	EXPECT_EQ(mem_cdevsw.d_ioctl, mmioctl);
	EXPECT_EQ(mem_cdevsw.d_tty, nullptr);
	EXPECT_EQ(mem_cdevsw.d_mmap(makedev(2, 0), 0, 1), (paddr_t)-1);
	EXPECT_EQ(mem_cdevsw.d_open(makedev(2, 0), 0, 0, nullptr), 0);
	EXPECT_EQ(mem_cdevsw.d_type, 0);
}

} // namespace
