// The SATALink member through the PCI IDE common code, over a fixture function whose BA5
// window is a memory BAR over the fixture's bytes, also reachable through the
// configuration pair 0xc0/0xc4: the chip reset, the window enabled or not, the cache-line
// thresholds, the drive probe with its PHY reset and signature, the 3114's four ports
// mapped from the window, and the data-transfer mode and status bits.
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
using pciidefix::port4;
using pciidefix::set_port4;
using pciidefix::words_written;

namespace {

auto &g_ports = pciidefix::ports;
auto &g_writes = pciidefix::writes;

constexpr uint32_t BM_BASE = 0x1000;
constexpr uint32_t BA5 = 0x80000;

/* Registers the chip's BA5 pair reached: offset, then value written. */
std::vector<std::pair<uint32_t, uint32_t>> g_indirect;
// The offset last written to configuration register 0xc0; accesses to 0xc4 go to that offset of
// the window.
uint32_t g_ind_addr;

struct Sii : pciidefix::Chip {
	// syscfg is the starting value of word 0x88, whose bit 16 says whether the window is enabled;
	// cacheline is in 32-bit words, as in PCI configuration space.
	void plug(uint16_t product, uint8_t rev, uint32_t syscfg, uint8_t cacheline = 8)
	{
		pcifix::FnDesc d;
		d.vendor = 0x1095;
		d.device = product;
		// The revision is the low byte of the class word, and interface 0x8f has both channels in
		// native mode.
		d.class_reg = 0x01018f00u | rev;
		d.command = PCI_COMMAND_IO_ENABLE | PCI_COMMAND_MEM_ENABLE;
		d.cacheline = cacheline;
		d.bars = {{0x10, 8, pcifix::BarKind::Io, 0x2000}, {0x14, 4, pcifix::BarKind::Io, 0x2010},
		    {0x18, 8, pcifix::BarKind::Io, 0x2020}, {0x1c, 4, pcifix::BarKind::Io, 0x2030},
		    {0x20, 16, pcifix::BarKind::Io, BM_BASE}, {0x24, 1024, pcifix::BarKind::Mem32, BA5}};
		d.writable = {{0x0c, 0xff}, {0x40, 0xffffffff}, {0x88, 0xffffffff}, {0xc0, 0xffffffff},
		    {0xc4, 0xffffffff}};
		d.words[0x88] = syscfg;
		plug_desc(d);
		pa.pa_flags |= PCI_FLAGS_MEM_ENABLED;
		g_indirect.clear();
		// The indirect path writes the same bytes as the memory window, so a test checks registers
		// with port4 in both cases; g_indirect tells which path was taken.
		fn->on_write = [](pcifix::Function &, uint8_t reg, uint32_t v) {
			if (reg == 0xc0)
				g_ind_addr = v;
			if (reg == 0xc4) {
				set_port4(BA5 + g_ind_addr, v);
				g_indirect.push_back({g_ind_addr, v});
			}
		};
		// Loads 0xc4 from the window at the moment of the read, so the driver sees what the
		// register holds now.
		fn->on_read = [](pcifix::Function &me, uint8_t reg) {
			if (reg == 0xc4)
				me.set_word(0xc4, port4(BA5 + g_ind_addr));
		};
		host->pc()->pc_intr_map = [](void *, void *ih) {
			*static_cast<int *>(ih) = 9;
			return 0;
		};
		host->pc()->pc_intr_string = [](void *, int) -> const char * { return "slot irq"; };
		host->pc()->pc_intr_establish = [](void *, int, int, int (*)(void *), void *) -> void * {
			static int cookie;
			return &cookie;
		};
	}
	int match() { return satalink_ca.ca_match(nullptr, &cf, &pa); }
	void attach() { attach_as(satalink_ca, "satalink0"); }
};

const std::string head = ": disk controller\n\n";

TEST_F(Sii, Sii3112FamilyAttach)
{
	struct {
		uint16_t product;
		const char *name;
		uint8_t rev;
		bool ba5;
	} rows[] = {
		{0x3112, "Silicon Image SATALink 3112", 1, true},
		{0x3512, "Silicon Image SATALink 3512", 2, true},
		{0x0240, "Adaptec AAR-1210SA serial ATA RAID controller", 2, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		fresh();
		// The second value has bit 8 set and bit 16 clear, so the final reset write must come out
		// as 0.
		plug(r.product, r.rev, r.ba5 ? 0x00010000 : 0x00000100);
		EXPECT_EQ(match(), 2);
		attach();
		char rev[8];
		std::snprintf(rev, sizeof rev, "0x%02x", r.rev);
		EXPECT_EQ(vxhost::console(), head + "satalink0: " + r.name + " (rev. " + rev + ")\n" +
		    (r.ba5 ? "satalink0: SATALink BA5 register space enabled\n"
			   : "satalink0: SATALink BA5 register space disabled\n") +
		    "satalink0: bus-master DMA support present\n"
		    "satalink0: primary channel configured to native-PCI mode\n"
		    "satalink0: using slot irq for native-PCI interrupt\n"
		    "satalink0: secondary channel configured to native-PCI mode\n");
		EXPECT_EQ(sc->sc_ba5_en, r.ba5 ? 1 : 0);
		/* The reset: word 0x88 ORed with 0xf3, then only its bit 16 kept. */
		uint32_t cfg = r.ba5 ? 0x00010000 : 0x00000100;
		// Both writes in order: 0x100f3 then 0x10000 with the window, 0x1f3 then 0 without.
		std::vector<uint32_t> w88;
		for (auto &w : fn->writes)
			if (w.first == 0x88)
				w88.push_back(w.second);
		EXPECT_EQ(w88, (std::vector<uint32_t>{cfg | 0xf3, cfg & 0x10000}));
		EXPECT_EQ(fn->word(0x40) & 2, r.ba5 ? 0u : 2u);
		ata_controller &atac = sc->sc_wdcdev.sc_atac;
		EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA | ATAC_CAP_UDMA);
		EXPECT_EQ(atac.atac_udma_cap, 6);
		EXPECT_EQ(atac.atac_nchannels, 2);
		EXPECT_NE(atac.atac_probe, nullptr);
		/* Revision 1 cannot cross 8 KB in one segment. */
		EXPECT_EQ(sc->sc_dma_maxsegsz, r.rev < 2 ? 8192u : 0x10000u);
		EXPECT_EQ(sc->sc_dma_boundary, r.rev < 2 ? 8192u : 0x10000u);
	}
	fresh();
	plug(0x3113, 1, 0);
	EXPECT_EQ(match(), 0);
}

TEST_F(Sii, CacheLineThresholds)
{
	// The threshold is the line size in bytes divided by 32, rounded up, at least 1: 16 words are
	// 64 bytes, so 2. A size of 64 words would give 8, which does not fit in three bits, so the
	// size itself is lowered to 56 words and the threshold is 7. A larger threshold already there
	// stays, as the 5 in the second row does, and so do the bits above the low three.
	struct {
		uint8_t cls;
		uint32_t t40, t44;	/* before */
		uint8_t cls_after;
		uint32_t w40, w44;
	} rows[] = {
		{64, 0xabcd0002, 0x00000000, 56, 0xabcd0007, 0x00000007},
		{16, 0x00000001, 0x00000005, 16, 0x00000002, 0x00000005},
		{4, 0xfffffff8, 0x00000001, 4, 0xfffffff9, 0x00000001},
		{10, 0x00000001, 0x00000000, 10, 0x00000002, 0x00000002},	/* 40 bytes: two lines' worth */
		{0, 0, 0, 0, 1, 1},
	};
	for (bool ba5 : {true, false}) {
		for (const auto &r : rows) {
			SCOPED_TRACE(testing::Message() << "cls " << (int)r.cls << " ba5 " << ba5);
			fresh();
			plug(0x3112, 2, ba5 ? 0x10000 : 0, r.cls);
			// Must come before attach, which is when the thresholds are compared and set.
			set_port4(BA5 + 0x40, r.t40);
			set_port4(BA5 + 0x44, r.t44);
			attach();
			EXPECT_EQ(fn->word(0x0c) & 0xff, r.cls_after);
			EXPECT_EQ(port4(BA5 + 0x40), r.w40);
			EXPECT_EQ(port4(BA5 + 0x44), r.w44);
			/* Without the window every access went through the pair. */
			if (!ba5 && r.w40 != r.t40) {
				// Writes through the pair land in the window's bytes, already checked above, so
				// here it is enough that the log is not empty.
				EXPECT_FALSE(g_indirect.empty());
			}
		}
	}
}

TEST_F(Sii, DriveProbe)
{
	// The low four bits of SStatus decide: 3 is a drive ready to use, and the next four bits then
	// give the speed, 1 or 2. 0x112 ends in 2, which is unknown. The drive is ATAPI when the
	// cylinder bytes read 0x14 and 0xeb; the last row has only the first of them and stays ATA.
	struct {
		uint32_t sstatus;
		uint8_t cl, ch;
		const char *out;
		uint16_t flags;
	} rows[] = {
		{0x000, 0, 0, "", 0},
		{0x001, 0, 0, "satalink0: port 1: device connected, but communication not established\n", 0},
		{0x004, 0, 0, "satalink0: port 1: PHY offline\n", 0},
		{0x112, 0, 0, "satalink0: port 1: unknown SStatus: 0x00000112\n", 0},
		{0x113, 0, 0, "satalink0: port 1: device present, speed: 1.5Gb/s\n", DRIVE_ATA},
		{0x123, 0x14, 0xeb, "satalink0: port 1: device present, speed: 3.0GB/s\n", DRIVE_ATAPI},
		{0x123, 0x14, 0x00, "satalink0: port 1: device present, speed: 3.0GB/s\n", DRIVE_ATA},
	};
	for (bool ba5 : {true, false}) {
		for (const auto &r : rows) {
			SCOPED_TRACE(testing::Message() << std::hex << r.sstatus << " ba5 " << ba5);
			fresh();
			plug(0x3112, 2, ba5 ? 0x10000 : 0);
			attach();
			ata_channel *chp = &sc->pciide_channels[1].ata_channel;
			// Whatever attach found is wiped, so the flags checked come from the probe called
			// below.
			chp->ch_drive[0].drive_flags = chp->ch_drive[1].drive_flags = 0;
			set_port4(BA5 + 0x184, r.sstatus);
			g_ports[0x2020 + 4] = r.cl;	/* the secondary's task file, native */
			g_ports[0x2020 + 5] = r.ch;
			g_writes.clear();
			g_indirect.clear();
			vxhost::console_clear();
			(*sc->sc_wdcdev.sc_atac.atac_probe)(chp);
			EXPECT_EQ(vxhost::console(), r.out);
			EXPECT_EQ(chp->ch_drive[0].drive_flags, r.flags);
			EXPECT_EQ(chp->ch_drive[1].drive_flags, 0);
			// The port has a single drive, yet the second slot gets its number and stays without
			// flags.
			EXPECT_EQ(chp->ch_drive[1].drive, 1);
			EXPECT_EQ(chp->ch_drive[0].chnl_softc, chp);
			/* The PHY reset through the port's SControl. */
			if (ba5) {
				// Writing 1 in the low four bits of SControl starts the PHY reset and writing 0
				// ends it, so both values and their order matter.
				EXPECT_EQ(words_written(BA5 + 0x180), (std::vector<uint32_t>{0x301, 0x300}));
			} else {
				EXPECT_EQ(g_indirect, (std::vector<std::pair<uint32_t, uint32_t>>{
				    {0x180, 0x301}, {0x180, 0x300}}));
			}
			if ((r.sstatus & 0xf) == 3) {
				/* Drive/head selected with 0xa0 before the signature is read. */
				EXPECT_EQ(g_ports[0x2020 + 6], 0xa0);
			}
		}
	}
}

TEST_F(Sii, SetupDataTransferMode)
{
	plug(0x3112, 2, 0x10000);
	attach();
	pciidefix::fake_dma_tables(sc);
	for (int channel = 0; channel < 2; channel++) {
		for (const Choice &c : pciidefix::every_choice()) {
			ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
			chp->ch_ndrive = 2;
			pciidefix::give(chp->ch_drive[0], c);
			chp->ch_drive[1].drive_flags = 0;
			// All ones beforehand: the register must end as exactly 2 or 0, so it is overwritten
			// and not merged.
			set_port4(BA5 + (channel ? 0xf4 : 0xb4), 0xffffffff);
			g_writes.clear();
			(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
			bool dma = c.kind != pciidefix::PIO;
			EXPECT_EQ(port4(BA5 + (channel ? 0xf4 : 0xb4)), dma ? 2u : 0u) << c.kind << c.mode;
			EXPECT_EQ(g_ports[BM_BASE + 8 * channel + 2], dma ? 0x20 : 0) << c.kind << c.mode;
			EXPECT_EQ(chp->ch_drive[0].drive_flags & (DRIVE_DMA | DRIVE_UDMA),
			    c.kind == pciidefix::UDMA ? DRIVE_UDMA : c.kind == pciidefix::DMA ? DRIVE_DMA : 0);
			// Cleared so that the 0x20 of a DMA choice is not still there when a PIO choice
			// expects 0.
			g_ports[BM_BASE + 8 * channel + 2] = 0;
		}
	}
}

TEST_F(Sii, Sii3114FourPortsFromTheWindow)
{
	// Bit 16 of word 0x88 shows as the 66MHz line here; the next test passes 0 and gets 33MHz.
	plug(0x3114, 1, 0x10000, 64);
	attach();
	EXPECT_EQ(vxhost::console(), head + "satalink0: Silicon Image SATALink 3114 (rev. 0x01)\n"
	    "satalink0: 66MHz PCI bus\n"
	    "satalink0: bus-master DMA support present\n"
	    "satalink0: using slot irq for native-PCI interrupt\n");
	std::vector<uint32_t> w88;
	for (auto &w : fn->writes)
		if (w.first == 0x88)
			w88.push_back(w.second);
	// For four ports the reset ORs in 0xff3 where the two-port chips take 0xf3.
	EXPECT_EQ(w88, (std::vector<uint32_t>{0x10ff3, 0x10000}));
	EXPECT_EQ(port4(BA5 + 0x200), 2u);
	EXPECT_EQ(port4(BA5 + 0x40) & 7, 7u);
	ata_controller &atac = sc->sc_wdcdev.sc_atac;
	ASSERT_EQ(atac.atac_nchannels, 4);
	EXPECT_TRUE(sc->sc_dma_ok);
	// In these three tables ports 2 and 3 repeat the offsets of ports 0 and 1 with 0x200 added.
	const uint32_t bm[4] = {0x000, 0x008, 0x200, 0x208};
	const uint32_t tf[4] = {0x080, 0x0c0, 0x280, 0x2c0};
	const uint32_t ctl[4] = {0x08a, 0x0ca, 0x28a, 0x2ca};
	for (int p = 0; p < 4; p++) {
		SCOPED_TRACE(p);
		pciide_channel &cp = sc->pciide_channels[p];
		EXPECT_EQ(std::string(cp.name), "port " + std::to_string(p));
		EXPECT_EQ(cp.ata_channel.ch_flags & ATACH_DISABLED, 0);
		// Port 2's command register is the byte at 0x200, where attach left the 2 checked above;
		// only this port carries that value in idedma_cmd.
		EXPECT_EQ(cp.idedma_cmd, p == 2 ? 2 : 0);
		for (int j = 0; j < 8; j++)
			EXPECT_EQ(cp.dma_iohs[j], BA5 + bm[p] + j);
		wdc_channel_regs &r = sc->sc_wdcdev.regs[p];
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(r.cmd_iohs[i], BA5 + tf[p] + i);
		EXPECT_EQ(r.cmd_iohs[wd_status], r.cmd_iohs[wd_command]);
		EXPECT_EQ(r.ctl_ioh, BA5 + ctl[p]);
		EXPECT_EQ(r.data32ioh, BA5 + tf[p]);
	}
	/* Port 3's probe reaches its own SControl and SStatus. */
	set_port4(BA5 + 0x384, 0x113);
	g_writes.clear();
	vxhost::console_clear();
	(*atac.atac_probe)(&sc->pciide_channels[3].ata_channel);
	// 0x380 and 0x384 are the 0x180 and 0x184 of the two-port probe plus 0x200.
	EXPECT_EQ(words_written(BA5 + 0x380), (std::vector<uint32_t>{0x301, 0x300}));
	EXPECT_EQ(vxhost::console(), "satalink0: port 3: device present, speed: 1.5Gb/s\n");
	/* Port 2's data-transfer mode register. */
	pciidefix::fake_dma_tables(sc);
	ata_channel *chp = &sc->pciide_channels[2].ata_channel;
	chp->ch_ndrive = 2;
	pciidefix::give(chp->ch_drive[0], {pciidefix::UDMA, 5});
	chp->ch_drive[1].drive_flags = 0;
	(*atac.atac_set_modes)(chp);
	// 0x2b4 is port 0's 0xb4 plus 0x200, and the status byte is at port 2's bus-master offset plus
	// 2.
	EXPECT_EQ(port4(BA5 + 0x2b4), 2u);
	EXPECT_EQ(g_ports[BA5 + 0x202], 0x20);
}

TEST_F(Sii, Sii3114WithoutInterruptAttachesNoPort)
{
	plug(0x3114, 1, 0);
	// Replaces plug's stub before attach calls it.
	host->pc()->pc_intr_map = [](void *, void *) { return 1; };
	attach();
	EXPECT_EQ(vxhost::console(), head + "satalink0: Silicon Image SATALink 3114 (rev. 0x01)\n"
	    "satalink0: 33MHz PCI bus\n"
	    "satalink0: bus-master DMA support present\n"
	    "satalink0: couldn't map native-PCI interrupt\n");
	// A null name shows that port 0 was not set up.
	EXPECT_EQ(sc->pciide_channels[0].name, nullptr);
	/* Forced off by the configuration entry. */
	fresh();
	plug(0x3114, 1, 0);
	// The flag has to be in cf before attach, which decides on DMA from it.
	cf.cf_flags = PCIIDE_OPTIONS_NODMA;
	attach();
	EXPECT_NE(vxhost::console().find("satalink0: bus-master DMA support present, but unused (forced "
	    "off by config file)\n"), std::string::npos) << vxhost::console();
	EXPECT_FALSE(sc->sc_dma_ok);
	// cf belongs to the fixture, so the flag is taken back after use.
	cf.cf_flags = 0;
}

} // namespace
