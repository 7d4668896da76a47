// The Promise PDC202xx member through the PCI IDE common code, over a fixture function:
// its products and attach set-up (RAID mode off, initial timings, the system control
// register), channel enables, the timing words, the 66 MHz bit and the ATAPI word for
// every mode choice of both drives, the PDC20268 cable check, the interrupt routines and
// the 48-bit DMA length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "pciide_chip_fixture.h"

#include "dev/ic/wdcvar.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/device.h"
#include "kern/systm.h"

using namespace vx;
using pciidefix::Choice;
using pciidefix::port4;
using pciidefix::set_port4;
using pciidefix::words_written;

namespace {

// Port and window accesses land in one byte array indexed by bus address, and byte writes are also
// logged in order as address and value; the fixture owns both.
auto &g_ports = pciidefix::ports;
auto &g_writes = pciidefix::writes;

constexpr uint32_t BM_BASE = 0x1000;

// The lambdas in plug capture nothing, so the routine the driver hands to pc_intr_establish is
// kept in these globals, and a test can call it with its own argument.
int (*g_handler)(void *);
void *g_handler_arg;

struct Pdc : pciidefix::Chip {
	// Must run before match or attach. The default state 0x3006 has bits 1-2 and 12-13 set, which
	// enables both channels whichever pair a product looks at, and bit 7 clear, which gives
	// compatibility mode.
	void plug(uint16_t product, uint32_t state = 0x3006, uint32_t class_reg = 0x01018000)
	{
		pcifix::FnDesc d;
		d.vendor = 0x105a;
		d.device = product;
		d.class_reg = class_reg;
		d.command = PCI_COMMAND_IO_ENABLE;
		d.bars = {{0x10, 8, pcifix::BarKind::Io, 0x2000}, {0x14, 4, pcifix::BarKind::Io, 0x2010},
		    {0x18, 8, pcifix::BarKind::Io, 0x2020}, {0x1c, 4, pcifix::BarKind::Io, 0x2030},
		    {0x20, 64, pcifix::BarKind::Io, BM_BASE}};
		for (uint8_t r = 0x40; r < 0x80; r += 4)
			d.writable[r] = 0xffffffff;
		d.words[0x50] = state;
		plug_desc(d);
		g_handler = nullptr;
		host->pc()->pc_intr_map = [](void *, void *ih) {
			*static_cast<int *>(ih) = 9;
			return 0;
		};
		host->pc()->pc_intr_string = [](void *, int) -> const char * { return "slot irq"; };
		host->pc()->pc_intr_establish = [](void *, int, int, int (*fn)(void *), void *arg) -> void * {
			g_handler = fn;
			g_handler_arg = arg;
			return &g_handler;
		};
	}
	int match() { return pdcide_ca.ca_match(nullptr, &cf, &pa); }
	void attach() { attach_as(pdcide_ca, "pdcide0"); }
};

const std::string head = ": disk controller\n\n";

// What a product shows after attach: pdc20268 selects which set-up checks run, and lba48_hooks
// tells whether dma_start and dma_finish must differ from the common routines.
struct Product {
	uint16_t id;
	const char *name;
	int udma;
	bool pdc20268, lba48_hooks;
	uint32_t scr;	/* 0: not written */
};
const Product products[] = {
	{0x4d33, "Promise Ultra33/ATA Bus Master IDE Accelerator", 2, false, false, 0x01130001},
	{0x4d38, "Promise Ultra66/ATA Bus Master IDE Accelerator", 4, false, true, 0x01130020},
	{0x4d30, "Promise Ultra100/ATA Bus Master IDE Accelerator", 5, false, true, 0x01130003},
	{0x0d30, "Promise Ultra100/ATA Bus Master IDE Accelerator", 5, false, true, 0x01130003},
	{0x4d68, "Promise Ultra100TX2/ATA Bus Master IDE Accelerator", 5, true, false, 0},
	{0x6268, "Promise Ultra100TX2v2/ATA Bus Master IDE Accelerator", 5, true, false, 0},
	{0x4d69, "Promise Ultra133/ATA Bus Master IDE Accelerator", 6, true, false, 0},
	{0x5275, "Promise Ultra133TX2/ATA Bus Master IDE Accelerator", 6, true, false, 0},
	{0x1275, "Promise Ultra133/ATA Bus Master IDE Accelerator (MB)", 6, true, false, 0},
	{0x6269, "Promise Ultra133TX2v2/ATA Bus Master IDE Accelerator", 6, true, false, 0},
	{0x7275, "Promise Fasttrak133 Lite Bus Master IDE Accelerator", 6, true, false, 0},
};

TEST_F(Pdc, ProductsAndAttachSetUp)
{
	for (const Product &p : products) {
		SCOPED_TRACE(p.name);
		// Starts from an empty console and zeroed ports: the PDC20268 rows expect 0 at offset
		// 0x1c, where an earlier row left 0x01130003.
		fresh();
		/* RAID mode on, both channels enabled (bits 1-2 and 12-13), native (bit 7). */
		plug(p.id, 0x3087);
		EXPECT_EQ(match(), 2);
		attach();
		EXPECT_EQ(vxhost::console(), head + "pdcide0: " + p.name + " (rev. 0x00)\n"
		    "pdcide0: bus-master DMA support present\n"
		    "pdcide0: primary channel configured to native-PCI mode\n"
		    "pdcide0: using slot irq for native-PCI interrupt\n"
		    "pdcide0: secondary channel configured to native-PCI mode\n");
		ata_controller &atac = sc->sc_wdcdev.sc_atac;
		EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA);
		EXPECT_EQ(atac.atac_udma_cap, p.udma);
		EXPECT_EQ(sc->sc_wdcdev.irqack, pciide_irqack);
		EXPECT_EQ(sc->sc_wdcdev.dma_start != pciide_dma_start, p.lba48_hooks);
		EXPECT_EQ(sc->sc_wdcdev.dma_finish != pciide_dma_finish, p.lba48_hooks);
		EXPECT_EQ(g_handler == pciide_pci_intr, false);
		if (p.pdc20268) {
			EXPECT_EQ(fn->word(0x50), 0x3087u) << "the state word is not read or written";
			EXPECT_FALSE(fn->written(0x60));
			EXPECT_EQ(port4(BM_BASE + 0x1c), 0u);
		} else {
			EXPECT_EQ(fn->word(0x50), 0x3086u) << "RAID mode turned off";
			for (int ch = 0; ch < 2; ch++) {
				// Each channel has two words, drive 0's at 0x60 + 8 * ch and drive 1's 4 above. By
				// the mode tables further down, 0x00057309 is PIO 0 (9 and 0x13 << 8) with DMA 0
				// (3 << 13 and 5 << 16); drive 0's word adds bit 22.
				EXPECT_EQ(fn->word(0x60 + 8 * ch), 0x00457309u);
				EXPECT_EQ(fn->word(0x64 + 8 * ch), 0x00057309u);
			}
			EXPECT_EQ(port4(BM_BASE + 0x1c), p.scr);
			EXPECT_EQ(g_ports[BM_BASE + 0x1a], 1);
			EXPECT_EQ(g_ports[BM_BASE + 0x1b], 1);
		}
		/* Each mapped channel's status register gets the interrupt bit. */
		EXPECT_EQ(g_ports[BM_BASE + 2], 4);
		EXPECT_EQ(g_ports[BM_BASE + 10], 4);
	}
	fresh();
	plug(0x4d34);
	EXPECT_EQ(match(), 0);
}

