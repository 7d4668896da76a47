/* System-wide parameters. */
#ifndef _KERN_PARAM_H_
#define _KERN_PARAM_H_

#include "kern/types.h"
#include "machine/param.h"

#define MAXCOMLEN	16
#define MAXINTERP	1024
#define MAXLOGNAME	16
#define MAXUPRC		160
#define NCARGS		262144
#define NGROUPS		16
#define NOFILE		64
#define MAXHOSTNAMELEN	256
#define MAXPATHLEN	1024
#define MAXSYMLINKS	32
#define MAXBSIZE	65536
#define MAXPHYS		65536	/* largest raw transfer */
#define DEV_BSHIFT	9
#define DEV_BSIZE	(1 << DEV_BSHIFT)
#define HZ		100
#define OSREVISION	300000000	/* kern.osrevision; modules name the one they need */

/* Sleep priorities: below PZERO a sleep cannot be interrupted by a signal. */
#define PSWP		0
#define PVM		4
#define PINOD		8
#define PRIBIO		16
#define PVFS		20
#define PZERO		22
#define PSOCK		24
#define PWAIT		32
#define PLOCK		36
#define PPAUSE		40
#define PUSER		50
#define MAXPRI		127
#define PRIMASK		0x0ff
#define PCATCH		0x100	/* a caught signal ends the sleep */
#define PNORELOCK	0x200
#define PNOEXITERR	0x400	/* no failure while the process exits */

#define roundup(x, y)	((((x) + ((y) - 1)) / (y)) * (y))
#define rounddown(x, y)	(((x) / (y)) * (y))
#define howmany(x, y)	(((x) + ((y) - 1)) / (y))
#define powerof2(x)	((((x) - 1) & (x)) == 0)
#define MIN(a, b)	(((a) < (b)) ? (a) : (b))
#define MAX(a, b)	(((a) > (b)) ? (a) : (b))
#define nitems(a)	(sizeof(a) / sizeof((a)[0]))

#define setbit(a, i)	((a)[(i) / 8] |= 1 << ((i) % 8))
#define clrbit(a, i)	((a)[(i) / 8] &= ~(1 << ((i) % 8)))
#define isset(a, i)	((a)[(i) / 8] & (1 << ((i) % 8)))
#define isclr(a, i)	(((a)[(i) / 8] & (1 << ((i) % 8))) == 0)

#define btoc(x)		(((unsigned long)(x) + PGOFSET) >> PGSHIFT)
#define ctob(x)		((unsigned long)(x) << PGSHIFT)
#define round_page(x)	(((unsigned long)(x) + PAGE_MASK) & ~(unsigned long)PAGE_MASK)
#define trunc_page(x)	((unsigned long)(x) & ~(unsigned long)PAGE_MASK)

#endif
