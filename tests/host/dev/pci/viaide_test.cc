// The VIA, AMD and NVIDIA member through the PCI IDE common code, over a fixture function:
// the products it takes, the VIA generations told by the ISA bridge, the attach lines and
// capabilities, and the data-timing and Ultra-DMA words written for every mode choice of
// both drives, from the chips' tables.
#include <gtest/gtest.h>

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

// Bus-master register writes seen by the fixture, as address and byte pairs.
auto &g_writes = pciidefix::writes;

constexpr uint32_t BM_BASE = 0x1000;

// Plugs a function of any of the three vendors, with both channels enabled by default. For VIA's
// 0x0571 the ISA bridge must be added before attach(), since it names the generation.
struct Via : pciidefix::Chip {
	void plug(uint16_t vendor, uint16_t product, uint32_t class_reg = 0x01018a00,
	    uint32_t ideconf = 0x3)
	{
		pcifix::FnDesc d;
		d.vendor = vendor;
		d.device = product;
		d.class_reg = class_reg;
		d.command = PCI_COMMAND_IO_ENABLE;
		d.bars = {{0x20, 16, pcifix::BarKind::Io, BM_BASE}};
		for (uint8_t r = 0x40; r < 0x80; r += 4)
			d.writable[r] = 0xffffffff;
		// NVIDIA's register block starts at 0x50 and the others' at 0x40, so the enable bits are
		// seeded where the driver will look for that vendor.
		d.words[vendor == 0x10de ? 0x50 : 0x40] = ideconf;
		plug_desc(d);
	}
	int match() { return viaide_ca.ca_match(nullptr, &cf, &pa); }
	void attach() { attach_as(viaide_ca, "viaide0"); }
};

const std::string head = ": disk controller\n\n";
const std::string compat_lines =
    "viaide0: bus-master DMA support present\n"
    "viaide0: primary channel configured to compatibility mode\n"
    "viaide0: secondary channel configured to compatibility mode\n";

// The vendor counts as much as the product: 0x7409 is taken from AMD and refused from VIA, and
// 0x0571 the other way round.
TEST_F(Via, MatchTable)
{
	struct {
		uint16_t vendor, product;
		int score;
	} rows[] = {
		{0x1106, 0x0571, 2}, {0x1106, 0x1571, 2}, {0x1106, 0x3149, 2}, {0x1106, 0x3249, 2},
		{0x1106, 0x7409, 0}, {0x1022, 0x7409, 2}, {0x1022, 0x7469, 2}, {0x1022, 0x0571, 0},
		{0x10de, 0x01bc, 2}, {0x10de, 0x0053, 2}, {0x10de, 0x0055, 2}, {0x10de, 0x008e, 2},
		{0x10de, 0x7411, 0}, {0x10b9, 0x0571, 0},
	};
	for (const auto &r : rows) {
		fresh();
		/* No class test: a RAID-classed function is taken too. */
		plug(r.vendor, r.product, 0x01040000);
		EXPECT_EQ(match(), r.score) << std::hex << r.vendor << ":" << r.product;
	}
}

TEST_F(Via, AttachWithNoTableRowPanics)
{
	// A VIA product that the driver has no IDE row for; the tests below use the same number for an
	// ISA bridge.
	plug(0x1106, 0x0686);
	EXPECT_THROW(
	    {
		    try {
			    attach();
		    } catch (const vxhost::Panic &p) {
			    EXPECT_STREQ(p.what(), "viaide_attach");
			    // Rethrown after the message check, because EXPECT_THROW has to see the panic
			    // leave the block.
			    throw;
		    }
	    },
	    vxhost::Panic);
}

