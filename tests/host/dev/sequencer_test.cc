// The sequencer over a fake MIDI layer: the MIDI bytes each event produces, running
// status, system-exclusive chunks and patches, the old event format, the division timer,
// the queues with their blocking, input events, and SIGIO kept by process id.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "machine/standin_rnd_dev.h"
#include "rnd_dev_fakes.h"
#include "sequencer_fake_midi.h"

#include "dev/sequencer.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/select.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "machine/intr.h"

using namespace vx;

// TearDown expects zero here once the device is closed, so a test that leaves an allocation behind
// fails.
extern int vxtest_malloc_live;

namespace vx {
/* The time of day exactly as set. */
void microtime(struct timeval *tv)
{
	*tv = vx::time;
}
}

namespace {

using Bytes = std::vector<uint8_t>;

// The minor can carry 0x80 beside the unit number: OpenRules opens 0x80 and reaches the same
// seqdevs[0], in the old event format.
vx::dev_t seqdev(int minor = 0) { return makedev(SEQUENCER_MAJOR, minor); }
// Tests read and set driver state directly through this reference, beside checking the bytes each
// unit was sent.
sequencer_softc &sc = seqdevs[0];

// One user transfer in a single segment. u points at iov and iov at bytes, all inside the same
// object, so a copied or moved Request would still refer to the first one. For a read, the size of
// b is the room offered.
struct Request {
	Bytes bytes;
	iovec iov;
	uio u;
	Request(const Bytes &b, uio_rw rw) : bytes(b)
	{
		iov = {bytes.data(), (uint32_t)bytes.size()};
		u = {&iov, 1, 0, (uint32_t)bytes.size(), UIO_SYSSPACE, rw, nullptr};
	}
};

// Builds one eight-byte event, with zeros after the given values. At most eight values may be
// passed.
Bytes ev(std::initializer_list<int> b)
{
	Bytes e(8, 0);
	size_t i = 0;
	for (int x : b)
		e[i++] = (uint8_t)x;
	return e;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
	Bytes r;
	for (const Bytes &p : parts)
		r.insert(r.end(), p.begin(), p.end());
	return r;
}

// The parameter goes into bytes 4 to 7, lowest byte first whatever the host's order: 0x1234
// becomes 0x34, 0x12, 0, 0.
Bytes timer_ev(int cmd, uint32_t parm)
{
	return ev({0x81, cmd, 0, 0, (int)(parm & 0xff), (int)((parm >> 8) & 0xff),
	    (int)((parm >> 16) & 0xff), (int)(parm >> 24)});
}

// Moves the clock that microtime() returns. A test that passes the end of a wait this way then
// calls seq_timeout() itself.
void set_time(int sec, int usec)
{
	vx::time = {sec, usec};
}

class Sequencer : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The static initializer runs callout_startup() once per process, not once per test.
		static bool once = (callout_startup(), true);
		(void)once;
		vxhost::reset();
		vxhost::rnd_dev_standin_reset();
		devfake::services_reset();
		midifake::reset(1);
		midifake::units()[0].props = 0x2;	/* can input */
		set_time(5000, 0);
		// Attached last, after the fakes and the clock have been put back to a known state. One
		// sequencer is attached, so only unit 0 exists.
		sequencerattach(1);
	}
	void TearDown() override
	{
		if (sc.isopen) {
			// Closing drains queued output, and nothing fires the timer here. A sleep that reports
			// a timeout ends the drain, so a test may finish with a wait still pending.
			vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
				return EWOULDBLOCK;
			});
			sequencerclose(seqdev(), FREAD | FWRITE, 0, nullptr);
		}
		// Checked after the close, so memory held only while the device is open does not count.
		EXPECT_EQ(0, vxtest_malloc_live);
	}
	// Opens as process 100 and discards what the open itself sent to unit 0. The recorded last_cmd
	// is left as it was, so tests that expect a first status byte set it to 0 themselves.
	int open(int minor = 0, int flags = FREAD | FWRITE)
	{
		int e = sequenceropen(seqdev(minor), flags, 0, devfake::lwp_of(100));
		if (e == 0 && !midifake::units().empty())
			midifake::units()[0].out.clear();	/* the reset sequence */
		return e;
	}
	// left receives the number of bytes the driver did not take, on failure as well as on success.
	int write(const Bytes &b, int ioflag = 0, uint32_t *left = nullptr)
	{
		Request r(b, UIO_WRITE);
		int e = sequencerwrite(seqdev(), &r.u, ioflag);
		if (left)
			*left = r.u.uio_resid;
		return e;
	}
	// Hands one event to the driver by ioctl and returns that event's own error, which a write
	// would hide. The copy is needed because the ioctl argument is not const.
	int exec(const Bytes &e)
	{
		Bytes copy = e;
		return sequencerioctl(seqdev(), SEQUENCER_OUTOFBAND, (caddr_t)copy.data(), 0, nullptr);
	}
	// v is both argument and result: the driver may replace the value passed in with the one it
	// settled on.
	int ioctl(u_long cmd, int *v) { return sequencerioctl(seqdev(), cmd, (caddr_t)v, 0, nullptr); }
	Bytes &out(int unit = 0) { return midifake::units()[unit].out; }
	// The room for 300 events exceeds SEQ_MAXQ, so one call can empty the input queue. By default
	// an empty queue gives an error instead of a sleep. The result is cut to what was moved: two
	// events leave 2384 of 2400 bytes, so 16 are returned.
	Bytes read_all(int *error = nullptr, int ioflag = IO_NDELAY)
	{
		Request r(Bytes(8 * 300, 0), UIO_READ);
		int e = sequencerread(seqdev(), &r.u, ioflag);
		if (error)
			*error = e;
		r.bytes.resize(r.bytes.size() - r.u.uio_resid);
		return r.bytes;
	}
};

