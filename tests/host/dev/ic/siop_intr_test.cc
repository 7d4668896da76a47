// The 53c8xx driver's interrupt routine over the simulator's 53c810a and SCSI bus, the
// SCRIPTS program executed by the chip model: commands completing through siop_intr,
// disconnects and reselections, negotiation answers, residuals, requeueing, time-outs
// and bus resets, and targets that send what a disk model never does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/dev/disk_image.h"
#include "sim/dev/scsi_disk.h"
#include "tests/host/dev/ic/siop_world.h"
#include "tests/host/dev/ic/siop_fakes.h"
#include "host.h"

using namespace vx;
using siopworld::World;
using siopworld::Xfer;
using Bytes = std::vector<uint8_t>;

namespace {

// A target that plays a list of steps: the phases it goes through with the bytes it
// sends, how many it takes, where it disconnects and when it comes back. ATN at the ACK
// of a byte it sends makes it drop the rest of that step and take a message out first,
// as a target does; every message out is kept.
class ScriptedTarget : public sim::ScsiTarget {
public:
	enum Kind { MsgIn, Cmd, DataIn, DataOut, Status, Free, Disconnect };
	struct Step {
		Kind kind;
		Bytes bytes;		// sent in an in-phase; DataOut: its size is what is taken
		uint64_t delay = 0;	// Disconnect: reselect this many cycles later
	};
	ScriptedTarget(sim::ScsiBus &bus, unsigned id, std::vector<Step> steps) : bus_(bus), id_(id), steps_(std::move(steps))
	{
		bus_.attach_target(id_, this);
	}
	~ScriptedTarget() override { bus_.attach_target(id_, nullptr); }

	std::vector<Bytes> msgouts;	// each message-out phase
	std::vector<Bytes> cdbs;
	Bytes data_out;
	size_t sent_of_step(size_t i) const { return i < sent_.size() ? sent_[i] : 0; }
	size_t step() const { return at_; }
	int resets = 0;

	bool absent = false;	// no answer to selection
	// Reselect at that cycle without having been selected (a target gone astray).
	void reselect_at(uint64_t cycle) { due_ = cycle; }

	bool selected(unsigned, bool atn) override
	{
		if (absent || conn_ || at_ >= steps_.size())
			return false;
		conn_ = true;
		if (atn)
			to_msgout();
		else
			enter();
		return true;
	}
	bool connected() const override { return conn_; }
	unsigned phase() const override
	{
		if (in_msgout_)
			return sim::kScsiMsgOut;
		switch (steps_[at_].kind) {
		case MsgIn: return sim::kScsiMsgIn;
		case Cmd: return sim::kScsiCommand;
		case DataIn: return sim::kScsiDataIn;
		case DataOut: return sim::kScsiDataOut;
		default: return sim::kScsiStatus;
		}
	}
	bool req() const override { return conn_; }
	uint16_t data() const override
	{
		if (in_msgout_ || at_ >= steps_.size())
			return 0;
		const Step &s = steps_[at_];
		return pos_ < s.bytes.size() ? s.bytes[pos_] : 0;
	}
	void ack(uint16_t out, bool atn) override
	{
		if (!conn_)
			return;
		if (in_msgout_) {
			mo_.push_back((uint8_t)out);
			if (!atn) {
				msgouts.push_back(mo_);
				mo_.clear();
				in_msgout_ = false;
				enter();
			}
			return;
		}
		Step &s = steps_[at_];
		if (s.kind == Cmd) {
			cdb_.push_back((uint8_t)out);
			size_t need = (cdb_[0] >> 5) == 0 ? 6 : (cdb_[0] >> 5) == 4 ? 16 : (cdb_[0] >> 5) == 5 ? 12 : 10;
			if (cdb_.size() == need) {
				cdbs.push_back(cdb_);
				cdb_.clear();
				next();
			}
			return;
		}
		if (s.kind == DataOut)
			data_out.push_back((uint8_t)out);
		sent_[at_]++;
		bool in = s.kind != DataOut;
		if (in && atn) {
			/* The initiator has a message for us: the rest of this step is dropped. */
			at_++;
			to_msgout();
			return;
		}
		size_t size = s.kind == Status ? 1 : s.bytes.size();
		if (++pos_ >= size)
			next();
	}
	unsigned width() const override { return 1; }
	uint64_t reselect_due() const override { return conn_ ? UINT64_MAX : due_; }
	void reselected(unsigned) override
	{
		due_ = UINT64_MAX;
		conn_ = true;
		enter();
	}
	void reselect_refused(uint64_t now, uint64_t retry) override { due_ = now + retry; }
	void bus_reset() override
	{
		resets++;
		conn_ = in_msgout_ = false;
		due_ = UINT64_MAX;
		at_ = steps_.size();
	}

private:
	void to_msgout()
	{
		in_msgout_ = true;
		mo_.clear();
	}
	void next()
	{
		at_++;
		enter();
	}
	// Take the step at at_: the bus-free kinds end the connection here.
	void enter()
	{
		pos_ = 0;
		if (sent_.size() < steps_.size())
			sent_.resize(steps_.size());
		if (at_ >= steps_.size()) {
			conn_ = false;
			return;
		}
		Step &s = steps_[at_];
		if (s.kind == Free || s.kind == Disconnect) {
			conn_ = false;
			due_ = s.kind == Disconnect && s.delay ? bus_.now() + s.delay : UINT64_MAX;
			at_++;
		}
	}

	sim::ScsiBus &bus_;
	unsigned id_;
	std::vector<Step> steps_;
	std::vector<size_t> sent_;
	size_t at_ = 0, pos_ = 0;
	bool conn_ = false, in_msgout_ = false;
	uint64_t due_ = UINT64_MAX;
	Bytes mo_, cdb_;
};

using T = ScriptedTarget;

Bytes rw10(bool write, uint32_t lba, uint16_t n)
{
	return {(uint8_t)(write ? 0x2a : 0x28), 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8),
	    (uint8_t)lba, 0, (uint8_t)(n >> 8), (uint8_t)n, 0};
}

