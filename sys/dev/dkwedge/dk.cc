// Disk wedges. A wedge's slot in dkwedges is its unit; the slot is filled before the
// device instance exists, so lookups by name skip slots without one. The parent's raw
// vnode is open exactly while some wedge of that parent is open.
#include "dev/dkwedge/dkwedge.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/link_set.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"

// Presents a range of a disk's blocks as a disk of its own and passes its I/O on to the parent
// disk. dkwedge_add checks a range, links the record to its parent, gives it a unit and attaches a
// device; dkwedge_del takes these steps back once pending I/O has drained. Requests enter at
// dkstrategy, wait in the wedge's queue, and dkstart sends each to the parent's raw vnode as a
// second buffer whose completion, dkiodone, finishes the first. sc_state ties the paths together:
// opens and I/O are accepted only while it is DKW_STATE_RUNNING. Lock order is the wedge's
// dk_openlock, then the parent's dk_rawlock; the queue and sc_iopend are touched at splbio.
KERNEL_BEGIN

MALLOC_DEFINE(M_DKWEDGE, "dkwedge", "disk wedge structures");

struct dkwedge_softc **dkwedges;
u_int ndkwedges;
// While this is 0, dkwedge_discover returns before it touches the disk, and wedges come only from
// explicit dkwedge_add calls.
int dkwedge_autodiscover = 0;
// Null until dkwedge_set_bootwedge finds a match; the first match stays.
struct device *booted_wedge;
// In ascending ddm_prio order once dkwedge_methods_init has run, so discovery tries the lowest
// number first.
ListHead<dkwedge_method> dkwedge_method_list;

/* The set's placeholder keeps it defined when the image registers no method. */
static struct dkwedge_method dkwedge_method_placeholder = {{}, nullptr, 0, nullptr};
__link_set_add_data(dkwedge_methods, dkwedge_method_placeholder);

__link_set_decl(dkwedge_methods, struct dkwedge_method);

