// The CMD PCI0640/0643-0649 member through the PCI IDE common code, over a fixture
// function: lines, capabilities and the shared queue of each chip, the data-timing and
// Ultra-DMA bytes written for every mode choice of both drives from the chip's tables,
// the cable rule, the disabled secondary and the latched interrupts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "pciide_chip_fixture.h"

#include "dev/ic/wdcvar.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/device.h"
#include "kern/systm.h"
#include "vorir/p5064var.h"

using namespace vx;

namespace {

// Attaches emulated CMD and Silicon Image functions through cmdide_ca and checks the registers
// against tables kept here. The mode tests work out the expected words drive by drive, call
// atac_set_modes once for the channel, then compare the words, the modes written back into the
// drives and the log in g_writes. Registers are primed again for every pair of choices, because a
// set-up changes both them and the drive records. The 0680 has a register block per channel and a
// clock that its set-up may switch, so it has a test and tables of its own.
auto &g_ports = pciidefix::ports;
auto &g_writes = pciidefix::writes;

constexpr uint32_t BM_BASE = 0x1000;

struct Cmd : pciidefix::Chip {
	// class_hi holds class, subclass and interface together: 0x010180 with revision 5 gives
	// 0x01018005.
	void plug(uint16_t product, uint8_t rev, uint32_t class_hi = 0x010180)
	{
		pcifix::FnDesc d;
		d.vendor = 0x1095;
		d.device = product;
		d.class_reg = class_hi << 8 | rev;
		d.command = PCI_COMMAND_IO_ENABLE;
		d.bars = {{0x10, 8, pcifix::BarKind::Io, 0x2000}, {0x14, 4, pcifix::BarKind::Io, 0x2010},
		    {0x18, 8, pcifix::BarKind::Io, 0x2020}, {0x1c, 4, pcifix::BarKind::Io, 0x2030},
		    {0x20, 16, pcifix::BarKind::Io, BM_BASE}};
		for (int r = 0x50; r < 0xc0; r += 4)
			d.writable[(uint8_t)r] = 0xffffffff;
		/* The secondary enabled unless a test says otherwise. */
		d.words[0x50] = 1u << 11;
		plug_desc(d);
	}
	void attach() { attach_as(cmdide_ca, "cmdide0"); }
	// Hides the base fixture's fresh() and plugs as well, so a loop needs one call per chip; the
	// caller still attaches, after any register priming.
	void fresh(uint16_t product, uint8_t rev, uint32_t class_hi = 0x010180)
	{
		TearDown();
		SetUp();
		plug(product, rev, class_hi);
	}
};


TEST_F(Cmd, ChipsTheirLinesAndCapabilities)
{
	// The 0646 is listed twice because its revision decides: 3 has no Ultra-DMA and gets its
	// Ultra-DMA bytes cleared, 5 has modes up to 2 and keeps them.
	struct {
		uint16_t product;
		uint8_t rev;
		const char *name;
		bool dma;
		int cap, udma_cap;
		bool own_queue;
		bool udma_bytes_cleared;
	} rows[] = {
		{0x0640, 1, "CMD Technology PCI0640", false, ATAC_CAP_DATA16, 0, false, false},
		{0x0643, 1, "CMD Technology PCI0643", true, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA, 0,
		    false, false},
		{0x0646, 3, "CMD Technology PCI0646", true, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA, 0,
		    false, true},
		{0x0646, 5, "CMD Technology PCI0646", true,
		    ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA, 2, false, false},
		{0x0648, 1, "CMD Technology PCI0648", true,
		    ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA, 4, false, false},
		{0x0649, 1, "CMD Technology PCI0649", true,
		    ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA, 5, true, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(testing::Message() << r.name << " rev " << (int)r.rev);
		fresh(r.product, r.rev);
		EXPECT_EQ(cmdide_ca.ca_match(nullptr, &cf, &pa), 2);
		// The top bytes, 0x73 and 0x7b, are the channels' Ultra-DMA bytes; the markers 0xab and
		// 0xcd show whether the attach cleared them.
		fn->set_word(0x70, 0xab000000);
		fn->set_word(0x78, 0xcd000300);
		attach();
		char rev[16];
		std::snprintf(rev, sizeof(rev), "0x%02x", r.rev);
		std::string want = std::string(": disk controller\n\ncmdide0: ") + r.name + " (rev. " + rev + ")\n" +
		    (r.dma ? "cmdide0: bus-master DMA support present\n" : "cmdide0: hardware does not support DMA\n") +
		    "cmdide0: primary channel wired to compatibility mode\n"
		    "cmdide0: secondary channel wired to compatibility mode\n";
		EXPECT_EQ(vxhost::console(), want);
		const ata_controller &atac = sc->sc_wdcdev.sc_atac;
		EXPECT_EQ(atac.atac_cap, r.cap);
		EXPECT_EQ(atac.atac_udma_cap, r.udma_cap);
		EXPECT_EQ(atac.atac_nchannels, 2);
		// A chip without DMA installs no mode hook, so the hook must be tested before it is
		// called.
		EXPECT_EQ(atac.atac_set_modes != nullptr, r.dma);
		EXPECT_EQ(sc->pciide_channels[1].ata_channel.ch_queue != sc->pciide_channels[0].ata_channel.ch_queue,
		    r.own_queue) << "the two channels share one queue except on the 0649";
		if (r.dma) {
			ASSERT_NE(sc->sc_wdcdev.irqack, nullptr);
			EXPECT_EQ(sc->sc_wdcdev.irqack == pciide_irqack, r.product == 0x0643)
			    << "the 0646-0649 clear their latched bits first";
			/* Byte 0x71 set to 1 at the end. */
			EXPECT_EQ((fn->word(0x70) >> 8) & 0xff, 1u);
		}
		EXPECT_EQ(fn->word(0x70) >> 24, r.udma_bytes_cleared ? 0u : 0xabu);
		EXPECT_EQ(fn->word(0x78) >> 24, r.udma_bytes_cleared ? 0u : 0xcdu);
	}
	// A product that is not in the driver's list scores 0 even with a matching vendor and class.
	fresh(0x0681, 1);
	EXPECT_EQ(cmdide_ca.ca_match(nullptr, &cf, &pa), 0);
}

TEST_F(Cmd, Sii0680Attach)
{
	plug(0x0680, 1);
	// All ones here and zeros in word 0x88 let the checks below see exactly which bits the attach
	// clears or sets.
	fn->set_word(0x80, 0xffffffff);
	fn->set_word(0x84, 0xffffffff);
	fn->set_word(0x88, 0);
	EXPECT_EQ(cmdide_ca.ca_match(nullptr, &cf, &pa), 2);
	attach();
	EXPECT_EQ(vxhost::console(), ": disk controller\n\ncmdide0: Silicon Image 0680 (rev. 0x01)\n"
	    "cmdide0: bus-master DMA support present\n"
	    "cmdide0: primary channel wired to compatibility mode\n"
	    "cmdide0: secondary channel wired to compatibility mode\n");
	ata_controller &atac = sc->sc_wdcdev.sc_atac;
	EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA);
	EXPECT_EQ(atac.atac_udma_cap, 6);
	EXPECT_EQ(sc->sc_wdcdev.irqack, pciide_irqack);
	EXPECT_NE(sc->pciide_channels[1].ata_channel.ch_queue, sc->pciide_channels[0].ata_channel.ch_queue);
	/* Bytes 0x80 and 0x84 cleared, bit 0 of 0x8a set. */
	EXPECT_EQ(fn->word(0x80), 0xffffff00u);
	EXPECT_EQ(fn->word(0x84), 0xffffff00u);
	EXPECT_EQ(fn->word(0x88), 0x00010000u);
	/* The channels' default timing bytes at offsets 2-15 of their blocks. */
	const uint8_t defaults[14] = {0x8a, 0x32, 0x8a, 0x32, 0x8a, 0x32, 0x92, 0x43, 0x92, 0x43, 0x09,
	    0x40, 0x09, 0x40};
	for (int ch = 0; ch < 2; ch++)
		for (int i = 0; i < 14; i++) {
			// The blocks start at 0xa0 and 0xb0. Bytes are stored low first, so 0x8a, 0x32 is the
			// word 0x328a, the PIO 0 entry of sii_pio, and both drives of a channel start out with
			// it.
			int reg = 0xa2 + 16 * ch + i;
			EXPECT_EQ((fn->word(reg & ~3) >> (8 * (reg & 3))) & 0xff, defaults[i]) << std::hex << reg;
		}
	/* Not classed IDE: interface 0x0f. */
	fresh(0x0680, 1, 0x018000);
	// A failed mapping is enough, since the test looks for just the line that shows native mode.
	host->pc()->pc_intr_map = [](void *, void *) { return 1; };
	attach();
	EXPECT_NE(vxhost::console().find("cmdide0: primary channel configured to native-PCI mode\n"),
	    std::string::npos) << vxhost::console();
}

/* The 0680's timing words and Ultra-DMA codes by mode. */
const uint16_t sii_pio[] = {0x328a, 0x2283, 0x1104, 0x10c3, 0x10c1};
// A whole word per mode, placed in the low half for drive 0 and the high half for drive 1, as with
// sii_pio.
const uint16_t sii_dma[] = {0x2208, 0x10c2, 0x10c1};
const uint8_t sii_fast[] = {0x0f, 0x0b, 0x07, 0x06, 0x03, 0x02, 0x01};
// One entry shorter than sii_fast: there is no slow code for mode 6, so it needs the fast clock or
// drops to 5.
const uint8_t sii_slow[] = {0x0c, 0x07, 0x05, 0x04, 0x02, 0x01};

/* Whether setting bit 0 of byte 0x8a brings the fast clock up (bits 4-5). */
bool g_clock_comes_up;

TEST_F(Cmd, Sii0680SetupEveryModeBothDrives)
{
	// Fast has the clock up already, Slow never gets it, and SlowUntilAsked gets it when the
	// driver asks by setting bit 0 of byte 0x8a.
	enum Clock { Fast, Slow, SlowUntilAsked };
	for (Clock clock : {Fast, Slow, SlowUntilAsked}) {
		for (bool cable80 : {true, false}) {
			SCOPED_TRACE(testing::Message() << "clock " << clock << " cable80 " << cable80);
			fresh(0x0680, 1);
			attach();
			pciidefix::fake_dma_tables(sc);
			g_clock_comes_up = clock == SlowUntilAsked;
			// Plays the chip's side: a write with bit 16 of word 0x88 set, which is bit 0 of byte
			// 0x8a, makes bit 20 read back as set. The lambda captures nothing and takes its
			// switch from the global.
			fn->on_write = [](pcifix::Function &me, uint8_t reg, uint32_t v) {
				if (reg == 0x88 && g_clock_comes_up && (v & 0x10000))
					me.set_word(0x88, v | 0x100000);
			};
			for (int channel = 0; channel < 2; channel++) {
				for (const pciidefix::Choice &c0 : pciidefix::every_choice()) {
					for (const pciidefix::Choice &c1 : pciidefix::every_choice()) {
						const pciidefix::Choice cs[2] = {c0, c1};
						// An earlier pair may have brought the clock up, so its starting state is
						// put back every time.
						fn->set_word(0x88, clock == Fast ? 0x100000 : 0);
						int block = 0xa0 + 16 * channel;
						// Bit 0 of the block's first byte reports the 80-wire cable.
						fn->set_word(block, cable80 ? 1 : 0);
						fn->set_word(block + 4, 0);
						fn->set_word(block + 8, 0);
						// Ones in the Ultra-DMA word show that just the low byte of a drive's half
						// changes.
						fn->set_word(block + 12, 0xffffffff);
						fn->set_word(0x80 + 4 * channel, 0xcc);
						ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
						chp->ch_ndrive = 2;
						// The mode byte has two bits per drive, at 0-1 and 4-5, and 0xcc fills the
						// bits around them, which must survive. Ultra-DMA on drive 0 and PIO on
						// drive 1 give 0xcc | 0x03 | 0x10 = 0xdf.
						uint32_t want_mode = 0xcc, want4 = 0, want8 = 0, want12 = 0xffffffff;
						uint8_t want_status = 0;
						// Carried from drive 0 to drive 1, because the clock belongs to the chip.
						// With SlowUntilAsked, modes 6 then 5 give codes 0x01 and 0x02, but 5 then
						// 6 give 0x01 and 0x01, as drive 0 was coded before the clock rose.
						bool fast = clock == Fast;
						int want_udma[2] = {-1, -1};
						for (int d = 0; d < 2; d++) {
							pciidefix::give(chp->ch_drive[d], cs[d]);
							int sh = 4 * d;
							switch (cs[d].kind) {
							case pciidefix::UDMA: {
								// The cable limit comes before the clock question, so mode 6 on a
								// 40-wire cable becomes 2 and never asks for the fast clock.
								int m = cs[d].mode > 2 && !cable80 ? 2 : cs[d].mode;
								if (m == 6 && !fast) {
									if (clock == SlowUntilAsked)
										fast = true;
									else
										m = 5;
								}
								uint8_t code = fast ? sii_fast[m] : sii_slow[m];
								// Drive 1 in mode 2 on the fast clock writes 0xc0 | 0x07 into bits
								// 16-23, giving 0xffc7ffff.
								want12 = (want12 & ~(0xffu << (16 * d))) | (0xc0u | code) << (16 * d);
								want_mode = (want_mode & ~(3u << sh)) | 3u << sh;
								want_status |= (uint8_t)(0x20 << d);
								want_udma[d] = m;
								break;
							}
							case pciidefix::DMA:
								want8 |= (uint32_t)sii_dma[cs[d].mode] << (16 * d);
								want_mode = (want_mode & ~(3u << sh)) | 2u << sh;
								want_status |= (uint8_t)(0x20 << d);
								break;
							case pciidefix::PIO:
								want4 |= (uint32_t)sii_pio[cs[d].mode] << (16 * d);
								want_mode = (want_mode & ~(3u << sh)) | 1u << sh;
								break;
							}
						}
						g_writes.clear();
						(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
						SCOPED_TRACE(testing::Message() << "channel " << channel << " " << c0.kind << "/"
						    << c0.mode << " " << c1.kind << "/" << c1.mode);
						EXPECT_EQ(fn->word(0x80 + 4 * channel), want_mode);
						EXPECT_EQ(fn->word(block + 4), want4);
						EXPECT_EQ(fn->word(block + 8), want8);
						EXPECT_EQ(fn->word(block + 12), want12);
						for (int d = 0; d < 2; d++)
							if (want_udma[d] >= 0) {
								EXPECT_EQ(chp->ch_drive[d].UDMA_mode, want_udma[d]) << d;
							}
						std::vector<std::pair<uint32_t, uint8_t>> want_w;
						if (want_status)
							want_w.push_back({BM_BASE + 8 * channel + 2, want_status});
						// An ASSERT ends the test at the first wrong pair instead of repeating one
						// failure across the remaining combinations.
						ASSERT_EQ(g_writes, want_w);
					}
				}
			}
		}
	}
}

TEST_F(Cmd, DisabledSecondaryAndLatchedInterrupts)
{
	plug(0x0646, 5);
	// Clears the enable bit that plug sets, so this must run before the attach reads it.
	fn->set_word(0x50, 0);
	attach();
	EXPECT_NE(vxhost::console().find("cmdide0: secondary channel ignored (disabled)\n"), std::string::npos);
	EXPECT_NE(sc->pciide_channels[1].ata_channel.ch_flags & ATACH_DISABLED, 0);
	/* The acknowledge hook rewrites the latched word, then the bus-master status. */
	fn->set_word(0x54, 0x10000000);
	fn->writes.clear();
	g_writes.clear();
	// Port 0x100a is the secondary's status; the acknowledge writes the same 0x04 back.
	g_ports[BM_BASE + 8 + 2] = 0x04;
	(*sc->sc_wdcdev.irqack)(&sc->pciide_channels[1].ata_channel);
	ASSERT_FALSE(fn->writes.empty());
	// The latched word must be written first and with the value that was read.
	EXPECT_EQ(fn->writes[0], (std::pair<uint8_t, uint32_t>{0x54, 0x10000000}));
	EXPECT_EQ(g_writes, (std::vector<std::pair<uint32_t, uint8_t>>{{BM_BASE + 8 + 2, 0x04}}));
}

/* The chips' timing tables. */
const uint8_t pio_tim[] = {0xa9, 0x57, 0x44, 0x32, 0x3f};
// DMA bytes replace the PIO byte in the same timing register, so a drive has one or the other.
const uint8_t dma_tim[] = {0x87, 0x32, 0x3f};
// Codes repeat across the range: modes 1 and 3 both use 2, and modes 2 and 4 both use 1. The
// separate bit 2 + d, clear for modes 3 and up, tells them apart.
const uint8_t udma_code[] = {3, 2, 1, 2, 1, 0};

enum Kind { PIO, DMA, UDMA };
// Adds a PIO mode to each choice, because on these chips it can lower the DMA mode; for a PIO
// choice the field is not used.
struct Choice {
	Kind kind;
	int mode;
	int pio = 4;
};

TEST_F(Cmd, SetupEveryModeBothDrives)
{
	// 5 PIO, 9 DMA and 7 Ultra-DMA choices make 21, so 441 pairs run for each chip, channel and
	// cable.
	std::vector<Choice> choices;
	for (int m = 0; m <= 4; m++)
		choices.push_back({PIO, m});
	for (int m = 0; m <= 2; m++)
		for (int p : {0, 3, 4})
			choices.push_back({DMA, m, p});
	for (int m = 0; m <= 6; m++)
		choices.push_back({UDMA, m, 4});
	struct {
		uint16_t product;
		uint8_t rev;
		int udma_cap;	/* 0: no Ultra-DMA */
	} chips[] = {{0x0643, 1, 0}, {0x0646, 5, 2}, {0x0649, 1, 5}};
	// Written out because the last register, 0x5b, does not follow the step of two seen on the
	// primary.
	const uint8_t tim_reg[2][2] = {{0x54, 0x56}, {0x58, 0x5b}};
	for (const auto &chip : chips) {
		SCOPED_TRACE(chip.product);
		fresh(chip.product, chip.rev);
		attach();
		ASSERT_TRUE(sc->sc_dma_ok);
		pciidefix::fake_dma_tables(sc);
		for (int channel = 0; channel < 2; channel++) {
			for (bool cable80 : {true, false}) {
				// Bit 8 of word 0x78 reports an 80-wire cable on the primary, bit 9 on the
				// secondary.
				fn->set_word(0x78, cable80 ? 1u << (8 + channel) : 0);
				for (const Choice &c0 : choices) {
					for (const Choice &c1 : choices) {
						const Choice cs[2] = {c0, c1};
						ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
						chp->ch_ndrive = 2;
						/* The channel's Ultra-DMA byte starts with every bit set but 2 and 3. */
						uint8_t ubyte_reg = (uint8_t)(0x70 + 8 * channel);
						// Only the top byte is replaced. For the secondary this is the very word
						// that holds the cable bits, so overwriting all of it would lose the cable
						// set above.
						fn->set_word(ubyte_reg, (fn->word(ubyte_reg) & 0x00ffffffu) | 0xf3000000u);
						uint8_t want_udma = 0xf3, want_status = 0;
						uint8_t want_tim[2];
						int want_dma[2] = {-1, -1}, want_umode[2] = {-1, -1};
						for (int d = 0; d < 2; d++) {
							ata_drive_datas &dv = chp->ch_drive[d];
							dv.drive_flags = DRIVE_ATA;
							dv.PIO_mode = (uint8_t)(cs[d].kind == PIO ? cs[d].mode : cs[d].pio);
							// An Ultra-DMA choice leaves DMA mode 0 here, which is the mode it
							// falls back to on the 0643: timing byte 0x87.
							dv.DMA_mode = (uint8_t)(cs[d].kind == DMA ? cs[d].mode : 0);
							dv.UDMA_mode = (uint8_t)(cs[d].kind == UDMA ? cs[d].mode : 0);
							Kind k = cs[d].kind;
							if (k == DMA)
								dv.drive_flags |= DRIVE_DMA;
							if (k == UDMA)
								dv.drive_flags |= DRIVE_DMA | DRIVE_UDMA;
							if (k == UDMA && chip.udma_cap == 0)
								k = DMA;	/* no Ultra-DMA: the drive runs its DMA mode */
							// An Ultra-DMA drive keeps this PIO byte; a DMA drive overwrites it
							// below.
							want_tim[d] = pio_tim[dv.PIO_mode];
							if (k == UDMA) {
								int m = cs[d].mode > 2 && !cable80 ? 2 : cs[d].mode;
								want_umode[d] = m;
								// Modes 3 and up clear the drive's bit 2 + d. Lower modes set it,
								// but just on a chip that goes beyond mode 2; the 0646 leaves it
								// alone.
								if (m >= 3)
									want_udma &= (uint8_t)~(1u << (2 + d));
								else if (chip.udma_cap >= 3)
									want_udma |= (uint8_t)(1u << (2 + d));
								// On the 0649 with an 80-wire cable, drive 0 in mode 5 turns 0xf3
								// into 0xc3; drive 1 in mode 2 then sets bit 3 and code 1, giving
								// 0x4b.
								want_udma = (uint8_t)((want_udma & ~(3u << (4 + 2 * d))) |
								    udma_code[std::min(m, 5)] << (4 + 2 * d));
								want_status |= (uint8_t)(0x20 << d);
							} else if (k == DMA) {
								// A DMA drive turns its Ultra-DMA enable, bit d, off; the 0643 has
								// no such byte to change.
								if (chip.udma_cap != 0)
									want_udma &= (uint8_t)~(1u << d);
								int m = dv.DMA_mode;
								// The DMA mode may not run ahead of PIO: mode 2 with PIO 3 drops
								// to 1 and byte 0x32. PIO below 3 does not limit it, so mode 2
								// with PIO 0 stays at 2.
								if (dv.PIO_mode >= 3 && dv.PIO_mode < m + 2)
									m = dv.PIO_mode - 2;
								want_dma[d] = m;
								want_tim[d] = dma_tim[m];
								want_status |= (uint8_t)(0x20 << d);
							}
						}
						g_writes.clear();
						(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
						SCOPED_TRACE(testing::Message() << "channel " << channel << " cable80 " << cable80
						    << " " << c0.kind << "/" << c0.mode << "/" << c0.pio << " " << c1.kind << "/"
						    << c1.mode << "/" << c1.pio);
						for (int d = 0; d < 2; d++) {
							uint8_t reg = tim_reg[channel][d];
							EXPECT_EQ((fn->word(reg & ~3) >> (8 * (reg & 3))) & 0xff, want_tim[d]) << d;
							// -1 marks a mode that this choice does not settle, and the check is
							// skipped.
							if (want_dma[d] >= 0) {
								EXPECT_EQ(chp->ch_drive[d].DMA_mode, want_dma[d]) << d;
							}
							if (want_umode[d] >= 0) {
								EXPECT_EQ(chp->ch_drive[d].UDMA_mode, want_umode[d]) << d;
							}
						}
						// Checked in one comparison for both drives, including the bits a PIO
						// drive must leave as they were.
						EXPECT_EQ(fn->word(ubyte_reg) >> 24, want_udma);
						std::vector<std::pair<uint32_t, uint8_t>> want_w;
						if (want_status)
							want_w.push_back({BM_BASE + 8 * channel + 2, want_status});
						ASSERT_EQ(g_writes, want_w);
					}
				}
			}
		}
	}
}

} // namespace
