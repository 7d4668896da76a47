// The SCSI disk bench (run_bench.py's second boot, with a disk at id 0 and
// scsibench=1): the kernel's own start-up with its devices, no root, then 1 MB read
// from sd0 in 64 KB transfers through the driver's strategy routine. The figure is a
// round's retired instructions less those of the idle loop (where the CPU waits for the
// disk), divided by the kilobytes read, in the round that retired the fewest. The
// bytes read are checked against the pattern run_bench.py wrote, outside the count.
#include "bench_counter.h"
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/evcnt.h"
#include "kern/fcntl.h"
#include "kern/filio.h"
#include "kern/fork.h"
#include "kern/kthread.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/socket.h"
#include "kern/stat.h"
#include "kern/tty.h"
#include "kern/vnode.h"
#include "dev/rnd.h"
#include "machine/locore.h"
#include "dev/scsipi/sdvar.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "vorir/machdep.h"

namespace {

constexpr int kChunk = 64 * 1024;
constexpr int kChunks = 16;	/* 1 MB */
constexpr int kRounds = 4;

/* Byte i of 512-byte sector s of the bench disk, as run_bench.py writes it. */
uint8_t
pat(uint32_t s, uint32_t i) { return (uint8_t)(s * 13 + i * 5 + 1); }

[[noreturn]] void
halt(const char *why)
{
	printf("scsibench: %s\n", why);
	cpu_reboot(RB_HALT, nullptr);
	for (;;)
		;
}

/* One 64 KB read at sector `blk` of sd0's raw partition into bp; its error. */
int
read_chunk(struct buf *bp, dev_t dev, daddr_t blk)
{
	bp->b_dev = dev;
	bp->b_blkno = blk;
	bp->b_bcount = kChunk;
	bp->b_resid = 0;
	bp->b_error = 0;
	bp->b_flags = (bp->b_flags & ~(B_DONE | B_ERROR)) | B_READ;
	sdstrategy(bp);
	return biowait(bp);
}

} // namespace

void
scsi_bench(void)
{
	printf("scsibench: start\n");
	bench_kernel_startup(false);

	const dev_t raw = makedev(8, RAW_PART);	/* sd0c */
	if (sd_cdevsw.d_open(raw, FREAD, S_IFCHR, curlwp) != 0)
		halt("no sd0");
	struct buf *bp = geteblk(kChunk);
	bench_count_idle(true);
	uint32_t least = UINT32_MAX, least_idle = 0;
	for (int r = 0; r < kRounds; r++) {
		uint32_t spent = 0, idle = 0;
		for (int c = 0; c < kChunks; c++) {
			const daddr_t blk = (daddr_t)c * (kChunk / DEV_BSIZE);
			const uint32_t t0 = insns(), idle0 = bench_idle_insns();
			const int error = read_chunk(bp, raw, blk);
			spent += insns() - t0;
			idle += bench_idle_insns() - idle0;
			if (error != 0 || bp->b_resid != 0)
				halt("a read failed");
			const auto *d = reinterpret_cast<const uint8_t *>(bp->b_data);
			for (int k = 0; k < kChunk; k++)
				if (d[k] != pat((uint32_t)(blk + k / DEV_BSIZE), (uint32_t)(k % DEV_BSIZE)))
					halt("the bytes read are not the disk's");
		}
		if (spent < least)
			least = spent, least_idle = idle;
	}
	bp->b_flags |= B_INVAL;
	brelse(bp);
	(void)sd_cdevsw.d_close(raw, FREAD, S_IFCHR, curlwp);
	bench_count_idle(false);
	/* The CPU's work; the disk's time, spent in the idle loop, is printed beside it. */
	printf("bench: sd_read_1mb %u\n", (unsigned)((least - least_idle) / 1024));
	printf("scsibench: sd_read_1mb insns/KB %u idle/KB %u\n", (unsigned)(least / 1024),
	    (unsigned)(least_idle / 1024));
	printf("scsibench: done\n");
	cpu_reboot(RB_HALT, nullptr);
	for (;;)
		;
}
