// The memory disk. A unit is unconfigured until MD_SET_CONFIG gives it kernel memory
// (for the rest of the system's life) or turns the calling process into its server,
// which stays inside that ioctl moving requests to and from its own memory until a
// signal ends it.
#include "dev/md.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/select.h"
#include "kern/systm.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"

KERNEL_BEGIN

struct md_units md_units;
int md_sleep_pri = PCATCH | 32;

static void md_unit_setup(struct md_softc *sc);
static int md_server_run(struct md_softc *sc);

static struct dkdriver mddkdriver = {mdstrategy, nullptr};

void
mdattach(int count)
{
	if (md_units.mu_count != 0) {
		printf("ramdisk: multiple attach calls?\n");
		return;
	}
	if (count <= 0)
		count = 1;
	if (count > MD_MAXUNITS)
		count = MD_MAXUNITS;
	for (int i = 0; i < count; i++) {
		auto *sc = static_cast<struct md_softc *>(
		    malloc(sizeof(struct md_softc), M_DEVBUF, M_NOSLEEP | M_ZEROED));
		if (sc == nullptr) {
			printf("ramdisk: malloc for attach failed!\n");
			return;
		}
		md_units.mu_unit[i] = sc;
		md_units.mu_count = i + 1;
		sc->sc_dev.dv_unit = i;
		snprintf(sc->sc_dev.dv_xname, sizeof(sc->sc_dev.dv_xname), "md%d", i);
		md_unit_setup(sc);
	}
}

static void
md_unit_setup(struct md_softc *sc)
{
	bufq_alloc(&sc->sc_buflist, BUFQ_METHOD_FCFS);
	sc->sc_dkdev.dk_driver = &mddkdriver;
	sc->sc_dkdev.dk_name = sc->sc_dev.dv_xname;
	disk_attach(&sc->sc_dkdev);
}

static struct md_softc *
md_lookup(dev_t dev)
{
	uint32_t unit = DISKUNIT(dev);
	if (unit >= (uint32_t)md_units.mu_count)
		return nullptr;
	return md_units.mu_unit[unit];
}

static int
mdopen(dev_t dev, int, int, struct lwp *)
{
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	/* The raw partition always opens, so that the unit can be configured. */
	if (DISKPART(dev) == RAW_PART)
		return 0;
	return sc->sc_type != MD_UNCONFIGURED ? 0 : ENXIO;
}

static int
mdclose(dev_t dev, int, int, struct lwp *)
{
	return md_lookup(dev) == nullptr ? ENXIO : 0;
}

static int
mdsize(dev_t dev)
{
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr || sc->sc_type == MD_UNCONFIGURED)
		return 0;
	return (int)(sc->sc_size / DEV_BSIZE);
}

static int
mdread(dev_t dev, struct uio *uio, int)
{
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr || sc->sc_type == MD_UNCONFIGURED)
		return ENXIO;
	return physio(mdstrategy, nullptr, dev, B_READ, minphys, uio);
}

