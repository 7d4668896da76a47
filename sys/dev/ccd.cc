// The concatenated disk. Each request is cut into one buffer per component piece, all
// built before any is issued: a request that cannot get every piece stays first in the
// queue. Sizes and stripe arithmetic are 64-bit; the unit's size must fit 32 bits.
#include "dev/ccdvar.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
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

// Joins several block devices into one logical disk, laid end to end or striped. ccdioctl
// configures a unit by opening the components, building the size and zone tables and loading a
// label; until CCDF_INITED is set, transfers fail with ENXIO. A transfer enters ccdstrategy, which
// checks bounds and queues it. ccdstart then splits it through ccd_map_request and passes the
// pieces to the component drivers, and ccdiodone counts them back until the original buffer is
// finished. Open, close and ioctl serialise on sc_lock, while requests are queued, issued and
// completed at splbio.
KERNEL_BEGIN

struct ccd_softc *ccd_softc;
// Units at or above this number do not exist for ccd_lookup.
int numccd;
struct pool ccd_cbuf_pool;

namespace {

constexpr size_t CCD_PATHMAX = 1024;

void ccdstart(struct ccd_softc *cs);
void ccdiodone(struct buf *bp);
int ccd_load_label(struct ccd_softc *cs, dev_t dev);

struct ccd_softc *
ccd_lookup(dev_t dev)
{
	int unit = (int)DISKUNIT(dev);
	if (unit >= numccd)
		return nullptr;
	return &ccd_softc[unit];
}

// Keeps the unit and swaps the partition for the raw one, so label I/O is addressed from block 0
// of the unit and does not depend on the label being read or written.
dev_t
ccd_rawdev(dev_t dev)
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

} // namespace

void
ccdattach(int count)
{
	if (count <= 0)
		panic("ccdattach: count <= 0");
	// The allocation may fail, and numccd then stays 0 so that ccd_lookup rejects every unit. The
	// table must come zeroed: clear flags and null table pointers are what mark a unit as
	// unconfigured.
	ccd_softc = static_cast<struct ccd_softc *>(
	    malloc((unsigned long)count * sizeof(struct ccd_softc), M_DEVBUF,
		M_NOSLEEP | M_ZEROED));
	if (ccd_softc == nullptr) {
		printf("WARNING: no memory for concatenated disks\n");
		numccd = 0;
		return;
	}
	numccd = count;
	pool_init(&ccd_cbuf_pool, sizeof(struct ccd_cbuf), 0, 0, 0, "ccdpl", nullptr);
	for (int i = 0; i < count; i++) {
		struct ccd_softc *cs = &ccd_softc[i];
		snprintf(cs->sc_xname, sizeof(cs->sc_xname), "ccd%d", i);
		cs->sc_dkdev.dk_name = cs->sc_xname;
		lockinit(&cs->sc_lock, PRIBIO, "ccdlk", 0, 0);
	}
}

