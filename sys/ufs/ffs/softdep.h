/*
 * Soft dependencies: the work items that order metadata writes of a fast file system
 * mounted with the soft-dependency flag, their state bits, the soft-dependency lock
 * and the routines the dependency groups call in each other. Every record but newblk
 * begins with a workitem header; lists of workitems are headed singly and linked
 * doubly through that header, so removal needs no search.
 *
 * Files: ffs_softdep.cc (core: pools, lock, semaphores, hashes, work list, start-up),
 * ffs_softdep_alloc.cc (allocation), ffs_softdep_dir.cc (directories),
 * ffs_softdep_io.cc (write initiation and completion, tracking buffers),
 * ffs_softdep_flush.cc (synchronous flushing, clean-up), ffs_softdep_free.cc (freeing).
 */
#ifndef _UFS_FFS_SOFTDEP_H_
#define _UFS_FFS_SOFTDEP_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/pool.h"

KERNEL_BEGIN

struct mount;
struct ufsmount;
struct vnode;
struct inode;
struct proc;
struct ucred;
struct superblock;
struct malloc_type;

/* Work-item type codes; they index softdep_typenames. */
constexpr uint16_t D_PAGEDEP = 1;
constexpr uint16_t D_INODEDEP = 2;
constexpr uint16_t D_NEWBLK = 3;
constexpr uint16_t D_BMSAFEMAP = 4;
constexpr uint16_t D_ALLOCDIRECT = 5;
constexpr uint16_t D_INDIRDEP = 6;
constexpr uint16_t D_ALLOCINDIR = 7;
constexpr uint16_t D_FREEFRAG = 8;
constexpr uint16_t D_FREEBLKS = 9;
constexpr uint16_t D_FREEFILE = 10;
constexpr uint16_t D_DIRADD = 11;
constexpr uint16_t D_MKDIR = 12;
constexpr uint16_t D_DIRREM = 13;
constexpr uint16_t D_NEWDIRBLK = 14;
constexpr uint16_t D_LAST = D_NEWDIRBLK;

extern const char *const softdep_typenames[D_LAST + 1];
/* A type's name, or "???" beyond the table. */
inline const char *
softdep_typename(unsigned type)
{
	return type <= D_LAST ? softdep_typenames[type] : "???";
}

/* State bits of wi_state, shared by all types. */
constexpr uint32_t ATTACHED = 0x1;
constexpr uint32_t ROLLEDBACK = 0x2;
constexpr uint32_t SELFDONE = 0x4;
constexpr uint32_t DEPSDONE = 0x8;
constexpr uint32_t MKDIR_PARENT = 0x10;
constexpr uint32_t MKDIR_BODY = 0x20;
constexpr uint32_t DIRREM_DIR = 0x40;
constexpr uint32_t DIRCHANGE = 0x80;
constexpr uint32_t DOOMED = 0x100;
constexpr uint32_t WRITING = 0x200;
constexpr uint32_t BLOCKS_COUNTED = 0x400;
constexpr uint32_t FRESHDIRBLK = 0x800;
/* A pagedep whose complete entries may already be in the live block, or not yet. */
constexpr uint32_t PENDINGLIVE = 0x1000;
constexpr uint32_t PTR32 = 0x2000;
constexpr uint32_t ONLIST = 0x8000;
constexpr uint32_t ALLDONE = ATTACHED | SELFDONE | DEPSDONE;

/* Creation flag of the three lookups. */
constexpr int DEPALLOC = 0x1;

/* Number of diradd lists of a pagedep: entry offset / 4 mod this. */
constexpr int DAHASHSZ = 5;
inline int dirhash_of(int32_t off) { return (off >> 2) % DAHASHSZ; }

/* Chains of page-cache tracking buffers. */
constexpr int PCBPHASHSZ = 1024;

/* Request types of request_cleanup. */
constexpr int FLUSH_INODES = 1;
constexpr int FLUSH_REMOVE = 2;

/* Write-wait flags of the flushing routines. */
constexpr int SD_WAIT = 1;
constexpr int SD_NOWAIT = 2;

struct workitem {
	struct workitem		*wi_next;
	struct workitem		**wi_prev;	/* address of the previous item's wi_next */
	uint16_t		wi_type;
	uint32_t		wi_state;
};
typedef ListHead<workitem> workhead;

struct pagedep;
struct inodedep;
struct newblk;
struct bmsafemap;
struct allocdirect;
struct indirdep;
struct allocindir;
struct freefrag;
struct freeblks;
struct freefile;
struct diradd;
struct mkdir;
struct dirrem;
struct newdirblk;

