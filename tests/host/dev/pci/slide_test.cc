// The Symphony Labs 82C105 / Winbond W83C553F member through the PCI IDE common code, over
// a fixture function: its two vendors, DMA refused behind an early 83c553 bridge, the
// channel enables, and the on/off time words written for every mode choice of both
// drives, from the chip's rows.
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

// The fixture's log of bus-master writes; the mode setter here must leave it empty.
auto &g_writes = pciidefix::writes;

constexpr uint32_t BM_BASE = 0x1000;

// Plugs the chip with both channels in native mode and interrupt hooks that succeed, so attach
// runs through to two working channels.
struct Sl : pciidefix::Chip {
	// In idecr, bit 0 enables the primary channel and bit 4 the secondary, so the default 0x11
	// turns on both.
	void plug(uint16_t vendor, uint32_t idecr = 0x11, uint16_t product = 0x0105)
	{
		pcifix::FnDesc d;
		d.vendor = vendor;
		d.device = product;
		// Interface 0x8f puts both channels in native mode, which is why each needs its own
		// command and control BARs below. The revision is 5.
		d.class_reg = 0x01018f05;
		d.command = PCI_COMMAND_IO_ENABLE;
		d.bars = {{0x10, 8, pcifix::BarKind::Io, 0x2000}, {0x14, 4, pcifix::BarKind::Io, 0x2010},
		    {0x18, 8, pcifix::BarKind::Io, 0x2020}, {0x1c, 4, pcifix::BarKind::Io, 0x2030},
		    {0x20, 16, pcifix::BarKind::Io, BM_BASE}};
		for (uint8_t r = 0x40; r < 0x60; r += 4)
			d.writable[r] = 0xffffffff;
		d.words[0x40] = idecr;
		plug_desc(d);
		host->pc()->pc_intr_map = [](void *, void *ih) {
			*static_cast<int *>(ih) = 9;
			return 0;
		};
		host->pc()->pc_intr_string = [](void *, int) -> const char * { return "slot irq"; };
		host->pc()->pc_intr_establish = [](void *, int, int, int (*)(void *), void *) -> void * {
			// Static, so the cookie handed out is a non-null address that stays valid after the
			// call.
			static int cookie;
			return &cookie;
		};
	}
	int match() { return slide_ca.ca_match(nullptr, &cf, &pa); }
	void attach() { attach_as(slide_ca, "slide0"); }
};

const std::string head = ": disk controller\n\n";

TEST_F(Sl, VendorsAndBridgeRevision)
{
	struct {
		uint16_t vendor;
		int bridge_rev;	/* -1: no 83c553 */
		const char *lines;
		bool dma;
	} rows[] = {
		{0x10ad, -1, "slide0: Symphony Labs 82C105 IDE controller (rev. 0x05)\n"
		    "slide0: bus-master DMA support present\n", true},
		{0x1050, 0x06, "slide0: Winbond W83C553F IDE controller (rev. 0x05)\n"
		    "slide0: bus-master DMA support present\n", true},
		{0x1050, 0x05, "slide0: Winbond W83C553F IDE controller (rev. 0x05)\n"
		    "slide0: bus-master DMA support present but disabled due to 83c553 rev. <= 0x05\n", false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.lines);
		fresh();
		plug(r.vendor);
		EXPECT_EQ(match(), 2);
		// Added after match() and before attach(): the bridge's revision decides whether DMA is
		// used, and attach is where that is looked up.
		if (r.bridge_rev >= 0)
			companion(11, 0x1050, 0x0565, 0x06010000u | (uint32_t)r.bridge_rev);
		attach();
		// The interrupt line appears once, after the primary channel, although both channels are
		// native.
		EXPECT_EQ(vxhost::console(), head + r.lines +
		    "slide0: primary channel configured to native-PCI mode\n"
		    "slide0: using slot irq for native-PCI interrupt\n"
		    "slide0: secondary channel configured to native-PCI mode\n");
		ata_controller &atac = sc->sc_wdcdev.sc_atac;
		EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | (r.dma ? ATAC_CAP_DMA : 0));
		EXPECT_EQ(atac.atac_pio_cap, 4);
		EXPECT_EQ(atac.atac_dma_cap, r.dma ? 2 : 0);
		// Without DMA no bus-master interrupt acknowledge is installed.
		EXPECT_EQ(sc->sc_wdcdev.irqack, r.dma ? pciide_irqack : nullptr);
	}
	// Right vendor with a wrong product twice, then the right product under another vendor. Match
	// refuses each, and attaching anyway must panic.
	for (auto [vendor, product] : {std::pair{0x10ad, 0x0106}, {0x1050, 0x0565}, {0x1045, 0x0105}}) {
		fresh();
		plug((uint16_t)vendor, 0x11, (uint16_t)product);
		EXPECT_EQ(match(), 0);
		try {
			attach();
			ADD_FAILURE() << "no panic";
		} catch (const vxhost::Panic &p) {
			EXPECT_STREQ(p.what(), "slide_attach");
		}
	}
}

