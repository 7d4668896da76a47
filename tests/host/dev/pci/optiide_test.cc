// The OPTi 82c621 member through the PCI IDE common code, over a fixture function: the
// class test, DMA refused on the early revisions, the secondary's disable bit, and the
// chip registers written behind the task-file ports (with their unlock sequence) for
// every mode choice of both drives on both clock rows, from the chip's tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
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

auto &g_ports = pciidefix::ports;
auto &g_writes = pciidefix::writes;

constexpr uint32_t BM_BASE = 0x1000;
constexpr uint32_t CMD_BASE[2] = {0x1f0, 0x170};

struct Opti : pciidefix::Chip {
	void plug(uint16_t product, uint8_t rev, uint32_t ctrl = 0, uint32_t class_hi = 0x0101)
	{
		pcifix::FnDesc d;
		d.vendor = 0x1045;
		d.device = product;
		d.class_reg = class_hi << 16 | 0x8000u | rev;
		d.command = PCI_COMMAND_IO_ENABLE;
		d.bars = {{0x20, 16, pcifix::BarKind::Io, BM_BASE}};
		d.writable[0x40] = 0xffffffff;
		d.words[0x40] = ctrl;
		plug_desc(d);
	}
	int match() { return optiide_ca.ca_match(nullptr, &cf, &pa); }
	void attach() { attach_as(optiide_ca, "optiide0"); }
};

const std::string head = ": disk controller\n\n";

TEST_F(Opti, MatchAttachAndRevision)
{
	struct {
		uint16_t product;
		uint32_t class_hi;
		int score;
		const char *name;
	} rows[] = {
		{0xc621, 0x0101, 2, "OPTi 82c621 PCI IDE controller"},
		{0xc568, 0x0101, 2, "OPTi 82c568 (82c621 compatible) PCI IDE controller"},
		{0xd568, 0x0101, 2, "OPTi 82d568 (82c621 compatible) PCI IDE controller"},
		{0xc621, 0x0180, 0, nullptr},	/* not IDE-classed */
		{0xc622, 0x0101, 0, nullptr},
	};
	for (const auto &r : rows) {
		for (uint8_t rev : {0x12, 0x13}) {
			fresh();
			plug(r.product, rev, 0, r.class_hi);
			EXPECT_EQ(match(), r.score);
			if (r.score == 0)
				continue;
			attach();
			char revs[8];
			std::snprintf(revs, sizeof revs, "0x%02x", rev);
			bool dma = rev > 0x12;
			EXPECT_EQ(vxhost::console(), head + "optiide0: " + r.name + " (rev. " + revs + ")\n" +
			    (dma ? "optiide0: bus-master DMA support present\n"
				 : "optiide0: bus-master DMA support present but disabled due to chip rev. <= 0x12\n") +
			    "optiide0: primary channel wired to compatibility mode\n"
			    "optiide0: secondary channel wired to compatibility mode\n");
			ata_controller &atac = sc->sc_wdcdev.sc_atac;
			EXPECT_EQ(atac.atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | (dma ? ATAC_CAP_DMA : 0));
			EXPECT_EQ(atac.atac_pio_cap, 4);
			EXPECT_EQ(atac.atac_dma_cap, dma ? 2 : 0);
			EXPECT_EQ(sc->sc_wdcdev.irqack, dma ? pciide_irqack : nullptr);
		}
	}
}

TEST_F(Opti, SecondaryDisableBit)
{
	plug(0xc621, 0x20, 0x08);
	attach();
	EXPECT_EQ(vxhost::console(), head + "optiide0: OPTi 82c621 PCI IDE controller (rev. 0x20)\n"
	    "optiide0: bus-master DMA support present\n"
	    "optiide0: primary channel wired to compatibility mode\n"
	    "optiide0: secondary channel wired to compatibility mode\n"
	    "optiide0: secondary channel ignored (disabled)\n");
}

/* The chip registers written through one channel's ports: each access must be framed by
   the unlock (two 16-bit reads of port 1 — not visible here — and 3 into port 2) and the
   lock (0x83 into port 2). Reads show as an empty frame. */
std::vector<std::pair<int, uint8_t>>
chip_writes(uint32_t base)
{
	std::vector<std::pair<int, uint8_t>> out;
	std::vector<std::pair<uint32_t, uint8_t>> w;
	for (auto &e : g_writes)
		if (e.first >= base && e.first < base + 8)
			w.push_back(e);
	for (size_t i = 0; i < w.size();) {
		EXPECT_EQ(w[i], (std::pair<uint32_t, uint8_t>{base + 2, 3})) << "unlock at " << i;
		if (i + 1 < w.size() && w[i + 1] == std::pair<uint32_t, uint8_t>{base + 2, 0x83}) {
			i += 2;
			continue;
		}
		if (i + 2 >= w.size())
			break;
		out.push_back({(int)(w[i + 1].first - base), w[i + 1].second});
		EXPECT_EQ(w[i + 2], (std::pair<uint32_t, uint8_t>{base + 2, 0x83})) << "lock at " << i;
		i += 3;
	}
	return out;
}

