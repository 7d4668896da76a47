// wd's request path over the real transfer code and IDE core, against the simulator's
// IDE cable and ATA disk on an image file: reads and writes through wdstrategy checked in
// the file, rejections, the quirk split, retries with armed drive faults, dumps, the label
// at open, the control requests and the pass-through. The test plays the interrupt
// controller and the channel thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/ata_disk.h"
#include "sim/dev/ide.h"
#include "tests/host/dev/ic/wdc_cable.h"

#include "host.h"
#include "standin_bio.h"
#include "standin_alloc.h"
#include "wd_fakes.h"

#include "dev/ata/wdvar.h"
#include "dev/ic/wdcvar.h"
#include "kern/buf.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lock.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/uio.h"

using namespace vx;

namespace vx {
uint8_t atacmd_to48(uint8_t cmd32);
}

namespace {

constexpr bus_space_handle_t CTL = 8;

/* The IDE cable fixture's cable and disk; the tag functions and stand-ins are this test's. */
struct Cable : wdcfix::Cable {
	Cable() : wdcfix::Cable("wd_io_test.img") {}
	void add_disk(uint64_t bytes) { wdcfix::Cable::add_disk(0, bytes); }
	std::vector<uint8_t> file(uint64_t sector, size_t n)
	{
		std::vector<uint8_t> b(n * 512);
		FILE *f = fopen(img.c_str(), "rb");
		fseeko(f, (off_t)(sector * 512), SEEK_SET);
		EXPECT_EQ(fread(b.data(), 1, b.size(), f), b.size());
		fclose(f);
		return b;
	}
	void put(uint64_t sector, const void *p, size_t len)
	{
		FILE *f = fopen(img.c_str(), "r+b");
		fseeko(f, (off_t)(sector * 512), SEEK_SET);
		EXPECT_EQ(fwrite(p, 1, len, f), len);
		fclose(f);
	}
};

Cable *g_cable;
/* Task-file writes (register, value) while tracing. */
std::vector<std::pair<unsigned, uint8_t>> g_trace;
bool g_tracing;

uint8_t r1(void *, bus_space_handle_t h, bus_size_t)
{
	return h == CTL ? g_cable->ide.read_alt_status() : (uint8_t)g_cable->ide.read_cmd((unsigned)h, 1);
}
uint16_t r2(void *, bus_space_handle_t h, bus_size_t) { return (uint16_t)g_cable->ide.read_cmd((unsigned)h, 2); }
void rm2(void *, bus_space_handle_t h, bus_size_t, uint16_t *b, bus_size_t n)
{
	while (n--)
		*b++ = (uint16_t)g_cable->ide.read_cmd((unsigned)h, 2);
}
void w1(void *, bus_space_handle_t h, bus_size_t, uint8_t v)
{
	if (g_tracing)
		g_trace.push_back({(unsigned)h, v});
	if (h == CTL)
		g_cable->ide.write_control(v);
	else
		g_cable->ide.write_cmd((unsigned)h, 1, v);
}
void w2(void *, bus_space_handle_t h, bus_size_t, uint16_t v) { g_cable->ide.write_cmd((unsigned)h, 2, v); }
void wm2(void *, bus_space_handle_t h, bus_size_t, const uint16_t *b, bus_size_t n)
{
	while (n--)
		g_cable->ide.write_cmd((unsigned)h, 2, *b++);
}

/* What wd handed to the bio operation, call by call. */
struct BioCall { int64_t blkno; int bcount; uint16_t flags; };
std::vector<BioCall> g_bios;
std::vector<int> g_resets;
int g_dma_inits;

/* A bus master that moves what the drive asks for at once, to or from the request. */
struct FakeDma : sim::IdeDmaEngine {
	uint8_t *buf = nullptr;
	size_t len = 0, pos = 0;
	bool running = false;
	void dmarq() override
	{
		sim::IdeDrive *d = g_cable->ide.selected();
		if (!running || d == nullptr)
			return;
		size_t n = std::min(d->dma_remaining(), len - pos);
		if (d->dma_to_host())
			::memcpy(buf + pos, d->dma_data(), n);
		else
			::memcpy(d->dma_data(), buf + pos, n);
		pos += n;
		d->dma_advance(n);
	}
} g_dma;

int dma_init(void *, int, int, void *data, size_t len, int)
{
	g_dma_inits++;
	g_dma.buf = static_cast<uint8_t *>(data);
	g_dma.len = len;
	g_dma.pos = 0;
	return 0;
}
void dma_start(void *, int, int)
{
	g_dma.running = true;
	g_cable->ide.dmarq();
}
/* Done once the drive has ended the command (its interrupt request is up). */
int dma_finish(void *, int, int, int end)
{
	if (end == WDC_DMAEND_END && !g_cable->ide.selected()->intrq())
		return WDC_DMAST_NOIRQ;
	g_dma.running = false;
	return 0;
}
void set_modes_noop(ata_channel *) {}

/* A drive that aborts every command sent through exec-command, or never completes one. */
std::vector<uint8_t> g_exec_cmds;
int exec_aborted(ata_drive_datas *, ata_cmd_request *c)
{
	g_exec_cmds.push_back(c->r_command);
	c->flags |= AT_ERROR | AT_DONE;
	c->r_error = WDCE_ABRT;
	return ATACMD_COMPLETE;
}
int exec_queued(ata_drive_datas *, ata_cmd_request *) { return ATACMD_QUEUED; }

int dma_init_refused(void *, int, int, void *, size_t, int)
{
	g_dma_inits++;
	return EINVAL;
}
int params_fail(ata_drive_datas *, uint8_t, ataparams *) { return CMD_ERR; }

int record_bio(ata_drive_datas *d, ata_bio *ab)
{
	g_bios.push_back({ab->blkno, ab->bcount, ab->flags});
	return wdc_ata_bio(d, ab);
}
void record_reset(ata_drive_datas *d, int flags)
{
	g_resets.push_back(flags);
	wdc_reset_drive(d, flags);
}

struct Fixture;
Fixture *g_fx;
/* Raw I/O of a pass-through: the user buffer is this kernel memory, cut into chunks. */
uint8_t *g_passthrough_buf;
long g_passthrough_chunk;

} // namespace

namespace vx {
void delay(unsigned int us) { g_cable->run_us(us); }
void lockinit(struct lock *, int, const char *, int, int) {}
int lockmgr(struct lock *, unsigned int, struct simplelock *) { return 0; }
int biowait(struct buf *bp);

/* Raw I/O of one piece over kernel memory (a pass-through's buffer, or the uio's area). */
int physio(void (*strategy)(struct buf *), struct buf *bp, dev_t dev, int flags,
    void (*)(struct buf *), struct uio *uio)
{
	struct buf local{};
	if (bp == nullptr)
		bp = &local;
	bp->b_flags = B_BUSY | B_PHYS | B_RAW | (flags & B_READ);
	bp->b_dev = dev;
	bp->b_blkno = uio->uio_offset >> DEV_BSHIFT;
	bp->b_data = g_passthrough_buf != nullptr ? reinterpret_cast<caddr_t>(g_passthrough_buf) :
	    static_cast<caddr_t>(uio->uio_iov[0].iov_base);
	bp->b_bcount = uio->uio_resid;
	if (g_passthrough_chunk != 0 && bp->b_bcount > g_passthrough_chunk)
		bp->b_bcount = g_passthrough_chunk;
	(*strategy)(bp);
	int error = biowait(bp);
	uio->uio_resid -= (uint32_t)(bp->b_bcount - bp->b_resid);
	return error;
}
} // namespace vx

namespace {

struct Fixture : ::testing::Test {
	Cable cable;
	bus_space_tag tag{};
	wdc_softc wdc{};
	wdc_channel_regs regs{};
	ata_channel ch{};
	ata_channel *chans[1] = {&ch};
	ata_xfer_queue q{};
	ata_bustype bus{};
	ata_device adev{};
	cfdriver cd{};
	device *devs[1] = {};
	wd_softc *wd = nullptr;
	bool poll_mode = false;
	int watchdogs = 0;

