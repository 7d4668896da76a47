/*
 * Signal-driven I/O: an object keeps an owner (a process id, or a negated process-group
 * id) that receives SIGIO.
 */
#ifndef _KERN_SIGIO_H_
#define _KERN_SIGIO_H_

#include "kern/types.h"

#undef SIGIO
#define SIGIO	23

KERNEL_BEGIN

struct proc;

int fsetown(struct proc *p, pid_t *pgid, u_long cmd, const void *data);
int fgetown(struct proc *p, pid_t pgid, u_long cmd, void *data);
void fownsignal(pid_t pgid, int signo, int code, int band, void *fdescdata);
pid_t proc_pid(const struct proc *p);

KERNEL_END

#endif
