/*
 * Processes, process groups and sessions: the process record, the two process lists, the
 * pid table that maps ids to processes and groups, and the process-list lock.
 *
 * Locking: the lists, the pid table and group membership change only under the
 * process-list write lock (ipl_high, because interrupt code looks processes up); the read
 * lock is empty on this uniprocessor kernel. Allocations that may sleep are made before
 * the write lock is taken.
 */
#ifndef _KERN_PROC_H_
#define _KERN_PROC_H_

#include "kern/cred.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/queue.h"
#include "kern/malloc.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/types.h"
#include "machine/proc.h"

KERNEL_BEGIN

struct emul;
struct execsw;
struct filedesc;
struct cwdinfo;
struct ksiginfo;
struct knote;
struct plimit;
struct pool;
struct pstats;
struct ptimer_table;
struct ras;
struct rusage;
struct sadata;
struct session;
struct sigacts;
struct tty;
struct vmspace;
struct vnode;

/*
 * The tick counters sit at word alignment inside fork's zeroed range, which begins on a
 * word boundary; the statistics clock updates them at ipl_high.
 */
typedef uint64_t proc_ticks_t __attribute__((aligned(4)));

/*
 * The range fork clears: p_nlwps up to the first half of the signal state. Declared
 * once; proc embeds it both as the named record p_startzero and field by field.
 */
#define PROC_STARTZERO_FIELDS						\
	int		p_nlwps;	/* LWPs on p_lwps, zombies included */	\
	int		p_nrlwps;	/* runnable or running */		\
	int		p_nzlwps;	/* zombie LWPs */			\
	int		p_nlwpid;	/* last LWP id issued */		\
	u_int		p_nstopchild;	/* stopped or zombie children */	\
	struct sadata	*p_sa;		/* scheduler activations, or null */	\
	u_int		p_estcpu;	/* decayed CPU-usage estimate */	\
	int		p_cpticks;	/* statclock ticks this second */	\
	fixpt_t		p_pctcpu;	/* percent CPU, scale 2048 */		\
	struct proc	*p_opptr;	/* parent while traced */		\
	struct ptimer_table *p_timers;	/* POSIX and interval timers */		\
	struct timeval	p_rtime;	/* total run time */			\
	proc_ticks_t	p_uticks;	/* statclock ticks in user mode */	\
	proc_ticks_t	p_sticks;	/* in system mode */			\
	proc_ticks_t	p_iticks;	/* in interrupts */			\
	int		p_traceflag;	/* kernel-trace flags */		\
	void		*p_tracep;	/* kernel-trace sink */			\
	struct vnode	*p_textvp;	/* the executable */			\
	const struct emul *p_emul;	/* emulation of the running program */	\
	void		(*p_userret)(struct lwp *, void *);			\
	void		*p_userret_arg;						\
	const struct execsw *p_execsw;	/* format of the running image */	\
	SListHead<struct knote> p_klist;	/* kqueue notes on the process */	\
	/* Signal state, first half. */						\
	sigset_t	ps_siglist;	/* pending */				\
	u_char		ps_sigcheck;	/* a signal may be deliverable */	\
	struct ksiginfo	*ps_sigwaited;	/* sigtimedwait caller's record */	\
	const sigset_t	*ps_sigwait;	/* the set it waits for */		\
	TailQHead<ksiginfo> ps_siginfo;	/* queued signal information */

/* The range fork copies: the second half of the signal state up to p_psnenv. */
#define PROC_STARTCOPY_FIELDS						\
	stack_t		ps_sigstk;	/* alternate stack */			\
	sigset_t	ps_oldmask;	/* saved by sigsuspend */		\
	int		ps_flags;	/* SAS_OLDMASK */			\
	int		ps_signo;	/* last trap signal */			\
	int		ps_code;	/* its trap code */			\
	int		ps_lwp;		/* the LWP that took it */		\
	uint32_t	ps_sigcode;	/* user address of the trampoline */	\
	sigset_t	ps_sigmask;	/* blocked */				\
	sigset_t	ps_sigignore;	/* ignored */				\
	sigset_t	ps_sigcatch;	/* caught */				\
	u_char		p_nice;		/* nice + NZERO, 0..40 */		\
	char		p_comm[MAXCOMLEN + 1];					\
	struct pgrp	*p_pgrp;						\
	uint32_t	p_psstr;	/* user address of the string locations */ \
	int		p_psargv;	/* offsets in it */			\
	int		p_psnargv;						\
	int		p_psenv;						\
	int		p_psnenv;

