/*
 * The disk registry: the `disk` record every disk driver embeds, its I/O statistics and
 * the hw.disknames / hw.diskstats exports.
 */
#ifndef _KERN_DISK_H_
#define _KERN_DISK_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/lock.h"

KERNEL_BEGIN

struct buf;
struct cpu_disklabel;
struct disklabel;
struct dkdriver;
struct dkwedge_softc;
struct lwp;
struct sysctlnode;
struct vnode;

constexpr size_t DISKLABEL_SIZE = 276;		/* the native label record */
constexpr size_t CPU_DISKLABEL_SIZE = 512;	/* its machine-dependent part */
constexpr size_t DISKSTATS_RECORD = 104;	/* one hw.diskstats record */
constexpr size_t DISKSTATS_OLD_RECORD = 72;	/* without the read/write split */
constexpr size_t DISKNAME_MAX = 16;

struct disk {
	TailQEntry<disk>	dk_link;	/* on disklist */
	const char		*dk_name;	/* wd0 */
	int			dk_bopenmask;	/* block opens, by partition */
	int			dk_copenmask;	/* character opens */
	int			dk_openmask;	/* both */
	int			dk_state;	/* label state, driver-defined */
	int			dk_blkshift;	/* driver-defined conversions */
	int			dk_byteshift;
	int			dk_busy;	/* transfers in progress */
	uint64_t		dk_rxfer;
	uint64_t		dk_wxfer;
	uint64_t		dk_seek;
	uint64_t		dk_rbytes;
	uint64_t		dk_wbytes;
	struct timeval		dk_attachtime;
	struct timeval		dk_timestamp;	/* last busy/unbusy */
	struct timeval		dk_time;	/* total busy time */
	struct dkdriver		*dk_driver;
	struct lock		dk_rawlock;	/* "dkrawlk" */
	struct vnode		*dk_rawvp;	/* raw partition, used by wedges */
	int			dk_rawopens;
	struct lock		dk_openlock;	/* "dkoplk" */
	int			dk_nwedges;
	ListHead<dkwedge_softc>	dk_wedges;
	daddr_t			dk_labelsector;
	struct disklabel	*dk_label;	/* DISKLABEL_SIZE bytes */
	struct cpu_disklabel	*dk_cpulabel;	/* CPU_DISKLABEL_SIZE bytes */
};

/* What a disk's driver offers the layers above it. */
struct dkdriver {
	void	(*d_strategy)(struct buf *);
	void	(*d_minphys)(struct buf *);
};

extern TailQHead<disk> disklist;
extern int disk_count;

void disk_attach(struct disk *dk);
void disk_detach(struct disk *dk);
struct disk *disk_find(const char *name);
void disk_busy(struct disk *dk);
void disk_unbusy(struct disk *dk, long bcount, int read);
void disk_resetstat(struct disk *dk);
int bounds_check_with_mediasize(struct buf *bp, int secsize, uint64_t mediasize);
void diskerr(const struct buf *bp, const char *dname, const char *what, int pri,
    int blkdone, const struct disklabel *lp);
uint16_t dkcksum(const struct disklabel *lp);

/*
 * Open-mask bookkeeping: partition part opened (open) or closed, as a character device
 * when fmt is S_IFCHR, else as a block device; the combined mask follows.
 */
void disk_mark_open(struct disk *dk, int part, int fmt, bool open);

/*
 * Whether someone besides the opener of part holds the disk: another partition is open,
 * or part is open both as a block and as a character device. Ejecting or unconfiguring
 * would pull the disk from under them.
 */
bool disk_open_elsewhere(const struct disk *dk, int part);

/*
 * The size in 512-byte blocks of dev's partition of dk when the label says it holds
 * swap, else -1. A partition not open yet is opened as a block device (by the current
 * thread) for the look and closed again; a failure of either answers -1.
 */
int disk_swap_size(struct disk *dk, dev_t dev, int (*open)(dev_t, int, int, struct lwp *),
    int (*close)(dev_t, int, int, struct lwp *));

/* A wedge as user space describes it, and a request for a disk's list of them. */
struct dkwedge_desc {
	char		dkw_devname[16];
	uint8_t		dkw_wname[128];
	char		dkw_parent[16];	/* the parent's ioctl writes its own name here */
	int64_t		dkw_offset;	/* 512-byte blocks on the parent */
	uint64_t	dkw_size;
	char		dkw_ptype[32];
};
static_assert(sizeof(dkwedge_desc) == 208);
static_assert(offsetof(dkwedge_desc, dkw_parent) == 144);
static_assert(offsetof(dkwedge_desc, dkw_offset) == 160);

struct dkwedge_listreq {
	uint32_t	dkwl_buf;	/* user address */
	uint32_t	dkwl_bufsize;
	uint32_t	dkwl_nwedges;
	uint32_t	dkwl_ncopied;
};
static_assert(sizeof(dkwedge_listreq) == 16);

/* The disk's wedges: found from its label at attach, all removed at detach. */
void dkwedge_discover(struct disk *dk);
void dkwedge_delall(struct disk *dk);
int dkwedge_add(struct dkwedge_desc *dkw);
int dkwedge_del(struct dkwedge_desc *dkw);
int dkwedge_list(struct disk *dk, struct dkwedge_listreq *req, struct lwp *l);

/* Where diskerr and dkcksum find their fields in the native label record. */
constexpr size_t DL_SECSIZE = 40;	/* 32-bit sector size */
constexpr size_t DL_NSECTORS = 44;	/* 32-bit sectors per track */
constexpr size_t DL_SECPERCYL = 56;	/* 32-bit sectors per cylinder */
constexpr size_t DL_NPARTITIONS = 138;	/* 16-bit partition count */
constexpr size_t DL_PARTITIONS = 148;	/* 16-byte entries, offset word at +4 */
constexpr size_t DL_PARTITION_SIZE = 16;

/* Handlers of hw.disknames and hw.diskstats (the sysctl handler arguments). */
int sysctl_hw_disknames(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oldname, struct lwp *l,
    const struct sysctlnode *rnode);
int sysctl_hw_diskstats(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oldname, struct lwp *l,
    const struct sysctlnode *rnode);

KERNEL_END

#endif
