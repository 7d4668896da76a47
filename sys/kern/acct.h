/*
 * Process accounting: while it is on, every exiting process appends one 40-byte record to
 * the accounting file; a watcher thread suspends it while the file system is nearly full.
 */
#ifndef _KERN_ACCT_H_
#define _KERN_ACCT_H_

#include <cstdint>

#include "kern/cdefs.h"
#include "kern/sysent.h"

/* ac_flag is the process's p_acflag: its bits (AFORK, ASU, ACORE, AXSIG) are kern/proc.h's. */

/* acct_state */
#define ACCT_STOP	0
#define ACCT_ACTIVE	1
#define ACCT_SUSPENDED	2

KERNEL_BEGIN

typedef uint16_t comp_t;	/* 3-bit base-8 exponent, 13-bit mantissa, 1/64 s */

struct acct {
	char		ac_comm[10];
	comp_t		ac_utime;
	comp_t		ac_stime;
	comp_t		ac_etime;
	uint32_t	ac_btime;	/* start, seconds */
	uint32_t	ac_uid;
	uint32_t	ac_gid;
	uint16_t	ac_mem;		/* average memory use */
	comp_t		ac_io;		/* block operations */
	uint32_t	ac_tty;		/* controlling terminal, or NODEV */
	uint8_t		ac_flag;
	uint8_t		ac_pad[3];
};
static_assert(sizeof(struct acct) == 40, "accounting record is 40 bytes");
static_assert(__builtin_offsetof(struct acct, ac_tty) == 32, "accounting record layout");

struct proc;
struct vnode;
struct ucred;

extern int acct_state;
extern struct vnode *acct_vp;
extern struct ucred *acct_ucred;
extern struct proc *acct_dkwatcher;
/* Percent of the blocks free at which accounting suspends and resumes; the check period. */
extern int acctsuspend, acctresume, acctchkfreq;

void acct_init(void);
struct sys_acct_args { uaddr32_t path; };
int sys_acct(struct lwp *l, const void *v, register_t *retval);
/* Appends p's accounting record; 0 when accounting is off. */
int acct_process(struct proc *p);
void acct_stop(void);
int acct_chkfree(void);
void acctwatch(void *arg);
comp_t encode_comp_t(uint32_t s, uint32_t us);

KERNEL_END

#endif
