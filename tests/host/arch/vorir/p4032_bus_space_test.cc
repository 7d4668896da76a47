/*
 * Checks how the P-4032's local, I/O and PCI memory tags turn bus addresses into CPU handles,
 * account for mappings and space out registers. The fixture fills in the bridge configuration and
 * builds the tags from it; a test may call init again for other window bases. Mapping tests
 * compare handles without touching memory, while the register test uses an array's own address as
 * the handle. Panics arrive as exceptions, which panic_of turns into text.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kern/errno.h"
#include "vorir/p4032var.h"
#include "vorir/vtpbcvar.h"
#include "machine/host.h"

using namespace vx;

namespace {

// The P-4032's tags over the bridge's window bases as vtpbc_init would have read them.
class P4032BusSpace : public ::testing::Test {
protected:
	// The configuration has to be filled in before the tags are built, because the windows are
	// taken from it. The tags are given &cfg as well, so cfg must stay where it is while they are
	// in use.
	void init(uint32_t iobase, uint32_t membase)
	{
		vxhost::reset();
		vtpbc_configuration = {};
		vtpbc_configuration.vt_pci_iobase = iobase;
		vtpbc_configuration.vt_pci_membase = membase;
		vtpbc_configuration.vt_dma_winbase = 0x80000000;
		cfg = {};
		vorir_p4032loc_bus_io_init(&cfg.loc_tag, &cfg);
		vorir_p4032_bus_io_init(&cfg.io_tag, &cfg);
		vorir_p4032_bus_mem_init(&cfg.mem_tag, &cfg);
		vorir_p4032_dma_init(&cfg);
	}
	void SetUp() override { init(0, 0); }
	struct p4032_config cfg;
};

template <class F> std::string panic_of(F f)
{
	try {
		f();
	} catch (const vxhost::Panic &p) {
		return p.what();
	}
	return "no panic";
}

TEST_F(P4032BusSpace, MapGivesTheWindowAddress)
{
	enum Space { LOC, IO, MEM };
	// Handles are kernel segment addresses: 0xa0000000 is added for an uncached mapping,
	// 0x80000000 for a cacheable one. Local 0x1ff80fe0 gives 0xbff80fe0. I/O 0x3f8 lands in the
	// window at 0x1ed00000 and gives 0xbed003f8. Memory is taken relative to membase, so
	// 0x21000000 with base 0x20000000 is offset 0x1000000 and gives 0xb1000000.
	struct C { Space sp; uint32_t membase; bus_addr_t a; bus_size_t s; int flags; int error; bus_space_handle_t h; } cases[] = {
		{LOC, 0, 0x1ff80fe0, 32, 0, 0, 0xbff80fe0},
		{LOC, 0, 0x1ff00000, 2, BUS_SPACE_MAP_CACHEABLE, 0, 0x9ff00000},
		{LOC, 0, 0x1ff00000, 2, BUS_SPACE_MAP_LINEAR, EOPNOTSUPP, 0},
		{IO, 0, 0x3f8, 8, 0, 0, 0xbed003f8},
		{IO, 0, 0xffff0, 0x10, BUS_SPACE_MAP_CACHEABLE, 0, 0x9edffff0},
		{IO, 0, 0x100000, 4, 0, EINVAL, 0},			/* one past the window */
		{IO, 0, 0x100, 4, BUS_SPACE_MAP_LINEAR, EOPNOTSUPP, 0},
		{MEM, 0, 0x10, 16, BUS_SPACE_MAP_LINEAR, 0, 0xb0000010},
		{MEM, 0, 0x800000, 16, 0, EINVAL, 0},			/* between the windows */
		{MEM, 0, 0x1000000, 0x1000, 0, 0, 0xb1000000},
		{MEM, 0, 0x7fffff0, 0x20, 0, EINVAL, 0},		/* past window 1 */
		{MEM, 0x20000000, 0x21000000, 16, 0, 0, 0xb1000000},	/* windows follow the base */
		{MEM, 0x20000000, 0x20000010, 16, 0, 0, 0xb0000010},
		{MEM, 0x20000000, 0x1000000, 16, 0, EINVAL, 0},
	};
	for (const C &c : cases) {
		// Rebuilding the tags for each row applies its membase and drops the ranges that earlier
		// rows took.
		init(0, c.membase);
		bus_space_tag_t t = c.sp == LOC ? &cfg.loc_tag : c.sp == IO ? &cfg.io_tag : &cfg.mem_tag;
		bus_space_handle_t h = 0;
		EXPECT_EQ(t->bs_map(t->bs_cookie, c.a, c.s, c.flags, &h, 1), c.error) << std::hex << c.a;
		if (c.error == 0) {
			EXPECT_EQ(h, c.h) << std::hex << c.a;
		}
	}
}

