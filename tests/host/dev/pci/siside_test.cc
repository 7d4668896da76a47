// The SiS member through the PCI IDE common code, over a fixture function: the IDE type
// told by the host bridge (and the 96x south bridge's re-identification), the attach
// lines and capabilities, the SiS 180, and the timing words written for every mode
// choice of both drives on every IDE type, from the chips' tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host.h"
#include "pciide_chip_fixture.h"

#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/device.h"
#include "kern/systm.h"

using namespace vx;
using pciidefix::Choice;

namespace {

// Log of bus-master register writes as address and byte pairs, filled by the fixture and compared
// whole after each mode change.
auto &g_writes = pciidefix::writes;

constexpr uint32_t BM_BASE = 0x1000;
// Bit 17 enables the primary channel and bit 18 the secondary.
constexpr uint32_t BOTH_ENABLED = 3u << 17;

// Plugs an IDE function with chosen identity and register contents, then runs the driver's match
// or attach on it. Companion functions that decide the chip type must be added between plug() and
// attach().
struct Sis : pciidefix::Chip {
	void plug(uint16_t product, uint8_t rev, uint32_t ctrl0 = BOTH_ENABLED)
	{
		pcifix::FnDesc d;
		d.vendor = 0x1039;
		d.device = product;
		// Interface 0x8a has the bus-master bit set and both channels in compatibility mode, which
		// the expected console lines repeat. The low byte is the revision.
		d.class_reg = 0x01018a00u | rev;
		d.command = PCI_COMMAND_IO_ENABLE;
		d.bars = {{0x20, 16, pcifix::BarKind::Io, BM_BASE}};
		// Makes words 0x40 to 0x7c fully writable, so whatever the driver stores there can be read
		// back.
		for (uint8_t r = 0x40; r < 0x80; r += 4)
			d.writable[r] = 0xffffffff;
		d.words[0x48] = ctrl0;
		// These two words start with bits already set, so that clearing them shows as well as
		// setting: type 5 must take 0x50 from 0x08080808 to 0x08000800, and some bridges must
		// clear bit 31 of 0x54.
		d.words[0x50] = 0x08080808;
		d.words[0x54] = 0x80000000;
		plug_desc(d);
	}
	int match() { return siside_ca.ca_match(nullptr, &cf, &pa); }
	void attach() { attach_as(siside_ca, "siside0"); }
	/* The SiS 96x south bridge's ISA function: it shows product 0x0963 while bit 6 of its
	   word 0x40 is set, when reident is true. */
	pcifix::Function &south(uint8_t rev, bool reident)
	{
		pcifix::Function &f = companion(2, 0x1039, 0x0008, 0x06010000u | rev);
		if (reident)
			f.on_write = [](pcifix::Function &me, uint8_t reg, uint32_t v) {
				// Word 0 holds product and vendor, so a driver that sets bit 6 and reads the
				// identification again sees 0x0963, and sees 0x0008 once the bit is cleared.
				if (reg == 0x40)
					me.set_word(0, (v & 0x40) ? 0x09631039u : 0x00081039u);
			};
		return f;
	}
};

const std::string head = ": disk controller\n\n";

TEST_F(Sis, Match)
{
	for (auto [vendor, product, score] : {std::tuple{0x1039, 0x5513, 2}, {0x1039, 0x0180, 2},
	    {0x1039, 0x5518, 0}, {0x1039, 0x0630, 0}, {0x1106, 0x5513, 0}}) {
		fresh();
		pcifix::FnDesc d;
		d.vendor = (uint16_t)vendor;
		d.device = (uint16_t)product;
		// RAID class instead of IDE: the score of 2 must come from vendor and product alone.
		d.class_reg = 0x01040000;
		plug_desc(d);
		EXPECT_EQ(match(), score) << std::hex << vendor << ":" << product;
	}
}

TEST_F(Sis, IdeTypeByHostBridge)
{
	// One row per way to a chip type. A known host bridge decides first, with the south bridge's
	// revision or new identity where it matters; otherwise the IDE function's own revision does,
	// as in the last row, where bridge 0x0661 has a south bridge that keeps its old product.
	struct {
		int bridge;	/* host bridge product at device 0; -1 none */
		uint8_t bridge_rev;
		int south_rev;	/* the 0x0008 function's revision; -1 none */
		bool reident;
		uint8_t ide_rev;
		const char *name;
		int type, udma;
	} rows[] = {
		{0x0630, 0x00, -1, false, 0, "630", 1, 4},
		{0x0630, 0x30, -1, false, 0, "630S", 3, 5},	/* the last matching row wins */
		{0x0530, 0x00, -1, false, 0, "530", 1, 4},
		{0x0730, 0x00, -1, false, 0, "730", 2, 5},
		{0x0735, 0x00, -1, false, 0, "735", 3, 5},
		{0x0745, 0x00, -1, false, 0, "745", 3, 5},
		{0x0640, 0x00, 0x10, false, 0, "640", 4, 4},	/* south bridge above 0x0f */
		{0x0646, 0x00, 0x0f, false, 0, "645DX", 3, 6},
		{0x0755, 0x00, -1, false, 0, "755", 3, 6},
		{0x0741, 0x00, 0x20, false, 0, "741", 4, 5},
		{0x0661, 0x00, 0x10, true, 0, "963", 5, 6},	/* re-identified south bridge */
		{-1, 0, -1, false, 0xc0, "5597/5598", 0, 0},
		{-1, 0, -1, false, 0xd0, "5597/5598", 1, 2},
		{0x0661, 0x00, 0x10, false, 0xd0, "5597/5598", 1, 2},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		fresh();
		plug(0x5513, r.ide_rev);
		if (r.bridge >= 0)
			companion(0, 0x1039, (uint16_t)r.bridge, 0x06000000u | r.bridge_rev);
		pcifix::Function *sb = r.south_rev >= 0 ? &south((uint8_t)r.south_rev, r.reident) : nullptr;
		// A start value with bit 6 clear, so the end value shows whether the probe bit was left on
		// (0x52) or taken back (0x12).
		if (sb)
			sb->set_word(0x40, 0x12);
		attach();
		char rev[8];
		std::snprintf(rev, sizeof rev, "0x%02x", r.ide_rev);
		EXPECT_EQ(vxhost::console(), head + "siside0: Silicon Integrated Systems " + r.name +
		    " IDE controller (rev. " + rev + ")\n"
		    "siside0: bus-master DMA support present\n"
		    "siside0: primary channel configured to compatibility mode\n"
		    "siside0: secondary channel configured to compatibility mode\n");
		ata_controller &atac = sc->sc_wdcdev.sc_atac;
		EXPECT_EQ(sc->sc_chip_type, r.type);
		EXPECT_EQ(atac.atac_udma_cap, r.udma);
		// Type 0 has no Ultra-DMA, so its capability bit must be missing too, not just the mode
		// limit 0.
		EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA |
		    (r.type ? ATAC_CAP_UDMA : 0));
		EXPECT_EQ(sc->sc_wdcdev.irqack, pciide_irqack);
		/* The set-up bytes of each type. */
		uint32_t w48 = BOTH_ENABLED, w50 = 0x08080808;
		// Types 0 to 2 add bits in word 0x50, giving 0x080d0808; types 3 and 4 set bit 8 of word
		// 0x48, giving 0x00060100; type 5 clears bits 3 and 19 of word 0x50.
		if (r.type <= 2)
			w50 |= 0x0d0000;
		else if (r.type <= 4)
			w48 |= 0x0100;
		else
			w50 = 0x08000800;
		EXPECT_EQ(fn->word(0x48), w48);
		EXPECT_EQ(fn->word(0x50), w50);
		/* Bit 31 of word 0x54 is cleared for the rows of type 6 only. */
		bool south_row = r.bridge == 0x0640 || r.bridge == 0x0646 || r.bridge == 0x0741 ||
		    r.bridge == 0x0755;
		EXPECT_EQ(fn->word(0x54), south_row ? 0u : 0x80000000u);
		if (sb) {
			/* Bit 6 stays on only when the new identification was taken. */
			EXPECT_EQ(sb->word(0x40), r.reident ? 0x52u : 0x12u);
		}
	}
}