namespace {

struct lock dkwedges_lock;		/* "dkwgs": dkwedges and ndkwedges */
struct lock dkwedge_methods_lock;	/* "dkddm" */
bool dkwedge_locks_ready;
bool dkwedge_methods_ready;
bool dkwedge_driver_registered;

// Match accepts anything, and attach and detach do nothing: dkwedge_add and dkwedge_del do the
// real work around the autoconfiguration calls.
int dkw_match(struct device *, struct cfdata *, void *) { return 1; }
void dkw_attach(struct device *, struct device *, void *) {}
int dkw_detach(struct device *, int) { return 0; }

struct cfdriver dk_cd = {{}, {}, nullptr, 0, "dk", DV_DISK, nullptr};
// The instance is a bare struct device. The wedge's own record is allocated separately and reached
// through dkwedges, so detaching the device does not free it.
struct cfattach dk_ca = {"dk", {}, sizeof(struct device), dkw_match, dkw_attach, dkw_detach,
    nullptr, nullptr, nullptr};

void dkstart(struct dkwedge_softc *sc);
void dkiodone(struct buf *bp);
void dkrestart(void *v);

// Entry points that take these locks call this first, as no single start-up call is assumed. The
// flag keeps a later call from reinitialising a lock that may be held.
void
dkwedge_locks_init(void)
{
	if (dkwedge_locks_ready)
		return;
	lockinit(&dkwedges_lock, PRIBIO, "dkwgs", 0, 0);
	lockinit(&dkwedge_methods_lock, PRIBIO, "dkddm", 0, 0);
	dkwedge_locks_ready = true;
}

// Runs on the first dkwedge_add. The flag matters, because attaching the same driver twice would
// fail and a failure here panics.
void
dkwedge_register_driver(void)
{
	if (dkwedge_driver_registered)
		return;
	if (config_cfdriver_attach(&dk_cd) != 0)
		panic("dkwedge: unable to attach cfdriver");
	if (config_cfattach_attach(dk_cd.cd_name, &dk_ca) != 0)
		panic("dkwedge: unable to attach cfattach");
	dkwedge_driver_registered = true;
}

// Maps a device number to its record without taking a lock. Null means the unit is past the table
// or its slot is empty. A record found may still be larval or dying, so callers check sc_state as
// well.
struct dkwedge_softc *
dkwedge_find(dev_t dev)
{
	u_int unit = minor(dev);
	if (unit >= ndkwedges)
		return nullptr;
	return dkwedges[unit];
}

/* Grows dkwedges by DKWEDGE_GROW zeroed slots; called with "dkwgs" held. */
void
dkwedge_grow_array(void)
{
	u_int newcnt = ndkwedges + DKWEDGE_GROW;
	auto **newarray = static_cast<struct dkwedge_softc **>(
	    malloc(newcnt * sizeof(struct dkwedge_softc *), M_DKWEDGE, M_WAITOK | M_ZEROED));
	struct dkwedge_softc **oldarray = dkwedges;
	if (oldarray != nullptr)
		memcpy(newarray, oldarray, ndkwedges * sizeof(struct dkwedge_softc *));
	// The larger array is published before the larger count, and the old one is freed last: a
	// lookup bounded by either count then indexes an array with at least that many slots.
	dkwedges = newarray;
	ndkwedges = newcnt;
	if (oldarray != nullptr)
		free(oldarray, M_DKWEDGE);
}

// Needs sc_dev, so it suits only wedges whose device has attached. Clearing the whole record first
// keeps stale kernel memory out of the padding and string tails, which dkwedge_list copies to user
// space.
void
dkwedge_fill_desc(const struct dkwedge_softc *sc, struct dkwedge_desc *dkw)
{
	memset(dkw, 0, sizeof(*dkw));
	strlcpy(dkw->dkw_devname, sc->sc_dev->dv_xname, sizeof(dkw->dkw_devname));
	memcpy(dkw->dkw_wname, sc->sc_wname, sizeof(dkw->dkw_wname));
	dkw->dkw_wname[sizeof(dkw->dkw_wname) - 1] = 0;
	strlcpy(dkw->dkw_parent, sc->sc_parent->dk_name, sizeof(dkw->dkw_parent));
	dkw->dkw_offset = sc->sc_offset;
	dkw->dkw_size = sc->sc_size;
	strlcpy(dkw->dkw_ptype, sc->sc_ptype, sizeof(dkw->dkw_ptype));
}

// Compares up to the first shared NUL, so bytes after the terminator do not matter. Names without
// a NUL are equal when all 128 bytes match.
bool
wname_equal(const uint8_t *a, const uint8_t *b)
{
	for (size_t i = 0; i < 128; i++) {
		if (a[i] != b[i])
			return false;
		if (a[i] == 0)
			return true;
	}
	return true;
}

/* Drops one pending request; at 0 a waiting deleter goes on. Called at splbio. */
void
dkwedge_iodone_count(struct dkwedge_softc *sc)
{
	// sc_iopend counts a request from its entry into the queue until it completes or is failed, so
	// 0 means that nothing is queued or in flight.
	if (--sc->sc_iopend == 0 && (sc->sc_flags & DK_F_WAIT_DRAIN)) {
		sc->sc_flags &= ~DK_F_WAIT_DRAIN;
		wakeup(&sc->sc_iopend);
	}
}

void
dkwedge_drain_wait(struct dkwedge_softc *sc)
{
	/* Called at splbio. */
	while (sc->sc_iopend != 0) {
		// Set again on each pass, because dkwedge_iodone_count clears it before the wakeup. The
		// loop tests the count anew after every sleep.
		sc->sc_flags |= DK_F_WAIT_DRAIN;
		(void)tsleep(&sc->sc_iopend, PRIBIO, "dkdrn", 0);
	}
}

/* The parent's raw vnode, opened by the first opener of one of its wedges. */
int
dk_open_parent(dev_t dev, int mode, struct vnode **vpp)
{
	struct vnode *vp;
	int error = bdevvp(dev, &vp);
	if (error != 0)
		return error;
	error = vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (error != 0) {
		// The lock was not obtained, so only the reference is dropped; after a failed open below,
		// vput gives up both lock and reference.
		vrele(vp);
		return error;
	}
	error = VOP_OPEN(vp, mode, NOCRED, nullptr);
	if (error != 0) {
		vput(vp);
		return error;
	}
	/* A device vnode opened for writing counts as written to. */
	vp->v_writecount++;
	// The caller receives the vnode open, referenced and unlocked. It is given back through
	// vn_close with FWRITE, which also takes back the write count.
	VOP_UNLOCK(vp, 0);
	*vpp = vp;
	return 0;
}

// Gives up one wedge's hold on the parent; the caller holds dk_rawlock. With two wedges open
// dk_rawopens is 2: the first close leaves 1 and the vnode stays open, the second reaches 0 and
// closes it. *errorp is written only on that last close, so the caller must preset it.
void
dk_close_parent_locked(struct disk *pdk, struct proc *p, int *errorp)
{
	if (--pdk->dk_rawopens == 0) {
		struct vnode *vp = pdk->dk_rawvp;
		pdk->dk_rawvp = nullptr;
		int error = vn_close(vp, FREAD | FWRITE, NOCRED, p);
		if (errorp != nullptr)
			*errorp = error;
	}
}

} // namespace

// Turns a disk name into the block device number of its raw partition. For "sd12", devsw_name2blk
// yields the major and the driver name "sd", the digits after it give unit 12, and the minor is 12
// * MAXPARTITIONS + RAW_PART. A name with no digit after the driver name gives ENODEV.
int
dkwedge_parent_dev(const char *name, dev_t *pdevp)
{
	char devname[16];
	int bmaj = devsw_name2blk(name, devname, sizeof(devname));
	if (bmaj == -1)
		return ENODEV;
	const char *cp = name + strlen(devname);
	if (*cp < '0' || *cp > '9')
		return ENODEV;
	uint32_t unit = 0;
	for (; *cp >= '0' && *cp <= '9'; cp++)
		unit = unit * 10 + (uint32_t)(*cp - '0');
	*pdevp = makedev((uint32_t)bmaj, unit * MAXPARTITIONS + RAW_PART);
	return 0;
}

