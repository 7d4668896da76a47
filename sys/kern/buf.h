/*
 * The buffer-cache buffer and block-I/O request record, its flags, the soft-dependency
 * hooks the cache calls, and the cache's interface. Disk drivers queue a buffer by its
 * driver-queue link and complete it with biodone; the cache keeps it on a free queue,
 * a hash chain and its vnode's buffer list.
 */
#ifndef _KERN_BUF_H_
#define _KERN_BUF_H_

#include "kern/types.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct proc;
struct ucred;
struct vnode;
struct ucred;
struct workitem;
struct pool;
struct vm_map;
struct malloc_type;
struct mount;

struct buf {
	TailQEntry<buf>		b_actq;		/* driver queue; first, as the queues expect */
	int			b_interlock;	/* simple lock of the flags; one CPU: unused */
	int			b_flags;
	int			b_error;	/* error number when B_ERROR */
	int			b_prio;		/* BPRIO_DEFAULT or BPRIO_TIMECRITICAL */
	long			b_bufsize;	/* data memory: a pool item size, or 0 */
	long			b_bcount;	/* valid bytes */
	long			b_resid;	/* bytes not transferred */
	dev_t			b_dev;		/* NODEV: none */
	caddr_t			b_data;
	daddr_t			b_blkno;	/* block in 512-byte units, partition relative */
	daddr_t			b_rawblkno;	/* whole-disk block, for sorting */
	void			(*b_iodone)(struct buf *);
	struct proc		*b_proc;	/* process of raw I/O */
	struct vnode		*b_vp;
	ListHead<workitem>	b_dep;		/* soft-dependency work items */
	void			*b_saveaddr;	/* user address during raw I/O */
	void			*b_private;	/* the owner's word */
	int64_t			b_dcookie;	/* directory offset cookie */
	ListEntry<buf>		b_hash;		/* hash chain, or invalhash */
	ListEntry<buf>		b_vnbufs;	/* vnode buffer list; le_prev NOLIST off it */
	TailQEntry<buf>		b_freelist;	/* free queue */
	daddr_t			b_lblkno;	/* logical block within the vnode */
	int			b_freelistindex;	/* free queue it is on; -1 none */
};

#ifdef VORLIX_TARGET
static_assert(sizeof(struct buf) == 136, "buf is 136 bytes on the board");
#endif

/* The vnode-list back-pointer of a buffer on no vnode list. */
#define NOLIST	(reinterpret_cast<struct buf **>(0x87654321))

/* While a buffer waits in a queue sorted by cylinder, the residual count holds it. */
#define b_cylinder	b_resid

/* b_prio */
#define BPRIO_DEFAULT		1
#define BPRIO_TIMECRITICAL	2

/* b_flags */
#define B_AGE		0x00000001	/* reuse soon: released to the age queue */
#define B_ASYNC		0x00000004	/* release at completion */
#define B_BAD		0x00000008
#define B_BUSY		0x00000010	/* owned; on no free queue */
#define B_SCANNED	0x00000020
#define B_CALL		0x00000040	/* call b_iodone on completion */
#define B_DELWRI	0x00000080	/* delayed write: dirty */
#define B_DIRTY		0x00000100
#define B_DONE		0x00000200	/* transfer finished; contents valid */
#define B_EINTR		0x00000400
#define B_ERROR		0x00000800
#define B_GATHERED	0x00001000
#define B_INVAL		0x00002000	/* contents invalid: do not cache */
#define B_LOCKED	0x00004000	/* held on the locked queue */
#define B_NOCACHE	0x00008000
#define B_CACHE		0x00020000	/* released to the cache at least once */
#define B_PHYS		0x00040000	/* raw I/O: b_proc and b_saveaddr */
#define B_RAW		0x00080000
#define B_READ		0x00100000
#define B_TAPE		0x00200000
#define B_WANTED	0x00800000	/* a thread waits for it */
#define B_XXX		0x02000000
#define B_VFLUSH	0x04000000	/* being flushed while on its free queue */
#define B_WRITE		0x00000000

/* Bit names of b_flags for the "%b"-style printer. */
extern const char buf_flagbits[];

