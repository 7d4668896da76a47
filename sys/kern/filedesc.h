/*
 * Descriptor tables and working-directory records. A table maps descriptors to open
 * files; it embeds 20 slots and bitmaps for 1024 so that small processes allocate
 * nothing. Tables change only in process context, by threads of the owning processes.
 *
 * Invariants: a slot is reserved exactly when its fd_usedmap bit is set; a fd_fullmap bit
 * is set exactly when its fd_usedmap word is all ones; fd_lastfile is the highest
 * reserved slot (-1 for none); no free slot lies below fd_freehint. A reserved slot may
 * hold a null pointer while its file is being made.
 */
#ifndef _KERN_FILEDESC_H_
#define _KERN_FILEDESC_H_

#include "kern/types.h"

KERNEL_BEGIN

struct file;
struct knote;
struct lwp;
struct proc;
struct vnode;
struct fileops;
struct cdevsw;

/* The descriptor device: opening minor N duplicates descriptor N. */
extern const struct cdevsw filedesc_cdevsw;

constexpr int NDFILE = 20;		/* embedded slots */
constexpr int NDENTRIES = 32;		/* slots per bitmap word */
constexpr int NDENTRYSHIFT = 5;
constexpr int NDEXTENT = 50;		/* first growth */
constexpr int NDUSEDWORDS = 32;		/* embedded fd_usedmap words: 1024 slots */

constexpr uint8_t SLOT_CLOSEEXEC = 0x1;

struct filedesc {
	struct file	**fd_ofiles;
	uint8_t		*fd_slotflags;
	int		fd_nslots;
	uint32_t	*fd_fullmap;	/* one bit per full fd_usedmap word */
	uint32_t	*fd_usedmap;	/* one bit per reserved slot */
	int		fd_lastfile;
	int		fd_freehint;
	int		fd_refcount;	/* processes sharing the table */
	int		fd_knsize;	/* -1 until the first kqueue */
	struct knote	**fd_knlists;	/* by descriptor */
	u_long		fd_knhmask;	/* 0 while there is no hash */
	struct knote	**fd_knhtable;	/* other identifiers */
	uint32_t	fd_lock;	/* simple lock word (uniprocessor) */
};

/* What the "fdescpl" pool hands out: the table with its embedded room. */
struct filedesc0 {
	struct filedesc	fd_fd;
	struct file	*fd_dfiles[NDFILE];
	uint8_t		fd_dfileflags[NDFILE];
	uint32_t	fd_dfullmap[1];
	uint32_t	fd_dusedmap[NDUSEDWORDS];
};

struct cwdinfo {
	struct vnode	*cwdi_curdir;	/* referenced; null before the root mount */
	struct vnode	*cwdi_rootdir;	/* referenced, or null */
	uint16_t	cwdi_umask;
	uint16_t	cwdi_refcount;
};

extern struct filedesc0 filedesc0;
extern struct cwdinfo cwdi0;
extern int cmask;			/* process 0's file-creation mask */
extern struct pool filedesc0_pool;	/* "fdescpl" */
extern struct pool cwdi_pool;		/* "cwdipl" */

/* The start-up: the pools, and process 0's table and record. */
void filedesc_init(void);
void fdinit_proc0(struct proc *p);
void cwdinit_proc0(struct proc *p);

/* Slots. */
struct file *fd_getfile(struct filedesc *fdp, int fd);
int fdalloc(struct proc *p, int want, int *result);
void fdexpand(struct proc *p);
int fdavail(struct proc *p, int n);
void fdremove(struct filedesc *fdp, int fd);
int fdrelease(struct proc *p, int fd);
int finishdup(struct proc *p, int old, int new_fd, register_t *retval);
int find_last_set(struct filedesc *fdp, int last);

/* Table life. */
void fdinit1(struct filedesc0 *newfdp);
struct filedesc *fdinit(struct proc *p);
void fdshare(struct proc *p1, struct proc *p2);
struct filedesc *fdcopy(struct proc *p);
void fdunshare(struct proc *p);
void fdclear(struct proc *p);
void fdfree(struct proc *p);
void fdcloseexec(struct proc *p);
int fdcheckstd(struct proc *p);

/* Working-directory records. */
struct cwdinfo *cwdinit(struct proc *p);
void cwdshare(struct proc *p1, struct proc *p2);
void cwdunshare(struct proc *p);
void cwdfree(struct cwdinfo *cwdi);

/* The descriptor device and cloning opens. */
int filedescopen(dev_t dev, int mode, int type, struct lwp *l);
int dupfdopen(struct proc *p, int indx, int dfd, int mode, int error);
int fdclone(struct proc *p, struct file *fp, int fd, int flag, const struct fileops *fops,
    void *data);

/* File-specific fcntl commands (bit 31). */
int fcntl_forfs(int fd, struct proc *p, int cmd, void *arg);

/* The soft descriptor limit, capped by maxfiles. */
int fd_limit(const struct proc *p);

KERNEL_END

#endif
