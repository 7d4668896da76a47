// Floppy cases of the storage test image, against the 1.44 MB image the runner puts in
// drive 0: reads of whole and split cylinders through fdstrategy and the buffer cache,
// a track written, the medium's end, a CRC error once and for good, and a track
// formatted with interleave 2. The runner checks the console and the image file.
#include "ktest.h"
#include "dev/isa/fdio.h"
#include "dev/isa/fdvar.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/stat.h"

namespace storage_isa {

namespace {

volatile uint32_t *const test_control = reinterpret_cast<volatile uint32_t *>(0xbfe00000);
constexpr uint32_t F_CLEAR = 0, F_CRC = 1;

void
arm(uint32_t kind, uint32_t n)
{
	test_control[0x40 / 4] = 0 | kind << 4 | n << 8;	/* drive 0 */
}

dev_t fd0() { return makedev(0, 0); }

/* Byte i of sector s as the runner wrote or checks it. */
uint8_t
pat(uint64_t s, int i, int seed) { return (uint8_t)(s * 5 + (uint64_t)i * 11 + (uint64_t)seed); }

int
xfer(bool read, daddr_t blkno, int nsect, int seed, int *mismatches = nullptr,
    long *resid = nullptr)
{
	struct buf *bp = geteblk(nsect * DEV_BSIZE);
	bp->b_dev = fd0();
	bp->b_blkno = blkno;
	bp->b_bcount = nsect * DEV_BSIZE;
	bp->b_flags = (bp->b_flags & ~(B_READ | B_DONE | B_ERROR)) | (read ? B_READ : 0);
	bp->b_error = 0;
	auto *d = reinterpret_cast<uint8_t *>(bp->b_data);
	if (!read)
		for (int s = 0; s < nsect; s++)
			for (int i = 0; i < DEV_BSIZE; i++)
				d[s * DEV_BSIZE + i] = pat((uint64_t)(blkno + s), i, seed);
	fdstrategy(bp);
	int error = biowait(bp);
	if (mismatches != nullptr && error == 0) {
		int bad = 0;
		for (int s = 0; s < nsect; s++)
			for (int i = 0; i < DEV_BSIZE; i++)
				bad += d[s * DEV_BSIZE + i] != pat((uint64_t)(blkno + s), i, seed);
		*mismatches = bad;
	}
	if (resid != nullptr)
		*resid = bp->b_resid;
	bp->b_flags |= B_INVAL;
	brelse(bp);
	return error;
}

void
fd_reads(int *failures)
{
	KT_CHECK_EQ(fdopen(fd0(), FREAD | FWRITE, S_IFBLK, curlwp), 0);
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 0, 36, 0x61, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	bad = -1;
	KT_CHECK_EQ(xfer(true, 30, 20, 0x61, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	bad = -1;
	KT_CHECK_EQ(xfer(true, 2862, 18, 0x61, &bad), 0);
	KT_CHECK_EQ(bad, 0);
}

void
fd_medium_end(int *failures)
{
	long resid = -1;
	KT_CHECK_EQ(xfer(true, 2880, 2, 0x61, nullptr, &resid), 0);
	KT_CHECK_EQ(resid, 1024);
	KT_CHECK_EQ(xfer(true, 2881, 2, 0x61), EINVAL);
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 2879, 2, 0x61, nullptr, &resid), 0);
	KT_CHECK_EQ(resid, 0);
	(void)bad;
}

void
fd_write_track(int *failures)
{
	KT_CHECK_EQ(xfer(false, 100, 18, 0x62), 0);
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 100, 18, 0x62, &bad), 0);
	KT_CHECK_EQ(bad, 0);
}

void
fd_crc_once(int *failures)
{
	arm(F_CRC, 1);
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 0, 36, 0x61, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	arm(F_CLEAR, 0);
}

void
fd_crc_persistent(int *failures)
{
	arm(F_CRC, 100);
	KT_CHECK_EQ(xfer(true, 36, 1, 0x61), EIO);
	arm(F_CLEAR, 0);
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 36, 1, 0x61, &bad), 0);
	KT_CHECK_EQ(bad, 0);
}

void
fd_format_interleave_2(int *failures)
{
	struct fdformat_parms p;
	KT_CHECK_EQ(fdioctl(fd0(), FDIOCGETFORMAT, (caddr_t)&p, FREAD, curlwp), 0);
	struct fdformat_parms q = p;
	q.interleave = 2;
	q.fillbyte = 0xe5;
	KT_CHECK_EQ(fdioctl(fd0(), FDIOCSETFORMAT, (caddr_t)&q, FWRITE, curlwp), 0);
	struct fdformat_cmd c = {FDFORMAT_VERSION, 1, 10};
	KT_CHECK_EQ(fdioctl(fd0(), FDIOCFORMAT_TRACK, (caddr_t)&c, FWRITE, curlwp), 0);
	KT_CHECK_EQ(fdioctl(fd0(), FDIOCSETFORMAT, (caddr_t)&p, FWRITE, curlwp), 0);
	KT_CHECK_EQ(fdclose(fd0(), FREAD | FWRITE, S_IFBLK, curlwp), 0);
}

const ktest::Case cases[] = {
	{"fd_reads", fd_reads},
	{"fd_medium_end", fd_medium_end},
	{"fd_write_track", fd_write_track},
	{"fd_crc_once", fd_crc_once},
	{"fd_crc_persistent", fd_crc_persistent},
	{"fd_format_interleave_2", fd_format_interleave_2},
};

} // namespace

bool
present()
{
	return fd_cd.cd_ndevs >= 1 && fd_cd.cd_devs[0] != nullptr;
}

void
run(int *passed, int *failed)
{
	ktest::run_cases(cases, passed, failed);
}

} // namespace storage_isa
