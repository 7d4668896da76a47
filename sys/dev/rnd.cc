// Entropy sources, the sample queue and the random devices over the entropy pool.
#include "dev/rnd.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/filio.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/sigio.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "machine/intr.h"

// Collects timing samples from drivers, mixes them into one entropy pool and serves that pool
// through the random devices. rnd_add_uint32 fills a buffer belonging to the source; a full buffer
// goes on a queue, and a callout one tick later mixes it and wakes readers. Reads wait for enough
// estimated entropy on one minor and never wait on the other. Two interrupt levels divide the
// shared state: spltty covers the sample queue and the buffer allocator, splsoftclock covers the
// pool and the waiting state on the device side. rnd_init must run before sources attach or the
// device is opened.
KERNEL_BEGIN

struct rndpool rnd_pool;
int rnd_ready;
// Set at the first wakeup of readers and not cleared afterwards; until then each extraction stirs
// in a time stamp.
int rnd_initial_entropy_seen;
int rnd_status;
struct select_info rnd_selq;
// Nonzero while a drain is scheduled, so many buffers filling within one tick arm the callout
// once.
int rnd_timeout_pending;
struct callout rnd_callout;
ListHead<rnd_source> rnd_sources;
SimpleQHead<rnd_sample_buffer> rnd_samples;

/* Queued buffers of a detached source point here and are dropped unmixed. */
struct rndsource rnd_nocollect_source = {
	"NoCollect", 0, 0, 0, 0, RND_TYPE_UNKNOWN, RND_FLAG_NO_ESTIMATE | RND_FLAG_NO_COLLECT,
	nullptr,
};

POOL_INIT(rnd_sample_pool, sizeof(struct rnd_sample_buffer), 0, 0, 0, "rndsample", nullptr);