TEST_F(Sequencer, OpenRules)
{
	EXPECT_EQ(ENXIO, sequenceropen(seqdev(1), FREAD, 0, nullptr));
	EXPECT_EQ(0, open());
	EXPECT_EQ(EBUSY, open());
	EXPECT_EQ(SEQ_NEW, sc.mode);
	EXPECT_TRUE(midifake::units()[0].open);
	EXPECT_EQ(0, sequencerclose(seqdev(), 0, 0, nullptr));
	EXPECT_FALSE(midifake::units()[0].open);
	EXPECT_EQ(0, open(0x80));
	EXPECT_EQ(SEQ_OLD, sc.mode);
	// The switch table must lead to the same open routine that the tests call directly.
	EXPECT_EQ(&sequenceropen, sequencer_cdevsw.d_open);
}

TEST_F(Sequencer, OpenResetsEveryChannelWithRunningStatus)
{
	// The reset also clears the input capability that SetUp gave to unit 0.
	midifake::reset(2);
	midifake::units()[1].open_error = EIO;	/* skipped */
	// Called directly, because the open() helper would clear the very bytes examined here.
	ASSERT_EQ(0, sequenceropen(seqdev(), FWRITE, 0, nullptr));
	// A unit that fails to open does not fail the sequencer's open; it is left out of the count.
	EXPECT_EQ(1, sc.nmidi);
	const Bytes &o = out(0);
	ASSERT_EQ(16u * 8u, o.size());
	/* All notes off, reset controllers (status omitted), pitch bend centre. */
	Bytes ch0 = {0xb0, 123, 0, 121, 0, 0xe0, 0x00, 0x40};
	Bytes ch15 = {0xbf, 123, 0, 121, 0, 0xef, 0x00, 0x40};
	EXPECT_EQ(ch0, Bytes(o.begin(), o.begin() + 8));
	EXPECT_EQ(ch15, Bytes(o.end() - 8, o.end()));
	EXPECT_TRUE(midifake::units()[1].out.empty());
}

TEST_F(Sequencer, EventEncoding)
{
	ASSERT_EQ(0, open());
	// Multi-byte values in events have the lowest byte first. Pitch bend centre 0x00, 0x20 is
	// 0x2000, sent as seven-bit halves 0x00 and 0x40, and the top value 0x3fff gives 0x7f twice. A
	// note on with velocity 0 leaves as a note off, 0x82, with velocity 64.
	const struct { const char *what; Bytes event; int error; Bytes midi; } cases[] = {
		{"note on", ev({0x93, 0, 0x90, 2, 60, 100}), 0, {0x92, 60, 100}},
		{"note on, velocity 0", ev({0x93, 0, 0x90, 2, 60, 0}), 0, {0x82, 60, 64}},
		{"note off", ev({0x93, 0, 0x80, 2, 60, 16}), 0, {0x82, 60, 16}},
		{"velocity clamped", ev({0x93, 0, 0x90, 0, 60, 200}), 0, {0x90, 60, 127}},
		{"key pressure", ev({0x93, 0, 0xa0, 1, 60, 32}), 0, {0xa1, 60, 32}},
		{"key pressure too high", ev({0x93, 0, 0xa0, 1, 60, 200}), EINVAL, {}},
		{"note out of range", ev({0x93, 0, 0x90, 0, 128, 1}), EINVAL, {}},
		{"channel out of range", ev({0x93, 0, 0x90, 16, 60, 1}), EINVAL, {}},
		{"not a voice command", ev({0x93, 0, 0xb0, 0, 60, 1}), EINVAL, {}},
		{"program", ev({0x92, 0, 0xc0, 3, 5}), 0, {0xc3, 5}},
		{"program out of range", ev({0x92, 0, 0xc0, 3, 130}), EINVAL, {}},
		{"channel pressure", ev({0x92, 0, 0xd0, 3, 64}), 0, {0xd3, 64}},
		{"controller", ev({0x92, 0, 0xb0, 1, 7, 0, 0x64, 0x01}), 0, {0xb1, 7, 0x64}},
		{"controller above 127 ignored", ev({0x92, 0, 0xb0, 1, 200, 0, 1}), 0, {}},
		{"controller channel above 15 ignored", ev({0x92, 0, 0xb0, 16, 7, 0, 1}), 0, {}},
		{"pitch bend centre", ev({0x92, 0, 0xe0, 0, 0, 0, 0x00, 0x20}), 0, {0xe0, 0x00, 0x40}},
		{"pitch bend top", ev({0x92, 0, 0xe0, 0, 0, 0, 0xff, 0x3f}), 0, {0xe0, 0x7f, 0x7f}},
		{"not a common command", ev({0x92, 0, 0x90, 0, 0}), EINVAL, {}},
		{"put byte", ev({0x05, 0xf8, 0}), 0, {0xf8}},
		{"put byte, no such device", ev({0x05, 0xf8, 1}), ENXIO, {}},
		{"voice, no such device", ev({0x93, 1, 0x90, 0, 60, 1}), ENXIO, {}},
		{"common, no such device", ev({0x92, 9, 0xc0, 0, 1}), ENXIO, {}},
		{"sysex, no such device", ev({0x94, 1, 1, 2}), ENXIO, {}},
		{"local event", ev({0x80, 0}), EINVAL, {}},
		{"unknown command", ev({0x99}), EINVAL, {}},
		{"unknown timer command", timer_ev(7, 0), EINVAL, {}},
	};
	for (const auto &c : cases) {
		out().clear();
		// Without this, running status would tie the cases together: the second and third both
		// send 0x82, so the third would lose its status byte.
		sc.devs[0]->last_cmd = 0;
		EXPECT_EQ(c.error, exec(c.event)) << c.what;
		// Compared for failing events too: a refused event must not have sent part of a message.
		EXPECT_EQ(c.midi, out()) << c.what;
	}
}

