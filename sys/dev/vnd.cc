// The vnode disk. Requests bypass the file's buffer cache: the unit's thread maps each
// run of file blocks with VOP_BMAP and issues pieces straight to the device vnode below,
// with a bounded number in flight.
#include "dev/vndvar.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filio.h"
#include "kern/kthread.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "uvm/uvm_swapctl.h"

KERNEL_BEGIN

struct vnd_softc *vnd_softc;
int numvnd;

namespace {

bool vnd_attached;

void vndiodone(struct buf *bp);
int vnd_load_label(struct vnd_softc *vnd, dev_t dev);

struct vnd_softc *
vnd_lookup(dev_t dev)
{
	int unit = (int)DISKUNIT(dev);
	if (unit >= numvnd)
		return nullptr;
	return &vnd_softc[unit];
}

dev_t
vnd_rawdev(dev_t dev)
{
	return makedev(major(dev), DISKUNIT(dev) * MAXPARTITIONS + RAW_PART);
}

struct ucred *
lwp_cred(struct lwp *l)
{
	if (l == nullptr || l->l_proc == nullptr || l->l_proc->p_cred == nullptr)
		return NOCRED;
	return l->l_proc->p_cred->pc_ucred;
}

struct proc *
lwp_proc(struct lwp *l)
{
	return l != nullptr ? l->l_proc : nullptr;
}

int
vnd_acquire(struct vnd_softc *vnd)
{
	while (vnd->sc_flags & VNF_LOCKED) {
		vnd->sc_flags |= VNF_WANTED;
		int error = tsleep(vnd, PRIBIO | PCATCH, "vndlck", 0);
		if (error != 0)
			return error;
	}
	vnd->sc_flags |= VNF_LOCKED;
	return 0;
}

void
vnd_release(struct vnd_softc *vnd)
{
	vnd->sc_flags &= ~VNF_LOCKED;
	if (vnd->sc_flags & VNF_WANTED) {
		vnd->sc_flags &= ~VNF_WANTED;
		wakeup(vnd);
	}
}

} // namespace

void
vndattach(int count)
{
	if (vnd_attached || count < 1)
		return;
	vnd_softc = static_cast<struct vnd_softc *>(
	    malloc((unsigned long)count * sizeof(struct vnd_softc), M_DEVBUF,
		M_NOSLEEP | M_ZEROED));
	if (vnd_softc == nullptr) {
		printf("WARNING: no memory for vnode disks\n");
		return;
	}
	numvnd = count;
	for (int i = 0; i < count; i++) {
		vnd_softc[i].sc_unit = i;
		bufq_alloc(&vnd_softc[i].sc_tab, BUFQ_METHOD_DISKSORT | BUFQ_SORT_RAWBLOCK);
	}
	vnd_attached = true;
}

int
vnddetach(void)
{
	for (int i = 0; i < numvnd; i++)
		if (vnd_softc[i].sc_flags & VNF_INITED)
			return EBUSY;
	for (int i = 0; i < numvnd; i++)
		bufq_free(&vnd_softc[i].sc_tab);
	free(vnd_softc, M_DEVBUF);
	vnd_softc = nullptr;
	numvnd = 0;
	vnd_attached = false;
	return 0;
}

void
vndstrategy(struct buf *bp)
{
	SplGuard s(splbio());
	struct vnd_softc *vnd = vnd_lookup(bp->b_dev);
	bp->b_resid = bp->b_bcount;
	int error = 0;
	if (vnd == nullptr || !(vnd->sc_flags & VNF_INITED)) {
		error = ENXIO;
	} else if (bp->b_bcount % vnd->sc_dkdev.dk_label->d_secsize != 0) {
		error = EINVAL;
	} else if ((vnd->sc_flags & VNF_READONLY) && !(bp->b_flags & B_READ)) {
		error = EACCES;
	}
	if (error != 0) {
		bp->b_error = error;
		bp->b_flags |= B_ERROR;
		biodone(bp);
		return;
	}
	if (DISKPART(bp->b_dev) != RAW_PART) {
		int wlabel = vnd->sc_flags & (VNF_WLABEL | VNF_LABELLING);
		if (bounds_check_with_label(&vnd->sc_dkdev, bp, wlabel) <= 0) {
			biodone(bp);
			return;
		}
	} else if (bounds_check_with_mediasize(bp, DEV_BSIZE, vnd->sc_size) <= 0) {
		/* The whole unit ends where the file does. */
		biodone(bp);
		return;
	}
	if (bp->b_bcount == 0) {
		biodone(bp);
		return;
	}
	bp->b_rawblkno = bp->b_blkno;
	BUFQ_PUT(&vnd->sc_tab, bp);
	wakeup(&vnd->sc_tab);
}

