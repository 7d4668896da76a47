// See wd_fakes.h. Everything here is weak, so a test can bring its own.
#include "dev/ata/wd_fakes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "machine/host.h"

#include "dev/ata/wdvar.h"
#include "kern/device.h"
#include "dev/rnd.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/disk.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/uio.h"
#include "kern/vnode.h"

namespace {
// g_armed holds what is pending now; g_history just grows until reset(), so it still shows
// callouts that were fired, stopped or armed again.
std::vector<wdfake::Armed> g_armed, g_history;
}

namespace wdfake {
void reset()
{
	g_armed.clear();
	g_history.clear();
}
// Returns the live vector: arming, stopping or firing a callout changes it under the caller.
const std::vector<Armed> &armed() { return g_armed; }
const std::vector<Armed> &history() { return g_history; }
bool is_armed(vx::callout *c)
{
	return std::any_of(g_armed.begin(), g_armed.end(), [c](const Armed &a) { return a.c == c; });
}
// Runs the handler at once, whatever its tick count. The entry is copied and erased before the
// call because the handler may arm the same callout again, which changes g_armed and would
// invalidate the iterator.
bool fire(vx::callout *c)
{
	for (auto it = g_armed.begin(); it != g_armed.end(); ++it) {
		if (it->c == c) {
			Armed a = *it;
			g_armed.erase(it);
			(*a.fn)(a.arg);
			return true;
		}
	}
	return false;
}
} // namespace wdfake

namespace vx {
// A strong definition in a test replaces the weak one at link time, as wd_io_test.cc does with
// physio.
#define WEAK __attribute__((weak))

struct pool bufpool;

// Drops an earlier arming first, so a callout is pending at most once and moves to the end. Arming
// A, B, A leaves B, A pending and A, B, A in the history.
WEAK void callout_reset(struct callout *c, int ticks, void (*fn)(void *), void *arg)
{
	g_armed.erase(std::remove_if(g_armed.begin(), g_armed.end(),
	    [c](const wdfake::Armed &a) { return a.c == c; }), g_armed.end());
	g_armed.push_back({c, ticks, fn, arg});
	g_history.push_back({c, ticks, fn, arg});
}
WEAK void callout_stop(struct callout *c)
{
	g_armed.erase(std::remove_if(g_armed.begin(), g_armed.end(),
	    [c](const wdfake::Armed &a) { return a.c == c; }), g_armed.end());
}

/* The atabus is not attached here: the test plays the bus layer's part. */
WEAK void ata_channel_attach(struct ata_channel *) {}
WEAK int config_deactivate(struct device *) { return 0; }
WEAK int config_detach(struct device *, int) { return 0; }
WEAK void vdevgone(int, int, int, enum vtype) {}
// Only wd's own table has a major number here; other tables get -1.
WEAK int bdevsw_lookup_major(const struct bdevsw *b) { return b == &wd_bdevsw ? WD_BMAJOR : -1; }
WEAK int cdevsw_lookup_major(const struct cdevsw *c) { return c == &wd_cdevsw ? WD_CMAJOR : -1; }
WEAK void rnd_attach_source(struct rnd_source *, const char *, uint32_t, uint32_t) {}
WEAK void rnd_detach_source(struct rnd_source *) {}
WEAK void rnd_add_uint32(struct rnd_source *, uint32_t) {}

WEAK void minphys(struct buf *bp)
{
	if (bp->b_bcount > MAXPHYS)
		bp->b_bcount = MAXPHYS;
}

/* Raw I/O over kernel memory: the transfers must complete in the strategy routine. */
WEAK int physio(void (*strategy)(struct buf *), struct buf *bp, dev_t dev, int flags,
    void (*min_phys)(struct buf *), struct uio *uio)
{
	// Used when the caller brings no buffer. It can live on the stack because each transfer has to
	// finish before the strategy call returns.
	struct buf local{};
	if (bp == nullptr)
		bp = &local;
	int error = 0;
	for (int i = 0; i < uio->uio_iovcnt && error == 0; i++) {
		struct iovec *iov = &uio->uio_iov[i];
		while (iov->iov_len > 0) {
			// Set afresh for each piece, which also clears B_DONE and B_ERROR from the piece
			// before.
			bp->b_flags = B_BUSY | B_PHYS | B_RAW | (flags & B_READ);
			bp->b_dev = dev;
			bp->b_error = 0;
			bp->b_blkno = uio->uio_offset >> DEV_BSHIFT;
			bp->b_bcount = iov->iov_len;
			bp->b_data = static_cast<caddr_t>(iov->iov_base);
			(*min_phys)(bp);
			// Read after min_phys may have shortened the piece, so that a trimmed piece is not
			// mistaken for a short transfer.
			long todo = bp->b_bcount;
			(*strategy)(bp);
			if ((bp->b_flags & B_DONE) == 0)
				throw vxhost::Panic("physio: the transfer never completed");
			if (bp->b_flags & B_ERROR)
				error = bp->b_error ? bp->b_error : EIO;
			// The uio advances by what was really moved, even on an error, so the caller can see
			// how far it got.
			long done = bp->b_bcount - bp->b_resid;
			iov->iov_len -= (uint32_t)done;
			iov->iov_base = static_cast<char *>(iov->iov_base) + done;
			uio->uio_offset += done;
			uio->uio_resid -= (uint32_t)done;
			// A short piece ends the request without an error: of 1024 bytes with 512 left over,
			// 512 are counted and 0 is returned. It also stops the loop when nothing moves at all.
			if (error || done < todo)
				return error;
		}
	}
	return error;
}

/* The wedge layer is not linked in these tests: no wedges are found, made or listed. */
void dkwedge_discover(struct disk *) {}
void dkwedge_delall(struct disk *) {}
// Unlike the stubs above these are not weak, so a test linked with them cannot define its own.
// ENODEV is what wd's wedge requests then report.
int dkwedge_add(struct dkwedge_desc *) { return ENODEV; }
int dkwedge_del(struct dkwedge_desc *) { return ENODEV; }
int dkwedge_list(struct disk *, struct dkwedge_listreq *, struct lwp *) { return ENODEV; }

} // namespace vx