static int
mdwrite(dev_t dev, struct uio *uio, int)
{
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr || sc->sc_type == MD_UNCONFIGURED)
		return ENXIO;
	return physio(mdstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

/*
 * Where a request starts in the unit, in 64 bits: a block far past the end must stay
 * past the end rather than wrap back into the unit. A negative block is past it too.
 */
static uint64_t
md_byte_offset(const struct buf *bp)
{
	return (uint64_t)bp->b_blkno * DEV_BSIZE;
}

void
mdstrategy(struct buf *bp)
{
	struct md_softc *sc = md_lookup(bp->b_dev);
	int type = sc != nullptr ? sc->sc_type : MD_UNCONFIGURED;

	switch (type) {
	case MD_UNCONFIGURED:
		bp->b_error = ENXIO;
		bp->b_flags |= B_ERROR;
		break;
	case MD_KMEM_FIXED:
	case MD_KMEM_ALLOCATED: {
		uint64_t off = md_byte_offset(bp);
		bp->b_resid = bp->b_bcount;
		if (bp->b_blkno >= 0 && off < sc->sc_size) {
			uint64_t n = sc->sc_size - off;
			if (n > (uint64_t)bp->b_bcount)
				n = (uint64_t)bp->b_bcount;
			auto *mem = reinterpret_cast<caddr_t>(sc->sc_addr + (vaddr_t)off);
			if (bp->b_flags & B_READ)
				memcpy(bp->b_data, mem, n);
			else
				memcpy(mem, bp->b_data, n);
			bp->b_resid -= (long)n;
		} else if (!(bp->b_flags & B_READ)) {
			bp->b_error = EIO;
			bp->b_flags |= B_ERROR;
		}
		break;
	}
	case MD_UMEM_SERVER: {
		SplGuard s(splbio());
		BUFQ_PUT(&sc->sc_buflist, bp);
		wakeup(sc);
		return;
	}
	default:
		bp->b_resid = bp->b_bcount;
		bp->b_error = EIO;
		bp->b_flags |= B_ERROR;
		break;
	}
	biodone(bp);
}

/* Allocated memory stays with the unit: there is no way to unconfigure it. */
static int
md_alloc_kernel(struct md_softc *sc, const struct md_config *umd)
{
	if (umd->md_size == 0)
		return EINVAL;
	/* More than the free memory the page daemon leaves others cannot be wired. */
	int64_t avail = (int64_t)uvmexp.free - uvmexp.daemon_reserve;
	if (avail < 0 || (uint64_t)umd->md_size > (uint64_t)avail * PAGE_SIZE)
		return ENOMEM;
	vaddr_t addr = uvm_km_alloc1(kernel_map, umd->md_size, 1);
	if (addr == 0)
		return ENOMEM;
	sc->sc_addr = addr;
	sc->sc_size = umd->md_size;
	sc->sc_type = MD_KMEM_ALLOCATED;
	return 0;
}

static int
md_serve_user(struct md_softc *sc, const struct md_config *umd)
{
	uint64_t end = (uint64_t)umd->md_addr + umd->md_size;
	if (end < umd->md_addr || end >= 0x80000000u)
		return EINVAL;
	sc->sc_addr = umd->md_addr;
	sc->sc_size = umd->md_size;
	sc->sc_type = MD_UMEM_SERVER;
	int error = md_server_run(sc);

	sc->sc_addr = 0;
	sc->sc_size = 0;
	sc->sc_type = MD_UNCONFIGURED;
	/* Nobody serves what is still queued: end it as an unconfigured disk would. */
	SplGuard s(splbio());
	struct buf *bp;
	while ((bp = BUFQ_GET(&sc->sc_buflist)) != nullptr) {
		bp->b_resid = bp->b_bcount;
		bp->b_error = EIO;
		bp->b_flags |= B_ERROR;
		biodone(bp);
	}
	return error;
}

static int
md_server_run(struct md_softc *sc)
{
	for (;;) {
		struct buf *bp;
		{
			SplGuard s(splbio());
			bp = BUFQ_GET(&sc->sc_buflist);
		}
		if (bp == nullptr) {
			int error = tsleep(sc, md_sleep_pri, "md_idle", 0);
			if (error != 0)
				return error;
			continue;
		}
		uint64_t off = md_byte_offset(bp);
		bp->b_resid = bp->b_bcount;
		if (bp->b_blkno >= 0 && off < sc->sc_size) {
			uint64_t n = sc->sc_size - off;
			if (n > (uint64_t)bp->b_bcount)
				n = (uint64_t)bp->b_bcount;
			auto *uva = reinterpret_cast<void *>((uintptr_t)(sc->sc_addr + off));
			int error = (bp->b_flags & B_READ) ? copyin(uva, bp->b_data, n)
							   : copyout(bp->b_data, uva, n);
			if (error != 0) {
				bp->b_error = error;
				bp->b_flags |= B_ERROR;
			} else {
				bp->b_resid -= (long)n;
			}
		} else if (!(bp->b_flags & B_READ)) {
			bp->b_error = EIO;
			bp->b_flags |= B_ERROR;
		}
		biodone(bp);
	}
}

static int
mdioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l)
{
	struct md_softc *sc = md_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (DISKPART(dev) != RAW_PART)
		return ENOTTY;
	auto *umd = reinterpret_cast<struct md_config *>(data);

	switch (cmd) {
	case MD_GET_CONFIG:
		umd->md_addr = (uint32_t)sc->sc_addr;
		umd->md_size = sc->sc_size;
		umd->md_type = (uint32_t)sc->sc_type;
		return 0;
	case MD_SET_CONFIG: {
		/* Configuring hands out wired memory or a disk: a writer and the super-user. */
		if (!(flag & FWRITE))
			return EBADF;
		int error = l != nullptr ? lwp_suser(l) : EPERM;
		if (error != 0)
			return error;
		if (sc->sc_type != MD_UNCONFIGURED)
			return EINVAL;
		switch (umd->md_type) {
		case MD_KMEM_ALLOCATED:
			return md_alloc_kernel(sc, umd);
		case MD_UMEM_SERVER:
			return md_serve_user(sc, umd);
		default:
			return EINVAL;
		}
	}
	default:
		return EINVAL;
	}
}

static int
mddump(dev_t, daddr_t, caddr_t, size_t)
{
	return ENODEV;
}

const struct bdevsw md_bdevsw = {mdopen, mdclose, mdstrategy, mdioctl, mddump, mdsize, D_DISK};
const struct cdevsw md_cdevsw = {mdopen, mdclose, mdread, mdwrite, mdioctl, enodev, nullptr,
    seltrue, enodev, seltrue_kqfilter, D_DISK};

KERNEL_END
