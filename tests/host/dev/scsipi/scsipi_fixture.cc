/*
 * Gives the SCSI code a kernel and a host adapter that run entirely under the test's control.
 * Commands reaching Adapter::request are recorded, then answered from the script, the model or a
 * default Reply, and completed at once through scsipi_done unless the reply is held for finish.
 * Timers, delays and threads are only written down: a timeout runs when a test calls fire, and
 * completion work when it calls run_thread. The records are global, so reset has to run before
 * each test.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "dev/scsipi/scsipi_fixture.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/lwp.h"
#include "kern/uio.h"
#include "kern/systm.h"
#include "machine/host.h"

namespace scsifake {

namespace {
// Holds at most one entry per callout, while g_history keeps every arming, including those
// replaced or stopped later.
std::vector<Armed> g_armed;
std::vector<Armed> g_history;
std::vector<unsigned int> g_delays;
std::vector<ThreadReq> g_threads;
std::vector<std::string> g_thread_names;
// A non-null marker for a thread that exists; it points at nothing and must not be dereferenced.
vx::proc *const FAKE_THREAD = reinterpret_cast<vx::proc *>(0x1000);
vx::lwp g_lwp;
}

vx::lwp *test_lwp() { return &g_lwp; }

int kthread_create1_error;
std::vector<vx::device *> detached;
int detach_error;
std::function<void(vx::device *)> on_detach;
std::vector<long> physio_counts;

std::vector<Armed> &armed() { return g_armed; }
std::vector<Armed> &callout_history() { return g_history; }
std::vector<unsigned int> &delays() { return g_delays; }
std::vector<ThreadReq> &thread_requests() { return g_threads; }
std::vector<std::string> &thread_names() { return g_thread_names; }

// Runs a timeout without regard to its ticks, and returns false if the callout is not armed.
bool
fire(vx::callout *c)
{
	for (size_t i = 0; i < g_armed.size(); i++) {
		if (g_armed[i].c == c) {
			// The entry is copied and removed before the call because the handler may arm the same
			// callout again, which changes the vector.
			Armed a = g_armed[i];
			g_armed.erase(g_armed.begin() + (long)i);
			c->c_flags &= ~CALLOUT_PENDING;
			a.fn(a.arg);
			return true;
		}
	}
	return false;
}

void
reset()
{
	g_armed.clear();
	g_history.clear();
	g_delays.clear();
	g_threads.clear();
	g_thread_names.clear();
	kthread_create1_error = 0;
	detached.clear();
	detach_error = 0;
	on_detach = nullptr;
	physio_counts.clear();
	vxhost::console_clear();
	vxhost::set_sleep_script(nullptr);
	vxhost::sleeps().clear();
	vxhost::wakeups().clear();
	vx::cold = 0;
	std::memset(&g_lwp, 0, sizeof(g_lwp));
	// Must follow the memset, which clears all flags of the test's lwp.
	g_lwp.l_flag = L_INMEM;
	vx::curlwp = &g_lwp;
}

std::string
take_console()
{
	// Reading also empties the console, so the next check sees new output only.
	std::string s = vxhost::console();
	vxhost::console_clear();
	return s;
}

std::vector<uint8_t>
sense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t extra_len)
{
	// Fixed-format sense data for a current error. The size matches the 32 bytes that apply copies
	// at most.
	std::vector<uint8_t> s(32, 0);
	s[0] = 0x70;
	s[2] = key;
	s[7] = extra_len;
	s[12] = asc;
	s[13] = ascq;
	return s;
}

/* The adapter of each channel, for the request entry the channel calls. */
static std::map<const vx::scsipi_channel *, Adapter *> adapter_of;

Adapter::Adapter(const vx::scsipi_bus_ops *bustype, int ntargets, int nluns)
{
	// Requests arrive with the channel alone, so its address is the key to the adapter. An Adapter
	// must therefore stay where it was built.
	adapter_of[&chan] = this;
	std::strcpy(dev.dv_xname, "fakeadapt0");
	adapt.adapt_dev = &dev;
	adapt.adapt_nchannels = 1;
	adapt.adapt_openings = 4;
	adapt.adapt_max_periph = 4;
	adapt.adapt_request = request;
	chan.chan_bustype = bustype;
	chan.chan_name = "scsibus0";
	chan.chan_adapter = &adapt;
	chan.chan_ntargets = ntargets;
	chan.chan_nluns = nluns;
	chan.chan_id = 7;
	// Comes last, when the channel already has its adapter, bus type and limits.
	vx::scsipi_channel_init(&chan);
}

