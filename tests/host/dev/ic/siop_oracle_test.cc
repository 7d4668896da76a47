// The 53c8xx driver end to end over the simulator's models, driven through the mid layer
// by a seeded mix of reads and writes on three disks: one with tagged queueing that
// disconnects every 700 bytes, a 16-bit one without tags that disconnects every 1000
// bytes, and a narrow asynchronous one that never disconnects. Several transfers are in
// flight at once; before some of them the target is armed with BUSY, QUEUE FULL, CHECK
// CONDITION with a unit attention (both retried by the mid layer) or CHECK CONDITION
// with a medium error (a failed transfer). A model of each disk, kept by the test, says
// what every read must return and what the images hold at the end. After the run every
// transfer has completed exactly once with the result its fault implies, and no command,
// scheduler slot, tag slot, DMA map or window is left in use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/disk_image.h"
#include "sim/dev/scsi_disk.h"
#include "tests/host/dev/ic/siop_oracle_world.h"
#include "dev/scsipi/scsipi_fixture.h"

#include "dev/ic/siopvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "host.h"

using namespace vx;
using Bytes = std::vector<uint8_t>;

namespace vx {
// Only their addresses reach the driver here.
void minphys(struct buf *) {}
int scsiprint(void *, const char *) { return 0; }
struct device *config_found_sm_loc(struct device *, const char *, const int *, void *, cfprint_t, cfsubmatch_loc_t)
{
	return nullptr;
}
} // namespace vx

namespace {

constexpr unsigned kBlocks = 2048;	// per disk, of 512 bytes
constexpr int kTargets[3] = {0, 3, 5};

enum class Fault { None, Busy, QueueFull, UnitAttention, MediumError };

struct Xfer {
	unsigned disk = 0;
	uint32_t lba = 0, nblk = 0;
	bool write = false;
	Fault fault = Fault::None;
	std::unique_ptr<uint8_t[]> mem;
	uint8_t *data = nullptr;	// somewhere in mem, at a varying page offset
	struct buf bp{};
	int completions = 0, error = -1, attempts = 0;
	bool done = false;
};

class SiopOracle;
SiopOracle *g_oracle;

class SiopOracle : public ::testing::Test {
protected:
	void SetUp() override
	{
		scsifake::reset();
		g_oracle = this;
		for (unsigned d = 0; d < 3; d++) {
			char p[] = "/tmp/siop_oracle_XXXXXX";
			int fd = ::mkstemp(p);
			ASSERT_GE(fd, 0);
			paths[d] = p;
			Bytes f(kBlocks * 512);
			for (size_t j = 0; j < f.size(); j++)
				f[j] = (uint8_t)(j * (5 + 2 * d) + j / 512 + d);
			ASSERT_EQ(::write(fd, f.data(), f.size()), (ssize_t)f.size());
			::close(fd);
			model[d] = f;
		}
	}
	void TearDown() override
	{
		vxhost::set_sleep_script(nullptr);
		for (auto &p : paths)
			::unlink(p.c_str());
		g_oracle = nullptr;
	}
	std::shared_ptr<sim::DiskImage> image(unsigned d)
	{
		std::string err;
		auto img = sim::DiskImage::open(paths[d], false, false, err);
		EXPECT_NE(img, nullptr) << err;
		return img;
	}
	Bytes file(unsigned d)
	{
		Bytes b(kBlocks * 512);
		FILE *f = std::fopen(paths[d].c_str(), "rb");
		EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
		std::fclose(f);
		return b;
	}