TEST_F(Sis, ChannelEnables)
{
	// Primary alone, secondary alone, then neither; the rows above already attach with both
	// enabled.
	for (uint32_t ctrl : {1u << 17, 1u << 18, 0u}) {
		fresh();
		plug(0x5513, 0xd0, ctrl);
		attach();
		std::string want = head + "siside0: Silicon Integrated Systems 5597/5598 IDE controller "
		    "(rev. 0xd0)\n"
		    "siside0: bus-master DMA support present\n"
		    "siside0: primary channel configured to compatibility mode\n";
		// A disabled channel still prints its mode line first, so the "ignored" line has to follow
		// directly after it in the exact comparison.
		if (!(ctrl & (1u << 17)))
			want += "siside0: primary channel ignored (disabled)\n";
		want += "siside0: secondary channel configured to compatibility mode\n";
		if (!(ctrl & (1u << 18)))
			want += "siside0: secondary channel ignored (disabled)\n";
		EXPECT_EQ(vxhost::console(), want) << ctrl;
	}
}

TEST_F(Sis, Sis180SerialAta)
{
	pcifix::FnDesc d;
	d.vendor = 0x1039;
	d.device = 0x0180;
	d.class_reg = 0x01040003;	/* RAID-classed, interface 0: 0x85 */
	d.command = PCI_COMMAND_IO_ENABLE;
	d.bars = {{0x20, 16, pcifix::BarKind::Io, BM_BASE}};
	plug_desc(d);
	// The channels are in native mode but the function has no BAR besides the bus-master one.
	// Failing the interrupt mapping ends each channel's set-up with a known message, and attach
	// must still go on to the second channel.
	host->pc()->pc_intr_map = [](void *, void *) { return 1; };
	attach();
	EXPECT_EQ(vxhost::console(), head +
	    "siside0: Silicon Integrated Systems 180/96X SATA controller (rev. 0x03)\n"
	    "siside0: bus-master DMA support present\n"
	    "siside0: primary channel wired to native-PCI mode\n"
	    "siside0: couldn't map native-PCI interrupt\n"
	    "siside0: secondary channel wired to native-PCI mode\n"
	    "siside0: couldn't map native-PCI interrupt\n");
	EXPECT_EQ(sc->sc_wdcdev.sc_atac.atac_set_modes, sata_setup_channel);
	EXPECT_EQ(sc->sc_wdcdev.sc_atac.atac_udma_cap, 6);
}