TEST_F(Sequencer, RunningStatus)
{
	ASSERT_EQ(0, open());
	sc.devs[0]->last_cmd = 0;
	exec(ev({0x93, 0, 0x90, 0, 60, 100}));
	exec(ev({0x93, 0, 0x90, 0, 62, 100}));	/* same status: omitted */
	exec(ev({0x93, 0, 0x90, 1, 64, 100}));	/* another channel: sent */
	// The last status is already 0x91, yet a raw byte is never left out. The next note on channel
	// 1 then omits its status.
	exec(ev({0x05, 0x90 | 1, 0}));		/* raw byte: sent, and recorded */
	exec(ev({0x93, 0, 0x90, 1, 65, 100}));
	// With 0x40 recorded, the following note no longer matches and must send 0x91 again.
	exec(ev({0x05, 0x40, 0}));		/* a data byte is recorded as well */
	exec(ev({0x93, 0, 0x90, 1, 66, 100}));
	EXPECT_EQ(Bytes({0x90, 60, 100, 62, 100, 0x91, 64, 100, 0x91, 65, 100, 0x40,
	    0x91, 66, 100}), out());
}

TEST_F(Sequencer, SystemExclusiveChunks)
{
	ASSERT_EQ(0, open());
	// A chunk carries up to six data bytes. The first of a message gets 0xf0 put before it, and as
	// this one is full and does not end in 0xf7, the message stays open.
	EXPECT_EQ(0, exec(ev({0x94, 0, 0x43, 0x10, 0x4c, 0x00, 0x00, 0x7e})));
	EXPECT_EQ(1, sc.doingsysex);
	// Everything before the 0xff is sent, including the 0xf7, and the 0x11 bytes after it are not.
	EXPECT_EQ(0, exec(ev({0x94, 0, 0x00, 0xf7, 0xff, 0x11, 0x11, 0x11})));	/* ends at 0xff */
	EXPECT_EQ(0, sc.doingsysex);
	// The previous message has ended, so this chunk gets its own 0xf0. Its last byte closes the
	// message without a 0xff.
	EXPECT_EQ(0, exec(ev({0x94, 0, 1, 2, 3, 4, 5, 0xf7})));	/* full chunk ending in 0xf7 */
	EXPECT_EQ(0, sc.doingsysex);
	EXPECT_EQ(Bytes({0xf0, 0x43, 0x10, 0x4c, 0x00, 0x00, 0x7e, 0x00, 0xf7,
	    0xf0, 1, 2, 3, 4, 5, 0xf7}), out());
}