struct proc_startzero { PROC_STARTZERO_FIELDS };
struct proc_startcopy { PROC_STARTCOPY_FIELDS };

struct proc {
	ListEntry<proc>	p_list;		/* on allproc or zombproc */
	struct pcred	*p_cred;
	struct filedesc	*p_fd;
	struct cwdinfo	*p_cwdi;
	struct pstats	*p_stats;
	struct plimit	*p_limit;	/* shared until changed */
	struct vmspace	*p_vmspace;
	struct sigacts	*p_sigacts;
	int		p_exitsig;	/* signal to the parent at exit, 0 = none */
	int		p_flag;
	u_char		p_stat;
	pid_t		p_pid;
	ListEntry<proc>	p_pglist;	/* on the group's member list */
	struct proc	*p_pptr;	/* parent */
	ListEntry<proc>	p_sibling;	/* on the parent's child list */
	ListHead<proc>	p_children;
	ListHead<lwp>	p_lwps;
	ListHead<ras>	p_raslist;	/* restartable atomic sequences */
	union {
		struct proc_startzero p_startzero;
		struct { PROC_STARTZERO_FIELDS };
	};
	union {
		struct proc_startcopy p_startcopy;
		struct { PROC_STARTCOPY_FIELDS };
	};
	uint16_t	p_xstat;	/* exit status or stop signal */
	uint16_t	p_acflag;	/* AFORK, ASU */
	struct rusage	*p_ru;		/* usage saved at exit */
	struct mdproc	p_md;
};

#define SAS_OLDMASK	0x1	/* ps_oldmask is valid */

/* p_acflag */
#define AFORK		0x1	/* forked, not exec'ed */
#define ASU		0x2	/* used super-user rights */
#define ACORE		0x8	/* dumped core */
#define AXSIG		0x10	/* killed by a signal */

/* p_stat */
#define SIDL		1	/* being created or freed */
#define SACTIVE		2
#define SSTOP		4
#define SZOMB		5

/* p_flag */
#define P_ADVLOCK	0x00000001	/* has set a byte-range lock */
#define P_CONTROLT	0x00000002	/* has a controlling terminal */
#define P_NOCLDSTOP	0x00000008	/* no SIGCHLD when a child stops */
#define P_PPWAIT	0x00000010	/* parent waits for exec or exit (vfork) */
#define P_PROFIL	0x00000020
#define P_SUGID		0x00000100	/* credentials changed since the last exec */
#define P_SYSTEM	0x00000200	/* process 0 and kernel threads */
#define P_SA		0x00000400
#define P_TRACED	0x00000800
#define P_WAITED	0x00001000	/* stop already reported */
#define P_WEXIT		0x00002000
#define P_EXEC		0x00004000	/* exec'ed since fork */
#define P_OWEUPC	0x00008000
#define P_FSTRACE	0x00010000
#define P_NOCLDWAIT	0x00020000	/* children go to init at exit */
#define P_INEXEC	0x00100000
#define P_CHTRACED	0x00400000
#define P_STOPFORK	0x00800000
#define P_STOPEXEC	0x01000000
#define P_STOPEXIT	0x02000000
#define P_REAPING	0x04000000	/* a waiter is collecting this zombie */
#define P_MARKER	0x80000000	/* a list marker, not a process */

#define NZERO		20		/* p_nice of a normal process */