namespace {

constexpr uint32_t GOOD_BITS = RND_ENTROPY_THRESHOLD * 8;	/* 80 */
constexpr uint32_t CHUNK = 128;		/* bytes per read or write step */
constexpr int RND_READ_PRI = PRIBIO | PCATCH;	/* 0x110 */

/* Microseconds of the time of day, truncated to 32 bits; 0 before rnd_init. */
uint32_t
rnd_counter(void)
{
	if (!rnd_ready)
		return 0;
	struct timeval tv;
	microtime(&tv);
	// The arithmetic wraps at 32 bits, about every 71 minutes, so a stamp is useful for
	// differences and not as a date.
	return (uint32_t)tv.tv_sec * 1000000u + (uint32_t)tv.tv_usec;
}

/* |a - b| of two 32-bit counts read as a signed difference. */
uint32_t
abs_delta(uint32_t a, uint32_t b)
{
	uint32_t d = a - b;
	// For a = 5 and b = 8 the difference is 0xfffffffd, negative when signed, and the result is 3.
	return (int32_t)d < 0 ? 0u - d : d;
}

/* Mixes a time stamp with one bit of credit (attach, first extraction). */
void
mix_timestamp(void)
{
	uint32_t t = rnd_counter();
	SplGuard s(splsoftclock());
	rndpool_add_data(&rnd_pool, &t, sizeof(t), 1);
}

/* Sample buffers come and go at ipl_tty: interrupt handlers take them too. */
struct rnd_sample_buffer *
sample_allocate(struct rndsource *source, int flags)
{
	struct rnd_sample_buffer *c;
	{
		SplGuard s(spltty());
		c = static_cast<struct rnd_sample_buffer *>(pool_get(&rnd_sample_pool, flags));
	}
	if (c == nullptr)
		return nullptr;
	// Zeroing gives the new buffer a cursor of 0 and an entropy count of 0, on which
	// rnd_add_uint32 relies.
	memset(c, 0, sizeof(*c));
	c->source = source;
	return c;
}

void
sample_free(struct rnd_sample_buffer *c)
{
	// Wipes the samples before the buffer returns to the allocator, so that old time stamps don't
	// linger in free memory.
	memset(c, 0, sizeof(*c));
	SplGuard s(spltty());
	pool_put(&rnd_sample_pool, c);
}

/* The estimator: credit one bit when the first three differences are all non-zero. */
bool
estimate_event(struct rndsource *rs, uint32_t t)
{
	// Evenly spaced events earn nothing. With a last time of 1000 and zero history, an event at
	// 1100 gives differences 100, 100, 100 and one bit; 1250 gives 150, 50, 50 and one bit; 1400
	// gives 150, 0, 50 and none.
	uint32_t delta = t < rs->last_time ? t - rs->last_time - 1 : rs->last_time - t;
	delta = abs_delta(delta, 0);
	uint32_t delta2 = abs_delta(rs->last_delta, delta);
	uint32_t delta3 = abs_delta(rs->last_delta2, delta2);
	rs->last_time = t;
	rs->last_delta = delta;
	rs->last_delta2 = delta2;
	return delta != 0 && delta2 != 0 && delta3 != 0;
}

/* Queues a full buffer (called at ipl_tty) and arms the drain one tick later. */
void
queue_full_buffer(struct rndsource *rs, struct rnd_sample_buffer *c)
{
	simpleq_insert_head(&rnd_samples, c, &rnd_sample_buffer::next);
	// The buffer now belongs to the queue, so the source must let go of it before another sample
	// arrives.
	rs->state = nullptr;
	if (!rnd_timeout_pending) {
		rnd_timeout_pending = 1;
		callout_reset(&rnd_callout, 1, rnd_samples_drain, nullptr);
	}
}

/* Wakes readers and pollers once the estimate is above the good-output threshold. */
void
rnd_wakeup_readers(void)
{
	if (rndpool_get_entropy_count(&rnd_pool) <= GOOD_BITS)
		return;
	if (rnd_status & RND_READWAITING) {
		rnd_status &= ~RND_READWAITING;
		wakeup(&rnd_selq);
	}
	selwakeup(&rnd_selq);
	// Runs the kqueue notes that rndkqfilter linked on this list.
	knote(rnd_selq.sel_klist, 0);
	rnd_initial_entropy_seen = 1;
}

/*
 * Minor 0 readers wait here for 80 bits. The check and the sleep happen under one
 * raised level, so the drain callout cannot credit the pool and miss the sleeper.
 */
int
wait_for_entropy(int ioflag)
{
	SplGuard s(splsoftclock());
	// Tested again after each wakeup, because another reader may have drained the pool first. The
	// waiting flag is set anew each time, since the wakeup clears it.
	while (rndpool_get_entropy_count(&rnd_pool) < GOOD_BITS) {
		if (ioflag & IO_NDELAY)
			return EWOULDBLOCK;
		rnd_status |= RND_READWAITING;
		int error = tsleep(&rnd_selq, RND_READ_PRI, "rndread", 0);
		// PCATCH in the sleep priority lets a signal end the wait, and its error goes back to the
		// reader.
		if (error)
			return error;
	}
	return 0;
}

uint32_t
entropy_count(void)
{
	SplGuard s(splsoftclock());
	return rndpool_get_entropy_count(&rnd_pool);
}

/* Timing state and the sample buffer's address are never shown outside. */
void
stat_from_source(struct rndsource_stat *st, const struct rndsource *rs)
{
	memcpy(st->name, rs->name, RND_NAMELEN);
	st->total = rs->total;
	st->type = rs->type;
	st->flags = rs->flags;
	st->last_time = st->last_delta = st->last_delta2 = st->state = 0;
}

int
ioctl_list_sources(struct rndstat *rst)
{
	if (rst->count == 0)
		return 0;
	// The count comes from the caller and bounds the writes to source[], so it is checked before
	// the loop.
	if (rst->count > RND_MAXSTATCOUNT)
		return EINVAL;
	struct rnd_source *rs = list_first(&rnd_sources);
	for (uint32_t i = 0; i < rst->start && rs != nullptr; i++)
		rs = list_next(rs, &rnd_source::list);
	uint32_t n = 0;
	for (; n < rst->count && rs != nullptr; n++, rs = list_next(rs, &rnd_source::list))
		stat_from_source(&rst->source[n], &rs->data);
	// Reports how many were filled in. With 10 sources, start 8 and count 5, the caller gets two
	// records and a count of 2; a start past the end gives 0.
	rst->count = n;
	return 0;
}

bool
name_matches(const struct rndsource *rs, const char *name)
{
	// The length bound also stops the comparison when a caller's name lacks its terminator.
	return strncmp(rs->name, name, RND_NAMELEN) == 0;
}

int
ioctl_source_by_name(struct rndstat_name *rstnm)
{
	for (struct rnd_source *rs = list_first(&rnd_sources); rs != nullptr;
	    rs = list_next(rs, &rnd_source::list))
		if (name_matches(&rs->data, rstnm->name)) {
			stat_from_source(&rstnm->source, &rs->data);
			return 0;
		}
	return ENOENT;
}

void
apply_control(struct rndsource *rs, const struct rndctl *ctl)
{
	// Only bits in the mask change: flags 3 with mask 1 and new value 0 become 2.
	rs->flags = (rs->flags & ~ctl->mask) | (ctl->flags & ctl->mask);
}

int
ioctl_control(const struct rndctl *ctl)
{
	for (struct rnd_source *rs = list_first(&rnd_sources); rs != nullptr;
	    rs = list_next(rs, &rnd_source::list)) {
		// A name selects the first matching source and stops; a type changes each source of that
		// type.
		if (ctl->type == RND_CTL_BY_NAME) {
			if (name_matches(&rs->data, ctl->name)) {
				apply_control(&rs->data, ctl);
				return 0;
			}
		} else if (rs->data.type == ctl->type) {
			apply_control(&rs->data, ctl);
		}
	}
	// An unknown name is an error, whereas a type that no source has counts as success.
	return ctl->type == RND_CTL_BY_NAME ? ENOENT : 0;
}

/*
 * The record holds 512 data bytes: a longer stated length would read past it. The
 * credit is bounded by what the bytes can carry, 8 bits each.
 */
int
ioctl_add_data(const struct rnddata *rnddata)
{
	if (rnddata->len > RND_DATA_MAX)
		return EINVAL;
	uint32_t entropy = rnddata->entropy;
	// Four bytes claiming 100 bits are credited with 32. The length was bounded first, so the
	// product can't overflow.
	if (entropy > 8 * rnddata->len)
		entropy = 8 * rnddata->len;
	rndpool_add_data(&rnd_pool, rnddata->data, rnddata->len, entropy);
	rnd_wakeup_readers();
	return 0;
}

bool
privileged(u_long cmd)
{
	// Commands listed here need superuser rights in rndioctl; the default leaves others open, so a
	// new command that changes state or reveals sources has to be added.
	switch (cmd) {
	case RNDGETSRCNUM:
	case RNDGETSRCNAME:
	case RNDCTL:
	case RNDADDDATA:
	case RNDGETPOOLSTAT:
		return true;
	default:
		return false;
	}
}

void
filt_rnddetach_list(struct knote *kn)
{
	// Walking the links rather than the notes lets the first note be unlinked in the same way as a
	// later one. A note that isn't on the list changes nothing.
	for (struct knote **kp = &rnd_selq.sel_klist; *kp != nullptr; kp = &(*kp)->kn_objnext)
		if (*kp == kn) {
			*kp = kn->kn_objnext;
			return;
		}
}

// Both tables detach through rnd_kq_detach, because rndkqfilter links every note it accepts, even
// those that are always ready.
const struct filtops rnd_seltrue_filtops = { 1, nullptr, rnd_kq_detach, filt_seltrue };
const struct filtops rnd_read_filtops = { 1, nullptr, rnd_kq_detach, rnd_kq_read_event };

} // namespace