Adapter::~Adapter()
{
	adapter_of.erase(&chan);
	// Frees only what add_periph made; peripherals found by a probe are left to the test.
	for (auto *p : periphs)
		vx::scsipi_free_periph(p);
}

vx::scsipi_periph *
Adapter::add_periph(int target, int lun, const vx::scsipi_periphsw *sw)
{
	vx::scsipi_periph *p = vx::scsipi_alloc_periph(0);
	p->periph_channel = &chan;
	p->periph_target = target;
	p->periph_lun = lun;
	p->periph_switch = sw;
	p->periph_version = 3;
	vx::scsipi_insert_periph(&chan, p);
	periphs.push_back(p);
	return p;
}

void
Adapter::start_thread()
{
	// Marks the thread as running without starting one; run_thread then does its work on the
	// caller's stack.
	chan.chan_thread = FAKE_THREAD;
	chan.chan_flags |= SCSIPI_CHAN_TACTIVE;
}

int
Adapter::run_thread()
{
	int served = 0;
	for (;;) {
		// Passes repeat until one finds nothing to serve, and the result is how many did work.
		vx::scsipi_thread_pass pass = vx::scsipi_completion_thread_pass(&chan);
		if (pass != vx::SCSIPI_PASS_SERVED)
			return served;
		served++;
	}
}

void
Adapter::apply(vx::scsipi_xfer *xs, const Reply &r)
{
	int moved = 0;
	if ((xs->xs_control & XS_CTL_DATA_IN) && !r.data.empty() && xs->xs_data != nullptr) {
		moved = std::min<int>((int)r.data.size(), xs->xs_datalen);
		std::memcpy(xs->xs_data, r.data.data(), (size_t)moved);
	} else if (xs->xs_control & XS_CTL_DATA_OUT) {
		moved = xs->xs_datalen;
	}
	// A negative resid asks for the natural value: 36 bytes wanted and 20 supplied leave 16. Zero
	// or more overrides it.
	xs->xs_resid = r.resid >= 0 ? r.resid : xs->xs_datalen - moved;
	if (!r.sense.empty())
		std::memcpy(&xs->xs_sense, r.sense.data(), std::min<size_t>(r.sense.size(), 32));
	xs->xs_scsi_status = r.status;
	xs->xs_error = r.error;
	// Goes last, since completion may finish or reissue the transfer; all results must be stored
	// by then and xs is not touched again.
	vx::scsipi_done(xs);
}

void
Adapter::finish(vx::scsipi_xfer *xs, const Reply &r)
{
	for (size_t i = 0; i < held.size(); i++) {
		if (held[i] == xs) {
			// Taken off the list first, because completion can start another transfer that is held
			// in the same vector.
			held.erase(held.begin() + (long)i);
			apply(xs, r);
			return;
		}
	}
	throw std::logic_error("finish: transfer not held");
}

void
Adapter::request(vx::scsipi_channel *chan, vx::scsipi_adapter_req req, void *arg)
{
	Adapter *a = adapter_of.at(chan);
	switch (req) {
	case vx::ADAPTER_REQ_GROW_RESOURCES:
		a->grow_requests++;
		// The flag tells whether openings are counted per channel or for the whole adapter, and
		// the growth has to go to the matching counter.
		if (chan->chan_flags & SCSIPI_CHAN_OPENINGS)
			chan->chan_openings += a->grow_by;
		else
			a->adapt.adapt_openings += a->grow_by;
		return;
	case vx::ADAPTER_REQ_SET_XFER_MODE:
		a->mode_requests.push_back(*static_cast<vx::scsipi_xfer_mode *>(arg));
		return;
	case vx::ADAPTER_REQ_RUN_XFER:
		break;
	}
	auto *xs = static_cast<vx::scsipi_xfer *>(arg);
	Seen s;
	// The fields are copied because the transfer may be reused once it completes.
	s.cdb.assign(xs->xs_cmd, xs->xs_cmd + xs->xs_cmdlen);
	s.control = xs->xs_control;
	s.datalen = xs->xs_datalen;
	s.timeout = xs->xs_timeout;
	s.tag_type = xs->xs_tag_type;
	s.tag_id = xs->xs_tag_id;
	s.target = xs->xs_periph->periph_target;
	s.lun = xs->xs_periph->periph_lun;
	if ((xs->xs_control & XS_CTL_DATA_OUT) && xs->xs_data != nullptr)
		s.out.assign(xs->xs_data, xs->xs_data + xs->xs_datalen);
	a->seen.push_back(s);

	// Resets and transfers without a command have no usable opcode, so a script addresses them
	// under 0xff.
	uint8_t key = (xs->xs_cmdlen == 0 || (xs->xs_control & XS_CTL_RESET)) ? 0xff : xs->xs_cmd[0];
	Reply r;
	auto it = a->script.find(key);
	// Scripted replies are used up in order; when none is left for this opcode the model answers,
	// and without a model the default Reply does.
	if (it != a->script.end() && !it->second.empty()) {
		r = it->second.front();
		it->second.pop_front();
	} else if (a->model) {
		r = a->model(xs);
	}
	if (r.hold) {
		a->held.push_back(xs);
		return;
	}
	a->apply(xs, r);
}

} // namespace scsifake