	void SetUp() override
	{
		vxhost::reset();
		vxhost::bio_reset();
		wdfake::reset();
		g_bios.clear();
		g_resets.clear();
		g_dma_inits = 0;
		g_trace.clear();
		g_tracing = false;
		g_cable = &cable;
		g_fx = this;
		static bool once = (link_pool_init(), pool_init(&bufpool, sizeof(struct buf), 0, 0, 0,
		    "bufpl", nullptr), true);
		(void)once;
		curlwp = vxhost::make_lwp(1, 1);	/* opens and waits for commands sleep */
		tag.bs_r_1 = r1, tag.bs_r_2 = r2, tag.bs_rm_2 = rm2;
		tag.bs_w_1 = w1, tag.bs_w_2 = w2, tag.bs_wm_2 = wm2;
		regs.cmd_iot = regs.ctl_iot = regs.data32iot = &tag;
		for (int i = 0; i < 8; i++)
			regs.cmd_iohs[i] = (bus_space_handle_t)i;
		regs.ctl_ioh = CTL;
		wdc.regs = &regs;
		ata_controller &atac = wdc.sc_atac;
		::strcpy(atac.atac_dev.dv_xname, "cypide0");
		atac.atac_dev.dv_flags = DEV_ACTIVE;
		atac.atac_cap = ATAC_CAP_DATA16;
		atac.atac_channels = chans;
		atac.atac_nchannels = 1;
		ch.ch_atac = &atac;
		ch.ch_queue = &q;
		wdc_init_shadow_regs(&ch);
		wdcattach(&ch);
		ata_queue_reset(&q);
		for (int i = 0; i < 2; i++) {
			ch.ch_drive[i].drive = (uint8_t)i;
			ch.ch_drive[i].chnl_softc = &ch;
		}
		bus = wdc_ata_bustype;
		bus.ata_bio = record_bio;
		bus.ata_reset_drive = record_reset;
		/* A sleep passes a tick; at the top it is also the machine going on meanwhile. */
		vxhost::set_sleep_script([this](const volatile void *, int, const char *, int) {
			if (depth > 0)
				cable.run_us(10000);
			else
				step();
			return 0;
		});
	}
	void TearDown() override
	{
		if (wd != nullptr && wd->sc_dk.dk_label != nullptr)
			disk_detach(&wd->sc_dk);
		delete[] reinterpret_cast<char *>(wd);
	}

	/* One millisecond of the machine: the interrupt, the thread, then the callouts. */
	int depth = 0;
	void step()
	{
		depth++;
		step1();
		depth--;
	}
	void step1()
	{
		cable.run_us(1000);
		if (cable.ide.intrq() && (ch.ch_flags & ATACH_IRQ_WAIT)) {
			wdcintr(&ch);
			return;
		}
		/* The channel thread's turn. */
		if (ch.ch_flags & ATACH_TH_RESET) {
			q.queue_freeze--;
			ch.ch_flags |= ATACH_TH_RUN;
			ata_reset_channel(&ch, AT_RST_WAIT | ch.ch_reset_flags);
			ch.ch_flags &= ~ATACH_TH_RUN;
			return;
		}
		if (q.active_xfer != nullptr && q.queue_freeze == 1) {
			q.queue_freeze = 0;
			ch.ch_flags |= ATACH_TH_RUN;
			(*q.active_xfer->c_start)(&ch, q.active_xfer);
			ch.ch_flags &= ~ATACH_TH_RUN;
			return;
		}
		if (wd != nullptr && wdfake::is_armed(&wd->sc_restart_ch)) {
			wdfake::fire(&wd->sc_restart_ch);
			return;
		}
		if (wdfake::is_armed(&ch.ch_callout)) {
			watchdogs++;
			cable.run_us(10000000);
			wdfake::fire(&ch.ch_callout);
		}
	}
	void settle() { cable.run_us(50000); }

	void attach(uint64_t bytes = 64ull << 20)
	{
		cable.add_disk(bytes);
		settle();
		ch.ch_drive[0].drive_flags = DRIVE_ATA;
		ch.ch_drive[0].ata_vers = 6;
		ch.ch_drive[0].n_dmaerrs = NERRS_MAX - 1;
		adev = {&bus, 0, 1, &ch.ch_drive[0]};
		wd = reinterpret_cast<wd_softc *>(new char[sizeof(wd_softc)]());
		::strcpy(wd->sc_dev.dv_xname, "wd0");
		wd->sc_dev.dv_flags = DEV_ACTIVE;
		wd->sc_dev.dv_cfdriver = &cd;
		devs[0] = &wd->sc_dev;
		cd.cd_devs = devs;
		cd.cd_ndevs = 1;
		wd_ca.ca_attach(nullptr, &wd->sc_dev, &adev);
		ASSERT_NE(wd->sc_dk.dk_label, nullptr);
	}
	void open_raw()
	{
		ASSERT_EQ(wdopen(makedev(WD_BMAJOR, RAW_PART), FREAD | FWRITE, S_IFCHR, nullptr), 0);
	}

	/* A buffer through wdstrategy, waited for. */
	struct Io {
		buf b{};
		std::vector<uint8_t> data;
	};
	std::unique_ptr<Io> io(bool read, int64_t blkno, size_t bytes, int part = RAW_PART,
	    uint8_t fill = 0)
	{
		auto r = std::make_unique<Io>();
		r->data.assign(bytes ? bytes : 1, fill);
		r->b.b_flags = B_BUSY | (read ? B_READ : 0);
		r->b.b_dev = makedev(WD_BMAJOR, (uint32_t)part);
		r->b.b_blkno = blkno;
		r->b.b_bcount = (long)bytes;
		r->b.b_data = reinterpret_cast<caddr_t>(r->data.data());
		wdstrategy(&r->b);
		for (int i = 0; i < 200000 && (r->b.b_flags & B_DONE) == 0; i++)
			step();
		EXPECT_TRUE(r->b.b_flags & B_DONE);
		return r;
	}
};

} // namespace

namespace vx {
int biowait(struct buf *bp)
{
	for (int i = 0; i < 200000 && (bp->b_flags & B_DONE) == 0; i++)
		g_fx->step();
	if ((bp->b_flags & B_DONE) == 0)
		throw vxhost::Panic("biowait: never done");
	return (bp->b_flags & B_ERROR) ? (bp->b_error ? bp->b_error : EIO) : 0;
}
} // namespace vx

