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

/*
 * The discovery replies, read within len bytes (what was asked for). The offset of a
 * mode page after the header and block descriptors with need bytes of it inside, or -1;
 * the block length of the first block descriptor (0: none); the geometry of page 4 or
 * 5 (22 bytes; 0, or ERESTART for a wrong page or a zero field); READ FORMAT CAPACITIES
 * (12 bytes; a discovery result); page 6 (13 bytes): block size and the fabricated
 * geometry into dp, the page's block count as the answer.
 */
int sd_mode_page_offset(const uint8_t *buf, int len, bool big, int need);
uint32_t sd_mode_blksize(const uint8_t *buf, int len, bool big);
int sd_page4_geometry(const uint8_t *page, uint64_t disksize, struct disk_parms *dp);
int sd_page5_geometry(const uint8_t *page, struct disk_parms *dp);
int sd_format_capacity(const uint8_t *data, uint64_t *blocks, uint32_t *blksize);
uint64_t sd_rbc_parms(const uint8_t *page, uint64_t readcap, struct disk_parms *dp);

/* Exported for the tests: discovery, the label and the driver's sense hook. */
int sd_get_parms(struct sd_softc *sd, struct disk_parms *dp, uint32_t flags);
void sdgetdefaultlabel(struct sd_softc *sd, struct disklabel *lp);
int sd_interpret_sense(struct scsipi_xfer *xs);
void sdstrategy(struct buf *bp);
void sdminphys(struct buf *bp);
void sd_shutdown(void *arg);

KERNEL_END

#endif
