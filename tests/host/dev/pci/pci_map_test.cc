// Base-address registers: decoding, sizing and mapping over fixture functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"
#include "pci_fixture.h"

#include "dev/pci/pcivar.h"

using namespace vx;
using pcifix::BarDesc;
using pcifix::BarKind;
using pcifix::FnDesc;

namespace {

// The base, size and flags columns count only where result is 0, and message is the entire console
// output expected.
struct MapCase {
	const char *name;
	BarDesc bar;
	int reg;
	pcireg_t type;
	int result;
	uint32_t base, size;
	int flags;
	const char *message;
};

TEST(PciMapreg, DecoderTable)
{
	// Type 1 asks for i/o and the even types for memory. A 64-bit BAR fills two registers, so 0x20
	// is the last place it fits: at 0x24 its upper half would fall on 0x28, past the BARs.
	const MapCase cases[] = {
	    {"io 32-bit", {0x10, 0x40, BarKind::Io, 0x1040}, 0x10, 1, 0, 0x1040, 0x40, 0, ""},
	    {"io 16-bit decoder", {0x10, 0x100, BarKind::Io16, 0x300}, 0x10, 1, 0, 0x300, 0x100, 0, ""},
	    {"mem 32-bit", {0x14, 0x1000, BarKind::Mem32, 0x1000000}, 0x14, 0, 0, 0x1000000, 0x1000, 0, ""},
	    {"reads back 0", {0x14, 0, BarKind::Mem32}, 0x14, 0, 1, 0, 0, 0,
		"pci_mem_find: void region\n"},
	    {"64-bit at 0x20", {0x20, 0x2000, BarKind::Mem64, 0x10000}, 0x20, 4, 0, 0x10000, 0x2000, 0, ""},
	    {"64-bit at 0x24", {0x24, 0x2000, BarKind::Mem64, 0x10000}, 0x24, 4, 1, 0, 0, 0,
		"pci_mem_find: bad 64-bit request\n"},
	    {"64-bit above 4 GB", {0x18, 0x1000, BarKind::Mem64, 0x100000000ull}, 0x18, 4, 1, 0, 0, 0,
		"pci_mem_find: 64-bit memory map which is inaccessible on a 32-bit platform\n"},
	    {"64-bit window of 8 GB", {0x18, 0x200000000ull, BarKind::Mem64, 0}, 0x18, 4, 1, 0, 0, 0,
		"pci_mem_find: 64-bit memory map which is inaccessible on a 32-bit platform\n"},
	    {"below 1 MB", {0x10, 0x100, BarKind::Mem1M, 0xc0000}, 0x10, 2, 0, 0xc0000, 0x100, 0, ""},
	    {"prefetchable", {0x10, 0x100000, BarKind::MemPref, 0x2000000}, 0x10, 0, 0, 0x2000000,
		0x100000, 4, ""},
	    {"mem type mismatch", {0x10, 0x1000, BarKind::Mem32, 0x1000000}, 0x10, 4, 1, 0, 0, 0,
		"pci_mem_find: expected mem type 00000004, found 00000000\n"},
	    {"io asked as mem", {0x10, 0x40, BarKind::Io, 0x1040}, 0x10, 0, 1, 0, 0, 0,
		"pci_mem_find: expected type mem, found i/o\n"},
	    {"mem asked as io", {0x10, 0x1000, BarKind::Mem32, 0x1000000}, 0x10, 1, 1, 0, 0, 0,
		"pci_io_find: expected type i/o, found mem\n"},
	    {"reserved type", {0x10, 0, BarKind::Mem32}, 0x10, 6, 1, 0, 0, 0,
		"pci_mem_find: reserved mapping register type\n"},
	};
	for (const MapCase &c : cases) {
		SCOPED_TRACE(c.name);
		vxhost::reset();
		// A new host for each case gives an empty bus and empty write logs, so device 0 is free
		// again and the written() checks below see this case alone.
		pcifix::Host host;
		FnDesc d;
		d.bars = {c.bar};
		// No BarKind produces the reserved type, so the word is set raw: 0x1006 has both type
		// bits, 1 and 2, set. Raw words are applied after the BARs, so they survive the row's size
		// of 0.
		if (std::string(c.name) == "reserved type") {
			d.words[0x10] = 0x00001006;
			d.writable[0x10] = 0xfffff000;
		}
		pcifix::Function &f = host.add(0, 0, 0, d);
		uint32_t before = f.word(c.reg), before_hi = f.word(c.reg + 4);
		bus_addr_t base = 0;
		bus_size_t size = 0;
		// Starts at a value no row expects, so a successful call that forgets to store the flags
		// fails the comparison.
		int flags = -1;
		int r = pci_mapreg_info(host.pc(), 0, c.reg, c.type, &base, &size, &flags);
		EXPECT_EQ(r, c.result);
		EXPECT_EQ(pcifix::take_console(), c.message);
		if (r == 0) {
			EXPECT_EQ(base, c.base);
			EXPECT_EQ(size, c.size);
			EXPECT_EQ(flags, c.flags);
		}
		/* Sizing restores what it probed; nothing beyond the last BAR is written. */
		EXPECT_EQ(f.word(c.reg), before);
		// The neighbour is compared only while it is still a BAR; for 0x24 it would be 0x28.
		if (c.reg + 4 < 0x28) {
			EXPECT_EQ(f.word(c.reg + 4), before_hi);
		}
		EXPECT_FALSE(f.written(0x28));
		// A 64-bit request in the last slot has to be refused before any probing write.
		if (c.reg == 0x24) {
			EXPECT_FALSE(f.written(0x24));
		}
		// Both halves must be probed, because a size of 4 GB or more shows only in the upper one.
		if (c.type == 4 && c.reg == 0x20 && c.result == 0) {
			EXPECT_TRUE(f.written(0x20));
			EXPECT_TRUE(f.written(0x24));
		}
	}
}

TEST(PciMapreg, TypeAndProbe)
{
	vxhost::reset();
	pcifix::Host host;
	FnDesc d;
	// The 64-bit BAR at 0x18 also takes 0x1c, so the next free slot is 0x20. It reads 0x400c, and
	// the type expected below is 4, without the prefetchable bit 8.
	d.bars = {{0x10, 0x100, BarKind::Mem1M, 0xc0000}, {0x14, 0x20, BarKind::Io, 0x200},
	    {0x18, 0x1000, BarKind::Mem64Pref, 0x4000}, {0x20, 0, BarKind::Mem32}};
	host.add(0, 0, 0, d);
	EXPECT_EQ(pci_mapreg_type(host.pc(), 0, 0x10), 2u);
	EXPECT_EQ(pci_mapreg_type(host.pc(), 0, 0x14), 1u);
	EXPECT_EQ(pci_mapreg_type(host.pc(), 0, 0x18), 4u);
	pcireg_t type = 99;
	EXPECT_EQ(pci_mapreg_probe(host.pc(), 0, 0x18, &type), 1);
	EXPECT_EQ(type, 4u);
	EXPECT_EQ(pci_mapreg_probe(host.pc(), 0, 0x14, &type), 1);
	EXPECT_EQ(type, 1u);
	// The marker must survive, which shows that probing an unimplemented BAR leaves the caller's
	// type alone. The last call shows that a null type pointer is accepted.
	type = 99;
	EXPECT_EQ(pci_mapreg_probe(host.pc(), 0, 0x20, &type), 0);
	EXPECT_EQ(type, 99u);
	EXPECT_EQ(pci_mapreg_probe(host.pc(), 0, 0x20, nullptr), 0);
}

TEST(PciMapreg, BadRegistersPanic)
{
	vxhost::reset();
	pcifix::Host host;
	host.add(0, 0, 0, FnDesc{});
	// 0x0c is aligned but lies below the first BAR at 0x10, and 0x11 is in range but unaligned.
	for (int reg : {0x0c, 0x11}) {
		try {
			pci_io_find(host.pc(), 0, reg, 1, nullptr, nullptr, nullptr);
			// Reached only if the call returns; without it a missing panic would pass unnoticed.
			ADD_FAILURE() << "no panic";
		} catch (const vxhost::Panic &p) {
			EXPECT_NE(std::string(p.what()).find("pci_io_find: bad request"), std::string::npos);
		}
		try {
			pci_mem_find(host.pc(), 0, reg, 0, nullptr, nullptr, nullptr);
			ADD_FAILURE() << "no panic";
		} catch (const vxhost::Panic &p) {
			EXPECT_NE(std::string(p.what()).find("pci_mem_find: bad request"), std::string::npos);
		}
	}
	// Both checks have to come before the first configuration cycle.
	EXPECT_TRUE(host.accesses.empty());
}

/* A bus-space tag that records its map requests. */
struct MapRecord { bus_addr_t a; bus_size_t s; int flags; int acct; };
std::vector<MapRecord> g_maps;
int g_map_error;

// The handle is derived from the address, so 0x2000000 maps to 0xa2000000 and a test can recognise
// it. It is stored without a null check, so pci_mapreg_map has to supply storage even when its own
// caller passes no handle pointer.
int
rec_map(void *, bus_addr_t a, bus_size_t s, int flags, bus_space_handle_t *hp, int acct)
{
	g_maps.push_back({a, s, flags, acct});
	*hp = 0xa0000000u + a;
	// The request is recorded even when an error is returned, so a failed map also adds to g_maps.
	return g_map_error;
}

struct MapregMap : ::testing::Test {
	void SetUp() override
	{
		// The fixture's members, host included, are already built when this runs. The two globals
		// outlive a test and are cleared here.
		vxhost::reset();
		g_maps.clear();
		g_map_error = 0;
		// Both tags share one recorder, so a record does not tell i/o from memory; the tests look
		// at the returned tag for that.
		iot.bs_map = rec_map;
		memt.bs_map = rec_map;
	}
	pci_attach_info pa_for(int flags)
	{
		pci_attach_info pa{};
		pa.pa_iot = &iot;
		pa.pa_memt = &memt;
		pa.pa_pc = host.pc();
		pa.pa_flags = flags;
		// Tag 0 is bus 0, device 0, function 0, so a test has to plug its function in there.
		pa.pa_tag = 0;
		return pa;
	}
	bus_space_tag iot{}, memt{};
	pcifix::Host host;
};

TEST_F(MapregMap, PrefetchableAddsFlagAndTheRangeIsReserved)
{
	FnDesc d;
	d.bars = {{0x10, 0x100000, BarKind::MemPref, 0x2000000}, {0x14, 0x40, BarKind::Io, 0x1000}};
	host.add(0, 0, 0, d);
	pci_attach_info pa = pa_for(PCI_FLAGS_IO_ENABLED | PCI_FLAGS_MEM_ENABLED);
	bus_space_tag_t t = nullptr;
	bus_space_handle_t h = 0;
	bus_addr_t base = 0;
	bus_size_t size = 0;
	ASSERT_EQ(pci_mapreg_map(&pa, 0x10, 0, 1, &t, &h, &base, &size), 0);
	ASSERT_EQ(g_maps.size(), 1u);
	// The caller passed 1, and the prefetchable BAR adds 4.
	EXPECT_EQ(g_maps[0].flags, 1 | 4);
	EXPECT_EQ(g_maps[0].acct, 1);
	EXPECT_EQ(g_maps[0].a, 0x2000000u);
	EXPECT_EQ(g_maps[0].s, 0x100000u);
	EXPECT_EQ(t, &memt);
	EXPECT_EQ(h, 0xa2000000u);
	EXPECT_EQ(base, 0x2000000u);
	EXPECT_EQ(size, 0x100000u);
	ASSERT_EQ(pci_mapreg_map(&pa, 0x14, 1, 0, &t, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(t, &iot);
	EXPECT_EQ(g_maps[1].flags, 0);
	// The map routine's error number is not passed on; the caller gets a plain 1.
	g_map_error = 35;
	EXPECT_EQ(pci_mapreg_map(&pa, 0x14, 1, 0, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(MapregMap, DecodingOffAtProbeTimeRefusesWithoutTouchingTheDevice)
{
	FnDesc d;
	d.bars = {{0x10, 0x1000, BarKind::Mem32, 0x1000000}, {0x14, 0x40, BarKind::Io, 0x1000}};
	host.add(0, 0, 0, d);
	// Each half enables the space the BAR does not use. The empty access log then shows that the
	// refusal rests on the attach flags, without reading the command register or the BAR.
	pci_attach_info pa = pa_for(PCI_FLAGS_IO_ENABLED);
	EXPECT_EQ(pci_mapreg_map(&pa, 0x10, 0, 0, nullptr, nullptr, nullptr, nullptr), 1);
	pa = pa_for(PCI_FLAGS_MEM_ENABLED);
	EXPECT_EQ(pci_mapreg_map(&pa, 0x14, 1, 0, nullptr, nullptr, nullptr, nullptr), 1);
	EXPECT_TRUE(host.accesses.empty());
	EXPECT_TRUE(g_maps.empty());
}

TEST(PciQuirks, OneRow)
{
	ASSERT_EQ(pci_nquirks, 1);
	const pci_quirkdata *q = pci_lookup_quirkdata(0x8086, 0x122e);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(q->quirks, 1);
	// Vendor and product must both match: first a neighbouring product id, then the right pair
	// swapped.
	EXPECT_EQ(pci_lookup_quirkdata(0x8086, 0x122f), nullptr);
	EXPECT_EQ(pci_lookup_quirkdata(0x122e, 0x8086), nullptr);
}

} // namespace