	// The mid layer's view: a channel with its completion thread "running" (its passes
	// are taken by run()), and a peripheral per disk.
	void bring_up(sioporacle::World &w)
	{
		w.attach();
		chan = &w.sc.sc_c.sc_chan;
		scsipi_channel_init(chan);
		chan->chan_name = "scsibus0";
		chan->chan_thread = reinterpret_cast<proc *>(0x1000);
		chan->chan_flags |= SCSIPI_CHAN_TACTIVE;
		w.sc.sc_c.sc_adapt.adapt_request = counting_request;
		static const scsipi_periphsw sw = {nullptr, nullptr, nullptr, done_hook};
		const uint32_t caps[3] = {PERIPH_CAP_TQING | PERIPH_CAP_SYNC, PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16, 0};
		for (unsigned d = 0; d < 3; d++) {
			scsipi_periph *p = scsipi_alloc_periph(0);
			p->periph_channel = chan;
			p->periph_target = kTargets[d];
			p->periph_lun = 0;
			p->periph_switch = &sw;
			p->periph_openings = d == 0 ? 8 : 1;
			p->periph_cap = caps[d];
			p->periph_version = 2;
			p->periph_flags |= PERIPH_GROW_OPENINGS;
			std::snprintf(devs[d].dv_xname, sizeof devs[d].dv_xname, "sd%u", d);
			devs[d].dv_flags = DEV_ACTIVE;
			p->periph_dev = &devs[d];
			scsipi_insert_periph(chan, p);
			periphs[d] = p;
		}
		world = &w;
		// A sleeping command waits while the chip and its interrupts go on, and, unless
		// the sleeper is the completion thread itself (its REQUEST SENSE), the thread too.
		vxhost::set_sleep_script([this](const volatile void *c, int, const char *wmesg, int) {
			size_t seen = vxhost::wakeups().size();
			for (;;) {
				for (size_t i = seen; i < vxhost::wakeups().size(); i++)
					if (vxhost::wakeups()[i] == c)
						return 0;
				seen = vxhost::wakeups().size();
				if (!in_thread && thread_pass())
					continue;
				if (!world->step() && !fire_thaw(true))
					throw vxhost::Panic(std::string("a sleep on \"") + wmesg + "\" is never woken");
			}
		});
		// The bus probe's INQUIRY makes each target known to the driver; then the transfer
		// mode the probe asks for.
		for (unsigned d = 0; d < 3; d++) {
			uint8_t inq[6] = {0x12, 0, 0, 0, 36, 0};
			uint8_t reply[36] = {};
			EXPECT_EQ(scsipi_command(periphs[d], inq, 6, reply, 36, 2, 10000, nullptr, XS_CTL_DATA_IN), 0);
			EXPECT_EQ(reply[7] & 0x22, d == 0 ? 0x02 : d == 1 ? 0x20 : 0x00) << "CmdQue, WBus16 of disk " << d;
			scsipi_set_xfer_mode(chan, kTargets[d], 0);
		}
	}
	bool thread_pass()
	{
		in_thread = true;
		bool served = scsipi_completion_thread_pass(chan) == SCSIPI_PASS_SERVED;
		in_thread = false;
		return served;
	}

	static void counting_request(scsipi_channel *c, scsipi_adapter_req req, void *arg)
	{
		if (req == ADAPTER_REQ_RUN_XFER) {
			auto *xs = static_cast<scsipi_xfer *>(arg);
			if (Xfer *x = g_oracle->of(xs->xs_bp))
				x->attempts++;
			if (xs->xs_tag_type != 0)
				g_oracle->tagged++;
			scsipi_periph *p0 = g_oracle->periphs[0];
			if (xs->xs_periph == p0 && p0->periph_sent > g_oracle->most_sent0)
				g_oracle->most_sent0 = p0->periph_sent;
		}
		siop_scsipi_request(c, req, arg);
	}
	static void done_hook(scsipi_xfer *xs, int error) { g_oracle->done(xs, error); }

