// Resource configuration over fixture topologies: bus numbers, BAR addresses, bridge
// windows, command registers and latency timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "pci_fixture.h"

#include "dev/pci/pcivar.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "kern/systm.h"

using namespace vx;
using pcifix::BarDesc;
using pcifix::BarKind;
using pcifix::FnDesc;

namespace {

// Runs pci_configure_bus over a simulated PCI host and checks what it leaves in configuration
// space, on the console and in the recorded interrupt calls. SetUp creates the I/O and memory
// pools, a test adds functions and bridges to a host, and configure() passes host and pools to the
// code under test. Functions must be added before that call; the results are then read back from
// the same objects. The random test grows its trees with Topology on hosts of its own and shares
// the fixture's pools.
struct PciConf : ::testing::Test {
	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		curlwp = vxhost::make_lwp(1, 1);
		// SetUp runs for each test and again for each random seed in one process, so this flag
		// keeps kmeminit to a single call.
		static bool started;
		if (!started) {
			kmeminit();
			started = true;
		}
		/* The board's extents. */
		io = extent_create("pciio", 0x80000, 0xffffff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
		// Both bounds are inclusive, so this pool holds 0x7000000 bytes (112 MB); the out-of-space
		// and random tests depend on that size.
		mem = extent_create("pcimem", 0x1000000, 0x7ffffff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
	}
	void TearDown() override
	{
		extent_destroy(io);
		extent_destroy(mem);
		curlwp = nullptr;
	}
	// cacheline is in bytes, while the register read back counts 32-bit words: 32 gives 8 and 64
	// gives 16.
	int configure(int cacheline = 32)
	{
		return pci_configure_bus(host.pc(), io, mem, nullptr, 0, cacheline);
	}
	static FnDesc dev(std::vector<BarDesc> bars = {}, uint8_t gnt = 0, uint8_t lat = 0)
	{
		FnDesc d;
		d.bars = std::move(bars);
		d.min_gnt = gnt;
		d.max_lat = lat;
		d.class_reg = 0x02000000;
		return d;
	}
	pcifix::Host host;
	struct extent *io = nullptr, *mem = nullptr;
};

TEST_F(PciConf, LargestBarFirstThenDiscoveryOrder)
{
	pcifix::Function &a = host.add(0, 0, 0, dev({{0x10, 0x1000, BarKind::Mem32}, {0x14, 0x1000, BarKind::Mem32}}));
	pcifix::Function &b = host.add(0, 1, 0, dev({{0x10, 0x4000, BarKind::Mem32}}));
	ASSERT_EQ(configure(), 0);
	// The 0x4000-byte BAR goes first although its function is found second; the two equal BARs
	// then follow in register order.
	EXPECT_EQ(b.word(0x10), 0x1000000u);
	EXPECT_EQ(a.word(0x10), 0x1004000u);
	EXPECT_EQ(a.word(0x14), 0x1005000u);
	/* Memory, master, parity and SERR on; I/O stays on by default with no I/O BAR. */
	EXPECT_EQ(a.word(0x04) & 0xffff, 0x0147u);
	/* Cache line in words, latency 255 for a function asking nothing. */
	EXPECT_EQ(a.word(0x0c) & 0xffff, 0xff08u);
}

TEST_F(PciConf, LatencyTimers)
{
	pcifix::Function &f = host.add(0, 0, 0, dev({}, 8, 4));
	ASSERT_EQ(configure(64), 0);
	// A minimum grant of 8 quarter-microseconds is 2 us, or 66 clocks on a 33 MHz bus.
	EXPECT_EQ((f.word(0x0c) >> 8) & 0xff, 66u);
	EXPECT_EQ(f.word(0x0c) & 0xff, 16u);
}

TEST_F(PciConf, NoFunctionsAnswersOne)
{
	EXPECT_EQ(configure(), 1);
}

TEST_F(PciConf, InterruptLineFromTheBoard)
{
	FnDesc d = dev();
	d.pin = 1;
	d.line = 0xff;
	pcifix::Function &f = host.add(0, 5, 0, d);
	host.add(0, 6, 0, dev());
	host.intr_line = 0;
	ASSERT_EQ(configure(), 0);
	ASSERT_EQ(host.intr_calls.size(), 1u);
	EXPECT_EQ(host.intr_calls[0], (std::vector<int>{0, 5, 1, 0}));
	EXPECT_EQ(f.word(0x3c) & 0xffff, 0x0100u);
}

// The BARs need 0x1000 + 0x800 = 0x1800 bytes, and a bridge forwards I/O in 4 KB steps, so the
// window grows to 0x2000.
TEST_F(PciConf, SixKilobytesBehindABridge)
{
	int b = host.bridge(0, 2, 0);
	FnDesc d = dev({{0x10, 0x1000, BarKind::Io}, {0x14, 0x800, BarKind::Io}});
	d.pin = 2;
	pcifix::Function &f = host.add(b, 3, 0, d);
	pcifix::Function &br = *host.at(0, 2, 0);
	ASSERT_EQ(configure(), 0);
	EXPECT_EQ(br.word(0x18), 0x00010100u);
	/* The window: 0x2000 bytes at the start of the I/O space, forwarded 0x80000-0x81fff. */
	EXPECT_EQ(br.word(0x1c) & 0xffff, 0x1101u);	/* low nibbles: 32-bit decoding */
	// These halves are address bits 16 to 31 of base and limit. Base 0x0008 with nibble 0 gives
	// 0x80000; limit 0x0008 with nibble 1 gives 0x81000, and the implied low twelve ones make it
	// 0x81fff.
	EXPECT_EQ(br.word(0x30), 0x00080008u);
	EXPECT_EQ(f.word(0x10), 0x80001u);
	EXPECT_EQ(f.word(0x14), 0x81001u);
	/* No memory behind it: closed windows. */
	EXPECT_EQ(br.word(0x20), 0x00000010u);
	// A base field of 0x0010 means 0x100000 and a limit field of 0 means 0xfffff; with base above
	// limit nothing is forwarded.
	EXPECT_EQ(br.word(0x24) & 0xffff, 0x0010u);
	EXPECT_EQ(br.word(0x3c) >> 16, 0x0003u);
	EXPECT_EQ(br.word(0x04) & 0xffff, 0x0147u);
	/* The swizzle below the bridge is its device number. */
	ASSERT_EQ(host.intr_calls.size(), 1u);
	EXPECT_EQ(host.intr_calls[0], (std::vector<int>{1, 3, 2, 2}));
	EXPECT_EQ(f.word(0x04) & 0x7, 0x7u);
}

TEST_F(PciConf, BridgeWithout32BitIoBelowTheRootBus)
{
	FnDesc bd = pcifix::bridge_desc();
	// The I/O pool starts at 0x80000, beyond the 64 KB that a 16-bit window can reach, so no
	// address from it could be forwarded.
	bd.io32 = false;
	int b = host.bridge(0, 1, 0, bd);
	pcifix::Function &f = host.add(b, 0, 0, dev({{0x10, 0x100, BarKind::Io}}));
	pcifix::Function &br = *host.at(0, 1, 0);
	ASSERT_EQ(configure(), 0);
	std::string out = vxhost::console();
	EXPECT_NE(out.find("Bus 1 bridge does not support 32-bit I/O.  Disabling I/O accesses\n"),
	    std::string::npos) << out;
	EXPECT_EQ(br.word(0x1c) & 0xffff, 0x0010u);
	EXPECT_EQ(br.word(0x30), 0u);
	EXPECT_EQ(f.word(0x10), 0x1u);
	EXPECT_EQ(f.word(0x04) & 0x1, 0u);
}

TEST_F(PciConf, CardBusTakesOneBusNumber)
{
	FnDesc cb = dev({{0x10, 0x1000, BarKind::Mem32}});
	cb.class_reg = 0x06070000;
	cb.header = 2;
	cb.words[0x18] = 0x40000000;
	pcifix::Function &c = host.add(0, 1, 0, cb);
	int b = host.bridge(0, 2, 0);
	host.add(b, 0, 0, dev({{0x10, 0x100, BarKind::Mem32}}));
	ASSERT_EQ(configure(), 0);
	// The top byte, 0x40, survives from the preset word while bus numbers 0, 1 and 1 are filled in
	// beneath it. The next bridge therefore starts at bus 2.
	EXPECT_EQ(c.word(0x18), 0x40010100u);
	EXPECT_EQ(host.at(0, 2, 0)->word(0x18), 0x00020200u);
}

TEST_F(PciConf, ThirtySecondFunctionUntouched)
{
	for (int d = 0; d < 32; d++)
		host.add(0, d, 0, dev({{0x10, 0x100, BarKind::Mem32}}));
	ASSERT_EQ(configure(), 0);
	EXPECT_TRUE(host.at(0, 30, 0)->written(0x10));
	// Devices 0 to 30 use up the 31 functions handled on this bus. The last one sees no write at
	// all, yet the call still reports success.
	EXPECT_TRUE(host.at(0, 31, 0)->writes.empty());
}

TEST_F(PciConf, SixtyFourBitBars)
{
	pcifix::Function &f = host.add(0, 0, 0,
	    dev({{0x18, 0x2000, BarKind::Mem64, 0}, {0x24, 0x1000, BarKind::Mem64, 0}}));
	// The stale upper half must be cleared, or the BAR would decode above 4 GB.
	f.set_word(0x1c, 0x12345678);
	ASSERT_EQ(configure(), 0);
	EXPECT_EQ(f.word(0x18), 0x1000004u);
	EXPECT_EQ(f.word(0x1c), 0u);
	/* The last slot has no upper register: no window, and 0x28 never written. */
	EXPECT_EQ(f.word(0x24) & ~0xfu, 0u);
	EXPECT_FALSE(f.written(0x28));
}

TEST_F(PciConf, OutOfSpaceFails)
{
	// Each BAR asks for 64 MB of a 112 MB pool, so the second request cannot be met.
	host.add(0, 0, 0, dev({{0x10, 0x4000000, BarKind::Mem32}}));
	host.add(0, 1, 0, dev({{0x10, 0x4000000, BarKind::Mem32}}));
	EXPECT_EQ(configure(), -1);
	std::string out = vxhost::console();
	EXPECT_NE(out.find("PCI: bus 0, device 1, function 0: Failed to allocate PCI memory space "
			   "(67108864 req)\n"),
	    std::string::npos) << out;
	EXPECT_NE(out.find("PCI bus configuration failed: unable to assign all I/O and memory ranges."),
	    std::string::npos);
}

/* Seeded random topologies: bridges up to two deep, BARs of 16 bytes to 32 MB. */

struct Range { uint64_t lo, hi; bool io; int depth; std::vector<int> path; };

// Grows a random bus tree on host and remembers where each function and bridge sits. A bridge's
// path ends with its own id and a function's path lists the bridges above it, so subtree
// membership is a prefix test. The referenced host must outlive this object.
struct Topology {
	std::mt19937 rng;
	pcifix::Host &host;
	std::vector<std::pair<pcifix::Function *, std::vector<int>>> fns;	/* function, bridge path */
	std::vector<std::pair<pcifix::Function *, std::vector<int>>> bridges;
	// 48 MB is under half the memory pool, which leaves slack for alignment gaps and for windows
	// rounded up to 1 MB.
	uint64_t mem_budget = 48ull << 20;
	int next_bridge_id = 0;