TEST_F(Sequencer, PatchUpload)
{
	ASSERT_EQ(0, open());
	// The patch data follows an eight-byte header, and 0xf7 is added when the data does not end
	// with it. A length larger than the write is cut to what is there, two bytes in the third
	// case. left shows how far a refusal got: a bad key or device leaves both data bytes, while a
	// wrong first byte has already been taken, leaving one.
	const struct { const char *what; Bytes write; int error; Bytes midi; uint32_t left; } cases[] = {
		{"whole patch", cat({ev({0xfd, 0x05, 0, 0, 6}), {0xf0, 0x43, 0x12, 0x00, 0x7f, 0x01}}),
		    0, {0xf0, 0x43, 0x12, 0x00, 0x7f, 0x01, 0xf7}, 0},
		{"stops at a status byte, drops the rest",
		    cat({ev({0xfd, 0x05, 0, 0, 100}), {0xf0, 1, 2, 0xf7, 5, 5}, ev({0x05, 0xf8, 0})}),
		    0, {0xf0, 1, 2, 0xf7}, 0},
		{"length beyond the write", cat({ev({0xfd, 0x05, 0, 0, 0xff, 0xff}), {0xf0, 9}}),
		    0, {0xf0, 9, 0xf7}, 0},
		{"wrong key", cat({ev({0xfd, 0x06, 0, 0, 2}), {0xf0, 1}}), EINVAL, {}, 2},
		{"no such device", cat({ev({0xfd, 0x05, 1, 0, 2}), {0xf0, 1}}), ENXIO, {}, 2},
		{"not a system-exclusive message", cat({ev({0xfd, 0x05, 0, 0, 2}), {0x41, 1}}),
		    EINVAL, {}, 1},
		{"no data", ev({0xfd, 0x05, 0, 0, 2}), EINVAL, {}, 0},
	};
	for (const auto &c : cases) {
		out().clear();
		uint32_t left = 99;
		EXPECT_EQ(c.error, write(c.write, 0, &left)) << c.what;
		EXPECT_EQ(c.midi, out()) << c.what;
		EXPECT_EQ(c.left, left) << c.what;
	}
}

TEST_F(Sequencer, WriteTakesWholeEventsOnly)
{
	ASSERT_EQ(0, open());
	uint32_t left = 0;
	// Eleven bytes hold one whole event; the three after it stay with the caller.
	Bytes w = cat({ev({0x93, 0, 0x90, 0, 60, 100}), {1, 2, 3}});
	EXPECT_EQ(0, write(w, 0, &left));
	EXPECT_EQ(3u, left);
	EXPECT_EQ(Bytes({0x90, 60, 100}), out());
	/* A failing event is dropped silently: the write succeeds. */
	EXPECT_EQ(0, write(ev({0x93, 3, 0x90, 0, 60, 100})));
}

TEST_F(Sequencer, OldFormatEvents)
{
	ASSERT_EQ(0, open(0x80));
	// Makes the first note send its status whatever the open last sent.
	sc.devs[0]->last_cmd = 0;
	// An old event has four bytes, but one that starts with a byte such as 0x92 or 0x93 takes four
	// more. The last entry has only its first four, and the zero left below shows that even those
	// are consumed.
	Bytes w = {
		1, 2, 60, 100,			/* note on */
		0, 2, 60, 10,			/* note off of the same note */
		3, 1, 5, 0,			/* program change */
		5, 0xf8, 0, 0,			/* put byte */
		6, 0, 0, 0,			/* no new form: skipped */
		0x93, 0, 0x90, 0, 0x40, 0x20, 0, 0,	/* a new event inside the old stream */
		0x94, 0, 1, 2, 3, 4, 5, 6,	/* refused after its four more bytes */
		0x92, 0, 0xc0, 0,		/* too short for its second half: skipped */
	};
	uint32_t left = 99;
	EXPECT_EQ(0, write(w, 0, &left));
	EXPECT_EQ(0u, left);
	EXPECT_EQ(Bytes({0x92, 60, 100, 0x82, 60, 10, 0xc1, 5, 0xf8, 0x90, 0x40, 0x20}), out());

	/* Wait and timer reset become timer events: a wait of 150 divisions is 1.5 s. */
	out().clear();
	// A timer reset, a wait until division 150 and a note on. The note stays queued behind the
	// wait, so nothing is sent.
	EXPECT_EQ(0, write({4, 0, 0, 0, 2, 150, 0, 0, 1, 0, 60, 100}));
	EXPECT_EQ(150, sc.timer.last);
	EXPECT_EQ(1, sc.timeout);
	EXPECT_TRUE(out().empty());

	int e = 0;
	read_all(&e);
	EXPECT_EQ(EINVAL, e);	/* the old format cannot read */
}

TEST_F(Sequencer, TimerWaitHoldsLaterEvents)
{
	ASSERT_EQ(0, open());
	EXPECT_EQ(0, write(cat({timer_ev(TMR_WAIT_ABS, 100), ev({0x93, 0, 0x90, 0, 60, 100})})));
	/* 100 divisions at tempo 60 and timebase 100: one second, 101 ticks away. */
	EXPECT_TRUE(out().empty());
	// The wait itself has left the queue and become the running timeout; only the note remains.
	EXPECT_EQ(1u, sc.outq.count);
	EXPECT_TRUE(callout_pending(&sc.sc_callout));
	// One second is 100 ticks here; the extra tick keeps the wait from ending early when the
	// current tick is already partly over.
	EXPECT_EQ(101, sc.sc_callout.c_time - hardclock_ticks);

	set_time(5001, 0);
	// Stands in for the callout firing. The clock is now at division 100, so the wait is over and
	// the note plays.
	seq_timeout(&sc);
	EXPECT_EQ(Bytes({0x90, 60, 100}), out());
	EXPECT_EQ(0u, sc.outq.count);

	/* A wait whose time has passed does nothing; relative waits add up. */
	out().clear();
	EXPECT_EQ(0, write(cat({timer_ev(TMR_WAIT_ABS, 50), ev({0x05, 0xf8, 0})})));
	EXPECT_EQ(Bytes({0xf8}), out());
	// Counted from the last wait, 50, and not from the clock at 100: 50 + 120 = 170. That is still
	// ahead, so a timeout is pending.
	EXPECT_EQ(0, exec(timer_ev(TMR_WAIT_REL, 120)));
	EXPECT_EQ(170, sc.timer.last);
	EXPECT_EQ(1, sc.timeout);
}