void
rnd_init(void)
{
	// A second call must not reset the lists and the pool, which would lose attached sources and
	// gathered entropy.
	if (rnd_ready)
		return;
	simpleq_init(&rnd_samples);
	list_init(&rnd_sources);
	callout_init(&rnd_callout);
	rnd_timeout_pending = 0;
	rnd_status = 0;
	rnd_initial_entropy_seen = 0;
	rndpool_init(&rnd_pool);
	rnd_ready = 1;
}

void
rndattach(int)
{
	KASSERT(rnd_ready);
	mix_timestamp();
}

void
rnd_attach_source(struct rnd_source *rs, const char *name, uint32_t type, uint32_t flags)
{
	uint32_t t = rnd_counter();

	memset(&rs->data, 0, sizeof(rs->data));
	strlcpy(rs->data.name, name, RND_NAMELEN);
	rs->data.last_time = t;
	rs->data.type = type;
	// Network sources are forced to neither estimate nor collect, whatever flags the driver
	// passed.
	if (type == RND_TYPE_NET)
		flags |= RND_FLAG_NO_ESTIMATE | RND_FLAG_NO_COLLECT;
	rs->data.flags = flags;
	// This allocation may sleep, so attach must be called where sleeping is allowed. A null result
	// is tolerated: rnd_add_uint32 tries again at the next sample.
	rs->data.state = sample_allocate(&rs->data, PR_MAYSLEEP);

	{
		SplGuard s(spltty());
		list_insert_head(&rnd_sources, rs, &rnd_source::list);
	}
	SplGuard s(splsoftclock());
	rndpool_add_data(&rnd_pool, &t, sizeof(t), 1);
}

