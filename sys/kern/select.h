/*
 * Waiting for readiness: the record every selectable object embeds, the poll events, and
 * the select and poll calls. All selecting threads sleep on one channel, selwait; an
 * object records one selecting process, and a second one sets the collision flag so
 * that the wake-up wakes every selector (counted in nselcoll).
 */
#ifndef _KERN_SELECT_H_
#define _KERN_SELECT_H_

#include "kern/types.h"
#include "machine/types.h"

#define POLLIN		0x0001
#define POLLPRI		0x0002
#define POLLOUT		0x0004
#define POLLWRNORM	0x0004
#define POLLERR		0x0008
#define POLLHUP		0x0010
#define POLLNVAL	0x0020
#define POLLRDNORM	0x0040
#define POLLRDBAND	0x0080
#define POLLWRBAND	0x0100

KERNEL_BEGIN

struct knote;
struct lwp;
struct proc;
struct timeval;

struct select_info {
	struct knote	*sel_klist;	/* kernel-event notes on the object */
	int32_t		sel_pid;	/* the selecting process, 0 = none */
	uint8_t		sel_collision;	/* a second process selected meanwhile */
};

/* The poll record of user programs. */
struct pollfd {
	int32_t		fd;
	int16_t		events;
	int16_t		revents;
};
static_assert(sizeof(struct pollfd) == 8, "the poll record is 8 bytes");

extern int selwait;		/* the channel of every selecting thread */
extern int nselcoll;		/* collision wake-ups */

void selrecord(struct proc *selector, struct select_info *sip);
void selwakeup(struct select_info *sip);

/*
 * Devices that are always ready: seltrue answers the asked events among read, write and
 * normal read; seltrue_kqfilter accepts the read and write filters (1 refuses others).
 */
int seltrue(dev_t dev, int events, struct lwp *l);
int seltrue_kqfilter(dev_t dev, struct knote *kn);

/* The engines behind select/pselect and poll/pollts; tv is absolute once checked. */
int selcommon(struct lwp *l, register_t *retval, int nd, void *u_in, void *u_ou,
    void *u_ex, struct timeval *tv, const void *mask);
int pollcommon(struct lwp *l, register_t *retval, void *u_fds, u_int nfds,
    struct timeval *tv, const void *mask);

struct sys_select_args {
	int32_t nd; uint32_t in; uint32_t ou; uint32_t ex; uint32_t tv;
};
struct sys_pselect_args {
	int32_t nd; uint32_t in; uint32_t ou; uint32_t ex; uint32_t ts; uint32_t mask;
};
struct sys_poll_args { uint32_t fds; uint32_t nfds; int32_t timeout; };
struct sys_pollts_args { uint32_t fds; uint32_t nfds; uint32_t ts; uint32_t mask; };
int sys_select(struct lwp *l, const void *v, register_t *retval);
int sys_pselect(struct lwp *l, const void *v, register_t *retval);
int sys_poll(struct lwp *l, const void *v, register_t *retval);
int sys_pollts(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
