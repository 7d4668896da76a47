// What a SCSI target sends the 53c8xx driver, under libFuzzer, through the whole message
// in-path: the driver runs over the 53c810a model with its real attach, SCRIPTS program
// and interrupt routine, and the target's every step after the command comes from the
// input: message-in bytes (extended messages with any length byte and code, IGNORE WIDE
// RESIDUE, SAVE DATA POINTER, RESTORE POINTERS, DISCONNECT with a reselection that
// identifies as the input says, MESSAGE REJECT, anything else), data either way, a status
// byte, COMMAND COMPLETE, or dropping the bus. Byte 0 sets up the transfers: bit 0 tags,
// bit 1 synchronous negotiation, bit 2 a write, bit 3 a second command.
//
// Whatever the target does: no chip access leaves the buffers the driver mapped, the
// chip writes nothing into a command's area but its message-in buffer and status byte
// (an extended message too long for the buffer is refused before a byte of it is
// stored), the driver neither panics nor loops, every transfer completes at most once,
// and after time-outs and a final bus reset exactly once (a good one with a residual
// within its length, a good read with every byte where the target sent it), with every
// command, slot and DMA map free again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "sim/dev/scsi_bus.h"
#include "tests/host/dev/ic/siop_oracle_world.h"

#include "dev/ic/siopvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/callout.h"
#include "kern/systm.h"
#include "host.h"

using namespace vx;

namespace {

struct Armed {
	void (*fn)(void *);
	void *arg;
};
std::map<callout *, Armed> g_armed;
std::map<scsipi_xfer *, int> g_done;
scsipi_periph g_periph;


[[noreturn]] void
fault(const char *what)
{
	std::fprintf(stderr, "siop_msgin_fuzz: %s\n", what);
	std::fprintf(stderr, "what the driver printed:\n%s\n", vxhost::console().c_str());
	std::abort();
}

// The target: selection, message out and a 10-byte command as any target takes them,
// then whatever the input says.
class FuzzTarget : public sim::ScsiTarget {
public:
	FuzzTarget(sim::ScsiBus &bus, const uint8_t *p, const uint8_t *end) : bus_(bus), p_(p), end_(end) {}

	// The byte at position k of a read's data, and how far the current command's data
	// went; unsure once the input did something whose effect on the pointers is not
	// followed here (data out on a read, raw messages, RESTORE POINTERS).
	static uint8_t pattern(uint32_t k) { return (uint8_t)((k * 7) ^ (k >> 8)); }
	uint32_t sent() const { return sent_; }
	bool unsure() const { return unsure_; }

	bool selected(unsigned, bool atn) override
	{
		if (conn_ || dead_)
			return false;
		conn_ = true;
		stage_ = 0;
		mo_.clear();
		cur_ = saved_ = sent_ = 0;
		unsure_ = false;
		if (atn) {
			ph_ = sim::kScsiMsgOut;
		} else {
			ph_ = sim::kScsiCommand;
			cdb_left_ = 10;
		}
		return true;
	}
	bool connected() const override { return conn_; }
	unsigned phase() const override { return ph_; }
	bool req() const override { return conn_ && (!sim::scsi_phase_in(ph_) || !in_.empty()); }
	uint16_t data() const override { return in_.empty() ? 0 : in_.front(); }
	unsigned width() const override { return 1; }
	uint64_t reselect_due() const override { return resel_at_; }
	void reselected(unsigned) override
	{
		resel_at_ = UINT64_MAX;
		conn_ = true;
		stage_ = 2;
		cur_ = saved_;	// a reconnection restores the pointers
		ph_ = sim::kScsiMsgIn;
		in_.assign(resel_msg_.begin(), resel_msg_.end());
		after_ = After::Next;
	}
	void reselect_refused(uint64_t now, uint64_t retry) override { resel_at_ = now + retry; }
	void bus_reset() override
	{
		conn_ = false;
		resel_at_ = UINT64_MAX;
		dead_ = true;	// nothing of the old tasks survives; no new ones are taken
	}

	void ack(uint16_t out, bool atn) override
	{
		switch (ph_) {
		case sim::kScsiMsgOut:
			mo_.push_back((uint8_t)out);
			// ABORT, BUS DEVICE RESET, ABORT TAG, CLEAR QUEUE: the target leaves.
			if (stage_ == 2 && (out == 0x06 || out == 0x0c || out == 0x0d || out == 0x0e)) {
				conn_ = false;
				return;
			}
			if (!atn || mo_.size() > 64) {
				if (stage_ == 0) {
					stage_ = 1;
					ph_ = sim::kScsiCommand;
					cdb_left_ = 10;
				} else {
					next();
				}
			}
			return;
		case sim::kScsiCommand:
			if (--cdb_left_ == 0) {
				stage_ = 2;
				next();
			}
			return;
		case sim::kScsiDataOut:
			unsure_ = true;
			if (atn) {
				to_msgout();
			} else if (--out_left_ == 0) {
				next();
			}
			return;
		default:
			if (ph_ == sim::kScsiDataIn) {
				cur_++;
				if (cur_ > sent_)
					sent_ = cur_;
			} else if (ph_ == sim::kScsiMsgIn && sdp_ && !in_.empty() && in_.front() == 0x02) {
				saved_ = cur_;
			}
			if (!in_.empty())
				in_.pop_front();
			if (atn) {
				to_msgout();
				return;
			}
			if (!in_.empty())
				return;
			if (after_ == After::Drop || after_ == After::Reselect) {
				conn_ = false;
				if (after_ == After::Reselect && more()) {
					uint8_t b = byte();
					resel_msg_ = {(uint8_t)((b & 0x10) ? b : 0x80)};
					if (b & 0x20)
						resel_msg_.insert(resel_msg_.end(), {0x20, (uint8_t)(b & 0x0f)});
					resel_at_ = bus_.now() + 500 + 40u * byte();
				}
				after_ = After::Next;
				return;
			}
			next();
		}
	}

private:
	enum class After { Next, Drop, Reselect };