void
rnd_detach_source(struct rnd_source *rs)
{
	SplGuard s(spltty());
	list_remove(rs, &rnd_source::list);
	if (rs->data.state != nullptr) {
		sample_free(rs->data.state);
		rs->data.state = nullptr;
	}
	// The owner may free the source after this returns, while the drain still reads the flags and
	// updates the total through each queued buffer. Redirecting them keeps the drain off that
	// memory.
	for (struct rnd_sample_buffer *c = simpleq_first(&rnd_samples); c != nullptr;
	    c = simpleq_next(c, &rnd_sample_buffer::next))
		if (c->source == &rs->data)
			c->source = &rnd_nocollect_source;
}

/* Interrupt time: two stores and three differences; the mixing waits for the drain. */
void
rnd_add_uint32(struct rnd_source *source, uint32_t value)
{
	if (source == nullptr)
		return;
	struct rndsource *rs = &source->data;
	if (rs->flags & RND_FLAG_NO_COLLECT)
		return;

	uint32_t t = rnd_counter();
	struct rnd_sample_buffer *c = rs->state;
	if (c == nullptr) {
		// An interrupt handler can't wait for memory, so without a buffer the sample is simply
		// lost.
		c = sample_allocate(rs, PR_NOSLEEP);
		if (c == nullptr)
			return;
		rs->state = c;
	}

	if (!(rs->flags & RND_FLAG_NO_ESTIMATE) && estimate_event(rs, t))
		c->entropy++;

	c->ts[c->cursor] = t;
	c->values[c->cursor] = value;
	if (++c->cursor < RND_SAMPLE_COUNT)
		return;

	{
		SplGuard s(spltty());
		queue_full_buffer(rs, c);
	}
	// The replacement is fetched at once; if that fails, state stays null and the next call
	// allocates.
	rs->state = sample_allocate(rs, PR_NOSLEEP);
}