TEST_F(Via, Via571GenerationsByIsaBridge)
{
	// Pairs of revisions sit on either side of a step: 0x0586 gains ATA33 between 0x01 and 0x02,
	// 0x0596 gains ATA66 between 0x11 and 0x12, and 0x0686 gains ATA100 between 0x3f and 0x40.
	struct {
		int bridge;	/* -1: no VIA ISA bridge on the bus */
		uint8_t rev;
		const char *line;
		int udma;
	} rows[] = {
		{0x0586, 0x01, "viaide0: VIA Technologies VT82C586 (Apollo VP) controller\n", 0},
		{0x0586, 0x02, "viaide0: VIA Technologies VT82C586 (Apollo VP) ATA33 controller\n", 2},
		{0x0596, 0x12, "viaide0: VIA Technologies VT82C596A (Apollo Pro) ATA66 controller\n", 4},
		{0x0596, 0x11, "viaide0: VIA Technologies VT82C596A (Apollo Pro) ATA33 controller\n", 2},
		{0x0686, 0x40, "viaide0: VIA Technologies VT82C686A (Apollo KX133) ATA100 controller\n", 5},
		{0x0686, 0x3f, "viaide0: VIA Technologies VT82C686A (Apollo KX133) ATA66 controller\n", 4},
		{0x3074, 0, "viaide0: VIA Technologies VT8233 ATA100 controller\n", 5},
		{0x3147, 0, "viaide0: VIA Technologies VT8233A ATA133 controller\n", 6},
		{0x3177, 0, "viaide0: VIA Technologies VT8235 ATA133 controller\n", 6},
		{0x3227, 0, "viaide0: VIA Technologies VT8237 ATA133 controller\n", 6},
		{0x8231, 0, "viaide0: VIA Technologies VT8231 ATA100 controller\n", 5},
		{0x1234, 0, "viaide0: VIA Technologies unknown VIA ATA controller\n", 0},
		{-1, 0, "unknown VIA ATA controller\n", 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.line);
		fresh();
		plug(0x1106, 0x0571, 0x01018a06);
		/* A VIA device of another class must not be taken for the bridge. */
		companion(5, 0x1106, 0x0686, 0x06040000);
		// Subclass 0x01 marks an ISA bridge. The decoy above has subclass 0x04 and a product from
		// the table, so picking by vendor and product alone would report the VT82C686A in each
		// row.
		if (r.bridge >= 0)
			companion(7, 0x1106, (uint16_t)r.bridge, 0x06010000u | r.rev);
		attach();
		EXPECT_EQ(vxhost::console(), head + r.line + compat_lines);
		ata_controller &atac = sc->sc_wdcdev.sc_atac;
		// Limit 0 goes with a missing ATAC_CAP_UDMA bit: an unknown or too old bridge leaves
		// multi-word DMA as the best mode.
		EXPECT_EQ(atac.atac_udma_cap, r.udma);
		EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA |
		    (r.udma ? ATAC_CAP_UDMA : 0));
		EXPECT_EQ(atac.atac_pio_cap, 4);
		EXPECT_EQ(atac.atac_dma_cap, 2);
		EXPECT_EQ(sc->sc_wdcdev.irqack, pciide_irqack);
		EXPECT_EQ(sc->sc_apo_regbase, 0x40);
	}
}

TEST_F(Via, AmdAndNvidiaRows)
{
	struct {
		uint16_t vendor, product;
		const char *name;
		// base is where the timing registers are expected to start, 0x50 for NVIDIA and 0x40 for
		// AMD; the mode setter addresses its words relative to it.
		int udma, base;
	} rows[] = {
		{0x1022, 0x7409, "Advanced Micro Devices AMD756 IDE Controller", 4, 0x40},
		{0x1022, 0x7411, "Advanced Micro Devices AMD766 IDE Controller", 5, 0x40},
		{0x1022, 0x7441, "Advanced Micro Devices AMD768 IDE Controller", 5, 0x40},
		{0x1022, 0x7469, "Advanced Micro Devices AMD8111 IDE Controller", 6, 0x40},
		{0x10de, 0x01bc, "NVIDIA nForce IDE Controller", 5, 0x50},
		{0x10de, 0x0065, "NVIDIA nForce2 IDE Controller", 6, 0x50},
		{0x10de, 0x0085, "NVIDIA nForce2 Ultra 400 IDE Controller", 6, 0x50},
		{0x10de, 0x00d5, "NVIDIA nForce3 IDE Controller", 6, 0x50},
		{0x10de, 0x00e5, "NVIDIA nForce3 250 IDE Controller", 6, 0x50},
		{0x10de, 0x0053, "NVIDIA nForce4 IDE Controller", 6, 0x50},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		fresh();
		plug(r.vendor, r.product, 0x01018a07);
		attach();
		EXPECT_EQ(vxhost::console(), head + "viaide0: " + r.name + " (rev. 0x07)\n" + compat_lines);
		EXPECT_EQ(sc->sc_wdcdev.sc_atac.atac_udma_cap, r.udma);
		EXPECT_EQ(sc->sc_apo_regbase, r.base);
		EXPECT_TRUE(sc->sc_wdcdev.sc_atac.atac_cap & ATAC_CAP_UDMA);
		// Parallel ATA parts need their own mode setter, not the one the serial parts share.
		EXPECT_EQ(sc->sc_wdcdev.sc_atac.atac_set_modes != sata_setup_channel, true);
	}
}