struct pagedep {
	struct workitem		pg_item;
	ListEntry<pagedep>	pg_hash;
	struct mount		*pg_mount;
	ino_t			pg_inum;
	int64_t			pg_lbn;
	ListHead<dirrem>	pg_dirrems;
	ListHead<diradd>	pg_diradds[DAHASHSZ];
	ListHead<diradd>	pg_pending;	/* inode written, entry not yet */
};

struct inodedep {
	struct workitem		id_item;
	ListEntry<inodedep>	id_hash;
	struct superblock	*id_fsp;
	ino_t			id_inum;
	int32_t			id_linkdelta;	/* link count minus effective link count */
	ListEntry<inodedep>	id_mapdeps;	/* in a bmsafemap's sm_inodes */
	struct buf		*id_mapbuf;	/* group buffer of the inode's bit */
	int64_t			id_prevsize;	/* size to put back after a rollback; -1 none */
	workhead		id_dirpending;	/* diradds naming it, block unwritten */
	workhead		id_afterwrite;	/* run when the inode block is written */
	workhead		id_afterinode;	/* moved to id_afterwrite at the next update */
	TailQHead<allocdirect>	id_inoupdt;	/* covered by an inode update */
	TailQHead<allocdirect>	id_newinoupdt;	/* newer */
	void			*id_savedino1;	/* on-disk copy while written zeroed */
};

/* No workitem header: a newblk goes straight back to its pool. */
struct newblk {
	ListEntry<newblk>	nb_chain;
	struct superblock	*nb_fsp;
	int64_t			nb_blkno;
	int32_t			nb_flags;	/* 0 or DEPSDONE */
	ListEntry<newblk>	nb_maplink;
	struct bmsafemap	*nb_map;
};

struct bmsafemap {
	struct workitem		sm_item;
	struct buf		*sm_cgbuf;
	ListHead<allocdirect>	sm_directs;	/* through ad_maplink */
	ListHead<allocindir>	sm_indirs;	/* through ai_maplink */
	ListHead<inodedep>	sm_inodes;	/* through id_mapdeps */
	ListHead<newblk>	sm_newblks;	/* through nb_maplink */
};

struct allocdirect {
	struct workitem		ad_item;
	TailQEntry<allocdirect>	ad_link;	/* in id_inoupdt or id_newinoupdt */
	int64_t			ad_blkidx;	/* 0-11 direct, 12-14 indirect level 0-2 */
	int64_t			ad_newbno;
	int64_t			ad_oldbno;
	int32_t			ad_newlen;
	int32_t			ad_oldlen;
	ListEntry<allocdirect>	ad_maplink;
	struct buf		*ad_mapbuf;	/* none once DEPSDONE */
	struct inodedep		*ad_inode;
	struct freefrag		*ad_fragfree;
	workhead		ad_dirblks;	/* newdirblk */
};

struct indirdep {
	struct workitem		ir_item;
	caddr_t			ir_realdata;	/* the buffer's data while the copy is written */
	struct buf		*ir_copybuf;	/* safe copy: only pointers that are safe */
	ListHead<allocindir>	ir_done;	/* completed during a write */
	ListHead<allocindir>	ir_pending;
};

struct allocindir {
	struct workitem		ai_item;
	ListEntry<allocindir>	ai_link;	/* in ir_pending or ir_done */
	int32_t			ai_slot;
	int64_t			ai_newbno;
	int64_t			ai_oldbno;
	struct freefrag		*ai_fragfree;
	struct indirdep		*ai_indir;
	ListEntry<allocindir>	ai_maplink;
	struct buf		*ai_mapbuf;
};

/* ff_item's state word carries the owner's user id, ONLIST masked out. */
struct freefrag {
	struct workitem		ff_item;
	struct mount		*ff_mount;
	struct superblock	*ff_fsp;
	int64_t			ff_bno;
	int32_t			ff_len;
	ino_t			ff_ino;
};

constexpr int SD_NDADDR = 12;
constexpr int SD_NIADDR = 3;

struct freeblks {
	struct workitem		fb_item;
	ino_t			fb_ino;
	uint32_t		fb_owner;
	struct ufsmount		*fb_ump;
	int64_t			fb_oldlen;
	int64_t			fb_newlen;
	int64_t			fb_blkcount;	/* 512-byte units released */
	int64_t			fb_direct[SD_NDADDR];
	int64_t			fb_indirect[SD_NIADDR];
};

struct freefile {
	struct workitem		fx_item;
	uint32_t		fx_filemode;
	ino_t			fx_ino;
	struct vnode		*fx_dev;
	struct superblock	*fx_fsp;
	struct mount		*fx_mount;
};

