// CD cases of the storage test image, against the ISO the runner puts in the ATAPI drive
// at the secondary master: the fabricated label, reads through cdstrategy (hashed for the
// runner to compare with the ISO), the table of contents, a lost interrupt, and the
// eject / load sequence with its unit attention.
#include "ktest.h"
#include "storage_xfer.h"
#include "dev/scsipi/cdvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/stat.h"

KERNEL_BEGIN
extern struct cfdriver cd_cd;
KERNEL_END

namespace storage_cd {

namespace {

volatile uint32_t *const test_control = reinterpret_cast<volatile uint32_t *>(0xbfe00000);
constexpr uint32_t F_LOST = 3;
constexpr uint32_t CD_POS = 1 * 2 + 0;	/* channel 1, drive 0 */
constexpr int FS_ISO9660 = 12;
constexpr int READ_BLOCKS = 64;		/* hashed: blocks 0-63 */

dev_t blk(int part) { return makedev(3, (uint32_t)part); }

struct cd_softc *
cd0()
{
	if (cd_cd.cd_ndevs < 1)
		return nullptr;
	return reinterpret_cast<struct cd_softc *>(cd_cd.cd_devs[0]);
}

/* One transfer of `blocks` 2048-byte blocks at `lba` through cdstrategy; its error and,
 * for a read, the bytes' hash (FNV-1a, which the runner takes of the ISO). */
int
xfer(dev_t dev, bool read, long lba, int blocks, storage::digest *hash)
{
	return storage::xfer({cdstrategy, dev, {}}, read, lba * (2048 / DEV_BSIZE),
	    (long)blocks * 2048, 0, 0, {nullptr, nullptr, hash});
}

/* Blocks 0-63 in pieces of `piece` blocks; the hash the runner expects, or 0 on error. */
uint32_t
read_hash(dev_t dev, int piece, int *error)
{
	storage::digest h = {storage::fnv_update, storage::FNV_BASIS};
	for (int b = 0; b < READ_BLOCKS; b += piece) {
		*error = xfer(dev, true, b, piece, &h);
		if (*error)
			return 0;
	}
	return h.value;
}

int
ioctl(int part, u_long cmd, void *arg, int flag = FREAD)
{
	return cd_cdevsw.d_ioctl(blk(part), cmd, static_cast<caddr_t>(arg), flag, curlwp);
}

void
label_and_reads(int *failures)
{
	struct cd_softc *cd = cd0();
	KT_CHECK(cd != nullptr);
	if (cd == nullptr)
		return;
	KT_CHECK_EQ(cd_bdevsw.d_open(blk(0), FREAD, S_IFBLK, curlwp), 0);
	const struct disklabel *lp = cd->sc_dk.dk_label;
	KT_CHECK_EQ(lp->d_type, 13);
	KT_CHECK_EQ(strncmp(lp->d_typename, "mydisc", 16), 0);
	KT_CHECK_EQ(lp->d_secsize, 2048u);
	KT_CHECK_EQ(lp->d_nsectors, 100u);
	KT_CHECK_EQ(lp->d_ntracks, 1u);
	KT_CHECK_EQ(lp->d_partitions[0].p_fstype, FS_ISO9660);
	KT_CHECK_EQ(lp->d_partitions[RAW_PART].p_fstype, FS_ISO9660);
	KT_CHECK_EQ(lp->d_partitions[0].p_cpg, 0);	/* one session */
	/* The runner checks the figures against the ISO's size. */
	printf("cd0 label: %u sectors, %u cylinders, partition 0 %u at %u\n", lp->d_secperunit,
	    lp->d_ncylinders, lp->d_partitions[0].p_size, lp->d_partitions[0].p_offset);
	int error = 0;
	uint32_t h = read_hash(blk(0), 16, &error);
	KT_CHECK_EQ(error, 0);
	printf("cd0 read: blocks 0-63 fnv %08x\n", h);
	uint32_t h1 = read_hash(blk(RAW_PART), 1, &error);
	KT_CHECK_EQ(error, 0);
	KT_CHECK_EQ(h1, h);
	/* A read-only drive: a write goes out and is refused. */
	KT_CHECK(xfer(blk(0), false, 100, 1, nullptr) != 0);
	KT_CHECK_EQ(cd_bdevsw.d_close(blk(0), FREAD, S_IFBLK, curlwp), 0);
}

void
toc_and_msaddr(int *failures)
{
	KT_CHECK_EQ(cd_cdevsw.d_open(blk(RAW_PART), FREAD, S_IFCHR, curlwp), 0);
	struct ioc_toc_header th = {};
	KT_CHECK_EQ(ioctl(RAW_PART, CD_READ_TOC_HEADER, &th), 0);
	KT_CHECK_EQ(th.starting_track, 1);
	KT_CHECK_EQ(th.ending_track, 1);
	KT_CHECK_EQ(th.len, 2 + 2 * 8);		/* the track and the lead-out */
	int32_t session = 0;
	KT_CHECK_EQ(ioctl(RAW_PART, CD_READ_MSADDR, &session), 0);
	KT_CHECK_EQ(session, 0);
	session = 1;
	KT_CHECK_EQ(ioctl(RAW_PART, CD_READ_MSADDR, &session), EINVAL);
	KT_CHECK_EQ(cd_cdevsw.d_close(blk(RAW_PART), FREAD, S_IFCHR, curlwp), 0);
}

void
lost_interrupt(int *failures)
{
	KT_CHECK_EQ(cd_bdevsw.d_open(blk(0), FREAD, S_IFBLK, curlwp), 0);
	test_control[0x28 / 4] = CD_POS | F_LOST << 4 | 1u << 8;
	int error = 0;
	uint32_t h = read_hash(blk(0), 16, &error);
	KT_CHECK_EQ(error, 0);
	printf("cd0 read after a lost interrupt: blocks 0-63 fnv %08x\n", h);
	test_control[0x28 / 4] = CD_POS | F_LOST << 4;	/* disarm */
	KT_CHECK_EQ(cd_bdevsw.d_close(blk(0), FREAD, S_IFBLK, curlwp), 0);
}

void
eject_and_close(int *failures)
{
	KT_CHECK_EQ(cd_cdevsw.d_open(blk(RAW_PART), FREAD, S_IFCHR, curlwp), 0);
	KT_CHECK_EQ(cd_bdevsw.d_open(blk(0), FREAD, S_IFBLK, curlwp), 0);
	printf("cd0: eject while locked\n");
	KT_CHECK(ioctl(RAW_PART, CD_EJECT, nullptr) != 0);
	int arg = 0;
	KT_CHECK_EQ(ioctl(RAW_PART, DKEJECT, &arg), EBUSY);	/* partition 0 is open */
	KT_CHECK_EQ(cd_bdevsw.d_close(blk(0), FREAD, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(ioctl(RAW_PART, DKEJECT, &arg), 0);
	printf("cd0: load\n");
	KT_CHECK_EQ(ioctl(RAW_PART, CD_CLOSE, nullptr), 0);
	/* The unit attention of the new disc: EIO until every partition is closed. */
	int error = 0;
	(void)read_hash(blk(RAW_PART), 16, &error);
	KT_CHECK_EQ(error, EIO);
	KT_CHECK_EQ(cd_bdevsw.d_open(blk(0), FREAD, S_IFBLK, curlwp), EIO);
	(void)read_hash(blk(RAW_PART), 16, &error);
	KT_CHECK_EQ(error, EIO);
	KT_CHECK_EQ(cd_cdevsw.d_close(blk(RAW_PART), FREAD, S_IFCHR, curlwp), 0);
	KT_CHECK_EQ(cd_bdevsw.d_open(blk(0), FREAD, S_IFBLK, curlwp), 0);
	uint32_t h = read_hash(blk(0), 16, &error);
	KT_CHECK_EQ(error, 0);
	printf("cd0 read after the load: blocks 0-63 fnv %08x\n", h);
	KT_CHECK_EQ(cd_bdevsw.d_close(blk(0), FREAD, S_IFBLK, curlwp), 0);
}

} // namespace

const ktest::Case cases[] = {
	{"cd_label_and_reads", label_and_reads},
	{"cd_toc_and_msaddr", toc_and_msaddr},
	{"cd_lost_interrupt", lost_interrupt},
	{"cd_eject_and_close", eject_and_close},
};

bool
present()
{
	return cd0() != nullptr;
}

void
run(int *passed, int *failed)
{
	ktest::run_cases(cases, passed, failed);
}

} // namespace storage_cd
