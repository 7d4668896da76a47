/*
 * Checks the board's bus-space tags and the configuration access of its PCI bridge on the host.
 * The BusSpace tests build an I/O and a memory tag over one config in SetUp, then map, allocate,
 * copy and mmap through them; an operation that must stop is seen as a thrown vxhost::Panic. The
 * Vtpbc tests need no fixture: they compute configuration addresses directly, or let the bridge
 * code read and write FakeBridge's byte arrays as if they were device registers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kern/errno.h"
#include "vorir/p5064var.h"
#include "vorir/vtpbcvar.h"
#include "machine/host.h"

using namespace vx;

namespace {

class BusSpace : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		cfg = {};
		vorir_p5064_bus_io_init(&cfg.io_tag, &cfg);
		vorir_p5064_bus_mem_init(&cfg.mem_tag, &cfg);
	}
	struct p5064_config cfg;
};

TEST_F(BusSpace, MapGivesTheWindowAddress)
{
	// A handle is the MIPS direct-mapped address of the window: I/O 0x3f8 gives 0xa0000000 +
	// 0x1d000000 + 0x3f8 = 0xbd0003f8, and a cacheable mapping uses 0x80000000 instead, so 0x70
	// gives 0x9d000070. A range must fit as a whole: 0xfffff0 + 0x20 ends 0x10 past the 16 MB I/O
	// window.
	struct C { bool io; bus_addr_t a; bus_size_t s; int flags; int error; bus_space_handle_t h; } cases[] = {
		{true, 0x3f8, 8, 0, 0, 0xbd0003f8},
		{true, 0x70, 2, BUS_SPACE_MAP_CACHEABLE, 0, 0x9d000070},
		{true, 0xfffff0, 0x20, 0, EINVAL, 0},
		{true, 0x100, 4, BUS_SPACE_MAP_LINEAR, EOPNOTSUPP, 0},
		{false, 0x1000000, 0x1000, 0, 0, 0xb1000000},
		{false, 0x7ff000, 8192, 0, EINVAL, 0},		/* crosses the end of window 0 */
		{false, 0x800000, 16, 0, EINVAL, 0},		/* between the windows */
		{false, 0x7fffff0, 0x20, 0, EINVAL, 0},		/* past window 1 */
		{false, 0x10, 16, BUS_SPACE_MAP_LINEAR, 0, 0xb0000010},
	};
	for (const C &c : cases) {
		bus_space_tag_t t = c.io ? &cfg.io_tag : &cfg.mem_tag;
		bus_space_handle_t h = 0;
		// The last argument turns on range accounting, so the accepted rows must not overlap each
		// other within one space.
		EXPECT_EQ(t->bs_map(t->bs_cookie, c.a, c.s, c.flags, &h, 1), c.error) << std::hex << c.a;
		if (c.error == 0) {
			EXPECT_EQ(h, c.h) << std::hex << c.a;
		}
	}
}

TEST_F(BusSpace, AccountingRefusesAnOverlapAndUnmapFrees)
{
	bus_space_tag_t t = &cfg.io_tag;
	bus_space_handle_t h1, h2;
	ASSERT_EQ(bus_space_map(t, 0x3f8, 8, 0, &h1), 0);
	EXPECT_EQ(bus_space_map(t, 0x3f8, 8, 0, &h2), EAGAIN);	/* taken, no sleeping */
	/* Without accounting the same range maps again. */
	EXPECT_EQ(t->bs_map(t->bs_cookie, 0x3f8, 8, 0, &h2, 0), 0);
	// Releases the range that h1 reserved. The unaccounted mapping made in between holds no
	// reservation, so the next map succeeds.
	bus_space_unmap(t, h1, 8);
	EXPECT_EQ(bus_space_map(t, 0x3f8, 8, 0, &h2), 0);
}

TEST_F(BusSpace, UnmapOutsideEveryWindowPanics)
{
	bus_space_tag_t t = &cfg.mem_tag;
	try {
		bus_space_unmap(t, 0xb8000000, 16);
		FAIL() << "no panic";
	} catch (const vxhost::Panic &p) {
		// The message shows the physical address in hex: 0xb8000000 without its segment bits is
		// 0x18000000.
		EXPECT_STREQ(p.what(), "vorir_p5064_mem_unmap: don't know how to unmap 18000000");
	}
}

