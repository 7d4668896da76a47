// The Intel 31244 member through the PCI IDE common code, over a fixture function: the
// ordinary IDE wiring, and the DPA wiring with its memory window over the fixture's
// bytes: DMA refused without a cache-line size or by configuration, the spread-spectrum
// refusal, the four ports' wide task-file registers and bus-master handles, the shared
// interrupt, and the drive probe with its PHY reset and signature line.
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
using pciidefix::port4;
using pciidefix::set_port4;
using pciidefix::words_written;

namespace {

// Attaches an emulated 31244 function through artsata_ca in either of its two wirings and checks
// the text, the register handles and the probe. The interface byte given to plug picks the wiring:
// zero gives a memory window and the four-port path, any other value the I/O registers and the
// two-channel path. Window registers live in the same port map as I/O, so set_port4 and g_ports
// can prime a status register before the driver reads it. Tests that prime the window or replace a
// hook do so between plug and attach.
auto &g_ports = pciidefix::ports;
auto &g_writes = pciidefix::writes;

constexpr uint32_t BM_BASE = 0x1000;
constexpr uint32_t WIN = 0x60000;

// Counts calls to the establish hook; plug sets it back to zero.
int g_established;

struct Art : pciidefix::Chip {
	void plug(uint8_t interface, uint8_t cacheline = 8)
	{
		pcifix::FnDesc d;
		d.vendor = 0x8086;
		d.device = 0x3200;
		d.class_reg = 0x01800000u | (uint32_t)interface << 8;
		d.command = PCI_COMMAND_IO_ENABLE | PCI_COMMAND_MEM_ENABLE;
		d.cacheline = cacheline;
		// Just one region is described, so the attach has nothing to map if it takes the wrong
		// path for the interface byte.
		if (interface != 0)
			d.bars = {{0x20, 16, pcifix::BarKind::Io, BM_BASE}};
		else
			d.bars = {{0x10, 4096, pcifix::BarKind::Mem32, WIN}};
		d.writable = {{0xa0, 0xffffffff}, {0x98, 0xffffffff}};
		// All ones at the start make the single bit cleared by a successful DPA attach visible:
		// bit 28, leaving 0xefffffff.
		d.words[0x98] = 0xffffffff;
		plug_desc(d);
		pa.pa_flags |= PCI_FLAGS_MEM_ENABLED;
		g_established = 0;
		host->pc()->pc_intr_map = [](void *, void *ih) {
			*static_cast<int *>(ih) = 9;
			return 0;
		};
		host->pc()->pc_intr_string = [](void *, int) -> const char * { return "slot irq"; };
		host->pc()->pc_intr_establish = [](void *, int, int, int (*)(void *), void *) -> void * {
			g_established++;
			return &g_established;
		};
	}
	int match() { return artsata_ca.ca_match(nullptr, &cf, &pa); }
	void attach() { attach_as(artsata_ca, "artsata0"); }
};

const std::string head = ": disk controller\n\nartsata0: Intel 31244 Serial ATA Controller (rev. 0x00)\n";

TEST_F(Art, IdeWiring)
{
	plug(0x8a);
	EXPECT_EQ(match(), 2);
	attach();
	EXPECT_EQ(vxhost::console(), head + "artsata0: bus-master DMA support present\n"
	    "artsata0: primary channel configured to compatibility mode\n"
	    "artsata0: secondary channel configured to compatibility mode\n");
	ata_controller &atac = sc->sc_wdcdev.sc_atac;
	EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA);
	EXPECT_EQ(atac.atac_udma_cap, 6);
	EXPECT_EQ(atac.atac_nchannels, 2);
	EXPECT_EQ(atac.atac_set_modes, sata_setup_channel);
	EXPECT_EQ(atac.atac_probe, wdc_probe_drives) << "the core's own probe";
	// The wide-register flag belongs to the memory window and must not leak into the ordinary
	// wiring.
	EXPECT_EQ(sc->sc_wdcdev.cap & WDC_CAPABILITY_WIDEREGS, 0);
}