namespace {

std::vector<uint8_t> pattern(size_t n, int seed)
{
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (uint8_t)(i * 7 + seed + i / 512);
	return v;
}

struct WdIo : Fixture, ::testing::WithParamInterface<bool> {};

/* Writes and reads of 1, 16, 20 (a short last piece) and 128 sectors, in the file. */
TEST_P(WdIo, WritesAndReadsLandInTheFile)
{
	attach();
	if (GetParam())
		wdc.sc_atac.atac_cap |= ATAC_CAP_NOIRQ;
	open_raw();
	int64_t blk = 100;
	for (size_t n : {1u, 16u, 20u, 128u}) {
		std::vector<uint8_t> want = pattern(n * 512, (int)n);
		auto w = io(false, blk, n * 512);
		::memcpy(w->data.data(), want.data(), want.size());
		w = nullptr;
		{
			auto wr = std::make_unique<Io>();
			wr->data = want;
			wr->b.b_flags = B_BUSY;
			wr->b.b_dev = makedev(WD_BMAJOR, RAW_PART);
			wr->b.b_blkno = blk;
			wr->b.b_bcount = (long)want.size();
			wr->b.b_data = reinterpret_cast<caddr_t>(wr->data.data());
			wdstrategy(&wr->b);
			EXPECT_EQ(biowait(&wr->b), 0) << n;
			EXPECT_EQ(wr->b.b_resid, 0) << n;
		}
		EXPECT_EQ(cable.file((uint64_t)blk, n), want) << n;
		auto r = io(true, blk, n * 512);
		EXPECT_EQ(r->b.b_flags & B_ERROR, 0) << n;
		EXPECT_EQ(r->data, want) << n;
		blk += (int64_t)n;
	}
	EXPECT_EQ(wd->openings, 1);
	EXPECT_EQ(q.active_xfer, nullptr);
	/* The first transfer set the drive up, multiple mode included. */
	EXPECT_EQ(ch.ch_drive[0].state, 1);
	EXPECT_EQ(watchdogs, 0);
}
INSTANTIATE_TEST_SUITE_P(IrqAndPolled, WdIo, ::testing::Values(false, true));

TEST_F(Fixture, StrategyRejections)
{
	attach();
	/* Not open: the parameters are not loaded. */
	auto r = io(true, 0, 512);
	EXPECT_EQ(r->b.b_error, EIO);
	open_raw();
	const struct { int64_t blk; size_t bytes; int error; long resid; } rows[] = {
		{-1, 512, EINVAL, 512},
		{0, 100, EINVAL, 100},
		{0, 256 * 512, EINVAL, 256 * 512},
		{0, 255 * 512, 0, 0},
		{0, 0, 0, 0},
		{131072, 512, 0, 512},		/* at the end: nothing done */
		{131071, 1024, 0, 0},		/* shortened to the last sector */
	};
	for (const auto &row : rows) {
		g_bios.clear();
		auto x = io(true, row.blk, row.bytes);
		EXPECT_EQ(x->b.b_error, row.error) << row.blk << " " << row.bytes;
		EXPECT_EQ((x->b.b_flags & B_ERROR) != 0, row.error != 0) << row.blk;
		EXPECT_EQ(x->b.b_resid, row.resid) << row.blk << " " << row.bytes;
	}
}

/* Quirk split: 16 sectors go as 8 + 8, 31 as 15 + 16, each piece a whole sector count. */
TEST_F(Fixture, SplitWrites)
{
	attach();
	open_raw();
	wd->sc_quirks = WD_QUIRK_SPLIT_MOD15_WRITE;
	const struct { size_t n; int first; } rows[] = {{16, 8}, {31, 15}, {15, 0}, {1, 0}};
	for (const auto &row : rows) {
		g_bios.clear();
		std::vector<uint8_t> want = pattern(row.n * 512, 3);
		auto w = std::make_unique<Io>();
		w->data = want;
		w->b.b_flags = B_BUSY;
		w->b.b_dev = makedev(WD_BMAJOR, RAW_PART);
		w->b.b_blkno = 40;
		w->b.b_bcount = (long)want.size();
		w->b.b_data = reinterpret_cast<caddr_t>(w->data.data());
		wdstrategy(&w->b);
		EXPECT_EQ(biowait(&w->b), 0);
		if (row.first == 0) {
			ASSERT_EQ(g_bios.size(), 1u) << row.n;
		} else {
			ASSERT_EQ(g_bios.size(), 2u) << row.n;
			EXPECT_EQ(g_bios[0].blkno, 40);
			EXPECT_EQ(g_bios[0].bcount, row.first * 512);
			EXPECT_EQ(g_bios[1].blkno, 40 + row.first);
			EXPECT_EQ(g_bios[1].bcount, (int)(row.n - (size_t)row.first) * 512);
		}
		EXPECT_EQ(cable.file(40, row.n), want) << row.n;
		EXPECT_EQ(wd->openings, 1);
		EXPECT_EQ(bufpool.pr_nout, 0u);
	}
	/* Reads are never split. */
	g_bios.clear();
	io(true, 40, 16 * 512);
	EXPECT_EQ(g_bios.size(), 1u);

	/* No piece to be had: the whole buffer fails with ENOMEM. */
	pool_sethardlimit(&bufpool, 0, nullptr, 0);
	auto f = io(false, 40, 16 * 512);
	bufpool.pr_hardlimit = 0xffffffffu;
	EXPECT_EQ(f->b.b_error, ENOMEM);
	EXPECT_EQ(f->b.b_resid, 16 * 512);
	EXPECT_EQ(wd->openings, 1);
}

/* A first half that fails reports the second half as not done too. */
TEST_F(Fixture, SplitWriteWithAFailedFirstHalf)
{
	attach();
	open_raw();
	wd->sc_quirks = WD_QUIRK_SPLIT_MOD15_WRITE;
	cable.disk->faults().busy = 1;	/* everything from now on */
	g_bios.clear();
	vxhost::console_clear();
	auto w = io(false, 40, 31 * 512);
	EXPECT_EQ(w->b.b_error, EIO);
	EXPECT_EQ(w->b.b_resid, 31 * 512);
	EXPECT_EQ(wd->openings, 1);
	EXPECT_EQ(bufpool.pr_nout, 0u);
	for (const BioCall &c : g_bios)
		EXPECT_EQ(c.blkno, 40);	/* the second half never started */
}

/* An unreadable sector: five retries, single-sector from the fourth, then EIO. */
TEST_F(Fixture, RetriesOfAnUnreadableSector)
{
	attach();
	open_raw();
	cable.disk->faults().unc_lbas = {205};
	g_bios.clear();
	g_resets.clear();
	vxhost::console_clear();
	auto r = io(true, 200, 16 * 512);
	EXPECT_EQ(r->b.b_error, EIO);
	EXPECT_TRUE(r->b.b_flags & B_ERROR);
	ASSERT_EQ(g_bios.size(), 6u);
	for (size_t i = 0; i < 6; i++)
		EXPECT_EQ((g_bios[i].flags & ATA_SINGLE) != 0, i >= 4) << i;
	EXPECT_EQ(g_resets, std::vector<int>(6, AT_RST_NOCMD));
	int restarts = 0;
	for (const auto &a : wdfake::history())
		if (a.c == &wd->sc_restart_ch) {
			EXPECT_EQ(a.ticks, hz / 2);
			restarts++;
		}
	EXPECT_EQ(restarts, 5);
	std::string out = vxhost::console();
	/* Whole-request commands fail before any sector is done; single-sector ones at 205. */
	const std::string first = "wd0c: error reading fsbn 200 of 200-215 (wd0 bn 200; cn 0 tn 3 sn 11)";
	const std::string line = "wd0c: error reading fsbn 205 of 200-215 (wd0 bn 205; cn 0 tn 3 sn 16)";
	const std::string perr = "wd0: (uncorrectable data error)\n";
	std::string want;
	for (int i = 0; i < 4; i++)
		want += first + ", retrying\n" + perr;
	want += line + ", retrying\n" + perr;
	want += line + perr + "\n";
	EXPECT_EQ(out, want);
	EXPECT_EQ(wd->openings, 1);
}

/* A device fault on one command: a drive reset, a retry, and "soft error (corrected)". */
TEST_F(Fixture, DeviceFaultRetriedThenCorrected)
{
	attach();
	open_raw();
	io(true, 0, 512);	/* the drive is set up */
	g_resets.clear();
	cable.disk->faults().fault = cable.disk->command_count() + 1;
	vxhost::console_clear();
	auto r = io(true, 8, 512);
	EXPECT_EQ(r->b.b_error, 0);
	EXPECT_EQ(g_resets, std::vector<int>{AT_RST_NOCMD});
	EXPECT_EQ(vxhost::console(),
	    "wd0c: device fault reading fsbn 8 (wd0 bn 8; cn 0 tn 0 sn 8), retrying\n"
	    "wd0: soft error (corrected)\n");
}

/* wddone's sorting of the request's error, with the bio operation recorded. */
TEST_F(Fixture, CompletionRows)
{
	attach();
	open_raw();
	const struct {
		int error; uint8_t r_error; bool retry; bool reset; int berror;
		const char *text;
	} rows[] = {
		{NOERROR, 0, false, false, 0, ""},
		{ERROR, 0x20, false, false, 0, ""},	/* media changed only */
		{ERROR, 0x08, false, false, 0, ""},	/* media change requested only */
		{ERROR, 0x28, false, false, 0, ""},
		{ERROR, 0x40, true, true, 0, "wd0c: error reading fsbn 7 (wd0 bn 7; cn 0 tn 0 sn 7), retrying\nwd0: (uncorrectable data error)\n"},
		{ERROR, 0, true, true, 0, "wd0c: error reading fsbn 7 (wd0 bn 7; cn 0 tn 0 sn 7), retrying\nwd0: (error not notified)\n"},
		{ERR_DMA, 0, true, true, 0, "wd0c: DMA error reading fsbn 7 (wd0 bn 7; cn 0 tn 0 sn 7), retrying\n"},
		{ERR_DF, 0, true, true, 0, "wd0c: device fault reading fsbn 7 (wd0 bn 7; cn 0 tn 0 sn 7), retrying\n"},
		{TIMEOUT, 0, true, true, 0, "wd0c: device timeout reading fsbn 7 (wd0 bn 7; cn 0 tn 0 sn 7), retrying\n"},
		{ERR_RESET, 0, true, false, 0, "wd0c: channel reset reading fsbn 7 (wd0 bn 7; cn 0 tn 0 sn 7), retrying\n"},
		{ERR_NODEV, 0, false, false, EIO, ""},
	};
	for (const auto &row : rows) {
		buf b{};
		b.b_flags = B_BUSY | B_READ;
		b.b_dev = makedev(WD_BMAJOR, RAW_PART);
		b.b_blkno = 7;
		b.b_bcount = 512;
		wd->sc_bp = &b;
		wd->retries = 0;
		wd->openings = 0;
		wd->sc_wdc_bio.error = row.error;
		wd->sc_wdc_bio.r_error = row.r_error;
		wd->sc_wdc_bio.flags = ATA_ITSDONE;
		wd->sc_wdc_bio.bcount = 0;
		wd->sc_wdc_bio.blkdone = 0;
		g_resets.clear();
		wdfake::reset();
		vxhost::console_clear();
		disk_busy(&wd->sc_dk);
		wddone(&wd->sc_dev);
		EXPECT_EQ(vxhost::console(), row.text) << row.error << " " << (int)row.r_error;
		EXPECT_EQ(!g_resets.empty(), row.reset) << row.error;
		EXPECT_EQ(wdfake::is_armed(&wd->sc_restart_ch), row.retry) << row.error;
		EXPECT_EQ((b.b_flags & B_DONE) != 0, !row.retry) << row.error;
		EXPECT_EQ(b.b_error, row.berror) << row.error;
		EXPECT_EQ(wd->retries, row.retry ? 1 : 0);
	}
	/* A success after retries, or with corrected data, says so. */
	buf b{};
	b.b_flags = B_BUSY | B_READ;
	b.b_dev = makedev(WD_BMAJOR, RAW_PART);
	b.b_bcount = 512;
	wd->sc_bp = &b;
	wd->retries = 0;
	wd->sc_wdc_bio.error = NOERROR;
	wd->sc_wdc_bio.flags = ATA_ITSDONE | ATA_CORR;
	vxhost::console_clear();
	disk_busy(&wd->sc_dk);
	wddone(&wd->sc_dev);
	EXPECT_EQ(vxhost::console(), "wd0: soft error (corrected)\n");
}

TEST_F(Fixture, ErrorRegisterTexts)
{
	attach();
	const struct { int vers; uint8_t err; const char *text; } rows[] = {
		{-1, 0x01, "wd0: (address mark not found)\n"},
		{3, 0x83, "wd0: (address mark not found, track 0 not found, bad block detected)\n"},
		{4, 0x83, "wd0: (obsolete (address mark not found), no media/write protected, interface CRC error)\n"},
		{6, 0x7c, "wd0: (aborted command, media change requested, id not found, media changed, uncorrectable data error)\n"},
		{6, 0x00, "wd0: (error not notified)\n"},
	};
	for (const auto &row : rows) {
		ch.ch_drive[0].ata_vers = (int8_t)row.vers;
		wd->sc_wdc_bio.r_error = row.err;
		vxhost::console_clear();
		wdperror(wd);
		EXPECT_EQ(vxhost::console(), row.text);
	}
}

/* 40 sectors at 16 per command: 16, 16 and 8 at consecutive blocks; a failed dump sticks. */
TEST_F(Fixture, DumpInPieces)
{
	attach();
	open_raw();
	std::vector<uint8_t> mem = pattern(40 * 512, 9);
	g_bios.clear();
	ASSERT_EQ(wddump(makedev(WD_BMAJOR, RAW_PART), 1000, reinterpret_cast<caddr_t>(mem.data()), mem.size()), 0);
	ASSERT_EQ(g_bios.size(), 3u);
	const int64_t blks[] = {1000, 1016, 1032};
	const int counts[] = {16 * 512, 16 * 512, 8 * 512};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(g_bios[i].blkno, blks[i]);
		EXPECT_EQ(g_bios[i].bcount, counts[i]);
		EXPECT_TRUE(g_bios[i].flags & ATA_POLL);
	}
	EXPECT_EQ(cable.file(1000, 40), mem);
	EXPECT_EQ(g_resets, std::vector<int>{AT_RST_POLL | AT_RST_EMERG});