namespace {

/* Opens a component by its user-space path; it stays open and unlocked. */
int
ccd_open_component(const char *upath, struct lwp *l, struct vnode **vpp)
{
	struct lookup_request nd = {};
	nd.path = upath;
	nd.segment = UIO_USERSPACE;
	nd.component.flags = FOLLOW;
	nd.component.proc = lwp_proc(l);
	nd.component.cred = lwp_cred(l);
	int error = vn_open(&nd, FF_READ | FF_WRITE, 0);
	if (error != 0)
		return error;
	struct vnode *vp = nd.vp;
	// The open just made accounts for one reference, so a higher count means another holder. A
	// device node listed twice is caught here as well, because its first open is still held when
	// the second arrives.
	if (vp->v_usecount > 1)
		error = EBUSY;
	else if (vp->v_type != VBLK)
		error = ENOTBLK;
	// Needed on both paths: a successful open is returned unlocked, and the failure path closes
	// the vnode after unlocking it.
	VOP_UNLOCK(vp, 0);
	if (error != 0) {
		(void)vn_close(vp, FREAD | FWRITE, lwp_cred(l), lwp_proc(l));
		return error;
	}
	*vpp = vp;
	return 0;
}

// The array starts zeroed and is filled in order, so after a partial open the null entries are the
// components that were not reached.
void
ccd_close_components(struct ccd_softc *cs, struct vnode **vpp, u_int n, struct lwp *l)
{
	for (u_int i = 0; i < n; i++)
		if (vpp[i] != nullptr)
			(void)vn_close(vpp[i], FREAD | FWRITE, lwp_cred(l), lwp_proc(l));
}

// Copes with a half-built unit, since null tables and null paths are skipped. sc_nccdisks must
// still hold the count used for the allocation, so callers clear it afterwards. Vnodes are not
// closed here, and their ci_vp pointers go away with sc_cinfo.
void
ccd_free_tables(struct ccd_softc *cs)
{
	if (cs->sc_itable != nullptr) {
		for (struct ccd_zone *z = cs->sc_itable; z->cz_ndisk != 0; z++)
			free(z->cz_index, M_DEVBUF);
		free(cs->sc_itable, M_DEVBUF);
		cs->sc_itable = nullptr;
	}
	if (cs->sc_cinfo != nullptr) {
		for (u_int i = 0; i < cs->sc_nccdisks; i++)
			if (cs->sc_cinfo[i].ci_path != nullptr)
				free(cs->sc_cinfo[i].ci_path, M_DEVBUF);
		free(cs->sc_cinfo, M_DEVBUF);
		cs->sc_cinfo = nullptr;
	}
}

// Cuts a striped unit into zones, ranges in which the same set of components takes part. With
// interleave 16 and sizes 32, 64 and 64, zone 0 has components 0, 1 and 2 and starts at unit 0.
// Zone 1 has components 1 and 2, starts at unit 96 / 16 = 6 and lies 2 units into each of them.
// Sizes must already be whole multiples of the interleave, or the divisions would drop blocks.
void
ccd_build_zones(struct ccd_softc *cs)
{
	u_int n = cs->sc_nccdisks;
	// There is at most one zone per distinct size, hence no more than n. The extra zeroed entry
	// keeps cz_ndisk at 0 and ends the table.
	cs->sc_itable = static_cast<struct ccd_zone *>(
	    malloc((n + 1) * sizeof(struct ccd_zone), M_DEVBUF, M_WAITOK | M_ZEROED));

	if (cs->sc_ileave == 0) {
		uint64_t start = 0;
		for (u_int i = 0; i < n; i++) {
			struct ccd_zone *z = &cs->sc_itable[i];
			z->cz_ndisk = 1;
			z->cz_startunit = start;
			z->cz_diskoff = 0;
			z->cz_index = static_cast<int *>(malloc(sizeof(int), M_DEVBUF, M_WAITOK));
			z->cz_index[0] = (int)i;
			start += cs->sc_cinfo[i].ci_size;
		}
		return;
	}

	uint64_t covered = 0, blocks = 0, diskoff = 0;
	for (u_int zi = 0; zi < n; zi++) {
		struct ccd_component *pick = nullptr;
		// Finds the smallest component reaching beyond the blocks already covered. Components of
		// equal size end in the same zone, so the outer loop may stop before n zones.
		for (u_int i = 0; i < n; i++) {
			struct ccd_component *ci = &cs->sc_cinfo[i];
			if (ci->ci_size > covered && (pick == nullptr || ci->ci_size < pick->ci_size))
				pick = ci;
		}
		if (pick == nullptr)
			break;
		struct ccd_zone *z = &cs->sc_itable[zi];
		z->cz_index = static_cast<int *>(malloc(n * sizeof(int), M_DEVBUF, M_WAITOK));
		z->cz_startunit = blocks / (uint64_t)cs->sc_ileave;
		z->cz_diskoff = diskoff;
		for (u_int i = 0; i < n; i++)
			if (cs->sc_cinfo[i].ci_size >= pick->ci_size)
				z->cz_index[z->cz_ndisk++] = (int)i;
		// A zone adds the same depth on each member: in the example 3 * 32 = 96 blocks, then 2 *
		// 32 = 64, which makes 160 for the unit.
		blocks += (uint64_t)z->cz_ndisk * (pick->ci_size - covered);
		diskoff = pick->ci_size / (uint64_t)cs->sc_ileave;
		covered = pick->ci_size;
	}
}

/*
 * A component's blocks and sector size from its partition. A wedge has no label to
 * answer with: it is a whole component of 512-byte blocks, sized by its own record,
 * and its driver already adds its offset on the parent.
 */
int
ccd_component_size(struct vnode *vp, struct lwp *l, uint32_t *sizep, uint32_t *secsizep)
{
	struct partinfo dpart;
	int error = VOP_IOCTL(vp, DKPART_GET, &dpart, FREAD, lwp_cred(l), lwp_proc(l));
	if (error == 0) {
		*sizep = dpart.part->p_size;
		*secsizep = dpart.disklab->d_secsize;
		return 0;
	}
	// ENOTTY means the device does not answer the partition query, so the wedge query is tried;
	// other errors go back unchanged.
	if (error != ENOTTY)
		return error;
	auto *dkw = static_cast<struct dkwedge_desc *>(
	    malloc(sizeof(struct dkwedge_desc), M_DEVBUF, M_WAITOK | M_ZEROED));
	error = VOP_IOCTL(vp, DKWEDGE_INFO, dkw, FREAD, lwp_cred(l), lwp_proc(l));
	// Taken out before the record is freed and kept in 64 bits, so that a wedge too large for
	// *sizep is refused instead of being cut short by the cast.
	uint64_t size = dkw->dkw_size;
	free(dkw, M_DEVBUF);
	if (error != 0)
		return error;
	if (size > 0xffffffffu)
		return EFBIG;
	*sizep = (uint32_t)size;
	*secsizep = DEV_BSIZE;
	return 0;
}

/* Steps 3 to 6 of configuration; on failure the caller closes the components. */
int
ccd_setup(struct ccd_softc *cs, const uint32_t *upaths, struct vnode **vpp, struct lwp *l)
{
	u_int n = cs->sc_nccdisks;
	// Zeroed so that ccd_free_tables can tell by a null ci_path which components were not reached
	// when the loop below stops early.
	cs->sc_cinfo = static_cast<struct ccd_component *>(
	    malloc(n * sizeof(struct ccd_component), M_DEVBUF, M_WAITOK | M_ZEROED));
	char *tmppath = static_cast<char *>(malloc(CCD_PATHMAX, M_DEVBUF, M_WAITOK));
	uint64_t total = 0;
	uint32_t minsize = 0xffffffffu;
	uint32_t maxsecsize = 0;
	int error = 0;

	for (u_int i = 0; i < n && error == 0; i++) {
		struct ccd_component *ci = &cs->sc_cinfo[i];
		ci->ci_vp = vpp[i];
		size_t len = 0;
		error = copyinstr(reinterpret_cast<const void *>((uintptr_t)upaths[i]), tmppath,
		    CCD_PATHMAX, &len);
		if (error != 0)
			break;
		// The length from copyinstr includes the NUL, so the copy is terminated without an extra
		// byte.
		ci->ci_path = static_cast<char *>(malloc(len, M_DEVBUF, M_WAITOK));
		memcpy(ci->ci_path, tmppath, len);
		ci->ci_pathlen = len;

		struct vattr va;
		error = VOP_GETATTR(vpp[i], &va, lwp_cred(l), lwp_proc(l));
		if (error != 0)
			break;
		ci->ci_dev = va.va_rdev;

		uint32_t size = 0, secsize = 0;
		error = ccd_component_size(vpp[i], l, &size, &secsize);
		if (error != 0)
			break;
		if (secsize > maxsecsize)
			maxsecsize = secsize;
		// Trims to whole interleave units: 100 blocks at interleave 16 become 96. Interleave 0
		// must stay out of the remainder, and 1 has nothing to trim. A component shorter than one
		// interleave unit drops to 0 and fails with ENODEV.
		if (cs->sc_ileave > 1)
			size -= size % (uint32_t)cs->sc_ileave;
		if (size == 0) {
			error = ENODEV;
			break;
		}
		if (size < minsize)
			minsize = size;
		ci->ci_size = size;
		total += size;
	}
	free(tmppath, M_DEVBUF);
	if (error != 0)
		return error;

	// An interleave unit must hold at least one sector of the component with the largest sectors.
	// With 2048-byte sectors the minimum is 2048 / 512 = 4 blocks, so an interleave of 2 is
	// refused. Concatenation has no interleave unit and skips the test.
	if (cs->sc_ileave >= 1 && (uint32_t)cs->sc_ileave < maxsecsize / DEV_BSIZE)
		return EINVAL;
	// Has to come before ccd_build_zones, which then sees equal sizes and, when striping, makes a
	// single zone. Sizes 96, 64 and 64 give 3 * 64 = 192 blocks.
	if (cs->sc_flags & CCDF_UNIFORM) {
		for (u_int i = 0; i < n; i++)
			cs->sc_cinfo[i].ci_size = minsize;
		total = (uint64_t)n * minsize;
	}
	/* A size that does not fit the label's 32 bits would map blocks onto the wrong
	 * components. */
	if (total > 0xffffffffu)
		return EFBIG;
	cs->sc_size = (uint32_t)total;

	ccd_build_zones(cs);
	// An invented geometry of 2048 sectors per cylinder, used to fill in the default label. The
	// cylinder count rounds down: 5000 blocks give 2 cylinders, while sc_size keeps the exact
	// length.
	cs->sc_geom.ccg_secsize = DEV_BSIZE;
	cs->sc_geom.ccg_nsectors = 2048;
	cs->sc_geom.ccg_ntracks = 1;
	cs->sc_geom.ccg_ncylinders = cs->sc_size / 2048;
	// Set last, because ccdstrategy starts accepting requests on this flag and they need the
	// finished tables.
	cs->sc_flags |= CCDF_INITED;
	return 0;
}

int
ccd_configure(struct ccd_softc *cs, dev_t dev, struct ccd_config *ccio, struct lwp *l)
{
	if (cs->sc_flags & CCDF_INITED)
		return EBUSY;
	// Masking the flags keeps callers from setting driver state such as CCDF_INITED. The count is
	// bounded here, before it sizes the allocations below.
	if ((ccio->ccio_flags & ~CCDF_USERMASK) != 0 || ccio->ccio_ndisks > CCD_MAXNDISKS ||
	    ccio->ccio_ndisks == 0 || ccio->ccio_ileave < 0)
		return EINVAL;
	u_int n = ccio->ccio_ndisks;
	cs->sc_ileave = ccio->ccio_ileave;
	cs->sc_nccdisks = n;
	cs->sc_flags = ccio->ccio_flags & CCDF_USERMASK;

	// User addresses arrive as 32-bit values and are widened through uintptr_t wherever they
	// become pointers.
	auto *upaths = static_cast<uint32_t *>(malloc(n * sizeof(uint32_t), M_DEVBUF, M_WAITOK));
	auto **vpp = static_cast<struct vnode **>(
	    malloc(n * sizeof(struct vnode *), M_DEVBUF, M_WAITOK | M_ZEROED));
	int error = copyin(reinterpret_cast<const void *>((uintptr_t)ccio->ccio_disks), upaths,
	    n * sizeof(uint32_t));
	for (u_int i = 0; i < n && error == 0; i++)
		error = ccd_open_component(reinterpret_cast<const char *>((uintptr_t)upaths[i]),
		    l, &vpp[i]);
	if (error == 0) {
		error = ccd_setup(cs, upaths, vpp, l);
		if (error != 0)
			ccd_free_tables(cs);
	}
	// The vnodes are closed through vpp, since sc_cinfo may already be freed or not have been
	// allocated. Clearing flags, count and size puts the unit back to unconfigured, so another
	// attempt can follow.
	if (error != 0) {
		ccd_close_components(cs, vpp, n, l);
		cs->sc_flags = 0;
		cs->sc_nccdisks = 0;
		cs->sc_size = 0;
	}
	free(vpp, M_DEVBUF);
	free(upaths, M_DEVBUF);
	if (error != 0)
		return error;

	ccio->ccio_unit = (int32_t)DISKUNIT(dev);
	ccio->ccio_size = cs->sc_size;
	// The queue and disk record must be ready before the label is loaded, because readdisklabel
	// does its I/O through ccdstrategy. The result of loading is ignored: a unit without a
	// readable label gets a default one.
	bufq_alloc(&cs->sc_bufq, BUFQ_METHOD_FCFS);
	disk_attach(&cs->sc_dkdev);
	(void)ccd_load_label(cs, dev);
	return 0;
}

int
ccd_unconfigure(struct ccd_softc *cs, dev_t dev, struct lwp *l)
{
	// The partition through which the request came may be open; another open partition keeps the
	// unit configured.
	if (disk_open_elsewhere(&cs->sc_dkdev, (int)DISKPART(dev)))
		return EBUSY;
	{
		SplGuard s(splbio());
		bufq_drain(&cs->sc_bufq);
	}
	bufq_free(&cs->sc_bufq);
	// Must precede ccd_free_tables, which releases the array holding these vnodes. sc_nccdisks is
	// cleared after both, as both loop up to it.
	for (u_int i = 0; i < cs->sc_nccdisks; i++)
		(void)vn_close(cs->sc_cinfo[i].ci_vp, FREAD | FWRITE, lwp_cred(l), lwp_proc(l));
	ccd_free_tables(cs);
	cs->sc_flags &= ~(CCDF_INITED | CCDF_VLABEL);
	cs->sc_nccdisks = 0;
	cs->sc_size = 0;
	disk_detach(&cs->sc_dkdev);
	return 0;
}

// Describes the whole unit as one raw partition starting at block 0. It works purely from the
// softc and writes to lp, so it serves the live label and a caller's buffer alike.
void
ccd_default_label(struct ccd_softc *cs, struct disklabel *lp)
{
	memset(lp, 0, sizeof(*lp));
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	lp->d_type = 11;
	strncpy(lp->d_typename, "ccd", sizeof(lp->d_typename));
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_secsize = cs->sc_geom.ccg_secsize;
	lp->d_nsectors = cs->sc_geom.ccg_nsectors;
	lp->d_ntracks = cs->sc_geom.ccg_ntracks;
	lp->d_ncylinders = cs->sc_geom.ccg_ncylinders;
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	lp->d_secperunit = cs->sc_size;
	lp->d_rpm = 3600;
	lp->d_interleave = 1;
	lp->d_flags = 0;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = cs->sc_size;
	lp->d_partitions[RAW_PART].p_fstype = 0;
	// The checksum field is itself part of the summed label, so it must be 0 while dkcksum runs.
	lp->d_checksum = 0;
	lp->d_checksum = dkcksum(lp);
}

// Expects a label from ccd_default_label and alters two fields, after which the checksum has to be
// computed again.
void
ccd_fake_label(struct disklabel *lp)
{
	lp->d_partitions[RAW_PART].p_fstype = 7;
	memset(lp->d_packname, 0, sizeof(lp->d_packname));
	strncpy(lp->d_packname, "default label", sizeof(lp->d_packname));
	lp->d_checksum = 0;
	lp->d_checksum = dkcksum(lp);
}

int
ccd_load_label(struct ccd_softc *cs, dev_t dev)
{
	struct disklabel *lp = cs->sc_dkdev.dk_label;
	memset(cs->sc_dkdev.dk_cpulabel, 0, CPU_DISKLABEL_SIZE);
	// Gives readdisklabel a starting label that already carries the unit's size and geometry.
	ccd_default_label(cs, lp);
	const char *errstring = nullptr;
	if (cs->sc_flags & CCDF_NOLABEL)
		errstring = "no label";
	else
		errstring = readdisklabel(ccd_rawdev(dev), ccdstrategy, lp, cs->sc_dkdev.dk_cpulabel);
	if (errstring != nullptr) {
		// Built again from scratch, so that nothing a failed read left in lp survives.
		ccd_default_label(cs, lp);
		ccd_fake_label(lp);
	} else {
		// Disagreements are reported but the label stays in use. Requests that reach past the
		// components are refused later, in ccdstart.
		if (lp->d_secperunit != cs->sc_size)
			printf("WARNING: %s: total sector size in disklabel (%d) != the size of "
			    "ccd (%lu)\n", cs->sc_xname, (int)lp->d_secperunit,
			    (u_long)cs->sc_size);
		for (int i = 0; i < lp->d_npartitions && i < MAXPARTITIONS; i++) {
			const struct partition *pp = &lp->d_partitions[i];
			// Widened before adding, as the sum of two 32-bit values could wrap and hide a
			// partition that runs off the end.
			if ((uint64_t)pp->p_offset + pp->p_size > cs->sc_size)
				printf("WARNING: %s: end of partition `%c' exceeds the size of ccd "
				    "(%lu)\n", cs->sc_xname, 'a' + i, (u_long)cs->sc_size);
		}
	}
	// Also set for the fallback label, so later opens do not repeat the read while the flag
	// stands.
	cs->sc_flags |= CCDF_VLABEL;
	return 0;
}

int
ccdopen(dev_t dev, int flags, int fmt, struct lwp *)
{
	struct ccd_softc *cs = ccd_lookup(dev);
	if (cs == nullptr)
		return ENXIO;
	int part = (int)DISKPART(dev);
	int error = 0;

	(void)lockmgr(&cs->sc_lock, LK_EXCLUSIVE, nullptr);
	// Loads the label again on the first open after a last close has cleared CCDF_VLABEL. While a
	// partition is open the label is left alone.
	if ((cs->sc_flags & CCDF_INITED) && !(cs->sc_flags & CCDF_VLABEL) &&
	    cs->sc_dkdev.dk_openmask == 0)
		(void)ccd_load_label(cs, dev);
	// The raw partition opens even on an unconfigured unit; otherwise there would be no way to
	// send CCD_CONFIGURE. Other partitions need a configured unit and a label entry with a nonzero
	// type.
	if (part != RAW_PART) {
		const struct disklabel *lp = cs->sc_dkdev.dk_label;
		if (!(cs->sc_flags & CCDF_INITED) || part >= lp->d_npartitions ||
		    lp->d_partitions[part].p_fstype == 0)
			error = ENXIO;
	}
	if (error == 0)
		disk_mark_open(&cs->sc_dkdev, part, fmt, true);
	(void)lockmgr(&cs->sc_lock, LK_REQ_RELEASE, nullptr);
	return error;
}

int
ccdclose(dev_t dev, int flags, int fmt, struct lwp *)
{
	struct ccd_softc *cs = ccd_lookup(dev);
	if (cs == nullptr)
		return ENXIO;
	(void)lockmgr(&cs->sc_lock, LK_EXCLUSIVE, nullptr);
	disk_mark_open(&cs->sc_dkdev, (int)DISKPART(dev), fmt, false);
	// Forgetting the label at the last close makes the next open read it afresh, unless
	// DKLABEL_KEEP has set CCDF_KLABEL.
	if (cs->sc_dkdev.dk_openmask == 0 && !(cs->sc_flags & CCDF_KLABEL))
		cs->sc_flags &= ~CCDF_VLABEL;
	(void)lockmgr(&cs->sc_lock, LK_REQ_RELEASE, nullptr);
	return 0;
}

} // namespace

