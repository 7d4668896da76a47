/*
 * The vnode disk: a regular file used as a disk, its requests turned into I/O on the
 * blocks of the file system that hold the file, by a kernel thread per unit.
 */
#ifndef _DEV_VNDVAR_H_
#define _DEV_VNDVAR_H_

#include "kern/types.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/disk.h"
#include "kern/pool.h"

KERNEL_BEGIN

struct bdevsw;
struct cdevsw;
struct proc;
struct ucred;
struct vnode;

constexpr int VND_MAJOR = 9;		/* block and character */
constexpr int VND_MAXACTIVE = 8;	/* pieces in flight per unit */
constexpr int VND_MAXACTIVE_NFS = 2;	/* over the network file system */

/* Unit flags. */
constexpr int VNF_INITED = 0x001;
constexpr int VNF_WLABEL = 0x002;
constexpr int VNF_LABELLING = 0x004;
constexpr int VNF_WANTED = 0x008;	/* a process waits for the configuration lock */
constexpr int VNF_LOCKED = 0x010;	/* the configuration lock is held */
constexpr int VNF_READONLY = 0x020;
constexpr int VNF_KLABEL = 0x040;
constexpr int VNF_VLABEL = 0x080;
constexpr int VNF_KTHREAD = 0x100;	/* the unit's thread runs */
constexpr int VNF_VUNCONF = 0x200;	/* the thread must exit */

/* The configure request: one layout on both builds, user addresses as 32-bit fields. */
struct vnd_config {
	uint32_t	vnd_file;	/* path */
	int32_t		vnd_flags;
	uint32_t	vnd_secsize;
	uint32_t	vnd_nsectors;
	uint32_t	vnd_ntracks;
	uint32_t	vnd_ncylinders;
	uint32_t	vnd_size;	/* out, bytes */
};
static_assert(sizeof(vnd_config) == 28);

/* vnd_flags */
constexpr int VNDIOF_HASGEOM = 0x0001;
constexpr int VNDIOF_READONLY = 0x0002;
constexpr int VNDIOF_FORCE = 0x0004;	/* unconfigure while open */
constexpr int VNDIOF_COMP = 0x0400;	/* compressed image: refused */

struct vnd_query {
	int32_t		vnu_unit;	/* -1: the unit of the device asked */
	uint32_t	vnu_dev;	/* the file system holding the file; 0 unconfigured */
	uint32_t	vnu_ino;
};
static_assert(sizeof(vnd_query) == 12);

constexpr u_long VND_CONFIGURE = 0xc01c4600;
constexpr u_long VND_UNCONFIGURE = 0x801c4601;
constexpr u_long VND_GET = 0xc00c4602;

struct vnd_geom {
	uint32_t	vng_secsize;
	uint32_t	vng_nsectors;
	uint32_t	vng_ntracks;
	uint32_t	vng_ncylinders;
};

struct vnd_softc {
	int			sc_unit;
	int			sc_flags;
	uint32_t		sc_size;	/* 512-byte blocks */
	struct vnode		*sc_vp;
	struct ucred		*sc_cred;
	int			sc_maxactive;
	struct bufq		sc_tab;		/* by raw block */
	int			sc_active;	/* pieces in flight */
	char			sc_xname[8];
	struct disk		sc_dkdev;
	struct vnd_geom		sc_geom;
	struct pool		sc_vxpool;	/* "vndxpl" */
	struct pool		sc_vbpool;	/* "vndbpl" */
	struct proc		*sc_kthread;
};

/* One request being served. */
struct vnd_xfer {
	struct buf	*vx_bp;
	int		vx_error;
	int		vx_pending;	/* pieces issued, not completed */
	int		vx_flags;
};
constexpr int VX_BUSY = 0x01;		/* still being split */

struct vnd_piece {
	struct buf	vb_buf;		/* first: the piece is its buffer */
	struct vnd_xfer	*vb_xfer;
};

extern struct vnd_softc *vnd_softc;
extern int numvnd;

void vndattach(int count);
int vnddetach(void);
void vndstrategy(struct buf *bp);
/* The unit's thread: serves the queue until unconfiguration. */
void vndthread(void *arg);

extern const struct bdevsw vnd_bdevsw;
extern const struct cdevsw vnd_cdevsw;

KERNEL_END

#endif