	/*
	 * Nor past the disk or what its commands reach, where LBA28 wraps onto sector 0. A
	 * refused dump keeps its in-progress mark: each runs in a child of its own.
	 */
	std::vector<uint8_t> sector0 = pattern(512, 22);
	cable.put(0, sector0.data(), 512);
	disklabel *lp = wd->sc_dk.dk_label;
	lp->d_npartitions = 3;
	lp->d_partitions[0] = {1024, 0, 1024, 7, 8, 16};
	const struct { const char *what; int flags; uint64_t capacity; uint32_t offset; } rows[] = {
		{"at 2^28 on a 64 MB LBA28 disk", WDF_LBA, wd->sc_capacity, 0x10000000},
		{"at 2^28, LBA28 only", WDF_LBA, 0x10000000 + 4096, 0x10000000},
		{"at cylinder 65536 of 16 x 63", 0, 0x10000000, 66060288},
	};
	for (const auto &r : rows) {
		wd->sc_flags = (wd->sc_flags & ~(WDF_LBA | WDF_LBA48)) | r.flags;
		wd->sc_capacity = r.capacity;
		lp->d_ntracks = 16;
		lp->d_nsectors = 63;
		lp->d_partitions[0].p_offset = r.offset;
		EXPECT_EXIT(::exit(wddump(makedev(WD_BMAJOR, 0), 0, reinterpret_cast<caddr_t>(mem.data()),
		    16 * 512) == EINVAL && cable.file(0, 1) == sector0 ? 0 : 1),
		    ::testing::ExitedWithCode(0), "") << r.what;
	}
	EXPECT_EQ(cable.file(0, 1), sector0);

	EXPECT_EQ(wddump(makedev(WD_BMAJOR, RAW_PART), 0, reinterpret_cast<caddr_t>(mem.data()), 100), EFAULT);
	/* That one left the in-progress mark: every later call is refused. */
	EXPECT_EQ(wddump(makedev(WD_BMAJOR, RAW_PART), 0, reinterpret_cast<caddr_t>(mem.data()), 512), EFAULT);
}

TEST(WdLba48, WhenTheLastSectorNeedsIt)
{
	wd_softc wd{};
	wd.sc_flags = WDF_LBA | WDF_LBA48;
	const struct { int64_t blk, n; int quirks; bool want; } rows[] = {
		{0x0ffffffe, 1, 0, false}, {0x0fffffef, 16, 0, false}, {0x0ffffff0, 16, 0, true},
		{0x0fffffff, 1, 0, true}, {0x10000000, 1, 0, true}, {0, 1, WD_QUIRK_FORCE_LBA48, true},
	};
	for (const auto &r : rows) {
		wd.sc_quirks = r.quirks;
		EXPECT_EQ(wd_use_lba48(&wd, r.blk, r.n), r.want) << std::hex << r.blk;
	}
	wd.sc_flags = WDF_LBA;
	EXPECT_FALSE(wd_use_lba48(&wd, 0x10000000, 1));
}

/* A write that crosses 2^28 on a sparse image lands where it was aimed. */
TEST_F(Fixture, WriteAcrossTwoToThe28)
{
	attach((1ull << 28) * 512 + (1 << 20));
	open_raw();
	std::vector<uint8_t> want = pattern(16 * 512, 5);
	auto w = std::make_unique<Io>();
	w->data = want;
	w->b.b_flags = B_BUSY;
	w->b.b_dev = makedev(WD_BMAJOR, RAW_PART);
	w->b.b_blkno = 0x0ffffff8;
	w->b.b_bcount = (long)want.size();
	w->b.b_data = reinterpret_cast<caddr_t>(w->data.data());
	g_bios.clear();
	wdstrategy(&w->b);
	EXPECT_EQ(biowait(&w->b), 0);
	ASSERT_EQ(g_bios.size(), 1u);
	EXPECT_TRUE(g_bios[0].flags & ATA_LBA48);
	EXPECT_EQ(cable.file(0x0ffffff8, 16), want);
	auto r = io(true, 0x0ffffff8, 16 * 512);
	EXPECT_EQ(r->data, want);
	unlink(cable.img.c_str());
}

TEST(AtaCmd, Lba48Forms)
{
	const uint8_t rows[][2] = {{0x20, 0x24}, {0x30, 0x34}, {0xc4, 0x29}, {0xc5, 0x39}, {0xc8, 0x25}, {0xca, 0x35}};
	for (const auto &r : rows)
		EXPECT_EQ(atacmd_to48(r[0]), r[1]);
	try {
		atacmd_to48(0xec);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "atacmd_to48: illegal 32-bit command: 236");
	}
}

/* The label at first open; a label of another sector size is refused and reported. */
TEST_F(Fixture, LabelAtOpenAndItsSectorSize)
{
	attach();
	disklabel lp;
	wdgetdefaultlabel(wd, &lp);
	lp.d_npartitions = 5;
	lp.d_partitions[0] = {1000, 64, 1024, 7, 8, 16};
	lp.d_partitions[4] = {2000, 2000, 1024, 7, 8, 16};
	::strncpy(lp.d_packname, "fromdisk", sizeof lp.d_packname);
	lp.d_checksum = 0;
	lp.d_checksum = dkcksum(&lp);
	cable.put(0, std::vector<uint8_t>(512).data(), 512);
	{
		FILE *f = fopen(cable.img.c_str(), "r+b");
		fseek(f, 64, SEEK_SET);
		fwrite(&lp, 1, sizeof lp, f);
		fclose(f);
	}
	vxhost::console_clear();
	ASSERT_EQ(wdopen(makedev(WD_BMAJOR, 0), FREAD, S_IFBLK, nullptr), 0);
	EXPECT_EQ(vxhost::console(), "");
	EXPECT_STREQ(wd->sc_dk.dk_label->d_packname, "fromdisk");
	EXPECT_EQ(wdopen(makedev(WD_BMAJOR, 3), FREAD, S_IFBLK, nullptr), ENXIO);
	/* Partition 0 starts at sector 64: block 0 of it is sector 64 of the disk. */
	std::vector<uint8_t> want = pattern(512, 1);
	cable.put(64, want.data(), 512);
	auto r = io(true, 0, 512, 0);
	EXPECT_EQ(r->data, want);
	EXPECT_EQ(wdclose(makedev(WD_BMAJOR, 0), FREAD, S_IFBLK, nullptr), 0);
	EXPECT_EQ(wd->sc_flags & WDF_LOADED, 0);

	lp.d_secsize = 1024;
	lp.d_checksum = 0;
	lp.d_checksum = dkcksum(&lp);
	{
		FILE *f = fopen(cable.img.c_str(), "r+b");
		fseek(f, 64, SEEK_SET);
		fwrite(&lp, 1, sizeof lp, f);
		fclose(f);
	}
	vxhost::console_clear();
	ASSERT_EQ(wdopen(makedev(WD_BMAJOR, RAW_PART), FREAD, S_IFCHR, nullptr), 0);
	EXPECT_EQ(vxhost::console(), "wd0: label sector size is not 512\n");
	EXPECT_EQ(wd->sc_dk.dk_label->d_secsize, 512u);
	EXPECT_STREQ(wd->sc_dk.dk_label->d_packname, "fictitious");

	/* Nor can one be set. */
	disklabel nl = *wd->sc_dk.dk_label;
	nl.d_secsize = 1024;
	EXPECT_EQ(wdioctl(makedev(WD_BMAJOR, RAW_PART), DKLABEL_SET, reinterpret_cast<caddr_t>(&nl), FWRITE, nullptr), EINVAL);
	EXPECT_EQ(wdioctl(makedev(WD_BMAJOR, RAW_PART), DKLABEL_WRITE, reinterpret_cast<caddr_t>(&nl), FWRITE, nullptr), EINVAL);
	EXPECT_EQ(wd->sc_flags & WDF_LABELLING, 0);
}

