// Drive identification and transfer modes against the simulator's own ATA disk: its
// IDENTIFY words and its answer to SET FEATURES, behind a controller whose exec-command
// operation is the test's.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/dev/ata_disk.h"
#include "sim/dev/ide.h"

#include "host.h"

#include "dev/ata/atavar.h"
#include "kern/device.h"

using namespace vx;

namespace {

struct Ctl;
// The driver's callbacks are static and get no pointer to the fixture, so they reach it through
// here. The constructor sets it, so the latest Ctl built is the one that answers.
Ctl *g_ctl;

struct Ctl {
	ata_controller atac{};
	ata_channel ch{};
	ata_xfer_queue q{};
	ata_bustype bus{};
	device wd{};
	struct vx::cfdata wd_cf{};
	std::array<uint16_t, 256> ident{};
	std::vector<uint8_t> setmodes;	/* SET FEATURES mode values sent */
	std::vector<uint8_t> commands;
	int resets = 0, reset_flags = 0, set_modes_calls = 0;
	// The highest modes the simulated drive accepts in SET FEATURES. They are separate from the
	// controller's own limits in atac, so a test can make either side the weaker one.
	int max_pio = 4, max_mwdma = 2, max_udma = 5;
	// When set, it answers in place of the default code below; the command byte has been logged by
	// then.
	std::function<int(ata_cmd_request *)> exec_hook;

	// Finishes each command before returning, so no interrupt or sleep is needed. The results go
	// back in cmd->flags, while the return value tells whether the command was taken at all.
	static int exec(ata_drive_datas *, ata_cmd_request *cmd)
	{
		Ctl &c = *g_ctl;
		c.commands.push_back(cmd->r_command);
		if (c.exec_hook)
			return c.exec_hook(cmd);
		if (cmd->r_command == 0xec || cmd->r_command == 0xa1) {
			std::vector<uint8_t> b = sim::ata_identify_bytes(c.ident);
			memcpy(cmd->data, b.data(), 512);
			// AT_XFDONE reports that the data phase took place; without it ata_get_params answers
			// CMD_ERR, as the "no data phase" row shows.
			cmd->flags |= AT_XFDONE | AT_DONE;
		} else if (cmd->r_command == 0xef && cmd->r_features == 0x03) {
			// Logged before the drive judges it, so setmodes also holds the refused modes, in the
			// order they were tried.
			c.setmodes.push_back(cmd->r_count);
			int mw, u;
			if (!sim::ata_transfer_mode(cmd->r_count, c.max_pio, c.max_mwdma, c.max_udma, mw, u))
				cmd->flags |= AT_ERROR;
			cmd->flags |= AT_DONE;
		}
		return ATACMD_COMPLETE;
	}
	static void reset_channel(ata_channel *, int flags)
	{
		g_ctl->resets++;
		g_ctl->reset_flags = flags;
	}
	static void set_modes(ata_channel *) { g_ctl->set_modes_calls++; }

