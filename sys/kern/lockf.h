/*
 * Advisory byte-range locks: process-owned (fcntl) and open-file-owned (flock) locks of a
 * file, kept as one list per file ordered by start, with the requests that wait on them.
 */
#ifndef _KERN_LOCKF_H_
#define _KERN_LOCKF_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/pool.h"

KERNEL_BEGIN

struct lwp;
struct simplelock;
struct vop_advlock_args;

struct lockf {
	int16_t		lf_style;	/* ADV_WAIT, ADV_FLOCK, ADV_POSIX */
	int16_t		lf_kind;	/* F_RDLCK, F_UNLCK, F_WRLCK */
	off_t		lf_start;	/* first byte */
	off_t		lf_end;		/* last byte; -1: to the end of the file */
	void		*lf_owner;	/* the process (ADV_POSIX) or the open file (ADV_FLOCK) */
	struct lwp	*lf_waiter;	/* the requesting thread while it waits */
	struct lockf	**lf_list;	/* the file's list head */
	struct lockf	*lf_next;	/* granted: next on the list; waiting: the lock waited on */
	TailQHead<lockf> lf_waiters;	/* requests waiting on this lock */
	TailQEntry<lockf> lf_waitlink;	/* on the waited-on lock's lf_waiters */
};

extern struct pool lockfpool;	/* "lockfpl" */
extern int maxlockdepth;	/* waits followed by the deadlock search */

/* Wait message of a blocked lock request (the deadlock search looks for it). */
extern const char lockf_wmesg[];

/*
 * The advisory-lock operation of a file system: head is the list kept in its in-memory
 * node, size the file's current size (for whence 2).
 */
int lf_advlock(struct vop_advlock_args *ap, void **head, off_t size);

/*
 * The vnode layer's request (never a user's) when it cleans a file: every lock of the list
 * goes, and each waiting request ends with EBADF without touching the list again.
 */
constexpr int F_LOCKOP_PURGE = 0x100;
void lf_purge(void **head);

/* Overlap cases of lf_findoverlap. */
constexpr int LF_NOOVERLAP = 0;
constexpr int LF_SAME = 1;		/* exactly the request's range */
constexpr int LF_CONTAINS = 2;		/* the lock contains the request */
constexpr int LF_CONTAINED = 3;		/* the request contains the lock */
constexpr int LF_STARTSBEFORE = 4;	/* the lock starts before and reaches the request */
constexpr int LF_ENDSAFTER = 5;		/* the lock starts inside and ends after */
/* which owners lf_findoverlap looks at */
constexpr int LF_SELF = 1;
constexpr int LF_OTHERS = 2;

int lf_findoverlap(struct lockf *lf, struct lockf *lock, int which, struct lockf ***prev,
    struct lockf **overlap);
struct lockf *lf_find_block(struct lockf *lock);

KERNEL_END

#endif