TEST_F(Fixture, LabelWriteAndReadBack)
{
	attach();
	std::vector<uint8_t> sector0 = pattern(512, 4);
	cable.put(0, sector0.data(), 512);
	open_raw();
	disklabel nl = *wd->sc_dk.dk_label;
	nl.d_npartitions = 3;
	nl.d_partitions[0] = {4096, 1024, 1024, 7, 8, 16};
	::strncpy(nl.d_packname, "written", sizeof nl.d_packname);
	nl.d_checksum = 0;
	nl.d_checksum = dkcksum(&nl);
	EXPECT_EQ(wdioctl(makedev(WD_BMAJOR, RAW_PART), DKLABEL_WRITE, reinterpret_cast<caddr_t>(&nl), FREAD, nullptr), EBADF);
	ASSERT_EQ(wdioctl(makedev(WD_BMAJOR, RAW_PART), DKLABEL_WRITE, reinterpret_cast<caddr_t>(&nl), FWRITE, nullptr), 0);
	std::vector<uint8_t> s = cable.file(0, 1);
	/* Only the label's bytes changed. */
	EXPECT_TRUE(std::equal(s.begin(), s.begin() + 64, sector0.begin()));
	EXPECT_TRUE(std::equal(s.begin() + 64 + 276, s.end(), sector0.begin() + 64 + 276));
	EXPECT_EQ(::memcmp(s.data() + 64 + 24, "written", 7), 0);
	EXPECT_EQ(wdclose(makedev(WD_BMAJOR, RAW_PART), 0, S_IFCHR, nullptr), 0);
	open_raw();
	EXPECT_STREQ(wd->sc_dk.dk_label->d_packname, "written");
	EXPECT_EQ(wd->sc_dk.dk_label->d_partitions[0].p_offset, 1024u);
}

TEST_F(Fixture, ControlRequests)
{
	attach();
	int bits = 0;
	vx::dev_t dev = makedev(WD_BMAJOR, RAW_PART);
	EXPECT_EQ(wdioctl(dev, DKCACHE_GET, reinterpret_cast<caddr_t>(&bits), FREAD, nullptr), EIO);
	open_raw();
	EXPECT_EQ(wdioctl(dev, 0x20006400, nullptr, FREAD, nullptr), ENOTTY);
	/* The simulated drive has its write cache on: word 82 bit 5, word 85 bit 5. */
	const struct { int bits; int error; int after; } rows[] = {
		{-1, 0, DKCACHE_READ | DKCACHE_WCHANGE | DKCACHE_WRITE},
		{DKCACHE_WRITE, EOPNOTSUPP, DKCACHE_READ | DKCACHE_WCHANGE | DKCACHE_WRITE},
		{DKCACHE_READ | DKCACHE_SAVE, EOPNOTSUPP, DKCACHE_READ | DKCACHE_WCHANGE | DKCACHE_WRITE},
		{DKCACHE_READ, 0, DKCACHE_READ | DKCACHE_WCHANGE},
		{DKCACHE_READ | DKCACHE_WRITE, 0, DKCACHE_READ | DKCACHE_WCHANGE | DKCACHE_WRITE},
	};
	for (const auto &r : rows) {
		int b = r.bits;
		if (r.bits != -1) {
			EXPECT_EQ(wdioctl(dev, DKCACHE_SET, reinterpret_cast<caddr_t>(&b), FWRITE, nullptr), r.error) << r.bits;
		}
		ASSERT_EQ(wdioctl(dev, DKCACHE_GET, reinterpret_cast<caddr_t>(&bits), FREAD, nullptr), 0);
		EXPECT_EQ(bits, r.after) << r.bits;
	}
	int zero = 0;
	EXPECT_EQ(wdioctl(dev, DKCACHE_SYNC, reinterpret_cast<caddr_t>(&zero), FWRITE, nullptr), 0);
	/* A drive before ATA-4 without FLUSH CACHE in its word 83. */
	ch.ch_drive[0].ata_vers = 3;
	wd->sc_params.atap_cmd_set2 = 0;
	EXPECT_EQ(wd_flushcache(wd, AT_WAIT), ENODEV);
	wd->sc_params.atap_cmd_set2 = 0xffff;
	EXPECT_EQ(wd_flushcache(wd, AT_WAIT), ENODEV);
	EXPECT_EQ(wd_standby(wd, AT_WAIT), 0);
	EXPECT_EQ(wdioctl(dev, DKWEDGE_LIST, reinterpret_cast<caddr_t>(&zero), FREAD, nullptr), ENODEV);
	dkwedge_desc dkw{};
	EXPECT_EQ(wdioctl(dev, DKWEDGE_ADD, reinterpret_cast<caddr_t>(&dkw), FREAD, nullptr), EBADF);
	EXPECT_EQ(wdioctl(dev, DKWEDGE_ADD, reinterpret_cast<caddr_t>(&dkw), FWRITE, nullptr), ENODEV);
	EXPECT_STREQ(dkw.dkw_parent, "wd0");
	partinfo pi{};
	ASSERT_EQ(wdioctl(makedev(WD_BMAJOR, 2), DKPART_GET, reinterpret_cast<caddr_t>(&pi), FREAD, nullptr), 0);
	EXPECT_EQ(pi.disklab, wd->sc_dk.dk_label);
	EXPECT_EQ(pi.part, &wd->sc_dk.dk_label->d_partitions[2]);
}

TEST_F(Fixture, PassThrough)
{
	attach();
	open_raw();
	vx::dev_t dev = makedev(WD_CMAJOR, RAW_PART);
	struct Row { uint8_t cmd, features; uint32_t flags; int error; };
	const Row rows[] = {
		{0xe5, 0, 0, 0},			/* CHECK POWER */
		{0xec, 0, 0, 0},
		{0xb0, 0xda, 0, 0},			/* SMART return status */
		{0xb0, 0xd8, 0, EBADF},			/* SMART enable: changes the drive */
		{0xef, 0x02, 0, EBADF},			/* SET FEATURES */
		{0xe5, 0, ATACMD_WRITE, EBADF},
		{0x20, 0, 0, EBADF},
	};
	std::vector<uint8_t> ident(512);
	for (const Row &r : rows) {
		atareq req{};
		req.command = r.cmd;
		req.features = r.features;
		req.flags = r.flags;
		req.timeout = 1000;
		if (r.cmd == 0xec) {
			/* A data phase the drive insists on is read. */
			req.flags |= ATACMD_READ;
			req.datalen = 512;
			g_passthrough_buf = ident.data();
		}
		int e = wdioctl(dev, ATA_IOCTL_COMMAND, reinterpret_cast<caddr_t>(&req), FREAD, nullptr);
		if (r.error == EBADF)
			EXPECT_EQ(e, EBADF) << std::hex << (int)r.cmd << " " << (int)r.features;
		else
			EXPECT_NE(e, EBADF) << std::hex << (int)r.cmd;
	}
	atareq req{};
	req.command = 0xe5;
	req.timeout = 0;
	EXPECT_EQ(wdioctl(dev, ATA_IOCTL_COMMAND, reinterpret_cast<caddr_t>(&req), FWRITE, nullptr), EINVAL);

	/* IDENTIFY, 512 bytes in, with the registers returned. */
	std::vector<uint8_t> buf(512);
	req = {};
	req.command = 0xec;
	req.flags = ATACMD_READ | ATACMD_READREG;
	req.datalen = 512;
	req.timeout = 1000;
	g_passthrough_buf = buf.data();
	ASSERT_EQ(wdioctl(dev, ATA_IOCTL_COMMAND, reinterpret_cast<caddr_t>(&req), FREAD, nullptr), 0);
	g_passthrough_buf = nullptr;
	EXPECT_EQ(req.retsts, ATACMD_OK);
	EXPECT_EQ(::memcmp(buf.data() + 54, "OV", 2), 0);	/* the model, as the drive sends it */
	EXPECT_EQ(req.head & 0xf0, 0xa0);
	EXPECT_EQ(req.error, 0);

	/* One that does not fit one raw-I/O piece. */
	req = {};
	req.command = 0xec;
	req.flags = ATACMD_READ;
	req.datalen = 512;
	req.timeout = 1000;
	g_passthrough_buf = buf.data();
	g_passthrough_chunk = 256;
	vxhost::console_clear();
	EXPECT_EQ(wdioctl(dev, ATA_IOCTL_COMMAND, reinterpret_cast<caddr_t>(&req), FREAD, nullptr), EIO);
	EXPECT_EQ(vxhost::console(), "physio split wd ioctl request... cannot proceed\n");
	g_passthrough_buf = nullptr;
	g_passthrough_chunk = 0;

	/* A command the drive refuses: result 2 with its error register. */
	req = {};
	req.command = 0xb0;
	req.features = 0xda;
	req.timeout = 1000;
	ASSERT_EQ(wdioctl(dev, ATA_IOCTL_COMMAND, reinterpret_cast<caddr_t>(&req), FREAD, nullptr), 0);
	EXPECT_EQ(req.retsts, ATACMD_ERROR);
	EXPECT_EQ(req.error, WDCE_ABRT);
}

