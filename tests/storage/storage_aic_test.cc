// SCSI card cases of the storage test image, against the disk the runner puts behind the
// AIC-6360 card in socket A: sectors the runner wrote read back through sdstrategy (runs
// longer than one FIFO burst, and crossing one), and runs written for the runner to find
// in the image file, on the raw partition.
#include "ktest.h"
#include "storage_xfer.h"
#include "dev/scsipi/sdvar.h"
#include "kern/buf.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/systm.h"

#include "kern/conf.h"

KERNEL_BEGIN
extern struct cfdriver sd_cd;
KERNEL_END

namespace storage_aic {

namespace {

int g_unit = -1;

dev_t raw() { return makedev(8, (uint32_t)(g_unit * MAXPARTITIONS + RAW_PART)); }

/* The SCSI card run's sector pattern, as the runner wrote or checks it. */
constexpr storage::pattern kPat = {5, 3};

int
xfer(bool read, daddr_t blkno, int nsect, int seed, int *mismatches = nullptr)
{
	return storage::xfer({sdstrategy, raw(), kPat}, read, blkno, (long)nsect * DEV_BSIZE,
	    (uint64_t)blkno, seed, {mismatches});
}

void
aic_read_rows(int *failures)
{
	KT_CHECK_EQ((*sd_cdevsw.d_open)(raw(), FREAD, S_IFCHR, curlwp), 0);
	struct Row {
		daddr_t blk;
		int n;
	} rows[] = {{0, 1}, {1, 64}, {70, 3}, {200, 128}};
	for (auto &r : rows) {
		int bad = -1;
		KT_CHECK_EQ(xfer(true, r.blk, r.n, 0x41, &bad), 0);
		KT_CHECK_EQ(bad, 0);
	}
	KT_CHECK_EQ((*sd_cdevsw.d_close)(raw(), FREAD, S_IFCHR, curlwp), 0);
}

void
aic_write_rows(int *failures)
{
	KT_CHECK_EQ((*sd_cdevsw.d_open)(raw(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_CHECK_EQ(xfer(false, 1000, 1, 0x42), 0);
	KT_CHECK_EQ(xfer(false, 1100, 100, 0x43), 0);
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 1100, 100, 0x43, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ((*sd_cdevsw.d_close)(raw(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

const ktest::Case cases[] = {
	{"aic_read_rows", aic_read_rows},
	{"aic_write_rows", aic_write_rows},
};

} // namespace

/* An sd on a scsibus whose adapter sits on a PC-Card. */
bool
present()
{
	for (int i = 0; i < sd_cd.cd_ndevs; i++) {
		struct device *d = sd_cd.cd_devs[i];
		if (d == nullptr || d->dv_parent == nullptr || d->dv_parent->dv_parent == nullptr)
			continue;
		struct device *adapter = d->dv_parent->dv_parent;
		if (strncmp(adapter->dv_xname, "aic", 3) == 0) {
			g_unit = d->dv_unit;
			return true;
		}
	}
	return false;
}

void
run(int *passed, int *failed)
{
	ktest::run_cases(cases, passed, failed);
}

} // namespace storage_aic
