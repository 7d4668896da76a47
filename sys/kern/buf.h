/*
 * The buffer-cache buffer and block-I/O request record. Disk drivers queue it by its
 * driver-queue link; the buffer cache keeps it on its free list.
 */
#ifndef _KERN_BUF_H_
#define _KERN_BUF_H_

#include "kern/types.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct proc;
struct vnode;
struct ucred;
struct worklist;

struct buf {
	TailQEntry<buf>		b_actq;		/* driver queue; first, as the queues expect */
	TailQEntry<buf>		b_freelist;	/* buffer-cache free list */
	int			b_flags;
	int			b_error;	/* error number when B_ERROR */
	long			b_bufsize;	/* allocated size of the data */
	int			b_bcount;	/* bytes to transfer */
	int			b_resid;	/* bytes not transferred */
	dev_t			b_dev;
	caddr_t			b_data;
	daddr_t			b_blkno;	/* block in 512-byte units */
	daddr_t			b_rawblkno;	/* whole-disk block, for sorting */
	void			(*b_iodone)(struct buf *);
	struct proc		*b_proc;	/* owner */
	struct vnode		*b_vp;
	int			b_ioprio;	/* I/O priority */
	void			*b_private;	/* master buffer of a split transfer */
	ListHead<worklist>	b_dep;		/* soft-dependency work items */
	ListEntry<buf>		b_vnbufs;	/* vnode buffer list; le_prev NOLIST off it */
	daddr_t			b_lblkno;	/* logical block within the vnode */
};

/* The vnode-list back-pointer of a buffer on no vnode list. */
#define NOLIST	(reinterpret_cast<struct buf **>(0x87654321))

/* While a buffer waits in a queue sorted by cylinder, the residual count holds it. */
#define b_cylinder	b_resid

/* b_flags */
#define B_AGE		0x00000001
#define B_ASYNC		0x00000004
#define B_BUSY		0x00000010
#define B_CALL		0x00000040	/* call b_iodone on completion */
#define B_DELWRI	0x00000080	/* delayed write: dirty */
#define B_DONE		0x00000200	/* transfer finished; contents valid */
#define B_ERROR		0x00000800
#define B_INVAL		0x00002000	/* contents invalid: do not cache */
#define B_NOCACHE	0x00008000
#define B_READ		0x00100000
#define B_WANTED	0x00800000	/* a thread waits for it */
#define B_VFLUSH	0x04000000	/* being flushed while on its free queue */
#define B_WRITE		0x00000000

void biodone(struct buf *bp);
int biowait(struct buf *bp);
struct buf *geteblk(int size);
/* Release, synchronous write and asynchronous write (owner: the buffer cache). */
void brelse(struct buf *bp);
int bwrite(struct buf *bp);
void bawrite(struct buf *bp);
struct buf *getblk(struct vnode *vp, daddr_t blkno, int size, int slpflag, int slptimeo);
int bread(struct vnode *vp, daddr_t blkno, int size, struct ucred *cred, struct buf **bpp);
void bdwrite(struct buf *bp);
int vn_bwrite(void *v);

/* Sizing of the cache: bytes it may hold, and the address-space limit (EINVAL below 0x70000). */
extern int bufpages, bufcache;
extern u_long bufmem_valimit;
u_long buf_memcalc(void);
/* Trims the cache by about n bytes; the bytes freed. */
u_long buf_drain(u_long n);
int buf_setvalimit(u_long limit);

KERNEL_END

#endif
