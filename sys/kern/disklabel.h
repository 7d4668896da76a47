/*
 * The native disk label: the 276-byte record at byte 64 of a disk's first sector, its
 * partitions, the 512-byte machine-dependent area (the bad-sector table) and the disk
 * requests of group 'd' that exchange them.
 */
#ifndef _KERN_DISKLABEL_H_
#define _KERN_DISKLABEL_H_

#include "kern/types.h"
#include "kern/disk.h"

#include <cstddef>

KERNEL_BEGIN

struct buf;

constexpr uint32_t DISKMAGIC = 0x82564557;	/* both magic words */
constexpr int MAXPARTITIONS = 8;
constexpr int RAW_PART = 2;			/* the whole disk */
constexpr daddr_t LABELSECTOR = 0;
constexpr size_t LABELOFFSET = 64;		/* byte of the label in its sector */
constexpr uint32_t D_BADSECT = 0x04;		/* a bad-sector table is on the last track */
constexpr int NDDATA = 5;
constexpr int NSPARE = 5;

constexpr uint32_t DISKPART(dev_t dev) { return minor(dev) & 7; }
constexpr uint32_t DISKUNIT(dev_t dev) { return minor(dev) >> 3; }

struct partition {
	uint32_t	p_size;		/* sectors */
	uint32_t	p_offset;	/* sectors from the start of the disk */
	uint32_t	p_fsize;	/* file-system fragment size */
	uint8_t		p_fstype;	/* 0: no file system */
	uint8_t		p_frag;		/* fragments per block */
	uint16_t	p_cpg;		/* cylinders per group */
};

struct disklabel {
	uint32_t	d_magic;
	uint16_t	d_type;
	uint16_t	d_subtype;
	char		d_typename[16];
	char		d_packname[16];
	uint32_t	d_secsize;	/* bytes per sector */
	uint32_t	d_nsectors;	/* sectors per track */
	uint32_t	d_ntracks;	/* tracks per cylinder */
	uint32_t	d_ncylinders;
	uint32_t	d_secpercyl;
	uint32_t	d_secperunit;	/* the whole disk */
	uint16_t	d_sparespertrack;
	uint16_t	d_sparespercyl;
	uint32_t	d_acylinders;
	uint16_t	d_rpm;
	uint16_t	d_interleave;
	uint16_t	d_trackskew;
	uint16_t	d_cylskew;
	uint32_t	d_headswitch;
	uint32_t	d_trkseek;
	uint32_t	d_flags;
	uint32_t	d_drivedata[NDDATA];
	uint32_t	d_spare[NSPARE];
	uint32_t	d_magic2;
	uint16_t	d_checksum;
	uint16_t	d_npartitions;
	uint32_t	d_bbsize;
	uint32_t	d_sbsize;
	struct partition d_partitions[MAXPARTITIONS];
};

/* The bad-sector table, one sector: the magic word at byte 4, then 126 entries. */
constexpr uint16_t DKBAD_MAGIC = 0x4321;
constexpr int DKBAD_NENTRIES = 126;

struct dkbad {
	int32_t		bt_csn;		/* cartridge serial number */
	uint16_t	bt_mbz;		/* 0 */
	uint16_t	bt_flag;	/* DKBAD_MAGIC */
	struct {
		uint16_t bt_cyl;	/* 0xffff ends the list */
		uint16_t bt_trksec;	/* track << 8 | sector */
	} bt_bad[DKBAD_NENTRIES];
};

/* The machine-dependent part of a disk's label state. */
struct cpu_disklabel {
	struct dkbad	bad;
};

/* DKPART_GET's answer: where the in-core label and this partition's entry are. */
struct partinfo {
	struct disklabel	*disklab;
	struct partition	*part;
};

static_assert(sizeof(partition) == 16);
static_assert(sizeof(disklabel) == DISKLABEL_SIZE);
static_assert(sizeof(dkbad) == 512);
static_assert(sizeof(cpu_disklabel) == CPU_DISKLABEL_SIZE);
static_assert(offsetof(disklabel, d_secsize) == DL_SECSIZE);
static_assert(offsetof(disklabel, d_nsectors) == DL_NSECTORS);
static_assert(offsetof(disklabel, d_secpercyl) == DL_SECPERCYL);
static_assert(offsetof(disklabel, d_npartitions) == DL_NPARTITIONS);
static_assert(offsetof(disklabel, d_partitions) == DL_PARTITIONS);
static_assert(offsetof(disklabel, d_magic2) == 132);
static_assert(offsetof(disklabel, d_checksum) == 136);
static_assert(offsetof(partition, p_offset) == 4);
#ifndef VORLIX_HOST
static_assert(sizeof(partinfo) == 8);
#endif

/* Disk requests of group 'd'. */
constexpr u_long DKLABEL_GET = 0x41146465;
constexpr u_long DKLABEL_SET = 0x81146466;
constexpr u_long DKLABEL_WRITE = 0x81146467;
constexpr u_long DKPART_GET = 0x80086468;
constexpr u_long DKLABEL_WRITABLE = 0x8004646d;
constexpr u_long DKBADTABLE_SET = 0x8200646e;
constexpr u_long DKEJECT_OLD = 0x20006470;
constexpr u_long DKEJECT = 0x80046470;
constexpr u_long DKLOCK = 0x80046471;
constexpr u_long DKLABEL_DEFAULT = 0x41146472;
constexpr u_long DKCACHE_GET = 0x40046474;
constexpr u_long DKCACHE_SET = 0x80046475;
constexpr u_long DKCACHE_SYNC = 0x80046476;
constexpr u_long DKLABEL_KEEP = 0x80046477;
constexpr u_long DKWEDGE_ADD = 0xc0d06479;
constexpr u_long DKWEDGE_INFO = 0x40d0647a;
constexpr u_long DKWEDGE_DELETE = 0x80d0647b;
constexpr u_long DKWEDGE_LIST = 0xc010647c;

/* Cache bits of DKCACHE_GET and DKCACHE_SET. */
constexpr int DKCACHE_READ = 0x00001;
constexpr int DKCACHE_WRITE = 0x00002;
constexpr int DKCACHE_RCHANGE = 0x00100;
constexpr int DKCACHE_WCHANGE = 0x00200;
constexpr int DKCACHE_SAVE = 0x10000;

/* A driver's strategy routine, through which the label routines read and write. */
typedef void (*disk_strategy_t)(struct buf *);

const char *readdisklabel(dev_t dev, disk_strategy_t strat, struct disklabel *lp,
    struct cpu_disklabel *clp);
int setdisklabel(struct disklabel *olp, const struct disklabel *nlp, u_long openmask,
    struct cpu_disklabel *clp);
int writedisklabel(dev_t dev, disk_strategy_t strat, const struct disklabel *lp,
    struct cpu_disklabel *clp);
/* 1: go ahead; 0: end of the partition, nothing to do; -1: refused, the buffer says why. */
int bounds_check_with_label(struct disk *dk, struct buf *bp, int wlabel);

/* The checks both the reader and the setter make of a label's own fields. */
bool disklabel_sane(const struct disklabel *lp);

KERNEL_END

#endif
