/*
 * The concatenated disk: several block devices joined end to end or striped in
 * interleave units, configured at run time, labelled like a real disk.
 */
#ifndef _DEV_CCDVAR_H_
#define _DEV_CCDVAR_H_

#include "kern/types.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/disk.h"
#include "kern/lock.h"
#include "kern/pool.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct bdevsw;
struct cdevsw;
struct vnode;

constexpr int CCD_BMAJOR = 7;
constexpr int CCD_CMAJOR = 27;
constexpr int CCD_MAXNDISKS = 65536;

/* Unit flags; only CCDF_USERMASK may come from the user. */
constexpr int CCDF_UNIFORM = 0x02;	/* every component cut to the smallest */
constexpr int CCDF_NOLABEL = 0x04;	/* ignore a label on the medium */
constexpr int CCDF_USERMASK = CCDF_UNIFORM | CCDF_NOLABEL;
constexpr int CCDF_INITED = 0x10;
constexpr int CCDF_WLABEL = 0x20;	/* the label area may be written */
constexpr int CCDF_LABELLING = 0x40;
constexpr int CCDF_KLABEL = 0x80;	/* keep the label after the last close */
constexpr int CCDF_VLABEL = 0x100;	/* the label is valid */

/* The configure request: one layout on both builds, user addresses as 32-bit fields. */
struct ccd_config {
	uint32_t	ccio_disks;	/* array of ccio_ndisks path addresses */
	uint32_t	ccio_ndisks;
	int32_t		ccio_ileave;	/* 512-byte blocks; 0: concatenation */
	int32_t		ccio_flags;
	int32_t		ccio_unit;	/* out */
	uint32_t	ccio_size;	/* out, blocks */
};
static_assert(sizeof(ccd_config) == 24);

constexpr u_long CCD_CONFIGURE = 0xc0184610;
constexpr u_long CCD_UNCONFIGURE = 0x80184611;

struct ccd_component {
	struct vnode	*ci_vp;		/* open for reading and writing */
	dev_t		ci_dev;
	uint32_t	ci_size;	/* usable blocks */
	char		*ci_path;
	size_t		ci_pathlen;	/* with the NUL */
};

struct ccd_zone {
	int		cz_ndisk;	/* 0 ends the table */
	uint64_t	cz_startunit;	/* first interleave unit of the zone, over the unit */
	uint64_t	cz_diskoff;	/* in each component, in interleave units */
	int		*cz_index;	/* components, ascending */
};

struct ccd_geom {
	uint32_t	ccg_secsize;
	uint32_t	ccg_nsectors;
	uint32_t	ccg_ntracks;
	uint32_t	ccg_ncylinders;
};

struct ccd_softc {
	int			sc_flags;
	uint32_t		sc_size;	/* blocks */
	int			sc_ileave;
	u_int			sc_nccdisks;
	struct ccd_component	*sc_cinfo;
	struct ccd_zone		*sc_itable;
	struct ccd_geom		sc_geom;
	char			sc_xname[8];
	struct disk		sc_dkdev;
	struct lock		sc_lock;	/* "ccdlk" */
	struct bufq		sc_bufq;
};

/* A piece of a request on one component. */
struct ccd_cbuf {
	struct buf		cb_buf;		/* first: the piece is its buffer */
	struct buf		*cb_obp;
	struct ccd_softc	*cb_sc;
	int			cb_comp;
	SimpleQEntry<ccd_cbuf>	cb_q;
};

extern struct ccd_softc *ccd_softc;
extern int numccd;
extern struct pool ccd_cbuf_pool;	/* "ccdpl" */

void ccdattach(int count);
void ccdstrategy(struct buf *bp);
/* Where logical block bn of the unit lies: component, its block, and the bytes of a
 * piece of at most `left` bytes there (0: the block lies beyond the components). */
long ccd_map_request(const struct ccd_softc *cs, uint64_t bn, long left, int *compp,
    uint64_t *cbnp);

extern const struct bdevsw ccd_bdevsw;
extern const struct cdevsw ccd_cdevsw;

KERNEL_END

#endif
