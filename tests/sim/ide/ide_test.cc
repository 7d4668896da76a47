// The 82C693's IDE functions with ATA disks and an ATAPI CD-ROM, driven through the PCI
// bus as a host driver reaches them: compatibility ports, the bus-master block and the
// host bridge's inbound window for DMA.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/ata_disk.h"
#include "sim/dev/atapi_cd.h"
#include "sim/dev/cy82c693.h"
#include "sim/dev/isa.h"
#include "sim/dev/pci.h"
#include "sim/dev/pciide.h"
#include "sim/dev/test_control.h"
#include "sim/dev/v962.h"
#include "tests/sim/dev/probe.h"

using namespace sim;

namespace {

// A scratch image file with a known pattern: byte i of sector s is s * 7 + i * 3.
struct TempImage {
	std::string path;
	explicit TempImage(uint64_t bytes, bool pattern = true)
	{
		char name[] = "/tmp/ide_test_XXXXXX";
		int fd = mkstemp(name);
		path = name;
		if (pattern) {
			std::vector<uint8_t> b(bytes);
			for (uint64_t i = 0; i < bytes; i++)
				b[i] = (uint8_t)((i / 512) * 7 + (i % 512) * 3);
			EXPECT_EQ(write(fd, b.data(), b.size()), (ssize_t)b.size());
		} else {
			EXPECT_EQ(ftruncate(fd, (off_t)bytes), 0);
		}
		close(fd);
	}
	~TempImage() { unlink(path.c_str()); }
	std::vector<uint8_t> read(uint64_t off, size_t n) const
	{
		std::vector<uint8_t> b(n);
		FILE *f = std::fopen(path.c_str(), "rb");
		std::fseek(f, (long)off, SEEK_SET);
		EXPECT_EQ(std::fread(b.data(), 1, n, f), n);
		std::fclose(f);
		return b;
	}
};

uint8_t pattern(uint64_t sector, unsigned i) { return (uint8_t)(sector * 7 + i * 3); }

constexpr uint16_t P = 0x1f0, PCTL = 0x3f6, S = 0x170, SCTL = 0x376;
constexpr uint32_t kBm0 = 0x1000, kBm1 = 0x1010;
constexpr uint32_t kDmaWindow = 0x80000000; // V962 PCI_BASE1: bus address of physical 0

struct IdeFixture : ::testing::Test {
	Clock clock;
	std::vector<uint8_t> ram = std::vector<uint8_t>(1 << 20);
	PciBus bus;
	IsaBus isa;
	Cy82c693 cy{isa, clock};
	V962 v3{clock, bus, ram.data(), (uint32_t)ram.size()};
	LineProbe irq[2];
	TempImage disk_file{1 << 20};
	std::unique_ptr<AtaDisk> disk;
	std::unique_ptr<AtapiCd> cd;

	void SetUp() override
	{
		cy.attach(bus, 2);
		for (unsigned ch = 0; ch < 2; ch++) {
			cy.ide(ch).set_compat_irq(ch, &irq[ch]);
			cy.ide(ch).config_write(0x04, 0x5, 0x3);	// I/O and bus master
			cy.ide(ch).config_write(0x20, ch ? kBm1 : kBm0, 0xf);
		}
		std::string err;
		disk = std::make_unique<AtaDisk>(clock, DiskImage::open(disk_file.path, false, false, err), "D0");
		cy.ide(0).channel(0).attach(0, disk.get());
	}
	void add_cd(std::shared_ptr<DiskImage> img, AtapiCd::DrqType drq = AtapiCd::DrqType::Interrupt)
	{
		cd = std::make_unique<AtapiCd>(clock, "C1", drq);
		if (img)
			cd->insert(img);
		cd->clear_unit_attention();
		cy.ide(0).channel(0).attach(1, cd.get());
	}

