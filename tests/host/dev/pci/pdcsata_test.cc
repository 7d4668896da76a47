// The Promise PDC203xx SATA150 member through the PCI IDE common code, over a fixture
// function with its two memory windows over the fixture's bytes: its products, the
// interrupt and window mapping with their failures, three or four ports and their
// registers, the interrupt word, the acknowledge, the DMA engine's command bits and the
// set-up of the drives' flags.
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

auto &g_ports = pciidefix::ports;
auto &g_writes = pciidefix::writes;

// The DMA registers checked below lie in this window beside the task files; of the bus-master
// window the tests check only whether it can be mapped.
constexpr uint32_t WIN = 0x40000;	/* BAR 0x1c: the IDE window */
constexpr uint32_t BMW = 0x50000;	/* BAR 0x20: the bus-master window */

int (*g_handler)(void *);
void *g_handler_arg;
int g_disestablished;
// plug clears this, so a test sets it after plug and before attach.
bool g_establish_fails;

struct Pdc : pciidefix::Chip {
	// With bm_bar false, BAR 0x20 is left out and mapping the bus-master window fails.
	void plug(uint16_t product, uint32_t class_reg = 0x01800000, bool bm_bar = true)
	{
		pcifix::FnDesc d;
		d.vendor = 0x105a;
		d.device = product;
		d.class_reg = class_reg;
		d.command = PCI_COMMAND_IO_ENABLE | PCI_COMMAND_MEM_ENABLE;
		d.bars = {{0x1c, 4096, pcifix::BarKind::Mem32, WIN}};
		if (bm_bar)
			d.bars.push_back({0x20, 4096, pcifix::BarKind::Mem32, BMW});
		plug_desc(d);
		pa.pa_flags |= PCI_FLAGS_MEM_ENABLED;
		g_handler = nullptr;
		g_disestablished = 0;
		g_establish_fails = false;
		host->pc()->pc_intr_map = [](void *, void *ih) {
			*static_cast<int *>(ih) = 9;
			return 0;
		};
		host->pc()->pc_intr_string = [](void *, int) -> const char * { return "slot irq"; };
		host->pc()->pc_intr_establish = [](void *, int, int, int (*fn)(void *), void *arg) -> void * {
			if (g_establish_fails)
				return nullptr;
			g_handler = fn;
			g_handler_arg = arg;
			return &g_handler;
		};
		host->pc()->pc_intr_disestablish = [](void *, void *) { g_disestablished++; };
	}
	int match() { return pdcsata_ca.ca_match(nullptr, &cf, &pa); }
	void attach() { attach_as(pdcsata_ca, "pdcsata0"); }
};

const std::string head = ": disk controller\n\n";

TEST_F(Pdc, ProductsPortsAndRegisters)
{
	struct {
		uint16_t product;
		const char *name;
	} rows[] = {
		{0x3318, "Promise PDC20318 SATA150 controller"}, {0x3319, "Promise PDC20319 SATA150 controller"},
		{0x3371, "Promise PDC20371 SATA150 controller"}, {0x3375, "Promise PDC20375 SATA150 controller"},
		{0x3376, "Promise PDC20376 SATA150 controller"}, {0x3377, "Promise PDC20377 SATA150 controller"},
		{0x3373, "Promise PDC20378 SATA150 controller"}, {0x3372, "Promise PDC20379 SATA150 controller"},
	};
	for (const auto &r : rows) {
		for (bool four : {false, true}) {
			SCOPED_TRACE(testing::Message() << r.name << " four " << four);
			fresh();
			plug(r.product);
			EXPECT_EQ(match(), 2);
			// Bit 1 of this word chooses four ports over three. The three-port case sets all the
			// other bits, so a test of the wrong bit would show. It has to be in place before
			// attach reads it.
			set_port4(WIN + 0x48, four ? 0x2 : 0xfffffffd);
			// All ones beforehand make the cleared bits visible, and show that a port not attached
			// is left alone.
			for (int p = 0; p < 4; p++)
				set_port4(WIN + 0x260 + 0x80 * p, 0xffffffff);
			attach();
			EXPECT_EQ(vxhost::console(), head + "pdcsata0: " + r.name + " (rev. 0x00)\n"
			    "pdcsata0: interrupting at slot irq\n"
			    "pdcsata0: bus-master DMA support present\n");
			ata_controller &atac = sc->sc_wdcdev.sc_atac;
			EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DMA | ATAC_CAP_UDMA);
			EXPECT_EQ(atac.atac_udma_cap, 6);
			EXPECT_EQ(atac.atac_nchannels, four ? 4 : 3);
			EXPECT_NE(g_handler, nullptr);
			EXPECT_EQ(port4(WIN + 0x6c), 0x00ff0033u);
			for (int p = 0; p < 4; p++) {
				SCOPED_TRACE(p);
				bool there = p < atac.atac_nchannels;
				/* The DMA command word keeps its 0xffffc060 bits and takes the port's number. */
				EXPECT_EQ(port4(WIN + 0x260 + 0x80 * p), there ? 0xffffc060u | (p + 1) : 0xffffffffu);
				// One word per port from offset 4 on: port 0's is at 4 and port 3's at 0x10.
				EXPECT_EQ(port4(WIN + 4 * (p + 1)), there ? 1u : 0u);
				if (!there)
					continue;
				wdc_channel_regs &wr = sc->sc_wdcdev.regs[p];
				// Task-file registers are 4 bytes apart and ports 0x80 apart: register 7 of port 1
				// is at 0x4029c.
				for (int i = 0; i < 8; i++)
					EXPECT_EQ(wr.cmd_iohs[i], WIN + 0x200 + 0x80 * p + 4 * i);
				EXPECT_EQ(wr.cmd_iohs[wd_status], wr.cmd_iohs[wd_command]);
				EXPECT_EQ(wr.ctl_ioh, WIN + 0x238 + 0x80 * p);
				EXPECT_EQ(sc->pciide_channels[p].dma_iohs[IDEDMA_CMD], WIN + 0x260 + 0x80 * p);
				EXPECT_EQ(sc->pciide_channels[p].dma_iohs[IDEDMA_TBL], WIN + 0x244 + 0x80 * p);
				EXPECT_EQ(sc->pciide_channels[p].ih, &g_handler);
			}
		}
	}
	fresh();
	plug(0x3370);
	EXPECT_EQ(match(), 0);
}