namespace {

void
vnd_finish(struct vnd_softc *vnd, struct vnd_xfer *vnx)
{
	struct buf *bp = vnx->vx_bp;
	if (vnx->vx_error != 0) {
		bp->b_error = vnx->vx_error;
		bp->b_flags |= B_ERROR;
	}
	pool_put(&vnd->sc_vxpool, vnx);
	biodone(bp);
}

/* One request, steps 1 to 7; entered and left at splbio. */
void
vnd_serve(struct vnd_softc *vnd, struct buf *bp)
{
	bp->b_resid = bp->b_bcount;
	const struct disklabel *lp = vnd->sc_dkdev.dk_label;
	uint32_t secsize = lp->d_secsize;
	int64_t bn = bp->b_blkno / (int64_t)(secsize / DEV_BSIZE);
	int part = (int)DISKPART(bp->b_dev);
	if (part != RAW_PART)
		bn += lp->d_partitions[part].p_offset;
	uint64_t offset = (uint64_t)bn * secsize;

	struct vnode *vp = vnd->sc_vp;
	if (vp->v_mount == nullptr) {
		bp->b_error = ENXIO;
		bp->b_flags |= B_ERROR;
		biodone(bp);
		return;
	}
	int flags = (bp->b_flags & (B_READ | B_ASYNC)) | B_CALL;
	uint64_t bsize = vp->v_mount->mnt_stat.f_iosize;
	auto *vnx = static_cast<struct vnd_xfer *>(pool_get(&vnd->sc_vxpool, PR_MAYSLEEP));
	vnx->vx_bp = bp;
	vnx->vx_error = 0;
	vnx->vx_pending = 0;
	vnx->vx_flags = VX_BUSY;

	int s = spl0();
	struct mount *mp = nullptr;
	bool write = !(bp->b_flags & B_READ);
	if (write) {
		int error = vn_begin_write(vp, &mp, WG_WAIT);
		if (error != 0)
			vnx->vx_error = error;
	}

	caddr_t addr = bp->b_data;
	long resid = bp->b_bcount;
	while (resid > 0 && vnx->vx_error == 0) {
		struct vnode *dvp = nullptr;
		daddr_t nbn = 0;
		int nra = 0;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY | LK_OPT_CANRECURSE);
		int error = VOP_BMAP(vp, (daddr_t)(offset / bsize), &dvp, &nbn, &nra);
		VOP_UNLOCK(vp, 0);
		if (error == 0 && nbn == -1)
			error = EIO;	/* a hole */
		if (error == 0 && dvp == nullptr)
			error = ENXIO;	/* a file system that maps no device vnode */
		if (error != 0) {
			SplGuard g(splbio());
			vnx->vx_error = error;
			break;
		}
		uint64_t off = offset % bsize;
		uint64_t sz = off != 0 ? bsize - off : (1 + (uint64_t)nra) * bsize;
		if (sz > (uint64_t)resid)
			sz = (uint64_t)resid;

		(void)splbio();
		while (vnd->sc_active >= vnd->sc_maxactive)
			(void)tsleep(&vnd->sc_tab, PRIBIO, "vndac", 0);
		vnd->sc_active++;
		auto *vbp = static_cast<struct vnd_piece *>(pool_get(&vnd->sc_vbpool, PR_MAYSLEEP));
		memset(vbp, 0, sizeof(*vbp));
		struct buf *nbp = &vbp->vb_buf;
		nbp->b_flags = flags;
		nbp->b_bcount = (long)sz;
		nbp->b_bufsize = (long)(round_page((vaddr_t)addr + sz) - trunc_page((vaddr_t)addr));
		nbp->b_resid = (long)sz;
		nbp->b_error = 0;
		nbp->b_data = addr;
		nbp->b_blkno = nbn + (daddr_t)(off / DEV_BSIZE);
		nbp->b_rawblkno = nbp->b_blkno;
		nbp->b_proc = bp->b_proc;
		nbp->b_iodone = vndiodone;
		nbp->b_vp = dvp;
		/* A file system may map to the file's own vnode, which has no device. */
		nbp->b_dev = (dvp->v_type == VBLK || dvp->v_type == VCHR) ? dvp->v_rdev : NODEV;
		nbp->b_prio = bp->b_prio;
		nbp->b_vnbufs.le_prev = NOLIST;
		nbp->b_freelistindex = -1;
		list_init(&nbp->b_dep);
		vbp->vb_xfer = vnx;
		if (vnx->vx_error != 0) {
			/* An earlier piece failed: issue nothing more. */
			pool_put(&vnd->sc_vbpool, vbp);
			vnd->sc_active--;
			wakeup(&vnd->sc_tab);
			(void)spl0();
			break;
		}
		vnx->vx_pending++;
		disk_busy(&vnd->sc_dkdev);
		if (write)
			dvp->v_numoutput++;
		VOP_STRATEGY(dvp, nbp);
		(void)spl0();
		offset += sz;
		addr += sz;
		resid -= (long)sz;
	}
	if (mp != nullptr)
		vn_finished_write(mp, 0);