class SiopDisk : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::console_clear();
		w = std::make_unique<World>();
		w->attach();
	}
	void TearDown() override
	{
		disks.clear();
		targets.clear();
		w.reset();
	}
	sim::ScsiDisk &disk(unsigned id, sim::ScsiDisk::Config cfg = {})
	{
		std::string err;
		auto img = sim::DiskImage::open(images.make(kBlocks, (uint8_t)id), false, false, err);
		EXPECT_NE(img, nullptr) << err;
		imgs[id] = img;
		disks.push_back(std::make_unique<sim::ScsiDisk>(w->scsi, id, img, cfg));
		return *disks.back();
	}
	Bytes on_disk(unsigned id, uint32_t lba, uint32_t n)
	{
		Bytes b((size_t)n * 512);
		imgs[id]->read((uint64_t)lba * 512, b.data(), b.size());
		return b;
	}
	Xfer *read(unsigned id, uint32_t lba, uint16_t n, uint32_t control = 0)
	{
		return w->xfer((int)id, 0, rw10(false, lba, n), n * 512u, true, control);
	}
	Bytes got(Xfer *x) { return Bytes(x->data, x->data + x->xs.xs_datalen); }
	T &scripted(unsigned id, std::vector<T::Step> steps)
	{
		targets.push_back(std::make_unique<T>(w->scsi, id, std::move(steps)));
		return *targets.back();
	}
	// A first command to make the target's record, then the mid layer's transfer mode.
	void probe_and_set_mode(unsigned id, int mode)
	{
		Xfer *tur = w->xfer((int)id, 0, {0, 0, 0, 0, 0, 0}, 0, false);
		w->submit(tur);
		ASSERT_TRUE(w->run_all({tur}));
		ASSERT_EQ(tur->xs.xs_error, (uint32_t)XS_NOERROR) << vxhost::console();
		w->periphs[{(int)id, 0}] = true;
		scsipi_xfer_mode xm{};
		xm.xm_target = (int)id;
		xm.xm_mode = mode;
		siop_scsipi_request(&w->sc.sc_c.sc_chan, ADAPTER_REQ_SET_XFER_MODE, &xm);
	}
	int free_cmds()
	{
		int n = 0;
		for (siop_cmd *c = tailq_first(&w->sc.free_list); c; c = tailq_next(c, &siop_cmd::next))
			n++;
		return n;
	}
	uint32_t script_word(unsigned i) { return w->sc.sc_c.sc_script[i]; }

	static constexpr uint32_t kBlocks = 2048;
	siopworld::Images images;
	std::shared_ptr<sim::DiskImage> imgs[16];
	std::vector<std::unique_ptr<sim::ScsiDisk>> disks;
	std::vector<std::unique_ptr<T>> targets;
	std::unique_ptr<World> w;
};

TEST_F(SiopDisk, ReadCompletesThroughTheInterruptRoutine)
{
	disk(0);
	Xfer *x = read(0, 16, 8);
	w->submit(x);
	ASSERT_TRUE(w->run_all({x})) << vxhost::console();
	EXPECT_EQ(x->done, 1);
	EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_NOERROR);
	EXPECT_EQ(x->xs.xs_scsi_status, 0);
	EXPECT_EQ(x->xs.xs_resid, 0);
	EXPECT_EQ(got(x), on_disk(0, 16, 8));
	EXPECT_EQ(vxhost::console(), "");
}

} // namespace

namespace {

using Steps = std::vector<T::Step>;
// What a target does with a command that moves no data: CDB, good status, COMMAND COMPLETE.
Steps plain() { return {{T::Cmd, {}}, {T::Status, {0}}, {T::MsgIn, {0}}, {T::Free, {}}}; }
Steps operator+(Steps a, const Steps &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}
Bytes pattern(size_t n, uint8_t seed)
{
	Bytes b(n);
	for (size_t i = 0; i < n; i++)
		b[i] = (uint8_t)(i * 7 + i / 251 + seed);
	return b;
}
Bytes slice(const Bytes &b, size_t from, size_t n) { return Bytes(b.begin() + (long)from, b.begin() + (long)(from + n)); }

TEST_F(SiopDisk, DisconnectsDescriptorsAndTags)
{
	auto &d0 = disk(0);
	auto &d1 = disk(1);
	d0.set_disconnect_after(700);
	d1.set_disconnect_after(1000);
	w->seg_max = 1000;	// several data descriptors per command
	// A write then a read back on disk 0, with SAVE DATA POINTER inside descriptors.
	Xfer *wr = w->xfer(0, 0, rw10(true, 40, 6), 6 * 512, false);
	Bytes pat = pattern(6 * 512, 3);
	std::memcpy(wr->data, pat.data(), pat.size());
	w->submit(wr);
	ASSERT_TRUE(w->run_all({wr})) << vxhost::console();
	EXPECT_EQ(wr->xs.xs_error, (uint32_t)XS_NOERROR);
	EXPECT_EQ(wr->xs.xs_resid, 0);
	EXPECT_EQ(on_disk(0, 40, 6), pat);
	int sdp = siop_stat_intr_sdp;
	Xfer *rd = read(0, 40, 6);
	w->submit(rd);
	ASSERT_TRUE(w->run_all({rd}));
	EXPECT_EQ(got(rd), pat);
	EXPECT_EQ(rd->xs.xs_resid, 0);
	EXPECT_GT(siop_stat_intr_sdp, sdp);
	EXPECT_GT(d0.disconnects(), 0u);

	// Three tagged reads in flight on disk 1, each reselecting with its tag.
	probe_and_set_mode(1, PERIPH_CAP_TQING);
	std::vector<Xfer *> xs;
	for (int i = 0; i < 3; i++) {
		Xfer *x = read(1, 100 + 10 * (uint32_t)i, 4);
		x->xs.xs_tag_type = MSG_SIMPLE_Q_TAG;
		x->xs.xs_tag_id = (uint8_t)i;
		xs.push_back(x);
		w->submit(x);
	}
	ASSERT_TRUE(w->run_all({xs[0], xs[1], xs[2]})) << vxhost::console();
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(xs[i]->done, 1);
		EXPECT_EQ(xs[i]->xs.xs_error, (uint32_t)XS_NOERROR);
		EXPECT_EQ(got(xs[i]), on_disk(1, 100 + 10 * (uint32_t)i, 4));
	}
	EXPECT_EQ(free_cmds(), 12);
	EXPECT_EQ(vxhost::console(), "");
}

