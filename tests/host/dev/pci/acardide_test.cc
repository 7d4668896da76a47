// The Acard IDE member through the PCI IDE common code, over a fixture function: the
// products it takes, its attach lines and capabilities, and the timing and Ultra-DMA
// registers written for every mode choice of both drives, from the chip's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "pciide_chip_fixture.h"

#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/device.h"
#include "kern/systm.h"
#include "vorir/p5064var.h"

using namespace vx;
using namespace pciidefix;

namespace {

// Attaches emulated PCI functions through acardide_ca and compares what the driver leaves behind
// with values worked out in the tests. A test plugs a function and attaches it; where modes matter
// it then calls atac_set_modes through the softc and reads the configuration words back from fn.
// Bus-master port writes land in g_writes, a log shared through the fixture, so it has to be
// cleared just before the call being checked. Loops over several products rebuild the fixture by
// hand between rows.
auto &g_ports = pciidefix::ports;
auto &g_writes = pciidefix::writes;

constexpr uint32_t BM_BASE = 0x1000;

struct Acard : pciidefix::Chip {
	void plug(uint16_t product, uint32_t class_reg = 0x01018000)
	{
		pcifix::FnDesc d;
		d.vendor = 0x1191;
		d.device = product;
		d.class_reg = class_reg;
		d.command = PCI_COMMAND_IO_ENABLE;
		d.bars = {{0x20, 16, pcifix::BarKind::Io, BM_BASE}};
		// The layout differs by product: 0x0005 has a time word per channel at 0x40 and 0x44 and
		// its mode codes at 0x54, while the later chips pack all times into 0x40 and all codes
		// into 0x44.
		d.writable = {{0x40, 0xffffffff}, {0x44, 0xffffffff}, {0x48, 0xffffffff},
		    {0x54, 0xffffffff}};
		plug_desc(d);
	}
	int match() { return acardide_ca.ca_match(nullptr, &cf, &pa); }
	void attach() { attach_as(acardide_ca, "acardide0"); }
};

TEST_F(Acard, MatchAndAttach)
{
	struct {
		uint16_t product;
		int score;
		const char *name;
		int udma_cap;
	} rows[] = {
		{0x0005, 2, "Acard ATP850U Ultra33 IDE Controller", 2},
		{0x0006, 2, "Acard ATP860 Ultra66 IDE Controller", 4},
		{0x0007, 2, "Acard ATP860-A Ultra66 IDE Controller", 4},
		{0x0008, 2, "Acard ATP865 Ultra100 IDE Controller", 5},
		{0x0009, 2, "Acard ATP865-A Ultra100 IDE Controller", 5},
		{0x000a, 0, nullptr, 0},
		{0x0004, 0, nullptr, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.product);
		// gtest runs SetUp and TearDown once per test, so a loop over products must call them
		// itself; sc is nulled so that no row can look at the previous row's softc.
		TearDown();
		sc = nullptr;
		SetUp();
		plug(r.product, 0x01018012);	/* no class test: the interface byte decides the mode */
		EXPECT_EQ(match(), r.score);
		if (r.score == 0)
			continue;
		// Bit 16 is set before the attach, so the check at the end can tell a chip that clears it
		// from one that leaves it alone.
		fn->set_word(0x48, 0x00010000);
		attach();
		EXPECT_EQ(vxhost::console(), std::string(": disk controller\n\n") + "acardide0: " + r.name +
		    " (rev. 0x12)\n"
		    "acardide0: bus-master DMA support present\n"
		    "acardide0: primary channel wired to compatibility mode\n"
		    "acardide0: secondary channel wired to compatibility mode\n");
		ata_controller &atac = sc->sc_wdcdev.sc_atac;
		EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA);
		EXPECT_EQ(atac.atac_pio_cap, 4);
		EXPECT_EQ(atac.atac_dma_cap, 2);
		EXPECT_EQ(atac.atac_udma_cap, r.udma_cap);
		EXPECT_EQ(atac.atac_nchannels, 2);
		EXPECT_EQ(sc->sc_wdcdev.irqack, pciide_irqack);
		/* The later chips clear bit 16 of word 0x48 at attach. */
		EXPECT_EQ(fn->word(0x48), r.product == 0x0005 ? 0x00010000u : 0u);
	}
}