struct diradd {
	struct workitem		da_item;
	ListEntry<diradd>	da_link;	/* in a pagedep list */
	int32_t			da_off;		/* within the file-system block */
	ino_t			da_ino;
	union {
		struct pagedep	*dau_pagedep;
		struct dirrem	*dau_previous;	/* with DIRCHANGE: the replaced entry */
	}			da_owner;
};

struct mkdir {
	struct workitem		md_item;	/* state exactly MKDIR_BODY or MKDIR_PARENT */
	struct diradd		*md_add;
	struct buf		*md_dirbuf;
	ListEntry<mkdir>	md_link;	/* in mkdirlisthd */
};

struct dirrem {
	struct workitem		dm_item;
	ListEntry<dirrem>	dm_link;	/* in pg_dirrems */
	struct mount		*dm_mount;
	ino_t			dm_ino;
	union {
		struct pagedep	*dmu_pagedep;	/* until the block is written */
		ino_t		dmu_dirinum;	/* then the directory's number */
	}			dm_owner;
};

struct newdirblk {
	struct workitem		db_item;
	struct pagedep		*db_page;
};

struct softdep_sema {
	int		ss_count;	/* holders plus waiters */
	int		ss_holder;	/* process id; -1 free */
	const char	*ss_wmesg;
	int		ss_prio;
	int		ss_timo;
};

/* Records from their headers. */
#define WK_PAGEDEP(wk)		(reinterpret_cast<struct pagedep *>(wk))
#define WK_INODEDEP(wk)		(reinterpret_cast<struct inodedep *>(wk))
#define WK_BMSAFEMAP(wk)	(reinterpret_cast<struct bmsafemap *>(wk))
#define WK_ALLOCDIRECT(wk)	(reinterpret_cast<struct allocdirect *>(wk))
#define WK_INDIRDEP(wk)		(reinterpret_cast<struct indirdep *>(wk))
#define WK_ALLOCINDIR(wk)	(reinterpret_cast<struct allocindir *>(wk))
#define WK_FREEFRAG(wk)		(reinterpret_cast<struct freefrag *>(wk))
#define WK_FREEBLKS(wk)		(reinterpret_cast<struct freeblks *>(wk))
#define WK_FREEFILE(wk)		(reinterpret_cast<struct freefile *>(wk))
#define WK_DIRADD(wk)		(reinterpret_cast<struct diradd *>(wk))
#define WK_MKDIR(wk)		(reinterpret_cast<struct mkdir *>(wk))
#define WK_DIRREM(wk)		(reinterpret_cast<struct dirrem *>(wk))
#define WK_NEWDIRBLK(wk)	(reinterpret_cast<struct newdirblk *>(wk))

/* ---- Core: lock, lists, pools, lookups (ffs_softdep.cc) ---- */

/* The interrupt level saved by the last acquisition of the soft-dependency lock. */
extern int softdep_lock;
/* The process running now (none before the first LWP) and its credentials. */
struct proc *sd_curproc(void);
struct ucred *sd_cred(struct proc *p);

void softdep_acquire(void);
void softdep_release(void);

/* Insert at the head, setting ONLIST; remove, clearing it. */
inline void
worklist_insert(workhead *head, struct workitem *wk)
{
	wk->wi_state |= ONLIST;
	wk->wi_next = head->lh_first;
	if (wk->wi_next != nullptr)
		wk->wi_next->wi_prev = &wk->wi_next;
	head->lh_first = wk;
	wk->wi_prev = &head->lh_first;
}

inline void
worklist_remove(struct workitem *wk)
{
	wk->wi_state &= ~ONLIST;
	if (wk->wi_next != nullptr)
		wk->wi_next->wi_prev = wk->wi_prev;
	*wk->wi_prev = wk->wi_next;
}

/* The global work list: appended at the tail. */
extern struct workitem *worklist_head, *worklist_tail;
extern int worklist_busy, worklist_req;
extern struct proc *worklist_runner;
void add_to_worklist(struct workitem *wk);

/* Released items wait here until softdep_process_worklist gives them back. */
extern workhead softdep_freequeue;
void workitem_free(struct workitem *wk);	/* onto the free queue, at block-I/O level */
void softdep_free(struct workitem *wk, int type);

extern struct pool pagedep_pool, inodedep_pool, newblk_pool, bmsafemap_pool,
    allocdirect_pool, indirdep_pool, allocindir_pool, freefrag_pool, freeblks_pool,
    freefile_pool, diradd_pool, mkdir_pool, dirrem_pool, newdirblk_pool, sdpcpool;

extern struct malloc_type M_PAGEDEP[1], M_INODEDEP[1], M_NEWBLK[1];