TEST_F(SiopDisk, StatusFromTheTarget)
{
	auto &d = disk(2);
	struct Row {
		const char *name;
		std::function<void()> arm;
		uint8_t status;
		uint32_t error;
		int qfull;
	} rows[] = {
		{"busy", [&] { d.arm_busy(1); }, 0x08, XS_BUSY, 0},
		{"queue full", [&] { d.arm_queue_full(1); }, 0x28, XS_BUSY, 1},
		{"check condition", [&] { d.arm_check(1, {3, 0x11, 0}); }, 0x02, XS_BUSY, 0},
		{"good", [] {}, 0x00, XS_NOERROR, 0},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		r.arm();
		int q = siop_stat_intr_qfull;
		Xfer *x = read(2, 8, 1);
		w->submit(x);
		ASSERT_TRUE(w->run_all({x}));
		EXPECT_EQ(x->done, 1);
		EXPECT_EQ(x->xs.xs_scsi_status, r.status);
		EXPECT_EQ(x->xs.xs_error, r.error);
		EXPECT_EQ(siop_stat_intr_qfull - q, r.qfull);
		d.disarm();
	}
	EXPECT_EQ(free_cmds(), 12);
}

TEST_F(SiopDisk, PolledTransferServesItsOwnInterrupts)
{
	disk(0);
	Xfer *x = read(0, 3, 2, XS_CTL_POLL);
	w->submit(x);	// returns only when done
	EXPECT_EQ(x->done, 1);
	EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_NOERROR);
	EXPECT_EQ(got(x), on_disk(0, 3, 2));
	EXPECT_TRUE(w->callouts.empty()) << "a polled transfer arms no callout";
}

// Negotiation as the target answers it: the message each side ends up sending and the
// agreement the driver keeps.
TEST_F(SiopDisk, NegotiationAnswers)
{
	struct Row {
		const char *name;
		int clock;		// chip clock period, 0.1 ns
		bool wide_chip;
		int mode;		// the mid layer's transfer mode
		Bytes sent;		// what we send after IDENTIFY
		Bytes answer;		// the target's message in
		std::vector<Bytes> then;	// what we send after it
		int state, period, offset;
		const char *printed;
	} rows[] = {
		{"period 10 on clock 125 is refused", 125, false, PERIPH_CAP_SYNC, {1, 3, 1, 12, 8},
		    {1, 3, 1, 10, 8}, {{7}}, TARST_OK, 0, 0, ""},
		{"a period within the limits", 250, false, PERIPH_CAP_SYNC, {1, 3, 1, 25, 8}, {1, 3, 1, 25, 8}, {},
		    TARST_OK, 25, 8, ""},
		{"the target asks with offset 0", 250, false, 0, {}, {1, 3, 1, 25, 0}, {{1, 3, 1, 0, 0}}, TARST_OK, 0,
		    0, ""},
		{"wide exponent 2", 250, true, PERIPH_CAP_WIDE16, {1, 2, 3, 1}, {1, 2, 3, 2}, {{7}}, TARST_OK, 0, 0,
		    "siop0: rejecting invalid wide negotiation from target 0 (2)\n"},
		{"wide request rejected: on to sync", 250, true, PERIPH_CAP_WIDE16 | PERIPH_CAP_SYNC, {1, 2, 3, 1},
		    {7}, {{1, 3, 1, 25, 8}}, TARST_SYNC_NEG, 0, 0, ""},
		{"sync request rejected", 250, false, PERIPH_CAP_SYNC, {1, 3, 1, 25, 8}, {7}, {}, TARST_OK, 0, 0, ""},
		// After the tag: the reject is for the request, the command stays tagged.
		{"sync request after a tag rejected", 250, false, PERIPH_CAP_SYNC | PERIPH_CAP_TQING,
		    {0x20, 1, 1, 3, 1, 25, 8}, {7}, {}, TARST_OK, 0, 0, ""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		targets.clear();
		w = std::make_unique<World>();
		w->attach([&](siop_softc &sc) {
			sc.sc_c.clock_period = r.clock;
			if (r.wide_chip)
				sc.sc_c.features |= SF_BUS_WIDE;
		});
		T &t = scripted(0, plain() + Steps{{T::MsgIn, r.answer}} + plain());
		probe_and_set_mode(0, r.mode);
		vxhost::console_clear();
		Xfer *x = w->xfer(0, 0, {0, 0, 0, 0, 0, 0}, 0, false);
		bool tagged = r.mode & PERIPH_CAP_TQING;
		if (tagged)
			x->xs.xs_tag_type = MSG_SIMPLE_Q_TAG;
		siop_cmd *c = tailq_first(&w->sc.free_list);
		w->submit(x);
		EXPECT_EQ(c->cmd_c.tag, tagged ? 1 : 0);
		ASSERT_TRUE(w->run_all({x})) << vxhost::console();
		EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_NOERROR);
		EXPECT_EQ((c->cmd_c.flags & CMDFL_TAG) != 0, tagged) << "no tag was refused";
		Bytes first{0xc0};
		first.insert(first.end(), r.sent.begin(), r.sent.end());
		std::vector<Bytes> want{{0xc0}, first};
		want.insert(want.end(), r.then.begin(), r.then.end());
		EXPECT_EQ(t.msgouts, want);
		siop_common_target *ct = w->sc.sc_c.targets[0];
		EXPECT_EQ(ct->status, r.state);
		EXPECT_EQ(ct->period, r.period);
		EXPECT_EQ(ct->offset, r.offset);
		EXPECT_EQ((ct->id & IDW_OFFSET_MASK) >> 8, (uint32_t)r.offset);
		EXPECT_FALSE(ct->flags & TARF_ISWIDE);
		// The target's lun switch loads what was agreed on reselection.
		unsigned sw = (unsigned)w->target(0)->lunsw->lunsw_off;
		EXPECT_EQ(script_word(sw + 2), 0x78050000u | (uint32_t)r.offset << 8);
		if (r.period == 25) {
			EXPECT_EQ((ct->id & IDW_SCF_MASK) >> IDW_SCF_SHIFT, 1u) << "clock factor of (250, 25)";
		}
		EXPECT_EQ(vxhost::console(), r.printed);
	}
}