TEST_F(Acard, NotIdeClassedUsesNativeInterface)
{
	/* A RAID-classed function: the interface byte is taken as 0x85 (both native-PCI). */
	plug(0x0006, 0x01040012);
	// A non-zero return means the interrupt could not be mapped, so the attach complains once for
	// each native channel.
	host->pc()->pc_intr_map = [](void *, void *) { return 1; };
	attach();
	EXPECT_EQ(vxhost::console(), ": disk controller\n\n"
	    "acardide0: Acard ATP860 Ultra66 IDE Controller (rev. 0x12)\n"
	    "acardide0: bus-master DMA support present\n"
	    "acardide0: primary channel wired to native-PCI mode\n"
	    "acardide0: couldn't map native-PCI interrupt\n"
	    "acardide0: secondary channel wired to native-PCI mode\n"
	    "acardide0: couldn't map native-PCI interrupt\n");
}

/* The chip's tables by mode: active and recovery times, the Ultra-DMA mode code. */
struct Times {
	// One row packs in two ways: {3, 1} becomes 0x0301 in a 16-bit half word on product 0x0005 and
	// 0x31 in a single byte on the later chips.
	uint8_t act, rec;
};
const Times pio_t[] = {{0, 0}, {0, 0xa}, {0, 8}, {3, 3}, {3, 1}};
const Times dma_t[] = {{0, 0xa}, {3, 3}, {3, 1}};
const Times udma_t[] = {{3, 1}, {3, 1}, {3, 1}, {3, 1}, {3, 1}, {3, 1}};
// The code is the mode plus one. Product 0x0005 keeps just its low two bits, so mode 2 gives 3 but
// mode 3 gives 4 & 3 = 0.
const uint8_t udma_code[] = {1, 2, 3, 4, 5, 6};

/* Ultra-DMA 6 is beyond the chip's tables; it runs as the fastest row, mode 5. */
int udma_row(int mode, int cap) { return mode < cap ? mode : cap; }

