// The Acer Labs M5229 member through the PCI IDE common code, over a fixture function:
// the class test, capabilities by revision, the configuration set-up, the channel enables
// from the interface byte, the latched interrupts of the early revisions, the channel
// reset through the ISA bridge, and the FIFO/Ultra-DMA word and PIO timing bytes for every
// mode choice of both drives, from the chip's tables.
#include <gtest/gtest.h>

#include <cstdio>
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

namespace {

// Attaches an emulated M5229 function through aceride_ca and checks the console text, the
// configuration words and the hooks the driver installs. The interrupt hooks set up in plug
// capture the established handler in globals, which lets a test call it directly as an interrupt
// would. Where a bridge matters it is added as a companion function before the attach, because the
// attach searches for it. Mode tests call atac_set_modes and compare configuration words and the
// shared port-write log, which is cleared before each call.
auto &g_ports = pciidefix::ports;
auto &g_writes = pciidefix::writes;

constexpr uint32_t BM_BASE = 0x1000;

int (*g_handler)(void *);
void *g_handler_arg;

// plug prepares the function, its preset words and the interrupt hooks; attach must come after it,
// and companions or changed words go in between.
struct Acer : pciidefix::Chip {
	/* Interface 0xba: both channels on (bits 5, 4), compatibility, bus master. */
	void plug(uint8_t rev, uint8_t interface = 0xba, uint32_t class_hi = 0x0101)
	{
		pcifix::FnDesc d;
		d.vendor = 0x10b9;
		d.device = 0x5229;
		// The register is built from class, interface and revision: 0x0101, 0xba and 0xc4 give
		// 0x0101bac4.
		d.class_reg = class_hi << 16 | (uint32_t)interface << 8 | rev;
		d.command = PCI_COMMAND_IO_ENABLE;
		d.bars = {{0x10, 8, pcifix::BarKind::Io, 0x2000}, {0x14, 4, pcifix::BarKind::Io, 0x2010},
		    {0x18, 8, pcifix::BarKind::Io, 0x2020}, {0x1c, 4, pcifix::BarKind::Io, 0x2030},
		    {0x20, 16, pcifix::BarKind::Io, BM_BASE}};
		for (uint8_t r = 0x40; r < 0x80; r += 4)
			d.writable[r] = 0xffffffff;
		// Bit 14 is the sole writable bit of the class register here. It is bit 6 of the interface
		// byte, which is clear in the values used with this fixture, so finding it set proves that
		// the attach wrote it.
		d.writable[0x08] = 1u << 14;
		// These presets are the opposite of what the attach should leave, so each later check
		// shows a real change and not a value that was already right.
		d.words[0x40] = 0x70000000;	/* byte 0x43: bits 4-6 set */
		d.words[0x48] = 0x80000000;	/* byte 0x4b */
		d.words[0x4c] = 0x00008000;	/* byte 0x4d: bit 7 */
		d.words[0x50] = 0x02000000;	/* byte 0x53: bit 1 */
		plug_desc(d);
		// Forgetting the handler of an earlier plug keeps a stale pointer from passing for one
		// established by this attach.
		g_handler = nullptr;
		// The hook stores a handle through ih and returns 0 for success.
		host->pc()->pc_intr_map = [](void *, void *ih) {
			*static_cast<int *>(ih) = 9;
			return 0;
		};
		host->pc()->pc_intr_string = [](void *, int) -> const char * { return "slot irq"; };
		host->pc()->pc_intr_establish = [](void *, int, int, int (*fn)(void *), void *arg) -> void * {
			g_handler = fn;
			g_handler_arg = arg;
			// Any non-null cookie means established; the address of a global will do.
			return &g_handler;
		};
	}
	int match() { return aceride_ca.ca_match(nullptr, &cf, &pa); }
	void attach() { attach_as(aceride_ca, "aceride0"); }
};

const std::string head = ": disk controller\n\n";

TEST_F(Acer, ClassTest)
{
	// Vendor, product and class must all agree: each refused row changes one of them from the
	// accepted first row.
	struct {
		uint16_t vendor, product;
		uint32_t class_hi;
		int score;
	} rows[] = {
		{0x10b9, 0x5229, 0x0101, 2}, {0x10b9, 0x5229, 0x0104, 0}, {0x10b9, 0x5229, 0x0201, 0},
		{0x10b9, 0x5228, 0x0101, 0}, {0x1095, 0x5229, 0x0101, 0},
	};
	for (const auto &r : rows) {
		fresh();
		pcifix::FnDesc d;
		d.vendor = r.vendor;
		d.device = r.product;
		d.class_reg = r.class_hi << 16;
		plug_desc(d);
		EXPECT_EQ(match(), r.score) << std::hex << r.vendor << ":" << r.product << " " << r.class_hi;
	}
}

TEST_F(Acer, RevisionsAndSetUp)
{
	// The rows sit on both sides of the revision limits. Ultra-DMA is missing at 0x1f, stops at
	// mode 2 up to 0xc1, reaches 4 at 0xc2 and 5 at 0xc4. Revision 0xc3 appears twice because it
	// alone among these looks for the bridge, and it warns when there is none.
	struct {
		uint8_t rev;
		bool bridge;
		int udma;	/* -1: no Ultra-DMA */
		bool latched_intr, reset_hook, warning;
	} rows[] = {
		{0x1f, false, -1, true, false, false},
		{0x20, false, 2, true, false, false},
		{0xc1, false, 2, true, false, false},
		{0xc2, false, 4, false, false, false},
		{0xc3, true, 4, false, true, false},
		{0xc3, false, 4, false, false, true},
		{0xc4, false, 5, false, false, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(testing::Message() << std::hex << (int)r.rev << " bridge " << r.bridge);
		fresh();
		// Native mode on both channels makes the driver establish a PCI interrupt, which is what
		// reveals its choice of handler.
		plug(r.rev, 0xbf);	/* both native */
		/* An Acer device of another class must not be taken for the bridge. */
		companion(5, 0x10b9, 0x1533, 0x06800000);
		if (r.bridge)
			companion(7, 0x10b9, 0x1533, 0x06010000);
		attach();
		char rev[8];
		std::snprintf(rev, sizeof rev, "0x%02x", r.rev);
		EXPECT_EQ(vxhost::console(), head + "aceride0: Acer Labs M5229 UDMA IDE Controller (rev. " +
		    rev + ")\n"
		    "aceride0: bus-master DMA support present\n" +
		    (r.warning ? "aceride0: WARNING: can't find pci-isa bridge\n" : "") +
		    "aceride0: primary channel configured to native-PCI mode\n"
		    "aceride0: using slot irq for native-PCI interrupt\n"
		    "aceride0: secondary channel configured to native-PCI mode\n");
		ata_controller &atac = sc->sc_wdcdev.sc_atac;
		EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA |
		    (r.udma >= 0 ? ATAC_CAP_UDMA : 0));
		if (r.udma >= 0) {
			EXPECT_EQ(atac.atac_udma_cap, r.udma);
		}
		// Revisions with latched interrupts must install a handler of their own in place of the
		// common one.
		EXPECT_EQ(g_handler == pciide_pci_intr, !r.latched_intr);
		// Without a bridge the generic reset stays, as no bridge register can be pulsed.
		EXPECT_EQ(sc->sc_wdcdev.reset != wdc_do_reset && sc->sc_wdcdev.reset != nullptr, r.reset_hook);
		if (r.reset_hook) {
			// Slot 7 holds the real bridge and slot 5 the decoy, so this shows that the search
			// went by class as well as by product.
			EXPECT_EQ(sc->sc_pcib_pa.pa_device, 7);
		}
		/* 0x53: bit 0 set, bit 1 clear; 0x50 bit 1; 0x43 bits 4-6 clear; 0x4d bit 7 clear;
		   the class register's bit 14; 0x4b bit 3 from revision 0xc2. */
		EXPECT_EQ(fn->word(0x50), 0x01000002u);
		EXPECT_EQ(fn->word(0x40), 0u);
		EXPECT_EQ(fn->word(0x4c), 0u);
		// Bit 3 of byte 0x4b is bit 27 of the word, hence 0x80000000 becomes 0x88000000.
		EXPECT_EQ(fn->word(0x48), r.rev >= 0xc2 ? 0x88000000u : 0x80000000u);
		EXPECT_TRUE(fn->word(0x08) & (1u << 14));
		/* In that order: the class register after the four bytes. */
		std::vector<uint8_t> order;
		for (auto &w : fn->writes)
			if (w.first == 0x50 || w.first == 0x40 || w.first == 0x4c || w.first == 0x08 ||
			    w.first == 0x48)
				order.push_back(w.first);
		// Byte writes are logged under the word that holds them: 0x53 and 0x50 give 0x50 twice,
		// 0x43 gives 0x40, 0x4d gives 0x4c and 0x4b gives 0x48.
		std::vector<uint8_t> want = {0x50, 0x50, 0x40, 0x4c, 0x08};
		if (r.rev >= 0xc2)
			want.push_back(0x48);
		EXPECT_EQ(order, want);
	}
}

TEST_F(Acer, ChannelEnablesFromTheInterfaceByte)
{
	// Bit 5 enables the primary and bit 4 the secondary: 0xaa leaves just the primary on, 0x9a
	// just the secondary, 0x8a neither.
	for (uint8_t iface : {0xaa, 0x9a, 0x8a}) {
		fresh();
		plug(0xc4, iface);
		attach();
		std::string want = head + "aceride0: Acer Labs M5229 UDMA IDE Controller (rev. 0xc4)\n"
		    "aceride0: bus-master DMA support present\n"
		    "aceride0: primary channel configured to compatibility mode\n";
		if (!(iface & 0x20))
			want += "aceride0: primary channel ignored (disabled)\n";
		want += "aceride0: secondary channel configured to compatibility mode\n";
		if (!(iface & 0x10))
			want += "aceride0: secondary channel ignored (disabled)\n";
		EXPECT_EQ(vxhost::console(), want) << (int)iface;
	}
}

TEST_F(Acer, LatchedInterruptsAreAcknowledged)
{
	plug(0xc1, 0xbf);
	attach();
	ASSERT_NE(g_handler, nullptr);
	ASSERT_NE(g_handler, pciide_pci_intr);
	struct {
		uint32_t w74;
		const char *out;
		std::vector<std::pair<uint32_t, uint8_t>> acks;
	} rows[] = {
		{0, "", {}},
		{1u << 9, "aceride0:1: bogus intr\n", {{BM_BASE + 10, 0x04}}},
		{3u << 8, "aceride0:0: bogus intr\naceride0:1: bogus intr\n",
		    {{BM_BASE + 2, 0x04}, {BM_BASE + 10, 0x04}}},
	};
	for (const auto &r : rows) {
		// Bit 8 of word 0x74 flags the primary and bit 9 the secondary.
		fn->set_word(0x74, r.w74);
		// Both status ports show an interrupt in every row, so the missing acknowledge in the
		// first row proves that the handler goes by word 0x74.
		g_ports[BM_BASE + 2] = 0x04;
		g_ports[BM_BASE + 10] = 0x04;
		vxhost::console_clear();
		g_writes.clear();
		// No transfer is outstanding, so a flagged channel is reported as bogus and acknowledged,
		// and the handler still returns 0.
		EXPECT_EQ(g_handler(g_handler_arg), 0);
		EXPECT_EQ(vxhost::console(), r.out);
		EXPECT_EQ(g_writes, r.acks);
	}
}

TEST_F(Acer, ChannelResetPulsesTheBridgeBit)
{
	plug(0xc3);
	pcifix::Function &br = companion(7, 0x10b9, 0x1533, 0x06010000);
	// The pattern shows that the pulse touches one bit and puts the whole word back.
	br.set_word(0x58, 0xa5a5a5ff);
	attach();
	ASSERT_NE(sc->sc_wdcdev.reset, nullptr);
	for (int channel = 0; channel < 2; channel++) {
		br.writes.clear();
		(*sc->sc_wdcdev.reset)(&sc->pciide_channels[channel].ata_channel, RESET_POLL);
		ASSERT_EQ(br.writes.size(), 2u);
		EXPECT_EQ(br.writes[0].first, 0x58);
		// The primary clears bit 2, giving 0xa5a5a5fb, and the secondary clears bit 3, giving
		// 0xa5a5a5f7; the second write restores the word.
		EXPECT_EQ(br.writes[0].second, 0xa5a5a5ffu & ~(1u << (2 + channel)));
		EXPECT_EQ(br.writes[1].second, 0xa5a5a5ffu);
	}
}

const uint8_t pio_byte[] = {0x0c, 0x58, 0x44, 0x33, 0x31};
// Indexed by mode and ORed with 8 when written, so mode 4 gives 8 and mode 5 gives 0xf.
const uint8_t udma_code[] = {4, 3, 2, 1, 0, 7};

TEST_F(Acer, SetupEveryModeBothDrives)
{
	for (bool cable40 : {false, true}) {
		SCOPED_TRACE(cable40 ? "40-wire" : "80-wire");
		fresh();
		plug(0xc4);
		attach();
		pciidefix::fake_dma_tables(sc);
		for (int channel = 0; channel < 2; channel++) {
			// Bit 16 of word 0x48 marks a 40-wire cable on the primary, bit 17 on the secondary.
			fn->set_word(0x48, cable40 ? 1u << (16 + channel) : 0);
			for (const Choice &c0 : pciidefix::every_choice()) {
				for (const Choice &c1 : pciidefix::every_choice()) {
					const Choice cs[2] = {c0, c1};
					ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
					chp->ch_ndrive = 2;
					/* Only the drives' own FIFO and Ultra-DMA fields change. */
					fn->set_word(0x54, 0xffffffff);
					// Each drive owns two FIFO bits at 4n+2 and four Ultra-DMA bits at 4n+16. For
					// the secondary's first drive, n = 2, these are bits 10-11 and 24-27.
					uint32_t want54 = 0xffffffff;
					for (int d = 0; d < 2; d++)
						want54 &= ~(3u << (4 * (2 * channel + d) + 2) | 0xfu << (4 * (2 * channel + d) + 16));
					fn->set_word(0x58, 0);
					fn->set_word(0x5c, 0);
					uint8_t want_status = 0, want_tim[2];
					bool fast = false;
					int want_pio[2];
					for (int d = 0; d < 2; d++) {
						pciidefix::give(chp->ch_drive[d], cs[d]);
						int n = 2 * channel + d;
						int pio = 4;
						if (cs[d].kind == pciidefix::UDMA) {
							int m = cable40 && cs[d].mode > 2 ? 2 : cs[d].mode;
							fast |= m > 2;
							// Drive 1 in mode 3 adds 0x80 for the FIFO and (8 | 1) << 20 =
							// 0x900000 for Ultra-DMA.
							want54 |= 2u << (4 * n + 2) | (8u | udma_code[m < 6 ? m : 5]) << (4 * n + 16);
							want_status |= (uint8_t)(0x20 << d);
						} else if (cs[d].kind == pciidefix::DMA) {
							/* PIO follows DMA + 2, and DMA 0 takes PIO to 0. */
							pio = cs[d].mode == 0 ? 0 : cs[d].mode + 2;
							want54 |= 2u << (4 * n + 2);
							want_status |= (uint8_t)(0x20 << d);
						} else {
							pio = cs[d].mode;
							// The FIFO field is 1 for PIO and 2 for either kind of DMA; the
							// Ultra-DMA field stays clear outside Ultra-DMA.
							want54 |= 1u << (4 * n + 2);
						}
						// DMA 1 runs with PIO 3 and so gets byte 0x33.
						want_tim[d] = pio_byte[pio];
						want_pio[d] = pio;
					}
					g_writes.clear();
					(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
					SCOPED_TRACE(testing::Message() << "channel " << channel << " choices " << c0.kind
					    << "/" << c0.mode << " " << c1.kind << "/" << c1.mode);
					EXPECT_EQ(fn->word(0x54), want54);
					for (int d = 0; d < 2; d++) {
						// The drive's byte is picked out of its word: the secondary's second drive
						// has register 0x5f, the top byte of word 0x5c.
						int reg = 0x5a + 4 * channel + d;
						EXPECT_EQ((fn->word(reg & ~3) >> (8 * (reg & 3))) & 0xff, want_tim[d]) << d;
						EXPECT_EQ(chp->ch_drive[d].PIO_mode, want_pio[d]) << d;
					}
					EXPECT_EQ((fn->word(0x48) >> 24) & 1, fast ? 1u : 0u) << "byte 0x4b bit 0";
					// The set-up may have raised bit 0 of byte 0x4b, so the word goes back to the
					// cable bit alone before the next pair.
					fn->set_word(0x48, cable40 ? 1u << (16 + channel) : 0);
					std::vector<std::pair<uint32_t, uint8_t>> want_w;
					if (want_status)
						want_w.push_back({BM_BASE + 8 * channel + 2, want_status});
					EXPECT_EQ(g_writes, want_w);
				}
			}
		}
	}
}

} // namespace
