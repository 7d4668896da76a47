// The HighPoint IDE member through the PCI IDE common code, over a fixture function: the
// model lines, channels and capabilities of each chip, the timing word written for every
// mode choice of both drives from the chip set's tables, the cable and DMA rules, the
// disabled channel and the interrupt routine.
#include <gtest/gtest.h>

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

auto &g_ports = pciidefix::ports;
auto &g_writes = pciidefix::writes;

// Must match the 0x20 BAR in plug(). The primary's status register is at this base plus 2 and the
// secondary's at plus 10.
constexpr uint32_t BM_BASE = 0x1000;

struct Hpt : pciidefix::Chip {
	// class_hi is the class register without its revision byte: 0x010180 with revision 3 gives
	// 0x01018003. The revision matters because product 0x0004 covers several chips that differ in
	// nothing else here.
	void plug(uint16_t product, uint8_t rev, uint32_t class_hi = 0x010180)
	{
		pcifix::FnDesc d;
		d.vendor = 0x1103;
		d.device = product;
		d.class_reg = class_hi << 8 | rev;
		d.command = PCI_COMMAND_IO_ENABLE;
		d.bars = {{0x10, 8, pcifix::BarKind::Io, 0x2000}, {0x14, 4, pcifix::BarKind::Io, 0x2010},
		    {0x18, 8, pcifix::BarKind::Io, 0x2020}, {0x1c, 4, pcifix::BarKind::Io, 0x2030},
		    {0x20, 16, pcifix::BarKind::Io, BM_BASE}};
		// Registers 0x40 to 0x5f hold the timing words, the channel enables and the cable byte;
		// the mask lets the driver's writes there stick so tests can read them back.
		for (uint8_t r = 0x40; r < 0x60; r += 4)
			d.writable[r] = 0xffffffff;
		/* Both channels enabled unless a test says otherwise. */
		d.words[0x50] = 0x04;
		d.words[0x54] = 0x04;
		plug_desc(d);
	}
	void attach() { attach_as(hptide_ca, "hptide0"); }
	// Gives a test that walks several chips a new device for each one; attach() is left to the
	// caller, who may want to seed registers first.
	void fresh(uint16_t product, uint8_t rev, uint32_t class_hi = 0x010180)
	{
		TearDown();
		SetUp();
		plug(product, rev, class_hi);
	}
};

TEST_F(Hpt, ChipsTheirLinesAndCapabilities)
{
	struct {
		uint16_t product;
		uint8_t rev;
		const char *model;
		int nchannels, udma_cap;
		// Revision 3 and 4 chips lose bit 20, so 0xff1f0000 becomes 0xff0f0000. The later ones
		// also have the top byte reduced from 0xff to 0x21. HPT366 and the unknown revision leave
		// the word alone.
		uint32_t csel_after;	/* word 0x58 after attach, from 0xff1f0000 */
	} rows[] = {
		{0x0004, 1, "HPT366 IDE Controller", 1, 4, 0xff1f0000},
		{0x0004, 3, "HPT370 IDE Controller", 2, 5, 0xff0f0000},
		{0x0004, 4, "HPT370A IDE Controller", 2, 5, 0xff0f0000},
		{0x0004, 5, "HPT372 IDE Controller", 2, 6, 0x210f0000},
		{0x0004, 2, "unknown HPT IDE controller rev 2", 2, 5, 0xff1f0000},
		{0x0005, 1, "HPT372A IDE Controller", 2, 6, 0x210f0000},
		{0x0006, 1, "HPT302 IDE Controller", 2, 6, 0x210f0000},
		{0x0007, 1, "HPT371 IDE Controller", 2, 6, 0x210f0000},
		{0x0008, 1, "HPT374 IDE Controller", 2, 6, 0x210f0000},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.model);
		fresh(r.product, r.rev);
		EXPECT_EQ(hptide_ca.ca_match(nullptr, &cf, &pa), 2);
		// Seeded before attach with bits set that some chips must clear, so that an untouched word
		// and a changed one can be told apart.
		fn->set_word(0x58, 0xff1f0000);
		attach();
		std::string want = std::string(": disk controller\n\n") + "hptide0: Triones/Highpoint " + r.model +
		    "\nhptide0: bus-master DMA support present\n"
		    "hptide0: primary channel wired to compatibility mode\n";
		if (r.nchannels == 2)
			want += "hptide0: secondary channel wired to compatibility mode\n";
		EXPECT_EQ(vxhost::console(), want);
		const ata_controller &atac = sc->sc_wdcdev.sc_atac;
		EXPECT_EQ(atac.atac_nchannels, r.nchannels);
		EXPECT_EQ(atac.atac_udma_cap, r.udma_cap);
		EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA);
		EXPECT_EQ(atac.atac_pio_cap, 4);
		EXPECT_EQ(atac.atac_dma_cap, 2);
		EXPECT_EQ(fn->word(0x58), r.csel_after);
	}
	/* Byte 0x5b keeps only its bit 0 beside the 0x20. */
	fresh(0x0008, 1);
	// The seed's top byte 0xfe has bit 0 clear, so the result is 0x20 where the rows above give
	// 0x21.
	fn->set_word(0x58, 0xfe1f0000);
	attach();
	EXPECT_EQ(fn->word(0x58), 0x200f0000u);
	// An unlisted product first, then a listed product under another vendor number: both halves of
	// the id have to match.
	fresh(0x0009, 1);
	EXPECT_EQ(hptide_ca.ca_match(nullptr, &cf, &pa), 0);
	pa.pa_id = 0x1104u | 0x0004u << 16;
	EXPECT_EQ(hptide_ca.ca_match(nullptr, &cf, &pa), 0);
}