// Creates a wedge from the caller's descriptor and writes the new device name back into
// dkw_devname. The record joins the parent's list first, then takes a slot, then gets a device; a
// failure at any stage undoes the earlier ones before the record is freed. These steps take their
// locks one after another and never nest them.
int
dkwedge_add(struct dkwedge_desc *dkw)
{
	dkwedge_locks_init();
	dkwedge_register_driver();

	dkw->dkw_parent[sizeof(dkw->dkw_parent) - 1] = '\0';
	struct disk *pdk = disk_find(dkw->dkw_parent);
	if (pdk == nullptr)
		return ENODEV;
	dev_t pdev;
	int error = dkwedge_parent_dev(pdk->dk_name, &pdev);
	if (error != 0)
		return error;
	// Offsets are signed here but compared as unsigned below, where a negative one would turn into
	// a huge block number.
	if (dkw->dkw_offset < 0)
		return EINVAL;

	auto *sc = static_cast<struct dkwedge_softc *>(
	    malloc(sizeof(struct dkwedge_softc), M_DKWEDGE, M_WAITOK | M_ZEROED));
	// Larval until the very end: the record can be found through the parent's list and dkwedges
	// before it has a device, and this state makes opens, I/O and dkwedge_list pass it over.
	sc->sc_state = DKW_STATE_LARVAL;
	sc->sc_parent = pdk;
	sc->sc_pdev = pdev;
	sc->sc_offset = dkw->dkw_offset;
	sc->sc_size = dkw->dkw_size;
	memcpy(sc->sc_wname, dkw->dkw_wname, sizeof(sc->sc_wname));
	// The descriptor's strings may fill their arrays without a NUL, so the copies are terminated
	// before they are compared or printed.
	sc->sc_wname[sizeof(sc->sc_wname) - 1] = 0;
	memcpy(sc->sc_ptype, dkw->dkw_ptype, sizeof(sc->sc_ptype));
	sc->sc_ptype[sizeof(sc->sc_ptype) - 1] = 0;
	// First come, first served. dkstart relies on BUFQ_GET removing the very request that
	// BUFQ_PEEK has just shown it.
	bufq_alloc(&sc->sc_bufq, BUFQ_METHOD_FCFS);
	callout_init(&sc->sc_restart_ch);
	sc->sc_restart_ch.c_func = dkrestart;
	sc->sc_restart_ch.c_arg = sc;

	/*
	 * A wedge must not share a block with another of the parent, must have blocks, and
	 * must lie within the parent's raw partition: overlapping wedges would let writes
	 * through one corrupt the other.
	 */
	(void)lockmgr(&pdk->dk_openlock, LK_EXCLUSIVE, nullptr);
	// Any partition open other than the raw one makes the disk busy, as its blocks may already be
	// in use through that partition.
	if (pdk->dk_openmask & ~(1 << RAW_PART)) {
		error = EBUSY;
	} else {
		// Without a label the parent counts as having no blocks, so every range is refused with
		// EINVAL.
		uint64_t pend = pdk->dk_label != nullptr ?
		    pdk->dk_label->d_partitions[RAW_PART].p_size : 0;
		uint64_t off = (uint64_t)sc->sc_offset;
		// The middle test catches a sum that wraps past 64 bits, which the comparison with pend
		// alone would let through.
		if (sc->sc_size == 0 || off + sc->sc_size < off || off + sc->sc_size > pend)
			error = EINVAL;
		uint64_t last = off + sc->sc_size - 1;
		for (struct dkwedge_softc *lsc = list_first(&pdk->dk_wedges);
		    error == 0 && lsc != nullptr; lsc = list_next(lsc, &dkwedge_softc::sc_plink)) {
			uint64_t loff = (uint64_t)lsc->sc_offset;
			uint64_t llast = loff + lsc->sc_size - 1;
			// Both ends are inclusive. Against a wedge at 100 with 100 blocks (100 to 199), a new
			// one at 200 passes since 200 <= 199 is false, while one at 199 with any size
			// overlaps.
			if (off <= llast && loff <= last)
				error = EINVAL;
		}
		if (error == 0) {
			// Linked under the same hold of dk_openlock as the overlap check, so two concurrent
			// adds cannot both claim the same blocks.
			list_insert_head(&pdk->dk_wedges, sc, &dkwedge_softc::sc_plink);
			pdk->dk_nwedges++;
		}
	}
	(void)lockmgr(&pdk->dk_openlock, LK_REQ_RELEASE, nullptr);
	if (error != 0) {
		bufq_free(&sc->sc_bufq);
		free(sc, M_DKWEDGE);
		return error;
	}

	/* The lowest free slot is the unit; a name is unique across all parents. */
	(void)lockmgr(&dkwedges_lock, LK_EXCLUSIVE, nullptr);
	u_int unit;
	// One pass looks for a duplicate name and the lowest free slot together. It must not stop at
	// the free slot, since a later slot may hold the same name. A full table grows and is scanned
	// again, and then the first new slot is taken: with 0 slots at the start, the first wedge
	// becomes unit 0.
	for (;;) {
		u_int freeslot = ndkwedges;
		for (unit = 0; unit < ndkwedges; unit++) {
			struct dkwedge_softc *lsc = dkwedges[unit];
			if (lsc == nullptr) {
				if (freeslot == ndkwedges)
					freeslot = unit;
				continue;
			}
			if (wname_equal(lsc->sc_wname, sc->sc_wname)) {
				error = EEXIST;
				break;
			}
		}
		if (error != 0)
			break;
		if (freeslot < ndkwedges) {
			unit = freeslot;
			break;
		}
		dkwedge_grow_array();
	}
	if (error == 0) {
		// Filling the slot under the lock reserves both the unit and the name before the attach
		// below, which runs without the lock.
		dkwedges[unit] = sc;
		sc->sc_cfdata.cf_name = dk_cd.cd_name;
		sc->sc_cfdata.cf_atname = dk_ca.ca_name;
		sc->sc_cfdata.cf_unit = (int16_t)unit;
		sc->sc_cfdata.cf_fstate = FSTATE_NOTFOUND;
	}
	(void)lockmgr(&dkwedges_lock, LK_REQ_RELEASE, nullptr);
	// The name is taken: the record leaves the parent's list before it is freed, or later overlap
	// checks would walk freed memory.
	if (error != 0) {
		(void)lockmgr(&pdk->dk_openlock, LK_EXCLUSIVE, nullptr);
		pdk->dk_nwedges--;
		list_remove(sc, &dkwedge_softc::sc_plink);
		(void)lockmgr(&pdk->dk_openlock, LK_REQ_RELEASE, nullptr);
		bufq_free(&sc->sc_bufq);
		free(sc, M_DKWEDGE);
		return error;
	}

	sc->sc_dev = config_attach_pseudo(&sc->sc_cfdata);
	if (sc->sc_dev == nullptr) {
		aprint_error("%s%u: unable to attach pseudo-device\n", sc->sc_cfdata.cf_name,
		    (u_int)sc->sc_cfdata.cf_unit);
		(void)lockmgr(&dkwedges_lock, LK_EXCLUSIVE, nullptr);
		// The slot is emptied first, so that no lookup by unit can reach the record while the rest
		// is undone.
		dkwedges[unit] = nullptr;
		(void)lockmgr(&dkwedges_lock, LK_REQ_RELEASE, nullptr);
		(void)lockmgr(&pdk->dk_openlock, LK_EXCLUSIVE, nullptr);
		pdk->dk_nwedges--;
		list_remove(sc, &dkwedge_softc::sc_plink);
		(void)lockmgr(&pdk->dk_openlock, LK_REQ_RELEASE, nullptr);
		bufq_free(&sc->sc_bufq);
		free(sc, M_DKWEDGE);
		return ENOMEM;
	}

	sc->sc_dk.dk_name = sc->sc_dev->dv_xname;
	strlcpy(dkw->dkw_devname, sc->sc_dev->dv_xname, sizeof(dkw->dkw_devname));
	disk_attach(&sc->sc_dk);
	// Set last, after disk_attach: from here on dkopen accepts the unit and uses the wedge's disk
	// record and its open lock.
	sc->sc_state = DKW_STATE_RUNNING;

	aprint_normal("%s at %s: %s\n", sc->sc_dev->dv_xname, pdk->dk_name, sc->sc_wname);
	aprint_normal("%s: %llu blocks at %lld, type: %s\n", sc->sc_dev->dv_xname,
	    (unsigned long long)sc->sc_size, (long long)sc->sc_offset, sc->sc_ptype);
	return 0;
}