TEST_F(BusSpace, AllocFindsFreeSpaceFirstFit)
{
	bus_space_tag_t t = &cfg.io_tag;
	bus_space_handle_t h;
	bus_addr_t a;
	ASSERT_EQ(bus_space_map(t, 0x1000, 0x100, 0, &h), 0);
	ASSERT_EQ(bus_space_alloc(t, 0x1000, 0x2000, 0x40, 0x40, 0, 0, &a, &h), 0);
	// 0x1000 to 0x10ff is taken, and 0x1100 is the next address that is free and a multiple of
	// 0x40.
	EXPECT_EQ(a, 0x1100u);
	EXPECT_EQ(h, 0xbd001100u);
	EXPECT_EQ(bus_space_alloc(t, 0, 0x1000, 0x10, 1, 0, BUS_SPACE_MAP_LINEAR, &a, &h), EOPNOTSUPP);
}

TEST_F(BusSpace, CopyRegionHandlesOverlapBothWays)
{
	uint16_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	// Past the mapping step a handle is a plain address, so a host buffer can stand for device
	// space. Offsets count bytes and the last argument counts elements: offset 4 is buf[2].
	bus_space_handle_t h = (bus_space_handle_t)buf;
	bus_space_copy_region_2(&cfg.io_tag, h, 0, h, 4, 4);	/* destination two elements up */
	// Copying upwards must start at the last element. A forward loop would reread what it had just
	// written and leave 1, 2, 1, 2, 1, 2, 7, 8.
	const uint16_t up[8] = {1, 2, 1, 2, 3, 4, 7, 8};
	EXPECT_EQ(0, ::memcmp(buf, up, sizeof buf));
	bus_space_copy_region_2(&cfg.io_tag, h, 4, h, 0, 4);	/* and back down */
	const uint16_t down[8] = {1, 2, 3, 4, 3, 4, 7, 8};
	EXPECT_EQ(0, ::memcmp(buf, down, sizeof buf));
}

TEST_F(BusSpace, EightByteAccessesOnlyWhenEmpty)
{
	uint64_t v[2] = {};
	// A count of zero touches no element and must return; a panic here would escape and fail the
	// test.
	bus_space_read_multi_8(&cfg.io_tag, (bus_space_handle_t)v, 0, v, 0);
	try {
		(void)bus_space_read_8(&cfg.mem_tag, (bus_space_handle_t)v, 0);
		FAIL() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "vorir_p5064_mem_read_8 not implemented");
	}
}

TEST_F(BusSpace, MemoryMmapGivesPageNumbers)
{
	// The physical window base 0x10000000 plus address 0x1000000 plus offset 0x2000 is 0x11002000,
	// which is page 0x11002.
	EXPECT_EQ(bus_space_mmap(&cfg.mem_tag, 0x1000000, 0x2000, 0, 0), (0x11000000 + 0x2000) / 4096);
	EXPECT_EQ(bus_space_mmap(&cfg.io_tag, 0x1000, 0, 0, 0), -1);
}

TEST(Vtpbc, ConfigurationAddresses)
{
	struct vtpbc_config vt = {};
	// On bus 0 a device is selected by one address line, vt_adbase plus its number: device 2
	// drives bit 26, while device 8 would need bit 32 and is refused. Other buses get a type 1
	// cycle, whose address is the tag with the register offset.
	vt.vt_adbase = 24;
	vt.vt_rev = 4;
	uint32_t addr;
	int type;
	ASSERT_TRUE(vtpbc_conf_addr(&vt, vtpbc_make_tag(nullptr, 0, 2, 1), 0x40, &addr, &type));
	EXPECT_EQ(addr, (1u << 26) | (1u << 8) | 0x40);
	EXPECT_EQ(type, 0);
	EXPECT_FALSE(vtpbc_conf_addr(&vt, vtpbc_make_tag(nullptr, 0, 8, 0), 0, &addr, &type));
	ASSERT_TRUE(vtpbc_conf_addr(&vt, vtpbc_make_tag(nullptr, 1, 3, 0), 0x10, &addr, &type));
	EXPECT_EQ(addr, vtpbc_make_tag(nullptr, 1, 3, 0) | 0x10);
	EXPECT_EQ(type, 1);
	vt.vt_rev = 3;	/* no type-1 cycles before revision 4 */
	EXPECT_FALSE(vtpbc_conf_addr(&vt, vtpbc_make_tag(nullptr, 1, 3, 0), 0x10, &addr, &type));
	int b, d, f;
	// 31 and 7 are the largest device and function numbers, so a field that is too narrow or
	// overlaps its neighbour shows up.
	vtpbc_decompose_tag(nullptr, vtpbc_make_tag(nullptr, 5, 31, 7), &b, &d, &f);
	EXPECT_EQ(b, 5);
	EXPECT_EQ(d, 31);
	EXPECT_EQ(f, 7);
}