// Messages from the target the script hands to the driver.
TEST_F(SiopDisk, MessagesFromTheTarget)
{
	struct Row {
		const char *name;
		Steps middle;		// between the data and the status
		std::vector<Bytes> then;	// what we send after IDENTIFY
		uint32_t error;
		const char *printed;
	} rows[] = {
		{"ignore wide residue from a narrow target", {{T::MsgIn, {0x23, 0x01}}}, {{7}}, XS_NOERROR, ""},
		{"a message we do not know", {{T::MsgIn, {0x08}}}, {{7}}, XS_NOERROR, "(0:0) unhandled message 0x8\n"},
		{"our reject rejected", {{T::MsgIn, {0x08}}, {T::MsgIn, {0x07}}}, {{7}}, XS_RESET,
		    "(0:0) unhandled message 0x8\n(0:0) our reject message was rejected\nsiop0: scsi bus reset\n"
		    "(0:0) command with tag id 0 reset\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		targets.clear();
		w = std::make_unique<World>();
		w->attach();
		vxhost::console_clear();
		Bytes data = pattern(512, 9);
		T &t = scripted(0, Steps{{T::Cmd, {}}, {T::DataIn, data}} + r.middle +
		    Steps{{T::Status, {0}}, {T::MsgIn, {0}}, {T::Free, {}}});
		Xfer *x = read(0, 0, 1);
		w->submit(x);
		ASSERT_TRUE(w->run_all({x})) << vxhost::console();
		EXPECT_EQ(x->done, 1);
		EXPECT_EQ(x->xs.xs_error, r.error);
		std::vector<Bytes> want{{0xc0}};
		want.insert(want.end(), r.then.begin(), r.then.end());
		EXPECT_EQ(t.msgouts, want);
		if (r.error == XS_NOERROR) {
			EXPECT_EQ(got(x), data);
			EXPECT_EQ(x->xs.xs_resid, 0);
		}
		EXPECT_EQ(vxhost::console(), r.printed);
		EXPECT_EQ(siopfix::resets, r.error == XS_RESET ? 1 : 0);
	}
}

// An extended message whose length byte says more than the message-in buffer holds is
// refused before a byte of its data is taken.
TEST_F(SiopDisk, ExtendedMessageLongerThanTheBuffer)
{
	struct Row {
		uint8_t len;
		size_t taken;	// bytes of the message the target got to send
		const char *printed;
	} rows[] = {
		{20, 3, "siop0: extended message too big (20)\n"},
		{0, 3, "siop0: extended message too big (0)\n"},	// 0 means 256
		{15, 3, "siop0: extended message too big (15)\n"},
		{14, 16, ""},	// fits; an unknown code is refused once read
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.len);
		targets.clear();
		w = std::make_unique<World>();
		w->attach();
		vxhost::console_clear();
		Bytes msg{0x01, r.len, 0x55};
		size_t n = r.len ? r.len - 1u : 255u;
		for (size_t i = 0; i < n; i++)
			msg.push_back((uint8_t)(0xa0 + i));
		T &t = scripted(0, Steps{{T::Cmd, {}}, {T::MsgIn, msg}} + Steps{{T::Status, {0}}, {T::MsgIn, {0}}, {T::Free, {}}});
		Xfer *x = w->xfer(0, 0, {0, 0, 0, 0, 0, 0}, 0, false);
		w->submit(x);
		ASSERT_TRUE(w->run_all({x})) << vxhost::console();
		EXPECT_EQ(t.sent_of_step(1), r.taken);
		EXPECT_EQ(t.msgouts, (std::vector<Bytes>{{0xc0}, {7}}));
		EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_NOERROR);
		EXPECT_EQ(vxhost::console(), r.printed);
	}
}

// SAVE DATA POINTER 412 bytes into descriptor 3: the rest of it (100 bytes) and the
// descriptors after it are where the data goes on after the reselection.
TEST_F(SiopDisk, SaveDataPointerInsideADescriptor)
{
	w->seg_max = 512;
	Bytes data = pattern(5 * 512, 4);
	T &t = scripted(0, {{T::Cmd, {}}, {T::DataIn, slice(data, 0, 3 * 512 + 412)}, {T::MsgIn, {0x02, 0x04}},
	    {T::Disconnect, {}, 5000}, {T::MsgIn, {0x80}}, {T::DataIn, slice(data, 3 * 512 + 412, 612)},
	    {T::Status, {0}}, {T::MsgIn, {0}}, {T::Free, {}}});
	int sdp = siop_stat_intr_sdp, disc = siop_stat_intr_xferdisc;
	Xfer *x = read(0, 0, 5);
	w->submit(x);
	ASSERT_TRUE(w->run_all({x})) << vxhost::console();
	EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_NOERROR);
	EXPECT_EQ(got(x), data);
	EXPECT_EQ(x->xs.xs_resid, 0);
	EXPECT_EQ(siop_stat_intr_sdp - sdp, 1);
	EXPECT_EQ(siop_stat_intr_xferdisc - disc, 1) << "the move was cut by MESSAGE IN";
	EXPECT_EQ(t.step(), 9u);
	EXPECT_EQ(vxhost::console(), "");
}