	/* The 82C693's IDE function: 16/32-bit, DMA, PIO 4, DMA 2, no Ultra-DMA. */
	Ctl()
	{
		g_ctl = this;
		bus.bustype_type = SCSIPI_BUSTYPE_ATA;
		bus.ata_exec_command = exec;
		bus.ata_reset_channel = reset_channel;
		strcpy(atac.atac_dev.dv_xname, "cypide0");
		atac.atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | ATAC_CAP_DMA;
		atac.atac_pio_cap = 4;
		atac.atac_dma_cap = 2;
		atac.atac_udma_cap = 0;
		atac.atac_bustype_ata = &bus;
		atac.atac_set_modes = set_modes;
		ch.ch_atac = &atac;
		ch.ch_queue = &q;
		// The channel has two slots but just slot 0 is filled in; slot 1 keeps zero flags, which
		// the driver takes as no drive.
		ch.ch_ndrive = 2;
		ata_queue_reset(&q);
		strcpy(wd.dv_xname, "wd0");
		wd.dv_cfdata = &wd_cf;
		ata_drive_datas &d = ch.ch_drive[0];
		d.drive = 0;
		d.drive_flags = DRIVE_ATA;
		d.chnl_softc = &ch;
		d.drv_softc = &wd;
		// One short of the limit, so the first DMA error already lowers the mode.
		// DmaErrorsAndDowngrades starts from this value.
		d.n_dmaerrs = NERRS_MAX - 1;

		sim::Clock clock;
		std::string err;
		/* A 64 MB image as the board cases use: only its size matters here. */
		std::string path = ::testing::TempDir() + "ata_modes_test.img";
		FILE *f = fopen(path.c_str(), "w");
		// 64 << 20 bytes is 131072 sectors of 512 bytes. With 16 heads and 63 sectors that makes
		// 131072 / 1008 = 130 whole cylinders, the geometry IdentifyOfTheSimulatedDisk expects.
		EXPECT_EQ(ftruncate(fileno(f), 64 << 20), 0);
		fclose(f);
		sim::AtaDisk disk(clock, sim::DiskImage::open(path, true, false, err), "D0");
		// Kept as a copy, so a test can change single words before probing, and the disk object
		// can go away with the constructor.
		ident = disk.identify();
	}
	ata_drive_datas &drv() { return ch.ch_drive[0]; }
};

struct Modes : ::testing::Test {
	void SetUp() override { vxhost::reset(); }
};

// IDENTIFY texts have a fixed width and no terminator, so the length is passed in and the padding
// cut from the end. Leading blanks stay; a field of nothing but padding gives an empty string.
std::string
text(const uint8_t *p, size_t n)
{
	std::string s(reinterpret_cast<const char *>(p), n);
	while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
		s.pop_back();
	return s;
}

TEST_F(Modes, IdentifyOfTheSimulatedDisk)
{
	Ctl c;
	ataparams p;
	ASSERT_EQ(ata_get_params(&c.drv(), AT_WAIT, &p), CMD_OK);
	EXPECT_EQ(text(p.atap_model, 40), "VORLIX SIMULATED ATA DISK");
	EXPECT_EQ(text(p.atap_serial, 20), "D0");
	EXPECT_EQ(text(p.atap_revision, 8), "1.0");
	EXPECT_EQ(p.atap_heads, 16);
	EXPECT_EQ(p.atap_sectors, 63);
	EXPECT_EQ(p.atap_cylinders, 130);
	EXPECT_EQ(p.atap_capacity[0] | p.atap_capacity[1] << 16, 131072);
	EXPECT_EQ(p.atap_max_lba[0], 0);
	// The sector count is split into 16-bit words, low word first: 0 and 2 make 2 << 16 = 131072.
	EXPECT_EQ(p.atap_max_lba[1], 2);
	ASSERT_EQ(c.commands.size(), 1u);
	EXPECT_EQ(c.commands[0], 0xec);
}

TEST_F(Modes, IdentifyAnswers)
{
	struct Row { const char *name; uint16_t drive_flags; int result; uint16_t flags; int answer; };
	// A result other than ATACMD_COMPLETE gives CMD_AGAIN even when the flags report finished
	// data. For a completed command the flags decide: it needs AT_XFDONE and none of the error
	// bits.
	const Row rows[] = {
		{"complete", DRIVE_ATA, ATACMD_COMPLETE, AT_XFDONE, CMD_OK},
		{"error", DRIVE_ATA, ATACMD_COMPLETE, AT_XFDONE | AT_ERROR, CMD_ERR},
		{"timeout", DRIVE_ATA, ATACMD_COMPLETE, AT_TIMEOU, CMD_ERR},
		{"device fault", DRIVE_ATA, ATACMD_COMPLETE, AT_XFDONE | AT_DF, CMD_ERR},
		{"no data phase", DRIVE_ATA, ATACMD_COMPLETE, 0, CMD_ERR},
		{"not accepted", DRIVE_ATA, ATACMD_TRY_AGAIN, AT_XFDONE, CMD_AGAIN},
		{"queued", DRIVE_ATA, ATACMD_QUEUED, AT_XFDONE, CMD_AGAIN},
		{"no drive", 0, ATACMD_COMPLETE, AT_XFDONE, CMD_ERR},
		{"atapi", DRIVE_ATAPI, ATACMD_COMPLETE, AT_XFDONE, CMD_OK},
	};
	for (const Row &r : rows) {
		Ctl c;
		c.drv().drive_flags = r.drive_flags;
		ata_cmd_request seen{};
		c.exec_hook = [&](ata_cmd_request *cmd) {
			// Copied before the row's flags are added, so the checks below see the request just as
			// the driver built it.
			seen = *cmd;
			cmd->flags |= r.flags;
			return r.result;
		};
		ataparams p;
		EXPECT_EQ(ata_get_params(&c.drv(), AT_POLL, &p), r.answer) << r.name;
		if (r.drive_flags == DRIVE_ATA) {
			EXPECT_EQ(seen.r_command, 0xec) << r.name;
			EXPECT_EQ(seen.r_st_bmask, 0x40) << r.name;
			EXPECT_EQ(seen.timeout, 3000) << r.name;
			EXPECT_EQ(seen.bcount, 512) << r.name;
			EXPECT_EQ(seen.flags & (AT_READ | AT_POLL), AT_READ | AT_POLL) << r.name;
		} else if (r.drive_flags == DRIVE_ATAPI) {
			EXPECT_EQ(seen.r_command, 0xa1) << r.name;
			EXPECT_EQ(seen.r_st_bmask, 0) << r.name;
			EXPECT_EQ(seen.timeout, 10000) << r.name;
		} else {
			// exec logs a command before calling the hook, so an empty log proves that nothing was
			// sent for an absent drive.
			EXPECT_TRUE(c.commands.empty()) << r.name;
		}
	}
}

TEST_F(Modes, TextsAreSwappedExceptNeAndFxAtapiModels)
{
	/*
	 * put: the text as the drive stores it, first character of a pair in the high byte;
	 * the bytes delivered are then pairwise swapped ("EN CDC" arrives as "NEC CD").
	 */
	struct Row { uint16_t config; const char *put; const char *expect; };
	// The rows with 0x8580 have bit 15 set and bit 14 clear, which marks a packet device. The
	// first row has bit 15 clear and the last has both set, so their text is swapped even though
	// it arrives as "NE".
	const Row rows[] = {
		{0x0040, "EN CDC", "EN CDC"},		/* ATA: always swapped */
		{0x8580, "EN CDC", "NEC CD"},		/* ATAPI arriving as "NE": kept */
		{0x8580, "XFD DV", "FX DVD"},		/* ATAPI arriving as "FX": kept */
		{0x8580, "MATSHITA", "MATSHITA"},	/* other ATAPI: swapped */
		{0xc580, "EN CDC", "EN CDC"},		/* bit 14 set: not ATAPI */
	};
	for (const Row &r : rows) {
		Ctl c;
		// Set for the whole table, so the first and last rows show that word 0 decides about
		// swapping, not this flag.
		c.drv().drive_flags = DRIVE_ATAPI;
		c.ident[0] = r.config;
		// Words 27 to 46 are the 40-character model field. Filling it with blanks first keeps the
		// simulator's own model name from showing behind a shorter text.
		for (int i = 27; i <= 46; i++)
			c.ident[i] = 0x2020;
		sim::ata_put_string(&c.ident[27], 20, r.put);
		ataparams p;
		ASSERT_EQ(ata_get_params(&c.drv(), 0, &p), CMD_OK);
		EXPECT_EQ(text(p.atap_model, 40), r.expect) << r.put;
	}
}

TEST_F(Modes, ProbeCapsOnThe82C693)
{
	Ctl c;
	vxhost::console_clear();
	ata_probe_caps(&c.drv());
	EXPECT_EQ(vxhost::console(),
	    "wd0: 32-bit data port\n"
	    "wd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 5 (Ultra/100)\n");
	ata_drive_datas &d = c.drv();
	// There is no DRIVE_UDMA here although the console names Ultra-DMA mode 5: the message tells
	// what the drive can do, the flags what this controller will use.
	EXPECT_EQ(d.drive_flags, DRIVE_ATA | DRIVE_CAP32 | DRIVE_MODE | DRIVE_DMA);
	EXPECT_EQ(d.PIO_mode, 4);
	EXPECT_EQ(d.PIO_cap, 4);
	EXPECT_EQ(d.DMA_mode, 2);
	EXPECT_EQ(d.ata_vers, 2);
	// A SET FEATURES mode value holds the kind in its high bits and the mode in its low three:
	// 0x0c is 0x08 + 4 for PIO 4, 0x22 is 0x20 + 2 for multiword DMA 2.
	EXPECT_EQ(c.setmodes, (std::vector<uint8_t>{0x0c, 0x22}));

	vxhost::console_clear();
	c.ch.atabus = nullptr;
	ata_print_modes(&c.ch);
	EXPECT_EQ(vxhost::console(), "wd0(cypide0:0:0): using PIO mode 4, DMA mode 2 (using DMA)\n");
}

struct ModeRow {
	const char *name;
	// The IDENTIFY words that decide the modes: 53 says which later words are valid, 63 has the
	// multiword DMA modes, 64 the PIO modes above 2 and 88 the Ultra-DMA modes.
	uint16_t w53, w63, w64, w88;
	int cap;		/* controller capabilities beyond 16/32-bit */
	uint8_t pio_cap, dma_cap, udma_cap;
	bool set_modes;
	int max_pio, max_mwdma, max_udma;	/* what the drive accepts */
	int cf_flags;
	const char *out;	/* after the 32-bit line */
	uint16_t flags;	/* beyond ATA and 32-bit */
	// dma and udma are compared just when flags holds DRIVE_DMA or DRIVE_UDMA, so in other rows
	// their values do not matter.
	int pio, dma, udma;
	std::vector<uint8_t> sent;
};

// Bit n of word 64 stands for PIO mode n + 3, so 0x3 offers 3 and 4, while 0x23 also claims mode 8
// and ends the probe with nothing sent. Modes are tried from the top down: Ultra-DMA capped at 2
// sends 0x45, 0x44, 0x43 and 0x42, as the drive accepts 5 but the controller does not. In cf_flags
// each kind has four bits, the top one meaning "use this": 0x00a forces PIO 2, 0x090 DMA 1, and
// 0x0f0 turns DMA off. They change the mode used, not the values sent.
const ModeRow mode_rows[] = {
	{"PIO bit above 4", 0x7, 0x7, 0x23, 0x3f, ATAC_CAP_DMA, 4, 2, 0, true, 4, 2, 5, 0,
	    "", 0, 0, 0, 0, {}},
	{"no PIO accepted", 0x7, 0x7, 0x3, 0x3f, ATAC_CAP_DMA, 4, 2, 0, true, 2, 2, 5, 0,
	    "", 0, 0, 0, 0, {0x0c, 0x0b}},
	{"words 64-70 not valid", 0x1, 0x7, 0x3, 0x3f, ATAC_CAP_DMA, 4, 2, 0, true, 4, 2, 5, 0,
	    "", 0, 0, 0, 0, {}},
	{"word 53 all ones", 0xffff, 0x7, 0x3, 0x3f, ATAC_CAP_DMA, 4, 2, 0, true, 4, 2, 5, 0,
	    "", 0, 0, 0, 0, {}},
	{"controller PIO cap 3", 0x7, 0x7, 0x3, 0x3f, ATAC_CAP_DMA, 3, 2, 0, true, 4, 2, 5, 0,
	    "wd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 5 (Ultra/100)\n",
	    DRIVE_MODE | DRIVE_DMA, 3, 2, 0, {0x0c, 0x0b, 0x22}},
	{"Ultra-DMA capped at 2", 0x7, 0x7, 0x3, 0x3f, ATAC_CAP_DMA | ATAC_CAP_UDMA, 4, 2, 2, true,
	    4, 2, 5, 0,
	    "wd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 5 (Ultra/100)\n",
	    DRIVE_MODE | DRIVE_DMA | DRIVE_UDMA, 4, 2, 2, {0x0c, 0x22, 0x45, 0x44, 0x43, 0x42}},
	{"no DMA controller", 0x7, 0x7, 0x3, 0x3f, 0, 4, 0, 0, true, 4, 2, 5, 0,
	    "wd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 5 (Ultra/100)\n",
	    DRIVE_MODE, 4, 0, 0, {0x0c}},
	{"no set-modes", 0x3, 0x3, 0x1, 0, ATAC_CAP_DMA, 3, 1, 0, false, 4, 2, 5, 0,
	    "wd0: drive supports PIO mode 3, DMA mode 1\n", DRIVE_MODE | DRIVE_DMA, 3, 1, 0, {}},
	{"flags force PIO 2", 0x7, 0x7, 0x3, 0x3f, ATAC_CAP_DMA, 4, 2, 0, true, 4, 2, 5, 0x00a,
	    "wd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 5 (Ultra/100)\n",
	    DRIVE_MODE | DRIVE_DMA, 2, 2, 0, {0x0c, 0x22}},
	{"flags forbid DMA", 0x7, 0x7, 0x3, 0x3f, ATAC_CAP_DMA, 4, 2, 0, true, 4, 2, 5, 0x0f0,
	    "wd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 5 (Ultra/100)\n",
	    DRIVE_MODE, 4, 2, 0, {0x0c, 0x22}},
	{"flags set DMA 1", 0x7, 0x7, 0x3, 0x3f, ATAC_CAP_DMA, 4, 2, 0, true, 4, 2, 5, 0x090,
	    "wd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 5 (Ultra/100)\n",
	    DRIVE_MODE | DRIVE_DMA, 4, 1, 0, {0x0c, 0x22}},
	{"Ultra-DMA flags without Ultra-DMA", 0x7, 0x7, 0x3, 0x3f, ATAC_CAP_DMA, 4, 2, 0, true,
	    4, 2, 5, 0x300 | 0x800,
	    "wd0: drive supports PIO mode 4, DMA mode 2, Ultra-DMA mode 5 (Ultra/100)\n",
	    DRIVE_MODE | DRIVE_DMA, 4, 2, 0, {0x0c, 0x22}},
};

TEST_F(Modes, ModeChoiceTable)
{
	for (const ModeRow &r : mode_rows) {
		Ctl c;
		c.ident[53] = r.w53;
		c.ident[63] = r.w63;
		c.ident[64] = r.w64;
		c.ident[88] = r.w88;
		c.atac.atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32 | r.cap;
		c.atac.atac_pio_cap = r.pio_cap;
		c.atac.atac_dma_cap = r.dma_cap;
		c.atac.atac_udma_cap = r.udma_cap;
		// Without this operation the driver sends no SET FEATURES at all and goes by the IDENTIFY
		// words alone, so sent is empty in that row.
		if (!r.set_modes)
			c.atac.atac_set_modes = nullptr;
		c.max_pio = r.max_pio, c.max_mwdma = r.max_mwdma, c.max_udma = r.max_udma;
		// The driver finds these through wd.dv_cfdata, which the constructor pointed at wd_cf.
		c.wd_cf.cf_flags = r.cf_flags;
		vxhost::console_clear();
		ata_probe_caps(&c.drv());
		EXPECT_EQ(vxhost::console(), std::string("wd0: 32-bit data port\n") + r.out) << r.name;
		EXPECT_EQ(c.drv().drive_flags, DRIVE_ATA | DRIVE_CAP32 | r.flags) << r.name;
		EXPECT_EQ(c.drv().PIO_mode, r.pio) << r.name;
		if (r.flags & DRIVE_DMA) {
			EXPECT_EQ(c.drv().DMA_mode, r.dma) << r.name;
		}
		if (r.flags & DRIVE_UDMA) {
			EXPECT_EQ(c.drv().UDMA_mode, r.udma) << r.name;
		}
		EXPECT_EQ(c.setmodes, r.sent) << r.name;
	}
}

TEST_F(Modes, ThirtyTwoBitPortThatReadsDifferently)
{
	Ctl c;
	int n = 0;
	c.exec_hook = [&](ata_cmd_request *cmd) {
		std::vector<uint8_t> b = sim::ata_identify_bytes(c.ident);
		// Spoils the second read alone. The first is the reference the 32-bit read is compared
		// with, and later reads match again, so the probe goes on with the 32-bit port turned off.
		if (n++ == 1)
			b[100] ^= 1;	/* the 32-bit read garbles a byte */
		memcpy(cmd->data, b.data(), 512);
		cmd->flags |= AT_XFDONE;
		return ATACMD_COMPLETE;
	};
	// Keeps SET FEATURES away from the hook, which answers any command by copying 512 bytes of
	// IDENTIFY data.
	c.atac.atac_set_modes = nullptr;
	vxhost::console_clear();
	ata_probe_caps(&c.drv());
	EXPECT_EQ(c.drv().drive_flags & DRIVE_CAP32, 0);
	EXPECT_EQ(vxhost::console().find("32-bit"), std::string::npos);
}

TEST_F(Modes, DmaErrorsAndDowngrades)
{
	Ctl c;
	c.atac.atac_cap |= ATAC_CAP_UDMA;
	c.atac.atac_udma_cap = 5;
	ata_drive_datas &d = c.drv();
	d.drive_flags = DRIVE_ATA | DRIVE_MODE | DRIVE_DMA | DRIVE_UDMA;
	d.PIO_mode = d.PIO_cap = 4;
	d.DMA_mode = 2;
	d.UDMA_mode = 2;

	/* The first error after attach lowers the mode at once. */
	vxhost::console_clear();
	d.n_xfers = 10;
	// The caller's reset flags are passed on with AT_RST_NOCMD added, and both counters are set
	// for a new window that one more error would end.
	ata_dmaerr(&d, AT_RST_POLL);
	EXPECT_EQ(d.UDMA_mode, 1);
	EXPECT_EQ(d.n_dmaerrs, 3);
	EXPECT_EQ(d.n_xfers, 0u);
	EXPECT_EQ(c.set_modes_calls, 1);
	EXPECT_EQ(c.resets, 1);
	EXPECT_EQ(c.reset_flags, AT_RST_POLL | AT_RST_NOCMD);
	EXPECT_EQ(vxhost::console(),
	    "wd0: transfer error, downgrading to Ultra-DMA mode 1\n"
	    "wd0(cypide0:0:0): using PIO mode 4, DMA mode 2, Ultra-DMA mode 1 (using DMA)\n");

	/* Ultra-DMA 1 falls back to PIO at its cap, not to Ultra-DMA 0. */
	vxhost::console_clear();
	// Exactly 4000 transfers still belong to the old window, so the count of 3 left by the first
	// error stands and this one lowers the mode again.
	d.n_xfers = 4000;
	ata_dmaerr(&d, AT_RST_POLL);
	EXPECT_EQ(d.drive_flags & (DRIVE_DMA | DRIVE_UDMA), 0);
	EXPECT_EQ(d.PIO_mode, 4);
	EXPECT_EQ(vxhost::console(),
	    "wd0: transfer error, downgrading to PIO mode 4\n"
	    "wd0(cypide0:0:0): using PIO mode 4\n");

	/* After more than 4000 transfers a new window starts with one error counted. */
	d.drive_flags |= DRIVE_UDMA;
	d.UDMA_mode = 5;
	d.n_dmaerrs = 3;
	d.n_xfers = 4001;
	ata_dmaerr(&d, AT_RST_POLL);
	EXPECT_EQ(d.UDMA_mode, 5);
	EXPECT_EQ(d.n_dmaerrs, 1);
	EXPECT_EQ(d.n_xfers, 1u);
	// These bring the count from 1 to 3, which is still allowed; the fourth error, after the loop,
	// lowers the mode from 5 to 4.
	for (int i = 0; i < 2; i++)
		ata_dmaerr(&d, AT_RST_POLL);
	EXPECT_EQ(d.UDMA_mode, 5);
	ata_dmaerr(&d, AT_RST_POLL);
	EXPECT_EQ(d.UDMA_mode, 4);

	/* Nothing is lowered when the configuration forces a mode or nothing was set. */
	for (int cf : {0x008, 0x080, 0x800}) {
		c.wd_cf.cf_flags = cf;
		EXPECT_EQ(ata_downgrade_mode(&d, 0), 0) << cf;
	}
	// Each cause is undone before the next is tried, so each zero below has a single reason: first
	// no mode was ever set, then the drive is already on PIO and has nothing lower to go to.
	c.wd_cf.cf_flags = 0;
	d.drive_flags &= ~DRIVE_MODE;
	EXPECT_EQ(ata_downgrade_mode(&d, 0), 0);
	d.drive_flags |= DRIVE_MODE;
	d.drive_flags &= ~(DRIVE_DMA | DRIVE_UDMA);
	EXPECT_EQ(ata_downgrade_mode(&d, 0), 0);
}

} // namespace