	Xfer *of(buf *bp)
	{
		for (auto &x : xfers)
			if (&x->bp == bp)
				return x.get();
		return nullptr;
	}
	void done(scsipi_xfer *xs, int error)
	{
		Xfer *x = of(xs->xs_bp);
		if (x == nullptr)
			return;	// the probe's
		x->completions++;
		x->error = error;
		x->done = true;
		outstanding--;
		size_t off = (size_t)x->lba * 512, len = (size_t)x->nblk * 512;
		Bytes &m = model[x->disk];
		if (error != 0)
			return;
		if (x->write)
			std::memcpy(&m[off], x->data, len);
		else
			EXPECT_EQ(0, std::memcmp(x->data, &m[off], len))
			    << "read of " << x->nblk << " blocks at " << x->lba << " on disk " << x->disk;
	}

	// The mid layer's one-second thaw after BUSY: due when the world has nothing else to
	// do, or after a stretch of work. Command time-outs are never due: one firing means
	// a command was lost.
	bool fire_thaw(bool stalled)
	{
		for (auto &a : scsifake::armed()) {
			if (a.fn == siop_timeout)
				continue;
			if (!stalled && ++thaw_wait < 3000)
				return false;
			thaw_wait = 0;
			return scsifake::fire(a.c);
		}
		return false;
	}
	bool busy(unsigned d) const
	{
		for (auto &x : xfers)
			if (x->disk == d && !x->done)
				return true;
		return false;
	}
	bool exclusive(unsigned d) const
	{
		for (auto &x : xfers)
			if (x->disk == d && !x->done && x->fault != Fault::None)
				return true;
		return false;
	}
	bool overlaps(unsigned d, uint32_t lba, uint32_t n) const
	{
		for (auto &x : xfers)
			if (x->disk == d && !x->done && x->lba < lba + n && lba < x->lba + x->nblk)
				return true;
		return false;
	}

	// The next transfer is drawn first (disk, blocks, direction) and waits until its
	// disk can take it, so every disk gets its share however slow it is.
	struct Draw {
		bool valid = false;
		unsigned disk = 0;
		uint32_t lba = 0, nblk = 0;
		bool write = false;
	} draw;

	// A fault armed on the disk and not yet met by a command.
	bool fault_pending(unsigned d) const { return disks[d]->commands() == armed_at[d]; }
	void arm(unsigned d, Fault f)
	{
		sim::ScsiDisk *disk = disks[d];
		switch (f) {
		case Fault::Busy: disk->arm_busy(1); break;
		case Fault::QueueFull: disk->arm_queue_full(1); break;
		case Fault::UnitAttention: disk->arm_check(1, {6, 0x29, 0}); break;
		case Fault::MediumError: disk->arm_check(1, {3, 0x11, 0}); break;
		case Fault::None: return;
		}
		armed_at[d] = disk->commands();
		armed[(int)f]++;
	}