TEST_F(Via, ChannelEnableBits)
{
	struct {
		uint32_t ideconf;
		bool primary, secondary;
	} rows[] = {{0x3, true, true}, {0x1, false, true}, {0x2, true, false}, {0x0, false, false}};
	for (const auto &r : rows) {
		fresh();
		plug(0x10de, 0x0053, 0x01018a00, r.ideconf);
		attach();
		std::string want = head + "viaide0: NVIDIA nForce4 IDE Controller (rev. 0x00)\n"
		    "viaide0: bus-master DMA support present\n"
		    "viaide0: primary channel configured to compatibility mode\n";
		if (!r.primary)
			want += "viaide0: primary channel ignored (disabled)\n";
		want += "viaide0: secondary channel configured to compatibility mode\n";
		if (!r.secondary)
			want += "viaide0: secondary channel ignored (disabled)\n";
		EXPECT_EQ(vxhost::console(), want) << r.ideconf;
		// The flag is checked as well as the text, since a channel could be reported as ignored
		// and still be left enabled.
		EXPECT_EQ((sc->pciide_channels[0].ata_channel.ch_flags & ATACH_DISABLED) == 0, r.primary);
		EXPECT_EQ((sc->pciide_channels[1].ata_channel.ch_flags & ATACH_DISABLED) == 0, r.secondary);
	}
}

// Serial ATA parts skip the enable bits and use the shared SATA mode setter, with Ultra-DMA 6 for
// each row.
TEST_F(Via, SerialAtaRows)
{
	struct {
		uint16_t vendor, product;
		uint32_t class_reg;
		const char *name;
		const char *mode;
	} rows[] = {
		{0x1106, 0x3149, 0x01018f00, "VIA Technologies VT8237 SATA Controller", "configured to native-PCI"},
		{0x1106, 0x3249, 0x01040000, "VIA Technologies VT6421 Serial RAID Controller",
		    "wired to native-PCI"},	/* interface 0 → 0x85 */
		{0x10de, 0x0054, 0x01018a00, "NVIDIA nForce4 Serial ATA Controller", "configured to compatibility"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		fresh();
		plug(r.vendor, r.product, r.class_reg, 0);	/* no enable test: word 0x40 is 0 */
		// The function has no channel BARs, so native rows fail the interrupt mapping and each
		// channel ends with a known message. Compatibility rows don't need this.
		if (std::string(r.mode).find("native") != std::string::npos)
			host->pc()->pc_intr_map = [](void *, void *) { return 1; };
		attach();
		std::string want = head + "viaide0: " + r.name + " (rev. 0x00)\n"
		    "viaide0: bus-master DMA support present\n";
		for (const char *ch : {"primary", "secondary"}) {
			want += std::string("viaide0: ") + ch + " channel " + r.mode + " mode\n";
			if (std::string(r.mode).find("native") != std::string::npos)
				want += "viaide0: couldn't map native-PCI interrupt\n";
		}
		EXPECT_EQ(vxhost::console(), want);
		ata_controller &atac = sc->sc_wdcdev.sc_atac;
		EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA);
		EXPECT_EQ(atac.atac_udma_cap, 6);
		EXPECT_EQ(atac.atac_set_modes, sata_setup_channel);
	}
}