TEST_F(Fixture, BadSectorRedirect)
{
	attach();
	open_raw();
	disklabel *lp = wd->sc_dk.dk_label;
	/* Sector 300 is bad; its replacement is entry 0's: secperunit - nsectors - 1. */
	int64_t repl = (int64_t)lp->d_secperunit - lp->d_nsectors - 1;
	std::vector<uint8_t> want = pattern(512, 8);
	cable.put((uint64_t)repl, want.data(), 512);
	dkbad bt{};
	bt.bt_flag = DKBAD_MAGIC;
	for (auto &e : bt.bt_bad)
		e.bt_cyl = 0xffff;
	bt.bt_bad[0].bt_cyl = (uint16_t)(300 / lp->d_secpercyl);
	bt.bt_bad[0].bt_trksec = (uint16_t)(((300 % lp->d_secpercyl) / lp->d_nsectors) << 8 |
	    (300 % lp->d_nsectors));
	ASSERT_EQ(wdioctl(makedev(WD_BMAJOR, RAW_PART), DKBADTABLE_SET, reinterpret_cast<caddr_t>(&bt), FWRITE, nullptr), 0);
	EXPECT_EQ(wd->sc_wdc_bio.badsect[0], 300);
	EXPECT_EQ(wd->sc_wdc_bio.badsect[1], -1);
	std::vector<uint8_t> next = pattern(512 * 3, 2);
	cable.put(301, next.data(), next.size());
	auto r = io(true, 300, 4 * 512);
	EXPECT_EQ(r->b.b_error, 0);
	EXPECT_TRUE(std::equal(want.begin(), want.end(), r->data.begin()));
	EXPECT_TRUE(std::equal(next.begin(), next.end(), r->data.begin() + 512));
	/* Single-sector from the bad one on. */
	EXPECT_TRUE(wd->sc_wdc_bio.flags & ATA_SINGLE);
}

/* A DMA drive whose descriptor table is refused runs by PIO; a single sector never asks. */
TEST_F(Fixture, DmaRefusedRunsByPioAndSingleSectorNeverAsks)
{
	attach();
	open_raw();
	ch.ch_drive[0].drive_flags |= DRIVE_DMA;
	wdc.dma_init = dma_init_refused;
	std::vector<uint8_t> want = pattern(16 * 512, 6);
	auto w = std::make_unique<Io>();
	w->data = want;
	w->b.b_flags = B_BUSY;
	w->b.b_dev = makedev(WD_BMAJOR, RAW_PART);
	w->b.b_blkno = 600;
	w->b.b_bcount = (long)want.size();
	w->b.b_data = reinterpret_cast<caddr_t>(w->data.data());
	wdstrategy(&w->b);
	EXPECT_EQ(biowait(&w->b), 0);
	EXPECT_EQ(g_dma_inits, 1);
	EXPECT_EQ(cable.file(600, 16), want);

	/* A single-sector request (as from the fourth retry on) is PIO from the start. */
	g_dma_inits = 0;
	std::vector<uint8_t> buf(2 * 512);
	ata_bio &ab = wd->sc_wdc_bio;
	wd->sc_bp = nullptr;
	ab.flags = ATA_POLL | ATA_SINGLE | ATA_LBA | ATA_READ;
	ab.blkno = 600;
	ab.blkdone = 0;
	ab.bcount = (int)buf.size();
	ab.databuf = reinterpret_cast<char *>(buf.data());
	EXPECT_EQ(wdc_ata_bio(&ch.ch_drive[0], &ab), ATACMD_COMPLETE);
	EXPECT_EQ(ab.error, NOERROR);
	EXPECT_EQ(g_dma_inits, 0);
	EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin()));
}

/* A CHS disk: the label's geometry at set-up, and write precompensation for an ST506. */
TEST_F(Fixture, ChsGeometryAndPrecompensation)
{
	attach();
	open_raw();
	wd->sc_flags &= ~(WDF_LBA | WDF_LBA48);
	disklabel *lp = wd->sc_dk.dk_label;
	lp->d_nsectors = 32;
	lp->d_ntracks = 8;
	lp->d_secpercyl = 256;
	lp->d_ncylinders = 512;
	lp->d_drivedata[0] = 400;
	for (int type : {6, 5}) {
		lp->d_type = (uint16_t)type;
		ch.ch_drive[0].state = 0;
		g_trace.clear();
		g_tracing = true;
		std::vector<uint8_t> want = pattern(512, type);
		auto w = std::make_unique<Io>();
		w->data = want;
		w->b.b_flags = B_BUSY;
		w->b.b_dev = makedev(WD_BMAJOR, RAW_PART);
		w->b.b_blkno = 1000;	/* cylinder 3, head 7, sector 232 % 32 + 1 = 9 */
		w->b.b_bcount = 512;
		w->b.b_data = reinterpret_cast<caddr_t>(w->data.data());
		wdstrategy(&w->b);
		EXPECT_EQ(biowait(&w->b), 0);
		g_tracing = false;
		/* The features written before each command, and the command's address. */
		uint8_t features = 0xee, head = 0, sector = 0, cyl_lo = 0, idp_heads = 0, idp_count = 0;
		bool idp = false, wrote = false;
		uint8_t wfeatures = 0xee;
		for (const auto &[reg, v] : g_trace) {
			switch (reg) {
			case 1: features = v; break;
			case 2: idp_count = v; break;
			case 3: sector = v; break;
			case 4: cyl_lo = v; break;
			case 6: head = v; break;
			case 7:
				if (v == 0x91) {
					idp = true;
					idp_heads = head & 0x0f;
					EXPECT_EQ(features, type == 6 ? 100 : 0) << type;
					EXPECT_EQ(idp_count, 32);
				}
				if (v == 0x30) {
					wrote = true;
					wfeatures = features;
					EXPECT_EQ(head, 0xa7);
					EXPECT_EQ(sector, 9);
					EXPECT_EQ(cyl_lo, 3);
				}
				break;
			}
		}
		EXPECT_TRUE(idp);
		EXPECT_EQ(idp_heads, 7);
		EXPECT_TRUE(wrote);
		EXPECT_EQ(wfeatures, type == 6 ? 100 : 0) << type;
		/* The drive took the geometry: the sector is the 1000th of the file. */
		EXPECT_EQ(cable.file(1000, 1), want) << type;
	}
}

TEST_F(Fixture, OpenRules)
{
	attach();
	/* A disk with wedges opens only whole. */
	wd->sc_dk.dk_nwedges = 1;
	EXPECT_EQ(wdopen(makedev(WD_BMAJOR, 0), FREAD, S_IFBLK, nullptr), EBUSY);
	EXPECT_EQ(wdopen(makedev(WD_BMAJOR, RAW_PART), FREAD, S_IFCHR, nullptr), 0);
	EXPECT_EQ(wdclose(makedev(WD_BMAJOR, RAW_PART), FREAD, S_IFCHR, nullptr), 0);
	wd->sc_dk.dk_nwedges = 0;
	EXPECT_EQ(wdopen(makedev(WD_BMAJOR, 1), FREAD, S_IFBLK, nullptr), ENXIO);
	EXPECT_EQ(wdopen(makedev(WD_BMAJOR, 8 + RAW_PART), FREAD, S_IFBLK, nullptr), ENXIO);
	wd->sc_dev.dv_flags = 0;
	EXPECT_EQ(wdopen(makedev(WD_BMAJOR, RAW_PART), FREAD, S_IFBLK, nullptr), ENODEV);
	wd->sc_dev.dv_flags = DEV_ACTIVE;

	/* IDENTIFY failing at open: the pre-ATA description. */
	bus.ata_get_params = params_fail;
	wd->sc_flags &= ~WDF_LOADED;
	ASSERT_EQ(wdopen(makedev(WD_BMAJOR, RAW_PART), FREAD, S_IFCHR, nullptr), 0);
	EXPECT_EQ(ch.ch_drive[0].ata_vers, -1);
	EXPECT_EQ(wd->sc_params.atap_cylinders, 1024);
	EXPECT_EQ(wd->sc_params.atap_heads, 8);
	EXPECT_EQ(wd->sc_params.atap_sectors, 17);
	EXPECT_STREQ(reinterpret_cast<const char *>(wd->sc_params.atap_model), "ST506");
	/* Open but no longer loaded (the media may have changed): no more opens, no I/O. */
	wd->sc_flags &= ~WDF_LOADED;
	EXPECT_EQ(wdopen(makedev(WD_BMAJOR, RAW_PART), FREAD, S_IFBLK, nullptr), EIO);
	EXPECT_EQ(io(true, 0, 512)->b.b_error, EIO);
	int bits;
	EXPECT_EQ(wdioctl(makedev(WD_BMAJOR, RAW_PART), DKCACHE_GET, reinterpret_cast<caddr_t>(&bits), FREAD, nullptr), EIO);
}