TEST_F(Hpt, DisabledChannelAndHpt366Function)
{
	plug(0x0004, 3);
	fn->set_word(0x54, 0);	/* the secondary's enable bit clear */
	attach();
	// A disabled channel is still mapped and announced before it is ignored, so its wired line
	// stays in the expected text.
	EXPECT_EQ(vxhost::console(), ": disk controller\n\nhptide0: Triones/Highpoint HPT370 IDE Controller\n"
	    "hptide0: bus-master DMA support present\n"
	    "hptide0: primary channel wired to compatibility mode\n"
	    "hptide0: secondary channel wired to compatibility mode\n"
	    "hptide0: secondary channel ignored (disabled)\n");
	EXPECT_NE(sc->pciide_channels[1].ata_channel.ch_flags & ATACH_DISABLED, 0);

	// Revision 1 is the HPT366, whose attach refuses function 2 before any channel is mapped.
	fresh(0x0004, 1);
	pa.pa_function = 2;
	attach();
	EXPECT_NE(vxhost::console().find("hptide0: unexpected PCI function 2\n"), std::string::npos);
	EXPECT_EQ(vxhost::console().find("channel wired"), std::string::npos);
}

// Filled by the interrupt-establish hook, which cannot capture locals; the test then calls the
// driver's routine through these two.
int (*g_handler)(void *);
void *g_handler_arg;

TEST_F(Hpt, NativeInterruptReadsTheBusMasterStatus)
{
	/* Not classed IDE: 0x85 on the later chips, both channels native on one interrupt. */
	TearDown();
	SetUp();
	plug(0x0008, 1, 0x010400);
	host->pc()->pc_intr_map = [](void *, void *ih) {
		*static_cast<int *>(ih) = 7;
		return 0;
	};
	host->pc()->pc_intr_string = [](void *, int) -> const char * { return "slot irq"; };
	host->pc()->pc_intr_establish = [](void *, int, int, int (*fn)(void *), void *arg) -> void * {
		g_handler = fn;
		g_handler_arg = arg;
		return &g_handler;
	};
	attach();
	EXPECT_NE(vxhost::console().find("hptide0: primary channel wired to native-PCI mode\n"
	    "hptide0: using slot irq for native-PCI interrupt\n"), std::string::npos) << vxhost::console();
	ASSERT_NE(g_handler, nullptr);
	ASSERT_NE(g_handler, pciide_pci_intr) << "the member's own routine";
	/* Channel 0 says interrupt and idle, nobody waits: bogus, and the bit written back.
	   Channel 1 is still active: not looked at. */
	g_ports[BM_BASE + 2] = 0x04;
	// 0x05 is interrupt plus active. The active bit makes the routine skip this channel, so port
	// 0x100a must not appear in the write log.
	g_ports[BM_BASE + 8 + 2] = 0x05;
	vxhost::console_clear();
	g_writes.clear();
	// 0 means the interrupt was not claimed, as no channel was waiting for one.
	EXPECT_EQ(g_handler(g_handler_arg), 0);
	EXPECT_EQ(vxhost::console(), "hptide0:0: bogus intr\n");
	// The status bits are cleared by writing ones, so acknowledging means writing 0x04 back.
	EXPECT_EQ(g_writes, (std::vector<std::pair<uint32_t, uint8_t>>{{BM_BASE + 2, 0x04}}));
}

