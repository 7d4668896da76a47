/*
 * Reboot flags (the howto word of cpu_reboot and of the reboot call, and the low bits of
 * boothowto) and the machine's reboot entry.
 */
#ifndef _KERN_REBOOT_H_
#define _KERN_REBOOT_H_

#include "kern/types.h"

#define RB_AUTOBOOT	0x000	/* plain reboot */
#define RB_ASKNAME	0x001	/* ask for the root device and init path */
#define RB_SINGLE	0x002	/* single user */
#define RB_NOSYNC	0x004	/* do not sync the file systems first */
#define RB_HALT		0x008	/* halt instead of rebooting */
#define RB_KDB		0x040	/* enter the debugger at start-up */
#define RB_DUMP		0x100	/* dump memory before rebooting */
#define RB_STRING	0x400	/* a boot string is passed */

#define RB_BOOTSTRLEN	128	/* longest boot string, terminator included */

/* The boot-flag bits above 0xffff (AB_QUIET and the others) are in kern/systm.h. */

KERNEL_BEGIN

struct lwp;

/* Shuts down as the flags ask and returns to the monitor; never returns. */
[[noreturn]] void cpu_reboot(int howto, char *bootstr);

/* The reboot system call. */
struct sys_reboot_args {
	int32_t		opt;		/* reboot flags */
	uint32_t	bootstr;	/* user address of the boot string (with RB_STRING) */
};
int sys_reboot(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