extern ListHead<pagedep> *pagedep_hashtbl;
extern u_long pagedep_hash;
extern ListHead<inodedep> *inodedep_hashtbl;
extern u_long inodedep_mask;
extern ListHead<newblk> *newblk_hashtbl;
extern u_long newblk_hash;
extern struct softdep_sema pagedep_sema, inodedep_sema, newblk_sema;

extern long softdep_limit;
extern long inodedep_count;
extern long dirrem_count;

extern ListHead<mkdir> mkdirlisthd;

int pagedep_get(struct inode *ip, int64_t lbn, int flags, struct pagedep **pagedeppp);
int inodedep_get(struct superblock *fs, ino_t inum, int flags, struct inodedep **inodedeppp);
int newblk_get(struct superblock *fs, int64_t newblkno, int flags, struct newblk **newblkpp);

void sema_setup(struct softdep_sema *sema, const char *wmesg, int prio, int timo);
int sema_acquire(struct softdep_sema *sema, int *lock);
void sema_release(struct softdep_sema *sema);

void softdep_report_error(const char *name, int error);

int softdep_process_worklist(struct mount *mp);
void softdep_move_dependencies(struct buf *oldbp, struct buf *newbp);

/* ---- Allocation (ffs_softdep_alloc.cc) ---- */

extern int softdep_lockedbufs;
void free_allocdirect(TailQHead<allocdirect> *adphead, struct allocdirect *adp, int delay);
void allocdirect_merge(TailQHead<allocdirect> *adphead, struct allocdirect *newadp,
    struct allocdirect *oldadp);
void allocindir_free(struct allocindir *aip, struct inodedep *inodedep);
struct freefrag *newfreefrag(struct inode *ip, int64_t blkno, long size);
void handle_workitem_fragment(struct freefrag *freefrag);
void lockedbufs_adjust(struct inode *ip, int delta, bool throttle);

/* ---- Directories (ffs_softdep_dir.cc) ---- */

void handle_workitem_remove(struct dirrem *dirrem);
void free_diradd(struct diradd *dap);
void newdirblk_free(struct newdirblk *db);

/* ---- Write initiation and completion (ffs_softdep_io.cc) ---- */

constexpr size_t EMERGINOBLK_SIZE = 65536;
extern uint8_t emerginoblk[EMERGINOBLK_SIZE];
extern int emerginoblk_inuse;
extern struct buf *emerginoblk_owner;
extern ListHead<buf> pcbphashhead[PCBPHASHSZ];

void softdep_disk_io_initiation(struct buf *bp);
void handle_disk_write_complete(struct buf *bp);
void softdep_pageiodone(struct buf *bp);
struct buf *pcbp_attach(struct inode *ip, int64_t lbn, long size);
struct buf *pcbp_find(struct vnode *vp, int64_t lbn);
void pcbp_unhash_all(struct inode *ip);
void pcbp_release_all(struct inode *ip);
void handle_allocdirect_partdone(struct allocdirect *adp);
void handle_allocindir_partdone(struct allocindir *aip);
void diradd_inode_done(struct diradd *dap, struct inodedep *inodedep);
void inodedep_merge_lists(struct inodedep *inodedep);
/* Frees an inodedep's saved inode copy, from malloc or the emergency area. */
void softdep_free_savedino(struct inodedep *inodedep);

/* ---- Flushing and clean-up (ffs_softdep_flush.cc) ---- */

extern int want_inode_cleanup, want_remove_cleanup, cleanup_waiters;
extern struct callout cleanup_timer;

int softdep_fsync(struct vnode *vp, int flags);
int softdep_check_for_rollback(struct buf *bp, int wantcount);
void softdep_deallocate_dependencies(struct buf *bp);
/* A failed write that stays cached: reported, the file system marked damaged. */
void softdep_write_failed(struct buf *bp);
int request_cleanup(int resource, int islocked);
void clear_remove(struct proc *p);
void clear_inodedeps(struct proc *p);
int inodedep_flush(struct superblock *fs, ino_t inum);
int flush_pagedep_deps(struct vnode *pvp, struct mount *mp, ListHead<diradd> *diraddhdp);
int dirtybuf_take(struct buf **bpp, int waitfor);
void vnode_drain_writes(struct vnode *vp, int islocked);
struct vnode *softdep_findvnode(struct superblock *fs, ino_t inum);

/* ---- Freeing (ffs_softdep_free.cc) ---- */

void deallocate_dependencies(struct buf *bp, struct inodedep *inodedep);
int inodedep_free(struct inodedep *inodedep);
int check_inode_unwritten(struct inodedep *inodedep);
void handle_workitem_freeblocks(struct freeblks *freeblks);
int indir_trunc(struct inode *ip, int64_t dbn, int level, int64_t lbn, int64_t *countp);
void handle_workitem_freefile(struct freefile *freefile);

KERNEL_END

#endif