/* Soft-dependency hooks; a null hook is skipped. */
struct bio_ops {
	void	(*io_start)(struct buf *);
	void	(*io_complete)(struct buf *);
	void	(*io_deallocate)(struct buf *);
	int	(*io_fsync)(struct vnode *, int);
	void	(*io_sync)(struct mount *);
	void	(*io_movedeps)(struct buf *, struct buf *);
	int	(*io_countdeps)(struct buf *, int);
	void	(*io_pageiodone)(struct buf *);
};
extern struct bio_ops bioops;

/* The free queues and their byte counts. */
constexpr int BQUEUES = 3;
constexpr int BQ_LOCKED = 0;
constexpr int BQ_LRU = 1;
constexpr int BQ_AGE = 2;
struct bqueue {
	TailQHead<buf>	bq_queue;
	uint64_t	bq_bytes;
};
extern struct bqueue bufqueues[BQUEUES];

/* Data memory: seven pools of 1 KB to 64 KB. */
constexpr int NMEMPOOLS = 7;
constexpr int MEMPOOL_MINSIZE = 1024;
constexpr int MEMPOOL_MAXSIZE = 65536;
/* The pool of a size in 1..65536; others panic. */
u_int buf_mempoolidx(u_long size);
/* The number of significant bits of (size - 1) >> 10, in the 32 bits of the board. */
constexpr int
buf_poolindex_raw(uint32_t size)
{
	uint32_t v = (size - 1) >> 10;
	int n = 0;
	while (v != 0) {
		n++;
		v >>= 1;
	}
	return n;
}

/* Sizing of the cache. */
extern int bufpages, bufcache;
extern u_long bufmem_valimit, bufmem_hiwater, bufmem_lowater, bufmem;
extern u_int nbuf;
extern u_long bufhash;
extern int needbuffer;
extern struct vm_map *buf_map;
extern struct pool bufpool;
u_long buf_memcalc(void);
/* Trims the cache by about n bytes; the bytes freed. */
u_long buf_drain(u_long n);
int buf_setvalimit(u_long limit);
/* High mark from buf_memcalc, at least 512 KB; low mark an eighth of it. */
void bufmem_set_watermarks(void);

/* kern.buf's export record. */
constexpr int BUF_EXPORT_SIZE = 104;
constexpr int BUF_EXPORT_SLOP = 2720;	/* added to the length asked for without a buffer */

/* The cache. */
void bufinit(void);
struct buf *incore(struct vnode *vp, daddr_t blkno);
struct buf *getblk(struct vnode *vp, daddr_t blkno, int size, int slpflag, int slptimeo);
struct buf *geteblk(int size);
void allocbuf(struct buf *bp, int size, int preserve);
int bread(struct vnode *vp, daddr_t blkno, int size, struct ucred *cred, struct buf **bpp);
int breadn(struct vnode *vp, daddr_t blkno, int size, daddr_t *rablks, int *rasizes,
    int nrablks, struct ucred *cred, struct buf **bpp);
int breada(struct vnode *vp, daddr_t blkno, int size, daddr_t rablkno, int rabsize,
    struct ucred *cred, struct buf **bpp);
int bwrite(struct buf *bp);
void bdwrite(struct buf *bp);
void bawrite(struct buf *bp);
void bdirty(struct buf *bp);
void brelse(struct buf *bp);
void bremfree(struct buf *bp);
int biowait(struct buf *bp);
void biodone(struct buf *bp);
u_long buf_drain(u_long n);
int count_lock_queue(void);
int buf_syncwait(void);
void vfs_buf_print(struct buf *bp, int full, void (*pr)(const char *, ...));
/* The bwrite operation of vnode vectors: bwrite of the argument record's buffer. */
int vn_bwrite(void *v);

/* Raw device I/O: whole user transfers cut to what the driver takes, moved in place. */
struct uio;
int physio(void (*strategy)(struct buf *), struct buf *bp, dev_t dev, int flags,
    void (*min_phys)(struct buf *), struct uio *uio);
void minphys(struct buf *bp);
struct buf *getphysbuf(void);
void putphysbuf(struct buf *bp);
/* The user pages of a raw transfer mapped into kernel space and back (machine layer). */
void vmapbuf(struct buf *bp, vsize_t len);
void vunmapbuf(struct buf *bp, vsize_t len);

KERNEL_END

#endif