// Deletes the wedge whose device name and parent name both match the descriptor, or returns ESRCH.
// Open wedges are deleted too: their I/O is drained, their vnodes are revoked and their hold on
// the parent is dropped. The slot stays filled until the end because dkiodone and late callers
// still look the record up by unit.
int
dkwedge_del(struct dkwedge_desc *dkw)
{
	dkwedge_locks_init();
	dkw->dkw_devname[sizeof(dkw->dkw_devname) - 1] = '\0';

	struct dkwedge_softc *sc = nullptr;
	u_int unit;
	(void)lockmgr(&dkwedges_lock, LK_EXCLUSIVE, nullptr);
	for (unit = 0; unit < ndkwedges; unit++) {
		struct dkwedge_softc *lsc = dkwedges[unit];
		if (lsc != nullptr && lsc->sc_dev != nullptr &&
		    strcmp(lsc->sc_dev->dv_xname, dkw->dkw_devname) == 0 &&
		    strcmp(lsc->sc_parent->dk_name, dkw->dkw_parent) == 0) {
			sc = lsc;
			/* Nothing new is accepted from here on. */
			sc->sc_state = DKW_STATE_DYING;
			break;
		}
	}
	(void)lockmgr(&dkwedges_lock, LK_REQ_RELEASE, nullptr);
	if (sc == nullptr)
		return ESRCH;
	struct disk *pdk = sc->sc_parent;

	// Stopped before the drain; dkstart below empties the queue itself, so no retry is needed. In
	// the dying state it never reaches the code that would arm the callout again.
	callout_stop(&sc->sc_restart_ch);
	{
		SplGuard s(splbio());
		dkstart(sc);	/* fails everything queued */
		// Queued requests have failed by now; what is left to wait for are those already handed to
		// the parent, which finish through dkiodone.
		dkwedge_drain_wait(sc);
	}

	// Vnodes of either device type may still refer to this unit, so both are revoked. A major of
	// -1 means the table is not registered and there is nothing to revoke.
	int bmaj = bdevsw_lookup_major(&dk_bdevsw);
	int cmaj = cdevsw_lookup_major(&dk_cdevsw);
	if (bmaj >= 0)
		vdevgone(bmaj, (int)unit, (int)unit, VBLK);
	if (cmaj >= 0)
		vdevgone(cmaj, (int)unit, (int)unit, VCHR);

	(void)lockmgr(&sc->sc_dk.dk_openlock, LK_EXCLUSIVE, nullptr);
	(void)lockmgr(&pdk->dk_rawlock, LK_EXCLUSIVE, nullptr);
	// A wedge holds one count on the parent however many times it is open, so a mask still set
	// here stands for exactly one close.
	if (sc->sc_dk.dk_openmask != 0)
		dk_close_parent_locked(pdk, nullptr, nullptr);
	// Cleared together with the hold, under both locks, so the hold is not given up a second time.
	sc->sc_dk.dk_openmask = sc->sc_dk.dk_copenmask = sc->sc_dk.dk_bopenmask = 0;
	(void)lockmgr(&pdk->dk_rawlock, LK_REQ_RELEASE, nullptr);
	(void)lockmgr(&sc->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);

	aprint_normal("%s at %s (%s) deleted\n", sc->sc_dev->dv_xname, pdk->dk_name,
	    sc->sc_wname);
	(void)config_detach(sc->sc_dev, DETACH_FORCED | DETACH_SILENT);

	(void)lockmgr(&pdk->dk_openlock, LK_EXCLUSIVE, nullptr);
	pdk->dk_nwedges--;
	list_remove(sc, &dkwedge_softc::sc_plink);
	(void)lockmgr(&pdk->dk_openlock, LK_REQ_RELEASE, nullptr);

	bufq_free(&sc->sc_bufq);
	/* This drains the open lock: an opener still waiting for it leaves before the free. */
	disk_detach(&sc->sc_dk);
	(void)lockmgr(&dkwedges_lock, LK_EXCLUSIVE, nullptr);
	// Only now can the unit and the name be reused by dkwedge_add.
	dkwedges[unit] = nullptr;
	sc->sc_state = DKW_STATE_DEAD;
	(void)lockmgr(&dkwedges_lock, LK_REQ_RELEASE, nullptr);
	free(sc, M_DKWEDGE);
	return 0;
}