TEST_F(Acard, SetupEveryModeBothDrives)
{
	// One product for each register layout is enough here.
	for (uint16_t product : {0x0006, 0x0005}) {
		SCOPED_TRACE(product);
		TearDown();
		sc = nullptr;
		SetUp();
		plug(product);
		attach();
		ASSERT_TRUE(sc->sc_dma_ok);
		fake_dma_tables(sc);
		bool atp850 = product == 0x0005;
		for (int channel = 0; channel < 2; channel++) {
			for (const Choice &c0 : every_choice()) {
				for (const Choice &c1 : every_choice()) {
					const Choice cs[2] = {c0, c1};
					/* Other channel's fields hold a pattern that must survive. */
					uint32_t other_time = atp850 ? 0 : (0xa5a5u << (16 * (1 - channel)));
					uint32_t other_udma = atp850 ? (0x9u << (4 * (1 - channel)))
					    : (0x5au << (8 * (1 - channel)));
					fn->set_word(0x48, 0);
					if (!atp850) {
						// The channel's own fields start as all ones, so a set-up that ORs in new
						// values without clearing the old ones would fail.
						fn->set_word(0x40, other_time | (0xffffu << (16 * channel)));
						fn->set_word(0x44, other_udma | (0xffu << (8 * channel)));
					} else {
						fn->set_word(0x40 + 4 * channel, 0xffffffffu);	/* rebuilt from 0 */
						fn->set_word(0x54, other_udma | (0xfu << (4 * channel)));
					}
					ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
					chp->ch_ndrive = 2;
					uint32_t want_time = other_time, want_udma = other_udma;
					uint8_t want_status = 0;
					bool pio_bit = false;
					for (int d = 0; d < 2; d++) {
						give(chp->ch_drive[d], cs[d]);
						Times t{};
						// Drives are numbered across both channels, 0 to 3; the second channel's
						// first drive is 2.
						int n = 2 * channel + d;
						switch (cs[d].kind) {
						case PIO:
							t = pio_t[cs[d].mode];
							pio_bit = true;
							break;
						case DMA:
							t = dma_t[cs[d].mode];
							want_status |= (uint8_t)(0x20 << d);
							break;
						case UDMA: {
							// For drive 3 in mode 2 the code 3 lands at bits 6-7 of word 0x54
							// (0xc0) on product 0x0005, and at bits 12-15 of word 0x44 (0x3000) on
							// the later chip.
							int row = udma_row(cs[d].mode, 5);
							t = udma_t[row];
							want_status |= (uint8_t)(0x20 << d);
							if (atp850)
								want_udma |= (uint32_t)(udma_code[row] & 3) << (2 * n);
							else
								want_udma |= (uint32_t)udma_code[row] << (4 * n);
							break;
						}
						}
						// The shift uses d on product 0x0005, because each channel has its own
						// word there, and n on the later chip, where the four drives share one.
						if (atp850)
							want_time |= (uint32_t)(t.act << 8 | t.rec) << (16 * d);
						else
							want_time |= (uint32_t)(t.act << 4 | t.rec) << (8 * n);
					}
					g_writes.clear();
					(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
					SCOPED_TRACE(testing::Message() << "channel " << channel << " kinds " << c0.kind
					    << "/" << c0.mode << " " << c1.kind << "/" << c1.mode);
					EXPECT_EQ(fn->word(atp850 ? 0x40 + 4 * channel : 0x40), want_time);
					EXPECT_EQ(fn->word(atp850 ? 0x54 : 0x44), want_udma);
					// One PIO drive is enough to set the channel's bit, 17 for the primary and 18
					// for the secondary, whatever the other drive runs.
					EXPECT_EQ(fn->word(0x48), pio_bit ? 1u << (17 + channel) : 0u);
					std::vector<std::pair<uint32_t, uint8_t>> want_w;
					// Both drives' bits, 0x20 and 0x40, go out in a single status write, and a
					// channel with two PIO drives makes no write at all.
					if (want_status)
						want_w.push_back({BM_BASE + 8 * channel + 2, want_status});
					EXPECT_EQ(g_writes, want_w);
					/* Ultra-DMA keeps the DMA flag; DMA drops Ultra-DMA; PIO drops both. */
					for (int d = 0; d < 2; d++) {
						uint16_t f = chp->ch_drive[d].drive_flags & (DRIVE_DMA | DRIVE_UDMA);
						uint16_t want = cs[d].kind == UDMA ? (DRIVE_DMA | DRIVE_UDMA)
						    : cs[d].kind == DMA ? DRIVE_DMA : 0;
						EXPECT_EQ(f, want) << d;
					}
				}
			}
		}
	}
}

TEST_F(Acard, FortyWireCableCapsUltraDma)
{
	plug(0x0008);
	attach();
	// Both drives of the secondary get a non-null DMA table by hand.
	static idedma_table dummy[17];
	sc->pciide_channels[1].dma_maps[0].dma_table = dummy;
	sc->pciide_channels[1].dma_maps[1].dma_table = dummy;
	ata_channel *chp = &sc->pciide_channels[1].ata_channel;
	chp->ch_ndrive = 2;
	struct {
		uint32_t ctrl;
		int want0, want1;
	} rows[] = {
		{1u << 9, 2, 1},	/* secondary's cable bit: Ultra-DMA 5 becomes 2 */
		{1u << 8, 5, 1},	/* the primary's bit: no effect here */
		{0, 5, 1},
	};
	for (const auto &r : rows) {
		fn->set_word(0x48, r.ctrl);
		// The set-up lowers UDMA_mode in the drive record itself, so flags and modes are given
		// again for every row; otherwise the 2 left by the first row would be the starting point
		// of the second.
		chp->ch_drive[0].drive_flags = DRIVE_ATA | DRIVE_DMA | DRIVE_UDMA;
		chp->ch_drive[0].UDMA_mode = 5;
		chp->ch_drive[1].drive_flags = DRIVE_ATA | DRIVE_DMA | DRIVE_UDMA;
		chp->ch_drive[1].UDMA_mode = 1;
		(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
		EXPECT_EQ(chp->ch_drive[0].UDMA_mode, r.want0) << r.ctrl;
		EXPECT_EQ(chp->ch_drive[1].UDMA_mode, r.want1) << r.ctrl;
		// Drive 2 is the secondary's first drive, with its code at bits 8-11: mode 2 reads back as
		// 3, mode 5 as 6.
		EXPECT_EQ((fn->word(0x44) >> 8) & 0xf, (uint32_t)r.want0 + 1) << "the mode code of drive 2";
	}
}

} // namespace
