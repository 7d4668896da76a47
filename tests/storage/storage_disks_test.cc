// Pseudo-disk cases of the storage test image: two wedges on wd0 added, used, listed and
// deleted through wd's ioctls (the runner checks the wedges' writes at their offsets in
// the disk image); md0 configured with 1 MB of kernel memory and used through its
// strategy routine with the cache's largest buffers.
#include "ktest.h"
#include "storage_xfer.h"
#include "dev/ata/wdvar.h"
#include "dev/dkwedge/dkwedge.h"
#include "dev/md.h"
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

/* The pseudo-disks' sector pattern, as the runner checks it on wd0. */
constexpr storage::pattern kPat = {7, 3};

/* One transfer through a strategy routine, its pattern keyed by `key` + block; the
 * error, the residual and the mismatches of a checked read. */
int
xfer(void (*strategy)(struct buf *), dev_t dev, bool read, daddr_t blkno, long bytes,
    uint64_t key, int seed, long *resid = nullptr, int *mismatches = nullptr)
{
	return storage::xfer({strategy, dev, kPat}, read, blkno, bytes, key, seed,
	    {mismatches, resid});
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

void
md0_of_1mb(int *failures)
{
	const dev_t raw = makedev(MD_BMAJOR, RAW_PART), part0 = makedev(MD_BMAJOR, 0);
	/* This image's start-up ends before the pseudo-devices attach: md0 as the table has it. */
	KT_CHECK_EQ(md_units.mu_count, 0);
	mdattach(1);
	KT_CHECK_EQ(md_units.mu_count, 1);
	struct md_config mc;
	memset(&mc, 0xa5, sizeof mc);
	KT_CHECK_EQ(md_bdevsw.d_open(part0, FREAD, S_IFBLK, curlwp), ENXIO);
	KT_CHECK_EQ(md_bdevsw.d_open(raw, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(md_bdevsw.d_ioctl(raw, MD_GET_CONFIG, reinterpret_cast<caddr_t>(&mc), FREAD,
	    curlwp), 0);
	KT_CHECK_EQ(mc.md_addr, 0u);
	KT_CHECK_EQ(mc.md_size, 0u);
	KT_CHECK_EQ(mc.md_type, 0u);

	mc = {0, 1u << 20, MD_KMEM_ALLOCATED};
	KT_CHECK_EQ(md_bdevsw.d_ioctl(raw, MD_SET_CONFIG, reinterpret_cast<caddr_t>(&mc), FREAD,
	    curlwp), EBADF);
	KT_CHECK_EQ(md_bdevsw.d_ioctl(raw, MD_SET_CONFIG, reinterpret_cast<caddr_t>(&mc), FWRITE,
	    curlwp), 0);
	KT_CHECK_EQ(md_bdevsw.d_ioctl(raw, MD_SET_CONFIG, reinterpret_cast<caddr_t>(&mc), FWRITE,
	    curlwp), EINVAL);
	KT_CHECK_EQ(md_bdevsw.d_ioctl(raw, MD_GET_CONFIG, reinterpret_cast<caddr_t>(&mc), FREAD,
	    curlwp), 0);
	KT_CHECK(mc.md_addr != 0);
	KT_CHECK_EQ(mc.md_size, 1u << 20);
	KT_CHECK_EQ(mc.md_type, (uint32_t)MD_KMEM_ALLOCATED);
	KT_CHECK_EQ(md_bdevsw.d_open(part0, FREAD, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(md_bdevsw.d_psize(part0), 2048);

	/* The whole unit in 64 KB requests, each sector's pattern keyed by its block. */
	const long chunk = 65536;
	for (daddr_t b = 0; b < 2048; b += chunk / DEV_BSIZE)
		KT_CHECK_EQ(xfer(mdstrategy, part0, false, b, chunk, 70000 + (uint64_t)b, 0x31), 0);
	int bad = 0;
	for (daddr_t b = 0; b < 2048; b += chunk / DEV_BSIZE) {
		int m = -1;
		long resid = -1;
		KT_CHECK_EQ(xfer(mdstrategy, part0, true, b, chunk, 70000 + (uint64_t)b, 0x31, &resid,
		    &m), 0);
		KT_CHECK_EQ(resid, 0);
		bad += m;
	}
	KT_CHECK_EQ(bad, 0);

	/* The end of the unit: a request across it moves what lies before it; at the end a
	 * write fails and a read moves nothing; 2^23 blocks are 2^32 bytes, not block 0. */
	long resid = -1;
	int m = -1;
	KT_CHECK_EQ(xfer(mdstrategy, part0, true, 2046, 4096, 70000 + 2046, 0x31, &resid, &m), 0);
	KT_CHECK_EQ(resid, 3072);
	KT_CHECK_EQ(m, 0);
	KT_CHECK_EQ(xfer(mdstrategy, part0, false, 2048, 512, 0, 0x32), EIO);
	KT_CHECK_EQ(xfer(mdstrategy, part0, true, 2048, 512, 0, 0x32, &resid), 0);
	KT_CHECK_EQ(resid, 512);
	KT_CHECK_EQ(xfer(mdstrategy, part0, false, (daddr_t)1 << 23, 512, 0, 0x33), EIO);
	KT_CHECK_EQ(xfer(mdstrategy, part0, true, 0, 512, 70000, 0x31, &resid, &m), 0);
	KT_CHECK_EQ(m, 0);

	/* The 64 KB data areas of those buffers go back to the cache's submap. */
	struct buf *bp[3];
	for (auto &b : bp)
		b = geteblk(65536);
	for (auto &b : bp) {
		allocbuf(b, 1024, 0);
		b->b_flags |= B_INVAL;
		brelse(b);
	}
	KT_CHECK_EQ(md_bdevsw.d_close(part0, FREAD, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(md_bdevsw.d_close(raw, FREAD | FWRITE, S_IFBLK, curlwp), 0);
}

} // namespace storage_disks