/* The chip sets' timing tables, mode by mode. */
struct Set {
	// The index is the mode number. Lengths differ between chips, and expected() clamps PIO and
	// UDMA indexes to the last entry; DMA has three entries in all four sets.
	std::vector<uint32_t> pio, dma, udma;
};
const Set hpt366 = {{0x00d0a7aa, 0x00c8a753, 0x00c8a742, 0x00c8a731},
    {0x20c8a797, 0x20c8a742, 0x20c8a731},
    {0x10c8a731, 0x10cba731, 0x10caa731, 0x10cfa731, 0x10c9a731}};
const Set hpt370 = {{0x06914e8a, 0x06914e65, 0x06514e33, 0x06514e22, 0x06514e21},
    {0x26514e97, 0x26514e33, 0x26514e21},
    {0x16514e31, 0x164d4e31, 0x16494e31, 0x166d4e31, 0x16454e31, 0x1a85f442}};
const Set hpt372 = {{0x0d029d5e, 0x0d029d26, 0x0c829ca6, 0x0c829c84, 0x0c829c62},
    {0x2c829d2e, 0x2c829c66, 0x02829c62},
    {0x1c829c62, 0x1c9a9c62, 0x1c929c62, 0x1c8e9c62, 0x1c8a9c62, 0x1cae9c62, 0x1c869c62}};
const Set hpt374 = {{0x0ac1f48a, 0x0ac1f465, 0x0a81f454, 0x0a81f443, 0x0a81f442},
    {0x228082ea, 0x22808254, 0x22808242},
    {0x121882ea, 0x12148254, 0x120c8242, 0x128c8242, 0x12ac8242, 0x12848242, 0x12808242}};

// The order shows up in failure traces, where a kind is printed as 0, 1 or 2.
enum Kind { PIO, DMA, UDMA };
struct Choice {
	Kind kind;
	int mode;
	// PIO choices do not use this field, since their PIO mode is in mode.
	int pio = 4;	/* the drive's PIO mode beside DMA */
};

/* What the word is for a choice, and the modes the drive ends with. */
uint32_t
expected(const Set &s, Choice c, bool cable40, int *dma_after, int *udma_after)
{
	// The out parameters are written just for the kind chosen, so the caller's -1 survives to mean
	// that there is nothing to check.
	switch (c.kind) {
	case UDMA: {
		// A 40-wire cable limits Ultra DMA to mode 2, so a request for 5 ends as 2. Without it,
		// mode 6 on the HPT366 uses the mode-4 word while the drive's field stays 6.
		int m = cable40 && c.mode > 2 ? 2 : c.mode;
		*udma_after = m;
		/* Modes beyond a chip's table (which configuration flags can ask for) take its last row. */
		return s.udma[std::min<size_t>((size_t)m, s.udma.size() - 1)];
	}
	case DMA: {
		// DMA is lowered when the PIO mode beside it is too slow: DMA 2 with PIO 3 gives 1, as 3
		// is below 2 + 2. With PIO 4 it stays 2, and PIO modes under 3 do not lower it at all.
		int m = c.mode;
		if (c.pio >= 3 && c.pio < m + 2)
			m = c.pio - 2;
		*dma_after = m;
		return s.dma[(size_t)m];
	}
	default:
		/* The HPT366 table ends at PIO 3: PIO 4 runs the mode-3 word. */
		return s.pio[std::min<size_t>((size_t)c.mode, s.pio.size() - 1)];
	}
}