TEST_F(Pdc, RaidClassAndCompatibilityInterface)
{
	plug(0x4d38, 0x3000, 0x01040000);
	attach();
	EXPECT_TRUE(sc->sc_wdcdev.sc_atac.atac_cap & ATAC_CAP_RAID);
	/* State bit 7 clear: interface 0x0a, both channels compatibility-mode. */
	EXPECT_NE(vxhost::console().find("pdcide0: primary channel configured to compatibility mode\n"),
	    std::string::npos);
	fresh();
	plug(0x4d38);
	attach();
	EXPECT_FALSE(sc->sc_wdcdev.sc_atac.atac_cap & ATAC_CAP_RAID);
}

TEST_F(Pdc, ChannelEnableBits)
{
	// The 0x4d33 takes its enables from bits 1 and 2, the 0x4d38 from bits 12 and 13. The last row
	// of each sets only the other's bits, and both channels must then be off.
	struct {
		uint16_t product;
		uint32_t state;
		bool primary, secondary;
	} rows[] = {
		{0x4d33, 0x0002, true, false}, {0x4d33, 0x0004, false, true}, {0x4d33, 0x3000, false, false},
		{0x4d38, 0x1000, true, false}, {0x4d38, 0x2000, false, true}, {0x4d38, 0x0006, false, false},
		{0x4d68, 0x0000, true, true},	/* the PDC20268 family's state is fixed */
	};
	for (const auto &r : rows) {
		fresh();
		plug(r.product, r.state);
		attach();
		const std::string &out = vxhost::console();
		SCOPED_TRACE(out);
		EXPECT_EQ(out.find("primary channel ignored (disabled)") == std::string::npos, r.primary);
		EXPECT_EQ(out.find("secondary channel ignored (disabled)") == std::string::npos, r.secondary);
		EXPECT_EQ((sc->pciide_channels[1].ata_channel.ch_flags & ATACH_DISABLED) == 0, r.secondary);
	}
}

