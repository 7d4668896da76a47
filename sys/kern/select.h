/* Waiting for readiness: the record every selectable object embeds, and poll events. */
#ifndef _KERN_SELECT_H_
#define _KERN_SELECT_H_

#include "kern/types.h"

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

struct select_info {
	struct knote	*sel_klist;	/* kernel-event notes on the object */
	int32_t		sel_pid;	/* the selecting process, 0 = none */
	uint8_t		sel_collision;	/* a second process selected meanwhile */
};

void selrecord(struct proc *selector, struct select_info *sip);
void selwakeup(struct select_info *sip);

/*
 * Devices that are always ready: seltrue answers the asked events among read, write and
 * normal read; seltrue_kqfilter accepts the read and write filters (1 refuses others).
 */
int seltrue(dev_t dev, int events, struct lwp *l);
int seltrue_kqfilter(dev_t dev, struct knote *kn);

KERNEL_END

#endif