namespace vx {

void
callout_reset(struct callout *c, int ticks, void (*fn)(void *), void *arg)
{
	for (auto &a : scsifake::g_armed) {
		if (a.c == c) {
			// Arming a pending callout replaces its entry, so only the newest timeout can fire.
			a = {c, ticks, fn, arg};
			scsifake::g_history.push_back(a);
			return;
		}
	}
	c->c_flags |= CALLOUT_PENDING;
	scsifake::g_armed.push_back({c, ticks, fn, arg});
	scsifake::g_history.push_back({c, ticks, fn, arg});
}

void
callout_stop(struct callout *c)
{
	// Stopping a callout that is not armed does no harm, and its history remains.
	c->c_flags &= ~CALLOUT_PENDING;
	for (size_t i = 0; i < scsifake::g_armed.size(); i++) {
		if (scsifake::g_armed[i].c == c) {
			scsifake::g_armed.erase(scsifake::g_armed.begin() + (long)i);
			return;
		}
	}
}

void
delay(unsigned int us)
{
	scsifake::g_delays.push_back(us);
}

void
kthread_create(void (*fn)(void *), void *arg)
{
	scsifake::g_threads.push_back({fn, arg});
}

int
kthread_create1(void (*)(void *), void *, struct proc **newpp, const char *fmt, ...)
{
	char name[64];
	va_list ap;
	va_start(ap, fmt);
	std::vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	// The name is recorded even if creation is set to fail; newpp is written on success only.
	scsifake::g_thread_names.push_back(name);
	if (scsifake::kthread_create1_error)
		return scsifake::kthread_create1_error;
	*newpp = scsifake::FAKE_THREAD;
	return 0;
}

} // namespace vx

namespace vx {

[[noreturn]] void
kthread_exit(int)
{
	// Throwing keeps the promise not to return and hands control back to the test.
	throw std::logic_error("kthread_exit");
}

int
config_detach(struct device *dev, int)
{
	scsifake::detached.push_back(dev);
	// A refused detach is still recorded, but the on_detach hook, which acts for the driver, is
	// skipped.
	if (scsifake::detach_error)
		return scsifake::detach_error;
	if (scsifake::on_detach)
		scsifake::on_detach(dev);
	return 0;
}

/* One transfer of the whole request, cut by minphys first, as raw I/O does. */
int
physio(void (*strategy)(struct buf *), struct buf *bp, dev_t dev, int flags,
    void (*min_phys)(struct buf *), struct uio *uio)
{
	// Plain assignment also clears B_DONE and B_ERROR from an earlier use, which the checks below
	// depend on.
	bp->b_flags = B_BUSY | B_PHYS | flags;
	bp->b_dev = dev;
	bp->b_proc = uio->uio_procp;
	bp->b_error = 0;
	bp->b_data = static_cast<caddr_t>(uio->uio_iov->iov_base);
	bp->b_bcount = (long)uio->uio_resid;
	if (min_phys != nullptr)
		min_phys(bp);
	// Recorded after min_phys, so tests see the size actually sent.
	scsifake::physio_counts.push_back(bp->b_bcount);
	strategy(bp);
	// Nothing here waits, so the strategy routine must complete the buffer before it returns.
	if (!(bp->b_flags & B_DONE))
		throw std::logic_error("physio: strategy returned before the buffer was done");
	return (bp->b_flags & B_ERROR) ? bp->b_error : 0;
}

} // namespace vx