// The target goes to STATUS before all data was moved: the script restarts at its
// status entry and the residual counts what did not come.
TEST_F(SiopDisk, ShortTransferResidual)
{
	struct Row {
		size_t sent;
		int32_t resid;
		int mismatches;
	} rows[] = {
		{1300, 748, 1},		// 276 bytes into descriptor 2
		{1024, 1024, 0},	// at a descriptor's end: the script sees STATUS itself
		{0, 2048, 0},
		{2048, 0, 0},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.sent);
		targets.clear();
		w = std::make_unique<World>();
		w->attach();
		w->seg_max = 512;
		Bytes data = pattern(r.sent, 1);
		Steps s{{T::Cmd, {}}};
		if (r.sent)
			s.push_back({T::DataIn, data});
		scripted(0, s + Steps{{T::Status, {0}}, {T::MsgIn, {0}}, {T::Free, {}}});
		int shortx = siop_stat_intr_shortxfer;
		Xfer *x = read(0, 0, 4);
		w->submit(x);
		ASSERT_TRUE(w->run_all({x})) << vxhost::console();
		EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_NOERROR);
		EXPECT_EQ(x->xs.xs_resid, r.resid);
		EXPECT_EQ(siop_stat_intr_shortxfer - shortx, r.mismatches);
		EXPECT_EQ(slice(got(x), 0, r.sent), data);
	}
}

// A data phase cut by a message and taken up again on the same connection: the data
// goes on at the byte where it stopped, whether the cut fell inside a descriptor or at
// its end. A DISCONNECT without SAVE DATA POINTER still sends the target back to the
// pointer saved last (here the start): it sends everything again, or, coming back
// straight to STATUS, what it moved before counts.
TEST_F(SiopDisk, DataTakenUpAgainAfterAMessage)
{
	const size_t n = 5 * 512;
	struct Row {
		const char *name;
		bool write;
		std::vector<size_t> cuts;	// bytes moved when each message comes
		bool disconnect;		// then DISCONNECT without saving, and reselection
		size_t to;			// the last data step ends at this byte
		int32_t resid;
	} rows[] = {
		{"inside descriptor 3", false, {3 * 512 + 412}, false, n, 0},
		{"at the end of descriptor 1", false, {2 * 512}, false, n, 0},
		{"inside descriptor 0", false, {100}, false, n, 0},
		{"twice", false, {700, 1500}, false, n, 0},
		{"short", false, {700}, false, 1000, 1560},
		{"write inside descriptor 2", true, {1300}, false, n, 0},
		{"write twice", true, {10, 2000}, false, n, 0},
		{"taken up, then disconnect without saving", false, {700, 1000}, true, n, 0},
		{"disconnect without saving", false, {1000}, true, n, 0},
		{"taken up, disconnect, straight to status", false, {700, 1000}, true, 0, 1560},
		{"disconnect, straight to status", false, {1000}, true, 0, 1560},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		targets.clear();
		w = std::make_unique<World>();
		w->attach();
		w->seg_max = 512;
		vxhost::console_clear();
		Bytes data = pattern(n, 7);
		T::Kind dk = r.write ? T::DataOut : T::DataIn;
		Steps s{{T::Cmd, {}}};
		size_t at = 0;
		for (size_t c : r.cuts) {
			s.push_back({dk, slice(data, at, c - at)});
			s.push_back({T::MsgIn, {0x07}});
			at = c;
		}
		size_t top = std::max(at, r.to);
		if (r.disconnect) {
			s = s + Steps{{T::MsgIn, {0x04}}, {T::Disconnect, {}, 5000}, {T::MsgIn, {0x80}}};
			at = 0;
		}
		if (r.to > at)
			s.push_back({dk, slice(data, at, r.to - at)});
		T &t = scripted(0, s + Steps{{T::Status, {0}}, {T::MsgIn, {0}}, {T::Free, {}}});
		Xfer *x = w->xfer(0, 0, rw10(r.write, 0, 5), (uint32_t)n, !r.write);
		if (r.write)
			memcpy(x->data, data.data(), n);
		w->submit(x);
		ASSERT_TRUE(w->run_all({x})) << vxhost::console();
		EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_NOERROR) << vxhost::console();
		EXPECT_EQ(x->xs.xs_resid, r.resid);
		if (r.write)
			EXPECT_EQ(t.data_out, data) << "every byte taken once, in order";
		else
			EXPECT_EQ(slice(got(x), 0, top), slice(data, 0, top));
		EXPECT_EQ(t.step(), s.size() + 3);
	}
}

// A LUN that found no room in its target's lun switch (another target's switch was built
// after it) reconnects through interrupt 0xff81; one without a command resets the bus.
TEST_F(SiopDisk, LunOutsideTheSwitch)
{
	Bytes data = pattern(512, 6);
	T &t1 = scripted(1, plain() + Steps{{T::Cmd, {}}, {T::MsgIn, {0x04}}, {T::Disconnect, {}, 4000},
	    {T::MsgIn, {0x81}}, {T::DataIn, data}, {T::Status, {0}}, {T::MsgIn, {0}}, {T::Free, {}}} +
	    Steps{{T::Cmd, {}}, {T::MsgIn, {0x04}}, {T::Disconnect, {}, 4000}, {T::MsgIn, {0x82}}, {T::Status, {0}}, {T::MsgIn, {0}},
	    {T::Free, {}}});
	probe_and_set_mode(1, 0);	// target 1 with LUN 0 in its switch
	disk(2);
	Xfer *tur = w->xfer(2, 0, {0, 0, 0, 0, 0, 0}, 0, false);	// target 2's switch follows
	w->submit(tur);
	ASSERT_TRUE(w->run_all({tur}));
	vxhost::console_clear();
	int lunresel = siop_stat_intr_lunresel;
	Xfer *x = w->xfer(1, 1, rw10(false, 0, 1), 512, true);
	x->xs.xs_cmd[1] = 1 << 5;
	w->submit(x);
	ASSERT_TRUE(w->run_all({x})) << vxhost::console();
	EXPECT_EQ(w->target(1)->siop_lun[1]->reseloff, 0) << "no entry in the switch";
	EXPECT_EQ(siop_stat_intr_lunresel - lunresel, 1);
	EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_NOERROR);
	EXPECT_EQ(got(x), data);
	EXPECT_EQ(vxhost::console(), "");
	EXPECT_EQ(t1.msgouts.back(), (Bytes{0xc1}));

	// Reselected by LUN 2, which has no command: the bus is reset and the LUN 1
	// command waiting for its target is failed once.
	Xfer *y = w->xfer(1, 1, rw10(false, 0, 1), 512, true);
	w->submit(y);
	ASSERT_TRUE(w->run_all({y})) << vxhost::console();
	EXPECT_EQ(y->done, 1);
	EXPECT_EQ(y->xs.xs_error, (uint32_t)XS_RESET);
	EXPECT_EQ(vxhost::console(), "siop0: target 1 reselect with invalid lun 2\nsiop0: scsi bus reset\n"
	    "(1:1) command with tag id 0 reset\n");
	EXPECT_EQ(siopfix::resets, 1);
}