long
ccd_map_request(const struct ccd_softc *cs, uint64_t bn, long left, int *compp,
    uint64_t *cbnp)
{
	uint64_t cbn;
	uint64_t room;	/* blocks available in the piece */
	int comp;

	// Walks the components until bn falls inside one. With sizes 100 and 50, block 120 passes the
	// first, leaving start at 100, and maps to component 1, block 20, with 30 blocks of room.
	if (cs->sc_ileave == 0) {
		uint64_t start = 0;
		for (comp = 0; comp < (int)cs->sc_nccdisks; comp++) {
			uint64_t size = cs->sc_cinfo[comp].ci_size;
			if (bn < start + size)
				break;
			start += size;
		}
		if (comp == (int)cs->sc_nccdisks)
			return 0;
		cbn = bn - start;
		room = cs->sc_cinfo[comp].ci_size - cbn;
	} else {
		// With interleave 16 and sizes 32, 64 and 64, block 133 is offset 5 in unit 8. Zone 1
		// starts at unit 6, so off is 2, which selects index 0, component 1, and component unit 2
		// + 2 / 2 = 3. The result is block 3 * 16 + 5 = 53 with 16 - 5 = 11 blocks of room.
		uint64_t ileave = (uint64_t)cs->sc_ileave;
		uint64_t u = bn % ileave;
		uint64_t unit = bn / ileave;
		const struct ccd_zone *z = nullptr;
		// Start units ascend, so the last zone starting at or before the unit is the one that
		// holds it.
		for (const struct ccd_zone *lz = cs->sc_itable; lz->cz_ndisk != 0; lz++) {
			if (lz->cz_startunit > unit)
				break;
			z = lz;
		}
		if (z == nullptr)
			return 0;
		uint64_t off = unit - z->cz_startunit;
		uint64_t cunit;
		if (z->cz_ndisk == 1) {
			comp = z->cz_index[0];
			cunit = z->cz_diskoff + off;
		} else {
			comp = z->cz_index[off % (uint64_t)z->cz_ndisk];
			cunit = z->cz_diskoff + off / (uint64_t)z->cz_ndisk;
		}
		cbn = cunit * ileave + u;
		// The last zone has no upper bound in the table, so a block past the end still gets a
		// component; comparing with its size is what rejects it.
		if (cbn >= cs->sc_cinfo[comp].ci_size)
			return 0;	/* past the last zone */
		room = ileave - u;
	}
	*compp = comp;
	*cbnp = cbn;
	// A piece ends at the interleave unit or component boundary, or earlier if the request does.
	// The caller maps again for the remainder.
	uint64_t bytes = room * DEV_BSIZE;
	return (uint64_t)left < bytes ? left : (long)bytes;
}