TEST_F(P4032BusSpace, LocalBusHasNoAccountingAndNoAllocation)
{
	bus_space_tag_t t = &cfg.loc_tag;
	bus_space_handle_t h1, h2;
	bus_addr_t a;
	ASSERT_EQ(bus_space_map(t, 0x1ff80fe0, 32, 0, &h1), 0);
	EXPECT_EQ(bus_space_map(t, 0x1ff80fe0, 32, 0, &h2), 0);
	bus_space_unmap(t, h1, 32);
	bus_space_unmap(t, 0x12345678, 32);	/* nothing to give back, nothing checked */
	EXPECT_EQ(bus_space_alloc(t, 0, 0x1000, 0x10, 1, 0, 0, &a, &h1), EOPNOTSUPP);
	EXPECT_EQ(bus_space_subregion(t, 0xbff80000, 3, 1, &h2), 0);
	EXPECT_EQ(h2, 0xbff8000cu);
	EXPECT_EQ(bus_space_mmap(t, 0x1ff00000, 0, 0, 0), -1);
	EXPECT_EQ(panic_of([&] { (void)bus_space_vaddr(t, h1); }), "_io_vaddr");
}

TEST_F(P4032BusSpace, LocalBusRegistersAreFourBytesApart)
{
	alignas(8) uint8_t bus[64] = {};
	bus_space_tag_t t = &cfg.loc_tag;
	bus_space_handle_t h = (bus_space_handle_t)bus;
	bus[12] = 0x5a;
	// An offset is shifted by 2 less the base-2 log of the access size: byte register 3 is at 3 <<
	// 2 = 12, halfword register 3 at 3 << 1 = 6, and a word offset of 8 is used as it is.
	EXPECT_EQ(bus_space_read_1(t, h, 3), 0x5a);	/* byte register 3 at +12 */
	bus_space_write_2(t, h, 3, 0xbeef);		/* halfword register at +6 */
	EXPECT_EQ(bus[6], 0xef);
	EXPECT_EQ(bus[7], 0xbe);
	bus_space_write_4(t, h, 8, 0x01020304);		/* word at +8 */
	EXPECT_EQ(bus[8], 0x04);
	const uint8_t src[3] = {0x11, 0x22, 0x33};
	std::memset(bus, 0, sizeof bus);
	bus_space_write_region_1(t, h, 1, src, 3);	/* +4, +8, +12 */
	EXPECT_EQ(bus[4], 0x11);
	EXPECT_EQ(bus[8], 0x22);
	EXPECT_EQ(bus[12], 0x33);
	EXPECT_EQ(bus[5] | bus[9] | bus[13], 0);
	bus_space_set_region_1(t, h, 4, 0x77, 2);	/* +16, +20 */
	EXPECT_EQ(bus[16], 0x77);
	EXPECT_EQ(bus[20], 0x77);
	uint8_t dst[3];
	bus_space_read_region_1(t, h, 1, dst, 3);
	EXPECT_EQ(0, ::memcmp(dst, src, 3));
	// The ranges share +8 and +12, so the copy must begin at the last register. Going up from the
	// first would spread 0x11 over all three.
	bus_space_copy_region_1(t, h, 1, h, 2, 3);	/* overlapping, upward: +4.. to +8.. */
	EXPECT_EQ(bus[8], 0x11);
	EXPECT_EQ(bus[12], 0x22);
	EXPECT_EQ(bus[16], 0x33);
}

