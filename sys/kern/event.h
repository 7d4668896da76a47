/*
 * Kernel event queues. A knote is one registration: it hangs on the watched object's
 * list (the first field of the object's select_info, or a process's p_klist) and on its
 * kqueue's descriptor table (fd_knlists by descriptor, fd_knhtable otherwise). Event
 * sources call knote() on their list, from interrupt level as well as process context;
 * the active queue and kq_count change only at splhigh.
 */
#ifndef _KERN_EVENT_H_
#define _KERN_EVENT_H_

#include "kern/malloc.h"
#include "kern/queue.h"
#include "kern/select.h"
#include "kern/types.h"
#include "machine/types.h"

#define EVFILT_READ	0
#define EVFILT_WRITE	1
#define EVFILT_AIO	2
#define EVFILT_VNODE	3
#define EVFILT_PROC	4
#define EVFILT_SIGNAL	5
#define EVFILT_TIMER	6
#define EVFILT_SYSCOUNT	7

KERNEL_BEGIN

struct file;
struct filedesc;
struct knote;
struct kqueue;
struct lwp;
struct proc;

/* The event record of the kevent call: one layout on every build. */
struct kevent {
	uint32_t	ident;
	int32_t		filter;
	uint32_t	flags;
	uint32_t	fflags;
	int64_t		data;
	uint32_t	udata;		/* user pointer */
	uint32_t	kev_pad;
};
static_assert(sizeof(struct kevent) == 32, "the event record is 32 bytes");
static_assert(__builtin_offsetof(struct kevent, data) == 16, "data");
static_assert(__builtin_offsetof(struct kevent, udata) == 24, "udata");

/* kevent flags */
constexpr uint32_t KEV_ADD = 0x1;
constexpr uint32_t KEV_DELETE = 0x2;
constexpr uint32_t KEV_ENABLE = 0x4;
constexpr uint32_t KEV_DISABLE = 0x8;
constexpr uint32_t KEV_ONESHOT = 0x10;
constexpr uint32_t KEV_CLEAR = 0x20;
constexpr uint32_t KEV_SYSFLAGS = 0xf000;	/* cleared from every incoming record */
constexpr uint32_t KEV_CHILD = 0x2000;
constexpr uint32_t KEV_ERROR = 0x4000;
constexpr uint32_t KEV_EOF = 0x8000;

/* kn_wantflags: kn_wantdata is the amount a read or write filter waits for */
constexpr uint32_t KNOTE_LOWAT = 0x1;

/* Hints of vnode notes. */
constexpr long VNOTE_DELETE = 0x1, VNOTE_WRITE = 0x2, VNOTE_EXTEND = 0x4, VNOTE_ATTRIB = 0x8,
    VNOTE_LINK = 0x10, VNOTE_RENAME = 0x20;

/* EVFILT_PROC: events in the hint's top four bits, the child id in the low 20. */
constexpr uint32_t PNOTE_EXIT = 0x80000000;
constexpr uint32_t PNOTE_FORK = 0x40000000;
constexpr uint32_t PNOTE_EXEC = 0x20000000;
constexpr uint32_t PNOTE_PCTRLMASK = 0xf0000000;
constexpr uint32_t PNOTE_PDATAMASK = 0x000fffff;
constexpr uint32_t PNOTE_TRACK = 0x1;
constexpr uint32_t PNOTE_TRACKERR = 0x2;
constexpr uint32_t PNOTE_CHILD = 0x4;

/* The operations of a filter: descriptor-based flag, attach, detach, event. */
struct filtops {
	int	f_isfd;
	int	(*f_attach)(struct knote *kn);
	void	(*f_detach)(struct knote *kn);
	int	(*f_event)(struct knote *kn, long hint);	/* non-zero: true */
};

/* kn_status */
constexpr int KN_ACTIVE = 0x1;
constexpr int KN_QUEUED = 0x2;
constexpr int KN_DISABLED = 0x4;
constexpr int KN_DETACHED = 0x8;

struct knote {
	struct knote		*kn_link;	/* same descriptor list or hash bucket */
	struct knote		*kn_objnext;	/* on the watched object's list */
	TailQEntry<knote>	kn_queue;	/* on kq_active */
	struct kqueue		*kn_kq;
	struct kevent		kn_kevent;	/* as returned; ident is the id */
	int			kn_status;
	uint32_t		kn_wantflags;	/* what the user asked for */
	uint32_t		kn_wantdata;
	union {
		struct file	*kn_fp;		/* descriptor filters */
		struct proc	*kn_proc;	/* EVFILT_PROC */
	};
	const struct filtops	*kn_filtops;
	void			*kn_hook;	/* filter private */
};

constexpr int KQ_NEVENTS = 8;		/* records per copy batch */
constexpr int KQ_SLEEPING = 0x1;
constexpr int KN_HASHSIZE = 64;
constexpr int KQ_EXTENT = 256;		/* fd_knlists growth */

struct kqueue {
	TailQHead<knote>	kq_active;
	int			kq_count;
	uint32_t		kq_lock;
	struct select_info	kq_selinfo;
	struct filedesc		*kq_fdtable;
	int			kq_flags;
	struct kevent		kq_evbuf[KQ_NEVENTS];
};

/* The kqueue ioctl argument: {name pointer, name buffer length, filter number}. */
struct kfilter_mapping {
	uint32_t	name;
	uint32_t	len;
	uint32_t	filter;
};
constexpr u_long KQ_FILTERNAME = 0xc00c6b00;
constexpr u_long KQ_FILTERNUMBER = 0xc00c6b01;

extern int kq_timer_count;
extern int kq_timer_max;
extern struct pool knote_pool;		/* "knotepl" */
extern struct pool kqueue_pool;		/* "kqueuepl" */
extern const struct fileops kqueue_fileops;
extern const struct filtops sig_filtops;	/* the signal layer's */

MALLOC_DECLARE(M_KEVENT);		/* "kevent" */

void kqueue_init(void);

/* Runs the event routine of every note on the list and activates the true ones. */
void knote(struct knote *list, long hint);
void knote_remove(struct proc *p, struct knote **list);
void knote_fdclose(struct proc *p, int fd);
int kqueue_register(struct kqueue *kq, struct kevent *kev, struct proc *p);
/* Object lists: push a note at the head, unlink one. */
void klist_insert(struct knote **list, struct knote *kn);
void klist_remove(struct knote **list, struct knote *kn);

int kfilter_register(const char *name, const struct filtops *filtops, int *retfilter);
int kfilter_unregister(const char *name);

/* Event routine that is always true with data 0. */
int filt_seltrue(struct knote *kn, long hint);

struct sys_kevent_args {
	int32_t		fd;
	uint32_t	changelist;
	int32_t		nchanges;
	uint32_t	eventlist;
	int32_t		nevents;
	uint32_t	timeout;
};
int sys_kqueue(struct lwp *l, const void *v, register_t *retval);
int sys_kevent(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
