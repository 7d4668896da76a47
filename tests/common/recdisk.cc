// The recording, reordering test disk. A write's bytes are taken when it is issued (the
// buffer stays busy until it completes, so they are what lands) and move to the disk
// when it completes.
#include <random>

#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "machine/intr.h"
#include "recdisk.h"

// Records requests and completes them in a seeded random order, so that the disk's contents after
// a crash can be rebuilt at any point. rc_strategy logs a request with a copy of its write data
// and queues it; recdisk_pump and recdisk_drain choose what may finish, and complete_at does the
// transfer and notes the landing order. recdisk_crash_image replays a prefix of that order over
// rc_base, the contents at the last log clear. Queue and landing list refer to the log by index,
// so the three must change together.
KERNEL_BEGIN

namespace {

constexpr int kSector = 512;

struct pending {
	struct buf *bp;
	// An index rather than a pointer, because the log is a vector that moves its elements as it
	// grows.
	size_t ev;		/* its event in the log */
};

struct fault {
	int64_t blkno;
	int error;
	bool reads, writes;
};

std::vector<uint8_t> rc_mem, rc_base;
std::vector<recdisk_event> rc_log;
std::vector<size_t> rc_landed;		/* log indices of landed writes, in order */
std::vector<pending> rc_queue;		/* in issue order */
std::vector<fault> rc_faults;
std::vector<int64_t> rc_held;
std::mt19937_64 rc_rng;
// How many writes recdisk_pump may leave queued; 0 makes it finish every write that is allowed to
// complete.
int rc_inflight;
uint64_t rc_issued;

bool
overlap(int64_t a, long alen, int64_t b, long blen)
{
	// Byte counts round up to sectors and the ends are exclusive: 1024 bytes at block 10 end at
	// 12, so they overlap block 11 but not block 12.
	int64_t ae = a + (alen + kSector - 1) / kSector, be = b + (blen + kSector - 1) / kSector;
	return a < be && b < ae;
}

int
fault_for(const struct buf *bp)
{
	bool rd = (bp->b_flags & B_READ) != 0;
	// The first matching entry wins, so a later fault on the same block and direction has no
	// effect until the faults are cleared.
	for (const fault &f : rc_faults)
		if ((rd ? f.reads : f.writes) && overlap(bp->b_blkno, bp->b_bcount, f.blkno, 1))
			return f.error;
	return 0;
}

/* Takes the queue entry at i off the queue and finishes its transfer. */
void
complete_at(size_t i)
{
	// The entry is copied and erased before biodone, whose callback may start new requests and
	// change the queue.
	pending p = rc_queue[i];
	rc_queue.erase(rc_queue.begin() + (long)i);
	struct buf *bp = p.bp;
	// This reference is good only until the log grows, so the last use of ev comes before biodone.
	recdisk_event &ev = rc_log[p.ev];
	uint64_t off = (uint64_t)bp->b_blkno * kSector;
	int error = fault_for(bp);
	if (error == 0 && (bp->b_blkno < 0 || off + (uint64_t)bp->b_bcount > rc_mem.size()))
		error = EINVAL;
	if (error != 0) {
		bp->b_flags |= B_ERROR;
		bp->b_error = error;
		bp->b_resid = bp->b_bcount;
	} else {
		if (bp->b_flags & B_READ)
			memcpy(bp->b_data, rc_mem.data() + off, (size_t)bp->b_bcount);
		else {
			// Writes the bytes captured at issue. A failed write never gets here: it keeps landed
			// at -1 and stays out of the crash images.
			memcpy(rc_mem.data() + off, ev.data.data(), ev.data.size());
			ev.landed = (int)rc_landed.size();
			rc_landed.push_back(p.ev);
		}
		bp->b_resid = 0;
	}
	ev.error = error;
	biodone(bp);
}

bool
held(const struct buf *bp)
{
	// Reads are never held directly, but one queued behind an overlapping held write still waits
	// in may_complete.
	if (bp->b_flags & B_READ)
		return false;
	for (int64_t h : rc_held)
		if (overlap(bp->b_blkno, bp->b_bcount, h, 1))
			return true;
	return false;
}

/* A queued write may land once no earlier queued write shares a sector with it. */
bool
may_complete(size_t i)
{
	const struct buf *bp = rc_queue[i].bp;
	if (held(bp))
		return false;
	// The rule covers reads as well, so a read returns the data of writes issued before it. Two
	// writes to block 10 land in issue order, while writes to 10 and 11 may swap. Earlier reads
	// block nothing.
	for (size_t j = 0; j < i; j++) {
		const struct buf *o = rc_queue[j].bp;
		if ((o->b_flags & B_READ) == 0 && overlap(o->b_blkno, o->b_bcount, bp->b_blkno, bp->b_bcount))
			return false;
	}
	return true;
}

/* Completes one queued request chosen at random among those that may go; reads first. */
bool
complete_random()
{
	// Reads go in queue order and draw no random number, so the seed's sequence is spent on writes
	// alone.
	for (size_t i = 0; i < rc_queue.size(); i++)
		if ((rc_queue[i].bp->b_flags & B_READ) && may_complete(i)) {
			complete_at(i);
			return true;
		}
	std::vector<size_t> ok;
	for (size_t i = 0; i < rc_queue.size(); i++)
		if (may_complete(i))
			ok.push_back(i);
	if (ok.empty())
		return false;
	// With three candidates a draw of 7 picks index 1, the second. The same seed and the same
	// calls give the same order.
	complete_at(ok[rc_rng() % ok.size()]);
	return true;
}

bool
queued(const void *req)
{
	for (const pending &p : rc_queue)
		if (p.bp == req)
			return true;
	return false;
}

int
writes_queued()
{
	int n = 0;
	for (const pending &p : rc_queue)
		n += (p.bp->b_flags & B_READ) == 0;
	return n;
}

void
rc_strategy(struct buf *bp)
{
	SplGuard s(splbio());
	recdisk_event ev{};
	bool rd = (bp->b_flags & B_READ) != 0;
	ev.kind = rd ? recdisk_kind::read : recdisk_kind::write;
	ev.issued = rc_issued++;
	ev.blkno = bp->b_blkno;
	ev.bcount = bp->b_bcount;
	// Marks a write whose issuer did not set B_ASYNC.
	ev.sync = !rd && (bp->b_flags & B_ASYNC) == 0;
	ev.landed = -1;
	if (!rd && bp->b_bcount > 0)
		ev.data.assign(reinterpret_cast<const uint8_t *>(bp->b_data),
		    reinterpret_cast<const uint8_t *>(bp->b_data) + bp->b_bcount);
	// The log entry goes in first, so that size() - 1 is its index when the queue entry is made.
	rc_log.push_back(std::move(ev));
	rc_queue.push_back({bp, rc_log.size() - 1});
}

struct disklabel rc_label;
struct partition rc_part;

int rc_open(dev_t, int, int, struct lwp *) { return 0; }
int rc_close(dev_t, int, int, struct lwp *) { return 0; }

int
rc_ioctl(dev_t, u_long cmd, caddr_t data, int, struct lwp *)
{
	recdisk_event ev{};
	ev.kind = recdisk_kind::ioctl;
	ev.issued = rc_issued++;
	ev.blkno = (int64_t)cmd;
	ev.landed = -1;
	if (cmd == DKPART_GET) {
		memset(&rc_label, 0, sizeof rc_label);
		rc_label.d_secsize = kSector;
		rc_label.d_secperunit = (uint32_t)(rc_mem.size() / kSector);
		memset(&rc_part, 0, sizeof rc_part);
		rc_part.p_size = rc_label.d_secperunit;
		rc_part.p_fstype = 7;		/* a fast file system */
		auto *pi = reinterpret_cast<struct partinfo *>(data);
		pi->disklab = &rc_label;
		pi->part = &rc_part;
		return 0;
	}
	// The label query returned above without an entry, though it used up an issue number, so the
	// issued values in the log can have gaps.
	rc_log.push_back(ev);
	/* A cache flush: everything issued before it is on the medium when it returns. */
	if (cmd == DKCACHE_SYNC) {
		(void)recdisk_drain();
		return 0;
	}
	rc_log.back().error = ENOTTY;
	return ENOTTY;
}

int rc_psize(dev_t) { return (int)(rc_mem.size() / kSector); }

} // namespace