TEST_F(Fixture, DetachDrainsAndForgetsTheDrive)
{
	attach();
	open_raw();
	ASSERT_EQ(wd_ca.ca_detach(&wd->sc_dev, 0), 0);
	EXPECT_EQ(ch.ch_drive[0].drive_flags, 0);
	EXPECT_EQ(wd->sc_dk.dk_label, nullptr);
}

/* DMA both ways, interrupt-driven and polled, then an interface CRC error lowers the mode. */
TEST_F(Fixture, DmaTransfersAndACrcErrorDowngradesToPio)
{
	attach();
	open_raw();
	io(true, 0, 512);	/* set up by PIO first */
	cable.ide.set_dma_engine(&g_dma);
	wdc.dma_init = dma_init;
	wdc.dma_start = dma_start;
	wdc.dma_finish = dma_finish;
	wdc.sc_atac.atac_set_modes = set_modes_noop;
	ata_drive_datas &d = ch.ch_drive[0];
	d.drive_flags |= DRIVE_DMA | DRIVE_MODE;
	d.DMA_mode = 2;
	d.PIO_mode = d.PIO_cap = 4;

	std::vector<uint8_t> want = pattern(32 * 512, 11);
	auto w = std::make_unique<Io>();
	w->data = want;
	w->b.b_flags = B_BUSY;
	w->b.b_dev = makedev(WD_BMAJOR, RAW_PART);
	w->b.b_blkno = 700;
	w->b.b_bcount = (long)want.size();
	w->b.b_data = reinterpret_cast<caddr_t>(w->data.data());
	wdstrategy(&w->b);
	EXPECT_EQ(biowait(&w->b), 0);
	EXPECT_EQ(g_dma_inits, 1);
	EXPECT_EQ(cable.file(700, 32), want);

	/* Polled: after the engine, the wait for DRDY with DRQ clear. */
	g_dma_inits = 0;
	wdc.sc_atac.atac_cap |= ATAC_CAP_NOIRQ;
	auto r = io(true, 700, 32 * 512);
	wdc.sc_atac.atac_cap &= ~ATAC_CAP_NOIRQ;
	EXPECT_EQ(g_dma_inits, 1);
	EXPECT_EQ(r->data, want);

	/* The next DMA command ends with an interface CRC error: counted from 3, the first
	 * error lowers the drive to PIO; the retry then reads by PIO. */
	cable.disk->arm_fault(2, 1, 0);
	g_dma_inits = 0;
	vxhost::console_clear();
	r = io(true, 700, 32 * 512);
	EXPECT_EQ(r->b.b_error, 0);
	EXPECT_EQ(r->data, want);
	EXPECT_EQ(g_dma_inits, 1);
	EXPECT_EQ(d.drive_flags & (DRIVE_DMA | DRIVE_UDMA), 0);
	EXPECT_EQ(vxhost::console(),
	    "wd0: transfer error, downgrading to PIO mode 4\n"
	    "wd0(cypide0:0:0): using PIO mode 4\n"
	    "wd0c: error reading fsbn 700 of 700-731 (wd0 bn 700; cn 0 tn 11 sn 7), retrying\n"
	    "wd0: (aborted command, interface CRC error)\n"
	    "wd0: soft error (corrected)\n");
}

/* Cache and power commands the drive aborts: not supported (ENODEV), except SET FEATURES. */
TEST_F(Fixture, AbortedCacheAndPowerCommands)
{
	attach();
	open_raw();
	g_exec_cmds.clear();
	bus.ata_exec_command = exec_aborted;
	vxhost::console_clear();
	EXPECT_EQ(wd_flushcache(wd, AT_WAIT), ENODEV);
	EXPECT_EQ(wd_standby(wd, AT_WAIT), ENODEV);
	EXPECT_EQ(wd_setcache(wd, DKCACHE_READ), EIO);
	EXPECT_EQ(vxhost::console(), "wd0: wd_setcache: status=a8<ERROR>\n");
	/* FLUSH CACHE EXT for an LBA48 drive that has it (word 86 bits 10 and 13). */
	EXPECT_EQ(g_exec_cmds, (std::vector<uint8_t>{0xea, 0xe0, 0xef}));
	wd->sc_params.atap_cmd2_en = WDC_CMD2_LBA48;
	g_exec_cmds.clear();
	wd_flushcache(wd, AT_WAIT);
	EXPECT_EQ(g_exec_cmds, std::vector<uint8_t>{0xe7});

	bus.ata_exec_command = exec_queued;
	vxhost::console_clear();
	EXPECT_EQ(wd_flushcache(wd, AT_WAIT), EIO);
	EXPECT_EQ(wd_standby(wd, AT_WAIT), EIO);
	EXPECT_EQ(wd_setcache(wd, DKCACHE_READ), EIO);
	EXPECT_EQ(vxhost::console(), "wd0: flush cache command didn't complete\n"
	    "wd0: standby immediate command didn't complete\n"
	    "wd0: wd_setcache command not complete\n");
	/* A pass-through the controller does not complete: result 2, no ioctl error. */
	atareq req{};
	req.command = 0xe5;
	req.timeout = 1000;
	EXPECT_EQ(wdioctl(makedev(WD_CMAJOR, RAW_PART), ATA_IOCTL_COMMAND, reinterpret_cast<caddr_t>(&req), FREAD, nullptr), 0);
	EXPECT_EQ(req.retsts, ATACMD_ERROR);
}

/* A channel reset kills the request in flight: "channel reset", a retry without a reset. */
TEST_F(Fixture, RequestKilledByAChannelReset)
{
	attach();
	open_raw();
	io(true, 0, 512);
	std::vector<uint8_t> want = pattern(16 * 512, 12);
	cable.put(800, want.data(), want.size());
	auto r = std::make_unique<Io>();
	r->data.assign(want.size(), 0);
	r->b.b_flags = B_BUSY | B_READ;
	r->b.b_dev = makedev(WD_BMAJOR, RAW_PART);
	r->b.b_blkno = 800;
	r->b.b_bcount = (long)want.size();
	r->b.b_data = reinterpret_cast<caddr_t>(r->data.data());
	wdstrategy(&r->b);
	ASSERT_NE(q.active_xfer, nullptr);
	g_resets.clear();
	vxhost::console_clear();
	ata_reset_channel(&ch, AT_RST_POLL);
	EXPECT_EQ(wd->sc_wdc_bio.error, ERR_RESET);
	EXPECT_EQ(wd->sc_wdc_bio.r_error, WDCE_ABRT);
	EXPECT_EQ(vxhost::console(), "wd0c: channel reset reading fsbn 800 of 800-815 (wd0 bn 800; cn 0 tn 12 sn 44), retrying\n");
	EXPECT_TRUE(g_resets.empty());
	EXPECT_EQ(biowait(&r->b), 0);
	EXPECT_EQ(r->data, want);
}

/* The character device's reads and writes go through raw I/O to wdstrategy. */
TEST_F(Fixture, CharacterDeviceReadAndWrite)
{
	attach();
	open_raw();
	std::vector<uint8_t> want = pattern(4 * 512, 13), got(4 * 512);
	iovec iov{want.data(), (uint32_t)want.size()};
	uio u{&iov, 1, 900 * 512, (uint32_t)want.size(), UIO_SYSSPACE, UIO_WRITE, nullptr};
	EXPECT_EQ(wdwrite(makedev(WD_CMAJOR, RAW_PART), &u, 0), 0);
	EXPECT_EQ(u.uio_resid, 0u);
	EXPECT_EQ(cable.file(900, 4), want);
	iovec iov2{got.data(), (uint32_t)got.size()};
	uio r{&iov2, 1, 900 * 512, (uint32_t)got.size(), UIO_SYSSPACE, UIO_READ, nullptr};
	EXPECT_EQ(wdread(makedev(WD_CMAJOR, RAW_PART), &r, 0), 0);
	EXPECT_EQ(got, want);
	/* Not whole sectors: refused by the strategy routine. */
	iovec iov3{got.data(), 100};
	uio bad{&iov3, 1, 0, 100, UIO_SYSSPACE, UIO_READ, nullptr};
	EXPECT_EQ(wdread(makedev(WD_CMAJOR, RAW_PART), &bad, 0), EINVAL);
}

/* A bio operation that has no transfer record the first time it is called. */
int g_no_record_once;
int bio_no_record_once(ata_drive_datas *d, ata_bio *ab)
{
	if (g_no_record_once > 0) {
		g_no_record_once--;
		return ATACMD_TRY_AGAIN;
	}
	return record_bio(d, ab);
}