TEST_F(Sl, ChannelEnables)
{
	for (uint32_t idecr : {0x01u, 0x10u, 0x00u}) {
		fresh();
		plug(0x10ad, idecr);
		attach();
		const std::string &out = vxhost::console();
		// Both sides are booleans: the "ignored" line must be missing exactly when the channel's
		// enable bit is set.
		EXPECT_EQ(out.find("primary channel ignored (disabled)") == std::string::npos,
		    (idecr & 1) != 0) << out;
		EXPECT_EQ(out.find("secondary channel ignored (disabled)") == std::string::npos,
		    (idecr & 0x10) != 0) << out;
	}
}

struct OnOff {
	uint32_t on, off;
};
// Indexed by PIO mode. The two times are packed as on << 8 | off, so PIO 0 becomes 0x50d.
const OnOff pio_t[] = {{5, 0xd}, {4, 7}, {3, 4}, {2, 2}, {2, 0}};
const OnOff dma_t[] = {{7, 7}, {2, 1}, {2, 0}};

TEST_F(Sl, SetupEveryModeBothDrives)
{
	plug(0x10ad);
	attach();
	ASSERT_TRUE(sc->sc_dma_ok);
	pciidefix::fake_dma_tables(sc);
	/* PIO 4 with each DMA choice, plus a drive at PIO 2 and 3 asking for DMA 2. */
	for (int channel = 0; channel < 2; channel++) {
		for (const Choice &c0 : pciidefix::every_choice()) {
			for (const Choice &c1 : pciidefix::every_choice()) {
				// PIO mode given to drives that ask for DMA, since it limits the DMA mode they
				// get. Plain PIO drives ignore it and use their own mode.
				for (int pio : {4, 3, 2}) {
					const Choice cs[2] = {c0, c1};
					ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
					chp->ch_ndrive = 2;
					// One word per drive: 0x44 and 0x48 for the primary channel, 0x4c and 0x50 for
					// the secondary.
					int base = channel == 0 ? 0x44 : 0x4c;
					uint32_t want[2];
					bool want_dma[2];
					for (int d = 0; d < 2; d++) {
						pciidefix::give(chp->ch_drive[d], cs[d]);
						if (cs[d].kind != pciidefix::PIO)
							chp->ch_drive[d].PIO_mode = (uint8_t)pio;
						// All ones, so that the bits outside the time fields show whether they
						// were kept.
						fn->set_word(base + 4 * d, 0xffffffff);
						int p = cs[d].kind == pciidefix::PIO ? cs[d].mode : pio;
						// The chip has no Ultra-DMA, so a drive asking for it is treated as asking
						// for DMA 2.
						int dma = cs[d].kind == pciidefix::DMA ? cs[d].mode : 2;
						OnOff t = pio_t[p];
						want_dma[d] = false;
						if (cs[d].kind != pciidefix::PIO && p > 2) {
							/* The DMA mode follows PIO - 2; DMA 0 runs as PIO. */
							if (p < dma + 2)
								dma = p - 2;
							// With PIO 3 and DMA 2, 3 < 2 + 2 lowers the DMA mode to 1, so the
							// word becomes 0xffffe201. With DMA 0 the PIO row stays and DRIVE_DMA
							// must be off.
							if (dma != 0) {
								t = dma_t[dma];
								want_dma[d] = true;
							}
						}
						// The time fields lie in bits 0 to 12; the 19 bits above them must survive
						// the update.
						want[d] = 0xffffe000u | t.on << 8 | t.off;
					}
					g_writes.clear();
					(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
					SCOPED_TRACE(testing::Message() << "channel " << channel << " pio " << pio
					    << " choices " << c0.kind << "/" << c0.mode << " " << c1.kind << "/" << c1.mode);
					for (int d = 0; d < 2; d++) {
						EXPECT_EQ(fn->word(base + 4 * d), want[d]) << d;
						EXPECT_EQ((chp->ch_drive[d].drive_flags & DRIVE_DMA) != 0, want_dma[d]) << d;
						EXPECT_EQ(chp->ch_drive[d].drive_flags & DRIVE_UDMA, 0) << d;
					}
					EXPECT_TRUE(g_writes.empty()) << "no bus-master status";
				}
			}
		}
	}
	/* An absent drive's word is written back with its time fields cleared. */
	ata_channel *chp = &sc->pciide_channels[1].ata_channel;
	// No drive flags means no drive is present in this position.
	chp->ch_drive[0].drive_flags = 0;
	pciidefix::give(chp->ch_drive[1], {pciidefix::PIO, 0});
	fn->set_word(0x4c, 0xffffffff);
	// Cleared so that written(0x4c) below can be satisfied only by this call, not by the loops
	// before it.
	fn->writes.clear();
	(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
	EXPECT_EQ(fn->word(0x4c), 0xffffe000u);
	EXPECT_TRUE(fn->written(0x4c));
	// The upper bits are still the ones left by the loops, so the present drive's PIO 0 word is
	// 0xffffe50d.
	EXPECT_EQ(fn->word(0x50), 0xffffe000u | 5u << 8 | 0xd);
}

} // namespace