const struct bdevsw recdisk_bdevsw = {
	rc_open, rc_close, rc_strategy, rc_ioctl, nullptr, rc_psize, D_DISK,
};

// Starts over with a zeroed disk, seed 1 and no writes allowed to linger. Buffers still queued are
// dropped without biodone.
void
recdisk_attach(size_t bytes)
{
	rc_mem.assign(bytes, 0);
	rc_base = rc_mem;
	rc_log.clear();
	rc_landed.clear();
	rc_queue.clear();
	rc_faults.clear();
	rc_held.clear();
	rc_rng.seed(1);
	rc_inflight = 0;
	rc_issued = 0;
}

void
recdisk_load(const void *image, size_t bytes)
{
	memcpy(rc_mem.data(), image, bytes < rc_mem.size() ? bytes : rc_mem.size());
	// Makes the loaded image the base for crash images; without this they would start from the old
	// contents.
	recdisk_log_clear();
}

uint8_t *recdisk_data(void) { return rc_mem.data(); }
size_t recdisk_size(void) { return rc_mem.size(); }

void
recdisk_configure(uint64_t seed, int inflight)
{
	rc_rng.seed(seed);
	rc_inflight = inflight < 0 ? 0 : inflight;
}

// Finishes the reads that may go, then works towards the awaited request, or completes at least
// one request if no read went, and finally trims the queued writes. With a limit of 2 and five
// free writes left, three more complete.
int
recdisk_pump(const void *waited)
{
	SplGuard s(splbio());
	int n = 0;
	for (size_t i = 0; i < rc_queue.size();)
		if ((rc_queue[i].bp->b_flags & B_READ) && may_complete(i)) {
			complete_at(i);
			n++;
			// Starts again from the front, because the erase shifted the entries and the
			// completion may have queued more.
			i = 0;
		} else
			i++;
	if (waited != nullptr && queued(waited)) {
		// The loop also ends when nothing may complete, so waiting for a held write returns
		// instead of spinning.
		while (queued(waited) && complete_random())
			n++;
	} else if (n == 0 && !rc_queue.empty() && complete_random())
		n++;
	while (writes_queued() > rc_inflight && complete_random())
		n++;
	return n;
}