	// Draws a power of two and retries while it exceeds what is left: with 20 MB remaining, a 32
	// MB draw is discarded and a 16 MB one leaves 4 MB. Below 16 bytes no draw can fit, so 0 ends
	// the loop.
	uint64_t pick_mem()
	{
		for (;;) {
			uint64_t s = 1ull << std::uniform_int_distribution<int>(4, 25)(rng);
			if (s <= mem_budget) {
				mem_budget -= s;
				return s;
			}
			if (mem_budget < 16)
				return 0;
		}
	}
	void populate(int bushandle, int depth, std::vector<int> path)
	{
		int ndev = std::uniform_int_distribution<int>(1, 4)(rng);
		for (int d = 0; d < ndev; d++) {
			int devno = d * 3 + 1;
			if (depth < 2 && std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
				int id = next_bridge_id++;
				int child = host.bridge(bushandle, devno, 0);
				// The copy keeps the new id out of the paths of later siblings on this bus.
				auto p = path;
				p.push_back(id);
				bridges.emplace_back(host.at(bushandle, devno, 0), p);
				populate(child, depth + 1, p);
				continue;
			}
			FnDesc f;
			f.class_reg = 0x02000000;
			int nbars = std::uniform_int_distribution<int>(0, 3)(rng);
			int reg = 0x10;
			for (int i = 0; i < nbars; i++) {
				if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
					uint32_t s = 4u << std::uniform_int_distribution<int>(0, 6)(rng);
					f.bars.push_back({(uint8_t)reg, s, BarKind::Io});
				} else if (uint64_t s = pick_mem()) {
					f.bars.push_back({(uint8_t)reg, s,
					    std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? BarKind::MemPref
											  : BarKind::Mem32});
				}
				reg += 4;
			}
			fns.emplace_back(&host.add(bushandle, devno, 0, f), path);
		}
	}
};

bool
inside(const Range &r, uint64_t lo, uint64_t hi)
{
	return r.lo >= lo && r.hi <= hi;
}

TEST_F(PciConf, RandomTopologiesDecodeAlignedDisjointRanges)
{
	size_t checked = 0, behind = 0, nbridges = 0;
	for (unsigned seed = 1; seed <= 60; seed++) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		TearDown();
		SetUp();
		pcifix::Host h;
		Topology t{std::mt19937(seed), h};
		t.populate(0, 0, {});
		int rv = pci_configure_bus(h.pc(), io, mem, nullptr, 0, 32);
		ASSERT_EQ(rv, 0) << vxhost::console();

		/* Every enabled BAR. */
		std::vector<Range> bars;
		for (auto &[f, path] : t.fns) {
			uint32_t cmd = f->word(0x04);
			for (const BarDesc &b : f->desc.bars) {
				bool io_ = b.kind == BarKind::Io;
				// A BAR whose command bit is off claims no addresses, so its register value is
				// ignored.
				if (!(cmd & (io_ ? 1 : 2)))
					continue;
				uint64_t base = f->word(b.reg) & (io_ ? ~3u : ~15u);
				Range r{base, base + b.size - 1, io_, (int)path.size(), path};
				EXPECT_EQ(base % b.size, 0u) << "unaligned BAR";
				EXPECT_TRUE(io_ ? inside(r, 0x80000, 0xffffff) : inside(r, 0x1000000, 0x7ffffff));
				bars.push_back(r);
				checked++;
				behind += !path.empty();
			}
		}
		for (size_t i = 0; i < bars.size(); i++)
			for (size_t j = i + 1; j < bars.size(); j++)
				EXPECT_TRUE(bars[i].io != bars[j].io || bars[i].hi < bars[j].lo ||
				    bars[j].hi < bars[i].lo) << std::hex << bars[i].lo << " " << bars[j].lo;

		nbridges += t.bridges.size();
		/* Each bridge forwards every range of its subtree and nothing else. */
		for (size_t k = 0; k < t.bridges.size(); k++) {
			auto &[br, bpath] = t.bridges[k];
			uint32_t iow = br->word(0x1c), hi = br->word(0x30), memw = br->word(0x20);
			// Address bits 12 to 15 come from register 0x1c and bits 16 to 31 from 0x30; 0x1101
			// with 0x00080008 yields 0x80000 to 0x81fff.
			uint64_t iolo = (uint64_t)(iow & 0xf0) << 8 | (uint64_t)(hi & 0xffff) << 16;
			uint64_t iohi = ((uint64_t)(iow & 0xf000) | (uint64_t)(hi & 0xffff0000)) | 0xfff;
			uint64_t mlo = (uint64_t)(memw & 0xfff0) << 16;
			uint64_t mhi = (uint64_t)(memw & 0xfff00000) | 0xfffff;
			uint32_t pw = br->word(0x24);
			uint64_t plo = (uint64_t)(pw & 0xfff0) << 16, phi = (uint64_t)(pw & 0xfff00000) | 0xfffff;
			for (const Range &r : bars) {
				bool below = r.path.size() >= bpath.size() &&
				    std::equal(bpath.begin(), bpath.end(), r.path.begin());
				// A memory range may pass through either the ordinary or the prefetchable window.
				// A window whose low bound exceeds its high bound is closed.
				bool fwd = r.io ? inside(r, iolo, iohi) && iolo <= iohi
						: (inside(r, mlo, mhi) && mlo <= mhi) || (inside(r, plo, phi) && plo <= phi);
				if (below)
					EXPECT_TRUE(fwd) << "bridge " << k << " misses " << std::hex << r.lo;
				else if (r.io)
					EXPECT_TRUE(iolo > iohi || r.hi < iolo || r.lo > iohi)
					    << "bridge " << k << " claims " << std::hex << r.lo;
				else
					EXPECT_TRUE((mlo > mhi || r.hi < mlo || r.lo > mhi) &&
					    (plo > phi || r.hi < plo || r.lo > phi))
					    << "bridge " << k << " claims " << std::hex << r.lo;
			}
		}
		extent_destroy(io);
		extent_destroy(mem);
		// TearDown destroys io and mem, at the next seed or at the end, so live pools must be left
		// in place.
		io = extent_create("pciio", 0x80000, 0xffffff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
		mem = extent_create("pcimem", 0x1000000, 0x7ffffff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
	}
	/* The seeds cover bridges and BARs behind them. */
	EXPECT_GT(nbridges, 20u);
	EXPECT_GT(behind, 50u);
	EXPECT_GT(checked, 200u);
	std::cout << checked << " BARs, " << behind << " behind " << nbridges << " bridges\n";
}

} // namespace

namespace {

TEST_F(PciConf, TraceLines)
{
	host.add(0, 0, 0, dev({{0x10, 0x1000, BarKind::Mem32}, {0x14, 0x20, BarKind::Io}}));
	int b = host.bridge(0, 1, 0);
	host.add(b, 0, 0, dev({{0x10, 0x100, BarKind::Mem32}}));
	pci_conf_debug = 1;
	int rv = configure();
	// Cleared before the assertion, which returns from the test on failure and would leave tracing
	// on for later tests.
	pci_conf_debug = 0;
	ASSERT_EQ(rv, 0);
	std::string out = vxhost::console();
	// The bridge's 1 MB memory window is larger than the 4096-byte BAR and so is placed first at
	// 0x1000000, pushing that BAR to 0x1100000.
	const char *const lines[] = {
	    "PCI: bus 0, device 0, function 0: id=56781234: Vendor=1234, Product=5678\n",
	    "PCI: bus 0, device 0, function 0: Found dev 0x1234 0x5678 -- really probing.\n",
	    "PCI: bus 0, device 0, function 0: MEM32 BAR 0x10 has size 1000\n",
	    "PCI: bus 0, device 0, function 0: Register 0x10, memory size 4096\n",
	    "PCI: bus 0, device 0, function 0: Register 0x14, I/O size 32\n",
	    "PCI: bus 0, device 0, function 0: MEM32 BAR 0x18 is void\n",
	    "PCI: bus 0, device 1, function 0: device is a bridge; not clearing enables\n",
	    "PCI bus bridge (parent 0) covers busses 1-1\n",
	    "PCI: bus 0, device 1, function 0: id=11011: Vendor=1011, Product=1\n",
	    "PCI: bus 0, device 0, function 0: Putting 32 I/O bytes @ 0x80000 (reg 14)\n",
	    "PCI: bus 0, device 0, function 0: Putting 4096 MEM bytes @ 0x1100000 (reg 10)\n",
	    "PCI: bus 0, device 0, function 0: Configuring device.\n",
	    "PCI: bus 1, device 0, function 0: Putting 256 MEM bytes @ 0x1000000 (reg 10)\n",
	    "PCI bus 1 configured\n",
	    "PCI bus 0 configured\n",
	    "PCI: bus 0, device 2, function 0: id=ffffffff: Vendor=ffff, Product=ffff\n",
	};
	for (const char *l : lines)
		EXPECT_NE(out.find(l), std::string::npos) << l << "\n" << out;
	EXPECT_LT(out.find("PCI bus 1 configured\n"), out.find("PCI bus 0 configured\n"));
}

} // namespace

namespace {

TEST_F(PciConf, UnfilledInterruptSlotStopsWithItsName)
{
	FnDesc d = dev();
	d.pin = 1;
	host.add(0, 0, 0, d);
	// The function has a pin set, which is what makes configure() reach this slot.
	host.pc()->pc_conf_interrupt = nullptr;
	try {
		configure();
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("vorir_p5064_pci_conf_interrupt"), std::string::npos);
	}
}

} // namespace
