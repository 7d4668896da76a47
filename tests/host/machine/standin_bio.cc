// Recording stand-ins of the buffer cache's block-I/O services, until the cache itself is
// linked: geteblk hands out zeroed buffers of their own memory, biowait expects the
// strategy routine to have completed the transfer already (a host test has no interrupt
// to wait for) and answers its error, biodone marks it done and calls its completion.
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "standin_bio.h"

#include "kern/buf.h"
#include "kern/errno.h"

namespace {
vxhost::BioCounts g_counts;
size_t g_out;
}

namespace vxhost {
size_t bio_outstanding() { return g_out; }
BioCounts bio_counts() { return g_counts; }
void bio_reset() { g_counts = {}; g_out = 0; }
}

namespace vx {
#define WEAK __attribute__((weak))

WEAK struct buf *geteblk(int size)
{
	g_counts.geteblk++;
	g_out++;
	auto *bp = static_cast<buf *>(calloc(1, sizeof(buf)));
	bp->b_data = static_cast<caddr_t>(calloc(1, (size_t)size));
	bp->b_bufsize = size;
	bp->b_bcount = size;
	bp->b_flags = B_BUSY;
	return bp;
}

WEAK void brelse(struct buf *bp)
{
	g_counts.brelse++;
	g_out--;
	free(bp->b_data);
	free(bp);
}

WEAK int biowait(struct buf *bp)
{
	g_counts.biowait++;
	if ((bp->b_flags & B_DONE) == 0)
		throw vxhost::Panic("biowait: the transfer never completed");
	if (bp->b_flags & B_ERROR)
		return bp->b_error != 0 ? bp->b_error : EIO;
	return 0;
}

WEAK void biodone(struct buf *bp)
{
	g_counts.biodone++;
	bp->b_flags |= B_DONE;
	if (bp->b_flags & B_CALL) {
		bp->b_flags &= ~B_CALL;
		(*bp->b_iodone)(bp);
	}
}

} // namespace vx