// Deletes all wedges of a disk. It starts from the list head on each turn, because dk_openlock
// must be released before dkwedge_del, which takes it itself, and the list may change meanwhile.
// An empty list with a nonzero count means broken bookkeeping and panics.
void
dkwedge_delall(struct disk *pdk)
{
	dkwedge_locks_init();
	for (;;) {
		(void)lockmgr(&pdk->dk_openlock, LK_EXCLUSIVE, nullptr);
		struct dkwedge_softc *sc = list_first(&pdk->dk_wedges);
		if (sc == nullptr) {
			if (pdk->dk_nwedges != 0)
				panic("dkwedge_delall: dk_nwedges != 0");
			(void)lockmgr(&pdk->dk_openlock, LK_REQ_RELEASE, nullptr);
			return;
		}
		struct dkwedge_desc dkw;
		memset(&dkw, 0, sizeof(dkw));
		if (sc->sc_dev != nullptr)
			strlcpy(dkw.dkw_devname, sc->sc_dev->dv_xname, sizeof(dkw.dkw_devname));
		strlcpy(dkw.dkw_parent, pdk->dk_name, sizeof(dkw.dkw_parent));
		(void)lockmgr(&pdk->dk_openlock, LK_REQ_RELEASE, nullptr);
		if (dkwedge_del(&dkw) != 0)
			panic("dkwedge_delall: unable to delete %s", dkw.dkw_devname);
	}
}

// Copies descriptors of running wedges to the caller's buffer, whole ones only. dkwl_ncopied is
// what was copied and dkwl_nwedges what the parent has: with room for two and three running wedges
// they are 2 and 3, which tells the caller to retry with a larger buffer.
int
dkwedge_list(struct disk *pdk, struct dkwedge_listreq *dkwl, struct lwp *l)
{
	dkwl->dkwl_ncopied = 0;
	struct iovec iov;
	iov.iov_base = reinterpret_cast<void *>((uintptr_t)dkwl->dkwl_buf);
	iov.iov_len = dkwl->dkwl_bufsize;
	struct uio uio;
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 0;
	uio.uio_resid = dkwl->dkwl_bufsize;
	// With no lwp the request comes from the kernel, and the buffer address is taken as a kernel
	// address.
	uio.uio_space = l != nullptr ? UIO_USERSPACE : UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	uio.uio_procp = l != nullptr ? l->l_proc : nullptr;

	int error = 0;
	(void)lockmgr(&pdk->dk_openlock, LK_EXCLUSIVE, nullptr);
	for (struct dkwedge_softc *sc = list_first(&pdk->dk_wedges);
	    sc != nullptr && uio.uio_resid >= sizeof(struct dkwedge_desc);
	    sc = list_next(sc, &dkwedge_softc::sc_plink)) {
		if (sc->sc_state != DKW_STATE_RUNNING)
			continue;
		struct dkwedge_desc dkw;
		dkwedge_fill_desc(sc, &dkw);
		error = uiomove(&dkw, sizeof(dkw), &uio);
		if (error != 0)
			break;
		dkwl->dkwl_ncopied++;
	}
	dkwl->dkwl_nwedges = (uint32_t)pdk->dk_nwedges;
	(void)lockmgr(&pdk->dk_openlock, LK_REQ_RELEASE, nullptr);
	return error;
}

// Builds the ordered method list from the link set, once. The flag is tested under the lock, so a
// second caller waits and then finds the list complete.
void
dkwedge_methods_init(void)
{
	dkwedge_locks_init();
	(void)lockmgr(&dkwedge_methods_lock, LK_EXCLUSIVE, nullptr);
	if (!dkwedge_methods_ready) {
		list_init(&dkwedge_method_list);
		struct dkwedge_method *const *ddpp;
		__link_set_foreach(ddpp, dkwedge_methods) {
			struct dkwedge_method *ddm = *ddpp;
			if (ddm == &dkwedge_method_placeholder || ddm->ddm_name == nullptr)
				continue;
			struct dkwedge_method *lddm = list_first(&dkwedge_method_list);
			if (lddm == nullptr) {
				list_insert_head(&dkwedge_method_list, ddm,
				    &dkwedge_method::ddm_list);
				continue;
			}
			// Insertion sort by priority. With 5 and 10 listed, 7 passes 5 and goes in before 10;
			// 12 reaches the end and goes after 10. A second method at priority 5 is reported and
			// left out, so priorities stay unique.
			for (;;) {
				if (ddm->ddm_prio == lddm->ddm_prio) {
					aprint_error("dk-method-%s: method \"%s\" already exists at "
					    "priority %d\n", ddm->ddm_name, lddm->ddm_name,
					    lddm->ddm_prio);
					break;
				}
				if (ddm->ddm_prio < lddm->ddm_prio) {
					list_insert_before(lddm, ddm,
					    &dkwedge_method::ddm_list);
					break;
				}
				struct dkwedge_method *next =
				    list_next(lddm, &dkwedge_method::ddm_list);
				if (next == nullptr) {
					list_insert_after(lddm, ddm,
					    &dkwedge_method::ddm_list);
					break;
				}
				lddm = next;
			}
		}
		dkwedge_methods_ready = true;
	}
	(void)lockmgr(&dkwedge_methods_lock, LK_REQ_RELEASE, nullptr);
}