/* The chips' tables, by mode. */
const uint8_t pio_act[] = {0xc, 6, 4, 3, 3};
const uint8_t pio_rec[] = {0xb, 7, 4, 3, 1};
// Type 1 and 2 codes, four bits wide with the top bit set in each. There is no entry for mode 6,
// so row() serves it with the last one.
const std::vector<uint32_t> udma12 = {0xf, 0xd, 0xb, 0xa, 9, 8};
// Type 3 and 4 codes fill a whole byte, with bit 7 set in each entry.
const std::vector<uint32_t> udma3 = {0x8b, 0x87, 0x85, 0x84, 0x82, 0x81};
const std::vector<uint32_t> udma4 = {0x8f, 0x8a, 0x87, 0x85, 0x83, 0x82, 0x81};
// On type 5 each drive has a 32-bit word of its own, so these are complete register values, not
// fields to be shifted.
const uint32_t pio96[] = {0x28269008, 0x0c266008, 0x04263008, 0x0c0a3008, 0x05093008};
const uint32_t dma96[] = {0x22196008, 0x0c0a3008, 0x05093008};
// Combined with the PIO 4 word: mode 0 gives 0x05093008 | 0x9f4 = 0x050939fc.
const uint32_t udma96[] = {0x9f4, 0x64a, 0x474, 0x254, 0x234, 0x224, 0x214};