/* A register block and configuration window in host memory, laid out as the bridge's. */
struct FakeBridge {
	alignas(8) uint8_t regs[256] = {};
	alignas(8) uint8_t window[4096] = {};
	struct vtpbc_config vt = {};

	FakeBridge()
	{
		vt.vt_addr = (vaddr_t)regs;
		vt.vt_cfgbase = (vaddr_t)window;
		vt.vt_adbase = 24;
	}
	// Copies in host byte order and leaves the rest of the block alone, so a test can change one
	// register between two vtpbc_init calls.
	void put16(unsigned off, uint16_t v) { std::memcpy(&regs[off], &v, 2); }
	void put32(unsigned off, uint32_t v) { std::memcpy(&regs[off], &v, 4); }
};

TEST(Vtpbc, InitReadsRevisionAndWindowBases)
{
	FakeBridge b;
	b.put32(0x08, 0x06000003);	/* host bridge, revision 3 */
	b.put16(0x62, 0xabcd);
	b.put16(0x64, 0x0001);		/* I/O window enabled */
	b.put16(0x66, 0x1234);
	b.put32(0x18, 0x8000000f);
	struct vorir_pci_chipset pc = {};
	vtpbc_init(&pc, &b.vt);
	EXPECT_EQ(b.vt.vt_rev, 3);
	// The low four bits of each 16-bit register are dropped and the rest becomes the top of the
	// address: 0x1234 gives 0x12300000. The DMA base likewise loses the low bits of 0x8000000f.
	EXPECT_EQ(b.vt.vt_pci_iobase, 0x12300000u);
	EXPECT_EQ(b.vt.vt_pci_membase, 0xabc00000u);
	EXPECT_EQ(b.vt.vt_dma_winbase, 0x80000000u);
	EXPECT_EQ(pc.pc_conf_v, &b.vt);
	EXPECT_EQ(pc.pc_conf_read, vtpbc_conf_read);

	b.put16(0x64, 0);		/* window disabled: no I/O base */
	vtpbc_init(&pc, &b.vt);
	EXPECT_EQ(b.vt.vt_pci_iobase, 0xffffffffu);
	b.put32(0x08, 0x06000002);	/* before revision 3 the enable bit is not consulted */
	b.put16(0x64, 1);
	vtpbc_init(&pc, &b.vt);
	EXPECT_EQ(b.vt.vt_pci_iobase, 0xffffffffu);
}

/* A type-0 write: the cycle selected through 0x5e, the word stored in the window. */
TEST(Vtpbc, WriteSelectsTheCycleAndStoresTheWord)
{
	FakeBridge b;
	b.vt.vt_rev = 4;
	vtpbc_conf_write(&b.vt, vtpbc_make_tag(nullptr, 0, 2, 1), 0x40, 0x8000);
	uint32_t v;
	// The window is indexed with the low part of the address: function 1 and register 0x40 land at
	// byte 0x140.
	std::memcpy(&v, &b.window[(1u << 8) | 0x40], 4);
	EXPECT_EQ(v, 0x8000u);
	uint16_t map0;
	std::memcpy(&map0, &b.regs[0x5e], 2);
	// Bit 26 of the address is bit 10 of its upper half, which is the 0x0400 in this value.
	EXPECT_EQ(map0, 0x040a);	/* device 2: IDSEL line 26, type 0 */
}

} // namespace
