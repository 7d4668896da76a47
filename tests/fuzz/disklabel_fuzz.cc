// The label reader on arbitrary disk contents: the input is the disk, sector after
// sector; whatever label it finds is then offered to the setter and steers the partition
// clipping of a few transfers. Nothing may read outside the disk or the records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "standin_bio.h"

#include "kern/buf.h"
#include "kern/disk.h"
#include "kern/disklabel.h"
#include "kern/errno.h"

using namespace vx;

namespace {

const uint8_t *g_data;
size_t g_size;

void
strategy(struct buf *bp)
{
	/* Sectors beyond the input, or partly so, fail like a short medium. */
	uint64_t off = (uint64_t)bp->b_blkno * 512;
	if (bp->b_blkno < 0 || off > g_size || g_size - off < (uint64_t)bp->b_bcount) {
		bp->b_flags |= B_ERROR;
		bp->b_error = EIO;
	} else if (bp->b_flags & B_READ) {
		::memcpy(bp->b_data, g_data + off, (size_t)bp->b_bcount);
	}
	biodone(bp);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	g_data = data;
	g_size = size;
	vxhost::bio_reset();

	disklabel lab{};
	cpu_disklabel clab{};
	lab.d_secperunit = (uint32_t)(size / 512);
	if (readdisklabel(makedev(4, 2), strategy, &lab, &clab) != nullptr)
		return 0;

	disklabel cur{};
	cur.d_npartitions = MAXPARTITIONS;
	(void)setdisklabel(&cur, &lab, 0xff, &clab);
	(void)setdisklabel(&cur, &lab, 0, &clab);

	struct disk dk{};
	dk.dk_label = &lab;
	for (uint32_t part = 0; part < MAXPARTITIONS; part++) {
		for (daddr_t blkno : {(daddr_t)0, (daddr_t)1, (daddr_t)lab.d_partitions[part].p_size - 1,
		    (daddr_t)0x7fffffff}) {
			buf b{};
			b.b_dev = makedev(4, part);
			b.b_blkno = blkno;
			b.b_bcount = 65536;
			b.b_flags = B_READ;
			(void)bounds_check_with_label(&dk, &b, 0);
		}
	}
	return 0;
}
