/*
 * The lock manager: long-term shared/exclusive locks that may be held across sleeps
 * (sleep locks), or taken at splhigh by busy-waiting (spin locks, LK_SPIN).
 *
 * One CPU, no kernel preemption: the interlock is empty; a request runs alone between
 * sleeps except for interrupt handlers, and a spin-lock request runs at splhigh.
 */
#ifndef _KERN_LOCK_H_
#define _KERN_LOCK_H_

#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct simplelock;

/* Request types (low 4 bits of the request word). */
#define LK_TYPE_MASK		0x0000000f
#define LK_REQ_SHARED		0x00000001
#define LK_REQ_EXCLUSIVE	0x00000002
#define LK_REQ_UPGRADE		0x00000003
#define LK_REQ_EXCLUPGRADE	0x00000004
#define LK_REQ_DOWNGRADE	0x00000005
#define LK_REQ_RELEASE		0x00000006
#define LK_REQ_DRAIN		0x00000007

/* Options. */
#define LK_OPT_NOWAIT		0x00000010	/* EBUSY instead of waiting */
#define LK_OPT_SLEEPFAIL	0x00000020	/* ENOLCK after any sleep */
#define LK_OPT_CANRECURSE	0x00000040
#define LK_OPT_REENABLE		0x00000080	/* a drain's release leaves the lock usable */
#define LK_OPT_INTERLOCK	0x00010000	/* accepted and ignored */
#define LK_RETRY		0x00020000	/* callers only; never reaches lockmgr */
#define LK_OPT_SETRECURSE	0x00100000
#define LK_OPT_RECURSEFAIL	0x00200000	/* EDEADLK instead of panic */
#define LK_SPIN			0x00400000

/* State bits. */
#define LK_ST_WANTUPGRADE	0x00000100
#define LK_ST_WANTEXCL		0x00000200
#define LK_ST_HAVEEXCL		0x00000400
#define LK_WAITDRAIN		0x00000800
#define LK_ST_DRAINING		0x00004000
#define LK_ST_DRAINED		0x00008000
#define LK_ST_SHARED		0x00040000
#define LK_WAIT_NONZERO		0x00080000

/* The options a lock keeps for all its requests. */
#define LK_EXTFLG_MASK		0x00700070

/* lockstatus results. */
#define LK_HELD_OTHER		8

/* Holder values. */
#define LK_NOPROC		((pid_t)-1)
#define LK_KERNPROC		((pid_t)-2)	/* requests with no process context */
#define LK_NOCPU		((pid_t)-1)

struct lock {
	int		lk_interlock;		/* 0, untouched on one CPU */
	uint32_t	lk_flags;		/* options and state */
	int		lk_sharecount;
	uint16_t	lk_exclusivecount;	/* recursion depth of the holder */
	uint16_t	lk_recurselevel;	/* count at and above which recursion is allowed */
	int		lk_waitcount;		/* waiters, not counting a drainer */
	const char	*lk_wmesg;		/* sleep message, or a spin lock's name */
	pid_t		lk_lockholder;		/* pid, or a spin lock's CPU */
	lwpid_t		lk_locklwp;		/* LWP id of a sleep lock's holder */
	int		lk_prio;		/* ltsleep priority (sleep locks) */
	int		lk_timo;		/* ltsleep ticks (sleep locks) */
	struct lock	*lk_newlock;		/* set during transferlockers */
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct lock) == 44, "lock is 44 bytes on the board");
#endif

extern unsigned long spin_locks;	/* spin-lock holds of the CPU */

void lockinit(struct lock *lkp, int prio, const char *wmesg, int timo, int flags);
int lockmgr(struct lock *lkp, unsigned int flags, struct simplelock *interlkp);
int lockstatus(struct lock *lkp);
void transferlockers(struct lock *from, struct lock *to);
void lockmgr_printinfo(struct lock *lkp);
void spinlock_switchcheck(void);
int spinlock_release_all(struct lock *lkp);
void spinlock_acquire_count(struct lock *lkp, int count);

/*
 * What the lock manager needs of an LWP; the process subsystem supplies these.
 */
pid_t lwp_lock_pid(const struct lwp *l);	/* the LWP's process id */
lwpid_t lwp_lock_lid(const struct lwp *l);	/* the LWP's id */
void lwp_lock_count(struct lwp *l, int delta);	/* adjust its count of held sleep locks */
struct lwp *lwp_lock_lwp0(void);		/* lwp0, for requests during shutdown */
extern int doing_shutdown;			/* set by panic and the shutdown path */

KERNEL_END

#endif