TEST_F(Sequencer, TimerControl)
{
	ASSERT_EQ(0, open());
	// The rows depend on their order, since each leaves its setting for the next. The control rate
	// is tempo times timebase over 60: first 60 * 100 / 60 = 100, and 200 once the tempo is 120;
	// the value passed in is ignored. Out-of-range requests are clamped, the timebase to 1 through
	// 10000 and the tempo to 8 through 250.
	const struct { u_long cmd; int in, out; } cases[] = {
		{SEQUENCER_CTRLRATE, 0, 100},
		{SEQUENCER_TMR_TIMEBASE, 0, 1},
		{SEQUENCER_TMR_TIMEBASE, 20000, 10000},
		{SEQUENCER_TMR_TIMEBASE, 100, 100},
		{SEQUENCER_TMR_TEMPO, 300, 250},
		{SEQUENCER_TMR_TEMPO, 1, 8},
		{SEQUENCER_TMR_TEMPO, 120, 120},
		{SEQUENCER_CTRLRATE, 7, 200},
		{SEQUENCER_TMR_SOURCE, 0, 1},
	};
	for (const auto &c : cases) {
		int v = c.in;
		EXPECT_EQ(0, ioctl(c.cmd, &v)) << std::hex << c.cmd;
		EXPECT_EQ(c.out, v) << std::hex << c.cmd << " " << std::dec << c.in;
	}
	// 60000000 microseconds a minute over 120 * 100 divisions is 5000.
	EXPECT_EQ(5000, sc.timer.usperdiv);
	/* The tempo event has a wider range than the request. */
	EXPECT_EQ(0, exec(timer_ev(TMR_TEMPO, 300)));
	EXPECT_EQ(300, sc.timer.tempo);
	EXPECT_EQ(2000, sc.timer.usperdiv);

	int v = 0;
	// The assignment stores 60 before v's address is passed. Divisions are 10 ms again, so the
	// half second below reads as 50.
	EXPECT_EQ(0, ioctl(SEQUENCER_TMR_TEMPO, &(v = 60)));
	set_time(5000, 500000);
	EXPECT_EQ(0, ioctl(SEQUENCER_GETTIME, &v));
	EXPECT_EQ(50, v);
	/* Stopped for two seconds, then continued: the pause does not count. */
	EXPECT_EQ(0, ioctl(SEQUENCER_TMR_STOP, &v));
	set_time(5002, 500000);
	EXPECT_EQ(0, ioctl(SEQUENCER_TMR_CONTINUE, &v));
	EXPECT_EQ(0, ioctl(SEQUENCER_GETTIME, &v));
	EXPECT_EQ(50, v);
	// Unlike continue, start begins again at division 0.
	EXPECT_EQ(0, ioctl(SEQUENCER_TMR_START, &v));
	EXPECT_EQ(0, ioctl(SEQUENCER_GETTIME, &v));
	EXPECT_EQ(0, v);
	EXPECT_EQ(0, ioctl(SEQUENCER_TMR_METRONOME, &v));
	EXPECT_EQ(0, ioctl(FIONBIO, &v));
	EXPECT_EQ(EINVAL, ioctl(0xc0045499, &v));
}