// Opens the disk's raw partition and offers it to the methods in turn until one returns 0. Errors
// are only printed, since the function has no result. The methods lock is held shared throughout,
// so the list cannot be rebuilt during the walk.
void
dkwedge_discover(struct disk *pdk)
{
	if (dkwedge_autodiscover == 0)
		return;
	dkwedge_methods_init();

	(void)lockmgr(&dkwedge_methods_lock, LK_REQ_SHARED, nullptr);
	dev_t pdev;
	int error = dkwedge_parent_dev(pdk->dk_name, &pdev);
	if (error != 0) {
		aprint_error("%s: unable to compute pdev, error = %d\n", pdk->dk_name, error);
		goto out;
	}
	struct vnode *vp;
	error = bdevvp(pdev, &vp);
	if (error != 0) {
		aprint_error("%s: unable to find vnode for pdev, error = %d\n", pdk->dk_name,
		    error);
		goto out;
	}
	error = vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (error != 0) {
		aprint_error("%s: unable to lock vnode for pdev, error = %d\n", pdk->dk_name,
		    error);
		vrele(vp);
		goto out;
	}
	error = VOP_OPEN(vp, FREAD | FWRITE, NOCRED, nullptr);
	if (error != 0) {
		aprint_error("%s: unable to open device, error = %d\n", pdk->dk_name, error);
		vput(vp);
		goto out;
	}
	// Matches the FWRITE passed to vn_close below, which takes one write count off the vnode.
	vp->v_writecount++;
	// The methods run with the vnode open but unlocked.
	VOP_UNLOCK(vp, 0);

	for (struct dkwedge_method *ddm = list_first(&dkwedge_method_list);
	    ddm != nullptr; ddm = list_next(ddm, &dkwedge_method::ddm_list)) {
		if ((*ddm->ddm_discover)(pdk, vp) == 0)
			break;
	}

	error = vn_close(vp, FREAD | FWRITE, NOCRED, curlwp != nullptr ? curlwp->l_proc : nullptr);
	if (error != 0)
		aprint_error("%s: unable to close device, error = %d\n", pdk->dk_name, error);
out:
	(void)lockmgr(&dkwedge_methods_lock, LK_REQ_RELEASE, nullptr);
}

// Reads synchronously from a vnode that the caller holds open, such as the one dkwedge_discover
// passes to its methods. The buffer header lives on the stack, which works because biowait does
// not return before the transfer is done.
int
dkwedge_read(struct disk *, struct vnode *vp, daddr_t blkno, void *tbuf, size_t len)
{
	struct buf b;
	memset(&b, 0, sizeof(b));
	b.b_flags = B_BUSY | B_READ;
	b.b_blkno = blkno;
	b.b_bcount = b.b_bufsize = (long)len;
	b.b_resid = (long)len;
	b.b_data = static_cast<caddr_t>(tbuf);
	b.b_proc = curlwp != nullptr ? curlwp->l_proc : nullptr;
	b.b_prio = BPRIO_DEFAULT;
	b.b_dev = NODEV;
	// Marks the header as being on no vnode's buffer list.
	b.b_vnbufs.le_prev = NOLIST;
	b.b_freelistindex = -1;
	list_init(&b.b_dep);
	VOP_STRATEGY(vp, &b);
	return biowait(&b);
}

// Finds the wedge that covers exactly the given range of the boot disk and records it as the boot
// device. Start and length must both match; a wedge that merely contains the range is not taken.
void
dkwedge_set_bootwedge(struct device *parent, daddr_t startblk, uint64_t nblks)
{
	dkwedge_locks_init();
	(void)lockmgr(&dkwedges_lock, LK_EXCLUSIVE, nullptr);
	for (u_int i = 0; i < ndkwedges; i++) {
		struct dkwedge_softc *sc = dkwedges[i];
		if (sc == nullptr || sc->sc_dev == nullptr)
			continue;
		if (strcmp(sc->sc_parent->dk_name, parent->dv_xname) == 0 &&
		    sc->sc_offset == startblk && sc->sc_size == nblks) {
			if (booted_wedge != nullptr) {
				printf("WARNING: double match for boot wedge (%s, %s)\n",
				    booted_wedge->dv_xname, sc->sc_dev->dv_xname);
				// The first match is kept and later ones only cause a warning.
				continue;
			}
			booted_device = parent;
			booted_wedge = sc->sc_dev;
			// The wedge itself stands for the partition, so no partition number applies.
			booted_partition = 0;
		}
	}
	(void)lockmgr(&dkwedges_lock, LK_REQ_RELEASE, nullptr);
}