#ifndef VORLIX_HOST
static_assert(sizeof(struct proc) == 384, "proc is 384 bytes");
static_assert(__builtin_offsetof(struct proc, p_nlwps) == 84, "fork's zeroed range");
static_assert(__builtin_offsetof(struct proc, p_uticks) == 136, "p_uticks");
static_assert(__builtin_offsetof(struct proc, ps_siglist) == 192, "signal state");
static_assert(__builtin_offsetof(struct proc, ps_sigstk) == 228, "fork's copied range");
static_assert(__builtin_offsetof(struct proc, p_nice) == 324, "p_nice");
static_assert(__builtin_offsetof(struct proc, p_comm) == 325, "p_comm");
static_assert(__builtin_offsetof(struct proc, p_pgrp) == 344, "p_pgrp");
static_assert(__builtin_offsetof(struct proc, p_md) == 376, "p_md");
#endif

struct pgrp {
	ListHead<proc>	pg_members;
	struct session	*pg_session;
	pid_t		pg_id;
	int		pg_jobc;	/* members with a parent in another group of the session */
};

struct session {
	int		s_count;	/* groups plus holds */
	int		s_flags;
	struct proc	*s_leader;	/* null after it exits */
	struct vnode	*s_ttyvp;	/* controlling terminal's vnode */
	struct tty	*s_ttyp;	/* controlling terminal */
	char		s_login[MAXLOGNAME];	/* not necessarily NUL-terminated */
	pid_t		s_sid;		/* the leader's pid */
};
#define S_LOGIN_SET	0x1

/* Process lists: the constant table walked by code that scans every process. */
struct proclist_desc {
	ListHead<proc>	*pd_list;
};
extern ListHead<proc> allproc;
extern ListHead<proc> zombproc;
extern const struct proclist_desc proclists[];

/*
 * The pid table: slot id & pid_tbl_mask. pt_proc holds the process (even value) or a
 * free entry 2n + 1 whose n carries the next free slot under the mask and the slot's
 * generation above it; pt_pgrp holds the group whose id maps here, keeping the id
 * reserved while the group lives.
 */
struct pid_table {
	uintptr_t	pt_slot;
	struct pgrp	*pt_pgrp;
};
constexpr pid_t PID_MAX = 30000;
constexpr u_int LINK_EMPTY = (PID_MAX + 32) & ~31u;	/* 30016 */
static_assert(LINK_EMPTY == 30016, "first generation of every free slot");

extern struct pid_table *pid_table;
extern u_int pid_tbl_mask;
extern pid_t pid_max;
extern u_int pid_alloc_lim;
extern u_int pid_alloc_cnt;
extern u_int next_free_pt;
extern u_int last_free_pt;

MALLOC_DECLARE(M_PROC);		/* "proc" */

/*
 * The scheduler: whether the running LWP has been asked to yield (a second round-robin
 * tick passed), and the involuntary yield.
 */
bool sched_should_yield(void);
void preempt(int more);

extern int maxproc;		/* system-wide process limit */
extern int nprocs;		/* processes in existence */
extern struct proc proc0;
extern struct pgrp pgrp0;
extern struct session session0;
extern struct pool proc_pool;		/* "procpl" */
extern struct pool pgrp_pool;		/* "pgrppl" */
extern struct pool session_pool;	/* "sessionpl" */

/* p_find / pg_find flags */
#define PFIND_ZOMBIE		0x1
#define PFIND_LOCKED		0x2
#define PFIND_UNLOCK_FAIL	0x4
#define PFIND_UNLOCK_OK		0x8
#define PFIND_UNLOCK		(PFIND_UNLOCK_FAIL | PFIND_UNLOCK_OK)