TEST_F(Sequencer, DeviceQueries)
{
	midifake::reset(2);
	midifake::units()[1].props = 0x2;
	ASSERT_EQ(0, sequenceropen(seqdev(), FREAD | FWRITE, 0, nullptr));
	int n = 0;
	EXPECT_EQ(0, ioctl(SEQUENCER_NRMIDIS, &n));
	EXPECT_EQ(2, n);
	EXPECT_EQ(0, ioctl(SEQUENCER_NRSYNTHS, &n));
	EXPECT_EQ(2, n);

	synth_info si = {};
	// device is the input that selects the unit; the other fields are filled in by the driver.
	si.device = 1;
	EXPECT_EQ(0, sequencerioctl(seqdev(), SEQUENCER_INFO, (caddr_t)&si, 0, nullptr));
	EXPECT_STREQ("midi1", si.name);
	EXPECT_EQ(2, si.synth_type);
	EXPECT_EQ(0, si.synth_subtype);
	EXPECT_EQ(128, si.nr_voices);
	EXPECT_EQ(128, si.instr_bank_size);
	// Comes from the unit's props of 0x2. Unit 0 has none since the reset, so it reports 0 below.
	EXPECT_EQ(0x4u, si.capabilities);
	si.device = 0;
	EXPECT_EQ(0, sequencerioctl(seqdev(), SEQUENCER_INFO, (caddr_t)&si, 0, nullptr));
	EXPECT_EQ(0u, si.capabilities);
	for (int bad : {2, -1}) {
		si.device = bad;
		EXPECT_EQ(EINVAL, sequencerioctl(seqdev(), SEQUENCER_INFO, (caddr_t)&si, 0, nullptr));
	}

	// The threshold is in bytes and the mark in events: 256 - 800 / 8 = 156. The result is kept
	// within 1 and 256, so 4096, which would give -256, becomes 1, and -80 becomes 256.
	const struct { int value, lowat; } thresholds[] = {{800, 156}, {0, 256}, {4096, 1}, {-80, 256}};
	for (const auto &t : thresholds) {
		int v = t.value;
		EXPECT_EQ(0, ioctl(SEQUENCER_THRESHOLD, &v));
		EXPECT_EQ(t.lowat, sc.lowat) << t.value;
	}
}

TEST_F(Sequencer, FullQueueBlocksTheWriter)
{
	ASSERT_EQ(0, open());
	/* Without a pending wait, 256 events play at once. */
	Bytes many;
	for (int i = 0; i < SEQ_MAXQ; i++)
		many = cat({many, ev({0x05, 0xf8, 0})});
	EXPECT_EQ(0, write(many));
	EXPECT_EQ((size_t)SEQ_MAXQ, out().size());

	/* Behind a wait they queue; the 257th finds the queue full. */
	EXPECT_EQ(0, write(cat({timer_ev(TMR_WAIT_ABS, 100), many})));
	EXPECT_EQ((u_int)SEQ_MAXQ, sc.outq.count);
	uint32_t left = 0;
	EXPECT_EQ(EWOULDBLOCK, write(ev({0x05, 0xfe, 0}), IO_NDELAY, &left));
	// The event's bytes were already taken from the caller when the full queue refused it.
	EXPECT_EQ(0u, left);
	EXPECT_TRUE(vxhost::sleeps().empty());

	/* Blocking: the timer fires while the writer sleeps and plays the queue. */
	out().clear();
	// The script runs in place of the sleep, so what it does happens while the writer is blocked.
	// Returning 0 means an ordinary wake-up.
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) {
		EXPECT_EQ(&sc.wchan, chan);
		EXPECT_EQ(0x120, pri);
		EXPECT_STREQ("seq_wr", wmesg);
		/* Tested and flagged with the timer's level raised: its wake-up is not lost. */
		EXPECT_EQ(0u, vxhost::status() & ipl_sr_bits[IPL_BIO]);
		set_time(5001, 0);
		seq_timeout(&sc);
		return 0;
	});
	EXPECT_EQ(0, write(ev({0x05, 0xfe, 0})));
	EXPECT_EQ(0xff00u, vxhost::status() & 0xff00);	/* the level is restored */
	EXPECT_EQ(1u, vxhost::sleeps().size());
	// The 256 queued events plus the writer's own, which must come last to keep the order.
	EXPECT_EQ((size_t)SEQ_MAXQ + 1, out().size());
	EXPECT_EQ(0xfe, out().back());
	EXPECT_EQ(&sc.wchan, vxhost::wakeups().back());
}

TEST_F(Sequencer, SyncDrainsAndCloseStopsTheTimer)
{
	ASSERT_EQ(0, open());
	EXPECT_EQ(0, write(cat({timer_ev(TMR_WAIT_ABS, 100), ev({0x05, 0xf8, 0})})));
	// Draining sleeps with a limit of 60 seconds, so a queue that never empties cannot hold the
	// caller forever.
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int timo) {
		EXPECT_STREQ("seq_dr", wmesg);
		EXPECT_EQ(60 * hz, timo);
		EXPECT_EQ(0u, vxhost::status() & ipl_sr_bits[IPL_BIO]);
		set_time(5001, 0);
		seq_timeout(&sc);
		return 0;
	});
	int v = 0;
	EXPECT_EQ(0, ioctl(SEQUENCER_SYNC, &v));
	EXPECT_EQ(Bytes({0xf8}), out());

	/* Close with a wait pending: the drain times out, the callout is stopped. */
	EXPECT_EQ(0, write(cat({timer_ev(TMR_WAIT_ABS, 1000), ev({0x05, 0xf8, 0})})));
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EWOULDBLOCK; });
	EXPECT_EQ(0, sequencerclose(seqdev(), 0, 0, nullptr));
	// A callout left running would fire on a closed device.
	EXPECT_FALSE(callout_pending(&sc.sc_callout));
	EXPECT_EQ(0, sc.isopen);
	EXPECT_FALSE(midifake::units()[0].open);
}