TEST_F(Pdc, RaidClass)
{
	plug(0x3376, 0x01040000);
	attach();
	EXPECT_TRUE(sc->sc_wdcdev.sc_atac.atac_cap & ATAC_CAP_RAID);
}

TEST_F(Pdc, MappingFailures)
{
	/* Interrupt not mapped. */
	plug(0x3318);
	// Replaces the stub that plug installed, so it must follow plug.
	host->pc()->pc_intr_map = [](void *, void *) { return 1; };
	attach();
	EXPECT_EQ(vxhost::console(), head + "pdcsata0: Promise PDC20318 SATA150 controller (rev. 0x00)\n"
	    "pdcsata0: couldn't map interrupt\n");
	EXPECT_EQ(sc->sc_wdcdev.sc_atac.atac_nchannels, 0);
	/* Not established: the interrupt's name is told. */
	fresh();
	plug(0x3318);
	g_establish_fails = true;
	attach();
	EXPECT_EQ(vxhost::console(), head + "pdcsata0: Promise PDC20318 SATA150 controller (rev. 0x00)\n"
	    "pdcsata0: couldn't establish native-PCI interrupt at slot irq\n");
	/* No bus-master window: the interrupt is taken back, no port. */
	fresh();
	plug(0x3318, 0x01800000, false);
	attach();
	EXPECT_EQ(vxhost::console(), head + "pdcsata0: Promise PDC20318 SATA150 controller (rev. 0x00)\n"
	    "pdcsata0: interrupting at slot irq\n"
	    "pci_mem_find: void region\n"	/* the bus layer's own line */
	    "pdcsata0: couldn't map bus-master DMA registers\n");
	// Exactly one call: the interrupt was already established when the window failed. The null
	// sc_pci_ih below shows that the dead cookie is not kept.
	EXPECT_EQ(g_disestablished, 1);
	EXPECT_EQ(sc->sc_wdcdev.sc_atac.atac_nchannels, 0);
	EXPECT_EQ(sc->sc_pci_ih, nullptr);
}

