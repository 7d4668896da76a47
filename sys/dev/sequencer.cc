// The sequencer: event queues, the division timer, the event interpreter and the MIDI
// byte encoding it produces for each unit the MIDI layer reports.
#include "dev/midi_if.h"
#include "dev/sequencer.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/sigio.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "lib/kernel-support/byteorder.h"
#include "machine/intr.h"

// Written events wait in outq; seq_startoutput takes them one at a time through seq_do_command,
// which writes MIDI bytes or acts on the timer. A wait event sets timeout and arms the callout,
// and playing stops until seq_timeout clears the flag and resumes. Input runs the other way:
// midiseq_in builds an event, seq_event_intr stamps it, and seq_queue_input puts it on inq for
// sequencerread. Both paths share the one seqdevs entry, so events are added and removed at
// splbio. Open fills devs and sets usperdiv, which the later calls rely on.
KERNEL_BEGIN

struct sequencer_softc seqdevs[1];

namespace {

constexpr int SEQ_WAIT_PRI = PWAIT | PCATCH;	/* 0x120 */

/* ---- queues, touched at ipl_bio ---- */

bool q_full(const struct sequencer_queue *q) { return q->count >= (u_int)SEQ_MAXQ; }
bool q_empty(const struct sequencer_queue *q) { return q->count == 0; }

// The caller must have ruled out a full queue: with count at SEQ_MAXQ, in equals out, and this
// would overwrite the oldest event.
void
q_put(struct sequencer_queue *q, const struct seq_event_rec *ev)
{
	q->buf[q->in] = *ev;
	q->in = (q->in + 1) % SEQ_MAXQ;
	q->count++;
}

void
q_get(struct sequencer_queue *q, struct seq_event_rec *ev)
{
	*ev = q->buf[q->out];
	q->out = (q->out + 1) % SEQ_MAXQ;
	q->count--;
}

void
q_clear(struct sequencer_queue *q)
{
	q->in = q->out = q->count = 0;
}

/* ---- sleeping on a wait flag ---- */

int
seq_wait_timo(int *chan, const char *label, int timo)
{
	*chan = 1;
	// The flag goes up before the sleep so that seq_wake knows of a waiter. Callers hold splbio
	// from testing their condition to this point, and tsleep lets the level drop while asleep. A
	// signal or an expired timo gives a nonzero error; timo 0 sets no limit.
	int error = tsleep(chan, SEQ_WAIT_PRI, label != nullptr ? label : "seq", timo);
	*chan = 0;
	return error;
}

int
seq_wait(int *chan, const char *label)
{
	return seq_wait_timo(chan, label, 0);
}

void
seq_wake(int *chan)
{
	if (*chan) {
		*chan = 0;
		wakeup(chan);
	}
}

/*
 * SIGIO goes to the process registered by pid: it is looked up when the signal is
 * posted, so a registration never outlives its process as a dangling pointer.
 */
void
seq_notify(struct sequencer_softc *sc, struct select_info *sel)
{
	selwakeup(sel);
	knote(sel->sel_klist, 0);
	if (sc->async != 0)
		fownsignal(sc->async, SIGIO, 0, 0, nullptr);
}

/* ---- the timer ---- */

void
recompute_usperdiv(struct sequencer_timer *t)
{
	// Microseconds per division: tempo 60 and timebase 100 give 60000000 / 6000 = 10000. At the
	// highest clamped values, 360 and 10000, the result is still 16, so divisions_now has a
	// nonzero divisor. Call this after either factor changes.
	t->usperdiv = 60000000 / (t->tempo * t->timebase);
}

int
clamp(int v, int lo, int hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

/* Divisions since the timer's start. */
int
divisions_now(const struct sequencer_softc *sc)
{
	struct timeval now, d;
	microtime(&now);
	timersub(&now, &sc->timer.start, &d);
	int64_t us = (int64_t)d.tv_sec * 1000000 + d.tv_usec;
	// With usperdiv 10000, 2.5 seconds after start is division 250.
	return (int)(us / sc->timer.usperdiv);
}

void seq_startoutput(struct sequencer_softc *sc);
int seq_queue_input(struct sequencer_softc *sc, const struct seq_event_rec *ev);

// Carries out one timer command, from an event or from an ioctl. Only TMR_ECHO uses ev, so the
// start, stop and continue ioctls can pass null.
int
seq_timer(struct sequencer_softc *sc, int cmd, int parm, const struct seq_event_rec *ev)
{
	struct sequencer_timer *t = &sc->timer;
	struct timeval now;

	switch (cmd) {
	case TMR_WAIT_REL:
		parm = (int)((uint32_t)parm + (uint32_t)t->last);	/* wraps, as the u32 field does */
		[[fallthrough]];
	case TMR_WAIT_ABS: {
		// The absolute target is kept, so relative waits add up from the previous target and not
		// from the moment they are played: waits of 10 and 20 end at divisions 10 and 30, and
		// lateness does not accumulate.
		t->last = parm;
		// At 10000 microseconds per division, parm 150 is 1500000. Added to a start with tv_usec
		// 700000 that is 1 second and 1200000 microseconds, carried to 2 seconds and 200000. A
		// negative parm leaves a negative remainder, which the second branch borrows for.
		int64_t usec = (int64_t)parm * t->usperdiv;
		struct timeval when = t->start;
		int64_t sec = when.tv_sec + usec / 1000000;
		int64_t us = when.tv_usec + usec % 1000000;
		if (us >= 1000000) {
			us -= 1000000;
			sec++;
		} else if (us < 0) {
			us += 1000000;
			sec--;
		}
		when.tv_sec = (time_t)sec;
		when.tv_usec = (suseconds_t)us;
		int ticks = hzto(&when);
		// A target already past gives no ticks: timeout is not set here and seq_startoutput can go
		// straight on to the next event.
		if (ticks > 0) {
			if (ticks > 20 * hz)
				printf("seq_timer: funny ticks=%d, usec=%lld, parm=%d, tick=%ld\n",
				    ticks, (long long)usec, parm, (long)tick);
			// Set before the callout is armed, because seq_timeout clears it; in the other order
			// an early callout could leave the flag set with nothing to clear it.
			sc->timeout = 1;
			callout_reset(&sc->sc_callout, ticks, seq_timeout, sc);
		}
		return 0;
	}
	case TMR_START:
		microtime(&t->start);
		t->running = 1;
		return 0;
	case TMR_STOP:
		microtime(&t->stop);
		t->running = 0;
		return 0;
	case TMR_CONTINUE: {
		struct timeval d;
		microtime(&now);
		timersub(&now, &t->stop, &d);
		// Moves start forward by the length of the pause, so stopped time does not count: start 10
		// s, stop 14 s and continue at 20 s give start 16 s, and 4 s have elapsed, as at the stop.
		timeradd(&t->start, &d, &t->start);
		t->running = 1;
		return 0;
	}
	case TMR_TEMPO:
		t->tempo = clamp(parm, 8, 360);
		recompute_usperdiv(t);
		return 0;
	case TMR_ECHO:
		// The event goes back to the reader through inq, which tells it that playback has reached
		// this point.
		return seq_queue_input(sc, ev);
	case TMR_RESET:
		t->last = 0;
		microtime(&t->start);
		return 0;
	default:
		return EINVAL;
	}
}

/* ---- the MIDI side ---- */

int
midiseq_out(struct seq_midi_dev *md, const u_char *bf, int cc, bool running)
{
	// Running status: a status byte equal to the last one is left out, so a second note-on for the
	// same channel goes as two bytes. Callers passing false send everything and leave their first
	// byte in last_cmd; a data byte there is below 0x80 and matches no status, so the next channel
	// message goes out whole.
	if (running && md->last_cmd == bf[0]) {
		bf++;
		cc--;
	} else {
		md->last_cmd = bf[0];
	}
	return midi_writebytes(md->unit, const_cast<u_char *>(bf), cc);
}

bool chan_ok(int chan) { return chan >= 0 && chan <= 15; }
bool data_ok(int v) { return v >= 0 && v <= 127; }

int
midiseq_voice(struct seq_midi_dev *md, u_char status, int chan, int key, int vel)
{
	if (!chan_ok(chan) || !data_ok(key))
		return EINVAL;
	// Velocity is clamped, where a bad channel or key is refused: 200 goes out as 127.
	u_char bf[3] = { (u_char)(status | chan), (u_char)key, (u_char)clamp(vel, 0, 127) };
	return midiseq_out(md, bf, 3, true);
}

struct seq_midi_dev *
midiseq_open(int unit, int flags)
{
	dev_t dev = makedev(MIDI_MAJOR, unit);
	if (midiopen(dev, flags, 0, nullptr) != 0)
		return nullptr;
	struct midi_info mi = { nullptr, 0 };
	midi_getinfo(dev, &mi);
	auto *md = static_cast<struct seq_midi_dev *>(
	    malloc(sizeof(struct seq_midi_dev), M_DEVBUF, M_WAITOK | M_ZEROED));
	strlcpy(md->name, mi.name != nullptr ? mi.name : "", sizeof(md->name));
	md->subtype = 0;
	md->capabilities = (mi.props & MIDI_PROP_CAN_INPUT) ? SYNTH_CAP_INPUT : 0;
	md->nr_voices = 128;
	md->instr_bank_size = 128;
	md->unit = unit;
	return md;
}

void
midiseq_close(struct seq_midi_dev *md)
{
	midiclose(makedev(MIDI_MAJOR, md->unit), 0, 0, nullptr);
	free(md, M_DEVBUF);
}

void
midiseq_reset(struct seq_midi_dev *)
{
}

/* ---- the event interpreter ---- */

void
seq_reset(struct sequencer_softc *sc)
{
	for (int i = 0; i < sc->nmidi; i++) {
		struct seq_midi_dev *md = sc->devs[i];
		midiseq_reset(md);
		for (int chn = 0; chn < 16; chn++) {
			midiseq_ctlchange(md, chn, 123, 0);	/* all notes off */
			midiseq_ctlchange(md, chn, 121, 0);	/* reset controllers */
			midiseq_pitchbend(md, chn, 8192);	/* centre */
		}
	}
}

int
seq_do_chnvoice(struct sequencer_softc *sc, const struct seq_event_rec *ev)
{
	const u_char *b = ev->arr;
	// seq_do_command has checked b[1] against nmidi; a new caller must do the same, as devs is
	// indexed unchecked here and in the two handlers below.
	struct seq_midi_dev *md = sc->devs[b[1]];
	int cmd = b[2], chan = b[3], note = b[4], parm = b[5];

	// In MIDI a note-on with velocity 0 means note-off; it is sent as a real note-off at half
	// velocity, the same rewrite midiseq_in applies to input.
	if (cmd == MIDI_NOTEON && parm == 0) {
		cmd = MIDI_NOTEOFF;
		parm = MIDI_HALF_VEL;
	}
	switch (cmd) {
	case MIDI_NOTEON:
		return midiseq_noteon(md, chan, note, parm);
	case MIDI_NOTEOFF:
		return midiseq_noteoff(md, chan, note, parm);
	case MIDI_KEY_PRESSURE:
		return midiseq_keypressure(md, chan, note, parm);
	default:
		return EINVAL;
	}
}

int
seq_do_chncommon(struct sequencer_softc *sc, const struct seq_event_rec *ev)
{
	const u_char *b = ev->arr;
	struct seq_midi_dev *md = sc->devs[b[1]];
	int cmd = b[2], chan = b[3], p1 = b[4], w14 = load_le16(b + 6);

	switch (cmd) {
	case MIDI_PGM_CHANGE:
		return midiseq_pgmchange(md, chan, p1);
	case MIDI_CHN_PRESSURE:
		return midiseq_chnpressure(md, chan, p1);
	case MIDI_CTL_CHANGE:
		// Out-of-range controller changes are dropped with success, where midiseq_ctlchange would
		// answer EINVAL.
		if (chan > 15 || p1 > 127)
			return 0;
		return midiseq_ctlchange(md, chan, p1, w14);
	case MIDI_PITCH_BEND:
		return midiseq_pitchbend(md, chan, w14);
	default:
		return EINVAL;
	}
}

/* A message runs over chunks until one ends early (0xff) or ends on 0xf7. */
int
seq_do_sysex(struct sequencer_softc *sc, const struct seq_event_rec *ev)
{
	struct seq_midi_dev *md = sc->devs[ev->arr[1]];
	const u_char *bf = ev->arr + 2;
	int error = 0;

	// The start byte goes out once per message, and doingsysex remembers that across events. It is
	// set only after the write succeeds, so the next chunk tries a failed start again.
	if (!sc->doingsysex) {
		static const u_char start = MIDI_SYSEX_START;
		error = midiseq_out(md, &start, 1, false);
		if (error)
			return error;
		sc->doingsysex = 1;
	}
	int i = 0;
	while (i < 6 && bf[i] != 0xff)
		i++;
	if (i > 0)
		error = midiseq_out(md, bf, i, false);
	// A chunk of 43 12 f7 ff ff ff (hex) sends three bytes and ends the message; six data bytes
	// with neither marker leave it open for the next event.
	if (i < 6 || bf[5] == MIDI_SYSEX_END)
		sc->doingsysex = 0;
	return error;
}

int
seq_do_local(struct sequencer_softc *, const struct seq_event_rec *)
{
	return EINVAL;
}

int
seq_do_timing(struct sequencer_softc *sc, const struct seq_event_rec *ev)
{
	return seq_timer(sc, ev->arr[1], (int)load_le32(ev->arr + 4), ev);
}

int
seq_do_command(struct sequencer_softc *sc, const struct seq_event_rec *ev)
{
	const u_char *b = ev->arr;

	switch (b[0]) {
	case SEQ_CMD_PUTC:
		if (b[2] >= sc->nmidi)
			return ENXIO;
		return midiseq_putc(sc->devs[b[2]], b[1]);
	case SEQ_CMD_LOCAL:
		return seq_do_local(sc, ev);
	case SEQ_CMD_TIMING:
		return seq_do_timing(sc, ev);
	case SEQ_CMD_CHN_COMMON:
	case SEQ_CMD_CHN_VOICE:
	case SEQ_CMD_SYSEX:
		if (b[1] >= sc->nmidi)
			return ENXIO;
		if (b[0] == SEQ_CMD_CHN_COMMON)
			return seq_do_chncommon(sc, ev);
		if (b[0] == SEQ_CMD_CHN_VOICE)
			return seq_do_chnvoice(sc, ev);
		return seq_do_sysex(sc, ev);
	default:
		return EINVAL;
	}
}

/*
 * A patch upload: a system-exclusive message in the bytes that follow the event in the
 * same write. Data stops at the first byte with bit 7 set; the write's rest is dropped.
 */
int
midiseq_loadpatch(struct seq_midi_dev *md, uint32_t length, struct uio *uio)
{
	if (length > uio->uio_resid)
		length = uio->uio_resid;
	if (length == 0)
		return EINVAL;

	u_char c;
	int error = uiomove(&c, 1, uio);
	if (error)
		return error;
	if (c != MIDI_SYSEX_START)
		return EINVAL;
	error = midiseq_out(md, &c, 1, false);
	if (error)
		return error;
	length--;

	u_char bf[128];
	while (length > 0) {
		uint32_t cc = length < sizeof(bf) ? length : (uint32_t)sizeof(bf);
		error = uiomove(bf, cc, uio);
		if (error)
			break;
		uint32_t n = 0;
		// If the byte at offset 5 has bit 7 set, five bytes are sent and n < cc ends the loop. A
		// closing byte found in the data is therefore not forwarded; the one after the loop takes
		// its place.
		while (n < cc && !(bf[n] & 0x80))
			n++;
		if (n > 0)
			error = midiseq_out(md, bf, (int)n, false);
		if (error || n < cc)
			break;
		length -= cc;
	}
	uio->uio_resid = 0;	/* the rest of the write is discarded */
	static const u_char end = MIDI_SYSEX_END;
	// Sent even after a failed copy or write, so that the message is closed; the earlier error is
	// still the one returned.
	int e2 = midiseq_out(md, &end, 1, false);
	return error != 0 ? error : e2;
}

// Called straight from sequencerwrite and not through outq, since the payload is still in the uio.
// The upload therefore goes ahead of events that are waiting in the queue.
int
seq_do_fullsize(struct sequencer_softc *sc, const struct seq_event_rec *ev, struct uio *uio)
{
	const u_char *b = ev->arr;
	int dev = load_le16(b + 2);
	if (dev >= sc->nmidi)
		return ENXIO;
	if (load_le16(b) != SEQ_SYSEX_PATCH)
		return EINVAL;
	return midiseq_loadpatch(sc->devs[dev], load_le32(b + 4), uio);
}

/* Old 4-byte events become new ones; commands from 0x80 on carry four more bytes. */
int
seq_to_new(struct seq_event_rec *ev, struct uio *uio)
{
	u_char *b = ev->arr;
	int cmd = b[0];

	if (cmd >= 0x80) {
		if (uio->uio_resid < 4)
			return EINVAL;
		int error = uiomove(b + 4, 4, uio);
		if (error)
			return error;
		// The full eight bytes are consumed by now, so on EINVAL the caller can skip this event
		// and start cleanly on the next.
		switch (cmd) {
		case SEQ_CMD_TIMING:
		case SEQ_CMD_CHN_COMMON:
		case SEQ_CMD_CHN_VOICE:
		case SEQ_CMD_FULLSIZE:
			return 0;
		default:
			return EINVAL;
		}
	}

	u_char chan = b[1], p2 = b[2], p3 = b[3];
	struct seq_event_rec n = {};
	switch (cmd) {
	case SEQOLD_NOTEOFF:
	case SEQOLD_NOTEON:
		n.arr[0] = SEQ_CMD_CHN_VOICE;
		n.arr[1] = 0;
		n.arr[2] = cmd == SEQOLD_NOTEON ? MIDI_NOTEON : MIDI_NOTEOFF;
		n.arr[3] = chan;
		n.arr[4] = p2;
		n.arr[5] = p3;
		break;
	case SEQOLD_WAIT:
		n.arr[0] = SEQ_CMD_TIMING;
		n.arr[1] = TMR_WAIT_REL;
		// The wait is 24 bits, low byte first: 2c 01 00 (hex) is 300 divisions.
		store_le32(n.arr + 4, (uint32_t)b[1] | (uint32_t)b[2] << 8 | (uint32_t)b[3] << 16);
		break;
	case SEQOLD_PGMCHANGE:
		n.arr[0] = SEQ_CMD_CHN_COMMON;
		n.arr[1] = 0;
		n.arr[2] = MIDI_PGM_CHANGE;
		n.arr[3] = chan;
		n.arr[4] = p2;
		break;
	case SEQOLD_SYNCTIMER:
		n.arr[0] = SEQ_CMD_TIMING;
		n.arr[1] = TMR_RESET;
		break;
	case SEQOLD_MIDIPUTC:
		return 0;
	default:
		return EINVAL;
	}
	*ev = n;
	return 0;
}

/* Plays queued events until the queue is empty or a timer wait arms the callout. */
void
seq_startoutput(struct sequencer_softc *sc)
{
	struct seq_event_rec ev;

	if (sc->timeout)
		return;
	for (;;) {
		{
			// The level is held just long enough to copy one event out; the event is played after
			// the guard is gone.
			SplGuard s(splbio());
			if (q_empty(&sc->outq))
				return;
			q_get(&sc->outq, &ev);
		}
		(void)seq_do_command(sc, &ev);	/* a failed event is dropped */
		// The event just played may have been a wait that armed the callout; seq_timeout then
		// carries on with the rest.
		if (sc->timeout)
			return;
	}
}

int
seq_drain(struct sequencer_softc *sc)
{
	seq_startoutput(sc);
	int error = 0;
	/* Tested and flagged at the timer's level, or its wake-up could come in between. */
	SplGuard s(splbio());
	// A wake-up can come with events still queued, hence the loop. The 60 seconds limit each
	// sleep, not the whole drain.
	while (!q_empty(&sc->outq) && error == 0)
		error = seq_wait_timo(&sc->wchan, "seq_dr", 60 * hz);
	return error;
}

int
seq_queue_input(struct sequencer_softc *sc, const struct seq_event_rec *ev)
{
	SplGuard s(splbio());
	// Input that finds no room is dropped, since seq_event_intr ignores this result.
	if (q_full(&sc->inq))
		return ENOMEM;
	q_put(&sc->inq, ev);
	seq_wake(&sc->rchan);
	seq_notify(sc, &sc->rsel);
	return 0;
}

/* Interrupt time: an input event, preceded by a time stamp when time has moved on. */
void
seq_event_intr(struct sequencer_softc *sc, const struct seq_event_rec *ev)
{
	int t = divisions_now(sc);
	// Events in the same division share one stamp. The stamp is queued first, so the reader learns
	// the time before the event it belongs to.
	if (t != sc->input_stamp) {
		struct seq_event_rec tev = {};
		tev.arr[0] = SEQ_CMD_TIMING;
		tev.arr[1] = TMR_WAIT_ABS;
		store_le32(tev.arr + 4, (uint32_t)t);
		(void)seq_queue_input(sc, &tev);
		sc->input_stamp = t;
	}
	(void)seq_queue_input(sc, ev);
}

void
seq_kq_detach(struct sequencer_softc *sc, struct select_info *sel, struct knote *kn)
{
	SplGuard s(splbio());
	for (struct knote **kp = &sel->sel_klist; *kp != nullptr; kp = &(*kp)->kn_objnext)
		if (*kp == kn) {
			*kp = kn->kn_objnext;
			return;
		}
}

void
seq_kq_read_detach(struct knote *kn)
{
	auto *sc = static_cast<struct sequencer_softc *>(kn->kn_hook);
	seq_kq_detach(sc, &sc->rsel, kn);
}

int
seq_kq_read_event(struct knote *kn, long)
{
	auto *sc = static_cast<struct sequencer_softc *>(kn->kn_hook);
	if (q_empty(&sc->inq))
		return 0;
	kn->kn_kevent.data = sizeof(struct seq_event_rec);
	return 1;
}

void
seq_kq_write_detach(struct knote *kn)
{
	auto *sc = static_cast<struct sequencer_softc *>(kn->kn_hook);
	seq_kq_detach(sc, &sc->wsel, kn);
}

int
seq_kq_write_event(struct knote *kn, long)
{
	auto *sc = static_cast<struct sequencer_softc *>(kn->kn_hook);
	// The same test as in sequencerpoll: writable means fewer than lowat events queued, not merely
	// one free slot.
	if ((int)sc->outq.count >= sc->lowat)
		return 0;
	kn->kn_kevent.data = sizeof(struct seq_event_rec);
	return 1;
}

const struct filtops seq_read_filtops = { 1, nullptr, seq_kq_read_detach, seq_kq_read_event };
const struct filtops seq_write_filtops = { 1, nullptr, seq_kq_write_detach, seq_kq_write_event };

} // namespace

/* ---- the MIDI encoding ---- */

int
midiseq_noteon(struct seq_midi_dev *md, int chan, int key, int vel)
{
	return midiseq_voice(md, MIDI_NOTEON, chan, key, vel);
}

int
midiseq_noteoff(struct seq_midi_dev *md, int chan, int key, int vel)
{
	return midiseq_voice(md, MIDI_NOTEOFF, chan, key, vel);
}

int
midiseq_keypressure(struct seq_midi_dev *md, int chan, int key, int pressure)
{
	// Refused here because midiseq_voice would clamp the value instead.
	if (!data_ok(pressure))
		return EINVAL;
	return midiseq_voice(md, MIDI_KEY_PRESSURE, chan, key, pressure);
}

int
midiseq_pgmchange(struct seq_midi_dev *md, int chan, int prog)
{
	if (!chan_ok(chan) || !data_ok(prog))
		return EINVAL;
	u_char bf[2] = { (u_char)(MIDI_PGM_CHANGE | chan), (u_char)prog };
	return midiseq_out(md, bf, 2, true);
}

int
midiseq_chnpressure(struct seq_midi_dev *md, int chan, int pressure)
{
	if (!chan_ok(chan) || !data_ok(pressure))
		return EINVAL;
	u_char bf[2] = { (u_char)(MIDI_CHN_PRESSURE | chan), (u_char)pressure };
	return midiseq_out(md, bf, 2, true);
}

int
midiseq_ctlchange(struct seq_midi_dev *md, int chan, int ctrl, int value)
{
	if (!chan_ok(chan) || !data_ok(ctrl))
		return EINVAL;
	u_char bf[3] = { (u_char)(MIDI_CTL_CHANGE | chan), (u_char)ctrl, (u_char)(value & 0x7f) };
	return midiseq_out(md, bf, 3, true);
}

int
midiseq_pitchbend(struct seq_midi_dev *md, int chan, int value)
{
	if (!chan_ok(chan))
		return EINVAL;
	// Two seven-bit halves, low one first: the centre, 8192, is sent as 0 and 64.
	u_char bf[3] = { (u_char)(MIDI_PITCH_BEND | chan), (u_char)(value & 0x7f),
	    (u_char)((value >> 7) & 0x7f) };
	return midiseq_out(md, bf, 3, true);
}

int
midiseq_putc(struct seq_midi_dev *md, int data)
{
	u_char c = (u_char)data;
	return midiseq_out(md, &c, 1, false);
}

/* A received message becomes a channel event; system messages and stray data are ignored. */
void
midiseq_in(struct seq_midi_dev *md, const u_char *msg, int len)
{
	if (len < 2 || !(msg[0] & 0x80))
		return;
	int status = msg[0] & 0xf0, chan = msg[0] & 0x0f;
	struct seq_event_rec ev = {};
	u_char *b = ev.arr;
	b[1] = (u_char)md->unit;
	b[3] = (u_char)chan;

	switch (status) {
	case MIDI_NOTEOFF:
	case MIDI_NOTEON:
	case MIDI_KEY_PRESSURE:
		if (len < 3)
			return;
		b[0] = SEQ_CMD_CHN_VOICE;
		b[2] = (u_char)status;
		b[4] = msg[1];
		b[5] = msg[2];
		if (status == MIDI_NOTEON && msg[2] == 0) {
			b[2] = MIDI_NOTEOFF;
			b[5] = MIDI_HALF_VEL;
		}
		break;
	case MIDI_CTL_CHANGE:
		if (len < 3)
			return;
		b[0] = SEQ_CMD_CHN_COMMON;
		b[2] = (u_char)status;
		b[4] = msg[1];
		// b[7] stays zero, so the little-endian pair at 6 and 7 reads as the plain value.
		b[6] = msg[2];
		break;
	case MIDI_PGM_CHANGE:
	case MIDI_CHN_PRESSURE:
		b[0] = SEQ_CMD_CHN_COMMON;
		b[2] = (u_char)status;
		b[4] = msg[1];
		break;
	case MIDI_PITCH_BEND: {
		if (len < 3)
			return;
		// The reverse of midiseq_pitchbend: data bytes 0 and 64 join to 8192, stored low byte
		// first as 00 20 (hex).
		int v = (msg[2] << 7 | msg[1]) & 0x3fff;
		b[0] = SEQ_CMD_CHN_COMMON;
		b[2] = (u_char)status;
		b[6] = (u_char)v;
		b[7] = (u_char)(v >> 8);
		break;
	}
	default:
		return;
	}
	seq_event_intr(md->seq, &ev);
}

/* ---- the device ---- */

void
sequencerattach(int)
{
	callout_init(&seqdevs[0].sc_callout);
}

int
sequenceropen(dev_t dev, int flags, int, struct lwp *)
{
	int unit = minor(dev) & 0x7f;
	if (unit != 0)
		return ENXIO;
	struct sequencer_softc *sc = &seqdevs[unit];
	if (sc->isopen)
		return EBUSY;

	sc->mode = (minor(dev) & SEQ_OLDFMT_MINOR) ? SEQ_OLD : SEQ_NEW;
	// Marked open before the allocations below, which may sleep; a second open arriving meanwhile
	// gets EBUSY.
	sc->isopen = 1;
	sc->flags = flags & (FREAD | FWRITE);
	sc->rchan = 0;
	sc->wchan = 0;
	sc->async = 0;
	sc->doingsysex = 0;

	int count = midi_unit_count();
	sc->nmidi = 0;
	sc->devs = nullptr;
	if (count > 0) {
		sc->devs = static_cast<struct seq_midi_dev **>(
		    malloc(count * sizeof(struct seq_midi_dev *), M_DEVBUF, M_WAITOK | M_ZEROED));
		for (int u = 0; u < count; u++) {
			struct seq_midi_dev *md = midiseq_open(u, flags);
			// A unit that does not open is passed over, so devs stays packed and nmidi counts only
			// the opened ones.
			if (md != nullptr) {
				md->seq = sc;
				sc->devs[sc->nmidi++] = md;
			}
		}
	}

	sc->timer.tempo = 60;
	sc->timer.timebase = 100;
	recompute_usperdiv(&sc->timer);
	sc->timer.last = 0;
	microtime(&sc->timer.start);
	sc->timer.running = 0;
	sc->lowat = SEQ_MAXQ / 2;
	q_clear(&sc->outq);
	q_clear(&sc->inq);
	sc->timeout = 0;
	// Divisions count up from 0 at open, so -1 makes the first input event carry a stamp.
	sc->input_stamp = -1;

	seq_reset(sc);
	return 0;
}

int
sequencerclose(dev_t, int, int, struct lwp *)
{
	struct sequencer_softc *sc = &seqdevs[0];

	(void)seq_drain(sc);
	{
		SplGuard s(splbio());
		// The drain may have ended early or left a final wait pending. The callout has to be
		// stopped before the units are freed, as seq_timeout would play through devs.
		if (sc->timeout) {
			callout_stop(&sc->sc_callout);
			sc->timeout = 0;
		}
	}
	for (int i = 0; i < sc->nmidi; i++)
		midiseq_close(sc->devs[i]);
	if (sc->devs != nullptr)
		free(sc->devs, M_DEVBUF);
	sc->devs = nullptr;
	sc->nmidi = 0;
	sc->async = 0;		/* no signal for a process that closed */
	sc->isopen = 0;
	return 0;
}

int
sequencerread(dev_t, struct uio *uio, int ioflag)
{
	struct sequencer_softc *sc = &seqdevs[0];
	struct seq_event_rec ev;

	if (sc->mode == SEQ_OLD)
		return EINVAL;

	int s = splbio();
	while (q_empty(&sc->inq)) {
		if (ioflag & IO_NDELAY) {
			splx(s);
			return EWOULDBLOCK;
		}
		int error = seq_wait(&sc->rchan, "seq rd");
		if (error) {
			splx(s);
			return error;
		}
	}
	int error = 0;
	// Only whole events are copied, and once there is something to return the call does not wait
	// to fill the buffer.
	while (uio->uio_resid >= sizeof(ev) && error == 0 && !q_empty(&sc->inq)) {
		q_get(&sc->inq, &ev);
		// Copying to user space can fault and sleep, so the level is released around uiomove and
		// the queue is tested again afterwards.
		splx(s);
		error = uiomove(&ev, sizeof(ev), uio);
		s = splbio();
	}
	splx(s);
	return error;
}

int
sequencerwrite(dev_t, struct uio *uio, int ioflag)
{
	struct sequencer_softc *sc = &seqdevs[0];
	struct seq_event_rec cmdbuf;
	const uint32_t size = sc->mode == SEQ_NEW ? sizeof(cmdbuf) : 4;
	int error = 0;

	while (uio->uio_resid >= size) {
		// Cleared so that a four-byte old event has zeroes in its upper half.
		cmdbuf = {};
		error = uiomove(&cmdbuf, size, uio);
		if (error)
			break;
		if (sc->mode == SEQ_OLD && seq_to_new(&cmdbuf, uio) != 0)
			continue;	/* an old event without a new form is skipped */
		if (cmdbuf.arr[0] == SEQ_CMD_FULLSIZE) {
			error = seq_do_fullsize(sc, &cmdbuf, uio);
			if (error)
				break;
			continue;
		}
		/* As in the read path: the full queue is tested and the flag set at splbio. */
		int s = splbio();
		while (q_full(&sc->outq)) {
			// The level is released to let seq_startoutput make room. If the queue is still full
			// afterwards, a timer wait is holding it, and the writer sleeps until seq_timeout
			// wakes it or, with IO_NDELAY, gives up.
			splx(s);
			seq_startoutput(sc);
			s = splbio();
			if (!q_full(&sc->outq))
				break;
			if (ioflag & IO_NDELAY) {
				splx(s);
				return EWOULDBLOCK;
			}
			error = seq_wait(&sc->wchan, "seq_wr");
			if (error) {
				splx(s);
				return error;
			}
		}
		q_put(&sc->outq, &cmdbuf);
		splx(s);
	}
	seq_startoutput(sc);
	return error;
}

int
sequencerioctl(dev_t, u_long cmd, caddr_t addr, int, struct lwp *l)
{
	struct sequencer_softc *sc = &seqdevs[0];
	int *ip = reinterpret_cast<int *>(addr);

	switch (cmd) {
	case FIONBIO:
		return 0;
	case FIOASYNC:
		if (*ip == 0) {
			sc->async = 0;
			return 0;
		} else {
			pid_t pid = proc_pid(lwp_proc(l));
			// One process at a time holds the registration and may repeat it; another gets EBUSY
			// until it is cleared.
			if (sc->async != 0 && sc->async != pid)
				return EBUSY;
			sc->async = pid;
			return 0;
		}
	case SEQUENCER_RESET:
	case SEQUENCER_PANIC:
		seq_reset(sc);
		return 0;
	case SEQUENCER_SYNC:
		if (sc->flags == FREAD)
			return 0;
		return seq_drain(sc);
	case SEQUENCER_INFO: {
		auto *si = reinterpret_cast<struct synth_info *>(addr);
		int devno = si->device;
		if (devno < 0 || devno >= sc->nmidi)
			return EINVAL;
		const struct seq_midi_dev *md = sc->devs[devno];
		strlcpy(si->name, md->name, sizeof(si->name));
		si->synth_type = SYNTH_TYPE_MIDI;
		si->synth_subtype = md->subtype;
		si->nr_voices = md->nr_voices;
		si->instr_bank_size = md->instr_bank_size;
		si->capabilities = md->capabilities;
		return 0;
	}
	// Adding 30 rounds to the nearest whole rate: a product of 90 gives 2, and the defaults of 60
	// and 100 give 100.
	case SEQUENCER_CTRLRATE:
		*ip = (sc->timer.tempo * sc->timer.timebase + 30) / 60;
		return 0;
	case SEQUENCER_NRSYNTHS:
	case SEQUENCER_NRMIDIS:
		*ip = sc->nmidi;
		return 0;
	case SEQUENCER_THRESHOLD:
		// The argument is free space in bytes: room for ten events puts lowat ten below SEQ_MAXQ.
		// The floor of 1 matters, because with 0 the test count < lowat could not hold and
		// seq_timeout would wake neither a writer nor a drain.
		sc->lowat = clamp(SEQ_MAXQ - *ip / (int)sizeof(struct seq_event_rec), 1, SEQ_MAXQ);
		return 0;
	case SEQUENCER_OUTOFBAND:
		// Played at once, ahead of the queue, and its error is returned, unlike that of a queued
		// event.
		return seq_do_command(sc, reinterpret_cast<const struct seq_event_rec *>(addr));
	case SEQUENCER_GETTIME:
		*ip = divisions_now(sc);
		return 0;
	case SEQUENCER_TMR_TIMEBASE:
		sc->timer.timebase = clamp(*ip, 1, 10000);
		*ip = sc->timer.timebase;
		recompute_usperdiv(&sc->timer);
		return 0;
	case SEQUENCER_TMR_START:
		return seq_timer(sc, TMR_START, 0, nullptr);
	case SEQUENCER_TMR_STOP:
		return seq_timer(sc, TMR_STOP, 0, nullptr);
	case SEQUENCER_TMR_CONTINUE:
		return seq_timer(sc, TMR_CONTINUE, 0, nullptr);
	case SEQUENCER_TMR_TEMPO:
		sc->timer.tempo = clamp(*ip, 8, 250);
		*ip = sc->timer.tempo;
		recompute_usperdiv(&sc->timer);
		return 0;
	case SEQUENCER_TMR_SOURCE:
		*ip = 1;	/* internal */
		return 0;
	case SEQUENCER_TMR_METRONOME:
		return 0;
	default:
		return EINVAL;
	}
}

int
sequencerpoll(dev_t, int events, struct lwp *l)
{
	struct sequencer_softc *sc = &seqdevs[0];
	int revents = 0;

	// Testing and recording happen under one splbio, so an event cannot arrive between them
	// unnoticed.
	SplGuard s(splbio());
	if (events & (POLLIN | POLLRDNORM)) {
		if (!q_empty(&sc->inq))
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(lwp_proc(l), &sc->rsel);
	}
	if (events & (POLLOUT | POLLWRNORM)) {
		if ((int)sc->outq.count < sc->lowat)
			revents |= events & (POLLOUT | POLLWRNORM);
		else
			selrecord(lwp_proc(l), &sc->wsel);
	}
	return revents;
}

int
sequencerkqfilter(dev_t, struct knote *kn)
{
	struct sequencer_softc *sc = &seqdevs[0];
	struct select_info *sel;

	switch (kn->kn_kevent.filter) {
	case EVFILT_READ:
		sel = &sc->rsel;
		kn->kn_filtops = &seq_read_filtops;
		break;
	case EVFILT_WRITE:
		sel = &sc->wsel;
		kn->kn_filtops = &seq_write_filtops;
		break;
	default:
		return 1;
	}
	// Set before the knote is linked, since the filter functions read kn_hook and seq_notify may
	// reach them once it is on the list.
	kn->kn_hook = sc;
	SplGuard s(splbio());
	kn->kn_objnext = sel->sel_klist;
	sel->sel_klist = kn;
	return 0;
}

void
seq_timeout(void *arg)
{
	auto *sc = static_cast<struct sequencer_softc *>(arg);
	// Cleared first, because seq_startoutput returns at once while it is set.
	sc->timeout = 0;
	seq_startoutput(sc);
	SplGuard s(splbio());
	// An empty queue passes this test, as lowat is at least 1; seq_drain depends on that for its
	// last wake-up.
	if ((int)sc->outq.count < sc->lowat) {
		seq_wake(&sc->wchan);
		seq_notify(sc, &sc->wsel);
	}
}

const struct cdevsw sequencer_cdevsw = {
	sequenceropen, sequencerclose, sequencerread, sequencerwrite, sequencerioctl,
	enodev, nullptr, sequencerpoll, enodev, sequencerkqfilter, D_OTHER,
};

KERNEL_END