	splx(s);
	vnx->vx_flags &= ~VX_BUSY;
	if (vnx->vx_pending == 0)
		vnd_finish(vnd, vnx);
}

void
vndiodone(struct buf *nbp)
{
	SplGuard s(splbio());
	auto *vbp = reinterpret_cast<struct vnd_piece *>(nbp);
	struct vnd_xfer *vnx = vbp->vb_xfer;
	struct buf *bp = vnx->vx_bp;
	struct vnd_softc *vnd = vnd_lookup(bp->b_dev);

	long moved = nbp->b_bcount - nbp->b_resid;
	bp->b_resid -= moved;
	disk_unbusy(&vnd->sc_dkdev, moved, bp->b_flags & B_READ);
	vnx->vx_pending--;
	if (nbp->b_flags & B_ERROR)
		vnx->vx_error = nbp->b_error != 0 ? nbp->b_error : EIO;
	pool_put(&vnd->sc_vbpool, vbp);

	bool idle = !(vnx->vx_flags & VX_BUSY);
	if (vnx->vx_error != 0) {
		if (idle && vnx->vx_pending == 0)
			vnd_finish(vnd, vnx);
	} else if (bp->b_resid == 0) {
		if (vnx->vx_pending != 0)
			panic("vndiodone: vnx pending: %d", vnx->vx_pending);
		if (idle)
			vnd_finish(vnd, vnx);
	} else if (idle && vnx->vx_pending == 0) {
		/* A short piece: nothing more will come for this request. */
		vnd_finish(vnd, vnx);
	}
	vnd->sc_active--;
	wakeup(&vnd->sc_tab);
}

} // namespace

void
vndthread(void *arg)
{
	auto *vnd = static_cast<struct vnd_softc *>(arg);
	int s = splbio();
	vnd->sc_flags |= VNF_KTHREAD;
	wakeup(&vnd->sc_kthread);
	while (!(vnd->sc_flags & VNF_VUNCONF)) {
		struct buf *bp = BUFQ_GET(&vnd->sc_tab);
		if (bp == nullptr) {
			(void)tsleep(&vnd->sc_tab, PRIBIO, "vndbp", 0);
			continue;
		}
		vnd_serve(vnd, bp);
	}
	vnd->sc_flags &= ~VNF_KTHREAD;
	wakeup(&vnd->sc_kthread);
	splx(s);
	kthread_exit(0);
}