TEST_F(Sequencer, SyncIsANoOpForReaders)
{
	ASSERT_EQ(0, open(0, FREAD));
	// Only the count is faked; no event stands behind it.
	sc.outq.count = 1;	/* would need a drain */
	int v = 0;
	EXPECT_EQ(0, ioctl(SEQUENCER_SYNC, &v));
	EXPECT_TRUE(vxhost::sleeps().empty());
	// Undone before TearDown closes the device, which would otherwise find output to drain.
	sc.outq.count = 0;
}

TEST_F(Sequencer, InputBecomesTimeStampedEvents)
{
	ASSERT_EQ(0, open());
	seq_midi_dev *md = sc.devs[0];
	// 250000 microseconds at 10000 a division.
	set_time(5000, 250000);			/* 25 divisions */
	// Input mirrors output: a note on with velocity 0 is read back as a note off with velocity 64.
	const uint8_t noteon0[] = {0x90, 60, 0};
	midiseq_in(md, noteon0, 3);
	const uint8_t ctl[] = {0xb2, 7, 100};
	midiseq_in(md, ctl, 3);			/* same division: no second stamp */
	// Division 30 differs from the last stamp, so a new wait event goes before the bend.
	set_time(5000, 300000);
	// The seven-bit halves join to 0x40 * 128 + 1 = 0x2001, stored in the event as 0x01, 0x20.
	const uint8_t bend[] = {0xe0, 0x01, 0x40};
	midiseq_in(md, bend, 3);
	const uint8_t pgm[] = {0xc5, 9};
	midiseq_in(md, pgm, 2);
	const uint8_t clock[] = {0xf8, 0};
	// Only the first byte is passed; the length is 1.
	midiseq_in(md, clock, 1);		/* system message: ignored */
	const uint8_t stray[] = {0x40, 0x40};
	midiseq_in(md, stray, 2);		/* data without status: ignored */

	int e = -1;
	Bytes got = read_all(&e);
	EXPECT_EQ(0, e);
	Bytes want = cat({
		timer_ev(TMR_WAIT_ABS, 25),
		ev({0x93, 0, 0x80, 0, 60, 64}),
		ev({0x92, 0, 0xb0, 2, 7, 0, 100, 0}),
		timer_ev(TMR_WAIT_ABS, 30),
		ev({0x92, 0, 0xe0, 0, 0, 0, 0x01, 0x20}),
		ev({0x92, 0, 0xc0, 5, 9}),
	});
	EXPECT_EQ(want, got);
	EXPECT_EQ(&sc.rsel, devfake::services().selwakeups.back());
}

TEST_F(Sequencer, ReadWaitsAndEchoes)
{
	ASSERT_EQ(0, open());
	int e = 0;
	EXPECT_TRUE(read_all(&e).empty());
	EXPECT_EQ(EWOULDBLOCK, e);

	// Stands for input arriving while the reader sleeps: after the wake-up the reader must look at
	// the queue again and find the echo.
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) {
		EXPECT_EQ(&sc.rchan, chan);
		EXPECT_EQ(0x120, pri);
		EXPECT_STREQ("seq rd", wmesg);
		exec(timer_ev(TMR_ECHO, 0x1234));	/* the echo is queued as input */
		return 0;
	});
	EXPECT_EQ(timer_ev(TMR_ECHO, 0x1234), read_all(&e, 0));
	EXPECT_EQ(0, e);

	// An interrupted sleep ends the read with the sleep's own error.
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EINTR; });
	read_all(&e, 0);
	EXPECT_EQ(EINTR, e);
}

TEST_F(Sequencer, InputQueueOverflowDrops)
{
	ASSERT_EQ(0, open());
	// Echoes 0 to 255 fill the queue; the 44 after them are refused with ENOMEM.
	for (int i = 0; i < 300; i++)
		EXPECT_EQ(i < SEQ_MAXQ ? 0 : ENOMEM, exec(timer_ev(TMR_ECHO, (uint32_t)i)));
	EXPECT_EQ((u_int)SEQ_MAXQ, sc.inq.count);
	Bytes got = read_all();
	EXPECT_EQ(8u * SEQ_MAXQ, got.size());
	// The last event read is 255, so overflow drops the newest events and keeps those already
	// queued.
	EXPECT_EQ(timer_ev(TMR_ECHO, 255), Bytes(got.end() - 8, got.end()));
}

