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
struct lwp;
struct uio;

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

/* ata_bio flags. */
constexpr uint16_t ATA_POLL = 0x0002;
constexpr uint16_t ATA_ITSDONE = 0x0004;
constexpr uint16_t ATA_SINGLE = 0x0008;	/* one sector per command; never DMA */
constexpr uint16_t ATA_LBA = 0x0010;
constexpr uint16_t ATA_READ = 0x0020;
constexpr uint16_t ATA_CORR = 0x0040;	/* the drive corrected the data */
constexpr uint16_t ATA_LBA48 = 0x0080;

/* ata_bio error. */
constexpr int NOERROR = 0;
constexpr int ERROR = 1;	/* the drive's error register is in r_error */
constexpr int ERR_DF = 2;
constexpr int ERR_DMA = 3;
constexpr int TIMEOUT = 4;
constexpr int ERR_NODEV = 5;
constexpr int ERR_RESET = 6;

/* A request moves fewer sectors than the count register's 256. */
constexpr long WD_MAXSECTORS = 256;

/*
 * What a command can address: LBA48 and LBA28 sectors, or on a CHS drive 16 cylinder bits,
 * 4 head bits (the register's next bit selects the other drive) and sectors 1 to 255.
 */
constexpr int64_t ATA_LBA48_SECTORS = int64_t{1} << 48;
constexpr int64_t ATA_LBA28_SECTORS = int64_t{1} << 28;
constexpr int64_t ATA_CHS_CYLINDERS = 65536;
constexpr uint32_t ATA_CHS_MAXHEADS = 16;
constexpr uint32_t ATA_CHS_MAXSECTORS = 255;

/* Whether a CHS drive can be given this geometry (tracks per cylinder, sectors per track). */
constexpr bool
ata_chs_geometry_ok(uint32_t ntracks, uint32_t nsectors)
{
	return ntracks >= 1 && ntracks <= ATA_CHS_MAXHEADS && nsectors >= 1 &&
	    nsectors <= ATA_CHS_MAXSECTORS;
}

/*
 * Whether commands with the addressing of flags (ATA_LBA48, ATA_LBA, else CHS over the
 * geometry given) reach sectors blkno to blkno + nblks - 1. Past that the task file
 * would wrap onto other sectors.
 */
constexpr bool
ata_bio_reaches(uint16_t flags, uint32_t ntracks, uint32_t nsectors, int64_t blkno,
    int64_t nblks)
{
	int64_t limit;
	if (flags & ATA_LBA48)
		limit = ATA_LBA48_SECTORS;
	else if (flags & ATA_LBA)
		limit = ATA_LBA28_SECTORS;
	else if (ata_chs_geometry_ok(ntracks, nsectors))
		limit = ATA_CHS_CYLINDERS * ntracks * nsectors;
	else
		return false;
	return blkno >= 0 && nblks >= 0 && blkno <= limit && nblks <= limit - blkno;
}

/* Bad-sector slots: the table's entries and the end mark. */
constexpr int NBBADSECT = 127;

/* One block request, lent to the transfer code while it runs. */
struct ata_bio {
	uint16_t		flags;
	int			multi;		/* sectors per READ/WRITE MULTIPLE */
	struct disklabel	*lp;
	int64_t			blkno;		/* next sector, absolute */
	int64_t			blkdone;
	int64_t			nblks;		/* of the command in progress */
	int			nbytes;
	int			bcount;		/* bytes to go; on completion the residual */
	char			*databuf;
	int			error;
	uint8_t			r_error;
	int64_t			badsect[NBBADSECT];	/* ended by -1 */
};