namespace {

void
vnd_default_label(struct vnd_softc *vnd, struct disklabel *lp)
{
	const struct vnd_geom *vng = &vnd->sc_geom;
	memset(lp, 0, sizeof(*lp));
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	lp->d_type = 12;
	strncpy(lp->d_typename, "vnd", sizeof(lp->d_typename));
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_secsize = vng->vng_secsize;
	lp->d_nsectors = vng->vng_nsectors;
	lp->d_ntracks = vng->vng_ntracks;
	lp->d_ncylinders = vng->vng_ncylinders;
	lp->d_secpercyl = vng->vng_ntracks * vng->vng_nsectors;
	if (vng->vng_secsize < DEV_BSIZE)
		lp->d_secperunit = 0xffffffffu;
	else
		lp->d_secperunit = vnd->sc_size / (vng->vng_secsize / DEV_BSIZE);
	lp->d_rpm = 3600;
	lp->d_interleave = 1;
	lp->d_flags = 0;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = lp->d_secperunit;
	lp->d_partitions[RAW_PART].p_fstype = 0;
	lp->d_checksum = 0;
	lp->d_checksum = dkcksum(lp);
}

int
vnd_load_label(struct vnd_softc *vnd, dev_t dev)
{
	struct disklabel *lp = vnd->sc_dkdev.dk_label;
	memset(vnd->sc_dkdev.dk_cpulabel, 0, CPU_DISKLABEL_SIZE);
	vnd_default_label(vnd, lp);
	const char *errstring = readdisklabel(vnd_rawdev(dev), vndstrategy, lp,
	    vnd->sc_dkdev.dk_cpulabel);
	if (errstring != nullptr) {
		printf("%s: %s\n", vnd->sc_xname, errstring);
		for (int i = 0; i < MAXPARTITIONS; i++) {
			struct partition *pp = &lp->d_partitions[i];
			if (pp->p_size == 0) {
				pp->p_offset = 0;
				pp->p_size = lp->d_secperunit;
				pp->p_fstype = 7;
			}
		}
		memset(lp->d_packname, 0, sizeof(lp->d_packname));
		strncpy(lp->d_packname, "default label", sizeof(lp->d_packname));
		lp->d_npartitions = MAXPARTITIONS;
		lp->d_checksum = 0;
		lp->d_checksum = dkcksum(lp);
	}
	vnd->sc_flags |= VNF_VLABEL;
	return 0;
}

/* Keeps a copy of the caller's credentials and makes sure they can read the file. */
int
vnd_set_credentials(struct vnd_softc *vnd, struct lwp *l)
{
	struct ucred *cred = lwp_cred(l);
	if (cred == NOCRED)
		return EPERM;
	vnd->sc_cred = crdup(cred);
	struct vattr va;
	int error = VOP_GETATTR(vnd->sc_vp, &va, vnd->sc_cred, lwp_proc(l));
	if (error != 0)
		return error;
	size_t len = va.va_size < DEV_BSIZE ? (size_t)va.va_size : DEV_BSIZE;
	auto *tmpbuf = static_cast<char *>(malloc(DEV_BSIZE, M_TEMP, M_WAITOK));
	struct iovec aiov = {tmpbuf, (uint32_t)len};
	struct uio auio = {&aiov, 1, 0, (uint32_t)len, UIO_SYSSPACE, UIO_READ, nullptr};
	(void)vn_lock(vnd->sc_vp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_READ(vnd->sc_vp, &auio, 0, vnd->sc_cred);
	if (error == 0)
		error = vinvalbuf(vnd->sc_vp, VINVAL_SAVE, vnd->sc_cred, lwp_proc(l), 0, 0);
	VOP_UNLOCK(vnd->sc_vp, 0);
	free(tmpbuf, M_TEMP);
	return error;
}

/* Fewer pieces in flight over the network file system, whose servers take less. */
void
vnd_set_throttle(struct vnd_softc *vnd, struct vnode *vp)
{
	vnd->sc_maxactive = nfsv2_vnodeop_p != nullptr && vp->v_op == nfsv2_vnodeop_p ?
	    VND_MAXACTIVE_NFS : VND_MAXACTIVE;
}

int
vnd_configure(struct vnd_softc *vnd, dev_t dev, struct vnd_config *vio, struct lwp *l)
{
	if (vnd->sc_flags & VNF_INITED)
		return EBUSY;
	int error = vnd_acquire(vnd);
	if (error != 0)
		return error;

	int fmode = (vio->vnd_flags & VNDIOF_READONLY) ? FF_READ : FF_READ | FF_WRITE;
	struct lookup_request nd = {};
	nd.path = reinterpret_cast<const char *>((uintptr_t)vio->vnd_file);
	nd.segment = UIO_USERSPACE;
	nd.component.flags = FOLLOW;
	nd.component.proc = lwp_proc(l);
	nd.component.cred = lwp_cred(l);
	error = vn_open(&nd, fmode, 0);
	if (error != 0) {
		vnd_release(vnd);
		return error;
	}
	struct vnode *vp = nd.vp;
	struct vattr va;
	error = VOP_GETATTR(vp, &va, lwp_cred(l), lwp_proc(l));
	if (error == 0 && va.va_type != VREG)
		error = EOPNOTSUPP;
	if (error == 0 && (vio->vnd_flags & VNDIOF_COMP))
		error = EOPNOTSUPP;
	VOP_UNLOCK(vp, 0);
	if (error != 0) {
		(void)vn_close(vp, fmode, lwp_cred(l), lwp_proc(l));
		vnd_release(vnd);
		return error;
	}

	/* The size in blocks and in bytes must fit their 32-bit fields. */
	uint64_t blocks = va.va_size / DEV_BSIZE;
	if (blocks * DEV_BSIZE > 0xffffffffull) {
		error = EFBIG;
		goto bad;
	}
	vnd->sc_size = (uint32_t)blocks;
	vnd->sc_vp = vp;

	if (vio->vnd_flags & VNDIOF_HASGEOM) {
		uint64_t per_cyl = (uint64_t)vio->vnd_nsectors * vio->vnd_ntracks;
		if (vio->vnd_secsize < DEV_BSIZE || vio->vnd_secsize % DEV_BSIZE != 0 ||
		    vio->vnd_ncylinders == 0 || per_cyl == 0 ||
		    per_cyl * vio->vnd_ncylinders * (vio->vnd_secsize / DEV_BSIZE) > blocks) {
			error = EINVAL;
			goto bad;
		}
		vnd->sc_geom = {vio->vnd_secsize, vio->vnd_nsectors, vio->vnd_ntracks,
		    vio->vnd_ncylinders};
	} else {
		if (vnd->sc_size < 2048) {
			error = EINVAL;
			goto bad;
		}
		vnd->sc_geom = {DEV_BSIZE, 32, 64, vnd->sc_size / 2048};
	}
	if (vio->vnd_flags & VNDIOF_READONLY)
		vnd->sc_flags |= VNF_READONLY;

	error = vnd_set_credentials(vnd, l);
	if (error != 0)
		goto bad;

	snprintf(vnd->sc_xname, sizeof(vnd->sc_xname), "vnd%d", vnd->sc_unit);
	vnd_set_throttle(vnd, vp);
	vio->vnd_size = vnd->sc_size * DEV_BSIZE;
	vnd->sc_flags |= VNF_INITED;

	error = kthread_create1(vndthread, vnd, &vnd->sc_kthread, "%s", vnd->sc_xname);
	if (error != 0)
		goto bad;
	while (!(vnd->sc_flags & VNF_KTHREAD))
		(void)tsleep(&vnd->sc_kthread, PRIBIO, "vndthr", 0);

	vnd->sc_dkdev.dk_name = vnd->sc_xname;
	disk_attach(&vnd->sc_dkdev);
	pool_init(&vnd->sc_vxpool, sizeof(struct vnd_xfer), 0, 0, 0, "vndxpl", nullptr);
	pool_init(&vnd->sc_vbpool, sizeof(struct vnd_piece), 0, 0, 0, "vndbpl", nullptr);
	(void)vnd_load_label(vnd, dev);
	vnd_release(vnd);
	return 0;

bad:
	vnd->sc_flags &= ~(VNF_INITED | VNF_READONLY);
	if (vnd->sc_cred != nullptr) {
		crfree(vnd->sc_cred);
		vnd->sc_cred = nullptr;
	}
	(void)vn_close(vp, fmode, lwp_cred(l), lwp_proc(l));
	vnd->sc_vp = nullptr;
	vnd->sc_size = 0;
	vnd_release(vnd);
	return error;
}

void
vndclear(struct vnd_softc *vnd, int myminor)
{
	int bmaj = bdevsw_lookup_major(&vnd_bdevsw);
	int cmaj = cdevsw_lookup_major(&vnd_cdevsw);
	int mn = vnd->sc_unit * MAXPARTITIONS;
	if (bmaj >= 0)
		vdevgone(bmaj, mn, mn + MAXPARTITIONS - 1, VBLK);
	if (cmaj >= 0)
		for (int i = mn; i < mn + MAXPARTITIONS; i++)
			if (i != myminor)
				vdevgone(cmaj, i, i, VCHR);

	{
		SplGuard s(splbio());
		bufq_drain(&vnd->sc_tab);
	}
	vnd->sc_flags |= VNF_VUNCONF;
	wakeup(&vnd->sc_tab);
	while (vnd->sc_flags & VNF_KTHREAD)
		(void)tsleep(&vnd->sc_kthread, PRIBIO, "vnthr", 0);

	int fmode = (vnd->sc_flags & VNF_READONLY) ? FREAD : FREAD | FWRITE;
	vnd->sc_flags &= ~(VNF_INITED | VNF_READONLY | VNF_VLABEL | VNF_VUNCONF);
	if (vnd->sc_vp == nullptr)
		panic("vndclear: null vp");
	(void)vn_close(vnd->sc_vp, fmode, vnd->sc_cred, nullptr);
	crfree(vnd->sc_cred);
	vnd->sc_vp = nullptr;
	vnd->sc_cred = nullptr;
	vnd->sc_size = 0;
}

int
vnd_unconfigure(struct vnd_softc *vnd, dev_t dev, const struct vnd_config *vio)
{
	int error = vnd_acquire(vnd);
	if (error != 0)
		return error;
	if (!(vio->vnd_flags & VNDIOF_FORCE) &&
	    disk_open_elsewhere(&vnd->sc_dkdev, (int)DISKPART(dev))) {
		vnd_release(vnd);
		return EBUSY;
	}
	vnd_release(vnd);
	vndclear(vnd, (int)minor(dev));
	pool_destroy(&vnd->sc_vxpool);
	pool_destroy(&vnd->sc_vbpool);
	disk_detach(&vnd->sc_dkdev);
	return 0;
}

int
vndopen(dev_t dev, int flags, int fmt, struct lwp *)
{
	struct vnd_softc *vnd = vnd_lookup(dev);
	if (vnd == nullptr)
		return ENXIO;
	int error = vnd_acquire(vnd);
	if (error != 0)
		return error;
	int part = (int)DISKPART(dev);
	if ((vnd->sc_flags & VNF_INITED) && !(vnd->sc_flags & VNF_VLABEL) &&
	    vnd->sc_dkdev.dk_openmask == 0)
		(void)vnd_load_label(vnd, dev);
	if (part != RAW_PART) {
		const struct disklabel *lp = vnd->sc_dkdev.dk_label;
		if (!(vnd->sc_flags & VNF_INITED) || part >= lp->d_npartitions ||
		    lp->d_partitions[part].p_fstype == 0)
			error = ENXIO;
	}
	if (error == 0)
		disk_mark_open(&vnd->sc_dkdev, part, fmt, true);
	vnd_release(vnd);
	return error;
}

int
vndclose(dev_t dev, int flags, int fmt, struct lwp *)
{
	struct vnd_softc *vnd = vnd_lookup(dev);
	if (vnd == nullptr)
		return ENXIO;
	int error = vnd_acquire(vnd);
	if (error != 0)
		return error;
	disk_mark_open(&vnd->sc_dkdev, (int)DISKPART(dev), fmt, false);
	if (vnd->sc_dkdev.dk_openmask == 0 && !(vnd->sc_flags & VNF_KLABEL))
		vnd->sc_flags &= ~VNF_VLABEL;
	vnd_release(vnd);
	return 0;
}

int
vndread(dev_t dev, struct uio *uio, int)
{
	struct vnd_softc *vnd = vnd_lookup(dev);
	if (vnd == nullptr || !(vnd->sc_flags & VNF_INITED))
		return ENXIO;
	return physio(vndstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
vndwrite(dev_t dev, struct uio *uio, int)
{
	struct vnd_softc *vnd = vnd_lookup(dev);
	if (vnd == nullptr || !(vnd->sc_flags & VNF_INITED))
		return ENXIO;
	return physio(vndstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

int
vnd_get(dev_t dev, struct vnd_query *vnu, struct lwp *l)
{
	if (vnu->vnu_unit == -1)
		vnu->vnu_unit = (int32_t)DISKUNIT(dev);
	if (vnu->vnu_unit >= numvnd)
		return ENXIO;
	if (vnu->vnu_unit < 0)
		return EINVAL;
	struct vnd_softc *vnd = &vnd_softc[vnu->vnu_unit];
	if (vnd->sc_flags & VNF_INITED) {
		struct vattr va;
		int error = VOP_GETATTR(vnd->sc_vp, &va, vnd->sc_cred, lwp_proc(l));
		if (error != 0)
			return error;
		vnu->vnu_dev = (uint32_t)va.va_fsid;
		vnu->vnu_ino = (uint32_t)va.va_fileid;
	} else {
		vnu->vnu_dev = 0;
		vnu->vnu_ino = 0;
	}
	return 0;
}

int
vndioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l)
{
	struct vnd_softc *vnd = vnd_lookup(dev);
	if (vnd == nullptr)
		return ENXIO;

	bool need_write = false, need_init = true;
	switch (cmd) {
	case VND_CONFIGURE:
		need_write = true;
		need_init = false;
		break;
	case VND_UNCONFIGURE:
	case DKLABEL_SET:
	case DKLABEL_WRITE:
	case DKLABEL_WRITABLE:
	case DKLABEL_KEEP:
		need_write = true;
		break;
	case VND_GET:
		need_init = false;
		break;
	case DKLABEL_GET:
	case DKLABEL_DEFAULT:
	case DKPART_GET:
		break;
	default:
		return ENOTTY;
	}
	if (need_write && !(flag & FWRITE))
		return EBADF;
	if (need_init && !(vnd->sc_flags & VNF_INITED))
		return ENXIO;

	switch (cmd) {
	case VND_CONFIGURE:
		return vnd_configure(vnd, dev, reinterpret_cast<struct vnd_config *>(data), l);
	case VND_UNCONFIGURE:
		return vnd_unconfigure(vnd, dev, reinterpret_cast<struct vnd_config *>(data));
	case VND_GET:
		return vnd_get(dev, reinterpret_cast<struct vnd_query *>(data), l);
	case DKLABEL_GET:
		memcpy(data, vnd->sc_dkdev.dk_label, sizeof(struct disklabel));
		return 0;
	case DKLABEL_DEFAULT:
		vnd_default_label(vnd, reinterpret_cast<struct disklabel *>(data));
		return 0;
	case DKPART_GET: {
		auto *pi = reinterpret_cast<struct partinfo *>(data);
		pi->disklab = vnd->sc_dkdev.dk_label;
		pi->part = &vnd->sc_dkdev.dk_label->d_partitions[DISKPART(dev)];
		return 0;
	}
	case DKLABEL_SET:
	case DKLABEL_WRITE: {
		int error = vnd_acquire(vnd);
		if (error != 0)
			return error;
		vnd->sc_flags |= VNF_LABELLING;
		error = setdisklabel(vnd->sc_dkdev.dk_label,
		    reinterpret_cast<struct disklabel *>(data), 0, vnd->sc_dkdev.dk_cpulabel);
		if (error == 0 && cmd == DKLABEL_WRITE)
			error = writedisklabel(vnd_rawdev(dev), vndstrategy, vnd->sc_dkdev.dk_label,
			    vnd->sc_dkdev.dk_cpulabel);
		vnd->sc_flags &= ~VNF_LABELLING;
		vnd_release(vnd);
		return error;
	}
	case DKLABEL_WRITABLE:
		if (*reinterpret_cast<int *>(data) != 0)
			vnd->sc_flags |= VNF_WLABEL;
		else
			vnd->sc_flags &= ~VNF_WLABEL;
		return 0;
	case DKLABEL_KEEP:
		if (*reinterpret_cast<int *>(data) != 0)
			vnd->sc_flags |= VNF_KLABEL;
		else
			vnd->sc_flags &= ~VNF_KLABEL;
		return 0;
	}
	return ENOTTY;
}

int
vndsize(dev_t dev)
{
	struct vnd_softc *vnd = vnd_lookup(dev);
	if (vnd == nullptr || !(vnd->sc_flags & VNF_INITED))
		return -1;
	return disk_swap_size(&vnd->sc_dkdev, dev, vndopen, vndclose);
}

int vnddump(dev_t, daddr_t, caddr_t, size_t) { return ENXIO; }

} // namespace

const struct bdevsw vnd_bdevsw = {vndopen, vndclose, vndstrategy, vndioctl, vnddump, vndsize,
    D_DISK};
const struct cdevsw vnd_cdevsw = {vndopen, vndclose, vndread, vndwrite, vndioctl, enodev,
    nullptr, seltrue, enodev, seltrue_kqfilter, D_DISK};

KERNEL_END
