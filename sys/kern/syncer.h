/*
 * The syncer: a wheel of vnode work lists walked once a second by "ioflush", the
 * delays it queues dirty vnodes at, and each writable mount's syncer vnode.
 */
#ifndef _KERN_SYNCER_H_
#define _KERN_SYNCER_H_

#include "kern/types.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct lock;
struct mount;
struct proc;
struct vnode;

constexpr int syncer_maxdelay = 32;
constexpr int syncer_slot_count = syncer_maxdelay + 2;

extern int syncdelay;	/* the per-kind delays are in kern/vnode.h */
extern int syncer_rush;
extern long syncer_rush_requests;
extern struct proc *updateproc;
extern struct lock syncer_lock;
extern ListHead<vnode> *syncer_wheel;
extern int syncer_slot;

void sched_sync(void *);
/* One pass over the next slot: what sched_sync does each second. */
void syncer_pass(void);
int speedup_syncer(void);
int vfs_allocate_syncvnode(struct mount *mp);
void vfs_deallocate_syncvnode(struct mount *mp);

KERNEL_END

#endif