TEST_F(Art, DpaWiringFourPorts)
{
	plug(0);
	attach();
	EXPECT_EQ(vxhost::console(), head + "artsata0: interface wired in DPA mode\n"
	    "artsata0: bus-master DMA support present\n"
	    "artsata0: using slot irq for native-PCI interrupt\n");
	EXPECT_EQ(g_established, 1) << "one interrupt for the four ports";
	ata_controller &atac = sc->sc_wdcdev.sc_atac;
	EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA);
	EXPECT_NE(sc->sc_wdcdev.cap & WDC_CAPABILITY_WIDEREGS, 0);
	ASSERT_EQ(atac.atac_nchannels, 4);
	EXPECT_NE(atac.atac_probe, nullptr);
	// The low two bits of word 0xa0 are set when DMA is in use; the test without DMA expects the
	// word to stay zero.
	EXPECT_EQ(fn->word(0xa0) & 3, 3u);
	EXPECT_EQ(fn->word(0x98), 0xefffffffu);
	// Offsets in handle order. The first seven registers are spaced four bytes apart; the last
	// three, 0x1d, 0x1c and 0x06, break the pattern and so cannot be computed from the index.
	const uint32_t off[10] = {0x00, 0x04, 0x08, 0x0c, 0x10, 0x14, 0x18, 0x1d, 0x1c, 0x06};
	for (int p = 0; p < 4; p++) {
		SCOPED_TRACE(p);
		// Each port has a 0x200-byte block after the first 0x200 bytes of the window, so port 2
		// starts at 0x60600.
		uint32_t base = WIN + 0x200 + 0x200 * p;
		pciide_channel &cp = sc->pciide_channels[p];
		// Ports past the first all carry the name "secondary", which is why a port cannot be told
		// by its name.
		EXPECT_STREQ(cp.name, p == 0 ? "primary" : "secondary");
		EXPECT_EQ(cp.ata_channel.ch_flags & ATACH_DISABLED, 0);
		wdc_channel_regs &r = sc->sc_wdcdev.regs[p];
		for (int i = 0; i < 10; i++)
			EXPECT_EQ(r.cmd_iohs[i], base + off[i]) << i;
		EXPECT_EQ(r.ctl_ioh, base + 0x29);
		EXPECT_EQ(r.data32ioh, base);
		EXPECT_EQ(cp.dma_iohs[IDEDMA_CMD], base + 0x70);
		EXPECT_EQ(cp.dma_iohs[IDEDMA_CTL], base + 0x72);
		EXPECT_EQ(cp.dma_iohs[IDEDMA_TBL], base + 0x74);
	}
}

TEST_F(Art, DpaWithoutDma)
{
	// The second argument is the cache-line size; zero is what makes the driver refuse DMA.
	plug(0, 0);
	attach();
	EXPECT_EQ(vxhost::console(), head + "artsata0: interface wired in DPA mode\n"
	    "artsata0: bus-master DMA support present, but unused (cacheline size not set in PCI conf)\n"
	    "artsata0: using slot irq for native-PCI interrupt\n");
	EXPECT_EQ(sc->sc_wdcdev.sc_atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32);
	EXPECT_EQ(fn->word(0xa0), 0u);
	fresh();
	plug(0);
	// The flag has to be in place before the attach reads it, and it is reset afterwards so that
	// nothing later inherits it.
	cf.cf_flags = PCIIDE_OPTIONS_NODMA;
	attach();
	cf.cf_flags = 0;
	EXPECT_EQ(vxhost::console(), head + "artsata0: interface wired in DPA mode\n"
	    "artsata0: bus-master DMA support present, but unused (forced off by config file)\n"
	    "artsata0: using slot irq for native-PCI interrupt\n");
	EXPECT_FALSE(sc->sc_dma_ok);
}