TEST_F(Pdc, InterruptWordAndAcknowledge)
{
	plug(0x3318);
	// Four ports, so that bit 4 of the interrupt word has a port to report.
	set_port4(WIN + 0x48, 2);
	attach();
	ASSERT_NE(g_handler, nullptr);
	// Bit p + 1 stands for port p: 0x14 has bits 2 and 4, so ports 1 and 3 are reported, each with
	// the whole word. With no transfer pending the report is a bogus interrupt and the routine
	// returns 0.
	struct {
		uint32_t word;
		const char *out;
	} rows[] = {
		{0, ""},
		{0x1, ""},	/* bit 0 is no port's */
		{0x2, "pdcsata0:0: bogus intr (reg 0x2)\n"},
		{0x14, "pdcsata0:1: bogus intr (reg 0x14)\npdcsata0:3: bogus intr (reg 0x14)\n"},
	};
	for (const auto &r : rows) {
		set_port4(WIN + 0x40, r.word);
		vxhost::console_clear();
		EXPECT_EQ(g_handler(g_handler_arg), 0);
		EXPECT_EQ(vxhost::console(), r.out);
	}
	// The acknowledge rewrites the command word: 0x12345678 keeps 0x12344060 and takes port number
	// 3, giving 0x12344063. The port's word at offset 12 goes from 0 back to 1, as after attach.
	set_port4(WIN + 0x260 + 0x80 * 2, 0x12345678);
	set_port4(WIN + 12, 0);
	(*sc->sc_wdcdev.irqack)(&sc->pciide_channels[2].ata_channel);
	EXPECT_EQ(port4(WIN + 0x260 + 0x80 * 2), (0x12345678u & 0xffffc060u) | 3);
	EXPECT_EQ(port4(WIN + 12), 1u);
}

// The bus_dma stubs capture nothing, so they report here: the operation of the latest sync, and
// the number of unloads.
int g_synced, g_unloaded;

TEST_F(Pdc, DmaEngineBits)
{
	plug(0x3375);
	attach();
	mips_bus_dmamap table{}, xfer{};
	// The engine is given the bus address of the table's first segment, which the register at
	// 0x244 + 0x80 must then hold.
	table.dm_segs[0].ds_addr = 0x00123400;
	xfer.dm_mapsize = 4096;
	mips_bus_dma_tag tag{};
	tag._dmamap_sync = [](bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int op) {
		g_synced = op;
	};
	tag._dmamap_unload = [](bus_dma_tag_t, bus_dmamap_t) { g_unloaded++; };
	// Installed after attach and pointing to a local, so the tag is good only within this test.
	sc->sc_dmat = &tag;
	// Channel 1, drive 1: the same pair is passed to dma_start and dma_finish.
	auto &dm = sc->pciide_channels[1].dma_maps[1];
	dm.dmamap_table = &table;
	dm.dmamap_xfer = &xfer;
	uint32_t cmd = WIN + 0x260 + 0x80;
	for (bool read : {true, false}) {
		dm.dma_flags = read ? WDC_DMA_READ : 0;
		// The starting value has bit 6 opposite to what the direction needs, so the call must
		// change it: 0x142 loses 0x40 and gains 0x80 for 0x182, and 0x002 gains both for 0xc2.
		set_port4(cmd, read ? 0x00000142 : 0x00000002);
		(*sc->sc_wdcdev.dma_start)(sc->sc_wdcdev.dma_arg, 1, 1);
		EXPECT_EQ(port4(WIN + 0x244 + 0x80), 0x00123400u);
		/* Reads: bit 6 clear and bit 7 set; writes: both set. */
		EXPECT_EQ(port4(cmd), read ? 0x00000182u : 0x000000c2u);
		g_unloaded = 0;
		EXPECT_EQ((*sc->sc_wdcdev.dma_finish)(sc->sc_wdcdev.dma_arg, 1, 1, WDC_DMAEND_END), 0);
		// Finishing clears bit 7 and leaves the direction bit as the start set it.
		EXPECT_EQ(port4(cmd) & 0x80, 0u);
		EXPECT_EQ(port4(cmd) & 0x40, read ? 0u : 0x40u);
		EXPECT_EQ(g_synced, read ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
		EXPECT_EQ(g_unloaded, 1);
	}
}

TEST_F(Pdc, SetupLeavesOnlyOneDmaFlag)
{
	plug(0x3318);
	attach();
	pciidefix::fake_dma_tables(sc);
	ata_channel *chp = &sc->pciide_channels[0].ata_channel;
	chp->ch_ndrive = 2;
	for (const Choice &c : pciidefix::every_choice()) {
		pciidefix::give(chp->ch_drive[0], c);
		// Drive 1 is absent, so what remains on drive 0 comes from its own choice.
		chp->ch_drive[1].drive_flags = 0;
		g_writes.clear();
		(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
		EXPECT_EQ(chp->ch_drive[0].drive_flags & (DRIVE_DMA | DRIVE_UDMA),
		    c.kind == pciidefix::UDMA ? DRIVE_UDMA : c.kind == pciidefix::DMA ? DRIVE_DMA : 0);
		EXPECT_TRUE(g_writes.empty()) << "no timing or status registers";
	}
}

} // namespace
