/*
 * The log device (character major 6): one reader at a time consumes the message buffer.
 * Log priorities for log().
 */
#ifndef _KERN_LOG_H_
#define _KERN_LOG_H_

#include "kern/types.h"
#include "kern/select.h"

#define LOG_EMERG	0
#define LOG_ALERT	1
#define LOG_CRIT	2
#define LOG_ERR		3
#define LOG_WARNING	4
#define LOG_NOTICE	5
#define LOG_INFO	6
#define LOG_DEBUG	7

#define LOG_MAJOR	6

/* logsoftc state bits */
#define LOG_ASYNC	0x04	/* SIGIO on every logged message */
#define LOG_RDWAIT	0x08	/* a reader sleeps on msgbufp */

#define LOG_RDPRI	23	/* sleep priority of a waiting reader */

KERNEL_BEGIN

struct cdevsw;
struct knote;
struct lwp;
struct uio;

struct logsoftc {
	int			sc_state;
	struct select_info	sc_selp;	/* select/poll waiters and event notes */
	pid_t			sc_pgid;	/* SIGIO owner: process id or -group id */
};

extern int log_open;		/* a reader has the device; log() then stays off the console */
extern struct logsoftc logsoftc;

/* The entries of the log device's switch row. */
int logopen(dev_t dev, int flags, int mode, struct lwp *l);
int logclose(dev_t dev, int flags, int mode, struct lwp *l);
int logread(dev_t dev, struct uio *uio, int flags);
int logpoll(dev_t dev, int events, struct lwp *l);
int logkqfilter(dev_t dev, struct knote *kn);
int logioctl(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l);
void logwakeup(void);

/* The log device's character switch (major 6). */
extern const struct cdevsw log_cdevsw;

KERNEL_END

#endif