void
rnd_samples_drain(void *)
{
	int s = spltty();
	// Cleared before the queue is emptied, so a buffer queued while this runs can arm another
	// drain.
	rnd_timeout_pending = 0;
	struct rnd_sample_buffer *c;
	while ((c = simpleq_first(&rnd_samples)) != nullptr) {
		simpleq_remove_head(&rnd_samples, &rnd_sample_buffer::next);
		// The buffer is off the queue now, so the slow mixing runs with the interrupt level
		// restored; it is raised again before the queue is next examined.
		splx(s);

		struct rndsource *source = c->source;
		if (!(source->flags & RND_FLAG_NO_COLLECT)) {
			uint32_t entropy = (source->flags & RND_FLAG_NO_ESTIMATE) ? 0 : (uint32_t)c->entropy;
			// Values are mixed with no credit and the stamps carry the whole estimate, so a
			// sample's bit is counted once.
			rndpool_add_data(&rnd_pool, c->values, sizeof(c->values), 0);
			rndpool_add_data(&rnd_pool, c->ts, sizeof(c->ts), entropy);
			source->total += entropy;
		}
		sample_free(c);
		s = spltty();
	}
	splx(s);
	rnd_wakeup_readers();
}

void
rnd_add_data(struct rnd_source *source, const void *data, uint32_t len, uint32_t entropy)
{
	rndpool_add_data(&rnd_pool, data, len, entropy);
	if (source != nullptr) {
		source->data.total += entropy;
		/* An empty buffer has no first byte to sample. */
		if (len > 0 && !(source->data.flags & RND_FLAG_NO_ESTIMATE))
			rnd_add_uint32(source, *static_cast<const uint8_t *>(data));
	}
	rnd_wakeup_readers();
}

uint32_t
rnd_extract_data(void *buf, uint32_t len, uint32_t mode)
{
	SplGuard s(splsoftclock());
	// Before enough entropy has been seen, the moment of each extraction is mixed in for one bit.
	if (!rnd_initial_entropy_seen) {
		uint32_t t = rnd_counter();
		rndpool_add_data(&rnd_pool, &t, sizeof(t), 1);
	}
	return rndpool_extract_data(&rnd_pool, buf, len, mode);
}

int
rndopen(dev_t dev, int, int, struct lwp *)
{
	if (!rnd_ready)
		return ENXIO;
	switch (minor(dev)) {
	case RND_DEV_RANDOM:
	case RND_DEV_URANDOM:
		return 0;
	default:
		return ENXIO;
	}
}

int
rndread(dev_t dev, struct uio *uio, int ioflag)
{
	uint32_t mode;
	switch (minor(dev)) {
	case RND_DEV_RANDOM:
		mode = RND_EXTRACT_GOOD;
		break;
	case RND_DEV_URANDOM:
		mode = RND_EXTRACT_ANY;
		break;
	default:
		return ENXIO;
	}
	if (uio->uio_resid == 0)
		return 0;

	uint8_t *bf = static_cast<uint8_t *>(malloc(CHUNK, M_TEMP, M_WAITOK));
	int error = 0;
	while (uio->uio_resid > 0) {
		// The wait is repeated for each chunk, so a long read from the good minor can block
		// midway.
		if (mode == RND_EXTRACT_GOOD) {
			error = wait_for_entropy(ioflag);
			if (error)
				break;
		}
		uint32_t want = uio->uio_resid < CHUNK ? uio->uio_resid : CHUNK;
		uint32_t got = rnd_extract_data(bf, want, mode);
		error = uiomove(bf, got, uio);
		// Extraction may return less than asked; what there is has been copied, and the read ends
		// short. A full read of 300 bytes goes in steps of 128, 128 and 44.
		if (error || got < want)
			break;
	}
	// Clears the random bytes just handed out before the memory is released; breaks out of the
	// loop come through here too.
	memset(bf, 0, CHUNK);
	free(bf, M_TEMP);
	return error;
}

int
rndwrite(dev_t, struct uio *uio, int)
{
	if (uio->uio_resid == 0)
		return 0;
	uint8_t *bf = static_cast<uint8_t *>(malloc(CHUNK, M_TEMP, M_WAITOK));
	int error = 0;
	while (uio->uio_resid > 0) {
		uint32_t n = uio->uio_resid < CHUNK ? uio->uio_resid : CHUNK;
		error = uiomove(bf, n, uio);
		if (error)
			break;
		// Written bytes are mixed without credit, so writing can't satisfy a waiting reader. The
		// raised level lasts only to the end of this round, leaving uiomove, which may sleep, at
		// the normal level.
		SplGuard s(splsoftclock());
		rndpool_add_data(&rnd_pool, bf, n, 0);
	}
	memset(bf, 0, CHUNK);
	free(bf, M_TEMP);
	return error;
}

