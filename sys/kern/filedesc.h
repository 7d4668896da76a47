/*
 * Descriptor tables: the system-wide open-file limit, and the set-up of process 0's
 * descriptor table and working-directory record by the start-up.
 */
#ifndef _KERN_FILEDESC_H_
#define _KERN_FILEDESC_H_

#include "kern/cdefs.h"

KERNEL_BEGIN

struct proc;
struct filedesc;
struct cwdinfo;

extern int maxfiles;		/* system-wide open-file limit */

/* Gives process 0 its static descriptor table (filedesc0) and cwdi0. */
void fdinit_proc0(struct proc *p);
void cwdinit_proc0(struct proc *p);

/*
 * What fork asks: a copy of p's table, a fresh one, or p1's shared with p2; the same
 * for the working-directory record.
 */
struct filedesc *fdcopy(struct proc *p);
struct filedesc *fdinit(struct proc *p);
void fdshare(struct proc *p1, struct proc *p2);
struct cwdinfo *cwdinit(struct proc *p);
void cwdshare(struct proc *p1, struct proc *p2);
/* What exit asks: drop p's table (closing all at the last reference) and a record. */
void fdfree(struct proc *p);
void cwdfree(struct cwdinfo *cwdi);
/* What exec asks: release a held descriptor, close the close-on-exec ones, make 0-2 valid. */
int fdrelease(struct proc *p, int fd);
void fdcloseexec(struct proc *p);
int fdcheckstd(struct proc *p);

KERNEL_END

#endif
