// Pseudo-disk cases of the storage test image: two wedges on wd0 added, used, listed and
// deleted through wd's ioctls. The runner checks the wedges' writes at their offsets in
// the disk image.
#include "ktest.h"
#include "dev/ata/wdvar.h"
#include "dev/dkwedge/dkwedge.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/disk.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/stat.h"

namespace storage_disks {

namespace {

uint8_t pat(uint64_t s, int i, int seed) { return (uint8_t)(s * 7 + (uint64_t)i * 3 + (uint64_t)seed); }

/* One transfer through a strategy routine, its pattern keyed by `key` + sector; the
 * error, the residual and the mismatches of a checked read. */
int
xfer(void (*strategy)(struct buf *), dev_t dev, bool read, daddr_t blkno, long bytes,
    uint64_t key, int seed, long *resid = nullptr, int *mismatches = nullptr)
{
	struct buf *bp = geteblk((int)bytes);
	bp->b_dev = dev;
	bp->b_blkno = blkno;
	bp->b_bcount = bytes;
	bp->b_flags = (bp->b_flags & ~(B_READ | B_DONE | B_ERROR)) | (read ? B_READ : 0);
	bp->b_error = 0;
	auto *d = reinterpret_cast<uint8_t *>(bp->b_data);
	if (!read)
		for (long k = 0; k < bytes; k++)
			d[k] = pat(key + (uint64_t)(k / DEV_BSIZE), (int)(k % DEV_BSIZE), seed);
	(*strategy)(bp);
	int error = biowait(bp);
	if (resid != nullptr)
		*resid = bp->b_resid;
	if (mismatches != nullptr) {
		int bad = 0;
		for (long k = 0; k < bytes - bp->b_resid; k++)
			bad += d[k] != pat(key + (uint64_t)(k / DEV_BSIZE), (int)(k % DEV_BSIZE), seed);
		*mismatches = bad;
	}
	bp->b_flags |= B_INVAL;
	brelse(bp);
	return error;
}

} // namespace

void
wedges_on_wd0(int *failures)
{
	const dev_t raw = makedev(WD_BMAJOR, RAW_PART);
	struct wd_softc *wd = wd_lookup(raw);
	KT_CHECK(wd != nullptr);
	if (wd == nullptr)
		return;
	struct dkwedge_desc dkw;
	auto make = [&](const char *name, int64_t off, uint64_t size) {
		memset(&dkw, 0, sizeof dkw);
		strlcpy(reinterpret_cast<char *>(dkw.dkw_wname), name, sizeof dkw.dkw_wname);
		strlcpy(dkw.dkw_ptype, "ffs", sizeof dkw.dkw_ptype);
		dkw.dkw_offset = off;
		dkw.dkw_size = size;
	};

	/* Partition d is open (the label case left it so): no wedge while it is. */
	make("alpha", 40000, 64);
	KT_CHECK_EQ(wdioctl(raw, DKWEDGE_ADD, reinterpret_cast<caddr_t>(&dkw), FWRITE, curlwp),
	    EBUSY);
	KT_CHECK_EQ(wdclose(makedev(WD_BMAJOR, 3), FREAD, S_IFBLK, curlwp), 0);
	make("alpha", 40000, 64);
	KT_CHECK_EQ(wdioctl(raw, DKWEDGE_ADD, reinterpret_cast<caddr_t>(&dkw), FREAD, curlwp),
	    EBADF);
	KT_CHECK_EQ(wdioctl(raw, DKWEDGE_ADD, reinterpret_cast<caddr_t>(&dkw), FWRITE, curlwp), 0);
	KT_CHECK_EQ(strcmp(dkw.dkw_devname, "dk0"), 0);
	make("beta", 40064, 64);
	KT_CHECK_EQ(wdioctl(raw, DKWEDGE_ADD, reinterpret_cast<caddr_t>(&dkw), FWRITE, curlwp), 0);
	KT_CHECK_EQ(strcmp(dkw.dkw_devname, "dk1"), 0);
	make("gamma", 40100, 10);	/* inside beta */
	KT_CHECK_EQ(wdioctl(raw, DKWEDGE_ADD, reinterpret_cast<caddr_t>(&dkw), FWRITE, curlwp),
	    EINVAL);

	const dev_t dk0 = makedev(DK_MAJOR, 0), dk1 = makedev(DK_MAJOR, 1);
	KT_CHECK_EQ(dk_bdevsw.d_open(dk0, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(dk_bdevsw.d_open(dk1, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_CHECK(wd->sc_dk.dk_rawvp != nullptr);
	KT_CHECK_EQ(wd->sc_dk.dk_rawopens, 2);

	/* dk0 blocks 0..7 are disk sectors 40000..; dk1 blocks 10..17 are 40074.. */
	int bad = -1;
	long resid = -1;
	KT_CHECK_EQ(xfer(dk_bdevsw.d_strategy, dk0, false, 0, 8 * DEV_BSIZE, 40000, 0x21), 0);
	KT_CHECK_EQ(xfer(dk_bdevsw.d_strategy, dk1, false, 10, 8 * DEV_BSIZE, 40074, 0x22), 0);
	KT_CHECK_EQ(xfer(dk_bdevsw.d_strategy, dk0, true, 0, 8 * DEV_BSIZE, 40000, 0x21, &resid,
	    &bad), 0);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(xfer(dk_bdevsw.d_strategy, dk1, true, 63, 2 * DEV_BSIZE, 40127, 0, &resid), 0);
	KT_CHECK_EQ(resid, 0);	/* cut to the wedge's last block */

	struct dkwedge_desc list[3];
	struct dkwedge_listreq req = {(uint32_t)(uintptr_t)list, sizeof list, 0, 0};
	KT_CHECK_EQ(dkwedge_list(&wd->sc_dk, &req, nullptr), 0);
	KT_CHECK_EQ(req.dkwl_nwedges, 2u);
	KT_CHECK_EQ(req.dkwl_ncopied, 2u);
	KT_CHECK_EQ(strcmp(list[0].dkw_devname, "dk1"), 0);
	KT_CHECK_EQ(list[0].dkw_offset, 40064);
	KT_CHECK_EQ(strcmp(list[1].dkw_parent, "wd0"), 0);

	KT_CHECK_EQ(dk_bdevsw.d_close(dk0, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(wd->sc_dk.dk_rawopens, 1);
	memset(&dkw, 0, sizeof dkw);
	strlcpy(dkw.dkw_devname, "dk0", sizeof dkw.dkw_devname);
	KT_CHECK_EQ(wdioctl(raw, DKWEDGE_DELETE, reinterpret_cast<caddr_t>(&dkw), FWRITE, curlwp),
	    0);
	strlcpy(dkw.dkw_devname, "dk1", sizeof dkw.dkw_devname);
	KT_CHECK_EQ(wdioctl(raw, DKWEDGE_DELETE, reinterpret_cast<caddr_t>(&dkw), FWRITE, curlwp),
	    0);
	KT_CHECK_EQ(wd->sc_dk.dk_rawopens, 0);
	KT_CHECK(wd->sc_dk.dk_rawvp == nullptr);
	KT_CHECK_EQ(wd->sc_dk.dk_nwedges, 0);
}

} // namespace storage_disks
