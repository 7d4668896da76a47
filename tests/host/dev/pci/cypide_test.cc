// The Cypress 82C693 IDE functions through the PCI IDE common code: attach lines and DMA
// decisions from the function's configuration space, the channel timing word, the
// companion DMA register and the drive-may-DMA bits, the descriptor tables and the end
// of a DMA transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host.h"

#include "dev/pci/cy82c693var.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"
#include "kern/device.h"
#include "kern/systm.h"
#include "vorir/p5064var.h"

using namespace vx;

namespace {

struct Fn;
// The bus callbacks below ignore their cookie argument and find the function under test through
// this pointer, so SetUp has to aim it at the fixture's fn before any access is made.
Fn *g_fn;

/* One IDE function: its configuration space and the I/O ports it and the chip answer. */
struct Fn {
	// Sixty-four 32-bit words cover the 256 bytes of configuration space; register offsets are in
	// bytes, hence the division by 4 at each use.
	uint32_t conf[64] = {};
	// Must be a power of two, because conf_write turns it into an address mask.
	uint32_t bar4_size = 16;
	// Keyed by absolute port number. A port read before it is written comes back as 0, since the
	// map creates the entry.
	std::map<uint32_t, uint8_t> ports;
	// Byte writes as (port, value) in the order they were made, so a test can check sequence as
	// well as content.
	std::vector<std::pair<uint32_t, uint8_t>> writes;
	// Values of 32-bit writes alone: their offsets are dropped and they do not show up in ports.
	std::vector<uint32_t> w4;
	int compat_intrs = 0;
};

uint32_t conf_read(void *, uint32_t, int reg) { return g_fn->conf[reg / 4]; }
void conf_write(void *, uint32_t, int reg, uint32_t v)
{
	// Behaves like a real BAR of bar4_size bytes, so size probing works. With size 16, writing
	// 0xffffffff stores 0xfffffff1: the low four address bits read back as zero and the I/O type
	// bit stays set.
	if (reg == PCIIDE_REG_BUS_MASTER_DMA)
		v = (v & ~(g_fn->bar4_size - 1)) | PCI_MAPREG_TYPE_IO;
	g_fn->conf[reg / 4] = v;
}

// The handle is the bus address itself, so handle plus offset is an absolute port, and tests can
// compare handles directly with port numbers.
int io_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h, int)
{
	*h = a;
	return 0;
}
void io_unmap(void *, bus_space_handle_t, bus_size_t, int) {}
int io_subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *n)
{
	*n = h + o;
	return 0;
}
uint8_t io_r1(void *, bus_space_handle_t h, bus_size_t o) { return g_fn->ports[(uint32_t)(h + o)]; }
void io_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	// The value is both stored for later reads and appended to the log; tests that compare the log
	// clear it first to drop earlier traffic.
	g_fn->ports[(uint32_t)(h + o)] = v;
	g_fn->writes.push_back({(uint32_t)(h + o), v});
}
void io_w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v) { g_fn->w4.push_back(v); (void)h; (void)o; }

} // namespace

namespace vx {
/* The board's compatibility interrupt, as far as the common code sees it. */
void *pciide_machdep_compat_intr_establish(struct device *dev, struct pci_attach_info *,
    int chan, int (*)(void *), void *)
{
	g_fn->compat_intrs++;
	// This line ends the expected console text of the successful rows in AttachTable, so its
	// wording must stay in step with them.
	printf("%s: %s channel interrupting at on-board %s IRQ\n", dev->dv_xname,
	    chan == 0 ? "primary" : "secondary", chan == 0 ? "IDE primary" : "IDE secondary");
	// Any non-null pointer will do as the interrupt cookie; the counter's address is at hand.
	return &g_fn->compat_intrs;
}
// No drives are probed, so tests fill in ch_ndrive and ch_drive themselves.
void ata_channel_attach(struct ata_channel *) {}
int config_deactivate(struct device *) { return 0; }
int config_detach(struct device *, int) { return 0; }
void callout_reset(struct callout *, int, void (*)(void *), void *) {}
void callout_stop(struct callout *) {}
} // namespace vx