void
ccdstrategy(struct buf *bp)
{
	struct ccd_softc *cs = ccd_lookup(bp->b_dev);
	if (cs == nullptr || !(cs->sc_flags & CCDF_INITED)) {
		bp->b_error = ENXIO;
		bp->b_flags |= B_ERROR;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	if (bp->b_bcount == 0) {
		bp->b_resid = 0;
		biodone(bp);
		return;
	}
	bp->b_resid = bp->b_bcount;
	int part = (int)DISKPART(bp->b_dev);
	if (part != RAW_PART) {
		int wlabel = cs->sc_flags & (CCDF_WLABEL | CCDF_LABELLING);
		// A result of 0 or less means there is nothing to transfer, either at the end or on an
		// error, so the buffer is completed here and not queued.
		if (bounds_check_with_label(&cs->sc_dkdev, bp, wlabel) <= 0) {
			biodone(bp);
			return;
		}
		// From here on blocks count from the start of the unit: block 24 of a partition at offset
		// 1000 becomes 1024.
		bp->b_rawblkno = bp->b_blkno + cs->sc_dkdev.dk_label->d_partitions[part].p_offset;
	} else {
		/* The whole unit is as long as the unit, not as the label says. */
		if (bounds_check_with_mediasize(bp, DEV_BSIZE, cs->sc_size) <= 0) {
			biodone(bp);
			return;
		}
		bp->b_rawblkno = bp->b_blkno;
	}
	// ccdiodone runs from component completions, so the queue and the pieces are handled with
	// those interrupts held off.
	SplGuard s(splbio());
	BUFQ_PUT(&cs->sc_bufq, bp);
	ccdstart(cs);
}

namespace {

/* Called at splbio. */
void
ccdstart(struct ccd_softc *cs)
{
	struct buf *bp;
	while ((bp = BUFQ_PEEK(&cs->sc_bufq)) != nullptr) {
		// Balanced by one disk_unbusy per request, either in the failure branch below or in
		// ccd_request_done.
		disk_busy(&cs->sc_dkdev);
		// Becomes the countdown of bytes still outstanding, so it must be set before a piece can
		// complete.
		bp->b_resid = bp->b_bcount;

		SimpleQHead<ccd_cbuf> pieces;
		simpleq_init(&pieces);
		uint64_t bn = (uint64_t)bp->b_rawblkno;
		caddr_t addr = bp->b_data;
		long left = bp->b_bcount;
		bool short_of_buffers = false, beyond = false;
		while (left > 0) {
			int comp;
			uint64_t cbn;
			long cnt = ccd_map_request(cs, bn, left, &comp, &cbn);
			if (cnt == 0) {
				beyond = true;
				break;
			}
			auto *cbp = static_cast<struct ccd_cbuf *>(pool_get(&ccd_cbuf_pool, PR_NOSLEEP));
			if (cbp == nullptr) {
				short_of_buffers = true;
				break;
			}
			memset(cbp, 0, sizeof(*cbp));
			struct buf *nbp = &cbp->cb_buf;
			const struct ccd_component *ci = &cs->sc_cinfo[comp];
			// The piece inherits the direction and other flags of the request; B_CALL makes
			// biodone call ccdiodone for it.
			nbp->b_flags = bp->b_flags | B_CALL;
			nbp->b_iodone = ccdiodone;
			nbp->b_proc = bp->b_proc;
			nbp->b_dev = ci->ci_dev;
			nbp->b_blkno = (daddr_t)cbn;
			nbp->b_rawblkno = (daddr_t)cbn;
			nbp->b_data = addr;
			nbp->b_vp = ci->ci_vp;
			nbp->b_bcount = cnt;
			nbp->b_bufsize = cnt;
			nbp->b_resid = cnt;
			nbp->b_prio = bp->b_prio;
			// The buffer comes from the pool and not from the buffer cache, so its list fields are
			// set to say it is on no list.
			nbp->b_vnbufs.le_prev = NOLIST;
			nbp->b_freelistindex = -1;
			list_init(&nbp->b_dep);
			cbp->cb_obp = bp;
			cbp->cb_sc = cs;
			cbp->cb_comp = comp;
			simpleq_insert_tail(&pieces, cbp, &ccd_cbuf::cb_q);
			bn += (uint64_t)cnt / DEV_BSIZE;
			addr += cnt;
			left -= cnt;
		}
		// No piece has been issued yet, so dropping them all leaves no I/O behind. The request was
		// only peeked at and is still at the head of the queue.
		if (short_of_buffers || beyond) {
			struct ccd_cbuf *cbp;
			while ((cbp = simpleq_first(&pieces)) != nullptr) {
				simpleq_remove_head(&pieces, &ccd_cbuf::cb_q);
				pool_put(&ccd_cbuf_pool, cbp);
			}
			disk_unbusy(&cs->sc_dkdev, 0, bp->b_flags & B_READ);
			if (short_of_buffers)
				return;		/* tried again at the next request */
			/* A labelled partition reaching past the components. */
			(void)BUFQ_GET(&cs->sc_bufq);
			bp->b_error = EINVAL;
			bp->b_flags |= B_ERROR;
			bp->b_resid = bp->b_bcount;
			biodone(bp);
			continue;
		}

		(void)BUFQ_GET(&cs->sc_bufq);
		struct ccd_cbuf *cbp;
		// Once the last piece is issued, bp may already be finished, so it is not touched after
		// this loop. Each piece is unlinked first, because its completion returns it to the pool,
		// links included.
		while ((cbp = simpleq_first(&pieces)) != nullptr) {
			simpleq_remove_head(&pieces, &ccd_cbuf::cb_q);
			struct buf *nbp = &cbp->cb_buf;
			// Counted before the driver is called, as the write may complete within that call.
			if ((nbp->b_flags & B_READ) == 0)
				nbp->b_vp->v_numoutput++;
			const struct bdevsw *bdev = bdevsw_lookup(nbp->b_dev);
			if (bdev == nullptr)
				panic("DEV_STRATEGY: block device not found");
			(*bdev->d_strategy)(nbp);
		}
	}
}

void
ccd_request_done(struct ccd_softc *cs, struct buf *bp)
{
	// A failed request reports nothing transferred, even if some of its pieces succeeded.
	if (bp->b_flags & B_ERROR)
		bp->b_resid = bp->b_bcount;
	disk_unbusy(&cs->sc_dkdev, bp->b_bcount - bp->b_resid, bp->b_flags & B_READ);
	biodone(bp);
}

void
ccdiodone(struct buf *nbp)
{
	// Valid because cb_buf is the first member of ccd_cbuf.
	auto *cbp = reinterpret_cast<struct ccd_cbuf *>(nbp);
	struct buf *bp = cbp->cb_obp;
	struct ccd_softc *cs = cbp->cb_sc;
	int comp = cbp->cb_comp;
	// Saved now, since pool_put below gives up the memory nbp lives in.
	long count = nbp->b_bcount;

	SplGuard s(splbio());
	// The error is recorded on the request but the other pieces still run. If several fail, the
	// last to complete decides b_error.
	if (nbp->b_flags & B_ERROR) {
		int error = nbp->b_error != 0 ? nbp->b_error : EIO;
		bp->b_flags |= B_ERROR;
		bp->b_error = error;
		printf("%s: error %d on component %d\n", cs->sc_xname, error, comp);
	}
	pool_put(&ccd_cbuf_pool, cbp);
	// Failed pieces are subtracted too, or the request would never finish. An 8192-byte request
	// from block 133 in the striped example has pieces of 5632 and 2560 bytes, and the piece that
	// brings the count to 0 completes it, in whichever order they arrive.
	bp->b_resid -= count;
	if (bp->b_resid < 0)
		panic("ccdiodone: count");
	if (bp->b_resid == 0)
		ccd_request_done(cs, bp);
}

int
ccdread(dev_t dev, struct uio *uio, int)
{
	struct ccd_softc *cs = ccd_lookup(dev);
	if (cs == nullptr || !(cs->sc_flags & CCDF_INITED))
		return ENXIO;
	return physio(ccdstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
ccdwrite(dev_t dev, struct uio *uio, int)
{
	struct ccd_softc *cs = ccd_lookup(dev);
	if (cs == nullptr || !(cs->sc_flags & CCDF_INITED))
		return ENXIO;
	return physio(ccdstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

int
ccd_set_label(struct ccd_softc *cs, dev_t dev, u_long cmd, const struct disklabel *nlp)
{
	// Raised for this call, so that ccdstrategy lets partition transfers write the label area
	// meanwhile. setdisklabel must accept the label before DKLABEL_WRITE puts it on the medium.
	cs->sc_flags |= CCDF_LABELLING;
	int error = setdisklabel(cs->sc_dkdev.dk_label, nlp, 0, cs->sc_dkdev.dk_cpulabel);
	if (error == 0 && cmd == DKLABEL_WRITE)
		error = writedisklabel(ccd_rawdev(dev), ccdstrategy, cs->sc_dkdev.dk_label,
		    cs->sc_dkdev.dk_cpulabel);
	cs->sc_flags &= ~CCDF_LABELLING;
	return error;
}

int
ccdioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l)
{
	struct ccd_softc *cs = ccd_lookup(dev);
	if (cs == nullptr)
		return ENXIO;

	// This first switch sorts commands by what they require, so unknown commands and missing write
	// permission are refused before the lock is taken. A new command must be added to both
	// switches.
	bool need_write = false, need_init = true;
	switch (cmd) {
	case CCD_CONFIGURE:
		need_write = true;
		need_init = false;
		break;
	case CCD_UNCONFIGURE:
	case DKLABEL_SET:
	case DKLABEL_WRITE:
	case DKLABEL_WRITABLE:
	case DKLABEL_KEEP:
	case DKCACHE_SYNC:
		need_write = true;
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

	(void)lockmgr(&cs->sc_lock, LK_EXCLUSIVE, nullptr);
	int error = 0;
	// Tested under sc_lock, so the unit cannot be configured or unconfigured between the test and
	// the command.
	if (need_init && !(cs->sc_flags & CCDF_INITED)) {
		error = ENXIO;
		goto out;
	}
	switch (cmd) {
	case CCD_CONFIGURE:
		error = ccd_configure(cs, dev, reinterpret_cast<struct ccd_config *>(data), l);
		break;
	case CCD_UNCONFIGURE:
		error = ccd_unconfigure(cs, dev, l);
		break;
	case DKLABEL_GET:
		memcpy(data, cs->sc_dkdev.dk_label, sizeof(struct disklabel));
		break;
	case DKLABEL_DEFAULT:
		ccd_default_label(cs, reinterpret_cast<struct disklabel *>(data));
		break;
	case DKPART_GET: {
		auto *pi = reinterpret_cast<struct partinfo *>(data);
		// Hands out pointers into the live label, not copies, so the caller sees later label
		// changes through them.
		pi->disklab = cs->sc_dkdev.dk_label;
		pi->part = &cs->sc_dkdev.dk_label->d_partitions[DISKPART(dev)];
		break;
	}
	case DKLABEL_SET:
	case DKLABEL_WRITE:
		error = ccd_set_label(cs, dev, cmd, reinterpret_cast<struct disklabel *>(data));
		break;
	case DKLABEL_WRITABLE:
		if (*reinterpret_cast<int *>(data) != 0)
			cs->sc_flags |= CCDF_WLABEL;
		else
			cs->sc_flags &= ~CCDF_WLABEL;
		break;
	case DKLABEL_KEEP:
		if (*reinterpret_cast<int *>(data) != 0)
			cs->sc_flags |= CCDF_KLABEL;
		else
			cs->sc_flags &= ~CCDF_KLABEL;
		break;
	case DKCACHE_SYNC:
		// A failing component does not stop the others from being flushed; the first error is the
		// one returned.
		for (u_int i = 0; i < cs->sc_nccdisks; i++) {
			int e = VOP_IOCTL(cs->sc_cinfo[i].ci_vp, cmd, data, flag, lwp_cred(l),
			    lwp_proc(l));
			if (e != 0 && error == 0)
				error = e;
		}
		break;
	}
out:
	(void)lockmgr(&cs->sc_lock, LK_REQ_RELEASE, nullptr);
	return error;
}

int
ccdsize(dev_t dev)
{
	struct ccd_softc *cs = ccd_lookup(dev);
	if (cs == nullptr || !(cs->sc_flags & CCDF_INITED))
		return -1;
	// Called without sc_lock, since ccdopen and ccdclose take it themselves.
	return disk_swap_size(&cs->sc_dkdev, dev, ccdopen, ccdclose);
}

// Crash dumps to a concatenated disk are refused.
int ccddump(dev_t, daddr_t, caddr_t, size_t) { return ENXIO; }

} // namespace

// The block and character tables share open, close and ioctl, so both devices act on the same unit
// state.
const struct bdevsw ccd_bdevsw = {ccdopen, ccdclose, ccdstrategy, ccdioctl, ccddump, ccdsize,
    D_DISK};
const struct cdevsw ccd_cdevsw = {ccdopen, ccdclose, ccdread, ccdwrite, ccdioctl, enodev,
    nullptr, seltrue, enodev, seltrue_kqfilter, D_DISK};

KERNEL_END