void procinit(void);
void proc0_insert(struct proc *p, struct lwp *l, struct pgrp *pg, struct session *sess);
struct proc *proc_alloc(void);
void proc_free_mem(struct proc *p);
struct proc *p_find(pid_t pid, u_int flags);
struct pgrp *pg_find(pid_t pgid, u_int flags);
int pgid_in_session(struct proc *p, pid_t pgid);
int inferior(struct proc *p, struct proc *q);
int enterpgrp(struct proc *p, pid_t pgid, int mksess);
int leavepgrp(struct proc *p);
void pg_delete(pid_t pgid);
void sessdelete(struct session *ss);
void fixjobc(struct proc *p, struct pgrp *pgrp, int entering);
void p_sugid(struct proc *p);
void proclist_lock_read(void);
void proclist_unlock_read(void);
int proclist_lock_write(void);
void proclist_unlock_write(int s);
int proclist_foreach_call(ListHead<proc> *list, int (*fn)(struct proc *, void *), void *arg);
void pidtbl_dump(void);

/* The session of a process (through its group). */
inline struct session *
proc_session(const struct proc *p)
{
	return p->p_pgrp->pg_session;
}
#define SESS_LEADER(p)	(proc_session(p)->s_leader == (p))

/* Ends the process of l with wait status rv; l's other LWPs are made to exit first. */
[[noreturn]] void exit1(struct lwp *l, int rv);
/* Makes every LWP of l's process but l exit, and collects them. */
void exit_lwps(struct lwp *l);
/* The user-return hook of an exiting process: the LWP passing through it exits. */
void lwp_exit_userret(struct lwp *l, void *arg);
/* The signal information an exiting p sends its parent. */
void exit_siginfo(struct proc *p, struct ksiginfo *ksi);
extern int debug_exit;		/* prints the steps of exit */
/* Gives child to parent (process-list write lock held); 0. */
int proc_reparent(struct proc *child, struct proc *parent);

/* What the process code asks of the scheduler. */
void resetprocpriority(struct proc *p);	/* after a nice change; at ipl_high */
/* How long the LWP now on the processor has run since it was switched to. */
void sched_oncpu_time(const struct lwp *l, struct timeval *tv);

/*
 * What the process code asks of the terminal layer: the terminal's foreground group and
 * session, clearing them, and waiting for its output to drain.
 */
struct pgrp *tty_pgrp(const struct tty *tp);
struct session *tty_session(const struct tty *tp);
void tty_clear_pgrp(struct tty *tp);
void tty_clear_session(struct tty *tp);
int ttywait(struct tty *tp);

/* The identity system calls. */
struct sys_getpgid_args { pid_t pid; };
struct sys_getsid_args { pid_t pid; };
struct sys_setpgid_args { pid_t pid; pid_t pgid; };
struct sys___getlogin_args { uaddr32_t namebuf; uint32_t namelen; };
struct sys___setlogin_args { uaddr32_t namebuf; };
int sys_getpid(struct lwp *l, const void *v, register_t *retval);
int sys_getpid_with_ppid(struct lwp *l, const void *v, register_t *retval);
int sys_getppid(struct lwp *l, const void *v, register_t *retval);
int sys_getpgrp(struct lwp *l, const void *v, register_t *retval);
int sys_getpgid(struct lwp *l, const void *v, register_t *retval);
int sys_getsid(struct lwp *l, const void *v, register_t *retval);
int sys_setsid(struct lwp *l, const void *v, register_t *retval);
int sys_setpgid(struct lwp *l, const void *v, register_t *retval);
int sys___getlogin(struct lwp *l, const void *v, register_t *retval);
int sys___setlogin(struct lwp *l, const void *v, register_t *retval);

/* Process 0's set-up by main, in its steps. */
void proc0_init(void);
void proc0_limits(void);
void proc0_stats(void);

/* Process 1 and the start-up's process steps. */
extern int start_init_exec;		/* set by main to let process 1 run its program */
void initproc_start(void *arg);		/* process 1's kernel half; arg its LWP */
/* Whether a path of len bytes and its vector fit process 1's argument page. */
bool init_path_fits(size_t len, bool single);
void check_console_node(struct proc *p);	/* warns when "/dev/console" is missing */
extern const char *const initpaths[];	/* tried in turn; null-terminated */
void fork_init(void);
void stamp_processes(void);		/* start times and run periods from the set clock */

KERNEL_END

#endif