struct wd_softc {
	struct device		sc_dev;
	struct disk		sc_dk;
	struct bufq		sc_q;
	struct callout		sc_restart_ch;
	int			sc_quirks;
	struct ata_bio		sc_wdc_bio;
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

/* The switch rows of wd. */
constexpr int WD_BMAJOR = 4;
constexpr int WD_CMAJOR = 36;

/* The pass-through record, exchanged with user space as it stands. */
struct atareq {
	uint32_t	flags;
	uint8_t		command;
	uint8_t		features;
	uint8_t		sec_count;
	uint8_t		sec_num;
	uint8_t		head;
	uint8_t		pad0;
	uint16_t	cylinder;
	uint32_t	databuf;	/* user address */
	uint32_t	datalen;
	int32_t		timeout;	/* ms, not 0 */
	uint8_t		retsts;
	uint8_t		error;
	uint8_t		pad1[2];
};
static_assert(sizeof(atareq) == 28);
static_assert(offsetof(atareq, command) == 4);
static_assert(offsetof(atareq, head) == 8);
static_assert(offsetof(atareq, cylinder) == 10);
static_assert(offsetof(atareq, databuf) == 12);
static_assert(offsetof(atareq, datalen) == 16);
static_assert(offsetof(atareq, timeout) == 20);
static_assert(offsetof(atareq, retsts) == 24);
static_assert(offsetof(atareq, error) == 25);

/* atareq flags and results. */
constexpr uint32_t ATACMD_READ = 0x1;
constexpr uint32_t ATACMD_WRITE = 0x2;
constexpr uint32_t ATACMD_READREG = 0x4;
constexpr uint8_t ATACMD_OK = 0;
constexpr uint8_t ATACMD_TIMEOUT = 1;
constexpr uint8_t ATACMD_ERROR = 2;
constexpr uint8_t ATACMD_DF = 3;

constexpr u_long ATA_IOCTL_COMMAND = 0xc01c5108;

extern struct cfattach wd_ca;
extern int wdcdebug_wd_mask;
extern const struct bdevsw wd_bdevsw;
extern const struct cdevsw wd_cdevsw;

void wddone(struct device *self);
int wd_get_params(struct wd_softc *wd, uint8_t flags, struct ataparams *params);
void wdgetdefaultlabel(struct wd_softc *wd, struct disklabel *lp);
void wdgetdisklabel(struct wd_softc *wd);
void wdperror(const struct wd_softc *wd);
void bad144intern(struct wd_softc *wd);
struct wd_softc *wd_lookup(dev_t dev);
dev_t wd_rawdev(const struct wd_softc *wd);
void wdstrategy(struct buf *bp);
void wdstart(void *arg);
void __wdstart(struct wd_softc *wd, struct buf *bp);
/* Sectors of the first piece of a write split by quirk, 0 when it is not split. */
int wd_split_first_sectors(const struct wd_softc *wd, const struct buf *bp);
bool wd_use_lba48(const struct wd_softc *wd, int64_t blkno, int64_t nblks);
/* The addressing flags (ATA_LBA48, ATA_LBA) of a command for these sectors. */
uint16_t wd_addressing(const struct wd_softc *wd, int64_t blkno, int64_t nblks);
/* Whether sectors blkno to blkno + nblks - 1 are on the disk and its commands reach them. */
bool wd_reaches(const struct wd_softc *wd, int64_t blkno, int64_t nblks);
/* Whether the drive can take this label's geometry: a CHS drive is set up with it. */
bool wd_label_geometry_ok(const struct wd_softc *wd, const struct disklabel *lp);
int wdopen(dev_t dev, int flags, int fmt, struct lwp *l);
int wdclose(dev_t dev, int flags, int fmt, struct lwp *l);
int wdread(dev_t dev, struct uio *uio, int flags);
int wdwrite(dev_t dev, struct uio *uio, int flags);
int wdioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l);
int wddump(dev_t dev, daddr_t blkno, caddr_t va, size_t size);
int wdsize(dev_t dev);

/* Cache and power requests (wd_ioctl.cc). */
int wd_getcache(struct wd_softc *wd, int *bitsp);
int wd_setcache(struct wd_softc *wd, int bits);
int wd_flushcache(struct wd_softc *wd, int flags);
int wd_standby(struct wd_softc *wd, int flags);

KERNEL_END

#endif