TEST_F(P4032BusSpace, IoExtentHoldsOnlyTheMegabyteAtTheBase)
{
	init(0x00400000, 0);
	bus_space_tag_t t = &cfg.io_tag;
	bus_space_handle_t h, h2;
	bus_addr_t a;
	ASSERT_EQ(bus_space_map(t, 0x00400100, 0x10, 0, &h), 0);
	EXPECT_EQ(h, 0xbed00100u);
	EXPECT_EQ(bus_space_map(t, 0x00400100, 0x10, 0, &h2), EAGAIN);
	EXPECT_EQ(bus_space_map(t, 0x100, 0x10, 0, &h2), EINVAL);	/* below the base */
	// Unmapping has to work back from handle 0xbed00100 to bus address 0x00400100, or the range
	// would stay taken and the next map fail.
	bus_space_unmap(t, h, 0x10);
	EXPECT_EQ(bus_space_map(t, 0x00400100, 0x10, 0, &h2), 0);
	// The request spans the whole 32-bit range, yet the extent confines it to the megabyte. The
	// first 0x100 bytes are free, since the mapping above starts at 0x00400100.
	ASSERT_EQ(bus_space_alloc(t, 0, 0xffffffff, 0x100, 0x100, 0, 0, &a, &h), 0);
	EXPECT_EQ(a, 0x00400000u);
	EXPECT_EQ(h, 0xbed00000u);
	EXPECT_EQ(bus_space_alloc(t, 0, 0xffffffff, 0x100, 0x100, 0, BUS_SPACE_MAP_LINEAR, &a, &h), EOPNOTSUPP);
}

TEST_F(P4032BusSpace, BridgeWithoutIoWindowGivesNoIoSpace)
{
	init(0xffffffff, 0);
	bus_space_handle_t h;
	bus_addr_t a;
	EXPECT_NE(bus_space_map(&cfg.io_tag, 0, 0x10, 0, &h), 0);
	EXPECT_NE(bus_space_alloc(&cfg.io_tag, 0, 0xffffffff, 0x10, 0x10, 0, 0, &a, &h), 0);
}

TEST_F(P4032BusSpace, UnmapOutsideTheWindowsPanics)
{
	// 0xbee00000 is one past the uncached I/O window, and 0xb0900000 falls in the gap between the
	// two memory windows.
	EXPECT_EQ(panic_of([&] { bus_space_unmap(&cfg.io_tag, 0xbee00000, 16); }),
	    "vorir_p4032_io_unmap: don't know how to unmap bee00000");
	EXPECT_EQ(panic_of([&] { bus_space_unmap(&cfg.mem_tag, 0xb0900000, 16); }),
	    "vorir_p4032_mem_unmap: don't know how to unmap b0900000");
	EXPECT_NE(vxhost::console().find("vorir_p4032_mem_map: sys window[2]=0x11000000-0x17ffffff\n"),
	    std::string::npos);
}

TEST_F(P4032BusSpace, InvalidWindowsAndEightByteAccessesPanic)
{
	// The local and I/O tags have window 0 alone and the memory tag has 0 and 1, so these are the
	// first bad indexes.
	struct bus_space_translation bst;
	EXPECT_EQ(panic_of([&] { (void)bus_space_get_window(&cfg.loc_tag, 1, &bst); }),
	    "vorir_p4032loc_io_get_window: invalid window 1");
	EXPECT_EQ(panic_of([&] { (void)bus_space_get_window(&cfg.io_tag, 1, &bst); }),
	    "vorir_p4032_io_get_window: invalid window 1");
	EXPECT_EQ(panic_of([&] { (void)bus_space_get_window(&cfg.mem_tag, 2, &bst); }),
	    "vorir_p4032_mem_get_window: invalid window 2");
	uint64_t v = 0;
	EXPECT_EQ(panic_of([&] { bus_space_write_8(&cfg.loc_tag, (bus_space_handle_t)&v, 0, 1); }),
	    "vorir_p4032loc_io_write_8 not implemented");
	EXPECT_EQ(panic_of([&] { (void)bus_space_read_8(&cfg.io_tag, (bus_space_handle_t)&v, 0); }),
	    "vorir_p4032_io_read_8 not implemented");
	ASSERT_EQ(bus_space_get_window(&cfg.loc_tag, 0, &bst), 0);
	EXPECT_EQ(bst.bst_align_stride, 2);
	EXPECT_EQ(bst.bst_bus_end, 0xffffffffu);
}

TEST_F(P4032BusSpace, DmaTagsUseTheBridgeWindowAndTheEthernetWindow)
{
	EXPECT_EQ(cfg.pci_dma_tag._wbase, 0x80000000u);
	EXPECT_EQ(cfg.ether_dma_tag._wbase, 0xc0000000u);
	EXPECT_EQ(cfg.ether_dma_tag._physbase, 0u);
	EXPECT_EQ(cfg.ether_dma_tag._wsize, 0x10000000u);
	EXPECT_EQ(cfg.ether_dma_tag._cookie, &cfg);
}

} // namespace