// Tag 1 is refused and its command goes on untagged; tag 2 is refused too while that
// one runs: the bus is reset and both commands are failed once.
TEST_F(SiopDisk, TagRejectedWhileUntaggedRuns)
{
	T &t = scripted(3, plain() + Steps{{T::MsgIn, {7}}, {T::Cmd, {}}, {T::MsgIn, {0x04}}, {T::Free, {}},
	    {T::MsgIn, {7}}, {T::Cmd, {}}, {T::Free, {}}});
	probe_and_set_mode(3, PERIPH_CAP_TQING);
	vxhost::console_clear();
	Xfer *a = w->xfer(3, 0, {0, 0, 0, 0, 0, 0}, 0, false);
	Xfer *b = w->xfer(3, 0, {0, 0, 0, 0, 0, 0}, 0, false);
	for (int i = 0; i < 2; i++) {
		Xfer *x = i ? b : a;
		x->xs.xs_tag_type = MSG_SIMPLE_Q_TAG;
		x->xs.xs_tag_id = (uint8_t)i;
		w->submit(x);
	}
	ASSERT_TRUE(w->run_all({a, b})) << vxhost::console();
	EXPECT_EQ(t.msgouts, (std::vector<Bytes>{{0xc0}, {0xc0, 0x20, 1}, {0xc0, 0x20, 2}}));
	EXPECT_EQ(a->done, 1);
	EXPECT_EQ(b->done, 1);
	EXPECT_EQ(a->xs.xs_error, (uint32_t)XS_RESET);
	EXPECT_EQ(b->xs.xs_error, (uint32_t)XS_RESET);
	EXPECT_EQ(vxhost::console(),
	    "siop0: untagged command already running for target 3 lun 0 (status 2)\nsiop0: scsi bus reset\n"
	    "(3:0) command with tag id 0 reset\n(3:0) command with tag id 2 reset\n");
	EXPECT_EQ(siopfix::resets, 1);
	EXPECT_EQ(free_cmds(), 12);
}

TEST_F(SiopDisk, SelectionTimeout)
{
	// Nothing at id 5: the probe times out and the target's entries are given back.
	Xfer *x = w->xfer(5, 0, {0, 0, 0, 0, 0, 0}, 0, false);
	w->submit(x);
	ASSERT_TRUE(w->run_all({x}));
	EXPECT_EQ(x->done, 1);
	EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_SELTIMEOUT);
	EXPECT_EQ(w->sc.sc_c.targets[5], nullptr);
	EXPECT_EQ(w->sc.sc_ntargets, 0);
	for (unsigned e = 0; e < SIOP_NRESELSW; e++)
		EXPECT_EQ(script_word(568 / 4 + 2 * e), SIOP_RESELSW_FREE) << e;
	EXPECT_FALSE(tailq_empty(&w->sc.lunsw_list));
	EXPECT_EQ(free_cmds(), 12);
	EXPECT_EQ(vxhost::console(), "");

	// A target that answered once keeps its record when it stops answering.
	T &t4 = scripted(4, plain() + plain());
	probe_and_set_mode(4, 0);
	t4.absent = true;
	Xfer *y = w->xfer(4, 0, {0, 0, 0, 0, 0, 0}, 0, false);
	w->submit(y);
	ASSERT_TRUE(w->run_all({y}));
	EXPECT_EQ(y->xs.xs_error, (uint32_t)XS_SELTIMEOUT);
	EXPECT_NE(w->sc.sc_c.targets[4], nullptr);

	// And the chip goes on serving others.
	disk(0);
	Xfer *z = read(0, 1, 1);
	w->submit(z);
	ASSERT_TRUE(w->run_all({z}));
	EXPECT_EQ(z->xs.xs_error, (uint32_t)XS_NOERROR);
}

// Three commands disconnected on three targets; one times out. The bus reset reports
// each once: the one that timed out with XS_TIMEOUT, the others with XS_RESET.
TEST_F(SiopDisk, BusResetReportsEachCommandOnce)
{
	std::vector<T *> ts;
	for (unsigned id = 0; id < 3; id++)
		ts.push_back(&scripted(id, plain() + Steps{{T::Cmd, {}}, {T::MsgIn, {0x04}}, {T::Free, {}}}));
	for (unsigned id = 0; id < 3; id++)
		probe_and_set_mode(id, PERIPH_CAP_SYNC);
	vxhost::console_clear();
	std::vector<Xfer *> xs;
	for (unsigned id = 0; id < 3; id++) {
		xs.push_back(read(id, 0, 1));
		w->submit(xs.back());
	}
	EXPECT_FALSE(w->run([] { return false; })) << "all three wait for their targets";
	for (Xfer *x : xs)
		EXPECT_EQ(x->done, 0);
	EXPECT_TRUE(w->fire_timeout(xs[1]));
	ASSERT_TRUE(w->run_all({xs[0], xs[1], xs[2]})) << vxhost::console();
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(xs[i]->done, 1);
		EXPECT_EQ(xs[i]->xs.xs_error, (uint32_t)(i == 1 ? XS_TIMEOUT : XS_RESET));
		EXPECT_EQ(w->sc.sc_c.targets[i]->status, TARST_ASYNC) << "negotiates again";
		EXPECT_EQ(ts[i]->resets, 1);
	}
	EXPECT_EQ(vxhost::console(), "(1:0) command timeout, CDB: 0x28\nsiop0: scsi bus reset\n"
	    "(0:0) command with tag id 0 reset\n(1:0) command with tag id 0 reset\n(2:0) command with tag id 0 reset\n");
	EXPECT_EQ(siopfix::resets, 1);
	EXPECT_EQ(w->frozen, 0);
	EXPECT_EQ(free_cmds(), 12);

	// The reloaded script serves the next command.
	disk(4);
	Xfer *z = read(4, 2, 1);
	w->submit(z);
	ASSERT_TRUE(w->run_all({z}));
	EXPECT_EQ(z->xs.xs_error, (uint32_t)XS_NOERROR);
	EXPECT_EQ(got(z), on_disk(4, 2, 1));
}

} // namespace