/* The chips' tables, by mode. */
const uint8_t pio_pulse[] = {0x0a, 0x0a, 0x0a, 0x02, 0x02};
const uint8_t pio_rec[] = {0x08, 0x08, 0x08, 0x02, 0x00};
// Indexed by Ultra-DMA mode, one entry per mode the generation supports. A higher mode is expected
// to use the last entry.
const std::vector<uint8_t> via133 = {7, 7, 6, 4, 2, 1, 0};
const std::vector<uint8_t> via100 = {7, 7, 4, 2, 1, 0};
const std::vector<uint8_t> via66 = {3, 3, 2, 1, 0};
const std::vector<uint8_t> via33 = {3, 2, 0};
// Not in falling order like the VIA tables: modes 0 to 2 count down to 0, and the faster modes
// continue at 4.
const std::vector<uint8_t> amd = {2, 1, 0, 4, 5, 6, 7};

// Runs each chip with each pair of drive choices on both channels, and compares the timing word,
// the Ultra-DMA word, the status write, the console and the drive fields with values worked out
// from the tables above.
TEST_F(Via, SetupEveryModeBothDrives)
{
	struct Chip {
		uint16_t vendor, product;
		int bridge;	/* VIA: the ISA bridge's product, revision 0 */
		uint8_t rev;
		const std::vector<uint8_t> *udma;	/* null: no Ultra-DMA */
		// clk66 adds a per-channel bit to the Ultra-DMA word. no_mwdma is set for the 0x7409 at
		// revision 3 but not at revision 4, so the two rows pin down where multi-word DMA becomes
		// usable.
		bool clk66, no_mwdma;
	} chips[] = {
		{0x1106, 0x0571, 0x3147, 0, &via133, false, false},
		{0x1106, 0x0571, 0x3074, 0, &via100, false, false},
		{0x1106, 0x0571, 0x0596, 0x12, &via66, true, false},
		{0x1106, 0x0571, 0x0586, 0x02, &via33, false, false},
		{0x1106, 0x0571, 0x0586, 0x01, nullptr, false, false},
		{0x1022, 0x7469, 0, 4, &amd, false, false},
		{0x1022, 0x7409, 0, 3, &amd, false, true},
		{0x1022, 0x7409, 0, 4, &amd, false, false},
		{0x10de, 0x0053, 0, 0, &amd, false, false},
	};
	for (const auto &chip : chips) {
		SCOPED_TRACE(testing::Message() << std::hex << chip.vendor << ":" << chip.product << " bridge "
		    << chip.bridge << " rev " << (int)chip.rev);
		fresh();
		plug(chip.vendor, chip.product, 0x01018a00u | chip.rev);
		// The same revision goes to the bridge and to the IDE function. It matters in the bridge:
		// 0x0596 needs 0x12 here to get the ATA66 table.
		if (chip.bridge)
			companion(7, 0x1106, (uint16_t)chip.bridge, 0x06010000u | chip.rev);
		attach();
		ASSERT_TRUE(sc->sc_dma_ok);
		pciidefix::fake_dma_tables(sc);
		int base = chip.vendor == 0x10de ? 0x50 : 0x40;
		for (int channel = 0; channel < 2; channel++) {
			for (const Choice &c0 : pciidefix::every_choice()) {
				for (const Choice &c1 : pciidefix::every_choice()) {
					const Choice cs[2] = {c0, c1};
					/* The other channel's 16 bits hold a pattern that must survive. */
					uint32_t keep = 0xffffu << (16 * channel);
					// Both words are filled with patterns in which each byte has ones and zeros,
					// so a stray change to the other channel's half shows either way.
					fn->set_word(base + 8, 0xa5a5a5a5);
					fn->set_word(base + 0x10, 0x5a5a5a5a);
					uint32_t want_tim = 0xa5a5a5a5 & keep, want_udma = 0x5a5a5a5a & keep;
					ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
					chp->ch_ndrive = 2;
					uint8_t want_status = 0;
					std::string want_console;
					int want_pio[2], want_dma[2];
					uint16_t want_flags[2];
					for (int d = 0; d < 2; d++) {
						pciidefix::give(chp->ch_drive[d], cs[d]);
						// The bytes run from the top down: channel 0 has its drives at bits 24 and
						// 16, channel 1 at bits 8 and 0. That is why keep covers the low half for
						// channel 0.
						int shift = 24 - 16 * channel - 8 * d;
						int t;
						want_flags[d] = 0;
						// Without a table, a drive asking for Ultra-DMA goes on to the DMA branch
						// instead.
						if (cs[d].kind == pciidefix::UDMA && chip.udma != nullptr) {
							const auto &tab = *chip.udma;
							// Clamped to the chip's best mode: mode 6 on the five-entry ATA66
							// table uses row 4.
							int row = cs[d].mode < (int)tab.size() ? cs[d].mode : (int)tab.size() - 1;
							// The two top bits of the drive's byte go on along with the code. Mode
							// 2 on the VT8233 gives 0xc4, which for channel 0's drive 0 is
							// 0xc4000000.
							want_udma |= (0xc0u | tab[row]) << shift;
							// One bit for the whole channel, bit 19 for channel 0 and bit 3 for
							// channel 1, expected as soon as either drive runs Ultra-DMA.
							if (chip.clk66)
								want_udma |= 0x08u << (16 * (1 - channel));
							t = 4;
							want_status |= (uint8_t)(0x20 << d);
							want_flags[d] = DRIVE_UDMA;
						} else if (cs[d].kind != pciidefix::PIO) {
							/* A drive asking for Ultra-DMA on a chip without it runs DMA 2. */
							int dma = cs[d].kind == pciidefix::DMA ? cs[d].mode : 2;
							// The drive drops to PIO 4 with no DMA flag and no status bit, and the
							// message is printed for each such drive, drive 0 first. Ultra-DMA
							// drives on the same chip don't come here.
							if (chip.no_mwdma) {
								want_console += "viaide0:" + std::to_string(channel) + ":" +
								    std::to_string(d) +
								    ": multi-word DMA disabled due to chip revision\n";
								t = 4;
							} else {
								// The data timing follows DMA + 2, capped at 4, so DMA 1 uses row
								// 3 and DMA 2 uses row 4.
								t = dma + 2 < 4 ? dma + 2 : 4;
								want_status |= (uint8_t)(0x20 << d);
								want_flags[d] = DRIVE_DMA;
							}
						} else {
							t = cs[d].mode;
						}
						// Rows 0 to 2 of the timing tables are equal, and the driver is expected
						// to store mode 0 for them. A DMA 0 drive, which starts at 2, therefore
						// also ends with PIO_mode 0.
						if (t < 3)
							t = 0;
						want_pio[d] = t;
						// DMA_mode is derived from the timing for plain PIO drives too: PIO 4
						// leaves it at 2 although no DMA flag is set.
						want_dma[d] = t >= 3 ? t - 2 : 0;
						// Pulse width is in the high nibble and recovery in the low one: mode 0
						// gives 0xa8, mode 3 gives 0x22 and mode 4 gives 0x20.
						want_tim |= (uint32_t)(pio_pulse[t] << 4 | pio_rec[t]) << shift;
					}
					// Both logs are emptied here, so messages and writes from attach or the last
					// pair can't count for this call.
					g_writes.clear();
					vxhost::console_clear();
					(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
					SCOPED_TRACE(testing::Message() << "channel " << channel << " choices " << c0.kind
					    << "/" << c0.mode << " " << c1.kind << "/" << c1.mode);
					EXPECT_EQ(fn->word(base + 8), want_tim);
					EXPECT_EQ(fn->word(base + 0x10), want_udma);
					std::vector<std::pair<uint32_t, uint8_t>> want_w;
					// A single write holds both drives' bits, 0x20 and 0x40, and none is expected
					// when neither drive ends up using DMA.
					if (want_status)
						want_w.push_back({BM_BASE + 8 * channel + 2, want_status});
					EXPECT_EQ(g_writes, want_w);
					EXPECT_EQ(vxhost::console(), want_console);
					for (int d = 0; d < 2; d++) {
						const ata_drive_datas &dv = chp->ch_drive[d];
						EXPECT_EQ(dv.drive_flags & (DRIVE_DMA | DRIVE_UDMA), want_flags[d]) << d;
						EXPECT_EQ(dv.PIO_mode, want_pio[d]) << d;
						EXPECT_EQ(dv.DMA_mode, want_dma[d]) << d;
					}
				}
			}
		}
	}
}

} // namespace