TEST_F(Hpt, SetupEveryModeBothDrives)
{
	struct {
		uint16_t product;
		uint8_t rev;
		const Set *set;
	} chips[] = {
		{0x0004, 1, &hpt366}, {0x0004, 3, &hpt370}, {0x0004, 4, &hpt370}, {0x0004, 5, &hpt372},
		{0x0005, 1, &hpt372}, {0x0007, 1, &hpt372}, {0x0008, 1, &hpt374},
	};
	// Five PIO, nine DMA and seven UDMA choices make 21, so 441 pairs run for each chip, channel
	// and cable state.
	std::vector<Choice> choices;
	for (int m = 0; m <= 4; m++)
		choices.push_back({PIO, m});
	for (int m = 0; m <= 2; m++)
		for (int p : {0, 3, 4})
			choices.push_back({DMA, m, p});
	for (int m = 0; m <= 6; m++)
		choices.push_back({UDMA, m});
	for (const auto &chip : chips) {
		SCOPED_TRACE(testing::Message() << chip.product << " rev " << (int)chip.rev);
		fresh(chip.product, chip.rev);
		attach();
		ASSERT_TRUE(sc->sc_dma_ok);
		pciidefix::fake_dma_tables(sc);
		int nch = sc->sc_wdcdev.sc_atac.atac_nchannels;
		for (int channel = 0; channel < nch; channel++) {
			for (bool cable40 : {false, true}) {
				/* Byte 0x5a bit (1 - channel): this channel's 40-wire cable. */
				fn->set_word(0x58, cable40 ? (1u << (1 - channel)) << 16 : 0);
				for (const Choice &c0 : choices) {
					// Pairing all choices shows that one drive's mode does not disturb the other's
					// word, unlike a chip where both drives share one DMA speed.
					for (const Choice &c1 : choices) {
						const Choice cs[2] = {c0, c1};
						ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
						chp->ch_ndrive = 2;
						uint8_t want_status = 0;
						uint32_t want[2];
						// -1 is no valid mode; it marks a drive for which the later comparison is
						// skipped.
						int dma_after[2] = {-1, -1}, udma_after[2] = {-1, -1};
						for (int d = 0; d < 2; d++) {
							ata_drive_datas &dv = chp->ch_drive[d];
							dv.drive_flags = DRIVE_ATA;
							dv.PIO_mode = (uint8_t)(cs[d].kind == PIO ? cs[d].mode : cs[d].pio);
							dv.DMA_mode = (uint8_t)(cs[d].kind == DMA ? cs[d].mode : 0);
							dv.UDMA_mode = (uint8_t)(cs[d].kind == UDMA ? cs[d].mode : 0);
							if (cs[d].kind == DMA)
								dv.drive_flags |= DRIVE_DMA;
							// Ultra DMA is requested with both flags set. The set-up must then
							// drop DRIVE_DMA, which is checked below.
							if (cs[d].kind == UDMA)
								dv.drive_flags |= DRIVE_DMA | DRIVE_UDMA;
							want[d] = expected(*chip.set, cs[d], cable40, &dma_after[d], &udma_after[d]);
							if (cs[d].kind != PIO)
								want_status |= (uint8_t)(0x20 << d);
						}
						// The log is emptied for each pair, so it holds the writes of this one
						// call.
						g_writes.clear();
						(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
						SCOPED_TRACE(testing::Message() << "channel " << channel << " cable40 " << cable40
						    << " " << c0.kind << "/" << c0.mode << "/" << c0.pio << " " << c1.kind << "/"
						    << c1.mode << "/" << c1.pio);
						for (int d = 0; d < 2; d++) {
							// One 32-bit word per drive, two per channel: channel 1's drive 0 is
							// at 0x40 + 4 * 2 = 0x48.
							EXPECT_EQ(fn->word((uint8_t)(0x40 + 4 * (2 * channel + d))), want[d]) << d;
							if (dma_after[d] >= 0) {
								EXPECT_EQ(chp->ch_drive[d].DMA_mode, dma_after[d]) << d;
							}
							if (udma_after[d] >= 0) {
								EXPECT_EQ(chp->ch_drive[d].UDMA_mode, udma_after[d]) << d;
								EXPECT_EQ(chp->ch_drive[d].drive_flags & DRIVE_DMA, 0) << d;
							}
						}
						std::vector<std::pair<uint32_t, uint8_t>> want_w;
						// With both drives on PIO there must be no status write at all. Otherwise
						// there is a single one, such as 0x60 to 0x100a for two DMA drives on
						// channel 1.
						if (want_status)
							want_w.push_back({BM_BASE + 8 * channel + 2, want_status});
						// Being an ASSERT, this ends the whole sweep at the first mismatch,
						// whereas the EXPECT checks above let it go on.
						ASSERT_EQ(g_writes, want_w);
					}
				}
			}
		}
	}
}

} // namespace