/* A request is busy once, however often it is issued: retried, restarted or split. */
TEST_F(Fixture, BusyIsCountedOncePerRequest)
{
	attach();
	open_raw();
	io(true, 0, 512);	/* the drive is set up */
	struct Row { const char *what; bool fault, no_record, split, no_piece; int error; };
	const Row rows[] = {
		{"retried after a device fault", true, false, false, false, 0},
		{"restarted without a transfer record", false, true, false, false, 0},
		{"split in two pieces", false, false, true, false, 0},
		{"split without a piece", false, false, true, true, ENOMEM},
	};
	for (const Row &r : rows) {
		bus.ata_bio = r.no_record ? bio_no_record_once : record_bio;
		g_no_record_once = r.no_record ? 1 : 0;
		wd->sc_quirks = r.split ? WD_QUIRK_SPLIT_MOD15_WRITE : 0;
		if (r.fault)
			cable.disk->faults().fault = cable.disk->command_count() + 1;
		if (r.no_piece)
			pool_sethardlimit(&bufpool, 0, nullptr, 0);
		auto w = io(false, 40, 16 * 512);
		bufpool.pr_hardlimit = 0xffffffffu;
		EXPECT_EQ(w->b.b_error, r.error) << r.what;
		EXPECT_EQ(wd->sc_dk.dk_busy, 0) << r.what;
		/* A clean request after it leaves the count at rest too. */
		EXPECT_EQ(io(true, 40, 512)->b.b_error, 0) << r.what;
		EXPECT_EQ(wd->sc_dk.dk_busy, 0) << r.what;
	}
	bus.ata_bio = record_bio;
	wd->sc_quirks = 0;
}

/*
 * A label may place a partition past the disk, or past what the disk's commands address:
 * refused, where LBA28 would wrap onto sector 0 (a 64 MB LBA28 disk, the label in sector 0).
 */
TEST_F(Fixture, PartitionsPastTheDiskOrTheCommandsReachAreRefused)
{
	attach();
	open_raw();
	std::vector<uint8_t> sector0 = pattern(512, 21);
	cable.put(0, sector0.data(), 512);
	disklabel *lp = wd->sc_dk.dk_label;
	lp->d_npartitions = 3;
	lp->d_partitions[0].p_fstype = 7;
	lp->d_partitions[0].p_size = 1024;
	const uint64_t capacity = wd->sc_capacity;
	struct Row {
		const char *what; int flags; uint64_t capacity; uint32_t offset; int64_t blk;
		size_t n; int error;
	};
	const Row rows[] = {
		{"at 2^28 on a 64 MB disk", WDF_LBA, capacity, 0x10000000, 0, 1, EINVAL},
		{"the last sector of the disk and one past it", WDF_LBA, capacity, 131071, 0, 2, EINVAL},
		{"the last sector of the disk", WDF_LBA, capacity, 131071, 0, 1, 0},
		/* A disk that claims more than LBA28 reaches without having LBA48. */
		{"at 2^28, LBA28 only", WDF_LBA, 0x10000000 + 4096, 0x10000000, 0, 1, EINVAL},
		{"across 2^28, LBA28 only", WDF_LBA, 0x10000000 + 4096, 0x0ffffff8, 0, 16, EINVAL},
		/* CHS over 16 heads of 63 sectors: cylinder 65536 starts at block 66060288. */
		{"at cylinder 65536", 0, 0x10000000, 66060288, 0, 1, EINVAL},
		{"across cylinder 65536", 0, 0x10000000, 66060280, 0, 16, EINVAL},
	};
	for (const Row &r : rows) {
		wd->sc_flags = (wd->sc_flags & ~(WDF_LBA | WDF_LBA48)) | r.flags;
		wd->sc_capacity = r.capacity;
		lp->d_ntracks = 16;
		lp->d_nsectors = 63;
		lp->d_secpercyl = 16 * 63;
		lp->d_partitions[0].p_offset = r.offset;
		g_bios.clear();
		auto w = io(false, r.blk, r.n * 512, 0, 0x5a);
		EXPECT_EQ(w->b.b_error, r.error) << r.what;
		EXPECT_EQ((w->b.b_flags & B_ERROR) != 0, r.error != 0) << r.what;
		if (r.error != 0) {
			EXPECT_TRUE(g_bios.empty()) << r.what;
		}
		EXPECT_EQ(cable.file(0, 1), sector0) << r.what;
	}
	EXPECT_EQ(cable.file(131071, 1), std::vector<uint8_t>(512, 0x5a));
}

/*
 * On a CHS drive the head goes into the drive/head register beside the drive-select bit:
 * a geometry of 0 or more than 16 tracks, or of 0 or more than 255 sectors, is refused in
 * a label, and one that got into the label anyway neither selects drive 1 nor divides by 0.
 */
TEST_F(Fixture, ChsLabelGeometryNeverReachesTheDriveSelectBit)
{
	attach();
	wd->sc_flags &= ~(WDF_LBA | WDF_LBA48);
	std::vector<uint8_t> sector0(512);
	/* The drive itself refuses a set-up of 0 sectors (as 256 reads): aborted, 0x04. */
	const struct { uint32_t tracks, sectors; uint8_t r_error; } rows[] = {{0, 32, 0x10},
	    {17, 32, 0x10}, {32, 32, 0x10}, {8, 0, 0x04}, {8, 256, 0x04}};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::to_string(r.tracks) + " tracks, " + std::to_string(r.sectors) + " sectors");
		disklabel bad;
		wdgetdefaultlabel(wd, &bad);
		bad.d_ntracks = r.tracks;
		bad.d_nsectors = r.sectors;
		bad.d_secpercyl = 512;
		::strncpy(bad.d_packname, "badgeom", sizeof bad.d_packname);
		bad.d_checksum = 0;
		bad.d_checksum = dkcksum(&bad);

		/* Read from the disk at open: reported, the default label kept. */
		::memcpy(sector0.data() + 64, &bad, sizeof bad);
		cable.put(0, sector0.data(), 512);
		vxhost::console_clear();
		ASSERT_EQ(wdopen(makedev(WD_BMAJOR, RAW_PART), FREAD | FWRITE, S_IFCHR, nullptr), 0);
		EXPECT_EQ(vxhost::console(), "wd0: label geometry does not fit the drive\n");
		EXPECT_STREQ(wd->sc_dk.dk_label->d_packname, "fictitious");
		/* Nor set. */
		EXPECT_EQ(wdioctl(makedev(WD_BMAJOR, RAW_PART), DKLABEL_SET,
		    reinterpret_cast<caddr_t>(&bad), FWRITE, nullptr), EINVAL);

		/* Forced in: the set-up and a request at head 16 (block 16 x 32 + 1). */
		disklabel good = *wd->sc_dk.dk_label;
		*wd->sc_dk.dk_label = bad;
		ch.ch_drive[0].state = 0;
		g_trace.clear();
		g_tracing = true;
		auto w = io(false, 16 * 32 + 1, 512, RAW_PART, 0x77);
		EXPECT_EQ(w->b.b_error, EINVAL);
		std::vector<uint8_t> buf(512, 0x77);
		ata_bio &ab = wd->sc_wdc_bio;
		wd->sc_bp = nullptr;
		ab.flags = ATA_POLL;
		ab.blkno = 16 * 32 + 1;
		ab.blkdone = 0;
		ab.bcount = 512;
		ab.databuf = reinterpret_cast<char *>(buf.data());
		EXPECT_EQ(wdc_ata_bio(&ch.ch_drive[0], &ab), ATACMD_COMPLETE);
		EXPECT_EQ(ab.error, ERROR);
		EXPECT_EQ(ab.r_error, r.r_error);	/* else no such sector, as a drive says */
		/* Whatever head a command is given, it stays out of the drive-select bit. */
		wdccommand(&ch, 0, WDCC_RECAL, 0, 0x1f, 0, 0, 0);
		cable.run_us(50000);
		(void)r1(nullptr, 7, 0);
		g_tracing = false;
		int sdh_writes = 0;
		for (const auto &[reg, v] : g_trace) {
			if (reg == 6) {
				sdh_writes++;
				EXPECT_EQ(v & 0x10, 0) << std::hex << (int)v;
			}
			EXPECT_FALSE(reg == 7 && (v == 0x30 || v == 0x20)) << "a transfer command was sent";
		}
		EXPECT_GT(sdh_writes, 0);
		EXPECT_EQ(cable.file(16 * 32 + 1, 1), std::vector<uint8_t>(512, 0));
		*wd->sc_dk.dk_label = good;
		ASSERT_EQ(wdclose(makedev(WD_BMAJOR, RAW_PART), FREAD | FWRITE, S_IFCHR, nullptr), 0);
	}
	/* The limits themselves are a geometry a CHS drive takes. */
	EXPECT_TRUE(ata_chs_geometry_ok(16, 255));
	EXPECT_TRUE(ata_chs_geometry_ok(1, 1));
}

} // namespace
