// Raw device I/O over a recording driver: how a request is cut, accounted and ended,
// and how two callers share one buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/uio.h"

using namespace vx;

namespace {
// Runs physio against kernel services replaced by small fakes. physio is given strategy() as its
// driver, which logs the transfer, applies the next scripted outcome and completes it at once
// through biodone(), so no test should sleep unless it installs its own sleep script. SetUp clears
// the shared logs and counters, and TearDown checks that mappings and lwp holds are balanced,
// whatever path the request took.
struct proc g_proc;
struct lwp g_lwp;
int g_vslock_error;
int g_mapped;		/* transfers mapped and not yet unmapped */
}

namespace vx {
struct pool bufpool;
int uvm_vslock(struct proc *, void *, size_t, int) { return g_vslock_error; }
void uvm_vsunlock(struct proc *, void *, size_t) {}
void uvm_swapin(struct lwp *l) { l->l_flag |= L_INMEM; }
void vmapbuf(struct buf *, vsize_t) { g_mapped++; }
void vunmapbuf(struct buf *, vsize_t) { g_mapped--; }
// Sets B_DONE before strategy() returns, so physio finds the transfer finished and has no reason
// to sleep.
void biodone(struct buf *bp)
{
	bp->b_flags |= B_DONE;
	wakeup(bp);
}
}

namespace {

struct Xfer { vx::daddr_t blkno; long bcount; int flags; int prio; };
std::vector<Xfer> g_xfers;
/* What the driver does with each transfer, in order; missing rows move everything. */
struct Outcome { long resid; int error; bool error_bit; };
std::vector<Outcome> g_outcomes;

void
strategy(struct buf *bp)
{
	// Copied by value because the buffer's fields change after this point; the count is the one
	// left by the limiter.
	g_xfers.push_back({bp->b_blkno, bp->b_bcount, bp->b_flags, bp->b_prio});
	Outcome o = {0, 0, false};
	if (!g_outcomes.empty()) {
		o = g_outcomes.front();
		g_outcomes.erase(g_outcomes.begin());
	}
	bp->b_resid = o.resid;
	// The bit and the code are scripted separately, so a transfer can fail with a code of 0.
	if (o.error_bit) {
		bp->b_flags |= B_ERROR;
		bp->b_error = o.error;
	}
	biodone(bp);
}

long g_limit;
// Ignores the requested count, so a test can return a value no proper limiter would.
void limiter(struct buf *bp) { bp->b_bcount = g_limit; }

class Physio : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		g_lwp.l_proc = &g_proc;
		g_lwp.l_flag = L_INMEM;
		g_lwp.l_holdcnt = 0;
		curlwp = &g_lwp;
		g_xfers.clear();
		g_outcomes.clear();
		g_vslock_error = 0;
		g_mapped = 0;
		// The pool outlives the single test, so it is set up only once per process.
		static bool inited;
		if (!inited) {
			pool_init(&bufpool, sizeof(struct buf), 0, 0, 0, "bufpl", nullptr);
			inited = true;
		}
		// A sleep nobody would end becomes a test failure instead of a hang.
		vxhost::set_sleep_script([](const volatile void *, int, const char *w, int) -> int {
			throw vxhost::Panic(std::string("unexpected sleep ") + w);
		});
	}
	void TearDown() override
	{
		EXPECT_EQ(g_mapped, 0);
		EXPECT_EQ(g_lwp.l_holdcnt, 0);
		curlwp = nullptr;
	}
	struct uio make_uio(std::vector<struct iovec> &iov, off_t off)
	{
		struct uio u = {};
		// The uio points into the caller's vector, which must outlive it and not be resized
		// meanwhile.
		u.uio_iov = iov.data();
		u.uio_iovcnt = (int)iov.size();
		u.uio_offset = off;
		for (auto &v : iov)
			u.uio_resid += v.iov_len;
		return u;
	}
};

TEST_F(Physio, RequestsAreCutAtTheLimiterAndAccounted)
{
	static char area[200000 + 100];
	struct Row {
		const char *what;
		std::vector<uint32_t> lens;	/* iovec lengths */
		std::vector<Outcome> outcomes;
		int want_error;
		std::vector<std::pair<vx::daddr_t, long>> want_xfers;
		uint32_t want_resid;
	};
	const off_t off = 8192;
	// Offset 8192 is block 16 in units of 512 bytes, and a full piece of 65536 bytes advances 128
	// blocks; three of them leave 3392 of the 200000. In the short row 1000 of 4096 bytes stay
	// unmoved, and the request ends there, so the second area's 512 bytes are added to the
	// residue. The last row expects EIO because the driver gave no code.
	const Row rows[] = {
	    {"200000 bytes", {200000}, {}, 0,
		{{16, 65536}, {16 + 128, 65536}, {16 + 256, 65536}, {16 + 384, 3392}}, 0},
	    {"a zero-length middle area", {1024, 0, 512}, {}, 0, {{16, 1024}, {18, 512}}, 0},
	    {"a short transfer", {4096, 512}, {{1000, 0, false}}, 0, {{16, 4096}}, 1000 + 512},
	    {"the error bit alone", {4096, 512}, {{96, 0, true}}, EIO, {{16, 4096}}, 96 + 512},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		g_xfers.clear();
		g_outcomes = r.outcomes;
		std::vector<struct iovec> iov;
		char *p = area;
		for (uint32_t len : r.lens) {
			iov.push_back({p, len});
			p += len;
		}
		struct uio u = make_uio(iov, off);
		EXPECT_EQ(physio(strategy, nullptr, 0x1234, B_READ, minphys, &u), r.want_error);
		ASSERT_EQ(g_xfers.size(), r.want_xfers.size());
		for (size_t i = 0; i < g_xfers.size(); i++) {
			EXPECT_EQ(g_xfers[i].blkno, r.want_xfers[i].first) << i;
			EXPECT_EQ(g_xfers[i].bcount, r.want_xfers[i].second) << i;
			EXPECT_EQ(g_xfers[i].flags, B_BUSY | B_PHYS | B_RAW | B_READ) << i;
			EXPECT_EQ(g_xfers[i].prio, BPRIO_TIMECRITICAL);
		}
		EXPECT_EQ(u.uio_resid, r.want_resid);
		uint32_t total = 0;
		for (uint32_t len : r.lens)
			total += len;
		// The offset advances only by what was moved: in the short row 4608 - 1512, or 3096 bytes.
		EXPECT_EQ(u.uio_offset, off + (total - r.want_resid));
	}
}