namespace {

// The first open of a wedge takes one hold on the parent, and the first such hold among all its
// wedges opens the raw vnode. Later opens of the same wedge only mark the open type.
int
dkopen(dev_t dev, int flags, int fmt, struct lwp *l)
{
	struct dkwedge_softc *sc = dkwedge_find(dev);
	if (sc == nullptr)
		return ENODEV;
	if (sc->sc_state != DKW_STATE_RUNNING)
		return ENXIO;
	struct disk *pdk = sc->sc_parent;
	int error = 0;

	/*
	 * A delete may begin while this sleeps on the locks or in the parent's open: it
	 * keeps the record until this has left the open lock (disk_detach drains it), and
	 * an open it did not see must not outlive it.
	 */
	(void)lockmgr(&sc->sc_dk.dk_openlock, LK_EXCLUSIVE, nullptr);
	(void)lockmgr(&pdk->dk_rawlock, LK_EXCLUSIVE, nullptr);
	// The check before the locks may be out of date after the sleep, so the state is tested again
	// under them.
	if (sc->sc_state != DKW_STATE_RUNNING) {
		error = ENXIO;
	} else if (sc->sc_dk.dk_openmask == 0) {
		if (pdk->dk_rawopens++ == 0) {
			KASSERT(pdk->dk_rawvp == nullptr);
			struct vnode *vp;
			error = dk_open_parent(sc->sc_pdev, FREAD | FWRITE, &vp);
			if (error != 0)
				pdk->dk_rawopens--;
			else
				pdk->dk_rawvp = vp;
		}
		// Opening the parent can sleep too. If a delete began meanwhile, the hold just taken is
		// given back here, because dk_openmask is still 0 and dkwedge_del would see nothing to
		// close.
		if (error == 0 && sc->sc_state != DKW_STATE_RUNNING) {
			dk_close_parent_locked(pdk, l != nullptr ? l->l_proc : nullptr, nullptr);
			error = ENXIO;
		}
	}
	if (error == 0)
		disk_mark_open(&sc->sc_dk, 0, fmt, true);
	(void)lockmgr(&pdk->dk_rawlock, LK_REQ_RELEASE, nullptr);
	(void)lockmgr(&sc->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
	return error;
}

// Clears the open type and, when none is left, gives up the wedge's hold on the parent. An error
// can come only from really closing the raw vnode; otherwise the result is 0.
int
dkclose(dev_t dev, int flags, int fmt, struct lwp *l)
{
	struct dkwedge_softc *sc = dkwedge_find(dev);
	if (sc == nullptr)
		return ENODEV;
	KASSERT(sc->sc_dk.dk_openmask != 0);
	struct disk *pdk = sc->sc_parent;
	int error = 0;

	(void)lockmgr(&sc->sc_dk.dk_openlock, LK_EXCLUSIVE, nullptr);
	(void)lockmgr(&pdk->dk_rawlock, LK_EXCLUSIVE, nullptr);
	disk_mark_open(&sc->sc_dk, 0, fmt, false);
	if (sc->sc_dk.dk_openmask == 0)
		dk_close_parent_locked(pdk, l != nullptr ? l->l_proc : nullptr, &error);
	(void)lockmgr(&pdk->dk_rawlock, LK_REQ_RELEASE, nullptr);
	(void)lockmgr(&sc->sc_dk.dk_openlock, LK_REQ_RELEASE, nullptr);
	return error;
}

// Checks a request against the wedge, translates its block number and queues it. Whatever the
// outcome, the buffer is finished through biodone, with b_resid telling how much was not
// transferred.
void
dkstrategy(struct buf *bp)
{
	struct dkwedge_softc *sc = dkwedge_find(bp->b_dev);
	if (sc == nullptr || sc->sc_state != DKW_STATE_RUNNING) {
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
	// A result of 0 or less means there is nothing to transfer, so the request ends here without
	// reaching the queue.
	if (bounds_check_with_mediasize(bp, DEV_BSIZE, sc->sc_size) <= 0) {
		biodone(bp);
		return;
	}
	// The block on the parent: in a wedge that starts at 2048, block 10 becomes 2058. b_blkno
	// keeps the wedge's own number.
	bp->b_rawblkno = bp->b_blkno + sc->sc_offset;

	SplGuard s(splbio());
	BUFQ_PUT(&sc->sc_bufq, bp);
	// Counted before dkstart, which may complete the request at once and take the count down
	// again.
	sc->sc_iopend++;
	dkstart(sc);
}

/* Called at splbio. */
void
dkstart(struct dkwedge_softc *sc)
{
	struct buf *bp;
	// Peeks first and dequeues only once a header is in hand, so a request that must wait keeps
	// its place at the head.
	while ((bp = BUFQ_PEEK(&sc->sc_bufq)) != nullptr) {
		if (sc->sc_state != DKW_STATE_RUNNING) {
			(void)BUFQ_GET(&sc->sc_bufq);
			// Dropping the count here lets a deleter in dkwedge_drain_wait go on after the last
			// queued request has failed.
			dkwedge_iodone_count(sc);
			bp->b_error = ENXIO;
			bp->b_flags |= B_ERROR;
			bp->b_resid = bp->b_bcount;
			biodone(bp);
			continue;
		}
		disk_busy(&sc->sc_dk);
		auto *nbp = static_cast<struct buf *>(pool_get(&bufpool, PR_NOSLEEP));
		if (nbp == nullptr) {
			/* No header now: try again later rather than fail the request. */
			disk_unbusy(&sc->sc_dk, 0, bp->b_flags & B_READ);
			// Half a second later dkrestart tries again; a completion in dkiodone or a new request
			// may do so sooner.
			callout_reset(&sc->sc_restart_ch, hz / 2, dkrestart, sc);
			return;
		}
		(void)BUFQ_GET(&sc->sc_bufq);

		memset(nbp, 0, sizeof(*nbp));
		// Keeps the direction and other flags of the original; B_CALL makes biodone call dkiodone
		// instead of waking a waiter.
		nbp->b_flags = bp->b_flags | B_CALL;
		nbp->b_iodone = dkiodone;
		nbp->b_proc = bp->b_proc;
		nbp->b_data = bp->b_data;
		nbp->b_blkno = bp->b_rawblkno;
		nbp->b_rawblkno = bp->b_rawblkno;
		nbp->b_bcount = bp->b_bcount;
		nbp->b_bufsize = bp->b_bcount;
		nbp->b_resid = bp->b_bcount;
		nbp->b_prio = bp->b_prio;
		// dk_rawvp is set as long as a wedge of this parent is open, and dkwedge_del drains all
		// requests before it gives up that hold.
		nbp->b_dev = sc->sc_parent->dk_rawvp->v_rdev;
		nbp->b_vp = sc->sc_parent->dk_rawvp;
		// Leads dkiodone back to the original request.
		nbp->b_private = bp;
		nbp->b_vnbufs.le_prev = NOLIST;
		nbp->b_freelistindex = -1;
		list_init(&nbp->b_dep);
		// Writes are counted as output in progress on the vnode that carries them, here the
		// parent's.
		if ((nbp->b_flags & B_READ) == 0)
			nbp->b_vp->v_numoutput++;
		VOP_STRATEGY(nbp->b_vp, nbp);
	}
}

// Completion of the parent's transfer: carries error and residual over to the original request,
// finishes it, then starts whatever has queued up. The record is still in its slot, since a delete
// clears that only after sc_iopend has reached 0.
void
dkiodone(struct buf *nbp)
{
	auto *obp = static_cast<struct buf *>(nbp->b_private);
	struct dkwedge_softc *sc = dkwedge_find(obp->b_dev);

	if (nbp->b_flags & B_ERROR) {
		obp->b_flags |= B_ERROR;
		obp->b_error = nbp->b_error;
	}
	obp->b_resid = nbp->b_resid;
	// Bytes really transferred, for the statistics: 8192 requested with 2048 left over counts as
	// 6144. Both values are read before the header returns to the pool.
	long moved = nbp->b_bcount - nbp->b_resid;
	int read = obp->b_flags & B_READ;
	pool_put(&bufpool, nbp);

	dkwedge_iodone_count(sc);
	disk_unbusy(&sc->sc_dk, moved, read);
	biodone(obp);
	dkstart(sc);
}

// Callout handler, entered without splbio, which dkstart requires.
void
dkrestart(void *v)
{
	auto *sc = static_cast<struct dkwedge_softc *>(v);
	SplGuard s(splbio());
	dkstart(sc);
}

int
dkread(dev_t dev, struct uio *uio, int)
{
	struct dkwedge_softc *sc = dkwedge_find(dev);
	if (sc == nullptr || sc->sc_state != DKW_STATE_RUNNING)
		return ENXIO;
	// The parent's d_minphys limits each piece, because its driver carries out the transfer in the
	// end.
	return physio(dkstrategy, nullptr, dev, B_READ, sc->sc_parent->dk_driver->d_minphys,
	    uio);
}

int
dkwrite(dev_t dev, struct uio *uio, int)
{
	struct dkwedge_softc *sc = dkwedge_find(dev);
	if (sc == nullptr || sc->sc_state != DKW_STATE_RUNNING)
		return ENXIO;
	return physio(dkstrategy, nullptr, dev, B_WRITE, sc->sc_parent->dk_driver->d_minphys,
	    uio);
}

int
dkioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l)
{
	struct dkwedge_softc *sc = dkwedge_find(dev);
	if (sc == nullptr || sc->sc_state != DKW_STATE_RUNNING)
		return ENXIO;
	switch (cmd) {
	// Passed to the parent's raw device, so the flush is not limited to this wedge's blocks. It
	// needs a descriptor open for writing.
	case DKCACHE_SYNC: {
		if ((flag & FWRITE) == 0)
			return EBADF;
		struct proc *p = l != nullptr ? l->l_proc : nullptr;
		struct ucred *cred = p != nullptr && p->p_cred != nullptr ?
		    p->p_cred->pc_ucred : NOCRED;
		return VOP_IOCTL(sc->sc_parent->dk_rawvp, cmd, data, flag, cred, p);
	}
	case DKWEDGE_INFO:
		dkwedge_fill_desc(sc, reinterpret_cast<struct dkwedge_desc *>(data));
		return 0;
	default:
		return ENOTTY;
	}
}

// A wedge reports no size through this entry, and dumps to it are refused.
int dksize(dev_t) { return -1; }
int dkdump(dev_t, daddr_t, caddr_t, size_t) { return ENXIO; }

} // namespace

const struct bdevsw dk_bdevsw = {dkopen, dkclose, dkstrategy, dkioctl, dkdump, dksize, D_DISK};
const struct cdevsw dk_cdevsw = {dkopen, dkclose, dkread, dkwrite, dkioctl, enodev, nullptr,
    seltrue, enodev, seltrue_kqfilter, D_DISK};

KERNEL_END
