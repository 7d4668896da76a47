/*
 * Hook lists: functions drivers and subsystems ask to have called at shutdown, before
 * the root is mounted, at exec, exit and fork, and on power events. New entries go to
 * the head. The lists have no locking: they change at configuration, attach and detach.
 */
#ifndef _KERN_HOOKS_H_
#define _KERN_HOOKS_H_

#include "kern/types.h"

KERNEL_BEGIN

struct proc;
struct device;

struct hook_entry {
	struct hook_entry	*hk_next;
	struct hook_entry	**hk_prev;	/* previous entry's next field */
	void			(*hk_fn)(void *);
	void			*hk_arg;
};
struct hook_list {
	struct hook_entry	*hl_first;
};

struct powerhook_entry {
	struct powerhook_entry	*sfd_next;
	struct powerhook_entry	*sfd_prev;
	void			(*sfd_fn)(int, void *);
	void			*sfd_arg;
};

/* Power events; the resume kinds run the hooks oldest first. */
#define PWR_RESUME	0
#define PWR_SUSPEND	1
#define PWR_STANDBY	2
#define PWR_SOFTRESUME	3
#define PWR_SOFTSUSPEND	4
#define PWR_SOFTSTANDBY	5

extern struct hook_list shutdownhook_list;
extern struct hook_list mountroothook_list;
extern struct hook_list exechook_list;
extern struct hook_list exithook_list;
extern struct hook_list forkhook_list;
/* Circular, with a sentinel head: sfd_next is the first entry, sfd_prev the last. */
extern struct powerhook_entry powerhook_list;

struct hook_entry *hook_list_insert(struct hook_list *list, void (*fn)(void *), void *arg);
void hook_disestablish(struct hook_list *list, struct hook_entry *hk);
void hook_list_clear(struct hook_list *list);
void hook_list_run_proc(struct hook_list *list, struct proc *p);

void *shutdownhook_establish(void (*fn)(void *), void *arg);
void shutdownhook_disestablish(void *hk);
void doshutdownhooks(void);

void *mountroothook_establish(void (*fn)(struct device *), struct device *dev);
void mountroothook_disestablish(void *hk);
void domountroothook(void);
void mountroothook_destroy(void);

void *exechook_establish(void (*fn)(struct proc *, void *), void *arg);
void exechook_disestablish(void *hk);
void doexechooks(struct proc *p);

void *exithook_establish(void (*fn)(struct proc *, void *), void *arg);
void exithook_disestablish(void *hk);
void doexithooks(struct proc *p);

void *forkhook_establish(void (*fn)(struct proc *, struct proc *));
void forkhook_disestablish(void *hk);
void doforkhooks(struct proc *parent, struct proc *child);

void *powerhook_establish(void (*fn)(int, void *), void *arg);
void powerhook_disestablish(void *hk);
void dopowerhooks(int why);

/* The root device chosen for mounting (root and dump device selection owns it). */
extern struct device *root_device;

KERNEL_END

#endif