namespace {

struct Cy : ::testing::Test {
	Fn fn;
	bus_space_tag io{};
	vorir_pci_chipset pc{};
	pci_attach_info pa{};
	// Null until attach() allocates it. TearDown frees it but does not reset it, so code that
	// calls TearDown by hand must null it before anything can return early.
	pciide_softc *sc = nullptr;
	struct vx::cfdata cf{};

	// Also called by hand between table rows. It rewrites the identification, command and
	// bus-master words, but ports, the write logs and the other configuration words keep their
	// contents within one test.
	void SetUp() override
	{
		vxhost::reset();
		g_fn = &fn;
		io.bs_map = io_map, io.bs_unmap = io_unmap, io.bs_subregion = io_subregion;
		io.bs_r_1 = io_r1, io.bs_w_1 = io_w1, io.bs_w_4 = io_w4;
		pc.pc_conf_read = conf_read, pc.pc_conf_write = conf_write;
		pa.pa_iot = pa.pa_memt = &io;
		pa.pa_pc = &pc;
		pa.pa_flags = PCI_FLAGS_IO_ENABLED;
		pa.pa_function = 1;
		// Product in the upper half, vendor in the lower: 0xc693 and 0x1080.
		pa.pa_id = 0xc6931080;
		// Mass storage, IDE, interface 0x80 (bus-master capable), revision 0, which the attach
		// line prints as 0x00.
		pa.pa_class = 0x01018000;
		fn.conf[0] = pa.pa_id;
		fn.conf[1] = PCI_COMMAND_IO_ENABLE;
		fn.conf[2] = pa.pa_class;
		fn.conf[PCIIDE_REG_BUS_MASTER_DMA / 4] = 0x1000 | PCI_MAPREG_TYPE_IO;
	}
	void TearDown() override { delete[] reinterpret_cast<char *>(sc); }