int
rndioctl(dev_t, u_long cmd, caddr_t data, int, struct lwp *l)
{
	if (privileged(cmd)) {
		int error = lwp_suser(l);
		if (error)
			return error;
	}

	switch (cmd) {
	// Accepted with nothing to do, since rndread learns of non-blocking mode from its ioflag.
	case FIONBIO:
	case FIOASYNC:
		return 0;
	case RNDGETENTCNT:
		*reinterpret_cast<uint32_t *>(data) = entropy_count();
		return 0;
	case RNDGETPOOLSTAT: {
		SplGuard s(splsoftclock());
		rndpool_get_stats(&rnd_pool, data, sizeof(struct rndpool_stats));
		return 0;
	}
	case RNDGETSRCNUM:
		return ioctl_list_sources(reinterpret_cast<struct rndstat *>(data));
	case RNDGETSRCNAME:
		return ioctl_source_by_name(reinterpret_cast<struct rndstat_name *>(data));
	case RNDCTL:
		return ioctl_control(reinterpret_cast<const struct rndctl *>(data));
	case RNDADDDATA: {
		// Held across both the mixing and the wakeup in ioctl_add_data, which doesn't raise the
		// level itself.
		SplGuard s(splsoftclock());
		return ioctl_add_data(reinterpret_cast<const struct rnddata *>(data));
	}
	default:
		return EINVAL;
	}
}

int
rndpoll(dev_t dev, int events, struct lwp *l)
{
	// Writing never waits for entropy, so the write events asked for are reported at once.
	int revents = events & (POLLOUT | POLLWRNORM);
	if (events & (POLLIN | POLLRDNORM)) {
		if (minor(dev) == RND_DEV_URANDOM) {
			revents |= events & (POLLIN | POLLRDNORM);
		} else {
			// The check and selrecord share one raised level; otherwise the drain could credit the
			// pool between them and the poller would miss its wakeup.
			SplGuard s(splsoftclock());
			if (rndpool_get_entropy_count(&rnd_pool) >= GOOD_BITS)
				revents |= events & (POLLIN | POLLRDNORM);
			else
				selrecord(lwp_proc(l), &rnd_selq);
		}
	}
	return revents;
}

int
rnd_kq_read_event(struct knote *kn, long)
{
	if (rndpool_get_entropy_count(&rnd_pool) < GOOD_BITS)
		return 0;
	// Reports one chunk of 128 bytes as a fixed figure, not as a measure of the pool.
	kn->kn_kevent.data = CHUNK;
	return 1;
}

void
rnd_kq_detach(struct knote *kn)
{
	SplGuard s(splsoftclock());
	filt_rnddetach_list(kn);
}

int
rndkqfilter(dev_t dev, struct knote *kn)
{
	switch (kn->kn_kevent.filter) {
	case EVFILT_READ:
		kn->kn_filtops = minor(dev) == RND_DEV_URANDOM ? &rnd_seltrue_filtops : &rnd_read_filtops;
		break;
	case EVFILT_WRITE:
		kn->kn_filtops = &rnd_seltrue_filtops;
		break;
	default:
		return 1;
	}
	kn->kn_hook = nullptr;
	// The level is raised because the drain callout walks this list when it wakes readers.
	SplGuard s(splsoftclock());
	kn->kn_objnext = rnd_selq.sel_klist;
	rnd_selq.sel_klist = kn;
	return 0;
}

const struct cdevsw rnd_cdevsw = {
	rndopen, nullop, rndread, rndwrite, rndioctl, enodev, nullptr, rndpoll, enodev,
	rndkqfilter, D_OTHER,
};

KERNEL_END
