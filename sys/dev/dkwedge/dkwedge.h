/*
 * Disk wedges: runs of blocks of a parent disk that appear as disks of their own ("dk"),
 * added and deleted through the parent's ioctls or found by discovery methods. A wedge
 * passes its I/O to the parent's raw partition through a vnode it holds open on it.
 */
#ifndef _DEV_DKWEDGE_DKWEDGE_H_
#define _DEV_DKWEDGE_DKWEDGE_H_

#include "kern/types.h"
#include "kern/bufq.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/disk.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct bdevsw;
struct cdevsw;

constexpr int DK_MAJOR = 168;		/* block and character */
constexpr int DKWEDGE_GROW = 16;	/* slots added to dkwedges at a time */

/* Wedge states. */
constexpr int DKW_STATE_LARVAL = 0;
constexpr int DKW_STATE_RUNNING = 1;
constexpr int DKW_STATE_DYING = 2;
constexpr int DKW_STATE_DEAD = 666;

constexpr int DK_F_WAIT_DRAIN = 0x0001;	/* a deleter waits for sc_iopend to reach 0 */

struct dkwedge_softc {
	struct device		*sc_dev;	/* null until attached */
	struct cfdata		sc_cfdata;
	uint8_t			sc_wname[128];
	int			sc_state;
	struct disk		*sc_parent;
	int64_t			sc_offset;	/* 512-byte blocks on the parent */
	uint64_t		sc_size;
	char			sc_ptype[32];
	dev_t			sc_pdev;	/* the parent's raw partition (block) */
	ListEntry<dkwedge_softc> sc_plink;	/* on the parent's dk_wedges */
	struct disk		sc_dk;
	struct bufq		sc_bufq;
	struct callout		sc_restart_ch;
	uint32_t		sc_iopend;	/* queued or in flight */
	int			sc_flags;
};

/* A discovery method, registered in link_set_dkwedge_methods. */
struct dkwedge_method {
	ListEntry<dkwedge_method> ddm_list;
	const char	*ddm_name;
	int		ddm_prio;	/* lower runs first */
	int		(*ddm_discover)(struct disk *pdk, struct vnode *pvp);	/* 0: found */
};

extern struct dkwedge_softc **dkwedges;
extern u_int ndkwedges;
extern int dkwedge_autodiscover;
extern struct device *booted_wedge;
/* Methods in ascending priority, built at the first discovery. */
extern ListHead<dkwedge_method> dkwedge_method_list;

/* Builds the method list from the link set (on the first discovery). */
void dkwedge_methods_init(void);
int dkwedge_read(struct disk *pdk, struct vnode *vp, daddr_t blkno, void *buf, size_t len);
void dkwedge_set_bootwedge(struct device *parent, daddr_t startblk, uint64_t nblks);
int dkwedge_parent_dev(const char *name, dev_t *pdevp);

extern const struct bdevsw dk_bdevsw;
extern const struct cdevsw dk_cdevsw;

KERNEL_END

#endif
