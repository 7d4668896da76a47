/*
 * Resource limits (plimit, shared until one sharer changes a limit), usage statistics
 * (pstats with the rusage records), and the per-user process counts (uidinfo).
 */
#ifndef _KERN_RESOURCE_H_
#define _KERN_RESOURCE_H_

#include "kern/queue.h"
#include "kern/types.h"
#include "machine/types.h"

KERNEL_BEGIN

struct lwp;
struct pcred;
struct pool;
struct proc;

/* Limit indices: the user interface numbers. */
#define RLIMIT_CPU	0	/* seconds */
#define RLIMIT_FSIZE	1
#define RLIMIT_DATA	2
#define RLIMIT_STACK	3
#define RLIMIT_CORE	4
#define RLIMIT_RSS	5
#define RLIMIT_MEMLOCK	6
#define RLIMIT_NPROC	7
#define RLIMIT_NOFILE	8
#define RLIMIT_SBSIZE	9
#define RLIM_NLIMITS	10

#define RLIM_INFINITY	((rlim_t)0x7fffffffffffffffLL)

struct rlimit {
	int64_t		rlim_cur;	/* soft */
	int64_t		rlim_max;	/* hard */
};
static_assert(sizeof(struct rlimit) == 16, "limit pair is 16 bytes");

struct rusage {
	struct timeval	ru_utime;
	struct timeval	ru_stime;
	int32_t		ru_maxrss;	/* the larger wins in ruadd; the rest add up */
	int32_t		ru_ixrss;
	int32_t		ru_idrss;
	int32_t		ru_isrss;
	int32_t		ru_minflt;
	int32_t		ru_majflt;
	int32_t		ru_nswap;
	int32_t		ru_inblock;
	int32_t		ru_oublock;
	int32_t		ru_msgsnd;
	int32_t		ru_msgrcv;
	int32_t		ru_nsignals;
	int32_t		ru_nvcsw;
	int32_t		ru_nivcsw;
};
static_assert(sizeof(struct rusage) == 72, "rusage is 72 bytes");

#define RUSAGE_SELF	0
#define RUSAGE_CHILDREN	(-1)

struct plimit {
	struct rlimit	pl_rlimit[RLIM_NLIMITS];
	char		*pl_corename;	/* defcorename, or a private "temp" string */
	int		pl_flags;
	int		pl_refcnt;	/* processes sharing the record */
};
#define PL_SHAREMOD	0x1	/* changes are shared: fork copies, changes in place */

struct itimerval {
	struct timeval	it_interval;
	struct timeval	it_value;
};

/* Profiling state of profil. */
struct uprof {
	uint32_t	pr_base;	/* user buffer */
	uint32_t	pr_size;
	uint32_t	pr_off;		/* pc offset */
	uint32_t	pr_scale;	/* 16.16 */
	uint32_t	pr_addr;	/* pending pc */
	uint32_t	pr_ticks;	/* pending ticks */
};

struct pstats {
	/* Zeroed by fork. */
	struct rusage	pst_ru;		/* own usage */
	struct rusage	pst_cru;	/* reaped children's */
	/* Copied by fork. */
	struct itimerval pst_timer[3];
	struct uprof	pst_prof;
	struct timeval	pst_start;	/* set by fork */
};

/* Adds ticks profiling ticks at user pc to p's profiling buffer. */
void addupc_task(struct proc *p, uint32_t pc, uint32_t ticks);

struct uidinfo {
	ListEntry<uidinfo> ui_hash;	/* bucket uid & uihash */
	uid_t		ui_uid;
	long		ui_proccnt;	/* processes with this real uid */
	uint64_t	ui_sbsize;	/* socket-buffer total; nothing changes it */
};

extern struct plimit limit0;
extern struct pstats pstat0;
extern int64_t maxdmap;		/* data-size ceiling */
extern int64_t maxsmap;		/* stack-size ceiling */
extern char defcorename[1024];
extern int maxuprc;		/* default per-user process limit of process 0 */
extern int nofile;		/* default open-file limit of process 0 */	/* "%n.core" unless changed by kern.defcorename */
extern ListHead<uidinfo> *uihashtbl;
extern u_long uihash;
extern struct pool plimit_pool;	/* "plimitpl" */
extern struct pool pstats_pool;	/* "pstatspl" */
extern struct pool rusage_pool;	/* "rusgepl" */

struct plimit *limcopy(struct plimit *lim);
void limfree(struct plimit *lim);
struct pstats *pstatscopy(const struct pstats *ps);
void pstatsfree(struct pstats *ps);
/*
 * Sets one limit of p. The limit copy and the stack's protection change may sleep; a
 * caller acting on another process passes refind, which finds the target again (an error,
 * ESRCH when it has gone, ends the call), and every check is made again after each sleep.
 */
typedef int (*proc_refind_t)(void *arg, struct proc **pp);
int dosetrlimit(struct proc *p, struct pcred *cred, int which, const struct rlimit *limp,
    proc_refind_t refind = nullptr, void *arg = nullptr);
void calcru(struct proc *p, struct timeval *up, struct timeval *sp, struct timeval *ip);
void ruadd(struct rusage *ru, const struct rusage *ru2);
int donice(struct proc *caller, struct proc *target, int n);
int chgproccnt(uid_t uid, int diff);
int chgsbsize(struct uidinfo *owner, u_long *hiwat, u_long to, rlim_t max);

struct sys_getrlimit_args { int32_t which; uint32_t rlp; };
struct sys_setrlimit_args { int32_t which; uint32_t rlp; };
struct sys_getrusage_args { int32_t who; uint32_t rusage; };
struct sys_getpriority_args { int32_t which; int32_t who; };
struct sys_setpriority_args { int32_t which; int32_t who; int32_t prio; };
int sys_getrlimit(struct lwp *l, const void *v, register_t *retval);
int sys_setrlimit(struct lwp *l, const void *v, register_t *retval);
int sys_getrusage(struct lwp *l, const void *v, register_t *retval);
int sys_getpriority(struct lwp *l, const void *v, register_t *retval);
int sys_setpriority(struct lwp *l, const void *v, register_t *retval);

/* The truncating quotient a * b / c without overflow of the product (c non-zero). */
uint64_t muldiv64(uint64_t a, uint64_t b, uint64_t c);

KERNEL_END

#endif