TEST_F(Sequencer, SigioOwnerIsAProcessId)
{
	ASSERT_EQ(0, open());
	int on = 1, off = 0;
	EXPECT_EQ(0, sequencerioctl(seqdev(), FIOASYNC, (caddr_t)&on, 0, devfake::lwp_of(42)));
	EXPECT_EQ(42, sc.async);
	// A second process cannot take over the ownership, while the owner may ask again.
	EXPECT_EQ(EBUSY, sequencerioctl(seqdev(), FIOASYNC, (caddr_t)&on, 0, devfake::lwp_of(43)));
	EXPECT_EQ(0, sequencerioctl(seqdev(), FIOASYNC, (caddr_t)&on, 0, devfake::lwp_of(42)));

	auto &svc = devfake::services();
	exec(timer_ev(TMR_ECHO, 1));
	EXPECT_EQ(std::vector<devfake::Signal>({{42, 23}}), svc.delivered);

	/* The process is gone: the pid is looked up at posting time and finds nobody. */
	svc.live.erase(42);
	exec(timer_ev(TMR_ECHO, 2));
	EXPECT_EQ(1u, svc.delivered.size());
	EXPECT_EQ(std::vector<devfake::Signal>({{42, 23}}), svc.undeliverable);

	/* Writers below the low-water mark are signalled too. */
	svc.live.insert(42);
	EXPECT_EQ(0, write(cat({timer_ev(TMR_WAIT_ABS, 100), ev({0x05, 0xf8, 0})})));
	set_time(5001, 0);
	// Playing the byte empties the queue, which brings it below the mark and signals the owner a
	// second time.
	seq_timeout(&sc);
	EXPECT_EQ(2u, svc.delivered.size());

	EXPECT_EQ(0, sequencerioctl(seqdev(), FIOASYNC, (caddr_t)&off, 0, devfake::lwp_of(43)));
	EXPECT_EQ(0, sc.async);
	exec(timer_ev(TMR_ECHO, 3));
	EXPECT_EQ(2u, svc.delivered.size());

	/* Close forgets the owner: a later user of the device never signals it. */
	EXPECT_EQ(0, sequencerioctl(seqdev(), FIOASYNC, (caddr_t)&on, 0, devfake::lwp_of(42)));
	read_all();
	EXPECT_EQ(0, sequencerclose(seqdev(), 0, 0, nullptr));
	EXPECT_EQ(0, sc.async);
	ASSERT_EQ(0, open());
	exec(timer_ev(TMR_ECHO, 4));
	// Both lists must keep their lengths, as a signal to a stale owner would show up in one or the
	// other.
	EXPECT_EQ(2u, svc.delivered.size());
	EXPECT_EQ(1u, svc.undeliverable.size());
}

TEST_F(Sequencer, PollAndEventNotes)
{
	ASSERT_EQ(0, open());
	const int rd = POLLIN | POLLRDNORM, wr = POLLOUT | POLLWRNORM;
	lwp *l = devfake::lwp_of(7);
	// Only writing is possible, so the caller is recorded for the read side alone.
	EXPECT_EQ(wr, sequencerpoll(seqdev(), rd | wr, l));
	ASSERT_EQ(1u, devfake::services().selrecords.size());
	EXPECT_EQ(&sc.rsel, devfake::services().selrecords[0]);

	struct knote rk = {}, wk = {}, bad = {};
	rk.kn_kevent.filter = EVFILT_READ;
	wk.kn_kevent.filter = EVFILT_WRITE;
	bad.kn_kevent.filter = -3;
	EXPECT_EQ(0, sequencerkqfilter(seqdev(), &rk));
	EXPECT_EQ(0, sequencerkqfilter(seqdev(), &wk));
	EXPECT_EQ(1, sequencerkqfilter(seqdev(), &bad));
	// The filter functions are called by hand, as the event layer would do to ask whether a note
	// is ready.
	EXPECT_EQ(0, rk.kn_filtops->f_event(&rk, 0));
	EXPECT_EQ(1, wk.kn_filtops->f_event(&wk, 0));
	EXPECT_EQ(8, wk.kn_kevent.data);

	exec(timer_ev(TMR_ECHO, 1));
	EXPECT_EQ(rd | wr, sequencerpoll(seqdev(), rd | wr, l));
	// Queued input activates the read note and not the write note.
	ASSERT_EQ(1u, vxhost::rnd_dev_standin().knote_active.size());
	EXPECT_EQ(&rk, vxhost::rnd_dev_standin().knote_active[0]);
	// The amount is in bytes: one queued event is 8.
	EXPECT_EQ(8, rk.kn_kevent.data);

	/* A queue at the low-water mark is not writable. */
	sc.lowat = 1;
	EXPECT_EQ(0, write(cat({timer_ev(TMR_WAIT_ABS, 100), ev({0x05, 0xf8, 0})})));
	EXPECT_EQ(0, sequencerpoll(seqdev(), wr, l));
	EXPECT_EQ(&sc.wsel, devfake::services().selrecords.back());
	EXPECT_EQ(0, wk.kn_filtops->f_event(&wk, 0));

	// The notes are locals of this test, so they must leave the lists before it returns; TearDown
	// still uses the device afterwards.
	rk.kn_filtops->f_detach(&rk);
	wk.kn_filtops->f_detach(&wk);
	EXPECT_EQ(nullptr, sc.rsel.sel_klist);
	EXPECT_EQ(nullptr, sc.wsel.sel_klist);
}

} // namespace