TEST_F(Physio, WiringFailureMovesNothing)
{
	static char area[4096];
	std::vector<struct iovec> iov = {{area, 4096}};
	struct uio u = make_uio(iov, 0);
	// Wiring the user's pages fails before the driver is called, so the uio must come back
	// untouched.
	g_vslock_error = EFAULT;
	EXPECT_EQ(physio(strategy, nullptr, 0, B_READ, minphys, &u), EFAULT);
	EXPECT_TRUE(g_xfers.empty());
	EXPECT_EQ(u.uio_resid, 4096u) << "no bytes are reported moved";
	EXPECT_EQ(u.uio_offset, 0);
	EXPECT_EQ(iov[0].iov_base, area);
}

TEST_F(Physio, BrokenLimitersPanic)
{
	static char area[4096];
	// Zero would never make progress, and 65537 is one byte more than the largest piece.
	for (long lim : {0L, 65537L}) {
		std::vector<struct iovec> iov = {{area, 4096}};
		struct uio u = make_uio(iov, 0);
		g_limit = lim;
		vxhost::console_clear();
		EXPECT_THROW(physio(strategy, nullptr, 0, 0, limiter, &u), vxhost::Panic) << lim;
		// The panic leaves physio as an exception, so a hold it took on the lwp may remain;
		// TearDown would fail on it.
		g_lwp.l_holdcnt = 0;
	}
}

TEST_F(Physio, SecondCallerWaitsForTheSharedBuffer)
{
	static char area[1024];
	struct buf shared = {};
	shared.b_flags = B_BUSY;	/* the first caller is inside */
	std::vector<struct iovec> iov = {{area, 1024}};
	struct uio u = make_uio(iov, 0);
	int sleeps = 0;
	// Replaces the throwing script from SetUp. B_WANTED must already be set here, since it tells
	// the buffer's holder that someone waits. Clearing B_BUSY lets the caller take the buffer
	// after one sleep.
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *w, int) {
		EXPECT_EQ(std::string(w), "physbuf");
		EXPECT_EQ(chan, &shared);
		EXPECT_EQ(pri, 17);
		EXPECT_TRUE(shared.b_flags & B_WANTED);
		sleeps++;
		shared.b_flags &= ~B_BUSY;	/* the first caller finishes */
		return 0;
	});
	vxhost::wakeups().clear();
	EXPECT_EQ(physio(strategy, &shared, 0, 0, minphys, &u), 0);
	EXPECT_EQ(sleeps, 1);
	EXPECT_EQ(g_xfers.size(), 1u);
	EXPECT_EQ(g_xfers[0].flags, B_BUSY | B_PHYS | B_RAW);
	// The shared buffer is handed back with none of this request's flags, ready for the next
	// caller.
	EXPECT_EQ(shared.b_flags & (B_BUSY | B_WANTED | B_PHYS | B_RAW), 0);
	EXPECT_EQ(u.uio_resid, 0u);
}

TEST_F(Physio, SwappedOutCallerIsSwappedInForTheTransfer)
{
	static char area[512];
	std::vector<struct iovec> iov = {{area, 512}};
	struct uio u = make_uio(iov, 0);
	// Clears L_INMEM, which only uvm_swapin() sets again, so seeing it afterwards proves the
	// swap-in took place.
	g_lwp.l_flag = 0;
	EXPECT_EQ(physio(strategy, nullptr, 0, 0, minphys, &u), 0);
	EXPECT_TRUE(g_lwp.l_flag & L_INMEM);
}

TEST_F(Physio, PrivateBufferKnownToOthersPanics)
{
	struct buf *bp = getphysbuf();
	EXPECT_EQ(bp->b_dev, NODEV);
	EXPECT_EQ(bp->b_prio, BPRIO_DEFAULT);
	// Nobody else can know a private buffer, so a waiter on it means corrupted state.
	bp->b_flags |= B_WANTED;
	EXPECT_THROW(putphysbuf(bp), vxhost::Panic);
	// The failed release did not free the buffer; with the flag cleared it goes back to the pool.
	bp->b_flags = 0;
	putphysbuf(bp);
}

} // namespace