/* The chip's tables: timing index t = PIO mode, or DMA mode + 5; rows by clock strap. */
const uint8_t cp[2][8] = {{5, 4, 3, 2, 2, 7, 2, 2}, {4, 3, 2, 2, 1, 5, 2, 1}};
const uint8_t rt[2][8] = {{9, 4, 0, 0, 0, 6, 0, 0}, {6, 2, 0, 0, 0, 4, 0, 0}};
const uint8_t as[2][8] = {{2, 1, 1, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 0}};
const uint8_t em[8] = {0, 0, 0, 1, 2, 0, 1, 2};

TEST_F(Opti, SetupEveryModeBothDrives)
{
	plug(0xc621, 0x20);
	attach();
	ASSERT_TRUE(sc->sc_dma_ok);
	pciidefix::fake_dma_tables(sc);
	for (int spd = 0; spd < 2; spd++) {
		for (int channel = 0; channel < 2; channel++) {
			uint32_t base = CMD_BASE[channel];
			for (const Choice &c0 : pciidefix::every_choice()) {
				for (const Choice &c1 : pciidefix::every_choice()) {
					const Choice cs[2] = {c0, c1};
					ata_channel *chp = &sc->pciide_channels[channel].ata_channel;
					chp->ch_ndrive = 2;
					g_ports[base + 5] = (uint8_t)(0xa6 | spd);	/* strap */
					g_ports[base + 6] = 0xaf;	/* misc: bits 3-7 (0xa8) kept */
					fn->set_word(0x40, 0x5a000000);
					int t[2], pio[2], dma[2];
					bool dmaf[2];
					for (int d = 0; d < 2; d++) {
						pciidefix::give(chp->ch_drive[d], cs[d]);
						pio[d] = 4, dma[d] = 2, dmaf[d] = false;
						if (cs[d].kind == pciidefix::PIO) {
							pio[d] = cs[d].mode;
							t[d] = pio[d];
						} else {
							/* Ultra-DMA is not there: DMA 2. PIO 4 follows DMA + 2, and
							   DMA 0 takes it to 0. */
							dma[d] = cs[d].kind == pciidefix::DMA ? cs[d].mode : 2;
							pio[d] = dma[d] == 0 ? 0 : dma[d] + 2;
							dmaf[d] = true;
							t[d] = dma[d] + 5;
						}
					}
					if (as[spd][t[0]] != as[spd][t[1]]) {
						int fast = as[spd][t[0]] < as[spd][t[1]] ? 0 : 1;
						t[fast] = t[1 - fast];
						pio[fast] = pio[1 - fast];
						dma[fast] = 0;
						dmaf[fast] = false;
					}
					std::vector<std::pair<int, uint8_t>> want = {{3, 0x11}};
					uint32_t want43 = 0x5a;
					for (int d = 0; d < 2; d++) {
						uint8_t tim = (uint8_t)(cp[spd][t[d]] << 4 | rt[spd][t[d]]);
						want.push_back({6, (uint8_t)(0xa8 | as[spd][t[d]] << 4 | d)});
						want.push_back({0, tim});
						want.push_back({1, tim});
						int n = 2 * channel + d;
						want43 = (want43 & ~(3u << (2 * n))) | (uint32_t)em[t[d]] << (2 * n);
					}
					want.push_back({3, 0x95});
					g_writes.clear();
					(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
					SCOPED_TRACE(testing::Message() << "clock " << spd << " channel " << channel
					    << " choices " << c0.kind << "/" << c0.mode << " " << c1.kind << "/" << c1.mode);
					EXPECT_EQ(chip_writes(base), want);
					EXPECT_EQ(fn->word(0x40) >> 24, want43);
					for (int d = 0; d < 2; d++) {
						const ata_drive_datas &dv = chp->ch_drive[d];
						EXPECT_EQ(dv.PIO_mode, pio[d]) << d;
						EXPECT_EQ(dv.DMA_mode, dma[d]) << d;
						EXPECT_EQ(dv.drive_flags & (DRIVE_DMA | DRIVE_UDMA), dmaf[d] ? DRIVE_DMA : 0) << d;
					}
					/* No bus-master status writes. */
					for (auto &e : g_writes)
						EXPECT_FALSE(e.first >= BM_BASE && e.first < BM_BASE + 16);
				}
			}
		}
	}
}

TEST_F(Opti, OneDriveSlowsTheOther)
{
	/* DMA 2 (PIO 4) beside PIO 0: both run PIO 0 timing; the first loses DMA. */
	plug(0xc621, 0x20);
	attach();
	pciidefix::fake_dma_tables(sc);
	ata_channel *chp = &sc->pciide_channels[0].ata_channel;
	chp->ch_ndrive = 2;
	pciidefix::give(chp->ch_drive[0], {pciidefix::DMA, 2});
	pciidefix::give(chp->ch_drive[1], {pciidefix::PIO, 0});
	g_ports[0x1f5] = 0;
	g_writes.clear();
	(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
	EXPECT_EQ(chp->ch_drive[0].PIO_mode, 0);
	EXPECT_EQ(chp->ch_drive[0].DMA_mode, 0);
	EXPECT_EQ(chp->ch_drive[0].drive_flags & DRIVE_DMA, 0);
	auto w = chip_writes(0x1f0);
	ASSERT_EQ(w.size(), 8u);
	EXPECT_EQ(w[2], (std::pair<int, uint8_t>{0, 0x59}));
	EXPECT_EQ(w[5], (std::pair<int, uint8_t>{0, 0x59}));
}

} // namespace