int
recdisk_drain(void)
{
	SplGuard s(splbio());
	int n = 0;
	// Held writes, and requests that overlap them from behind, stay queued; the return value
	// counts completions only.
	while (!rc_queue.empty() && complete_random())
		n++;
	return n;
}

int recdisk_queued(void) { return (int)rc_queue.size(); }

const std::vector<recdisk_event> &recdisk_log(void) { return rc_log; }

// The pointers lead into the log and are good only until another request is logged or the log is
// cleared.
std::vector<const recdisk_event *>
recdisk_landed(void)
{
	std::vector<const recdisk_event *> out;
	for (size_t i : rc_landed)
		out.push_back(&rc_log[i]);
	return out;
}

void
recdisk_log_clear(void)
{
	// Taken together with the emptied landing list: base plus landed writes must keep describing
	// the disk.
	rc_base = rc_mem;
	rc_log.clear();
	rc_landed.clear();
	rc_issued = 0;
	/* Requests still queued keep their entries: re-log them as issued now. */
	for (pending &p : rc_queue) {
		recdisk_event ev{};
		bool rd = (p.bp->b_flags & B_READ) != 0;
		ev.kind = rd ? recdisk_kind::read : recdisk_kind::write;
		ev.issued = rc_issued++;
		ev.blkno = p.bp->b_blkno;
		ev.bcount = p.bp->b_bcount;
		ev.sync = !rd && (p.bp->b_flags & B_ASYNC) == 0;
		ev.landed = -1;
		if (!rd)
			ev.data.assign(reinterpret_cast<const uint8_t *>(p.bp->b_data),
			    reinterpret_cast<const uint8_t *>(p.bp->b_data) + p.bp->b_bcount);
		rc_log.push_back(std::move(ev));
		// The old index pointed into the log just emptied; complete_at would otherwise use the
		// wrong entry.
		p.ev = rc_log.size() - 1;
	}
}

// Gives the disk as if power failed after the first k landings. If block 4 landed before block 9,
// k = 1 shows only the write to 4; k = 0 is the base, and a k past the end applies every landed
// write.
std::vector<uint8_t>
recdisk_crash_image(int k)
{
	std::vector<uint8_t> img = rc_base;
	for (int i = 0; i < k && i < (int)rc_landed.size(); i++) {
		const recdisk_event &ev = rc_log[rc_landed[(size_t)i]];
		memcpy(img.data() + (size_t)ev.blkno * kSector, ev.data.data(), ev.data.size());
	}
	return img;
}

void
recdisk_fail_block(int64_t blkno, int error, bool reads, bool writes)
{
	rc_faults.push_back({blkno, error, reads, writes});
}

void recdisk_clear_faults(void) { rc_faults.clear(); }
void recdisk_hold_block(int64_t blkno) { rc_held.push_back(blkno); }
// Completes nothing by itself; the freed writes go at the next pump or drain.
void recdisk_release_held(void) { rc_held.clear(); }

// True also for a request that merely waits behind an earlier overlapping write, and false for one
// no longer queued.
bool
recdisk_is_held(const void *req)
{
	for (size_t i = 0; i < rc_queue.size(); i++)
		if (rc_queue[i].bp == req)
			return !may_complete(i);
	return false;
}

KERNEL_END