	bool more() const { return p_ < end_; }
	uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
	void to_msgout()
	{
		in_.clear();
		mo_.clear();
		after_ = After::Next;
		ph_ = sim::kScsiMsgOut;
	}
	void msgin(std::initializer_list<uint8_t> m, After a)
	{
		sdp_ = false;
		ph_ = sim::kScsiMsgIn;
		in_.assign(m);
		after_ = a;
	}
	// The target's next step.
	void next()
	{
		after_ = After::Next;
		if (!more()) {
			conn_ = false;
			return;
		}
		uint8_t op = byte();
		switch (op & 15) {
		case 0: {	// an extended message: any length byte, any code, some bytes
			uint8_t len = byte(), code = byte();
			unsigned k = byte() % 24;
			msgin({0x01, len, code}, After::Next);
			for (unsigned i = 0; i < k; i++)
				in_.push_back(byte());
			return;
		}
		case 1:
			ph_ = sim::kScsiDataIn;
			in_.clear();
			for (unsigned i = 0, n = 1u + byte() * 4u; i < n; i++)
				in_.push_back(pattern(cur_ + i));
			return;
		case 2:
			ph_ = sim::kScsiDataOut;
			out_left_ = 1u + byte() * 4u;
			return;
		case 3:
			ph_ = sim::kScsiStatus;
			in_.assign({byte()});
			return;
		case 4: msgin({0x04}, After::Reselect); return;		// DISCONNECT
		case 5: msgin({0x02, 0x04}, After::Reselect), sdp_ = true; return;	// SAVE DATA POINTER, DISCONNECT
		case 6: msgin({0x02}, After::Next), sdp_ = true; return;	// SAVE DATA POINTER alone
		case 7: msgin({0x03}, After::Next), unsure_ = true; return;	// RESTORE POINTERS
		case 8: msgin({0x23, byte()}, After::Next); return;	// IGNORE WIDE RESIDUE
		case 9: msgin({0x07}, After::Next); return;		// MESSAGE REJECT
		case 10: msgin({0x00}, After::Drop); return;		// COMMAND COMPLETE
		case 11: conn_ = false; return;				// gone without a word
		default: {	// raw message bytes: what they mean for the pointers is not followed
			unsure_ = true;
			unsigned n = 1 + byte() % 8;
			msgin({}, After::Next);
			for (unsigned i = 0; i < n; i++)
				in_.push_back(byte());
			return;
		}
		}
	}

	sim::ScsiBus &bus_;
	const uint8_t *p_, *end_;
	bool conn_ = false, dead_ = false;
	unsigned ph_ = 0, stage_ = 0, cdb_left_ = 0, out_left_ = 0;
	std::deque<uint8_t> in_;
	std::vector<uint8_t> mo_, resel_msg_;
	After after_ = After::Next;
	uint64_t resel_at_ = UINT64_MAX;
	uint32_t cur_ = 0, saved_ = 0, sent_ = 0;	// the data pointer, as the target keeps it
	bool sdp_ = false, unsure_ = false;
};

// Steps the world until it waits; a bounded number of them.
bool
settle(sioporacle::World &w, unsigned limit)
{
	for (unsigned i = 0; i < limit; i++)
		if (!w.step())
			return true;
	return false;
}

// Runs until the world rests; a transfer that stalls gets its time-out (which resets the
// bus), a few times over.
void
drive(sioporacle::World &w)
{
	for (int round = 0; round < 8; round++) {
		if (!settle(w, 200000))
			fault("the driver and chip never come to rest");
		if (g_armed.empty())
			return;
		Armed a = g_armed.begin()->second;
		g_armed.erase(g_armed.begin());
		a.fn(a.arg);
	}
}

} // namespace