	uint32_t in(uint32_t port, unsigned size = 1)
	{
		uint64_t v = 0;
		if (!bus.io_read(port, size, v, nullptr))
			return 0xdead;
		return (uint32_t)v;
	}
	void out(uint32_t port, uint32_t v, unsigned size = 1) { bus.io_write(port, size, v, nullptr); }
	void run_ns(uint64_t ns)
	{
		uint64_t end = clock.cycles() + clock.cycles_for_ns(ns);
		for (;;) {
			uint64_t e = bus.next_event();
			if (e > end)
				break;
			clock.set(std::max(e, clock.cycles()));
			bus.tick(clock.cycles());
		}
		clock.set(end);
	}
	// Waits (up to a second) for BSY to clear, through the alternate status.
	uint8_t wait_ready(uint16_t ctl = PCTL)
	{
		for (int i = 0; i < 100000; i++) {
			uint8_t st = (uint8_t)in(ctl);
			if (!(st & ata::BSY))
				return st;
			run_ns(10000);
		}
		ADD_FAILURE() << "still busy";
		return 0xff;
	}
	void lba28(unsigned drv, uint32_t lba, uint8_t count, uint8_t cmd, uint8_t feat = 0)
	{
		out(P + 6, 0xe0 | drv << 4 | (lba >> 24 & 0xf));
		out(P + 1, feat);
		out(P + 2, count);
		out(P + 3, lba & 0xff);
		out(P + 4, lba >> 8 & 0xff);
		out(P + 5, lba >> 16 & 0xff);
		out(P + 7, cmd);
	}
	void lba48(uint64_t lba, uint16_t count, uint8_t cmd)
	{
		out(P + 6, 0x40);
		out(P + 1, 0), out(P + 2, count >> 8), out(P + 3, lba >> 24 & 0xff);
		out(P + 4, lba >> 32 & 0xff), out(P + 5, lba >> 40 & 0xff);
		out(P + 1, 0), out(P + 2, count & 0xff), out(P + 3, lba & 0xff);
		out(P + 4, lba >> 8 & 0xff), out(P + 5, lba >> 16 & 0xff);
		out(P + 7, cmd);
	}
	std::vector<uint8_t> pio_read(size_t bytes, unsigned width = 2)
	{
		std::vector<uint8_t> b;
		for (size_t i = 0; i < bytes; i += width) {
			uint32_t v = in(P, width);
			for (unsigned k = 0; k < width; k++)
				b.push_back((uint8_t)(v >> (8 * k)));
		}
		return b;
	}
	// A descriptor table at physical 0x8000 of (physical address, length) segments.
	void prd(std::vector<std::pair<uint32_t, uint32_t>> segs, uint32_t table = 0x8000)
	{
		for (size_t i = 0; i < segs.size(); i++) {
			uint32_t e[2] = {kDmaWindow + segs[i].first,
			    (segs[i].second & 0xffff) | (i + 1 == segs.size() ? 0x80000000u : 0)};
			std::memcpy(&ram[table + 8 * i], e, 8);
		}
		out(kBm0 + 4, kDmaWindow + table, 4);
	}
};

TEST_F(IdeFixture, ProbeSignaturesAndAbsentPositions)
{
	add_cd(nullptr);
	// The registers of each present drive read back what was written.
	for (unsigned drv = 0; drv < 2; drv++) {
		out(P + 6, 0xa0 | drv << 4);
		for (uint8_t v : {0x02, 0x01}) {
			out(P + 4, v);
			EXPECT_EQ(in(P + 4), v);
		}
	}
	// Nobody on the secondary channel: the bus floats.
	out(S + 6, 0xa0);
	EXPECT_EQ(in(S + 7), 0xffu);
	EXPECT_EQ(in(SCTL), 0xffu);

	out(PCTL, 0x0e);
	run_ns(2000000);
	EXPECT_EQ(in(PCTL) & ata::BSY, ata::BSY);
	out(PCTL, 0x0a);
	EXPECT_EQ(in(PCTL) & ata::BSY, ata::BSY);
	run_ns(2100000);
	struct {
		unsigned drv;
		uint8_t cl, ch, status;
	} want[] = {{0, 0x00, 0x00, 0x50}, {1, 0x14, 0xeb, 0x00}};
	for (auto &w : want) {
		out(P + 6, 0xa0 | w.drv << 4);
		EXPECT_EQ(in(P + 4), w.cl) << w.drv;
		EXPECT_EQ(in(P + 5), w.ch) << w.drv;
		EXPECT_EQ(in(P + 1), 0x01u) << w.drv;
		EXPECT_EQ(in(P + 7), w.status) << w.drv;
	}

	// With the function's I/O decoding off the ports belong to nobody (the ISA bus
	// floats behind the subtractive decoder).
	cy.ide(0).config_write(0x04, 0x4, 0x3);
	EXPECT_EQ(in(P + 7), 0xffu);
	out(P + 4, 0x5a);
	cy.ide(0).config_write(0x04, 0x5, 0x3);
	EXPECT_NE(in(P + 4), 0x5au);
}

TEST_F(IdeFixture, IdentifyIn16And32BitAccessesAgrees)
{
	std::vector<uint8_t> id[2];
	for (unsigned w = 0; w < 2; w++) {
		out(P + 6, 0xa0);
		out(P + 7, 0xec);
		wait_ready();
		EXPECT_EQ(in(PCTL), 0x58u);
		EXPECT_TRUE(irq[0].level);
		id[w] = pio_read(512, w ? 4 : 2);
		EXPECT_EQ(in(PCTL), 0x50u);
	}
	EXPECT_EQ(id[0], id[1]);
	auto word = [&](unsigned n) { return (unsigned)(id[0][2 * n] | id[0][2 * n + 1] << 8); };
	const unsigned sectors = (1 << 20) / 512;
	EXPECT_EQ(word(60) | word(61) << 16, sectors);
	EXPECT_EQ(word(100) | word(101) << 16, sectors);
	EXPECT_EQ(word(102) | word(103), 0u);
	EXPECT_EQ(word(47) & 0xff, 16u);
	EXPECT_TRUE(word(49) & 0x200) << "LBA";
	EXPECT_EQ(word(53) & 6, 6u);
	EXPECT_TRUE(word(83) & 0x400) << "LBA48";
	EXPECT_TRUE(word(86) & 0x400);
	EXPECT_TRUE(word(82) & 0x20) << "write cache";
	EXPECT_TRUE(word(85) & 0x20);
	// Words 27-46: the model, first character in the high byte.
	EXPECT_EQ(id[0][55], 'V');
	EXPECT_EQ(id[0][54], 'O');
	// Default geometry 16 heads, 63 sectors.
	EXPECT_EQ(word(3), 16u);
	EXPECT_EQ(word(6), 63u);
	EXPECT_EQ(word(1), sectors / (16 * 63));
}

// Reads raise INTRQ at every DRQ block and not after the last; a status read clears it,
// an alternate-status read does not.
TEST_F(IdeFixture, PioReadInterruptPerBlock)
{
	lba28(0, 10, 3, 0x20);
	for (unsigned s = 0; s < 3; s++) {
		wait_ready();
		ASSERT_TRUE(irq[0].level) << s;
		in(PCTL);
		EXPECT_TRUE(irq[0].level);
		EXPECT_EQ(in(P + 7), 0x58u);
		EXPECT_FALSE(irq[0].level);
		std::vector<uint8_t> b = pio_read(512);
		for (unsigned i = 0; i < 512; i++)
			ASSERT_EQ(b[i], pattern(10 + s, i)) << s << " " << i;
	}
	wait_ready();
	EXPECT_EQ(irq[0].rises, 3);
	EXPECT_EQ(in(P + 7), 0x50u);
}

// The bus keeps the function's next event between its cycles: each command written to
// the ports, and the start of a DMA transfer in the bus-master block, must show at once
// in the bus's next event, or the completion interrupt would come late.
TEST_F(IdeFixture, BusNextEventFollowsCommandsAndDmaStarts)
{
	auto step = [&](const char *what) {
		uint64_t e = bus.next_event();
		ASSERT_EQ(e, cy.ide(0).next_event()) << what;
		ASSERT_GT(e, clock.cycles()) << what;
		ASSERT_LT(e, UINT64_MAX) << what;
		clock.set(e);
		bus.tick(e);
	};
	ASSERT_EQ(bus.next_event(), UINT64_MAX);
	lba28(0, 10, 1, 0x20);
	while (!irq[0].level)
		step("PIO read");
	EXPECT_EQ(in(P + 7), 0x58u);
	pio_read(512);
	ASSERT_EQ(bus.next_event(), UINT64_MAX);

	prd({{0x20000, 1024}});
	lba28(0, 4, 2, 0xc8);	// READ DMA
	out(kBm0, 0x09);	// start, to memory
	while (!irq[0].level)
		step("DMA read");
	EXPECT_EQ(in(kBm0 + 2) & 0x05, 0x04u);
	EXPECT_EQ(ram[0x20000], pattern(4, 0));
	EXPECT_EQ(ram[0x20000 + 1023], pattern(5, 511));
}

// A one-block write: DRQ without an interrupt, then one interrupt for the final status.
TEST_F(IdeFixture, PioWriteSingleSectorReachesTheFile)
{
	lba28(0, 5, 1, 0x30);
	wait_ready();
	EXPECT_EQ(in(PCTL), 0x58u);
	EXPECT_FALSE(irq[0].level);
	for (unsigned i = 0; i < 256; i++)
		out(P, 0xa500 + i, 2);
	EXPECT_EQ(wait_ready(), 0x50u);
	EXPECT_EQ(irq[0].rises, 1);
	std::vector<uint8_t> f = disk_file.read(5 * 512, 512);
	EXPECT_EQ(f[0], 0x00);
	EXPECT_EQ(f[1], 0xa5);
	EXPECT_EQ(f[510], 0xff);
}

// Multiple mode: blocks of 4 sectors, the last one shorter; one interrupt per block.
TEST_F(IdeFixture, ReadMultipleWithShortLastBlock)
{
	out(P + 6, 0xa0);
	out(P + 2, 3);
	out(P + 7, 0xc6);
	EXPECT_EQ(wait_ready(), 0x51u) << "not a power of two";
	out(P + 2, 4);
	out(P + 7, 0xc6);
	EXPECT_EQ(wait_ready(), 0x50u);
	irq[0].rises = 0;
	lba28(0, 20, 6, 0xc4);
	std::vector<size_t> blocks;
	size_t total = 0;
	for (;;) {
		uint8_t st = wait_ready();
		if (!(st & ata::DRQ))
			break;
		in(P + 7);
		size_t n = 0;
		while (in(PCTL) & ata::DRQ) {
			uint32_t v = in(P, 2);
			ASSERT_EQ(v & 0xff, pattern(20 + total / 512, total % 512));
			total += 2, n += 2;
		}
		blocks.push_back(n);
	}
	EXPECT_EQ(blocks, (std::vector<size_t>{2048, 1024}));
	EXPECT_EQ(irq[0].rises, 2);
}

TEST_F(IdeFixture, DmaReadThroughSeveralSegments)
{
	prd({{0x10000, 512}, {0x20000, 1024}, {0x30000, 512}});
	lba28(0, 40, 4, 0xc8);
	out(kBm0, 0x09);
	EXPECT_EQ(in(kBm0 + 2) & 1, 1u);
	run_ns(1000000);
	EXPECT_EQ(in(P + 7), 0x50u);
	EXPECT_EQ(in(kBm0 + 2) & 7, 4u) << "interrupt, not active";
	const std::pair<uint32_t, uint32_t> segs[] = {{0x10000, 512}, {0x20000, 1024}, {0x30000, 512}};
	unsigned off = 0;
	for (auto [pa, len] : segs)
		for (unsigned i = 0; i < len; i++, off++)
			ASSERT_EQ(ram[pa + i], pattern(40 + off / 512, off % 512)) << off;
	out(kBm0 + 2, 0x04);
	EXPECT_EQ(in(kBm0 + 2) & 7, 0u);
}

// The drive ends before the table does: active stays set (underrun).
TEST_F(IdeFixture, DmaUnderrunLeavesActiveSet)
{
	prd({{0x10000, 4096}});
	lba28(0, 0, 2, 0xc8);
	out(kBm0, 0x09);
	run_ns(1000000);
	EXPECT_EQ(in(kBm0 + 2) & 7, 5u);
	EXPECT_TRUE(irq[0].level);
	out(kBm0, 0x00);
	EXPECT_EQ(in(kBm0 + 2) & 1, 0u);
}

// The address counter is 16 bits wide: a segment running past a 64 KB page boundary
// wraps to the page's start. A byte count of 0 is 64 KB.
TEST_F(IdeFixture, DmaSegmentWrapsInsideItsPage)
{
	prd({{0x1ff00, 512}});
	lba28(0, 3, 1, 0xc8);
	out(kBm0, 0x09);
	run_ns(1000000);
	EXPECT_EQ(ram[0x1ff00], pattern(3, 0));
	EXPECT_EQ(ram[0x10000], pattern(3, 256));
	EXPECT_EQ(ram[0x20000], 0);
	out(kBm0, 0x00);
	out(kBm0 + 2, 0x06);

	prd({{0x40000, 0}});
	lba28(0, 0, 128, 0xc8);
	out(kBm0, 0x09);
	run_ns(10000000);
	EXPECT_EQ(in(kBm0 + 2) & 7, 4u);
	EXPECT_EQ(ram[0x4ffff], pattern(127, 511));
}

TEST_F(IdeFixture, DmaWriteAndMasterAbort)
{
	for (unsigned i = 0; i < 1024; i++)
		ram[0x10000 + i] = (uint8_t)(i ^ 0x5a);
	prd({{0x10000, 1024}});
	lba28(0, 100, 2, 0xca);
	out(kBm0, 0x01);
	run_ns(1000000);
	EXPECT_EQ(in(P + 7), 0x50u);
	std::vector<uint8_t> f = disk_file.read(100 * 512, 1024);
	for (unsigned i = 0; i < 1024; i++)
		ASSERT_EQ(f[i], (uint8_t)(i ^ 0x5a));
	out(kBm0, 0x00);
	out(kBm0 + 2, 0x06);

	// A segment outside every inbound window: the engine stops with its error bit and
	// the function records the master abort.
	uint32_t e[2] = {0x40000000, 0x80000200};
	std::memcpy(&ram[0x8000], e, 8);
	out(kBm0 + 4, kDmaWindow + 0x8000, 4);
	lba28(0, 0, 1, 0xc8);
	out(kBm0, 0x09);
	run_ns(1000000);
	EXPECT_EQ(in(kBm0 + 2) & 7, 2u);
	EXPECT_EQ(cy.ide(0).config_read(0x04) >> 16 & 0x2000, 0x2000u);
}

TEST_F(IdeFixture, Lba48BeyondTheLba28LimitOnASparseImage)
{
	const uint64_t lba = (1ull << 28) + 5;
	TempImage big((lba + 16) * 512, false);
	std::string err;
	disk = std::make_unique<AtaDisk>(clock, DiskImage::open(big.path, false, false, err), "D0");
	cy.ide(0).channel(0).attach(0, disk.get());
	out(P + 6, 0xa0);
	out(P + 7, 0xec);
	wait_ready();
	std::vector<uint8_t> id = pio_read(512);
	EXPECT_EQ(id[120] | id[121] << 8 | id[122] << 16 | id[123] << 24, 0x0fffffff) << "LBA28 capacity saturates";
	EXPECT_EQ((uint64_t)(id[200] | id[201] << 8 | id[202] << 16 | (uint64_t)id[203] << 24 | (uint64_t)id[204] << 32),
	    lba + 16);

	lba48(lba, 1, 0x34);
	wait_ready();
	for (unsigned i = 0; i < 256; i++)
		out(P, 0x4800 + i, 2);
	EXPECT_EQ(wait_ready(), 0x50u);
	std::vector<uint8_t> f = big.read(lba * 512, 4);
	EXPECT_EQ(f, (std::vector<uint8_t>{0x00, 0x48, 0x01, 0x48}));
	// The high-order bytes read back through HOB.
	out(PCTL, 0x88);
	EXPECT_EQ(in(P + 3), 0x10u);
	out(PCTL, 0x08);
	EXPECT_EQ(in(P + 3), 0x05u);
	// Past the end: IDNF.
	lba48(lba + 16, 1, 0x24);
	EXPECT_EQ(wait_ready(), 0x51u);
	EXPECT_EQ(in(P + 1), ata::IDNF);
	// A 28-bit command reaches the sectors words 60-61 give and no further: sector
	// 0x0ffffffe is its last, even with the 28 bits of 0x0fffffff written.
	lba28(0, 0x0ffffffe, 1, 0x20);
	EXPECT_EQ(wait_ready(), 0x58u);
	pio_read(512);
	EXPECT_EQ(wait_ready(), 0x50u);
	for (uint32_t first : {0x0fffffffu, 0x0ffffff8u}) {
		lba28(0, first, first == 0x0fffffffu ? 1 : 16, 0x20);
		EXPECT_EQ(wait_ready(), 0x51u) << std::hex << first;
		EXPECT_EQ(in(P + 1), ata::IDNF) << std::hex << first;
	}
}

TEST_F(IdeFixture, ChsAddressingFollowsTheCurrentGeometry)
{
	out(P + 6, 0xa0 | 3);	// 4 heads
	out(P + 2, 8);		// 8 sectors per track
	out(P + 7, 0x91);
	EXPECT_EQ(wait_ready(), 0x50u);
	// Cylinder 2, head 1, sector 3 = (2 * 4 + 1) * 8 + 2 = 74.
	out(P + 6, 0xa0 | 1);
	out(P + 2, 1), out(P + 3, 3), out(P + 4, 2), out(P + 5, 0);
	out(P + 7, 0x20);
	wait_ready();
	std::vector<uint8_t> b = pio_read(512);
	EXPECT_EQ(b[1], pattern(74, 1));
	// Sector 0 does not exist.
	out(P + 6, 0xa0), out(P + 3, 0), out(P + 7, 0x20);
	EXPECT_EQ(wait_ready(), 0x51u);
	EXPECT_EQ(in(P + 1), ata::IDNF);
}

TEST_F(IdeFixture, CommandsThatEndWithoutData)
{
	struct {
		uint8_t cmd, feat, count, status, error;
	} cases[] = {
	    {0xe7, 0, 0, 0x50, 0x00},	 // FLUSH CACHE
	    {0xea, 0, 0, 0x50, 0x00},	 // FLUSH CACHE EXT
	    {0xe0, 0, 0, 0x50, 0x00},	 // STANDBY IMMEDIATE
	    {0x10, 0, 0, 0x50, 0x00},	 // RECALIBRATE
	    {0xef, 0x03, 0x0c, 0x50, 0}, // PIO mode 4
	    {0xef, 0x03, 0x22, 0x50, 0}, // multiword DMA 2
	    {0xef, 0x03, 0x45, 0x50, 0}, // Ultra DMA 5
	    {0xef, 0x03, 0x46, 0x51, ata::ABRT},
	    {0xef, 0x82, 0, 0x50, 0},	 // write cache off
	    {0xef, 0x55, 0, 0x51, ata::ABRT},
	    {0xa1, 0, 0, 0x51, ata::ABRT}, // IDENTIFY PACKET on a disk
	    {0x08, 0, 0, 0x51, ata::ABRT},
	    {0xc4, 0, 1, 0x51, ata::ABRT}, // READ MULTIPLE without multiple mode
	    {0x55, 0, 0, 0x51, ata::ABRT},
	};
	for (auto &c : cases) {
		irq[0].rises = 0;
		out(P + 6, 0xe0);
		out(P + 1, c.feat);
		out(P + 2, c.count);
		out(P + 7, c.cmd);
		EXPECT_EQ(wait_ready(), c.status) << std::hex << (int)c.cmd;
		EXPECT_EQ(in(P + 1), c.error) << std::hex << (int)c.cmd;
		EXPECT_EQ(irq[0].rises, 1) << std::hex << (int)c.cmd;
		in(P + 7);
	}
	out(P + 7, 0xec);
	wait_ready();
	std::vector<uint8_t> id = pio_read(512);
	EXPECT_EQ(id[85 * 2] & 0x20, 0) << "write cache off";
	EXPECT_EQ(id[88 * 2 + 1], 0x20) << "UDMA 5 selected";
}

TEST_F(IdeFixture, InjectedFaults)
{
	disk->faults().unc_lbas = {12};
	lba28(0, 10, 4, 0x20);
	for (unsigned s = 0; s < 2; s++) {
		EXPECT_EQ(wait_ready(), 0x58u);
		pio_read(512);
	}
	EXPECT_EQ(wait_ready(), 0x51u);
	EXPECT_EQ(in(P + 1), ata::UNC);
	EXPECT_EQ(in(P + 3), 12u);

	unsigned n = 1; // commands so far: the read above
	disk->faults().icrc_dma = 1;
	prd({{0x10000, 512}});
	lba28(0, 0, 1, 0xc8), n++;
	out(kBm0, 0x09);
	run_ns(1000000);
	EXPECT_EQ(in(P + 7), 0x51u);
	EXPECT_EQ(in(P + 1), ata::ICRC | ata::ABRT);
	out(kBm0, 0);

	disk->faults().lost_irq = ++n;
	irq[0].rises = 0;
	out(P + 7, 0xe7);
	EXPECT_EQ(wait_ready(), 0x50u);
	EXPECT_EQ(irq[0].rises, 0);

	disk->faults().fault = ++n;
	out(P + 7, 0xe7);
	EXPECT_EQ(wait_ready(), ata::DRDY | ata::DF | ata::DSC | ata::ERR);

	disk->faults().busy = ++n;
	out(P + 7, 0xe7);
	run_ns(50000000);
	EXPECT_EQ(in(PCTL), ata::BSY);
	out(PCTL, 0x0e);
	out(PCTL, 0x0a);
	run_ns(50000000);
	EXPECT_EQ(in(PCTL), ata::BSY) << "a hung drive stays busy through resets";
}

// Faults armed from inside a run through the test-control device, counted from the
// drive's current command: n = 1 is the next command.
TEST_F(IdeFixture, FaultsArmedThroughTestControl)
{
	TestControl tc;
	tc.arm_ide_fault = [this](unsigned pos, unsigned kind, uint32_t n, uint64_t lba) {
		return pos == 0 && disk->arm_fault(kind, n, lba);
	};
	tc.ide_commands = [this](unsigned pos, uint32_t &count) {
		if (pos != 0)
			return false;
		count = disk->command_count();
		return true;
	};
	auto arm = [&tc](unsigned pos, unsigned kind, uint32_t n) {
		return tc.write(0x28, 4, pos | kind << 4 | (uint64_t)n << 8);
	};
	uint64_t v = 0;

	out(P + 7, 0xe7);	/* some commands first: arming is relative to them */
	EXPECT_EQ(wait_ready(), 0x50u);
	out(P + 7, 0xe7);
	EXPECT_EQ(wait_ready(), 0x50u);
	ASSERT_TRUE(arm(0, 3, 0));
	ASSERT_TRUE(tc.read(0x28, 4, v));
	EXPECT_EQ(v, 2u);

	/* unc at sector 12 (the sector's words first). */
	ASSERT_TRUE(tc.write(0x20, 4, 12));
	ASSERT_TRUE(tc.write(0x24, 4, 0));
	ASSERT_TRUE(arm(0, 1, 1));
	lba28(0, 12, 1, 0x20);
	EXPECT_EQ(wait_ready(), 0x51u);
	EXPECT_EQ(in(P + 1), ata::UNC);
	ASSERT_TRUE(arm(0, 1, 0));
	lba28(0, 12, 1, 0x20);
	EXPECT_EQ(wait_ready(), 0x58u);
	pio_read(512);

	/* The second command from now loses its interrupt; the first and third do not. */
	ASSERT_TRUE(arm(0, 3, 2));
	for (int i = 0; i < 3; i++) {
		irq[0].rises = 0;
		out(P + 7, 0xe7);
		EXPECT_EQ(wait_ready(), 0x50u);
		EXPECT_EQ(irq[0].rises, i == 1 ? 0 : 1) << i;
	}

	/* Device fault on the next command only. */
	ASSERT_TRUE(arm(0, 5, 1));
	out(P + 7, 0xe7);
	EXPECT_EQ(wait_ready(), ata::DRDY | ata::DF | ata::DSC | ata::ERR);
	out(P + 7, 0xe7);
	EXPECT_EQ(wait_ready(), 0x50u);

	/* Busy from the next command, through resets, until disarmed; then a reset clears it. */
	ASSERT_TRUE(arm(0, 4, 1));
	out(P + 7, 0xe7);
	run_ns(50000000);
	out(PCTL, 0x0e);
	out(PCTL, 0x0a);
	run_ns(50000000);
	EXPECT_EQ(in(PCTL), ata::BSY);
	ASSERT_TRUE(arm(0, 0, 0));
	EXPECT_EQ(in(PCTL), ata::BSY);
	out(PCTL, 0x0e);
	out(PCTL, 0x0a);
	EXPECT_EQ(wait_ready() & ata::BSY, 0u);
	out(P + 7, 0xe7);
	EXPECT_EQ(wait_ready(), 0x50u);

	/* No drive at the position, an unknown kind, a short access: bus errors. */
	EXPECT_FALSE(arm(1, 5, 1));
	EXPECT_FALSE(arm(0, 9, 1));
	EXPECT_FALSE(tc.write(0x28, 2, 0x15));
	TestControl bare;
	EXPECT_FALSE(bare.write(0x28, 4, 0x15));
	EXPECT_FALSE(bare.write(0x20, 4, 1));
	EXPECT_FALSE(bare.read(0x28, 4, v));
}

// A command written while the drive is busy is lost; the one in progress goes on.
TEST_F(IdeFixture, CommandWhileBusyIsIgnored)
{
	lba28(0, 9, 1, 0x20);
	EXPECT_EQ(in(PCTL) & ata::BSY, ata::BSY);
	out(P + 7, 0x08);
	out(P + 7, 0xe7);
	EXPECT_EQ(wait_ready(), 0x58u);
	EXPECT_EQ(pio_read(512)[0], pattern(9, 0));
	EXPECT_EQ(wait_ready(), 0x50u);
}

TEST_F(IdeFixture, SnapshotKeepsTheFile)
{
	std::string err;
	disk = std::make_unique<AtaDisk>(clock, DiskImage::open(disk_file.path, false, true, err), "D0");
	cy.ide(0).channel(0).attach(0, disk.get());
	lba28(0, 7, 1, 0x30);
	wait_ready();
	for (unsigned i = 0; i < 256; i++)
		out(P, 0x1234, 2);
	wait_ready();
	lba28(0, 7, 1, 0x20);
	wait_ready();
	EXPECT_EQ(in(P, 2), 0x1234u);
	EXPECT_EQ(disk_file.read(7 * 512, 1)[0], pattern(7, 0));
}

// A function whose channels can be switched to native mode: the command and control
// blocks move to BARs 0-3, both channels share INTx, and the compatibility ports go.
TEST_F(IdeFixture, NativeModeThroughTheBars)
{
	PciIde f(clock, 0x1234, 0x0001, 0, PciIde::kIfSettable0 | PciIde::kIfSettable1 | PciIde::kIfBusMaster,
	    {{{true, 0}, {true, 1}}});
	LineProbe intx, compat;
	f.set_native_irq(&intx);
	f.set_compat_irq(0, &compat);
	std::string err;
	TempImage img(64 * 512);
	AtaDisk d(clock, DiskImage::open(img.path, false, false, err), "N0");
	f.channel(0).attach(0, &d);
	f.config_write(0x10, 0xffffffff, 0xf);
	EXPECT_EQ(f.config_read(0x10), 0xfffffff9u) << "8-byte I/O BAR";
	f.config_write(0x14, 0xffffffff, 0xf);
	EXPECT_EQ(f.config_read(0x14), 0xfffffffdu) << "4-byte I/O BAR";
	f.config_write(0x10, 0x2000, 0xf);
	f.config_write(0x14, 0x2008, 0xf);
	f.config_write(0x04, 0x1, 0x3);
	uint64_t v;
	EXPECT_FALSE(f.io_read(0x2000 + 7, 1, v)) << "compatibility mode: the BARs do not decode";
	ASSERT_TRUE(f.io_read(0x1f7, 1, v));
	EXPECT_EQ(v, 0x50u);

	f.config_write(0x08, 0x85 << 8, 0x2);
	EXPECT_EQ(f.config_read(0x08) >> 8 & 0xff, 0x8fu);
	EXPECT_FALSE(f.io_read(0x1f7, 1, v));
	f.io_write(0x2000 + 6, 1, 0xa0);
	f.io_write(0x2000 + 7, 1, 0xe7);
	for (int i = 0; i < 100 && !intx.level; i++) {
		run_ns(10000);
		f.tick(clock.cycles());
	}
	EXPECT_TRUE(intx.level);
	EXPECT_FALSE(compat.level);
	ASSERT_TRUE(f.io_read(0x2008 + 2, 1, v));
	EXPECT_EQ(v, 0x50u) << "alternate status at +2";
	EXPECT_TRUE(intx.level);
	f.io_read(0x2000 + 7, 1, v);
	EXPECT_FALSE(intx.level);
}

// The CD at the slave position, with a 40-block "disc" made of the pattern file.
struct AtapiFixture : IdeFixture {
	TempImage disc{40 * 2048};
	void SetUp() override
	{
		IdeFixture::SetUp();
		std::string err;
		add_cd(DiskImage::open(disc.path, true, false, err));
	}
	// Runs a packet command by PIO with the given byte-count limit; returns the data
	// and records the DRQ block sizes. status/error of the end.
	struct Result {
		std::vector<uint8_t> data;
		std::vector<unsigned> blocks;
		uint8_t status, error;
	};
	Result packet(std::vector<uint8_t> cdb, unsigned limit = 0xfffe, bool dma = false,
	    std::vector<uint8_t> out_data = {})
	{
		Result r;
		cdb.resize(12);
		out(P + 6, 0xb0);
		out(P + 1, dma ? 1 : 0);
		out(P + 4, limit & 0xff);
		out(P + 5, limit >> 8);
		out(P + 7, 0xa0);
		wait_ready();
		EXPECT_TRUE(irq[0].level) << "DRQ type 01 interrupts for the packet";
		EXPECT_EQ((in(P + 2) & 3) | (in(P + 7) & 8), 9u) << "CMDOUT";
		for (unsigned i = 0; i < 12; i += 2)
			out(P, cdb[i] | cdb[i + 1] << 8, 2);
		if (dma) {
			// The drive's data phase runs by DMA; the host waits for the interrupt.
			in(P + 7);
			out(kBm0, 0x09);
			for (int i = 0; i < 1000 && !irq[0].level; i++)
				run_ns(10000);
			EXPECT_TRUE(irq[0].level);
		}
		size_t sent = 0;
		for (int guard = 0; guard < 1000; guard++) {
			uint8_t st = wait_ready();
			unsigned phase = (in(P + 2) & 3) | (st & 8);
			if (phase == 3) {
				if (dma)
					out(kBm0, 0x00);
				r.status = (uint8_t)in(P + 7);
				r.error = (uint8_t)in(P + 1);
				return r;
			}
			in(P + 7);
			unsigned len = in(P + 4) | in(P + 5) << 8;
			r.blocks.push_back(len);
			if (phase == 10) {
				std::vector<uint8_t> b = pio_read(len);
				r.data.insert(r.data.end(), b.begin(), b.end());
			} else if (phase == 8) {
				for (unsigned i = 0; i < len; i += 2, sent += 2)
					out(P, out_data[sent] | out_data[sent + 1] << 8, 2);
			} else {
				ADD_FAILURE() << "phase " << phase;
				return r;
			}
		}
		return r;
	}
	std::vector<uint8_t> sense()
	{
		return packet({0x03, 0, 0, 0, 18}).data;
	}
};

TEST_F(AtapiFixture, IdentifyPacketAndSignature)
{
	out(P + 6, 0xb0);
	out(P + 7, 0xec);
	EXPECT_EQ(wait_ready() & ata::ERR, ata::ERR);
	EXPECT_EQ(in(P + 4), 0x14u);
	EXPECT_EQ(in(P + 5), 0xebu);
	out(P + 7, 0xa1);
	wait_ready();
	std::vector<uint8_t> id = pio_read(512);
	EXPECT_EQ(id[0] | id[1] << 8, 0x85a0) << "ATAPI CD-ROM, removable, interrupt DRQ, 12-byte packets";
	// DEVICE RESET: the signature again, no interrupt.
	irq[0].rises = 0;
	out(P + 4, 0);
	out(P + 7, 0x08);
	EXPECT_EQ(wait_ready(), 0x00u);
	EXPECT_EQ(in(P + 4), 0x14u);
	EXPECT_EQ(irq[0].rises, 0);
}

TEST_F(AtapiFixture, Read10InByteCountLimitedBlocks)
{
	Result r = packet({0x28, 0, 0, 0, 0, 3, 0, 0, 2}, 3000);
	EXPECT_EQ(r.status, 0x50);
	EXPECT_EQ(r.blocks, (std::vector<unsigned>{3000, 1096}));
	ASSERT_EQ(r.data.size(), 4096u);
	for (unsigned i = 0; i < 4096; i++)
		ASSERT_EQ(r.data[i], pattern((3 * 2048 + i) / 512, i % 512)) << i;
}

TEST_F(AtapiFixture, Read10ByDma)
{
	prd({{0x10000, 2048}});
	Result r = packet({0x28, 0, 0, 0, 0, 39, 0, 0, 1}, 0xfffe, true);
	EXPECT_EQ(r.status, 0x50);
	EXPECT_TRUE(r.blocks.empty());
	EXPECT_EQ(in(kBm0 + 2) & 7, 4u);
	for (unsigned i = 0; i < 2048; i++)
		ASSERT_EQ(ram[0x10000 + i], pattern((39 * 2048 + i) / 512, i % 512)) << i;
}

TEST_F(AtapiFixture, Read10ByDmaWithInterfaceCrcError)
{
	cd->faults().icrc_dma = 1;
	prd({{0x10000, 2048}});
	Result r = packet({0x28, 0, 0, 0, 0, 1, 0, 0, 1}, 0xfffe, true);
	EXPECT_EQ(r.status, 0x51);
	EXPECT_EQ(r.error, ata::ICRC | ata::ABRT);
	// Only that transfer: the next one is clean.
	out(kBm0 + 2, 0x06);
	EXPECT_EQ(packet({0x28, 0, 0, 0, 0, 1, 0, 0, 1}, 0xfffe, true).status, 0x50);
}

// DRQ type 00: no interrupt for the packet; the host polls for DRQ.
TEST_F(IdeFixture, PacketWithoutInterruptBeforeThePacket)
{
	std::string err;
	TempImage disc(4 * 2048);
	add_cd(DiskImage::open(disc.path, true, false, err), AtapiCd::DrqType::Within3ms);
	out(P + 6, 0xb0);
	out(P + 7, 0xa1);
	wait_ready();
	EXPECT_EQ(pio_read(512)[0] & 0x60, 0x00);
	in(P + 7);
	out(P + 1, 0), out(P + 4, 0xfe), out(P + 5, 0xff);
	out(P + 7, 0xa0);
	wait_ready();
	EXPECT_FALSE(irq[0].level);
	EXPECT_EQ((in(P + 2) & 3) | (in(PCTL) & 8), 9u);
	for (unsigned i = 0; i < 6; i++)
		out(P, 0, 2); // TEST UNIT READY
	wait_ready();
	EXPECT_TRUE(irq[0].level);
	EXPECT_EQ((in(P + 2) & 3) | (in(P + 7) & 8), 3u);
}

TEST_F(AtapiFixture, CapacityTocAndSubchannel)
{
	Result cap = packet({0x25});
	EXPECT_EQ(cap.data, (std::vector<uint8_t>{0, 0, 0, 39, 0, 0, 8, 0}));
	// Tracks in LBA form: track 1 at 0, the lead-out at 40.
	Result toc = packet({0x43, 0, 0, 0, 0, 0, 0, 0, 32});
	EXPECT_EQ(toc.data, (std::vector<uint8_t>{0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xaa, 0, 0, 0, 0, 40}));
	// MSF: 40 + 150 frames = 00:02:40.
	Result msf = packet({0x43, 2, 0, 0, 0, 0, 0xaa, 0, 32});
	EXPECT_EQ(msf.data, (std::vector<uint8_t>{0, 10, 1, 1, 0, 0x14, 0xaa, 0, 0, 0, 2, 40}));
	Result session = packet({0x43, 0, 1, 0, 0, 0, 0, 0, 12});
	EXPECT_EQ(session.data, (std::vector<uint8_t>{0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}));
	Result sub = packet({0x42, 2, 0x40, 1, 0, 0, 0, 0, 16});
	ASSERT_EQ(sub.data.size(), 16u);
	EXPECT_EQ(sub.data[1], 0x15);
	EXPECT_EQ(sub.data[3], 12);
	EXPECT_EQ(sub.data[10], 2) << "absolute position 00:02:00";
}

TEST_F(AtapiFixture, ModeSenseAndSelect)
{
	Result ms = packet({0x5a, 0, 0x0e, 0, 0, 0, 0, 0, 255});
	ASSERT_EQ(ms.data.size(), 32u);
	EXPECT_EQ(ms.data[1], 30);
	EXPECT_EQ(ms.data[7], 8) << "block descriptor";
	EXPECT_EQ(ms.data[14] << 8 | ms.data[15], 2048);
	EXPECT_EQ(ms.data[16], 0x0e);
	// New volumes with a 2048-byte block descriptor are taken.
	std::vector<uint8_t> params = ms.data;
	params[0] = params[1] = 0;
	params[16 + 9] = 0x40;
	Result sel = packet({0x55, 0x10, 0, 0, 0, 0, 0, 0, 32}, 0xfffe, false, params);
	EXPECT_EQ(sel.status, 0x50);
	EXPECT_EQ(packet({0x5a, 0, 0x0e, 0, 0, 0, 0, 0, 255}).data[25], 0x40);
	// Any other block length is refused.
	params[14] = 0x02;
	EXPECT_EQ(packet({0x55, 0x10, 0, 0, 0, 0, 0, 0, 32}, 0xfffe, false, params).status, 0x51);
	EXPECT_EQ(sense()[12], 0x26);
}

TEST_F(AtapiFixture, ErrorsCarrySense)
{
	struct {
		std::vector<uint8_t> cdb;
		uint8_t key, asc;
	} cases[] = {
	    {{0x45}, 5, 0x20},				 // PLAY AUDIO(10): not served
	    {{0xbe}, 5, 0x20},
	    {{0x28, 0, 0, 0, 0, 39, 0, 0, 2}, 5, 0x21}, // past the last block
	    {{0x43, 0, 0, 0, 0, 0, 2, 0, 12}, 5, 0x24}, // no track 2
	    {{0x5a, 0, 0x2a, 0, 0, 0, 0, 0, 64}, 5, 0x24},
	};
	for (auto &c : cases) {
		Result r = packet(c.cdb);
		EXPECT_EQ(r.status, 0x51) << std::hex << (int)c.cdb[0];
		EXPECT_EQ(r.error, c.key << 4 | ata::ABRT) << std::hex << (int)c.cdb[0];
		std::vector<uint8_t> s = sense();
		ASSERT_EQ(s.size(), 18u);
		EXPECT_EQ(s[0], 0x70);
		EXPECT_EQ(s[2], c.key);
		EXPECT_EQ(s[12], c.asc);
		EXPECT_EQ(sense()[2], 0) << "sense is cleared once read";
	}
}

TEST_F(AtapiFixture, MediumChangeAndNoMedium)
{
	EXPECT_EQ(packet({0x00}).status, 0x50);
	cd->eject();
	EXPECT_EQ(packet({0x00}).error >> 4, 2) << "not ready";
	EXPECT_EQ(sense()[12], 0x3a);
	// INQUIRY answers without a medium.
	Result inq = packet({0x12, 0, 0, 0, 36});
	EXPECT_EQ(inq.data.size(), 36u);
	EXPECT_EQ(inq.data[0], 0x05);
	std::string err;
	cd->insert(DiskImage::open(disc.path, true, false, err));
	EXPECT_EQ(packet({0x00}).error >> 4, 6);
	EXPECT_EQ(sense()[12], 0x28) << "medium may have changed";
	EXPECT_EQ(packet({0x00}).status, 0x50);
	// Eject by command, refused while removal is prevented.
	packet({0x1e, 0, 0, 0, 1});
	EXPECT_EQ(packet({0x1b, 0, 0, 0, 2}).status, 0x51);
	packet({0x1e, 0, 0, 0, 0});
	EXPECT_EQ(packet({0x1b, 0, 0, 0, 2}).status, 0x50);
	EXPECT_EQ(packet({0x00}).error >> 4, 2);
}

} // namespace

// A drive takes its command's registers when the command is written: task-file writes
// while it is busy (a driver selecting the drive again) change nothing.
TEST_F(IdeFixture, TaskFileWritesWhileBusyAreIgnored)
{
	lba28(0, 5, 1, 0x20);
	out(P + 6, 0xa0);	// CHS form, before the drive decoded the address
	out(P + 3, 9);
	uint8_t st = wait_ready();
	ASSERT_TRUE(st & ata::DRQ);
	std::vector<uint8_t> got = pio_read(512);
	for (unsigned i = 0; i < 512; i++)
		ASSERT_EQ(got[i], (uint8_t)(5 * 7 + i * 3)) << i;
	out(P + 6, 0xa0);
	EXPECT_EQ(in(P + 6), 0xa0u);	// idle again: writes land
}