	// One transfer through the mid layer, asynchronous, maybe with a fault armed first.
	// False: the drawn transfer has to wait.
	bool issue(std::mt19937 &rng)
	{
		if (!draw.valid) {
			draw.valid = true;
			draw.disk = rng() % 3;
			draw.nblk = 1 + rng() % 16;
			draw.lba = rng() % (kBlocks - draw.nblk);
			draw.write = rng() & 1;
		}
		unsigned d = draw.disk;
		scsipi_periph *p = periphs[d];
		if (exclusive(d) || p->periph_active >= p->periph_openings || (p->periph_flags & PERIPH_RECOVERING) ||
		    overlaps(d, draw.lba, draw.nblk))
			return false;
		draw.valid = false;
		auto x = std::make_unique<Xfer>();
		x->disk = d;
		x->nblk = draw.nblk;
		x->lba = draw.lba;
		x->write = draw.write;
		size_t len = (size_t)x->nblk * 512;
		x->mem.reset(new uint8_t[len + 4096]);
		x->data = x->mem.get() + rng() % 4096;
		for (size_t i = 0; i < len; i++)
			x->data[i] = x->write ? (uint8_t)rng() : 0xee;
		if (!fault_pending(d) && !busy(d) && rng() % 5 == 0) {
			// On an idle disk, and nothing else goes to it until this one is done: the
			// armed answer is this transfer's.
			static const Fault kinds[4] = {Fault::Busy, Fault::QueueFull, Fault::UnitAttention, Fault::MediumError};
			x->fault = kinds[rng() % 4];
			if (d == 0 && x->fault == Fault::QueueFull)
				x->fault = Fault::Busy;	// keeps the tagged disk's openings
			arm(d, x->fault);
		} else if (!fault_pending(d) && busy(d) && rng() % 8 == 0) {
			// Among commands in flight: whichever the disk takes next gets it, and the
			// mid layer retries it. On the tagged disk a CHECK CONDITION makes the driver
			// take back its other commands still waiting in slots.
			Fault f = rng() % 2 ? Fault::Busy : Fault::UnitAttention;
			if (d == 0 && qfull_tagged < 2 && p->periph_active >= 3 && rng() % 3 == 0)
				f = Fault::QueueFull, qfull_tagged++;
			arm(d, f);
			unattributed++;
		}
		uint8_t cdb[10] = {(uint8_t)(x->write ? 0x2a : 0x28), 0, (uint8_t)(x->lba >> 24), (uint8_t)(x->lba >> 16),
		    (uint8_t)(x->lba >> 8), (uint8_t)x->lba, 0, 0, (uint8_t)x->nblk, 0};
		uint32_t flags = XS_CTL_ASYNC | (x->write ? XS_CTL_DATA_OUT : XS_CTL_DATA_IN);
		Xfer *xp = x.get();
		xfers.push_back(std::move(x));
		outstanding++;
		issued++;
		int error = scsipi_command(p, cdb, sizeof cdb, xp->data, (int)len, 4, 10000, &xp->bp, flags);
		EXPECT_EQ(error, 0);
		return true;
	}

