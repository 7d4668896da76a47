/*
 * The ATA disk driver's instance record.
 */
#ifndef _DEV_ATA_WDVAR_H_
#define _DEV_ATA_WDVAR_H_

#include "dev/ata/atavar.h"
#include "dev/rnd.h"
#include "kern/bufq.h"
#include "kern/callout.h"
#include "kern/disk.h"

KERNEL_BEGIN

struct disklabel;

/* Quirks of wd_quirk_table. */
constexpr int WD_QUIRK_SPLIT_MOD15_WRITE = 0x1;
constexpr int WD_QUIRK_FORCE_LBA48 = 0x2;

/* sc_flags. */
constexpr int WDF_WLABEL = 0x004;
constexpr int WDF_LABELLING = 0x008;
constexpr int WDF_LOADED = 0x010;
constexpr int WDF_LBA = 0x040;
constexpr int WDF_KLABEL = 0x080;
constexpr int WDF_LBA48 = 0x100;

/*
 * The request in flight (the transfer code's ata_bio) joins after the current buffer
 * with the ATA disk transfers.
 */
struct wd_softc {
	struct device		sc_dev;
	struct disk		sc_dk;
	struct bufq		sc_q;
	struct callout		sc_restart_ch;
	int			sc_quirks;
	struct buf		*sc_bp;
	struct ata_drive_datas	*drvp;
	const struct ata_bustype *atabus;
	int			openings;
	struct ataparams	sc_params;
	int			sc_flags;
	uint64_t		sc_capacity;
	int			retries;
	void			*sc_sdhook;
	struct rnd_source	rnd_source;
};

extern struct cfattach wd_ca;
extern int wdcdebug_wd_mask;

void wddone(struct device *self);
int wd_get_params(struct wd_softc *wd, uint8_t flags, struct ataparams *params);
void wdgetdefaultlabel(struct wd_softc *wd, struct disklabel *lp);

KERNEL_END

#endif