	int match() { return cypide_ca.ca_match(nullptr, &cf, &pa); }
	void attach()
	{
		// Zeroed raw storage, with no constructor run. It is allocated as a char array, so
		// TearDown has to cast back to char before delete[].
		char *mem = new char[sizeof(pciide_softc)]();
		sc = reinterpret_cast<pciide_softc *>(mem);
		::strcpy(sc->sc_wdcdev.sc_atac.atac_dev.dv_xname, pa.pa_function == 2 ? "cypide1" : "cypide0");
		sc->sc_wdcdev.sc_atac.atac_dev.dv_cfdata = &cf;
		// Drops earlier output, so the console afterwards holds just what attaching printed.
		vxhost::console_clear();
		cypide_ca.ca_attach(nullptr, &sc->sc_wdcdev.sc_atac.atac_dev, &pa);
	}
	// Index 0 is right for function 2 as well: each function has one channel, although function 2
	// serves the secondary ports.
	ata_channel *chan() { return &sc->pciide_channels[0].ata_channel; }
};

TEST_F(Cy, MatchOutranksTheGenericDriver)
{
	// Autoconfiguration picks the highest match value, so 2 wins over the generic driver's 1 for
	// the same device.
	EXPECT_EQ(match(), 2);
	EXPECT_EQ(pciide_ca.ca_match(nullptr, &cf, &pa), 1);
	pa.pa_class = 0x01048000;	/* RAID, not IDE */
	EXPECT_EQ(match(), 0);
	EXPECT_EQ(pciide_ca.ca_match(nullptr, &cf, &pa), 0);
	pa.pa_class = 0x01018000;
	pa.pa_id = 0xc6941080;
	EXPECT_EQ(match(), 0);
}

struct AttachRow {
	const char *name;
	int function;
	uint32_t bar4;		/* bus-master BAR address */
	// 0 clears pa_flags, which makes attach report the device as disabled.
	int io_enabled;
	const char *out;
	int dma_ok;
	uint32_t command;	/* the command register after attach */
};

// The final command value shows whether bus mastering was turned on: 0x5 is I/O enable (1) plus
// master enable (4), and 0x1 is the starting value left alone. Function 2 is described as the
// primary channel, its only one, yet interrupts as the secondary.
const AttachRow attach_rows[] = {
	{"function 1, bus master below 64 KB", 1, 0x1000, 1,
	    "\ncypide0: Cypress 82C693 IDE Controller (rev. 0x00)\n"
	    "cypide0: bus-master DMA support present\n"
	    "cypide0: primary channel wired to compatibility mode\n"
	    "cypide0: primary channel interrupting at on-board IDE primary IRQ\n", 1, 0x5},
	{"function 2", 2, 0x1010, 1,
	    "\ncypide1: Cypress 82C693 IDE Controller (rev. 0x00)\n"
	    "cypide1: bus-master DMA support present\n"
	    "cypide1: primary channel wired to compatibility mode\n"
	    "cypide1: secondary channel interrupting at on-board IDE secondary IRQ\n", 1, 0x5},
	{"bus master at an unsafe address", 1, 0x80080, 1,
	    "\ncypide0: Cypress 82C693 IDE Controller (rev. 0x00)\n"
	    "cypide0: bus-master DMA support present, but unused (registers at unsafe address 0x80080)\n"
	    "cypide0: primary channel wired to compatibility mode\n"
	    "cypide0: primary channel interrupting at on-board IDE primary IRQ\n", 0, 0x1},
	{"unexpected function", 3, 0x1000, 1,
	    "\ncypide0: Cypress 82C693 IDE Controller (rev. 0x00)\n"
	    "cypide0: unexpected PCI function 3\n", 0, 0x1},
	{"decoding off", 1, 0x1000, 0,
	    "\ncypide0: Cypress 82C693 IDE Controller (rev. 0x00)\n"
	    "cypide0: device disabled (at bridge)\n", 0, 0x1},
};

TEST_F(Cy, AttachTable)
{
	for (const AttachRow &r : attach_rows) {
		// The framework runs SetUp once per test, so each row rebuilds the fixture itself; the BAR
		// and flags are then changed before attach reads them.
		TearDown();
		sc = nullptr;
		SetUp();
		pa.pa_function = r.function;
		if (!r.io_enabled)
			pa.pa_flags = 0;
		fn.conf[PCIIDE_REG_BUS_MASTER_DMA / 4] = r.bar4 | PCI_MAPREG_TYPE_IO;
		attach();
		/* The console stand-in shows the naive output too. */
		EXPECT_EQ(vxhost::console(), std::string(": disk controller\n") + r.out) << r.name;
		EXPECT_EQ(sc->sc_dma_ok, r.dma_ok) << r.name;
		EXPECT_EQ(fn.conf[1], r.command) << r.name;
		// The other two rows end with an error line and never get as far as describing a channel.
		if (r.function <= 2 && r.io_enabled) {
			ata_controller &atac = sc->sc_wdcdev.sc_atac;
			EXPECT_EQ(atac.atac_nchannels, 1) << r.name;
			EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 |
			    (r.dma_ok ? ATAC_CAP_DMA : 0)) << r.name;
			EXPECT_EQ(atac.atac_pio_cap, 4) << r.name;
			EXPECT_EQ(atac.atac_dma_cap, 2) << r.name;
			EXPECT_EQ(atac.atac_udma_cap, 0) << r.name;
			EXPECT_EQ(sc->pciide_channels[0].compat, 1) << r.name;
			// The standard compatibility ports: command block 0x1f0 or 0x170 plus 7 for status,
			// with device control at 0x3f6 or 0x376.
			EXPECT_EQ(sc->sc_wdcdev.regs[0].cmd_iohs[wd_status], r.function == 1 ? 0x1f7u : 0x177u);
			EXPECT_EQ(sc->sc_wdcdev.regs[0].ctl_ioh, r.function == 1 ? 0x3f6u : 0x376u);
		}
	}
}

struct SetupRow {
	const char *name;
	uint16_t flags0, flags1;
	uint8_t pio0, pio1, dma0, dma1;
	// Drive 0's timing is the low half and drive 1's the high half. From a start of 0xabcd1234,
	// the one-drive row must give 0xabcd2020, leaving the absent drive's half untouched.
	uint32_t word4c;
	uint8_t companion;	/* written to 0x30 + compatibility index */
	uint8_t status;		/* drive-may-DMA bits */
	// Both drives end at the slower mode of those using DMA: 2 and 1 give 1. With drive 0 alone at
	// 2, the absent drive's field becomes 2 as well.
	uint8_t dma_after;
};