	void run(unsigned seed, unsigned total)
	{
		sioporacle::World w;
		sim::ScsiDisk::Config c0, c1, c2;
		c1.cmdque = false, c1.wide = true;
		c2.cmdque = false, c2.sync = false;
		sim::ScsiDisk d0(w.scsi, kTargets[0], image(0), c0);
		sim::ScsiDisk d1(w.scsi, kTargets[1], image(1), c1);
		sim::ScsiDisk d2(w.scsi, kTargets[2], image(2), c2);
		d0.set_disconnect_after(700);
		d1.set_disconnect_after(1000);
		sim::ScsiDisk *disks[3] = {&d0, &d1, &d2};
		this->disks = disks;
		bring_up(w);

		std::mt19937 rng(seed);
		uint64_t steps = 0;
		while (issued < total || outstanding > 0) {
			ASSERT_LT(++steps, 50000000u) << "no end";
			while (issued < total && outstanding < 8 && issue(rng)) {
			}
			if (w.line.level) {
				w.step();
				continue;
			}
			if (thread_pass())
				continue;
			if (fire_thaw(false))
				continue;
			if (w.step())
				continue;
			if (fire_thaw(true))
				continue;
			if (outstanding > 0) {
				std::string left;
				for (auto &x : xfers)
					if (!x->done)
						left += " " + std::to_string(x->disk) + ":" + std::to_string(x->lba);
				FAIL() << "stalled with" << left << "; console:\n" << vxhost::console();
			}
		}

		// Results.
		for (auto &x : xfers) {
			SCOPED_TRACE("disk " + std::to_string(x->disk) + " lba " + std::to_string(x->lba));
			EXPECT_EQ(x->completions, 1);
			EXPECT_EQ(x->error, x->fault == Fault::MediumError ? EIO : 0);
			if (x->fault == Fault::Busy || x->fault == Fault::QueueFull || x->fault == Fault::UnitAttention) {
				EXPECT_GE(x->attempts, 2) << "retried";
			}
		}
		for (int k = 1; k <= 4; k++)
			EXPECT_GT(armed[k], 0) << "fault kind " << k << " never armed";
		EXPECT_GT(tagged, 0u);
		EXPECT_GE(most_sent0, 3) << "several tagged commands at once on disk 0";
		EXPECT_GT(d0.disconnects(), 0u);
		EXPECT_GT(d1.disconnects(), 0u);
		EXPECT_EQ(d2.disconnects(), 0u);
		EXPECT_EQ(w.strays, std::vector<std::string>{});

		// Nothing left in use: commands, slots, tag slots, the channel and peripherals.
		siop_softc &sc = w.sc;
		int nfree = 0;
		for (siop_cmd *c = tailq_first(&sc.free_list); c; c = tailq_next(c, &siop_cmd::next)) {
			nfree++;
			EXPECT_EQ(c->cmd_c.status, CMDST_FREE);
		}
		EXPECT_EQ(nfree, sc.sc_c.sc_adapt.adapt_openings);
		EXPECT_GT(nfree, 0);
		for (int s = 0; s < SIOP_NSLOTS; s++)
			EXPECT_EQ(siop_script_read(&sc, (unsigned)(40 + 2 * s)), SIOP_SLOT_FREE) << "slot " << s;
		EXPECT_EQ(sc.sc_flags & SCF_CHAN_NOSLOT, 0);
		for (int t : kTargets) {
			auto *st = reinterpret_cast<siop_target *>(sc.sc_c.targets[t]);
			ASSERT_NE(st, nullptr) << t;
			ASSERT_NE(st->siop_lun[0], nullptr);
			for (int tag = 0; tag < SIOP_NTAG; tag++)
				EXPECT_EQ(st->siop_lun[0]->siop_tag[tag].active, nullptr) << t << " tag " << tag;
		}
		EXPECT_EQ(chan->chan_qfreeze, 0);
		EXPECT_TRUE(tailq_empty(&chan->chan_queue));
		EXPECT_TRUE(tailq_empty(&chan->chan_complete));
		for (auto *p : periphs) {
			EXPECT_EQ(p->periph_active, 0);
			EXPECT_EQ(p->periph_sent, 0);
			EXPECT_EQ(p->periph_qfreeze, 0);
		}
		EXPECT_TRUE(scsifake::armed().empty()) << "a callout still armed";
		int blocks = nfree / (int)SIOP_NCMDPB;
		EXPECT_EQ(w.maps_loaded(), (size_t)(1 + blocks)) << "the script's page and the command pages only";
		EXPECT_EQ(w.windows(), (size_t)(1 + blocks));

		// The images: the disks flush as they go away.
		for (auto *p : periphs)
			scsipi_free_periph(p);
		this->disks = nullptr;
		world = nullptr;
		vxhost::set_sleep_script(nullptr);
	}

	std::string paths[3];
	Bytes model[3];
	scsipi_channel *chan = nullptr;
	scsipi_periph *periphs[3] = {};
	device devs[3]{};
	sioporacle::World *world = nullptr;
	sim::ScsiDisk *const *disks = nullptr;
	std::vector<std::unique_ptr<Xfer>> xfers;
	unsigned issued = 0, tagged = 0, thaw_wait = 0, qfull_tagged = 0, unattributed = 0;
	uint64_t armed_at[3] = {UINT64_MAX, UINT64_MAX, UINT64_MAX};
	bool in_thread = false;
	int most_sent0 = 0;
	int outstanding = 0;
	int armed[5] = {};
};

class SiopOracleSeeds : public SiopOracle, public ::testing::WithParamInterface<unsigned> {};

TEST_P(SiopOracleSeeds, EveryTransferOnceAndTheImagesEqualTheModel)
{
	run(GetParam(), 300);
	if (HasFatalFailure())
		return;
	for (unsigned d = 0; d < 3; d++)
		EXPECT_TRUE(file(d) == model[d]) << "image of disk " << d;
}

INSTANTIATE_TEST_SUITE_P(Seeds, SiopOracleSeeds, ::testing::Values(111u, 4032u, 5064u));

} // namespace