TEST_F(Art, SpreadSpectrumClockingRefused)
{
	plug(0);
	// This is offset 0x140 in port 0's block, 0x200 + 0x140 = 0x340; bit 16 is what the driver
	// refuses.
	set_port4(WIN + 0x340, 1u << 16);
	attach();
	EXPECT_EQ(vxhost::console(), head + "artsata0: interface wired in DPA mode\n"
	    "artsata0: bus-master DMA support present\n"
	    "artsata0: Spread-specturm clocking not supported by device\n");
	// The refusal ends the attach early: no interrupt is established, no channel is named and word
	// 0x98 keeps its preset.
	EXPECT_EQ(g_established, 0);
	EXPECT_EQ(sc->pciide_channels[0].name, nullptr);
	EXPECT_EQ(fn->word(0x98), 0xffffffffu);
}

TEST_F(Art, InterruptNotMappedDisablesThePorts)
{
	plug(0);
	// Replaces the hook that plug installed, so it must come after plug.
	host->pc()->pc_intr_map = [](void *, void *) { return 1; };
	attach();
	std::string want = head + "artsata0: interface wired in DPA mode\n"
	    "artsata0: bus-master DMA support present\n";
	// A mapping failure is reported for each port, although a success prints a single line.
	for (int p = 0; p < 4; p++)
		want += "artsata0: couldn't map native-PCI interrupt\n";
	EXPECT_EQ(vxhost::console(), want);
	for (int p = 0; p < 4; p++)
		EXPECT_NE(sc->pciide_channels[p].ata_channel.ch_flags & ATACH_DISABLED, 0);
}

TEST_F(Art, DriveProbe)
{
	plug(0);
	attach();
	// The low four bits of sstatus choose the outcome, and only 3 means a usable link. The
	// signature then picks the type: cl 0x14 with ch 0xeb is ATAPI, and zeros are a plain ATA
	// drive.
	struct {
		uint32_t sstatus;
		uint8_t cl, ch;
		const char *out;
		uint16_t flags;
	} rows[] = {
		{0x000, 0, 0, "", 0},
		{0x001, 0, 0, "artsata0: port 2: device connected, but communication not established\n", 0},
		{0x004, 0, 0, "artsata0: port 2: PHY offline\n", 0},
		{0x005, 0, 0, "artsata0: port 2: unknown SStatus: 0x00000005\n", 0},
		{0x113, 0x00, 0x00,
		    "artsata0: port 2: scnt=0x1 sn=0x1 cl=0x0 ch=0x0\n"
		    "artsata0: port 2: device present, speed: 1.5Gb/s\n", DRIVE_ATA},
		{0x113, 0x14, 0xeb,
		    "artsata0: port 2: scnt=0x1 sn=0x1 cl=0x14 ch=0xeb\n"
		    "artsata0: port 2: device present, speed: 1.5Gb/s\n", DRIVE_ATAPI},
	};
	// A port other than 0 shows that the probe uses the port's own block: status is read at
	// 0x60700 and control written at 0x60708.
	uint32_t base = WIN + 0x200 + 0x200 * 2;
	ata_channel *chp = &sc->pciide_channels[2].ata_channel;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.out);
		// Cleared so that flags found by one row cannot satisfy the next.
		chp->ch_drive[0].drive_flags = chp->ch_drive[1].drive_flags = 0;
		set_port4(base + 0x100, r.sstatus);
		g_ports[base + 0x08] = 1;
		g_ports[base + 0x0c] = 1;
		g_ports[base + 0x10] = r.cl;
		g_ports[base + 0x14] = r.ch;
		g_writes.clear();
		vxhost::console_clear();
		(*sc->sc_wdcdev.sc_atac.atac_probe)(chp);
		EXPECT_EQ(vxhost::console(), r.out);
		EXPECT_EQ(chp->ch_drive[0].drive_flags, r.flags);
		// Every row sees the full reset, even with no device: control is zeroed, 0x301 raises the
		// low bit and 0x300 drops it again.
		EXPECT_EQ(words_written(base + 0x108), (std::vector<uint32_t>{0, 0x301, 0x300}));
		// The drive is selected only once the link is up, so the other rows leave this register
		// unchecked.
		if ((r.sstatus & 0xf) == 3) {
			EXPECT_EQ(g_ports[base + 0x18], 0xa0);
		}
	}
}

} // namespace