const SetupRow setup_rows[] = {
	{"DMA 2 and DMA 1 run at 1", DRIVE_ATA | DRIVE_DMA, DRIVE_ATA | DRIVE_DMA, 4, 3, 2, 1,
	    0x2222u << 16 | 0x2020u, 1, 0x60, 1},
	{"one drive, DMA 2", DRIVE_ATA | DRIVE_DMA, 0, 4, 0, 2, 0, 0xabcd0000u | 0x2020u, 2, 0x20, 2},
	{"no DMA", DRIVE_ATA, DRIVE_ATA, 0, 1, 0, 0, 0x4747u << 16 | 0x9999u, 0, 0x00, 0},
};

TEST_F(Cy, SetupChannelTable)
{
	for (const SetupRow &r : setup_rows) {
		TearDown();
		sc = nullptr;
		SetUp();
		fn.ports[0x22] = 0;
		const cy82c693_handle *h = cy82c693_init(&io);
		ASSERT_NE(h, nullptr);
		attach();
		ASSERT_TRUE(sc->sc_dma_ok);
		fn.conf[0x4c / 4] = 0xabcd1234;
		ata_channel *chp = chan();
		chp->ch_ndrive = 2;
		chp->ch_drive[0].drive_flags = r.flags0;
		chp->ch_drive[1].drive_flags = r.flags1;
		chp->ch_drive[0].PIO_mode = r.pio0, chp->ch_drive[1].PIO_mode = r.pio1;
		chp->ch_drive[0].DMA_mode = r.dma0, chp->ch_drive[1].DMA_mode = r.dma1;
		/* The tables already exist: the set-up needs no DMA memory here. */
		static idedma_table dummy[17];
		sc->pciide_channels[0].dma_maps[0].dma_table = dummy;
		sc->pciide_channels[0].dma_maps[1].dma_table = dummy;
		// Attach makes port writes of its own; clearing here leaves just those of the mode set-up.
		fn.writes.clear();
		(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
		EXPECT_EQ(fn.conf[0x4c / 4], r.word4c) << r.name;
		// Order matters: the index port 0x22 selects register 0x30 before its value goes to data
		// port 0x23. The last write is the bus-master status register, at base 0x1000 plus 2.
		std::vector<std::pair<uint32_t, uint8_t>> want = {{0x22, 0x30}, {0x23, r.companion},
		    {0x1002, r.status}};
		EXPECT_EQ(fn.writes, want) << r.name;
		EXPECT_EQ(chp->ch_drive[0].DMA_mode, r.dma_after) << r.name;
		EXPECT_EQ(chp->ch_drive[1].DMA_mode, r.dma_after) << r.name;
	}
}

TEST_F(Cy, DmaFinishRows)
{
	attach();
	static mips_bus_dma_tag dmat{};
	dmat._dmamap_sync = [](bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int) {};
	dmat._dmamap_unload = [](bus_dma_tag_t, bus_dmamap_t) {};
	sc->sc_dmat = &dmat;
	static mips_bus_dmamap map{};
	sc->pciide_channels[0].dma_maps[0].dmamap_xfer = &map;
	struct Row { uint8_t status; int end; int result; const char *out; };
	// In the status byte 0x01 is active, 0x02 error and 0x04 interrupt. A plain end with no
	// interrupt just reports NOIRQ, while an abort in the same state adds UNDER and a message. The
	// quiet abort returns 0 and prints nothing even with the error bit set.
	const Row rows[] = {
		{0x01, WDC_DMAEND_END, WDC_DMAST_NOIRQ, ""},
		{0x04, WDC_DMAEND_END, 0, ""},
		{0x06, WDC_DMAEND_END, WDC_DMAST_ERR, "cypide0:0:0: bus-master DMA error: status=0x6\n"},
		{0x01, WDC_DMAEND_ABRT, WDC_DMAST_NOIRQ | WDC_DMAST_UNDER,
		    "cypide0:0:0: bus-master DMA error: missing interrupt, status=0x1\n"},
		{0x03, WDC_DMAEND_ABRT_QUIET, 0, ""},
	};
	for (const Row &r : rows) {
		fn.ports[0x1002] = r.status;
		// The start bit is set beforehand so that the check below can tell a stopped engine from
		// one left running.
		fn.ports[0x1000] = IDEDMA_CMD_START | IDEDMA_CMD_WRITE;
		vxhost::console_clear();
		EXPECT_EQ(pciide_dma_finish(sc, 0, 0, r.end), r.result) << (int)r.status;
		EXPECT_EQ(vxhost::console(), r.out) << (int)r.status;
		/* Not finished: the engine is left running; otherwise it is stopped. */
		EXPECT_EQ(fn.ports[0x1000] & IDEDMA_CMD_START,
		    r.result == WDC_DMAST_NOIRQ && r.end == WDC_DMAEND_END ? 1 : 0) << (int)r.status;
	}
}

TEST_F(Cy, DescriptorTable)
{
	attach();
	EXPECT_EQ(NIDEDMA_TABLES(sc), 17u);
	static idedma_table table[17];
	// The extra array gives room for the segments that the load hook writes beyond those inside
	// the map itself.
	static struct { mips_bus_dmamap m; bus_dma_segment_t more[17]; } xfer, tbl;
	// Static because the load hook is a lambda without captures, as a plain function pointer
	// requires. Each case sets it before calling pciide_dma_init.
	static std::vector<std::pair<uint32_t, uint32_t>> segs;
	static mips_bus_dma_tag dmat{};
	dmat._dmamap_load = [](bus_dma_tag_t, bus_dmamap_t m, void *, bus_size_t, proc *, int) {
		m->dm_nsegs = (int)segs.size();
		for (size_t i = 0; i < segs.size(); i++)
			m->dm_segs[i].ds_addr = segs[i].first, m->dm_segs[i].ds_len = segs[i].second;
		return 0;
	};
	dmat._dmamap_sync = [](bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int) {};
	sc->sc_dmat = &dmat;
	// Index 1 has to agree with the drive argument of the pciide_dma_init calls below.
	pciide_dma_maps &dm = sc->pciide_channels[0].dma_maps[1];
	dm.dma_table = table;
	dm.dmamap_xfer = &xfer.m;
	dm.dmamap_table = &tbl.m;
	tbl.m.dm_nsegs = 1;
	tbl.m.dm_segs[0].ds_addr = 0x80010000;

	// The first segment fills exactly 64 KB, and its length 0x10000 does not fit the 16-bit count.
	// The last entry carries the end-of-table bit: 0x80000000 plus 0x200.
	segs = {{0x80020000, 0x10000}, {0x80031000, 0x200}};
	ASSERT_EQ(pciide_dma_init(sc, 0, 1, nullptr, 0x10200, WDC_DMA_READ), 0);
	EXPECT_EQ(table[0].base_addr, 0x80020000u);
	EXPECT_EQ(table[0].byte_count, 0u);		/* 64 KB is written as 0 */
	EXPECT_EQ(table[1].base_addr, 0x80031000u);
	EXPECT_EQ(table[1].byte_count, 0x80000200u);
	EXPECT_EQ(fn.w4, std::vector<uint32_t>{0x80010000u});
	EXPECT_EQ(fn.ports[0x1000], IDEDMA_CMD_WRITE);	/* a read: the engine writes memory */

	// Runs from 0x8002f000 to 0x80031000 and so crosses the 64 KB boundary at 0x80030000, which
	// one descriptor may not do.
	segs = {{0x8002f000, 0x2000}};
	try {
		pciide_dma_init(sc, 0, 1, nullptr, 0x2000, 0);
		// Reached only if the call returns; a panic arrives here as a C++ exception.
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "pciide_dma: buf align");
	}
}

TEST_F(Cy, CompatInterruptOfANativeChannelPanics)
{
	attach();
	pciide_channel *cp = &sc->pciide_channels[0];
	cp->compat = 0;
	try {
		pciide_compat_intr(cp);
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		// rfind with position 0 is a prefix test, so whatever follows in the message is left open.
		EXPECT_EQ(std::string(p.what()).rfind("pciide compat intr called for non-compat chan", 0), 0u);
	}
}

} // namespace