namespace {

// While the chip has not run, every new command takes the next scheduler slot; the
// 41st finds none (the search does not wrap), is requeued and freezes the channel until
// a command finishes.
TEST_F(SiopDisk, NoSlotLeftFreezesUntilACommandFinishes)
{
	for (int i = 0; i < 3; i++)
		siop_scsipi_request(&w->sc.sc_c.sc_chan, ADAPTER_REQ_GROW_RESOURCES, nullptr);
	ASSERT_EQ(free_cmds(), 48);
	for (unsigned id = 0; id < 5; id++) {
		disk(id);
		probe_and_set_mode(id, PERIPH_CAP_TQING);
	}
	std::vector<Xfer *> xs;
	for (int i = 0; i < 41; i++) {
		Xfer *x = read((unsigned)i % 5, (uint32_t)i, 1);
		x->xs.xs_tag_type = MSG_SIMPLE_Q_TAG;
		x->xs.xs_tag_id = (uint8_t)(i / 5);
		w->submit(x);
		xs.push_back(x);
	}
	EXPECT_EQ(w->sc.sc_currschedslot, 39);
	Xfer *last = xs.back();
	EXPECT_EQ(last->done, 1);
	EXPECT_EQ(last->xs.xs_error, (uint32_t)XS_REQUEUE);
	EXPECT_EQ(w->frozen, 1);
	EXPECT_TRUE(w->sc.sc_flags & SCF_CHAN_NOSLOT);
	xs.pop_back();
	ASSERT_TRUE(w->run([&] {
		for (Xfer *x : xs)
			if (!x->done)
				return false;
		return true;
	})) << vxhost::console();
	for (Xfer *x : xs) {
		EXPECT_EQ(x->done, 1);
		EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_NOERROR);
	}
	EXPECT_EQ(w->frozen, 0) << "thawed by the first completion";
	EXPECT_FALSE(w->sc.sc_flags & SCF_CHAN_NOSLOT);
	EXPECT_EQ(free_cmds(), 48);
	EXPECT_EQ(vxhost::console(), "");
}

} // namespace

namespace {

// Reselections the driver cannot place reset the bus; the command outstanding is failed
// once.
TEST_F(SiopDisk, BadReselectionsResetTheBus)
{
	struct Row {
		const char *name;
		bool stray;		// a target at id 6 that was never selected reselects
		Bytes identify;		// what target 2 reselects with
		const char *printed;
	} rows[] = {
		{"a target without reselect entry", true, {}, "siop0: reselect with invalid target\n"},
		{"a tag without command", false, {0x80, 0x20, 9}, "siop0: reselect with invalid tag\n"},
		{"a tag message that is not one", false, {0x80, 0x24, 1}, "siop0: reselect with invalid tag\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		targets.clear();
		w = std::make_unique<World>();
		w->attach();
		Steps after = r.stray ? Steps{{T::Free, {}}}
				      : Steps{{T::Disconnect, {}, 3000}, {T::MsgIn, r.identify}, {T::Status, {0}}};
		T &t = scripted(2, plain() + Steps{{T::Cmd, {}}, {T::MsgIn, {0x04}}} + after);
		probe_and_set_mode(2, PERIPH_CAP_TQING);
		T *stray = nullptr;
		if (r.stray)
			stray = &scripted(6, {{T::MsgIn, {0x80}}, {T::Status, {0}}});
		vxhost::console_clear();
		Xfer *x = w->xfer(2, 0, {0, 0, 0, 0, 0, 0}, 0, false);
		x->xs.xs_tag_type = MSG_SIMPLE_Q_TAG;
		x->xs.xs_tag_id = 3;
		w->submit(x);
		if (stray) {
			EXPECT_FALSE(w->run([&] { return x->done > 0; }));
			stray->reselect_at(w->clock.cycles() + 1000);
		}
		ASSERT_TRUE(w->run_all({x})) << vxhost::console();
		EXPECT_EQ(x->done, 1);
		EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_RESET);
		EXPECT_EQ(vxhost::console(), std::string(r.printed) + "siop0: scsi bus reset\n(2:0) command with tag id 4 reset\n");
		EXPECT_EQ(t.resets, 1);
	}
}

// What else can end a command: the target leaving the bus in the middle, more data than
// the transfer has descriptors for, and a DMA fault.
TEST_F(SiopDisk, UnexpectedEndings)
{
	// Gone in the data phase: completed as CHECK CONDITION so that sense is asked for.
	{
		T &t = scripted(0, {{T::Cmd, {}}, {T::DataIn, pattern(100, 1)}, {T::Free, {}}});
		Xfer *x = read(0, 0, 1);
		w->submit(x);
		ASSERT_TRUE(w->run_all({x})) << vxhost::console();
		EXPECT_EQ(x->done, 1);
		EXPECT_EQ(x->xs.xs_scsi_status, SCSI_CHECK);
		EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_BUSY);
		EXPECT_EQ(t.step(), 3u);
		EXPECT_EQ(vxhost::console(), "");
	}
	// Seventeen descriptors full and the target still sending: a script error.
	{
		w->seg_max = 512;
		scripted(1, {{T::Cmd, {}}, {T::DataIn, pattern(17 * 512 + 10, 2)}, {T::Status, {0}}, {T::MsgIn, {0}}});
		Xfer *x = read(1, 0, 17);
		w->submit(x);
		ASSERT_TRUE(w->run_all({x})) << vxhost::console();
		EXPECT_EQ(x->done, 1);
		EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_SELTIMEOUT);
		EXPECT_EQ(vxhost::console().rfind("error, DSP=0x", 0), 0u) << vxhost::console();
	}
	// A descriptor the chip cannot reach: the bus is reset and the command failed.
	{
		w->run([] { return false; });
		vxhost::console_clear();
		disk(3);
		Xfer *x = read(3, 0, 1);
		w->submit(x);
		siop_cmd *c = w->target(3)->siop_lun[0]->siop_tag[0].active;
		ASSERT_NE(c, nullptr);
		c->xfer->siop_tables.data[0].addr = 0x7f000000;
		ASSERT_TRUE(w->run_all({x})) << vxhost::console();
		EXPECT_EQ(x->done, 1);
		EXPECT_EQ(x->xs.xs_error, (uint32_t)XS_RESET);
		std::string out = vxhost::console();
		EXPECT_EQ(out.rfind("DMA IRQ: bus fault DMA fifo empty, DSP=0x", 0), 0u) << out;
		EXPECT_NE(out.find(": last msg_in=0x0 status=0xff\nsiop0: scsi bus reset\n(3:0) command with tag id 0 reset\n"),
		    std::string::npos) << out;
	}
	// After all that a command still goes through.
	disk(4);
	Xfer *z = read(4, 9, 2);
	w->submit(z);
	ASSERT_TRUE(w->run_all({z}));
	EXPECT_EQ(z->xs.xs_error, (uint32_t)XS_NOERROR);
	EXPECT_EQ(got(z), on_disk(4, 9, 2));
}

} // namespace