/* The chips' fields, by mode. */
const uint8_t pio_a[] = {9, 5, 3, 2, 1};
// These arrays are indexed by mode number. In a timing word the pio_a value sits at bit 0, pio_b
// at bit 8, the mb values at bit 13 and the mc values at bit 16.
const uint8_t pio_b[] = {0x13, 0xc, 8, 6, 4};
const uint8_t dma_mb[] = {3, 3, 3}, dma_mc[] = {5, 4, 3};
// Rows for modes 0 to 5; the test sends mode 6 to the last one.
const uint8_t udma_mb[] = {3, 2, 1, 2, 1, 1}, udma_mc[] = {3, 2, 1, 2, 1, 1};

TEST_F(Pdc, SetupEveryModeBothDrives)
{
	for (uint16_t product : {0x4d33, 0x4d38, 0x4d30}) {
		for (bool cable40 : {false, true}) {
			if (product == 0x4d33 && cable40)
				continue;
			SCOPED_TRACE(testing::Message() << std::hex << product << " 40-wire " << cable40);
			fresh();
			plug(product, 0x3006);
			attach();
			ASSERT_TRUE(sc->sc_dma_ok);
			pciidefix::fake_dma_tables(sc);
			for (int channel = 0; channel < 2; channel++) {
				// Bit 10 is channel 0's 40-wire bit and bit 11 channel 1's, so channel 1 gets
				// 0x3806. It is set after attach, so the mode set-up has to read the state word
				// again.
				fn->set_word(0x50, 0x3006 | (cable40 ? 1u << (10 + channel) : 0));
				for (const Choice &c0 : pciidefix::every_choice()) {
					for (const Choice &c1 : pciidefix::every_choice()) {
						const Choice cs[2] = {c0, c1};
						ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
						chp->ch_ndrive = 2;
						g_ports[BM_BASE + 0x11] = 0xff;
						bool slow = cable40;
						// slow is a property of the channel, so both drives are looked at before
						// either word is worked out: with UDMA 5 on drive 0 and UDMA 1 on drive 1,
						// drive 0 falls to mode 2.
						for (int d = 0; d < 2; d++) {
							pciidefix::give(chp->ch_drive[d], cs[d]);
							if (cs[d].kind == pciidefix::UDMA && cs[d].mode <= 2)
								slow = true;
						}
						if (product == 0x4d33)
							slow = false;
						uint32_t want[2];
						uint8_t want_status = 0;
						bool fast = false;
						for (int d = 0; d < 2; d++) {
							uint32_t w;
							// A drive doing DMA or Ultra DMA gets the PIO 4 fields in the rest of
							// its word.
							int pio = 4;
							switch (cs[d].kind) {
							case pciidefix::UDMA: {
								int m = slow && cs[d].mode > 2 ? 2 : cs[d].mode;
								fast |= m > 2;
								int row = m < 6 ? m : 5;
								w = (uint32_t)udma_mb[row] << 13 | (uint32_t)udma_mc[row] << 16;
								want_status |= (uint8_t)(0x20 << d);
								break;
							}
							case pciidefix::DMA:
								w = (uint32_t)dma_mb[cs[d].mode] << 13 | (uint32_t)dma_mc[cs[d].mode] << 16;
								want_status |= (uint8_t)(0x20 << d);
								break;
							default:
								pio = cs[d].mode;
								// The DMA fields of mode 0, 3 << 13 and 5 << 16, fill that part
								// for a PIO drive.
								w = 0x56000;
							}
							w |= pio_a[pio] | (uint32_t)pio_b[pio] << 8 | 0x10 | 0xc0;
							if (pio >= 3)
								w |= 0x20 | (d == 0 ? 1u << 22 : 0);
							// The word is built anew, not merged: drive 0 at PIO 0 expects
							// 0x000573d9, without the bit 22 that attach had put there. At UDMA 2,
							// drive 0 expects 0x004124f1 and drive 1 0x000124f1.
							want[d] = w;
						}
						g_writes.clear();
						(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
						SCOPED_TRACE(testing::Message() << "channel " << channel << " choices "
						    << c0.kind << "/" << c0.mode << " " << c1.kind << "/" << c1.mode);
						EXPECT_EQ(fn->word(0x60 + 8 * channel), want[0]);
						EXPECT_EQ(fn->word(0x64 + 8 * channel), want[1]);
						std::vector<std::pair<uint32_t, uint8_t>> want_w;
						if (product != 0x4d33) {
							// Bit 1 for channel 0, bit 3 for channel 1. Without a drive above UDMA
							// 2 the byte becomes 0xfd or 0xf7; otherwise the bit stays set.
							uint8_t bit = (uint8_t)(1u << (2 * channel + 1));
							want_w.push_back({BM_BASE + 0x11, (uint8_t)(fast ? 0xff : 0xff & ~bit)});
						}
						if (want_status)
							want_w.push_back({BM_BASE + 8 * channel + 2, want_status});
						// The whole log is compared, so order counts: the clock byte comes before
						// the status byte, and two PIO drives give no status write.
						EXPECT_EQ(g_writes, want_w);
						for (int d = 0; d < 2; d++) {
							uint16_t f = chp->ch_drive[d].drive_flags & (DRIVE_DMA | DRIVE_UDMA);
							EXPECT_EQ(f, cs[d].kind == pciidefix::UDMA ? DRIVE_UDMA
							    : cs[d].kind == pciidefix::DMA ? DRIVE_DMA : 0) << d;
						}
					}
				}
			}
		}
	}
}

TEST_F(Pdc, AtapiWord)
{
	plug(0x4d38);
	attach();
	pciidefix::fake_dma_tables(sc);
	ata_channel *chp = &sc->pciide_channels[1].ata_channel;
	chp->ch_ndrive = 2;
	// Channel 1's word is at offset 0x24. It is written when either drive is ATAPI: 0 if one drive
	// uses Ultra DMA and the other DMA, 0x4000 for the other pairings here, including a lone
	// drive.
	struct {
		uint16_t present0, present1;
		Choice c0, c1;
		bool written;
		uint32_t word;
	} rows[] = {
		{DRIVE_ATA, DRIVE_ATA, {pciidefix::UDMA, 4}, {pciidefix::DMA, 2}, false, 0},
		{DRIVE_ATAPI, DRIVE_ATA, {pciidefix::UDMA, 4}, {pciidefix::DMA, 2}, true, 0},
		{DRIVE_ATA, DRIVE_ATAPI, {pciidefix::DMA, 1}, {pciidefix::UDMA, 2}, true, 0},
		{DRIVE_ATAPI, DRIVE_ATA, {pciidefix::UDMA, 4}, {pciidefix::UDMA, 2}, true, 0x4000},
		{DRIVE_ATAPI, DRIVE_ATA, {pciidefix::PIO, 4}, {pciidefix::DMA, 2}, true, 0x4000},
		{DRIVE_ATAPI, 0, {pciidefix::UDMA, 2}, {pciidefix::PIO, 0}, true, 0x4000},
	};
	for (const auto &r : rows) {
		pciidefix::give(chp->ch_drive[0], r.c0, r.present0);
		pciidefix::give(chp->ch_drive[1], r.c1, r.present1);
		// A filler that is neither 0 nor 0x4000 tells an unwritten word from one written as 0.
		for (int i = 0; i < 4; i++)
			g_ports[BM_BASE + 0x24 + i] = 0x77;
		(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
		EXPECT_EQ(port4(BM_BASE + 0x24), r.written ? r.word : 0x77777777u)
		    << r.present0 << " " << r.present1 << " " << r.c0.kind << " " << r.c1.kind;
		/* No prefetch bit for an ATAPI drive. */
		if (r.present0 == DRIVE_ATAPI) {
			EXPECT_EQ(fn->word(0x68) & 0x10, 0u);
		}
	}
}

TEST_F(Pdc, Pdc20268CableCheckOnly)
{
	plug(0x4d69);
	attach();
	pciidefix::fake_dma_tables(sc);
	// Bit 2 of the byte at offset 3 of the channel's bus-master registers reports the cable: set,
	// it lowers UDMA 6 to 2; clear, the mode stays.
	for (uint8_t cable : {0x00, 0x04}) {
		for (int channel = 0; channel < 2; channel++) {
			ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
			chp->ch_ndrive = 2;
			pciidefix::give(chp->ch_drive[0], {pciidefix::UDMA, 6});
			pciidefix::give(chp->ch_drive[1], {pciidefix::DMA, 1});
			g_ports[BM_BASE + 8 * channel + 3] = cable;
			g_writes.clear();
			fn->writes.clear();
			(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
			EXPECT_EQ(chp->ch_drive[0].UDMA_mode, cable ? 2 : 6);
			EXPECT_EQ(g_writes, (std::vector<std::pair<uint32_t, uint8_t>>{
			    {BM_BASE + 8 * channel + 1, 0x0b}, {BM_BASE + 8 * channel + 2, 0x60}}));
			EXPECT_TRUE(fn->writes.empty()) << "no timing register";
			EXPECT_EQ(chp->ch_drive[0].drive_flags & (DRIVE_DMA | DRIVE_UDMA), DRIVE_UDMA);
		}
	}
}

TEST_F(Pdc, InterruptRoutines)
{
	/* PDC20262: the system control register's bits 10 and 14. */
	plug(0x4d38, 0x3086);
	attach();
	ASSERT_NE(g_handler, nullptr);
	// No transfer is pending, so a channel whose bit is set is reported as bogus and the routine
	// returns 0. Bit 10 belongs to channel 0 and bit 14 to channel 1, and each message prints the
	// whole register. Bit 11 must be ignored.
	struct {
		uint32_t scr;
		const char *out;
	} rows[] = {
		{0, ""},
		{1u << 10, "pdcide0:0: bogus intr (reg 0x400)\n"},
		{1u << 14, "pdcide0:1: bogus intr (reg 0x4000)\n"},
		{0x4400, "pdcide0:0: bogus intr (reg 0x4400)\npdcide0:1: bogus intr (reg 0x4400)\n"},
		{1u << 11, ""},
	};
	for (const auto &r : rows) {
		for (int i = 0; i < 4; i++)
			g_ports[BM_BASE + 0x1c + i] = (uint8_t)(r.scr >> (8 * i));
		vxhost::console_clear();
		EXPECT_EQ(g_handler(g_handler_arg), 0);
		EXPECT_EQ(vxhost::console(), r.out);
	}
	/* PDC20267: each channel's bus-master status. */
	fresh();
	plug(0x4d30, 0x3086);
	attach();
	g_ports[BM_BASE + 2] = 0x00;
	g_ports[BM_BASE + 10] = 0x04;
	vxhost::console_clear();
	EXPECT_EQ(g_handler(g_handler_arg), 0);
	EXPECT_EQ(vxhost::console(), "pdcide0:1: bogus intr\n");
}

TEST_F(Pdc, Lba48TransferLength)
{
	plug(0x4d38);
	attach();
	mips_bus_dmamap m{};
	// 0x2000 bytes are 0x1000 16-bit words, the low part of the expected register.
	m.dm_mapsize = 0x2000;
	auto &dm = sc->pciide_channels[1].dma_maps[0];
	dm.dmamap_xfer = &m;
	// The top byte is 5 for a read and 6 for a write. Without WDC_DMA_LBA48 the register must keep
	// its filler.
	struct {
		int flags;
		bool written;
		uint32_t word;
	} rows[] = {
		{WDC_DMA_LBA48 | WDC_DMA_READ, true, 0x05001000},
		{WDC_DMA_LBA48, true, 0x06001000},
		{WDC_DMA_READ, false, 0},
	};
	for (const auto &r : rows) {
		dm.dma_flags = r.flags;
		for (int i = 0; i < 4; i++)
			g_ports[BM_BASE + 0x24 + i] = 0x77;
		// The round before left the start bit set; once cleared, it can only come from this call.
		g_ports[BM_BASE + 8] = 0;
		(*sc->sc_wdcdev.dma_start)(sc->sc_wdcdev.dma_arg, 1, 0);
		EXPECT_EQ(port4(BM_BASE + 0x24), r.written ? r.word : 0x77777777u) << r.flags;
		EXPECT_EQ(g_ports[BM_BASE + 8], IDEDMA_CMD_START) << "the common start still runs";
	}
}

} // namespace
