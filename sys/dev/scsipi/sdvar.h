/*
 * The SCSI disk driver's instance record: direct-access, optical and simplified
 * direct-access peripherals on a SCSI or ATAPI bus.
 */
#ifndef _DEV_SCSIPI_SDVAR_H_
#define _DEV_SCSIPI_SDVAR_H_

#include <cstdint>

#include "dev/rnd.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/bufq.h"
#include "kern/callout.h"
#include "kern/cdefs.h"
#include "kern/disk.h"

KERNEL_BEGIN

struct disklabel;

constexpr int SDF_WLABEL = 0x04;	/* writes over the label area allowed */
constexpr int SDF_LABELLING = 0x08;	/* a label is being written */
constexpr int SDF_ANCIENT = 0x10;	/* SCSI-1: 6-byte commands of at most 255 blocks */
constexpr int SDF_DIRTY = 0x20;		/* written since the last cache flush */
constexpr int SDF_FLUSHING = 0x40;	/* a cache flush is outstanding */

/* Results of parameter discovery. */
constexpr int SDGP_RESULT_OK = 0;
constexpr int SDGP_RESULT_OFFLINE = 1;
constexpr int SDGP_RESULT_UNFORMATTED = 2;

struct disk_parms {
	uint32_t	heads;
	uint32_t	cyls;
	uint32_t	sectors;
	uint32_t	blksize;
	uint32_t	rot_rate;
	uint64_t	disksize;	/* blocks of blksize */
	uint64_t	disksize512;	/* the same in 512-byte units */
};

struct sd_softc {
	struct device		sc_dev;
	struct disk		sc_dk;
	int			sc_flags;
	struct scsipi_periph	*sc_periph;
	struct disk_parms	params;
	struct bufq		buf_queue;
	struct callout		sc_callout;
	uint8_t			type;
	void			*sc_sdhook;
	struct rnd_source	rnd_source;
};

extern const struct bdevsw sd_bdevsw;
extern const struct cdevsw sd_cdevsw;
extern struct cfattach sd_ca;
extern struct dkdriver sd_dkdriver;

/* Exported for the tests: discovery, the label and the driver's sense hook. */
int sd_get_parms(struct sd_softc *sd, struct disk_parms *dp, uint32_t flags);
void sdgetdefaultlabel(struct sd_softc *sd, struct disklabel *lp);
int sd_interpret_sense(struct scsipi_xfer *xs);
void sdstrategy(struct buf *bp);
void sdminphys(struct buf *bp);
void sd_shutdown(void *arg);

KERNEL_END

#endif