namespace {

// A target reconnecting where no command waits, before any was started there or after
// the last one finished: the script's lookup interrupts find nothing and the bus is
// reset, instead of the script jumping to bus address 0 or onto a finished command's
// table.
TEST_F(SiopDisk, ReselectionWhereNoCommandWaits)
{
	struct Row {
		const char *name;
		int mode;
		int finished_tag;	// -1: no command before; else the tag id of one that finished
		Bytes identify;
		const char *printed;
	} rows[] = {
		{"entry never used", 0, -1, {0x80}, "siop0: target 2 lun 0 tag 0 reselect without command\n"},
		{"its command finished", 0, 0, {0x80}, "siop0: target 2 lun 0 tag 0 reselect without command\n"},
		{"its tagged command finished", PERIPH_CAP_TQING, 3, {0x80, 0x20, 4},
		    "siop0: reselect with invalid tag\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		targets.clear();
		w = std::make_unique<World>();
		w->attach();
		Steps s = plain();
		if (r.finished_tag >= 0)
			s = s + plain();
		T &t = scripted(2, s + Steps{{T::MsgIn, r.identify}, {T::Status, {0}}});
		probe_and_set_mode(2, r.mode);
		ASSERT_GT(w->target(2)->siop_lun[0]->reseloff, 0);
		if (r.finished_tag >= 0) {
			Xfer *x = w->xfer(2, 0, {0, 0, 0, 0, 0, 0}, 0, false);
			if (r.mode & PERIPH_CAP_TQING) {
				x->xs.xs_tag_type = MSG_SIMPLE_Q_TAG;
				x->xs.xs_tag_id = (uint8_t)r.finished_tag;
			}
			w->submit(x);
			ASSERT_TRUE(w->run_all({x}));
			ASSERT_EQ(x->xs.xs_error, (uint32_t)XS_NOERROR);
		}
		vxhost::console_clear();
		t.reselect_at(w->clock.cycles() + 1000);
		w->run([] { return false; });
		// DSA still holds the last command's table, free by now: said at each interrupt.
		std::string out = vxhost::console(), kept;
		for (size_t at = 0, nl; at < out.size(); at = nl + 1) {
			nl = out.find('\n', at);
			std::string line = out.substr(at, nl - at + 1);
			if (line.rfind("siop_cmd (lun -1) for DSA ", 0) != 0)
				kept += line;
		}
		EXPECT_EQ(kept, std::string(r.printed) + "siop0: scsi bus reset\n");
		EXPECT_EQ(t.resets, 1);
	}
}

} // namespace

namespace {

// CHECK CONDITION on a tagged LUN: the target drops what it had queued, so the commands
// still waiting in scheduler slots are given back for requeueing, their slots freed.
TEST_F(SiopDisk, CheckConditionRequeuesTheWaitingTags)
{
	auto &d = disk(1);
	probe_and_set_mode(1, PERIPH_CAP_TQING);
	d.arm_check(1, {5, 0x24, 0});
	std::vector<Xfer *> xs;
	for (int i = 0; i < 3; i++) {
		Xfer *x = read(1, 20 + (uint32_t)i, 1);
		x->xs.xs_tag_type = MSG_SIMPLE_Q_TAG;
		x->xs.xs_tag_id = (uint8_t)i;
		w->submit(x);
		xs.push_back(x);
	}
	ASSERT_TRUE(w->run_all({xs[0], xs[1], xs[2]})) << vxhost::console();
	EXPECT_EQ(xs[0]->xs.xs_scsi_status, SCSI_CHECK);
	EXPECT_EQ(xs[0]->xs.xs_error, (uint32_t)XS_BUSY);
	for (int i = 1; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(xs[i]->done, 1);
		EXPECT_EQ(xs[i]->xs.xs_error, (uint32_t)XS_REQUEUE);
	}
	for (unsigned sl = 0; sl < SIOP_NSLOTS; sl++)
		EXPECT_EQ(script_word(160 / 4 + 2 * sl), SIOP_SLOT_FREE) << sl;
	EXPECT_EQ(w->sc.sc_currschedslot, 0);
	EXPECT_EQ(free_cmds(), 12);
	// Issued again, they go through.
	for (int i = 1; i < 3; i++) {
		xs[i]->done = 0;
		w->submit(xs[i]);
	}
	ASSERT_TRUE(w->run_all({xs[1], xs[2]}));
	for (int i = 1; i < 3; i++) {
		EXPECT_EQ(xs[i]->done, 1);
		EXPECT_EQ(xs[i]->xs.xs_error, (uint32_t)XS_NOERROR);
		EXPECT_EQ(got(xs[i]), on_disk(1, 20 + (uint32_t)i, 1));
	}
	EXPECT_EQ(vxhost::console(), "");
}

} // namespace