// Looks up a mode's code and clamps to the last entry, so asking for mode 6 from a six-entry table
// gives mode 5's code. The table must not be empty.
uint32_t
row(const std::vector<uint32_t> &t, int mode)
{
	return t[mode < (int)t.size() ? mode : t.size() - 1];
}

/* Plugs and attaches a chip of the given IDE type. */
void
plug_type(Sis &t, int type)
{
	// Indexed by IDE type, so entry n must lead the driver to type n; the caller asserts it. Type
	// 0 has no bridge and relies on IDE revision 0xc0, and type 5 needs the south bridge that
	// re-identifies itself.
	struct {
		int bridge, south;
		uint8_t ide_rev;
	} how[] = {{-1, -1, 0xc0}, {0x0630, -1, 0}, {0x0730, -1, 0}, {0x0633, -1, 0},
	    {0x0640, 0x10, 0}, {0x0661, 0x10, 0}};
	t.plug(0x5513, how[type].ide_rev);
	if (how[type].bridge >= 0)
		t.companion(0, 0x1039, (uint16_t)how[type].bridge, 0x06000000);
	if (how[type].south >= 0)
		t.south((uint8_t)how[type].south, type == 5);
	t.attach();
}

// Works out the expected registers, drive fields and bus-master writes for each pair of drive
// choices, then calls the driver's mode setter once and compares them all.
TEST_F(Sis, SetupEveryModeBothDrives)
{
	for (int type = 0; type <= 5; type++) {
		for (bool cable40 : {false, true}) {
			SCOPED_TRACE(testing::Message() << "type " << type << " 40-wire " << cable40);
			fresh();
			plug_type(*this, type);
			ASSERT_EQ(sc->sc_chip_type, type);
			ASSERT_TRUE(sc->sc_dma_ok);
			pciidefix::fake_dma_tables(sc);
			// With bit 30 of word 0x54 set, the 96x timing words are expected at 0x70 and up
			// instead of 0x40 and up. Tying it to the 40-wire pass covers both sets without
			// another loop.
			bool alt = type == 5 && cable40;	/* the other register set, checked once */
			for (int channel = 0; channel < 2; channel++) {
				uint32_t w48 = fn->word(0x48) & ~0x30u, w50 = fn->word(0x50) & ~0x80800000u;
				// Bit 4 marks a 40-wire cable on channel 0 and bit 5 on channel 1.
				if (cable40 && type < 5)
					w48 |= 0x10u << channel;
				if (cable40 && type == 5)
					w50 |= 0x8000u << (16 * channel);
				fn->set_word(0x48, w48);
				fn->set_word(0x50, w50);
				fn->set_word(0x54, alt ? 0x40000000 : 0);
				for (const Choice &c0 : pciidefix::every_choice()) {
					for (const Choice &c1 : pciidefix::every_choice()) {
						const Choice cs[2] = {c0, c1};
						ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
						chp->ch_ndrive = 2;
						fn->set_word(0x40 + 4 * channel, 0xdeadbeef);	/* rebuilt from 0 */
						uint32_t want_tim = 0, want96[2] = {};
						uint8_t want_status = 0;
						int want_pio[2], want_udma[2];
						uint16_t want_flags[2];
						for (int d = 0; d < 2; d++) {
							pciidefix::give(chp->ch_drive[d], cs[d]);
							// Drive 0's timing is in the low half of the channel's word and drive
							// 1's in the high half.
							int a = 16 * d;
							// An Ultra-DMA drive keeps these defaults for PIO, so its register
							// commands run at PIO 4 timing.
							int pio = 4, udma = 0;
							want_flags[d] = 0;
							// Type 0 can't do Ultra-DMA, so there such a drive falls through to
							// the next branch and is expected to run DMA 2.
							if (cs[d].kind == pciidefix::UDMA && type != 0) {
								udma = cs[d].mode;
								// Modes above 2 need an 80-wire cable, so on a 40-wire one a
								// request for mode 5 is expected to end as mode 2, both in the
								// register and in UDMA_mode.
								if (cable40 && udma > 2)
									udma = 2;
								if (type <= 2)
									want_tim |= row(udma12, udma) << (a + 12);
								else if (type == 3)
									want_tim |= row(udma3, udma) << (a + 8);
								else if (type == 4)
									want_tim |= row(udma4, udma) << (a + 8);
								want96[d] = udma96[udma < 7 ? udma : 6] | pio96[4];
								// The bus-master status byte marks drive 0 as DMA capable with
								// 0x20 and drive 1 with 0x40; two DMA drives give 0x60.
								want_status |= (uint8_t)(0x20 << d);
								want_flags[d] = DRIVE_UDMA;
							} else if (cs[d].kind != pciidefix::PIO) {
								int dma = cs[d].kind == pciidefix::DMA ? cs[d].mode : 2;
								/* PIO 4 follows DMA + 2; a DMA 0 drive runs PIO 0 timing on
								   the per-channel types, PIO 2 on the 96x. */
								pio = dma + 2 < 4 ? dma + 2 : 4;
								if (dma == 0 && type != 5)
									pio = 0;
								want96[d] = dma96[dma];
								want_status |= (uint8_t)(0x20 << d);
								want_flags[d] = DRIVE_DMA;
							} else {
								pio = cs[d].mode;
								want96[d] = pio96[pio];
							}
							// The older types keep active time at bit 8 and recovery at bit 0, the
							// later ones at bits 4 and 0. Drive 0 with Ultra-DMA 2 and PIO 4 gives
							// 0xb301 on type 1 and 0x8531 on type 3. Type 5 computes this too but
							// compares want96 instead.
							if (type <= 2)
								want_tim |= (uint32_t)pio_act[pio] << (a + 8) |
								    (uint32_t)pio_rec[pio] << a;
							else
								want_tim |= (uint32_t)pio_act[pio] << (a + 4) |
								    (uint32_t)pio_rec[pio] << a;
							want_pio[d] = pio;
							want_udma[d] = udma;
						}
						// Emptied just before the call, so that the log and the console hold
						// nothing but what the mode setter produced.
						g_writes.clear();
						vxhost::console_clear();
						(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
						SCOPED_TRACE(testing::Message() << "channel " << channel << " choices "
						    << c0.kind << "/" << c0.mode << " " << c1.kind << "/" << c1.mode);
						if (type < 5) {
							EXPECT_EQ(fn->word(0x40 + 4 * channel), want_tim);
						} else {
							// Each channel takes two words, one per drive: channel 1 is at 0x48
							// and 0x4c, or at 0x78 and 0x7c in the other set.
							int base = alt ? 0x70 : 0x40;
							EXPECT_EQ(fn->word(base + 8 * channel), want96[0]);
							EXPECT_EQ(fn->word(base + 8 * channel + 4), want96[1]);
						}
						std::vector<std::pair<uint32_t, uint8_t>> want_w;
						// One write covers both drives, at 0x1002 or 0x100a. With two PIO drives
						// no write may happen at all.
						if (want_status)
							want_w.push_back({BM_BASE + 8 * channel + 2, want_status});
						EXPECT_EQ(g_writes, want_w);
						EXPECT_EQ(vxhost::console(), "");
						for (int d = 0; d < 2; d++) {
							const ata_drive_datas &dv = chp->ch_drive[d];
							EXPECT_EQ(dv.drive_flags & (DRIVE_DMA | DRIVE_UDMA), want_flags[d]) << d;
							EXPECT_EQ(dv.PIO_mode, want_pio[d]) << d;
							// For other drives UDMA_mode is not part of what is checked.
							if (want_flags[d] == DRIVE_UDMA) {
								EXPECT_EQ(dv.UDMA_mode, want_udma[d]) << d;
							}
						}
					}
				}
			}
		}
	}
}

} // namespace