namespace vx {
int hz = 100;
void scsipi_done(struct scsipi_xfer *xs)
{
	xs->xs_status = xs->xs_status | XS_STS_DONE;
	if (++g_done[xs] > 1)
		fault("a transfer completed twice");
}
void scsipi_channel_freeze(struct scsipi_channel *, int) {}
void scsipi_channel_thaw(struct scsipi_channel *, int) {}
struct scsipi_periph *scsipi_lookup_periph(struct scsipi_channel *, int t, int l)
{
	return t == 2 && l == 0 ? &g_periph : nullptr;
}
void callout_reset(struct callout *c, int, void (*fn)(void *), void *arg) { g_armed[c] = {fn, arg}; }
void callout_stop(struct callout *c) { g_armed.erase(c); }
void delay(unsigned int) {}
void scsipi_print_cdb(const uint8_t *) {}
int scsiprint(void *, const char *) { return 0; }
struct device *config_found_sm_loc(struct device *, const char *, const int *, void *, cfprint_t, cfsubmatch_loc_t)
{
	return nullptr;
}
} // namespace vx

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 512)
		return 0;
	g_armed.clear();
	g_done.clear();
	vxhost::console_clear();
	std::memset((void *)&g_periph, 0, sizeof g_periph);
	uint8_t cfg = data[0];
	bool tags = cfg & 1, sync = cfg & 2, write = cfg & 4, second = (cfg & 8) && tags;

	sioporacle::World w;
	FuzzTarget target(w.scsi, data + 1, data + size);
	w.attach();
	scsipi_channel *chan = &w.sc.sc_c.sc_chan;
	g_periph.periph_channel = chan;
	g_periph.periph_target = 2;
	siop_scsipi_request(chan, ADAPTER_REQ_GROW_RESOURCES, nullptr);
	if (!settle(w, 1000))
		fault("the attach's reset never settles");
	w.scsi.attach_target(2, &target);	// after the attach's bus reset

	// The first transfer probes, untagged; then the transfer mode the mid layer would
	// ask for, and the tagged ones (or a second untagged one) once the first is over.
	static uint8_t buf[3][1024];
	scsipi_xfer xs[3];
	int n = tags ? (second ? 3 : 2) : (second ? 2 : 1);
	for (int i = 0; i < n; i++) {
		std::memset((void *)&xs[i], 0, sizeof xs[i]);
		xs[i].xs_periph = &g_periph;
		xs[i].xs_control = write ? XS_CTL_DATA_OUT : XS_CTL_DATA_IN;
		static const uint8_t rd[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, wr[10] = {0x2a, 0, 0, 0, 0, 0, 0, 0, 2, 0};
		std::memcpy(xs[i].xs_cmdstore, write ? wr : rd, 10);
		xs[i].xs_cmd = xs[i].xs_cmdstore;
		xs[i].xs_cmdlen = 10;
		xs[i].xs_data = buf[i];
		xs[i].xs_datalen = sizeof buf[i];
		xs[i].xs_resid = xs[i].xs_datalen;	// as the mid layer hands it over
		xs[i].xs_timeout = 1000;
		xs[i].xs_tag_type = tags && i > 0 ? MSG_SIMPLE_Q_TAG : 0;
		xs[i].xs_tag_id = (uint8_t)(i - 1);
	}
	siop_scsipi_request(chan, ADAPTER_REQ_RUN_XFER, &xs[0]);
	drive(w);
	// A good read holds every byte the target sent at its place.
	if (!write && g_done[&xs[0]] == 1 && xs[0].xs_error == XS_NOERROR && !target.unsure())
		for (uint32_t k = 0; k < target.sent() && k < sizeof buf[0]; k++)
			if (buf[0][k] != FuzzTarget::pattern(k))
				fault("a good read with a byte not where the target sent it");
	if (g_done[&xs[0]] == 1 && n > 1) {
		scsipi_xfer_mode xm{};
		xm.xm_target = 2;
		xm.xm_mode = (tags ? PERIPH_CAP_TQING : 0) | (sync ? PERIPH_CAP_SYNC : 0);
		siop_scsipi_request(chan, ADAPTER_REQ_SET_XFER_MODE, &xm);
		for (int i = 1; i < n; i++)
			siop_scsipi_request(chan, ADAPTER_REQ_RUN_XFER, &xs[i]);
		drive(w);
	} else {
		n = 1;
	}
	// Whatever is left ends with a bus reset.
	siop_resetbus(&w.sc.sc_c);
	if (!settle(w, 200000))
		fault("no rest after the final bus reset");
	for (int i = 0; i < n; i++) {
		if (g_done[&xs[i]] != 1)
			fault("a transfer not completed after the bus reset");
		if (xs[i].xs_error == XS_NOERROR && (xs[i].xs_resid < 0 || xs[i].xs_resid > xs[i].xs_datalen))
			fault("a good transfer with a residual outside its length");
	}
	if (!w.strays.empty())
		fault(w.strays.front().c_str());
	int nfree = 0;
	for (siop_cmd *c = tailq_first(&w.sc.free_list); c; c = tailq_next(c, &siop_cmd::next))
		nfree++;
	if (nfree != w.sc.sc_c.sc_adapt.adapt_openings)
		fault("a command not back on the free queue");
	for (unsigned s = 0; s < SIOP_NSLOTS; s++)
		if (siop_script_read(&w.sc, 40 + 2 * s) != SIOP_SLOT_FREE)
			fault("a scheduler slot left in use");
	if (w.maps_loaded() != 2)
		fault("a DMA map left loaded");
	return 0;
}
